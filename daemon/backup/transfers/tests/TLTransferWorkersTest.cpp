#include "daemon/backup/transfers/TLTransferWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two workers. The first task posted holds its thread until every task began; a gate task
// (place 0) holds the other thread until every task is queued, which then takes the rest one after
// the other, in the order the workers choose.
struct HeldFirstTask {
    struct Task {
        std::string name;
        std::uint64_t place;
    };

    // The names of the tasks in the order they began, the held one and the gate first.
    std::vector<std::string> startOrder(const std::vector<Task> &tasks)
    {
        TLTransferWorkers workers(2);
        const auto post = [&](const Task &task, std::atomic<bool> *hold) {
            EXPECT_TRUE(workers.post(
                [this, task, hold] {
                    {
                        std::lock_guard lock(mutex);
                        started.push_back(task.name);
                    }
                    while (hold && !hold->load())
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
                task.place));
        };
        const auto awaitStarted = [this](std::size_t count) {
            while (startedCount() < count)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        post(tasks.front(), &letGo);
        awaitStarted(1);
        post({"gate", 0}, &queued);
        awaitStarted(2);
        for (std::size_t i = 1; i < tasks.size(); ++i)
            post(tasks[i], nullptr);
        queued.store(true);
        awaitStarted(tasks.size() + 1);
        letGo.store(true);
        workers.stop();
        return started;
    }

    std::size_t startedCount()
    {
        std::lock_guard lock(mutex);
        return started.size();
    }

    std::mutex mutex;
    std::vector<std::string> started;
    std::atomic<bool> queued{false};
    std::atomic<bool> letGo{false};
};

TEST(TLTransferWorkersTest, aFreeThreadTakesTheOldestTaskOfAPlaceNobodyWorksIn)
{
    struct Case {
        const char *name;
        std::vector<HeldFirstTask::Task> tasks;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // While a1 holds place 1, the other thread goes to place 2, past a3, then back to place 1
        // (every place left has a thread: its oldest task), in posting order.
        {"two places", {{"a1", 1}, {"a2", 1}, {"b1", 2}, {"a3", 1}, {"b2", 2}}, {"a1", "gate", "b1", "b2", "a2", "a3"}},
        // One place: the posting order.
        {"one place", {{"a1", 1}, {"a2", 1}, {"a3", 1}}, {"a1", "gate", "a2", "a3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeldFirstTask run;
        EXPECT_EQ(run.startOrder(c.tasks), c.expected);
    }
}

} // namespace
