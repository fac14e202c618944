/*
 * Drives a TLFSScanner through its calls and checks its state, its lists of scheduled folders, its
 * reports to the owner and the work its thread takes. Reports and taken work land in two
 * recorders, which guard their data with a mutex. State changes and duplicate rules run as tables,
 * with a fresh scanner for each row. Where timing matters, a gate entered from the idle step holds
 * the scan thread at a known point until the test opens it. Owners, recorders and gates are
 * declared before the scanner so that they outlive it.
 */
#include "daemon/backup/scanning/TLFSScanner.h"

#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/ThreadGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <optional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using State = TLFSScanner::State;
using WorkKind = TLFSScanner::WorkKind;

namespace {

// Turns a report that is not made into a test failure instead of a hang. A wait ends as soon as
// its report comes, so the long bound costs nothing when things work.
constexpr auto kEventBound = std::chrono::seconds(20);

// The plan, recording its reports in the order they came.
class RecordingOwner : public TLFSScannerOwner {
public:
    QString name() const override { return u"Documents"_s; }
    QStringList rootDirectories() const override { return roots; }
    void scanPaused() override { record(u"scanPaused"_s); }
    void scanResumed() override { record(u"scanResumed"_s); }
    void transferPaused() override { record(u"transferPaused"_s); }

    // Hands out a copy made under the lock, so the test can compare it while the scan thread goes
    // on reporting.
    QStringList reports() const
    {
        std::lock_guard lock(_mutex);
        return _reports;
    }
    // Waits, bounded, until the report was made count times.
    bool awaitReport(const QString &report, qsizetype count = 1)
    {
        std::unique_lock lock(_mutex);
        // The predicate is also checked before the first wait, so a report made earlier is not
        // missed. Reports are not removed: to wait for a second scanPaused, pass 2, because 1 is
        // already met by the first.
        return _changed.wait_for(lock, kEventBound, [&] { return _reports.count(report) >= count; });
    }

