#include "platform/core/Logger.h"

#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using platform::Logger;
using platform::LogLevel;

namespace {

class LoggerTest : public testsupport::TempDirTest {};

TEST_F(LoggerTest, LevelsFilterRecordsAndGuardTextBuilding)
{
    testsupport::CaptureLogSink capture(LogLevel::Warn);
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

    Logger::instance().setLevel(LogLevel::Debug);
    KLOG_DEBUG(text("d"));
    EXPECT_EQ(capture.texts(LogLevel::Debug), QStringList{QStringLiteral("d")});

    const auto records = capture.records();
    ASSERT_FALSE(records.empty());
    EXPECT_GT(records.front().line, 0);
    EXPECT_TRUE(records.front().fileName.isEmpty());
    EXPECT_TRUE(records.front().methodName.contains(QStringLiteral("TestBody"))) << qPrintable(records.front().methodName);
}

TEST_F(LoggerTest, SetLevelClampsAndAnswersGetLevel)
{
    testsupport::CaptureLogSink capture;
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-5, 0}, {99, 3}};
    for (auto [in, out] : cases) {
        Logger::instance().setLevel(in);
        EXPECT_EQ(Logger::instance().getLevel(), out) << in;
    }
    Logger::instance().setLevel(LogLevel::Info);
    EXPECT_TRUE(Logger::instance().isInfoEnabled());
    EXPECT_FALSE(Logger::instance().isDebugEnabled());
}

TEST_F(LoggerTest, FileSinkWritesPrivateFileAndReportsItsPath)
{
    testsupport::CaptureLogSink capture(LogLevel::Info); // restores the level afterwards
    const QString folder = tempPath(QStringLiteral("logs/deeper"));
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
    EXPECT_FALSE(Logger::instance().initLogger(QStringLiteral("Tolvaned"), tempPath(QStringLiteral("blocker/sub")), false));
    EXPECT_EQ(Logger::instance().logFilePath(), path);
}

} // namespace
