#include "logkit/FRThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using ferrow::FRThread;

namespace {

// A gate a body waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void wait()
    {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [this] { return open; });
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(mutex);
        open = true;
        changed.notify_all();
    }
};

bool waitFor(const std::function<bool()> &condition)
{
    for (int i = 0; i < 5000 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

} // namespace

// start returns once the body has recorded its thread; the body's dictionary is readable while it
// runs; the object may go while the body runs.
TEST(FRThreadTest, RunsTheBodyWithItsValueOnItsOwnThread)
{
    auto gate = std::make_shared<Gate>();
    auto seen = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto thread = std::make_unique<FRThread>(
        [gate, seen, done](const QVariant &object) {
            ferrow::setCurrentThreadName(QStringLiteral("body"));
            seen->store(object.toInt());
            gate->wait();
            done->store(true);
        },
        QVariant(42));
    thread->start();
    EXPECT_TRUE(thread->isExecuting() || thread->isFinished());
    ASSERT_TRUE(waitFor([&] { return seen->load() == 42; }));
    std::shared_ptr<ferrow::ThreadDictionary> dictionary = thread->threadDictionary();
    ASSERT_NE(dictionary, nullptr);
    EXPECT_EQ(dictionary->threadSafeObjectForKey(QStringLiteral("name")).toString(), QStringLiteral("body"));
    EXPECT_FALSE(thread->isFinished());
    thread->start(); // a second start runs nothing more
    thread.reset();  // the body runs on
    gate->release();
    EXPECT_TRUE(waitFor([&] { return done->load(); }));
}

// Cancelled before it starts, the body never runs; cancelling a running body does not stop it.
TEST(FRThreadTest, CancelBeforeStartRunsNothing)
{
    auto ran = std::make_shared<std::atomic<bool>>(false);
    FRThread thread([ran](const QVariant &) { ran->store(true); }, QVariant());
    thread.cancel();
    EXPECT_TRUE(thread.isCancelled());
    thread.start();
    EXPECT_TRUE(waitFor([&] { return thread.isFinished(); }));
    EXPECT_FALSE(ran->load());
    EXPECT_EQ(thread.threadDictionary(), nullptr);

    auto gate = std::make_shared<Gate>();
    FRThread running([gate, ran](const QVariant &) { gate->wait(); ran->store(true); }, QVariant());
    running.start();
    running.cancel();
    gate->release();
    EXPECT_TRUE(waitFor([&] { return running.isFinished(); }));
    EXPECT_TRUE(ran->load());
}
