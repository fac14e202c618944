/*
 * Drives the transfer manager through its states and checks when progress reports are let through.
 * A table runs short sequences of calls on a fresh manager and compares the state and reports at
 * the end, while a second fixture holds the manager's thread inside a work step to see what pause,
 * abort and resume do when it can't answer in time. An owner that records reports under a lock
 * links the thread to the test, which waits for a number of reports instead of sleeping. The
 * remaining tests need no running thread: they check the pending counts, the time rule of the
 * gate, and two managers sharing one gate.
 */
#include "daemon/backup/transfers/TLTransferManager.h"
#include "daemon/backup/transfers/TLTransferProgressGate.h"
#include "daemon/backup/transfers/tests/TLTransferTestOwner.h"

#include "testsupport/CaptureLogSink.h"
#include "testsupport/FakeClock.h"
#include "testsupport/ThreadGate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Reports = std::vector<std::string>;

// An upper limit and not a delay, as a wait ends once its condition holds. The transition table
// also hands it to the manager as its own bound, so that a pause or abort there has ample time to
// be answered, even on a slow machine.
constexpr auto kEventBound = 20s; // bound on waiting for something the thread does

// Records the manager's reports in order; tests may wait for a number of them.
class RecordingOwner final : public transfertest::QuietOwner {
public:
    void transferPaused() override { add("paused"); }
    void transferResumed() override { add("resumed"); }

    // Gives back a copy made under the lock, so the caller can compare it while the thread goes on
    // adding reports.
    Reports reports() const
    {
        std::lock_guard lock(_mutex);
        return _reports;
    }
    bool waitForReports(size_t count)
    {
        std::unique_lock lock(_mutex);
        // Returns at once when enough reports are already there, and false when the bound passes
        // first. Asking for "at least" count means that a surplus report doesn't hang the wait;
        // the exact list is compared afterwards.
        return _changed.wait_for(lock, kEventBound, [&] { return _reports.size() >= count; });
    }

private:
    void add(const std::string &report)
    {
        {
            // The lock ends with this inner block, before the notification, so that a woken test
            // thread doesn't run straight into a mutex still held here.
            std::lock_guard lock(_mutex);
            _reports.push_back(report);
        }
        _changed.notify_all();
    }

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    Reports _reports;
};

using transfertest::eventually;

// AwaitAllReports calls nothing on the manager. It is needed after a pause without waiting on a
// running manager, where the thread reports the pause at some later moment.
enum class Step { Start, PauseWait, PauseNoWait, AwaitAllReports, Resume, Abort, ThrottleOn, ThrottleOff };

struct TransitionCase {
    // Also becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char *name;
    std::vector<Step> steps;
    TLTransferManagerState state;
    Reports reports;
    bool throttled = false;
};

// Before a start there is no thread to wait for, so a pause is reported by the call itself and its
// cases need no AwaitAllReports. A start made while paused is remembered and carried out by
// resume, as in {PauseNoWait, Start, Resume}, which ends running; an abort in between drops it,
// and the later resume then changes and reports nothing.
const std::vector<TransitionCase> kTransitions = {
    {"start", {Step::Start}, TLTransferManagerRunning, {}},
    {"startTwice", {Step::Start, Step::Start}, TLTransferManagerRunning, {}},
    {"resumeWhileRunning", {Step::Start, Step::Resume}, TLTransferManagerRunning, {}},
    {"pauseWithWait", {Step::Start, Step::PauseWait}, TLTransferManagerPaused, {"paused"}},
    {"pauseWithoutWait", {Step::Start, Step::PauseNoWait, Step::AwaitAllReports}, TLTransferManagerPaused, {"paused"}},
    {"pauseAgainReportsAgain", {Step::Start, Step::PauseWait, Step::PauseNoWait}, TLTransferManagerPaused,
     {"paused", "paused"}},
    {"resumeAfterPause", {Step::Start, Step::PauseWait, Step::Resume}, TLTransferManagerRunning, {"paused", "resumed"}},
    {"pauseResumePauseAgain", {Step::Start, Step::PauseWait, Step::Resume, Step::PauseWait}, TLTransferManagerPaused,
     {"paused", "resumed", "paused"}},
    {"pauseBeforeStart", {Step::PauseNoWait}, TLTransferManagerPausedBeforeRunning, {"paused"}},
    {"pauseWithWaitBeforeStartDoesNotWait", {Step::PauseWait}, TLTransferManagerPausedBeforeRunning, {"paused"}},
    {"startWhilePausedBeforeRunningWaits", {Step::PauseNoWait, Step::Start}, TLTransferManagerPausedBeforeRunning,
     {"paused"}},
    {"resumeMakesThePendingStart", {Step::PauseNoWait, Step::Start, Step::Resume}, TLTransferManagerRunning,
     {"paused", "resumed"}},
    {"resumeWithoutPendingStart", {Step::PauseNoWait, Step::Resume}, TLTransferManagerNeverStarted,
     {"paused", "resumed"}},
    {"abortNeverStarted", {Step::Abort}, TLTransferManagerStopped, {}},
    {"abortTwice", {Step::Abort, Step::Abort}, TLTransferManagerStopped, {}},
    {"abortRunning", {Step::Start, Step::Abort}, TLTransferManagerStopped, {}},
    {"abortPaused", {Step::Start, Step::PauseWait, Step::Abort}, TLTransferManagerStopped, {"paused"}},
    {"abortPausedBeforeRunningDropsThePendingStart", {Step::PauseNoWait, Step::Start, Step::Abort, Step::Resume},
     TLTransferManagerStopped, {"paused"}},
    {"startAfterAbort", {Step::Start, Step::Abort, Step::Start}, TLTransferManagerRunning, {}},
    {"pauseAfterAbortThenResumeStartsAgain", {Step::Abort, Step::PauseNoWait, Step::Start, Step::Resume},
     TLTransferManagerRunning, {"paused", "resumed"}},
    {"throttleOn", {Step::ThrottleOn}, TLTransferManagerNeverStarted, {}, true},
    {"throttleOff", {Step::ThrottleOn, Step::ThrottleOff}, TLTransferManagerNeverStarted, {}, false},
    {"throttleOnWhileRunning", {Step::Start, Step::ThrottleOn}, TLTransferManagerRunning, {}, true},
};

