// The refusal log's lines over time: refusals of uids at moments of a fake clock, and the lines
// each step logs.

#include "drive-service/server/RefusalLog.h"

#include "testsupport/FakeClock.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

using namespace hvdm;
using namespace std::chrono_literals;

namespace {

// One step: the clock moved to `at` (seconds from the start), then `refusals` refusals of uid
// (none: a flush, as the server's timer does), and the lines that step logs.
struct Step {
    int at;
    std::optional<uid_t> uid;
    int refusals;
    QStringList lines;
};

struct Case {
    const char *name;
    std::vector<Step> steps;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const QString kFirst1000 = QStringLiteral("Connection of process 77 (uid 1000) refused");
const QString kFirst1001 = QStringLiteral("Connection of process 77 (uid 1001) refused");

QString counted(int count, uid_t uid)
{
    return QStringLiteral("Refused %1 connections of uid %2 in the last minute").arg(count).arg(uid);
}

class RefusalLogTest : public ::testing::TestWithParam<Case> {};

TEST_P(RefusalLogTest, LogsTheFirstRefusalOfAUidThenACountAMinute)
{
    testsupport::FakeClock clock;
    RefusalLog log(clock);
    int now = 0;
    for (const Step &step : GetParam().steps) {
        clock.advance(std::chrono::seconds(step.at - now));
        now = step.at;
        QStringList lines;
        if (step.refusals == 0)
            lines = log.flush();
        for (int i = 0; i < step.refusals; ++i)
            lines += log.refused(step.uid, 77);
        EXPECT_EQ(lines, step.lines) << "at " << step.at << "s";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalLogTest,
    ::testing::Values(
        Case{"OneUidManyTimesCountedAtTheMinutesEnd",
             {{0, 1000, 1234, {kFirst1000}},
              {59, std::nullopt, 0, {}},
              {60, std::nullopt, 0, {counted(1233, 1000)}},
              {200, std::nullopt, 0, {}}}},
        Case{"OneUidCountedAtTheNextRefusalAfterTheMinute",
             {{0, 1000, 500, {kFirst1000}},
              {30, 1000, 500, {}},
              {61, 1000, 1, {counted(999, 1000)}},
              {121, std::nullopt, 0, {counted(1, 1000)}}}},
        Case{"RefusalsGoingOnGiveOneLineAMinute",
             {{0, 1000, 100, {kFirst1000}},
              {60, 1000, 100, {counted(99, 1000)}},
              {120, 1000, 100, {counted(100, 1000)}},
              {180, std::nullopt, 0, {counted(100, 1000)}},
              {240, std::nullopt, 0, {}},
              {300, 1000, 2, {kFirst1000}}}},
        Case{"TwoUidsALineEach",
             {{0, 1000, 300, {kFirst1000}},
              {10, 1001, 40, {kFirst1001}},
              {60, std::nullopt, 0, {counted(299, 1000)}},
              {70, std::nullopt, 0, {counted(39, 1001)}}}},
        Case{"OneRefusalAMinuteIsLoggedAsItIs",
             {{0, 1000, 1, {kFirst1000}}, {60, 1000, 1, {kFirst1000}}, {130, 1000, 1, {kFirst1000}}}},
        Case{"PeersTheKernelDidNotName",
             {{0, std::nullopt, 3, {QStringLiteral("Connection of an unknown process refused")}},
              {60, std::nullopt, 0,
               {QStringLiteral("Refused 2 connections of unknown processes in the last minute")}}}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(RefusalLogFlushTest, NextFlushIsTheEndOfTheEarliestMinuteWithACount)
{
    testsupport::FakeClock clock;
    RefusalLog log(clock);
    const auto start = clock.monotonicNow();
    log.refused(1000, 1);
    EXPECT_EQ(log.nextFlush(), std::nullopt) << "the one refusal was logged";
    clock.advance(5s);
    log.refused(1001, 1);
    log.refused(1001, 1);
    clock.advance(5s);
    log.refused(1000, 1);
    EXPECT_EQ(log.nextFlush(), start + 60s);
    clock.advance(50s);
    EXPECT_EQ(log.flush(), QStringList{counted(1, 1000)});
    EXPECT_EQ(log.nextFlush(), start + 65s);
}

} // namespace
