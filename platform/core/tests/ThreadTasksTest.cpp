#include "platform/core/ThreadTasks.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A thread running its event loop, with a task queue living on it.
class LoopThread {
public:
    // Made before the thread starts, as the daemon makes its plan thread's queue.
    LoopThread()
    {
        tasks = new platform::ThreadTasks;
        tasks->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, tasks, &QObject::deleteLater);
        thread.start();
    }
    ~LoopThread()
    {
        thread.quit();
        thread.wait();
    }

    QThread thread;
    platform::ThreadTasks *tasks = nullptr;
};

QCoreApplication &application()
{
    static int argc = 1;
    static char name[] = "platform_core_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

TEST(ThreadTasksTest, WorkFromManyThreadsRunsOnTheOwningThreadInEachPostersOrder)
{
    application();
    LoopThread loop;
    constexpr int kPosters = 4;
    constexpr int kEach = 200;
    std::vector<std::vector<int>> seen(kPosters); // written on the loop thread only
    std::atomic<int> offThread{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                loop.tasks->post([&, p, i] {
                    if (QThread::currentThread() != &loop.thread)
                        ++offThread;
                    seen[p].push_back(i);
                });
        });
    }
    for (std::thread &poster : posters)
        poster.join();
    // Runs after everything posted before it.
    loop.tasks->runAndWait([] {});

    EXPECT_EQ(offThread, 0);
    for (int p = 0; p < kPosters; ++p) {
        ASSERT_EQ(int(seen[p].size()), kEach) << "poster " << p;
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(seen[p][i], i) << "poster " << p;
    }
}

TEST(ThreadTasksTest, RunAndWaitRunsInPlaceOnItsOwnThreadAndPassesExceptionsBack)
{
    application();
    platform::ThreadTasks local; // lives on this thread
    bool ran = false;
    local.runAndWait([&] { ran = true; });
    EXPECT_TRUE(ran) << "no event loop needed on the owning thread";

    LoopThread loop;
    EXPECT_THROW(loop.tasks->runAndWait([] { throw std::runtime_error("refused"); }), std::runtime_error);
    // A posted failure is logged and the loop goes on.
    loop.tasks->post([] { throw std::runtime_error("logged"); });
    std::atomic<bool> after{false};
    loop.tasks->runAndWait([&] { after = true; });
    EXPECT_TRUE(after);
}

TEST(ThreadTasksTest, WorkLeftAtDestructionIsDroppedWithWhatItHolds)
{
    application();
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    {
        platform::ThreadTasks tasks; // its thread never runs a loop here
        tasks.post([held = std::move(held)] { ADD_FAILURE() << "must not run"; });
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

} // namespace
