/*
 * Exercises the process-wide Logger, its macros, its line format and the file sink behind it,
 * using a fresh temporary folder for each test. Since Logger::instance() outlives the tests, those
 * that change the level or install a file hold a CaptureLogSink, which records what was logged and
 * puts the level back. The file tests then read the log from disk, and the threaded ones compare
 * it with the order the capture saw. Declare the capture before touching the logger, or a changed
 * level leaks into later tests.
 */
#include "platform/core/Logger.h"

#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::Logger;
using platform::LogLevel;

namespace {

class LoggerTest : public testsupport::TempDirTest {};

TEST_F(LoggerTest, LevelsFilterRecordsAndGuardTextBuilding)
{
    testsupport::CaptureLogSink capture(LogLevel::Warn);
    // Counts how often a message expression is evaluated, which shows whether the macros test the
    // level before they build the text.
    int built = 0;
    auto text = [&](const char *s) {
        ++built;
        return QString::fromLatin1(s);
    };
    KLOG_ERROR(text("e"));
    KLOG_WARN(text("w"));
    KLOG_INFO(text("i"));
    KLOG_DEBUG(text("d"));
    EXPECT_EQ(built, 2); // info and debug texts were never built
    EXPECT_EQ(capture.texts(LogLevel::Error), QStringList{QStringLiteral("e")});
    EXPECT_EQ(capture.texts(LogLevel::Warn), QStringList{QStringLiteral("w")});
    EXPECT_TRUE(capture.texts(LogLevel::Info).isEmpty());

    // The level is changed while the capture is installed, so the same macro call that was dropped
    // above has to pass now.
    Logger::instance().setLevel(LogLevel::Debug);
    KLOG_DEBUG(text("d"));
    EXPECT_EQ(capture.texts(LogLevel::Debug), QStringList{QStringLiteral("d")});

    const auto records = capture.records();
    ASSERT_FALSE(records.empty());
    EXPECT_GT(records.front().line, 0);
    // The macros supply a line number and a method name but leave the file name empty.
    EXPECT_TRUE(records.front().fileName.isEmpty());
    EXPECT_TRUE(records.front().methodName.contains(QStringLiteral("TestBody"))) << qPrintable(records.front().methodName);
}

TEST_F(LoggerTest, SetLevelClampsAndAnswersGetLevel)
{
    testsupport::CaptureLogSink capture;
    // Values outside 0 to 3 move to the nearest end: -5 is stored as 0 and 99 as 3.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-5, 0}, {99, 3}};
    for (auto [in, out] : cases) {
        Logger::instance().setLevel(in);
        EXPECT_EQ(Logger::instance().getLevel(), out) << in;
    }
    Logger::instance().setLevel(LogLevel::Info);
    EXPECT_TRUE(Logger::instance().isInfoEnabled());
    EXPECT_FALSE(Logger::instance().isDebugEnabled());
}

// A line starts with the present time in UTC to the millisecond, "yyyy-MM-dd HH:mm:ss.zzz".
TEST_F(LoggerTest, ALineStartsWithThePresentTimeInUtc)
{
    platform::LogRecord record;
    record.text = QStringLiteral("x");
    for (int i = 0; i < 50; ++i) {
        // formatLogLine reads the clock itself, so its stamp can only be bracketed by readings
        // taken just before and after. All three are whole milliseconds, which is why equality is
        // allowed at both ends.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        const QString line = platform::formatLogLine(record);
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        const QString stamp = line.left(23);
        QDateTime when = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        // fromString yields a local time. setTimeZone keeps the digits and relabels them as UTC,
        // where a conversion would shift them by the local offset.
        when.setTimeZone(QTimeZone::utc());
        ASSERT_TRUE(when.isValid()) << qPrintable(line);
        EXPECT_EQ(line.at(23), u' ') << qPrintable(line);
        EXPECT_GE(when.toMSecsSinceEpoch(), before) << qPrintable(stamp);
        EXPECT_LE(when.toMSecsSinceEpoch(), after) << qPrintable(stamp);
        // Formatting the parsed time again has to give the same 23 characters, which catches a
        // field that is not padded to its full width.
        EXPECT_EQ(stamp, when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    }
}

TEST_F(LoggerTest, FileSinkWritesPrivateFileAndReportsItsPath)
{
    testsupport::CaptureLogSink capture(LogLevel::Info); // restores the level afterwards
    const QString folder = tempPath(QStringLiteral("logs/deeper"));
    // Neither "logs" nor "deeper" exists yet, so initLogger has to create both levels. The debug
    // argument also moves the level from Info to Debug.
    ASSERT_TRUE(Logger::instance().initLogger(QStringLiteral("Tolvaned"), folder, /*debug*/ true));
    const QString path = folder + QStringLiteral("/Tolvaned.log");
    EXPECT_EQ(Logger::instance().logFilePath(), path);
    EXPECT_EQ(Logger::instance().getLevel(), static_cast<int>(LogLevel::Debug));

    Logger::instance().error(12, QString(), QStringLiteral("-[TLThing doIt:]"), QStringLiteral("disk full"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString contents = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(contents.contains(QStringLiteral("ERROR -[TLThing doIt:]:12 - disk full"))) << qPrintable(contents);
    EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());

    // A folder that cannot be made keeps the earlier file sink and answers false.
    writeFile(QStringLiteral("blocker"), "x");
    // The parent is a regular file, so creating the folder fails even for root, which would not be
    // stopped by removed permissions.
    EXPECT_FALSE(Logger::instance().initLogger(QStringLiteral("Tolvaned"), tempPath(QStringLiteral("blocker/sub")), false));
    EXPECT_EQ(Logger::instance().logFilePath(), path);
}

TEST_F(LoggerTest, FileSinkWithALimitKeepsOneEarlierFileAndNeitherPassesIt)
{
    const QString path = tempPath(QStringLiteral("logs/Bounded.log"));
    constexpr qint64 kLimit = 4096;
    {
        // The inner scope destroys the sink before the files are measured and read.
        platform::FileLogSink sink(path, kLimit);
        ASSERT_TRUE(sink.isOpen());
        // Each line carries at least its 23-character stamp, so 1000 of them pass 23000 bytes,
        // more than five times the limit. Several rotations must happen, which gives the check for
        // a ".2" file its meaning.
        for (int i = 0; i < 1000; ++i)
            sink.write({LogLevel::Warn, i, QString(), QStringLiteral("refuse"), QStringLiteral("line %1").arg(i)});
    }
    EXPECT_LE(QFileInfo(path).size(), kLimit);
    EXPECT_LE(QFileInfo(path + QStringLiteral(".1")).size(), kLimit);
    // A line is far shorter than half the limit, so a file rotated only when the next line would
    // not fit is more than half full.
    EXPECT_GT(QFileInfo(path + QStringLiteral(".1")).size(), kLimit / 2) << "the earlier file is kept";
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".2")));
    QFile current(path);
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    EXPECT_TRUE(current.readAll().endsWith(" - line 999\n")) << "the newest line is in the current file";