class TLTransferManagerTransitionTest : public ::testing::TestWithParam<TransitionCase> {};

TEST_P(TLTransferManagerTransitionTest, endsInItsStateWithItsReports)
{
    const TransitionCase &c = GetParam();
    testsupport::FakeClock clock;
    TLTransferProgressGate gate(clock);
    RecordingOwner owner;
    // Declared after the clock, gate and owner it refers to, so it is destroyed before them.
    TLTransferManager manager(owner, {kEventBound, &clock}, gate);
    for (Step step : c.steps) {
        switch (step) {
        case Step::Start: manager.start(); break;
        case Step::PauseWait: manager.pause(TLTransferManager::PauseWait::Wait); break;
        case Step::PauseNoWait: manager.pause(TLTransferManager::PauseWait::NoWait); break;
        // Leaves the test when the reports don't come, since the comparison of states below would
        // then just race with the thread.
        case Step::AwaitAllReports: ASSERT_TRUE(owner.waitForReports(c.reports.size())); break;
        case Step::Resume: manager.resume(); break;
        case Step::Abort: manager.abort(); break;
        case Step::ThrottleOn: EXPECT_TRUE(manager.enableThrottleTransfer()); break;
        case Step::ThrottleOff: EXPECT_TRUE(manager.disableThrottleTransfer()); break;
        }
    }
    // Read straight after the last step without polling, so start() must answer as running at
    // once, and a waiting pause or an abort must have taken effect by the time it returns.
    EXPECT_EQ(manager.state(), c.state);
    EXPECT_EQ(manager.isPaused(),
              c.state == TLTransferManagerPaused || c.state == TLTransferManagerPausedBeforeRunning);
    EXPECT_EQ(owner.reports(), c.reports);
    EXPECT_EQ(manager.isTransferThrottled(), c.throttled);
}

INSTANTIATE_TEST_SUITE_P(States, TLTransferManagerTransitionTest, ::testing::ValuesIn(kTransitions),
                         [](const auto &info) { return std::string(info.param.name); });

// A manager whose thread is held inside its first work step, with short wait bounds.
class TLTransferManagerHeldTest : public ::testing::Test {
protected:
    // Short on purpose: the tests of a waiting pause and of an abort run into this bound, and each
    // spends that long in the call.
    static constexpr std::chrono::milliseconds kBound{200};

    void SetUp() override
    {
        // Set before the start, so that the very first work step is caught. Waiting for the first
        // entry then makes sure the thread is held before a test makes its calls.
        manager.setWorkStepHookForTesting(hold.hook());
        manager.start();
        ASSERT_TRUE(hold.awaitEntered(1));
    }
    // Runs even when a test stopped early at a failed assertion, so the thread isn't still held
    // when the members are destroyed.
    void TearDown() override { hold.open(); }

    testsupport::FakeClock clock;
    TLTransferProgressGate gate{clock};
    RecordingOwner owner;
    testsupport::ThreadGate hold;
    // Last of the members, so it is built after the clock, gate, owner and hold it works with, and
    // destroyed before them.
    TLTransferManager manager{owner, {kBound, &clock}, gate};
};