    // A full scan is expected to list exactly these folders in this order; the tests compare
    // fullList() and the taken work with them.
    QStringList roots{u"/home/ann/Documents"_s, u"/home/ann/Pictures"_s};

private:
    void record(const QString &report)
    {
        {
            std::lock_guard lock(_mutex);
            _reports.append(report);
        }
        // Notified after the inner block has released the mutex, so a woken waiter can take it at
        // once.
        _changed.notify_all();
    }

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    QStringList _reports;
};

// Records the work the scan thread took.
class WorkLog {
public:
    // Flattens the work to one entry per folder: Full with two roots becomes (Full, Documents),
    // (Full, Pictures). The tests can then compare order without caring how folders were grouped
    // into calls.
    void take(WorkKind kind, const QStringList &work)
    {
        std::lock_guard lock(_mutex);
        for (const QString &path : work)
            _taken.emplace_back(kind, path);
    }
    std::vector<std::pair<WorkKind, QString>> taken() const
    {
        std::lock_guard lock(_mutex);
        return _taken;
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::pair<WorkKind, QString>> _taken;
};

// PauseNoWait may return before the scan thread has paused; AwaitPaused brings the test back in
// step with it through the owner's report.
enum class Op { Start, PauseWait, PauseNoWait, AwaitPaused, Resume, Abort };

struct Step {
    Op op;
    std::optional<State> after; // nothing: racing with the scan thread, not checked
};

// `reports` is the complete expected sequence, compared for order and count, so an empty list
// demands that the scanner reported nothing.
struct TransitionCase {
    const char *name;
    std::vector<Step> steps;
    QStringList reports;
    bool pendingStartAtEnd = false;
};

// The ASSERT macros need a function returning void and leave just this function when they fail.
// The caller's loop then still runs its state checks and the row's next steps.
void apply(TLFSScanner &scanner, RecordingOwner &owner, Op op)
{
    switch (op) {
    case Op::Start:
        scanner.start();
        break;
    case Op::PauseWait:
        ASSERT_TRUE(scanner.pause(true));
        break;
    case Op::PauseNoWait:
        ASSERT_TRUE(scanner.pause(false));
        break;
    case Op::AwaitPaused:
        ASSERT_TRUE(owner.awaitReport(u"scanPaused"_s));
        break;
    case Op::Resume:
        ASSERT_TRUE(scanner.resume());
        break;
    case Op::Abort:
        ASSERT_TRUE(scanner.abort());
        break;
    }
}

} // namespace

// Pausing with no thread, from idle or stopped, gives PausedWithoutThread at once even when asked
// to wait, as there is no thread to answer. A start in that state is only remembered: resume then
// leads to Running instead of Idle, and an abort drops it. A pause on top of a pause is answered
// with transferPaused, not a second scanPaused.
TEST(TLFSScannerTest, StateTableTransitions)
{
    const QStringList paused{u"scanPaused"_s};
    const QStringList pausedResumed{u"scanPaused"_s, u"scanResumed"_s};
    const std::vector<TransitionCase> cases = {
        {"start from idle", {{Op::Start, State::Running}}, {}},
        {"start while running does nothing", {{Op::Start, State::Running}, {Op::Start, State::Running}}, {}},
        {"pause with wait while running", {{Op::Start, State::Running}, {Op::PauseWait, State::Paused}}, paused},
        {"pause without wait while running",
         {{Op::Start, State::Running}, {Op::PauseNoWait, std::nullopt}, {Op::AwaitPaused, State::Paused}},
         paused},
        {"resume a paused thread",
         {{Op::Start, State::Running}, {Op::PauseWait, State::Paused}, {Op::Resume, State::Running}},
         pausedResumed},
        {"pause again after a resume",
         {{Op::Start, State::Running}, {Op::PauseWait, State::Paused}, {Op::Resume, State::Running},
          {Op::PauseWait, State::Paused}},
         {u"scanPaused"_s, u"scanResumed"_s, u"scanPaused"_s}},
        {"start while paused does nothing",
         {{Op::Start, State::Running}, {Op::PauseWait, State::Paused}, {Op::Start, State::Paused}},
         paused},
        {"repeated pause is acknowledged as paused transfers",
         {{Op::Start, State::Running}, {Op::PauseWait, State::Paused}, {Op::PauseWait, State::Paused}},
         {u"scanPaused"_s, u"transferPaused"_s}},
        {"pause without thread from idle", {{Op::PauseWait, State::PausedWithoutThread}}, paused},
        {"pause without thread, paused again",
         {{Op::PauseNoWait, State::PausedWithoutThread}, {Op::PauseNoWait, State::PausedWithoutThread}},
         {u"scanPaused"_s, u"transferPaused"_s}},
        {"resume from pause without thread returns to idle",
         {{Op::PauseNoWait, State::PausedWithoutThread}, {Op::Resume, State::Idle}},
         pausedResumed},
        {"pending start during a pause without thread runs on resume",
         {{Op::PauseNoWait, State::PausedWithoutThread}, {Op::Start, State::PausedWithoutThread},
          {Op::Resume, State::Running}},
         pausedResumed},
        {"pause without thread from stopped returns to stopped",
         {{Op::Abort, State::Stopped}, {Op::PauseNoWait, State::PausedWithoutThread}, {Op::Resume, State::Stopped}},
         pausedResumed},
        {"abort while idle", {{Op::Abort, State::Stopped}, {Op::Abort, State::Stopped}}, {}},
        {"abort while running", {{Op::Start, State::Running}, {Op::Abort, State::Stopped}}, {}},
        {"abort while paused ends the thread",
         {{Op::Start, State::Running}, {Op::PauseWait, State::Paused}, {Op::Abort, State::Stopped}},
         paused},
        {"abort while paused without thread drops the pending start",
         {{Op::PauseNoWait, State::PausedWithoutThread}, {Op::Start, State::PausedWithoutThread},
          {Op::Abort, State::Stopped}, {Op::Resume, State::Stopped}},
         pausedResumed},
        {"start after an abort begins a new thread",
         {{Op::Start, State::Running}, {Op::Abort, State::Stopped}, {Op::Start, State::Running},
          {Op::PauseWait, State::Paused}},
         paused},
        {"resume while running only reports",
         {{Op::Start, State::Running}, {Op::Resume, State::Running}},
         {u"scanResumed"_s}},
    };

    for (const TransitionCase &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOwner owner;
        TLFSScanner scanner(owner);
        for (const Step &step : c.steps) {
            apply(scanner, owner, step.op);
            // After a pause without wait the state may be Running or Paused, depending on how far
            // the scan thread has come, so neither can be expected.
            if (!step.after)
                continue;
            EXPECT_EQ(scanner.state(), *step.after);
            EXPECT_EQ(scanner.isPaused(), step.after == State::Paused || step.after == State::PausedWithoutThread);
            // A start counts as pending only where there is no thread. With a paused thread,
            // start() is expected to change nothing.
            if (step.op == Op::Start && step.after == State::PausedWithoutThread) {
                EXPECT_TRUE(scanner.isPendingStart());
            }
        }
        // Read without waiting, so a row that ends in PauseWait also demands that scanPaused was
        // reported before pause(true) returned.
        EXPECT_EQ(owner.reports(), c.reports);
        // Holds for each row: a start remembered on the way must have been used up by the resume
        // or dropped by the abort.
        EXPECT_FALSE(scanner.isPendingStart());
    }
}

// The second pause must replace what the first one remembered. Between them the abort moves the
// scanner from Paused to Stopped, so going back to Running would be wrong.
TEST(TLFSScannerTest, PauseRemembersTheStateToReturnTo)
{
    RecordingOwner owner;
    TLFSScanner scanner(owner);
    scanner.start();
    ASSERT_TRUE(scanner.pause(true));
    EXPECT_EQ(scanner.previousState(), State::Running);
    ASSERT_TRUE(scanner.abort());
    ASSERT_TRUE(scanner.pause(false));
    EXPECT_EQ(scanner.previousState(), State::Stopped);
}

// A pause that runs out of time returns false and leaves the state alone, but its request stays in
// force. The thread is kept in the idle step, where it cannot answer, so the time-out does not
// depend on luck.
TEST(TLFSScannerTest, PauseWithWaitGivesUpAtItsBoundWhileTheThreadIsHeld)
{
    testsupport::CaptureLogSink log(platform::LogLevel::Warn);
    RecordingOwner owner;
    testsupport::ThreadGate gate;
    TLFSScanner scanner(owner);
    // Set before start(), so the thread finds it the first time it runs out of work.
    scanner.setIdleStep([&gate] { gate.enter(); });
    // Short, because the test has to sit through this whole wait. It is raised again before the
    // final abort, which should succeed even on a slow machine.
    scanner.setWaitLimit(std::chrono::milliseconds(300));
    scanner.start();
    ASSERT_TRUE(gate.awaitEntered());

    EXPECT_FALSE(scanner.pause(true));
    EXPECT_TRUE(log.contains(u"did not answer the pause request"_s));
    EXPECT_EQ(scanner.state(), State::Running);
    EXPECT_TRUE(owner.reports().isEmpty());

    // Released, the thread takes the request it left behind.
    gate.open();
    ASSERT_TRUE(owner.awaitReport(u"scanPaused"_s));
    // Checked right after the report with no polling, so the scanner has to be in Paused before it
    // tells its owner.
    EXPECT_EQ(scanner.state(), State::Paused);
    scanner.setWaitLimit(std::chrono::seconds(20));
    EXPECT_TRUE(scanner.abort());
    EXPECT_EQ(scanner.state(), State::Stopped);
}

// An abort that gave up waiting for a held thread, then a start and a full scan (as a plan does
// when its selection changes): the thread, once it lets go, runs the scan instead of ending
// with nothing left to start it.
TEST(TLFSScannerTest, AStartAfterAnAbortThatGaveUpKeepsTheThreadForTheWorkScheduled)
{
    testsupport::CaptureLogSink log(platform::LogLevel::Warn);
    RecordingOwner owner;
    WorkLog work;
    testsupport::ThreadGate gate;
    TLFSScanner scanner(owner);
    scanner.setWorkTaken([&work](WorkKind kind, const QStringList &paths) { work.take(kind, paths); });
    scanner.setIdleStep([&gate] { gate.enter(); });
    scanner.setWaitLimit(std::chrono::milliseconds(300));
    scanner.start();
    ASSERT_TRUE(gate.awaitEntered());

    // The held thread cannot end within 300 ms, so abort() gives up. The state stays Running while
    // the abort request is still waiting for the thread.
    EXPECT_FALSE(scanner.abort());
    EXPECT_EQ(scanner.state(), State::Running);
    // The state is Running, where start() otherwise does nothing. Here it has to withdraw the
    // waiting abort, or the thread would end on leaving the gate and the two roots would stay in
    // the list.
    scanner.start();
    scanner.scheduleFullScan();
    gate.open();
    // The thread takes the roots at some point after the gate opens, so the test polls until both
    // are logged.
    ASSERT_TRUE(testsupport::spinUntil([&] { return work.taken().size() == 2; }));
    const std::vector<std::pair<WorkKind, QString>> expected = {{WorkKind::Full, u"/home/ann/Documents"_s},
                                                                 {WorkKind::Full, u"/home/ann/Pictures"_s}};
    EXPECT_EQ(work.taken(), expected);
    // Still Running after the work was taken: the withdrawn abort must not end the thread later
    // either.
    EXPECT_EQ(scanner.state(), State::Running);

    // The next abort ends it.
    scanner.setWaitLimit(std::chrono::seconds(60));
    EXPECT_TRUE(scanner.abort());
    EXPECT_EQ(scanner.state(), State::Stopped);
}

// If pause() shut out other callers during its wait, the calls below would block until the wait
// ended and pauseReturned would be true by the time it is checked.
TEST(TLFSScannerTest, OtherCallsAnswerWhileAPauseWaitsForTheThread)
{
    RecordingOwner owner;
    testsupport::ThreadGate gate;
    TLFSScanner scanner(owner);
    scanner.setIdleStep([&gate] { gate.enter(); });
    scanner.start();
    ASSERT_TRUE(gate.awaitEntered());

    // Serves two ends: it stops the loop below from spinning forever if pause() returns early, and
    // it later proves that pause() was still waiting.
    std::atomic<bool> pauseReturned{false};
    // The async policy is needed. A deferred call would not run before get(), so neither loop
    // condition would change and the test would hang.
    auto pausing = std::async(std::launch::async, [&] {
        const bool answered = scanner.pause(true);
        pauseReturned = true;
        return answered;
    });
    while (!scanner.isPauseRequested() && !pauseReturned)
        std::this_thread::yield();

    // The thread is held, so the pause cannot have been taken yet: everything below answers
    // while pause() waits.
    EXPECT_EQ(scanner.state(), State::Running);
    EXPECT_FALSE(scanner.isPaused());
    EXPECT_TRUE(scanner.scheduleShallowScan(u"/home/ann/Documents/Letters"_s));
    EXPECT_TRUE(scanner.scheduleDeepScan(u"/home/ann/Pictures"_s));
    EXPECT_EQ(scanner.deepList(), QStringList{u"/home/ann/Pictures"_s});
    // A start must not cancel a waiting pause, unlike a waiting abort: the scanner is expected to
    // end up Paused once the gate opens.
    scanner.start();
    // A second request made before the first is answered joins it. That is why one scanPaused and
    // no transferPaused is expected at the end.
    EXPECT_TRUE(scanner.pause(false));
    EXPECT_FALSE(pauseReturned);

    gate.open();
    // get() blocks until the other thread's pause() has returned, so the state and reports read
    // next are settled.
    EXPECT_TRUE(pausing.get());
    EXPECT_EQ(scanner.state(), State::Paused);
    EXPECT_EQ(owner.reports(), QStringList{u"scanPaused"_s});
    EXPECT_TRUE(scanner.resume());
    EXPECT_EQ(scanner.state(), State::Running);
}

// The work is scheduled before the thread starts, so the order it is taken in shows the rule and
// not the timing: full before deep before shallow, and within a kind in the order scheduled. /d1
// therefore comes before /s1, although /s1 was scheduled first.
TEST(TLFSScannerTest, ThreadTakesWorkByPriorityAtTheLowestPriority)
{
    RecordingOwner owner;
    WorkLog work;
    testsupport::ThreadGate gate;
    std::atomic<int> nice{0};
    TLFSScanner scanner(owner);
    scanner.setWorkTaken([&work](WorkKind kind, const QStringList &paths) { work.take(kind, paths); });
    scanner.setIdleStep([&] {
        // Has to run in the idle step, because on Linux the nice value belongs to a thread and
        // this is the scan thread. It is stored before the gate is entered, so it is ready when
        // awaitEntered() returns.
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        gate.enter();
    });

    scanner.scheduleShallowScan(u"/old/shallow"_s);
    scanner.scheduleFullScan(); // discards the shallow scan
    scanner.scheduleShallowScan(u"/s1"_s);
    scanner.scheduleDeepScan(u"/d1"_s);
    scanner.scheduleShallowScan(u"/s2"_s);
    scanner.scheduleDeepScan(u"/d2"_s);
    scanner.start();
    // The thread goes idle when it has nothing left to take, so from here the log is complete and
    // the lists can be expected to be empty.
    ASSERT_TRUE(gate.awaitEntered());

    const std::vector<std::pair<WorkKind, QString>> expected = {
        {WorkKind::Full, u"/home/ann/Documents"_s}, {WorkKind::Full, u"/home/ann/Pictures"_s},
        {WorkKind::Deep, u"/d1"_s}, {WorkKind::Deep, u"/d2"_s},
        {WorkKind::Shallow, u"/s1"_s}, {WorkKind::Shallow, u"/s2"_s},
    };
    EXPECT_EQ(work.taken(), expected);
    EXPECT_TRUE(scanner.fullList().isEmpty());
    EXPECT_TRUE(scanner.deepList().isEmpty());
    EXPECT_TRUE(scanner.shallowList().isEmpty());
    // 19 is the weakest nice value on Linux; the initial 0 would show that the thread kept the
    // normal priority.
    EXPECT_EQ(nice, 19);
    gate.open();
}

// Scheduling works in every state but only fills the lists: while paused or stopped nothing is
// taken, and an abort keeps what is listed.
TEST(TLFSScannerTest, ListsSurvivePausesAndAborts)
{
    RecordingOwner owner;
    WorkLog work;
    TLFSScanner scanner(owner);
    scanner.setWorkTaken([&work](WorkKind kind, const QStringList &paths) { work.take(kind, paths); });
    scanner.start();
    // Waits for the pause, otherwise the running thread could take /d before the abort and the
    // list would be empty.
    ASSERT_TRUE(scanner.pause(true));
    scanner.scheduleDeepScan(u"/d"_s);
    ASSERT_TRUE(scanner.abort());
    scanner.scheduleShallowScan(u"/s"_s);
    EXPECT_EQ(scanner.deepList(), QStringList{u"/d"_s});
    EXPECT_EQ(scanner.shallowList(), QStringList{u"/s"_s});
    EXPECT_TRUE(work.taken().empty());
}

// A Full row uses neither `path` nor `added`; it is judged by the lists alone.
struct SchedulingCase {
    const char *name;
    QStringList deep;    // scheduled first, in order
    QStringList shallow; // scheduled next, in order
    WorkKind kind;       // then this one
    QString path;
    bool added;
    QStringList deepAfter;
    QStringList shallowAfter;
};

// A deep scan covers its folder and what lies below, with the match ending at a path boundary:
// /a/b covers /a/b/c but not /a/bc. The root needs its own rows, because "/" plus a separator
// would be "//", which /a does not start with. No thread is started, so the lists change only
// through these calls.
TEST(TLFSScannerTest, SchedulingKeepsDuplicatesOut)
{
    // The row that replaces listed scans shows the whole rule. Adding deep /a to deep /a/b, /c,
    // /a/d/e drops the first and last and appends /a, giving /c, /a. Of the shallow scans /a/x
    // goes and /ab stays, as it merely shares the letters.
    const std::vector<SchedulingCase> cases = {
        {"shallow scan added", {}, {}, WorkKind::Shallow, u"/a"_s, true, {}, {u"/a"_s}},
        {"shallow scan already listed", {}, {u"/a"_s}, WorkKind::Shallow, u"/a"_s, false, {}, {u"/a"_s}},
        {"shallow scan of a deep folder", {u"/a"_s}, {}, WorkKind::Shallow, u"/a"_s, false, {u"/a"_s}, {}},
        {"shallow scan below a deep folder", {u"/a"_s}, {}, WorkKind::Shallow, u"/a/b/c"_s, false, {u"/a"_s}, {}},
        {"shallow scan beside a deep folder", {u"/a/b"_s}, {}, WorkKind::Shallow, u"/a/bc"_s, true, {u"/a/b"_s}, {u"/a/bc"_s}},
        {"shallow scan above a deep folder", {u"/a/b"_s}, {}, WorkKind::Shallow, u"/a"_s, true, {u"/a/b"_s}, {u"/a"_s}},
        {"shallow scan below the root as a deep folder", {u"/"_s}, {}, WorkKind::Shallow, u"/a"_s, false, {u"/"_s}, {}},
        {"shallow comparison is case-sensitive", {u"/A"_s}, {}, WorkKind::Shallow, u"/a"_s, true, {u"/A"_s}, {u"/a"_s}},
        {"deep scan drops shallow scans of it and below",
         {}, {u"/a"_s, u"/a/b"_s, u"/ab"_s, u"/c"_s}, WorkKind::Deep, u"/a"_s, true,
         {u"/a"_s}, {u"/ab"_s, u"/c"_s}},
        {"deep scan already listed", {u"/a"_s}, {}, WorkKind::Deep, u"/a"_s, false, {u"/a"_s}, {}},
        {"deep scan below a listed one is covered", {u"/a"_s}, {}, WorkKind::Deep, u"/a/b"_s, false, {u"/a"_s}, {}},
        {"deep scan below the root as a deep folder", {u"/"_s}, {}, WorkKind::Deep, u"/a"_s, false, {u"/"_s}, {}},
        {"deep scan above listed ones replaces them and their shallow scans",
         {u"/a/b"_s, u"/c"_s, u"/a/d/e"_s}, {u"/a/x"_s, u"/ab"_s}, WorkKind::Deep, u"/a"_s, true,
         {u"/c"_s, u"/a"_s}, {u"/ab"_s}},
        {"deep scan beside a listed one", {u"/a/b"_s}, {}, WorkKind::Deep, u"/a/bc"_s, true, {u"/a/b"_s, u"/a/bc"_s}, {}},
        {"deep scan above a listed one beside it", {u"/a/bc"_s}, {u"/a/b/z"_s}, WorkKind::Deep, u"/a/b"_s, true,
         {u"/a/bc"_s, u"/a/b"_s}, {}},
        {"deep comparison is case-sensitive", {u"/A"_s}, {u"/a/x"_s}, WorkKind::Deep, u"/a"_s, true, {u"/A"_s, u"/a"_s}, {}},
        {"full scan discards deep and shallow scans",
         {u"/d"_s}, {u"/s"_s}, WorkKind::Full, QString(), true, {}, {}},
    };

    for (const SchedulingCase &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingOwner owner;
        TLFSScanner scanner(owner);
        // Deep folders go in first, since a deep scan added later would drop shallow ones below
        // it. Each must be accepted, so a row's starting lists may not contain folders that cover
        // one another.
        for (const QString &path : c.deep)
            ASSERT_TRUE(scanner.scheduleDeepScan(path));
        for (const QString &path : c.shallow)
            ASSERT_TRUE(scanner.scheduleShallowScan(path));
        switch (c.kind) {
        case WorkKind::Shallow:
            EXPECT_EQ(scanner.scheduleShallowScan(c.path), c.added);
            break;
        case WorkKind::Deep:
            EXPECT_EQ(scanner.scheduleDeepScan(c.path), c.added);
            break;
        case WorkKind::Full:
            scanner.scheduleFullScan();
            EXPECT_EQ(scanner.fullList(), owner.roots);
            break;
        }
        EXPECT_EQ(scanner.deepList(), c.deepAfter);
        EXPECT_EQ(scanner.shallowList(), c.shallowAfter);
    }
}

// The messages are matched word for word, so a change to their text has to be made here too.
TEST(TLFSScannerTest, SchedulingLogsThePlanAndThePath)
{
    testsupport::CaptureLogSink log;
    RecordingOwner owner;
    TLFSScanner scanner(owner);
    scanner.scheduleFullScan();
    scanner.scheduleDeepScan(u"/d"_s);
    scanner.scheduleShallowScan(u"/s"_s);
    EXPECT_TRUE(log.contains(u"Scheduled a full scan for the backup plan \"Documents\""_s));
    EXPECT_TRUE(log.contains(u"New scheduled deep scan for backup plan \"Documents\" on path \"/d\""_s));
    EXPECT_TRUE(log.contains(u"New scheduled shallow scan for backup plan \"Documents\" on path \"/s\""_s));
    // The list is logged after the addition, so it already contains the new folder.
    EXPECT_TRUE(log.contains(u"Scheduled shallow scans: (/s)"_s));
}

// Several threads add overlapping folders while the scan thread takes them: every folder ends up
// exactly once, either taken or still listed.
TEST(TLFSScannerTest, ListsTakeConcurrentAddsOnce)
{
    // Without a scan thread the lists alone must keep duplicates out. With it, folders also leave
    // the lists while others are being added.
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "scan thread running" : "no scan thread");
        testsupport::CaptureLogSink quiet(platform::LogLevel::Warn);
        RecordingOwner owner;
        WorkLog work;
        TLFSScanner scanner(owner);
        scanner.setWorkTaken([&work](WorkKind kind, const QStringList &paths) { work.take(kind, paths); });
        if (running)
            scanner.start();

