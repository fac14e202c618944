#include "logkit/FRLogger.h"

#include "logkit/ThreadDictionary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using ferrow::FRLogger;
using ferrow::FRLoggerChannel;
using ferrow::LogOrigin;

namespace {

struct Delivered {
    QString message, file;
    std::uint32_t line;
    LogOrigin origin;
    QString thread;
    std::int32_t level;
};

// Records what it receives and fails the test if it is ever entered twice at once.
class RecordingChannel : public FRLoggerChannel {
public:
    std::vector<Delivered> received;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::function<void()> during;

    void logMessage(const QString &message, const QString &fileName, std::uint32_t lineNumber, const LogOrigin &origin,
                    const QString &threadName, std::int32_t level) override
    {
        if (inside.fetch_add(1) != 0)
            overlapped = true;
        received.push_back({message, fileName, lineNumber, origin, threadName, level});
        if (during)
            during();
        inside.fetch_sub(1);
    }
};

class ThrowingChannel : public FRLoggerChannel {
public:
    void logMessage(const QString &, const QString &, std::uint32_t, const LogOrigin &, const QString &, std::int32_t) override
    {
        throw std::runtime_error("channel failure");
    }
};

// The class names of the application that its log calls carry.
class HVRestoreController {
public:
    static void restoreAll(int level) { FERROW_LOG(level, QStringLiteral("all")); }
    void restore(int level) { FERROW_LOG(level, QStringLiteral("restoring %d files"), 3); }
    void browse(int level) { FERROW_LOG(level, QStringLiteral("browsing")); }
};

class FRLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FRLogger::instance().removeAllChannels();
        FRLogger::instance().clearConfiguration();
        FRLogger::instance().addChannel(channel);
    }
    void TearDown() override
    {
        FRLogger::instance().removeAllChannels();
        FRLogger::instance().clearConfiguration();
    }

    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
};

} // namespace

// A call's origin: the class as the code spells it, whether the function is static, its own name.
TEST(LogOriginTest, ReadsTheCallingFunction)
{
    struct Case {
        const char *signature;
        const char *className;
        bool classLevel;
        const char *selector;
    };
    const Case cases[] = {
        {"void HVRestoreController::restore(int)", "HVRestoreController", false, "restore"},
        {"static void app::HVRestoreController::restoreAll(int)", "HVRestoreController", true, "restoreAll"},
        {"QString ns::Holder<int>::describe(const QString&) const", "Holder", false, "describe"},
        {"virtual void Gauge::update()", "Gauge", false, "update"},
        {"int freeFunction(char**)", "", false, "freeFunction"},
        // A class in an anonymous namespace, as GCC and clang name it.
        {"static void {anonymous}::HVRestoreController::restoreAll(const QString&)", "HVRestoreController", true,
         "restoreAll"},
        {"static void (anonymous namespace)::HVRestoreController::restoreAll(const QString &)", "HVRestoreController",
         true, "restoreAll"},
        {"void (anonymous namespace)::Gauge::update()", "Gauge", false, "update"},
    };
    for (const Case &k : cases) {
        const LogOrigin origin = LogOrigin::fromSignature(k.signature);
        EXPECT_EQ(origin.className, QString::fromLatin1(k.className)) << k.signature;
        EXPECT_EQ(origin.isClassLevel, k.classLevel) << k.signature;
        EXPECT_EQ(origin.selector, QString::fromLatin1(k.selector)) << k.signature;
    }
}

// The rules silence by level, class and selector; clearConfiguration lets everything through again.
TEST_F(FRLoggerTest, RulesSilenceByLevelClassAndSelector)
{
    HVRestoreController controller;
    ASSERT_TRUE(FRLogger::instance().addSilentClassName(QStringLiteral("HVRestoreController"), QStringLiteral("restore"), 0));
    ASSERT_TRUE(FRLogger::instance().addSilentClassName(QString(), QString(), 2));
    EXPECT_EQ(FRLogger::instance().regEx(), QStringLiteral("(^0~(HVRestoreController)~(restore)$)|(^2~(.*)~(.*)$)"));

    struct Case {
        std::function<void()> call;
        bool delivered;
        const char *what;
    };
    const Case cases[] = {
        {[&] { controller.restore(0); }, false, "level 0 from the silenced method"},
        {[&] { controller.browse(0); }, true, "level 0 from another method of the class"},
        {[&] { controller.restore(1); }, true, "level 1 from the silenced method"},
        {[&] { controller.browse(2); }, false, "every level 2 message"},
        {[&] { HVRestoreController::restoreAll(2); }, false, "a class-level level 2 message"},
    };
    for (const Case &k : cases) {
        channel->received.clear();
        k.call();
        EXPECT_EQ(channel->received.size(), k.delivered ? 1u : 0u) << k.what;
    }

    // A class-level call is keyed by the class's name like an instance's call.
    ASSERT_TRUE(FRLogger::instance().addSilentClassName(QStringLiteral("HVRestoreController"), QStringLiteral("restoreAll"), 1));
    channel->received.clear();
    HVRestoreController::restoreAll(1);
    EXPECT_TRUE(channel->received.empty());

    FRLogger::instance().clearConfiguration();
    EXPECT_TRUE(FRLogger::instance().regEx().isEmpty());
    channel->received.clear();
    controller.restore(0);
    controller.browse(2);
    EXPECT_EQ(channel->received.size(), 2u);
}

