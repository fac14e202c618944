/*
 * Sends two log calls through the process-wide FRLogger into an NSLoggingChannel whose writer
 * collects each priority and line in a vector, then compares them with exact values. The logger is
 * shared state, so its channels and configuration are cleared first. The channels are removed
 * again before the checks, since the writer holds a reference to the local vector.
 */
#include "logkit/NSLoggingChannel.h"

#include "logkit/FRLogger.h"
#include "logkit/ThreadDictionary.h"

#include <gtest/gtest.h>

#include <syslog.h>

using ferrow::FRLogger;
using ferrow::NSLoggingChannel;

namespace {

struct WrittenLine {
    int priority;
    QByteArray line;
};

// The expected lines contain this class's name, its method names and the source line of each
// FERROW_LOG call, so renaming or moving them breaks the test.
class HVRestoreGaugeController {
public:
    static void restoreAll(const QString &text) { FERROW_LOG(0, QStringLiteral("%@"), text); }
    void restore() { FERROW_LOG(3, QStringLiteral("failed")); }
};

} // namespace

// A class-level call's line reaches the writer exactly in the channel's form, its "%s%n" as text;
// an instance's call is marked "-", and the priority follows the level.
TEST(NSLoggingChannelTest, WritesTheLineAsTextWithThePriorityOfItsLevel)
{
    std::vector<WrittenLine> written;
    auto channel = std::make_shared<NSLoggingChannel>([&](int priority, const QByteArray &line) {
        written.push_back({priority, line});
    });
    FRLogger::instance().removeAllChannels();
    FRLogger::instance().clearConfiguration();
    FRLogger::instance().addChannel(channel);
    ferrow::setCurrentThreadName(QStringLiteral("main"));
    HVRestoreGaugeController::restoreAll(QStringLiteral("100%s%n done"));
    HVRestoreGaugeController().restore();
    FRLogger::instance().removeAllChannels();

    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].priority, LOG_DEBUG);
    EXPECT_EQ(written[0].line, QByteArray(" <main> HVRestoreGaugeController +(restoreAll), NSLoggingChannelTest.cpp[22]: 100%s%n done"));
    EXPECT_EQ(written[1].priority, LOG_ERR);
    EXPECT_EQ(written[1].line, QByteArray(" <main> HVRestoreGaugeController -(restore), NSLoggingChannelTest.cpp[23]: failed"));

    const int expected[] = {LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR, LOG_NOTICE, LOG_NOTICE};
    // 7 and -1 lie outside 0 to 3, and both give LOG_NOTICE.
    const int levels[] = {0, 1, 2, 3, 7, -1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(NSLoggingChannel::priorityForLevel(levels[i]), expected[i]) << "level " << levels[i];
}
