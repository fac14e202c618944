#include "daemon/backup/restore/TLRestoreWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

// Batches of tasks with and without helpers: every task runs once, on as many runners at once as
// there are helpers, and the caller hears of each in the tasks' order even when later ones end
// first; one pool serves batch after batch.
TEST(TLRestoreWorkersTest, EveryTaskRunsOnceSideBySideAndIsToldInOrder)
{
    for (const int helpers : {0, 1, 4}) {
        SCOPED_TRACE(helpers);
        TLRestoreWorkers workers(helpers);
        EXPECT_EQ(workers.runners(), std::max(helpers, 1));
        for (const std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(50)}) {
            SCOPED_TRACE(count);
            std::vector<std::atomic<int>> runs(count);
            std::atomic<int> atOnce{0};
            std::atomic<int> mostAtOnce{0};
            std::mutex lock;
            std::set<int> runners;
            std::vector<std::size_t> told;
            workers.run(
                count,
                [&](std::size_t index, int runner) {
                    const int now = ++atOnce;
                    for (int most = mostAtOnce.load(); now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
                    }
                    {
                        std::lock_guard guard(lock);
                        runners.insert(runner);
                    }
                    // The first tasks take longest, so that later ones end before them.
                    std::this_thread::sleep_for(std::chrono::milliseconds(index < 3 ? 30 : 1));
                    ++runs[index];
                    --atOnce;
                },
                [&](std::size_t index) {
                    EXPECT_EQ(runs[index].load(), 1) << "told before it ended";
                    told.push_back(index);
                });
            std::vector<std::size_t> order(count);
            for (std::size_t i = 0; i < count; ++i) {
                order[i] = i;
                EXPECT_EQ(runs[i].load(), 1);
            }
            EXPECT_EQ(told, order);
            for (const int runner : runners) {
                EXPECT_GE(runner, 0);
                EXPECT_LT(runner, workers.runners());
            }
            EXPECT_LE(mostAtOnce.load(), workers.runners());
            if (helpers > 1 && count >= 7) {
                EXPECT_GT(mostAtOnce.load(), 1) << "the helpers ran side by side";
            }
        }
    }
}

// A task that waits for the caller's hearing of an earlier one: the caller is told while other
// tasks still run, not only at the end of the batch.
TEST(TLRestoreWorkersTest, TheCallerIsToldOfAnEndedTaskWhileLaterOnesRun)
{
    TLRestoreWorkers workers(2);
    std::atomic<bool> firstTold{false};
    std::atomic<bool> sawItWhileRunning{false};
    workers.run(
        2,
        [&](std::size_t index, int) {
            if (index == 1) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!firstTold.load() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                sawItWhileRunning = firstTold.load();
            }
        },
        [&](std::size_t index) {
            if (index == 0)
                firstTold = true;
        });
    EXPECT_TRUE(sawItWhileRunning.load());
}

// The caller's own work while the helpers run: it runs once on the calling thread, a task may wait
// for it (so it overlaps the tasks), and an exception of it leaves run() only once every task has
// ended and been told. Without helpers it runs after the tasks.
TEST(TLRestoreWorkersTest, TheCallersOwnWorkRunsOnceBesideTheTasks)
{
    for (const int helpers : {0, 2}) {
        SCOPED_TRACE(helpers);
        TLRestoreWorkers workers(helpers);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> meanwhileRuns{0};
        std::atomic<bool> sawMeanwhile{false};
        std::atomic<int> told{0};
        workers.run(
            3,
            [&](std::size_t index, int) {
                if (helpers > 0 && index == 2) {
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                    while (meanwhileRuns.load() == 0 && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    sawMeanwhile = meanwhileRuns.load() == 1;
                }
            },
            [&](std::size_t) { ++told; },
            [&] {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                ++meanwhileRuns;
            });
        EXPECT_EQ(meanwhileRuns.load(), 1);
        EXPECT_EQ(told.load(), 3);
        if (helpers > 0)
            EXPECT_TRUE(sawMeanwhile.load()) << "a task saw the caller's work while it ran";

        std::atomic<int> ended{0};
        bool thrown = false;
        try {
            workers.run(
                4,
                [&](std::size_t, int) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); },
                [&](std::size_t) { ++ended; }, [] { throw std::runtime_error("taking failed"); });
        } catch (const std::runtime_error &) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(ended.load(), 4) << "every task was told before the exception left";
    }
}

// Batches queued back to back: a helper takes the next batch's first task while the batch before
// still has a slow last task, the caller is told batch after batch in the order of queueing, and
// a ticket has ended once its batch and every one before it were told. A batch of no task queued
// behind others ends with them.
TEST(TLRestoreWorkersTest, AQueuedBatchStartsWhileTheOneBeforeEndsAndIsToldAfterIt)
{
    TLRestoreWorkers workers(3);
    std::atomic<bool> secondStarted{false};
    std::atomic<bool> sawSecondWhileFirstRan{false};
    std::mutex lock;
    std::vector<std::pair<int, std::size_t>> told;
    const std::function<void(std::size_t, int)> first = [&](std::size_t index, int) {
        if (index != 3)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!secondStarted.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawSecondWhileFirstRan = secondStarted.load();
    };
    const std::function<void(std::size_t, int)> second = [&](std::size_t, int) { secondStarted = true; };
    const std::function<void(std::size_t, int)> none = [](std::size_t, int) { ADD_FAILURE() << "a task of no batch"; };
    const auto tellOf = [&](int batch) {
        return std::function<void(std::size_t)>([&, batch](std::size_t index) {
            std::lock_guard guard(lock);
            told.emplace_back(batch, index);
        });
    };
    const std::function<void(std::size_t)> tellFirst = tellOf(1);
    const std::function<void(std::size_t)> tellSecond = tellOf(2);
    const std::function<void(std::size_t)> tellNone = tellOf(3);

    const TLRestoreWorkers::Ticket one = workers.start(4, first, tellFirst);
    const TLRestoreWorkers::Ticket two = workers.start(5, second, tellSecond);
    const TLRestoreWorkers::Ticket three = workers.start(0, none, tellNone);
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    workers.wait(three);
    EXPECT_TRUE(workers.hasEnded(one));
    EXPECT_TRUE(workers.hasEnded(two));
    EXPECT_TRUE(sawSecondWhileFirstRan.load()) << "the next batch waited for the last task of the one before";
    const std::vector<std::pair<int, std::size_t>> order = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 0},
                                                            {2, 1}, {2, 2}, {2, 3}, {2, 4}};
    EXPECT_EQ(told, order);

    // A batch of no task with nothing queued has ended at once.
    EXPECT_TRUE(workers.hasEnded(workers.start(0, none, tellNone)));
}