        constexpr int kThreads = 4;
        constexpr int kFolders = 150;
        std::vector<std::thread> adders;
        for (int t = 0; t < kThreads; ++t) {
            adders.emplace_back([&scanner, t] {
                // Each folder is added by two threads; deep folders live apart from shallow ones.
                for (int i = 0; i < kFolders; ++i) {
                    // Thread t starts at t * 75 and wraps at 300, so the four ranges are 0-149,
                    // 75-224, 150-299 and 225-299 followed by 0-74. Neighbouring threads overlap
                    // by half, which gives each of the 300 folders two adders.
                    const int folder = (i + t * kFolders / 2) % (kThreads * kFolders / 2);
                    scanner.scheduleShallowScan(u"/shallow/%1"_s.arg(folder));
                    scanner.scheduleDeepScan(u"/deep/%1"_s.arg(folder));
                }
            });
        }
        for (std::thread &adder : adders)
            adder.join();
        if (running) {
            // After the adders are joined and the thread has ended, nothing changes the log or the
            // lists, so they can be read one after the other as a single picture.
            ASSERT_TRUE(scanner.abort());
        }

        // Multisets, because how often a folder turns up is what is being tested; a plain set
        // would hide repeats.
        std::multiset<QString> deep;
        std::multiset<QString> shallow;
        QString lastDeep;
        QString lastShallow;
        for (const auto &[kind, path] : work.taken()) {
            (kind == WorkKind::Deep ? deep : shallow).insert(path);
            (kind == WorkKind::Deep ? lastDeep : lastShallow) = path;
        }
        // The walk the abort cut short went back to the head of its list: it counts once.
        QStringList deepListed = scanner.deepList();
        QStringList shallowListed = scanner.shallowList();
        // If /deep/7 was the last deep folder taken and also heads the list, the listed one is
        // dropped. Should it be there because it was added again, the taken entry still counts, so
        // the lower bound of one holds.
        if (!deepListed.isEmpty() && deepListed.constFirst() == lastDeep)
            deepListed.removeFirst();
        if (!shallowListed.isEmpty() && shallowListed.constFirst() == lastShallow)
            shallowListed.removeFirst();
        for (const QString &path : std::as_const(deepListed))
            deep.insert(path);
        for (const QString &path : std::as_const(shallowListed))
            shallow.insert(path);
        const size_t unique = kThreads * kFolders / 2;
        // A folder taken before its second add comes back once more; never more than twice,
        // and without a thread never twice.
        EXPECT_GE(deep.size(), unique);
        EXPECT_GE(shallow.size(), unique);
        for (size_t i = 0; i < unique; ++i) {
            const size_t d = deep.count(u"/deep/%1"_s.arg(i));
            const size_t s = shallow.count(u"/shallow/%1"_s.arg(i));
            EXPECT_GE(d, 1u);
            EXPECT_GE(s, 1u);
            // With a thread running, a folder can be taken between its two adds. The second add
            // then no longer finds it listed and lists it again, which makes two.
            EXPECT_LE(d, running ? 2u : 1u);
            EXPECT_LE(s, running ? 2u : 1u);
        }
    }
}