TEST_F(TLTransferManagerHeldTest, pauseWithWaitReturnsAtItsBoundAndPausesWhenTheThreadReportsIt)
{
    // In place before the pause, because the message is logged while that call gives up waiting.
    testsupport::CaptureLogSink log;
    manager.pause(TLTransferManager::PauseWait::Wait);
    EXPECT_TRUE(log.contains(QStringLiteral("did not pause within 200 ms")));
    // Still pausing, and every other call answers meanwhile.
    EXPECT_EQ(manager.state(), TLTransferManagerRunning);
    // A pause asked for is not yet a pause: until the thread reaches its check the manager answers
    // as running, and the owner has heard nothing.
    EXPECT_FALSE(manager.isPaused());
    EXPECT_TRUE(manager.hasRun());
    EXPECT_TRUE(manager.enableThrottleTransfer());
    manager.start();
    manager.pause(TLTransferManager::PauseWait::NoWait);
    EXPECT_EQ(owner.reports(), Reports{});

    hold.open();
    ASSERT_TRUE(owner.waitForReports(1));
    EXPECT_EQ(manager.state(), TLTransferManagerPaused);
    // Two pauses were asked for while the thread was held, yet one report comes out: requests made
    // before the thread gets there end in a single pause.
    EXPECT_EQ(owner.reports(), Reports{"paused"});
}

TEST_F(TLTransferManagerHeldTest, abortReturnsAtItsBoundAndTheThreadStopsAtItsNextCheck)
{
    testsupport::CaptureLogSink log;
    manager.pause(TLTransferManager::PauseWait::NoWait);
    manager.abort();
    EXPECT_TRUE(log.contains(QStringLiteral("did not stop within 200 ms")));
    // The abort has returned at its bound, but the thread is still inside its step, so the state
    // can't be stopped yet.
    EXPECT_EQ(manager.state(), TLTransferManagerRunning);
    EXPECT_TRUE(manager.disableThrottleTransfer());
    // A start that comes while the abort is still waiting doesn't cancel it: the manager ends
    // stopped below.
    manager.start();

    hold.open();
    // Polled, since the abort call returned long before and no longer waits for the thread.
    ASSERT_TRUE(eventually([&] { return manager.state() == TLTransferManagerStopped; }));
    // The abort is taken before the pause that was also waiting.
    EXPECT_EQ(owner.reports(), Reports{});
    EXPECT_TRUE(log.contains(QStringLiteral("Transfer manager has been aborted")));
}

TEST_F(TLTransferManagerHeldTest, resumeWithdrawsAPauseTheThreadHasNotReached)
{
    // Without waiting, as the held thread couldn't answer; the request is still open when resume
    // takes it back. As no pause happened, neither "paused" nor "resumed" is reported.
    manager.pause(TLTransferManager::PauseWait::NoWait);
    manager.resume();
    hold.open();
    // The next pass reached its work step: its check found no pause.
    ASSERT_TRUE(hold.awaitEntered(2));
    EXPECT_EQ(manager.state(), TLTransferManagerRunning);
    EXPECT_EQ(owner.reports(), Reports{});
}

// Progress gate -----------------------------------------------------------------------------

struct GateCase {
    const char *name;
    // This and the last report's time are offsets from a common base, so the difference between
    // them is what counts against the period.
    std::chrono::milliseconds now;
    std::chrono::milliseconds lastReport;
    std::chrono::milliseconds period;
    bool interrupted;
    bool mayGoOut;
};

TEST(TLTransferManagerPendingTest, countsAndBytesMoveTogetherAndNeverBelowZero)
{
    RecordingOwner owner;
    // Never started, so the counts change through the calls below and nothing else.
    TLTransferManager manager(owner);
    manager.setPending({10, 1000, 4, 400});
    struct Step {
        const char *what;
        std::function<void()> apply;
        TLTransferManager::PendingCounts expected;
    };
    // The steps build on each other, so their order matters. Count and bytes stop at zero
    // separately: taking 9 files and 100 bytes from 5 and 410 leaves 0 files but 310 bytes, and
    // taking 1 file and 9999 bytes from 7 and 550 leaves 6 files and 0 bytes.
    const std::vector<Step> steps{
        {"more pending", [&] { manager.incPendingNotFailed(2, 50); }, {12, 1050, 4, 400}},
        {"fewer pending", [&] { manager.decPendingNotFailed(5, 500); }, {7, 550, 4, 400}},
        {"more failed", [&] { manager.incPendingFailed(1, 10); }, {7, 550, 5, 410}},
        {"fewer failed than asked", [&] { manager.decPendingFailed(9, 100); }, {7, 550, 0, 310}},
        {"fewer bytes than asked", [&] { manager.decPendingNotFailed(1, 9999); }, {6, 0, 0, 310}},
    };
    for (const Step &step : steps) {
        step.apply();
        const TLTransferManager::PendingCounts pending = manager.pending();
        EXPECT_EQ(pending.count, step.expected.count) << step.what;
        EXPECT_EQ(pending.bytes, step.expected.bytes) << step.what;
        EXPECT_EQ(pending.failedCount, step.expected.failedCount) << step.what;
        EXPECT_EQ(pending.failedBytes, step.expected.failedBytes) << step.what;
    }
    manager.resetPending();
    EXPECT_EQ(manager.pending().count, 0u);
}