// What a channel receives: the formatted message, the file's name alone, the line, the origin, the
// thread's name ("%p" of its thread object when it has none), the level.
TEST_F(FRLoggerTest, DeliversFormattedMessageWithFileNameAndThread)
{
    const LogOrigin origin{QStringLiteral("HVRestoreController"), false, QStringLiteral("restore")};
    ferrow::ferrowLog(1, 42, "a/b/c.m", origin, QStringLiteral("%@ of %d at %.1f"), QStringLiteral("two"), 3, 2.5);
    std::thread([&] {
        ferrow::setCurrentThreadName(QStringLiteral("worker"));
        ferrow::ferrowLog(0, 7, "c.m", origin, QStringLiteral("from a thread"));
    }).join();
    std::thread([&] { ferrow::ferrowLog(0, 8, "c.m", origin, QStringLiteral("unnamed")); }).join();
    ASSERT_EQ(channel->received.size(), 3u);
    const Delivered &first = channel->received[0];
    EXPECT_EQ(first.message, QStringLiteral("two of 3 at 2.5"));
    EXPECT_EQ(first.file, QStringLiteral("c.m"));
    EXPECT_EQ(first.line, 42u);
    EXPECT_EQ(first.origin.className, QStringLiteral("HVRestoreController"));
    EXPECT_EQ(first.level, 1);
    EXPECT_EQ(channel->received[1].thread, QStringLiteral("worker"));
    EXPECT_TRUE(channel->received[2].thread.startsWith(QStringLiteral("0x"))) << channel->received[2].thread.toStdString();
}

// A pattern that does not compile is refused and leaves the rules as they were; a pattern that
// backtracks without end runs out of its time limit and silences nothing.
TEST_F(FRLoggerTest, InvalidAndRunawayPatterns)
{
    ASSERT_TRUE(FRLogger::instance().addSilentClassName(QStringLiteral("Quiet"), QString(), 0));
    const QString before = FRLogger::instance().regEx();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FRLogger::instance().addSilentClassName(QStringLiteral("(unclosed"), QString(), 0));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refused the silence rule"), std::string::npos);
    EXPECT_EQ(FRLogger::instance().regEx(), before);
    ferrow::ferrowLog(0, 1, "f.cpp", LogOrigin{QStringLiteral("Quiet"), false, QStringLiteral("x")}, QStringLiteral("m"));
    EXPECT_TRUE(channel->received.empty()) << "the earlier rule still holds";

    ASSERT_TRUE(FRLogger::instance().addSilentClassName(QStringLiteral("(a+)+b"), QString(), 0));
    const QString runaway(40, QLatin1Char('a'));
    ferrow::ferrowLog(0, 1, "f.cpp", LogOrigin{runaway + QLatin1Char('!'), false, QStringLiteral("x")}, QStringLiteral("m"));
    EXPECT_EQ(channel->received.size(), 1u) << "a match out of time silences nothing";
}

// Channels get messages in the order they were added; a removed one no more; a throwing one is
// skipped and nothing escapes the call.
TEST_F(FRLoggerTest, ChannelOrderRemovalAndFailures)
{
    std::vector<int> order;
    auto second = std::make_shared<RecordingChannel>();
    channel->during = [&] { order.push_back(1); };
    second->during = [&] { order.push_back(2); };
    FRLogger::instance().addChannel(std::make_shared<ThrowingChannel>());
    FRLogger::instance().addChannel(second);
    const LogOrigin origin{QStringLiteral("C"), false, QStringLiteral("s")};
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(ferrow::ferrowLog(0, 1, "f.cpp", origin, QStringLiteral("one")));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("channel failure"), std::string::npos);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    FRLogger::instance().removeChannel(channel);
    ferrow::ferrowLog(0, 1, "f.cpp", origin, QStringLiteral("two"));
    EXPECT_EQ(channel->received.size(), 1u);
    EXPECT_EQ(second->received.size(), 2u);
}

// A channel that logs while it delivers would wait for the lock its own thread holds: that call is
// dropped with one line on standard error.
TEST_F(FRLoggerTest, NestedCallFromAChannelIsDropped)
{
    const LogOrigin origin{QStringLiteral("C"), false, QStringLiteral("s")};
    channel->during = [&] { ferrow::ferrowLog(0, 2, "f.cpp", origin, QStringLiteral("inner")); };
    testing::internal::CaptureStderr();
    ferrow::ferrowLog(0, 1, "f.cpp", origin, QStringLiteral("outer"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FRLogger: dropped a message logged from inside a log channel\n");
    ASSERT_EQ(channel->received.size(), 1u);
    EXPECT_EQ(channel->received[0].message, QStringLiteral("outer"));
    channel->during = nullptr;
    ferrow::ferrowLog(0, 3, "f.cpp", origin, QStringLiteral("after"));
    EXPECT_EQ(channel->received.size(), 2u) << "the thread logs again afterwards";
}

// Eight threads logging at once: the channel is never entered twice at once and gets every message.
TEST_F(FRLoggerTest, EightThreadsNeverOverlapInAChannel)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            ferrow::setCurrentThreadName(QStringLiteral("logger %1").arg(t));
            for (int i = 0; i < 200; ++i)
                FERROW_LOG(0, QStringLiteral("message %d of %d"), i, t);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_FALSE(channel->overlapped);
    EXPECT_EQ(channel->received.size(), 1600u);
}
