#include "daemon/backup/plan/TLStagingWriter.h"

#include "testsupport/CaptureLogSink.h"
#include "testsupport/ThreadGate.h"

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What the writes did, in the order they ran, and on which thread.
struct WriteLog {
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;

    std::function<void()> write(int n)
    {
        return [this, n] {
            std::lock_guard lock(mutex);
            order.push_back(n);
            threads.push_back(std::this_thread::get_id());
        };
    }
    std::vector<int> written()
    {
        std::lock_guard lock(mutex);
        return order;
    }
};

} // namespace

TEST(TLStagingWriterTest, WritesRunInOrderOffTheCallersThreadAndFinishWaitsForAll)
{
    WriteLog log;
    TLStagingWriter writer(2);
    // More writes than the writer holds: add() waits for room, nothing is lost or reordered.
    for (int n = 0; n < 50; ++n)
        writer.add(log.write(n));
    writer.finish();
    std::vector<int> expected(50);
    for (int n = 0; n < 50; ++n)
        expected[static_cast<std::size_t>(n)] = n;
    EXPECT_EQ(log.written(), expected);
    for (const std::thread::id &id : log.threads)
        EXPECT_NE(id, std::this_thread::get_id());

    // The writer starts again after a finish.
    writer.add(log.write(50));
    writer.finish();
    EXPECT_EQ(log.written().back(), 50);
    writer.finish(); // nothing running: returns at once
}

TEST(TLStagingWriterTest, DiscardDropsWaitingWritesAndWaitsForTheRunningOne)
{
    WriteLog log;
    testsupport::ThreadGate gate;
    bool runningEnded = false;
    TLStagingWriter writer(4);
    writer.add([&] {
        gate.enter();
        runningEnded = true;
    });
    ASSERT_TRUE(gate.awaitEntered());
    writer.add(log.write(1));
    writer.add(log.write(2));

    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.open();
    });
    writer.discard();
    EXPECT_TRUE(runningEnded); // discard returned after the running write, not before
    opener.join();
    EXPECT_TRUE(log.written().empty());
}

TEST(TLStagingWriterTest, AWriteThatRaisesIsLoggedAndTheNextRuns)
{
    testsupport::CaptureLogSink logs;
    WriteLog log;
    {
        TLStagingWriter writer;
        writer.add([] { throw std::runtime_error("disk full"); });
        writer.add(log.write(7));
        writer.finish();
        writer.add(log.write(8));
    } // the destructor ends the thread
    EXPECT_EQ(log.written().front(), 7);
    EXPECT_TRUE(logs.contains(QStringLiteral("disk full")));
}
