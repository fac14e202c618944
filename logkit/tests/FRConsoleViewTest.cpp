/*
 * Checks the console's table in three ways: what its rows and columns show, how a double click
 * resizes columns, and how it behaves while other threads log. Messages enter through the
 * console's channel, either directly or by way of the logger, and become rows only when the table
 * reloads on the GUI thread. Tests therefore either call the reload themselves or process events
 * so that the refresh timer can run. Those that use the shared logger clear it first and remove
 * the channels at the end.
 */
#include "logkit/FRConsoleView.h"

#include "logkit/FRLogger.h"

#include "testsupport/ImageExpectations.h"

#include <QCoreApplication>
#include <QTableView>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using ferrow::FRConsoleView;
using ferrow::FRLogger;
using ferrow::LogOrigin;

namespace {

const LogOrigin kConsoleOrigin{QStringLiteral("HVBackupBrowserController"), false, QStringLiteral("reload")};

// Tests the condition before each pass and gives up after 2000 passes of at least a millisecond
// each. It returns nothing on a timeout, so the caller must check the result itself.
void spinEventsUntil(const std::function<bool()> &condition)
{
    for (int i = 0; i < 2000 && !condition(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace

// Rows newest first, numbered from the oldest (0); a level outside 0 to 3 reads "?".
TEST(FRConsoleViewTest, RowsAndColumns)
{
    testsupport::ensureWidgetApplication();
    FRConsoleView console(QSize(600, 300));
    const std::shared_ptr<ferrow::FRLoggerChannel> channel = console.channel();
    // Calling the channel directly bypasses the logger and its silence rules.
    channel->logMessage(QStringLiteral("first"), QStringLiteral("a.cpp"), 1, kConsoleOrigin, QStringLiteral("main"), 0);
    channel->logMessage(QStringLiteral("second"), QStringLiteral("b.cpp"), 2, kConsoleOrigin, QStringLiteral("main"), 3);
    channel->logMessage(QStringLiteral("third"), QStringLiteral("c.cpp"), 3, kConsoleOrigin, QStringLiteral("worker"), 7);
    EXPECT_EQ(console.numberOfRows(), 0) << "the table reloads on the GUI thread's next look";
    console.reloadIfNeeded();
    ASSERT_EQ(console.numberOfRows(), 3);
    // Row 0 is the newest message, the third, whose number counted from 0 is 2.
    const char *counts[] = {"2", "1", "0"};
    const char *messages[] = {"third", "second", "first"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(console.objectValue(row, QStringLiteral("count")), QString::fromLatin1(counts[row]));
        EXPECT_EQ(console.objectValue(row, QStringLiteral("message")), QString::fromLatin1(messages[row]));
    }
    // Row 0 was logged with level 7, outside the named range, while row 1 has level 3.
    EXPECT_EQ(console.objectValue(0, QStringLiteral("level")), QStringLiteral("?"));
    EXPECT_EQ(console.objectValue(1, QStringLiteral("level")), QStringLiteral("Error"));
    EXPECT_EQ(console.objectValue(0, QStringLiteral("thread")), QStringLiteral("worker"));
    EXPECT_EQ(console.objectValue(0, QStringLiteral("file")), QStringLiteral("c.cpp[3]"));
    EXPECT_EQ(console.objectValue(0, QStringLiteral("class")), QStringLiteral("HVBackupBrowserController"));
    EXPECT_EQ(console.tableView()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Message"));
}

// A double click on "message" of a 600-wide table widens it to 400 and gives the five other columns
// besides "count" 30 each; a second one restores the defaults; "count" and no column do nothing.
TEST(FRConsoleViewTest, DoubleClickWidensAndRestoresColumns)
{
    testsupport::ensureWidgetApplication();
    FRConsoleView console(QSize(600, 300));
    QTableView *table = console.tableView();
    // 600 - 50 - 38 is 512, and a sixth of that, 85.33, is cut to 85.
    const int defaultWidth = int((600 - 50 - 38) / 6.0);
    EXPECT_EQ(table->columnWidth(0), 50);
    EXPECT_EQ(table->columnWidth(1), defaultWidth);
    console.tableDoubleAction(0);
    console.tableDoubleAction(-1);
    EXPECT_EQ(table->columnWidth(1), defaultWidth);
    console.tableDoubleAction(1);
    // 600 less 50 for "count" and five times 30 leaves 400.
    EXPECT_EQ(table->columnWidth(1), 400);
    for (int c = 2; c <= 5; ++c)
        EXPECT_EQ(table->columnWidth(c), 30) << "column " << c;
    EXPECT_EQ(table->columnWidth(0), 50);
    console.tableDoubleAction(1);
    for (int c = 1; c <= 5; ++c)
        EXPECT_EQ(table->columnWidth(c), defaultWidth) << "column " << c;
}

// Four threads log through the logger while the GUI thread runs its timer: every message arrives.
TEST(FRConsoleViewTest, ThreadsLogWhileTheGuiThreadRefreshes)
{
    testsupport::ensureWidgetApplication();
    FRLogger::instance().removeAllChannels();
    FRLogger::instance().clearConfiguration();
    FRConsoleView console(QSize(600, 300));
    console.setRefreshFrequency(0.01);
    FRLogger::instance().addChannel(console.channel());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i)
                ferrow::ferrowLog(0, 1, "t.cpp", kConsoleOrigin, QStringLiteral("message %d"), i);
        });
    }
    // Processing events while the threads still log makes refreshes overlap with incoming
    // messages, 4 times 100 in all.
    spinEventsUntil([&] { return console.numberOfRows() == 400; });
    for (std::thread &thread : threads)
        thread.join();
    // All messages are in after the joins, so this wait only covers a last refresh. It returns at
    // once if the 400 rows are already there.
    spinEventsUntil([&] { return console.numberOfRows() == 400; });
    EXPECT_EQ(console.numberOfRows(), 400);
    FRLogger::instance().removeAllChannels();
}

// Ending or destroying a console while threads log heavily never waits for ever, and no message
// reaches a destroyed console.
TEST(FRConsoleViewTest, EndingDuringHeavyLoggingNeverDeadlocks)
{
    testsupport::ensureWidgetApplication();
    FRLogger::instance().removeAllChannels();
    FRLogger::instance().clearConfiguration();
    // Repeating with a new console varies the moment at which the end meets the logging threads.
    for (int run = 0; run < 50; ++run) {
        auto console = std::make_unique<FRConsoleView>(QSize(300, 200));
        console->setRefreshFrequency(0.001);
        FRLogger::instance().addChannel(console->channel());
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The flag is captured by reference, so the threads must be joined before the run's
            // scope ends.
            threads.emplace_back([&stop] {
                while (!stop)
                    ferrow::ferrowLog(0, 1, "t.cpp", kConsoleOrigin, QStringLiteral("busy"));
            });
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        // Odd runs end the console explicitly before destroying it; even runs leave everything to
        // the destructor.
        if (run % 2)
            console->scheduleToTerminateAndWait();
        // The console goes while all four threads may still be logging. Setting the flag first
        // would let them finish and remove the contention under test.
        console.reset();
        stop = true;
        for (std::thread &thread : threads)
            thread.join();
    }
    FRLogger::instance().removeAllChannels();
    // Getting here is the result: a deadlock would hang the test instead of failing an
    // expectation.
    SUCCEED();
}