    // A file left from an earlier run counts toward the limit; its lines move on whole. Lines go
    // until the first rotation (their length, with the process and thread numbers, varies).
    {
        platform::FileLogSink sink(path, kLimit);
        qint64 before = QFileInfo(path).size();
        for (int i = 0; i < 1000; ++i) {
            sink.write({LogLevel::Warn, i, QString(), QStringLiteral("refuse"), QStringLiteral("again %1").arg(i)});
            const qint64 now = QFileInfo(path).size();
            // The size falls only when the file is rotated. Stopping at the first fall matters,
            // because a second rotation would replace the ".1" file that holds the lines of the
            // earlier run.
            if (now < before)
                break;
            before = now;
        }
    }
    EXPECT_LE(QFileInfo(path).size(), kLimit);
    QFile earlier(path + QStringLiteral(".1"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    // The old newest line is looked for anywhere in the file, since "again" lines were appended
    // after it before the rotation.
    EXPECT_TRUE(earlier.readAll().contains(" - line 999\n"));

    // Without a limit the file grows as before.
    const QString unbounded = tempPath(QStringLiteral("logs/Unbounded.log"));
    {
        platform::FileLogSink sink(unbounded);
        for (int i = 0; i < 1000; ++i)
            sink.write({LogLevel::Warn, i, QString(), QStringLiteral("refuse"), QStringLiteral("line %1").arg(i)});
    }
    EXPECT_GT(QFileInfo(unbounded).size(), 10 * kLimit);
    EXPECT_FALSE(QFileInfo::exists(unbounded + QStringLiteral(".1")));
}

TEST_F(LoggerTest, InitLoggerPassesItsSizeLimitToTheFileSink)
{
    testsupport::CaptureLogSink capture(LogLevel::Info); // restores the level afterwards
    const QString folder = tempPath(QStringLiteral("logs"));
    // At 24 bytes or more a line, 200 lines come to at least 4800 bytes, so a limit of 2048 that
    // reaches the sink has to cause a rotation.
    ASSERT_TRUE(Logger::instance().initLogger(QStringLiteral("Limited"), folder, false, 2048));
    for (int i = 0; i < 200; ++i)
        Logger::instance().warn(i, QString(), QStringLiteral("refuse"), QStringLiteral("line %1").arg(i));
    EXPECT_LE(QFileInfo(folder + QStringLiteral("/Limited.log")).size(), 2048);
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/Limited.log.1")));
}

// Threads logging at once: the file holds every line whole, in the order the other sinks saw
// them (their times never going back), and a call returns only once its line is in the file.
TEST_F(LoggerTest, LinesLoggedAtOnceReachTheFileWholeInOrderBeforeTheirCallsReturn)
{
    testsupport::CaptureLogSink capture(LogLevel::Info);
    const QString folder = tempPath(QStringLiteral("logs"));
    ASSERT_TRUE(Logger::instance().initLogger(QStringLiteral("Busy"), folder, false));
    const QString path = folder + QStringLiteral("/Busy.log");
    constexpr int kThreads = 4;
    constexpr int kLines = 1500;
    constexpr int kChecked = 200;
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                Logger::instance().warn(i, QString(), QStringLiteral("busy"), QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    // Meanwhile one more thread looks for each of its lines in the file once its call returned.
    threads.emplace_back([&] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // A failed open counts as every checked line missing, so the test fails after the
            // joins instead of passing with nothing checked.
            missing = kChecked;
            return;
        }
        for (int i = 0; i < kChecked; ++i) {
            const QString text = QStringLiteral("checked line %1\n").arg(i);
            Logger::instance().warn(i, QString(), QStringLiteral("busy"), text.chopped(1));
            file.seek(0);
            if (!file.readAll().contains(text.toUtf8()))
                ++missing;
        }
    });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(missing.load(), 0) << "lines not in the file when their calls returned";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // 4 * 1500 + 200 lines make 6200, and splitting after the final newline adds one empty
    // element.
    ASSERT_EQ(lines.size(), kThreads * kLines + kChecked + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    QStringList seen;
    // The capture may hold other records, so only those tagged "busy" are paired by position with
    // the lines of the file.
    for (const platform::LogRecord &record : capture.records())
        if (record.methodName == QStringLiteral("busy"))
            seen.append(record.text);
    ASSERT_EQ(seen.size(), lines.size() - 1);
    QByteArray previousStamp;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        // Including the separator makes the message start right after it, so a line that merely
        // ends in the same characters does not match.
        ASSERT_TRUE(line.endsWith(QByteArray(QByteArray(" - ") + seen.at(i).toUtf8()))) << i << ": " << line.constData();
        const QByteArray stamp = line.left(23);
        // The stamp has a fixed width and runs from year to millisecond, so comparing bytes
        // compares times. The first comparison is with an empty array, which sorts before
        // everything.
        EXPECT_GE(stamp, previousStamp) << i;
        previousStamp = stamp;
    }
}

// Lines written together by one thread still move to "<name>.log.1" between two lines: neither
// file passes the limit, and the newest line is in the current file.
TEST_F(LoggerTest, LinesLoggedAtOnceKeepTheSizeLimit)
{
    testsupport::CaptureLogSink capture(LogLevel::Info);
    const QString folder = tempPath(QStringLiteral("logs"));
    // EXPECT_LE takes its arguments by reference, and a lambda can use a static local that way
    // without a capture. A plain constexpr local would not compile there.
    static constexpr qint64 kLimit = 8192;
    ASSERT_TRUE(Logger::instance().initLogger(QStringLiteral("Crowded"), folder, false, kLimit));
    const QString path = folder + QStringLiteral("/Crowded.log");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &path] {
            for (int i = 0; i < 1000; ++i) {
                Logger::instance().warn(i, QString(), QStringLiteral("crowd"), QStringLiteral("thread %1 line %2").arg(t).arg(i));
                // Measured while the other threads are writing, so the limit has to hold at any
                // moment and not only at the end. If the path is briefly absent during a rotation,
                // the size reads as 0 and the check still passes.
                EXPECT_LE(QFileInfo(path).size(), kLimit);
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    // Logged after the joins, so no other thread can write a later line and this one must end the
    // current file.
    Logger::instance().warn(1, QString(), QStringLiteral("crowd"), QStringLiteral("the last"));
    EXPECT_LE(QFileInfo(path).size(), kLimit);
    EXPECT_LE(QFileInfo(path + QStringLiteral(".1")).size(), kLimit);
    EXPECT_GT(QFileInfo(path + QStringLiteral(".1")).size(), kLimit / 2);
    QFile current(path);
    ASSERT_TRUE(current.open(QIODevice::ReadOnly));
    const QByteArray text = current.readAll();
    EXPECT_TRUE(text.endsWith(" - the last\n"));
    // A line cut by a rotation would lack its level or method part. Only the piece after the final
    // newline may be empty.
    for (const QByteArray &line : text.split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.contains(" WARN crowd:")) << line.constData();
}

} // namespace