TEST(TLTransferProgressGateTest, decidesByTheTimeSinceTheLastReport)
{
    // Far from the clock's epoch, where a 32-bit count of 1/60 s would long have wrapped.
    constexpr std::chrono::milliseconds kFar{std::chrono::hours(24 * 900)};
    // The period's end counts as passed: 2000 - 1000 = 1000 ms goes out, 999 ms does not. For the
    // far cases, 900 days are 77760000 s, or 4665600000 ticks of 1/60 s, more than the 4294967296
    // values that 32 bits can hold; the 1000-day period makes 5184000000 ticks.
    const GateCase cases[] = {
        {"beforeThePeriod", 1999ms, 1000ms, 1000ms, false, false},
        {"atThePeriod", 2000ms, 1000ms, 1000ms, false, true},
        {"afterThePeriod", 15000ms, 1000ms, 1000ms, false, true},
        {"interruptedBeforeThePeriod", 1000ms, 1000ms, 1000ms, true, true},
        {"periodZero", 1000ms, 1000ms, 0ms, false, true},
        {"farFromTheEpochBeforeThePeriod", kFar + 999ms, kFar, 1000ms, false, false},
        {"farFromTheEpochAtThePeriod", kFar + 1000ms, kFar, 1000ms, false, true},
        {"periodOfMoreThanFourBillionTicks", 5ms, 0ms, std::chrono::hours(24 * 1000), false, false},
    };
    // The clock's epoch serves as a fixed base, so no real time enters the decision.
    const std::chrono::steady_clock::time_point base{};
    for (const GateCase &c : cases)
        EXPECT_EQ(tlProgressReportMayGoOut(base + c.now, base + c.lastReport, c.period, c.interrupted), c.mayGoOut)
            << c.name;
}

TEST(TLTransferProgressGateTest, letsReportsThroughAtTheirPeriod)
{
    struct Case {
        const char *name;
        std::chrono::milliseconds period;
        bool interrupted;
        int reports; // of 60 attempts, one every 50 ms over 3 s
    };
    const Case cases[] = {
        {"oneSecond", 1000ms, false, 3},
        {"zero", 0ms, false, 60},
        {"interruptedAlwaysPasses", 1000ms, true, 60},
    };
    for (const Case &c : cases) {
        testsupport::FakeClock clock;
        TLTransferProgressGate gate(clock);
        int reports = 0;
        // The clock moves after each attempt, so the attempts fall at 0, 50, ... 2950 ms. With a
        // period of one second they pass at 0, 1000 and 2000 ms, which makes 3, and the first one
        // passes because a new gate has no report to wait for.
        for (int i = 0; i < 60; ++i, clock.advance(50ms)) {
            if (gate.mayReport(c.period, c.interrupted)) {
                // Asking doesn't count as reporting. Without this mark the gate would not know of
                // the report, and its period would not start again.
                gate.markReported();
                ++reports;
            }
        }
        EXPECT_EQ(reports, c.reports) << c.name;
    }
}

TEST(TLTransferProgressGateTest, managersSharingTheGateReportOncePerPeriodTogether)
{
    testsupport::FakeClock clock;
    TLTransferProgressGate gate(clock);
    RecordingOwner owner;
    // Both managers get the same gate, so a report by either one holds back the other.
    TLTransferManager first(owner, {}, gate);
    TLTransferManager second(owner, {}, gate);
    ASSERT_TRUE(first.mayReportProgress(false));
    first.progressReported();
    EXPECT_FALSE(gate.mayReport(1000ms, false));
    EXPECT_TRUE(second.mayReportProgress(true)); // an interrupted transfer's report always passes
    clock.advance(1000ms);
    // The period is over, and this question doesn't use up the turn. It is the second manager's
    // report on the next line that closes the gate again, although the first manager made the
    // report before it.
    EXPECT_TRUE(gate.mayReport(1000ms, false));
    second.progressReported();
    EXPECT_FALSE(gate.mayReport(1000ms, false));
}

} // namespace
