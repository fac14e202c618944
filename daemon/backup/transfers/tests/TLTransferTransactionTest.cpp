/*
 * Checks how a TLTransferTransaction runs its operations and reports them: success, both kinds of
 * failure, pause, abort and progress. A test scripts outcomes in the factory, adds the operations
 * made from them to the transaction, commits, and compares the transaction's state and lists with
 * what the delegate logged. Without workers the operations run one after another; with four
 * workers they overlap, yet the outcomes are still expected in order on the committing thread. The
 * factory's gate holds chosen operations, so that a pause, an abort or a second transaction comes
 * at a known moment and not by timing.
 */
#include "daemon/backup/transfers/TLTransferTransaction.h"
#include "daemon/backup/transfers/TLTransferWorkers.h"
#include "daemon/backup/transfers/tests/TLTransferTestOwner.h"

#include "testsupport/FakeClock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace transfertest;

// Hears the transaction: "performed:<name>", "failed:<name>", "commit", and the transaction's
// byte count at each progress report.
// Every call is also checked to come on the thread that committed (where the test commits).
class RecordingDelegate final : public TLTransferTransactionCallbacks {
public:
    EventLog log;
    // Has no lock: it is filled by the progress calls, expected on the committing thread, and read
    // by the tests after commit() has returned or that thread was joined.
    std::vector<quint64> bytesAtProgress;
    // Starts as the thread that builds the fixture. A test that commits on another thread and
    // checks `elsewhere` must store that thread's id here before the commit.
    std::atomic<std::thread::id> committer{std::this_thread::get_id()};
    std::atomic<int> elsewhere{0}; // calls on another thread
    std::atomic<bool> mayReport{true}; // the answer to a worker's progress
    std::atomic<int> progressAsked{0};

    void transferTransactionTransferredBytes(TLTransferTransaction &transaction, bool) override
    {
        checkThread();
        bytesAtProgress.push_back(transaction.transferredBytes());
    }
    // Makes no thread check, since the question is put for a worker's report. The count rises
    // before the answer is given, so refused reports are counted too.
    bool transferTransactionMayReportProgress() override
    {
        ++progressAsked;
        return mayReport.load();
    }
    void transferTransactionPerformedOperation(TLTransferTransaction &, TLTransferOperation &operation) override
    {
        checkThread();
        log.add("performed:" + operation.item().name().toStdString());
    }
    // Hears failures with and without retry alike; the tests tell them apart by the transaction's
    // two failure lists.
    void transferTransactionOperationFailed(TLTransferTransaction &, TLTransferOperation &operation) override
    {
        checkThread();
        log.add("failed:" + operation.item().name().toStdString());
    }
    void transferTransactionIsAboutToBeCommited(TLTransferTransaction &) override
    {
        checkThread();
        log.add("commit");
    }

private:
    // Counts a call on a wrong thread and lets it go on, so that a test can compare the total with
    // 0 after the join.
    void checkThread()
    {
        if (std::this_thread::get_id() != committer.load())
            ++elsewhere;
    }
};

// Googletest builds a new fixture for each test, so the gate, the logs and the transaction start
// fresh every time.
class TLTransferTransactionTest : public ::testing::Test {
protected:
    // One operation per (name, outcome), in order, added to the transaction.
    void fill(const std::vector<std::pair<const char *, Outcome>> &script)
    {
        for (const auto &[name, outcome] : script) {
            TLTransferRequest request;
            request.item.setName(QString::fromLatin1(name));
            request.sourcePath = QStringLiteral("/source/") + request.item.name();
            // The outcome must be scripted before makeOperation, which looks it up by name and
            // fixes it in the operation it returns.
            factory.script(request.item.name(), outcome);
            transaction.performOperation(factory.makeOperation(request));
        }
    }
    // Keeps the order of the list, so comparing the result checks the order as well as the
    // members.
    static std::vector<std::string> names(const QList<TLTransferOperationPtr> &operations)
    {
        std::vector<std::string> result;
        for (const TLTransferOperationPtr &operation : operations)
            result.push_back(operation->item().name().toStdString());
        return result;
    }

    // Commits on a thread of its own (the delegate expects its calls there).
    std::thread commitOnThread()
    {
        // The id is stored before commit() so that the first delegate call already finds it. The
        // caller must join the thread before it reads the transaction's final state.
        return std::thread([this] {
            delegate.committer.store(std::this_thread::get_id());
            transaction.commit();
        });
    }
    static int countIn(const QList<TLTransferOperationPtr> &operations, TLTransferOperationState state)
    {
        int count = 0;
        for (const TLTransferOperationPtr &operation : operations)
            count += operation->state() == state;
        return count;
    }

    // The order of these members matters: the factory refers to the clock, and each operation
    // lowers the factory's `alive` when it is destroyed. Members go in reverse order, so the
    // transaction with its operations goes first and the clock last.
    testsupport::FakeClock clock;
    ScriptedFactory factory{clock};
    RecordingDelegate delegate;
    TLTransferTransaction transaction{&delegate};
};

// The same, its operations run side by side on four workers.
class TLTransferTransactionWorkersTest : public TLTransferTransactionTest {
protected:
    void SetUp() override { transaction.setWorkers(&workers); }
    void TearDown() override
    {
        // The gate opens before the stop, so that an operation still held there can end and free
        // its worker.
        factory.hold.open();
        workers.stop();
    }

    // As a member of the derived class it is destroyed before the base's transaction and factory;
    // TearDown stops it while both still exist.
    TLTransferWorkers workers{4};
};

TEST_F(TLTransferTransactionTest, sortsEveryOutcomeAndTellsTheDelegateAsItGoes)
{
    fill({{"a", Outcome::Succeed}, {"b", Outcome::Fail}, {"c", Outcome::Succeed}, {"d", Outcome::FailNoRetry}});
    transaction.commit();
    EXPECT_EQ(transaction.state(), TLTransactionCompleted);
    EXPECT_EQ(names(transaction.completedOperations()), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(names(transaction.failedOperations()), (std::vector<std::string>{"b"}));
    EXPECT_EQ(names(transaction.failedOperationsNoRetry()), (std::vector<std::string>{"d"}));
    EXPECT_EQ(delegate.log.events(),
              (std::vector<std::string>{"performed:a", "failed:b", "performed:c", "failed:d", "commit"}));
    // The path stays that of the last operation run, here d, even though d failed.
    EXPECT_EQ(transaction.filePath(), QStringLiteral("/source/d"));
}

TEST_F(TLTransferTransactionTest, aPauseStopsTheRunAfterTheOperationRunningAndTheRestStaysUnrun)
{
    fill({{"a", Outcome::Succeed}, {"b", Outcome::HoldThenSucceed}, {"c", Outcome::Succeed}, {"d", Outcome::Succeed},
          {"e", Outcome::Succeed}});
    // The commit needs a thread of its own, because b holds it at the gate while the test pauses.
    std::thread committer([&] { transaction.commit(); });
    ASSERT_TRUE(factory.hold.awaitEntered(1));
    // The pause must come before the gate opens; the other way round, c could start before the
    // pause is seen.
    transaction.pause();
    factory.hold.open();
    committer.join();
    EXPECT_EQ(transaction.state(), TLTransactionPausedWhileRunning);
    EXPECT_EQ(names(transaction.completedOperations()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(delegate.log.events(), (std::vector<std::string>{"performed:a", "performed:b", "commit"}));
    int unrun = 0;
    for (const TLTransferOperationPtr &operation : transaction.allOperations())
        unrun += operation->state() == TLTransferStateReady;
    // Five operations less a and b, which ran, leave three that are still ready.
    EXPECT_EQ(unrun, 3);
}

TEST_F(TLTransferTransactionTest, anAbortStopsTheOperationRunningWhichIsNeitherPerformedNorFailed)
{
    fill({{"a", Outcome::Succeed}, {"b", Outcome::AbortableHold}, {"c", Outcome::Succeed}});
    std::thread committer([&] { transaction.commit(); });
    ASSERT_TRUE(factory.hold.awaitEntered(1));
    // This test never opens the gate, so b can leave it only through the abort.
    EXPECT_TRUE(transaction.abort(std::chrono::steady_clock::now() + kEventBound));
    committer.join();
    EXPECT_EQ(transaction.state(), TLTransactionAborted);
    EXPECT_EQ(delegate.log.events(), (std::vector<std::string>{"performed:a", "commit"}));
    EXPECT_EQ(transaction.allOperations().at(1)->state(), TLTransferStateAborted);
    EXPECT_EQ(transaction.allOperations().at(2)->state(), TLTransferStateReady);
}

TEST_F(TLTransferTransactionTest, aCommitPausedBeforeRunningRunsAndReportsNothing)
{
    fill({{"a", Outcome::Succeed}});
    transaction.pause();
    transaction.commit();
    // Unlike a pause during the run, this one keeps even the "commit" call from the delegate.
    EXPECT_EQ(transaction.state(), TLTransactionPausedBeforeRunning);
    EXPECT_TRUE(delegate.log.events().empty());
    EXPECT_TRUE(factory.ran.events().empty());
}

TEST_F(TLTransferTransactionTest, transferredBytesCountTheRunningOperationAndThoseDone)
{
    factory.progressReports = 3;
    factory.progressBytes = 10;
    fill({{"a", Outcome::Succeed}, {"b", Outcome::Succeed}});
    transaction.commit();
    // a reports 10, 20 and 30; b then adds its own 10, 20 and 30 to the 30 of a, which gives 40,
    // 50 and 60.
    EXPECT_EQ(delegate.bytesAtProgress, (std::vector<quint64>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(transaction.transferredBytes(), 60u);
}

TEST_F(TLTransferTransactionWorkersTest, operationsRunSideBySideAndTheirOutcomesComeInOrderOnTheCommittingThread)
{
    // Four held operations run at once (each waits for the gate); the outcomes of all, held or
    // not, reach the delegate in the operations' order, on the committing thread, once all ended.
    fill({{"a", Outcome::HoldThenSucceed}, {"b", Outcome::Fail}, {"c", Outcome::HoldThenSucceed},
          {"d", Outcome::HoldThenSucceed}, {"e", Outcome::FailNoRetry}, {"f", Outcome::HoldThenSucceed},
          {"g", Outcome::Succeed}});
    std::thread committer = commitOnThread();
    // a, c and d keep three workers at the gate. The fourth gets through b and e, which fail at
    // once, and then is held in f, which makes four.
    ASSERT_TRUE(factory.hold.awaitEntered(4));
    // b and e have already ended here, but their outcomes must wait behind that of a.
    EXPECT_TRUE(delegate.log.events().empty()) << "a is still held";
    factory.hold.open();
    committer.join();
    EXPECT_EQ(transaction.state(), TLTransactionCompleted);
    EXPECT_EQ(names(transaction.completedOperations()), (std::vector<std::string>{"a", "c", "d", "f", "g"}));
    EXPECT_EQ(names(transaction.failedOperations()), (std::vector<std::string>{"b"}));
    EXPECT_EQ(names(transaction.failedOperationsNoRetry()), (std::vector<std::string>{"e"}));
    EXPECT_EQ(delegate.log.events(), (std::vector<std::string>{"performed:a", "failed:b", "performed:c", "performed:d",
                                                               "failed:e", "performed:f", "performed:g", "commit"}));
    EXPECT_EQ(delegate.elsewhere.load(), 0);
}

TEST_F(TLTransferTransactionWorkersTest, aPauseLetsTheRunningOperationsEndAndStartsNoOther)
{
    // Four operations held on the workers when the pause comes: all four end and are reported;
    // the rest never start.
    std::vector<std::pair<const char *, Outcome>> script;
    static const char *const kNames[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    for (const char *name : kNames)
        script.emplace_back(name, Outcome::HoldThenSucceed);
    fill(script);
    std::thread committer = commitOnThread();
    ASSERT_TRUE(factory.hold.awaitEntered(4));
    // Pausing while all four workers are held keeps a freed worker from taking e when the gate
    // opens.
    transaction.pause();
    factory.hold.open();
    committer.join();
    EXPECT_EQ(transaction.state(), TLTransactionPausedWhileRunning);
    EXPECT_EQ(names(transaction.completedOperations()), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(delegate.log.events(),
              (std::vector<std::string>{"performed:a", "performed:b", "performed:c", "performed:d", "commit"}));
    // Ten operations less the four held ones.
    EXPECT_EQ(countIn(transaction.allOperations(), TLTransferStateReady), 6);
    EXPECT_EQ(factory.ran.events().size(), 4u);
    EXPECT_EQ(delegate.elsewhere.load(), 0);
}

TEST_F(TLTransferTransactionWorkersTest, anAbortStopsEveryRunningOperationAndStartsNoOther)
{
    // Four operations that end only when aborted hold every worker: the abort reaches all of
    // them, which are neither performed nor failed, and the two after them never start.
    fill({{"a", Outcome::AbortableHold}, {"b", Outcome::Succeed}, {"c", Outcome::AbortableHold},
          {"d", Outcome::AbortableHold}, {"e", Outcome::AbortableHold}, {"f", Outcome::Succeed}, {"g", Outcome::Succeed}});
    std::thread committer = commitOnThread();
    // b ends at once and its worker goes on to e, so the four held are a, c, d and e, at indexes
    // 0, 2, 3 and 4. The gate stays closed, and only the abort ends them.
    ASSERT_TRUE(factory.hold.awaitEntered(4));
    EXPECT_TRUE(transaction.abort(std::chrono::steady_clock::now() + kEventBound));
    committer.join();
    EXPECT_EQ(transaction.state(), TLTransactionAborted);
    const QList<TLTransferOperationPtr> all = transaction.allOperations();
    for (int held : {0, 2, 3, 4})
        EXPECT_EQ(all.at(held)->state(), TLTransferStateAborted) << held;
    EXPECT_EQ(all.at(5)->state(), TLTransferStateReady);
    EXPECT_EQ(all.at(6)->state(), TLTransferStateReady);
    EXPECT_EQ(delegate.log.events(), (std::vector<std::string>{"performed:b", "commit"}));
    EXPECT_EQ(delegate.elsewhere.load(), 0);
}

TEST_F(TLTransferTransactionWorkersTest, progressReachesTheCommittingThreadAndTheBytesAddUp)
{
    factory.progressReports = 3;
    factory.progressBytes = 10;
    fill({{"a", Outcome::Succeed}, {"b", Outcome::Succeed}, {"c", Outcome::Succeed}, {"d", Outcome::Fail}});
    std::thread committer = commitOnThread();
    committer.join();
    // Reports taken together may come as one; each counts what ran so far.
    ASSERT_FALSE(delegate.bytesAtProgress.empty());
    // How the workers interleave is not fixed, so only the upper bound is checked: 4 operations
    // with 3 reports of 10 bytes make 120.
    for (const quint64 bytes : delegate.bytesAtProgress)
        EXPECT_LE(bytes, 120u);
    // The failed one's bytes do not count once it ended.
    EXPECT_EQ(transaction.transferredBytes(), 90u);
    EXPECT_EQ(delegate.elsewhere.load(), 0);
}

TEST_F(TLTransferTransactionWorkersTest, progressThatCouldNotGoOutIsNotPassedOn)
{
    factory.progressReports = 3;
    factory.progressBytes = 10;
    delegate.mayReport = false;
    fill({{"a", Outcome::Succeed}, {"b", Outcome::Succeed}, {"c", Outcome::Succeed}});
    std::thread committer = commitOnThread();
    committer.join();
    // Three operations with three reports each ask nine times, and every answer is no.
    EXPECT_EQ(delegate.progressAsked.load(), 9);
    EXPECT_TRUE(delegate.bytesAtProgress.empty());
    // The total comes from the operations and not from the reports passed on, so it is 90 although
    // none went out.
    EXPECT_EQ(transaction.transferredBytes(), 90u);
    EXPECT_EQ(delegate.log.events(), (std::vector<std::string>{"performed:a", "performed:b", "performed:c", "commit"}));
}

// A second transaction started on the same workers before the first one is finished: its
// operations queue behind the first one's and run beside those still running; each finish()
// takes its own outcomes in order. paused: both are paused while four held operations of the
// first one fill the workers, so that none of the second one's starts.
class TLTransferTransactionBehindTest : public TLTransferTransactionWorkersTest,
                                        public ::testing::WithParamInterface<bool> {};

TEST_P(TLTransferTransactionBehindTest, theSecondRunsBesideTheFirstOnesHeldOperationsAndEachTakesItsOwnOutcomes)
{
    const bool paused = GetParam();
    fill({{"a", Outcome::HoldThenSucceed}, {"b", Outcome::Succeed}, {"c", Outcome::Fail}});
    if (paused)
        fill({{"x", Outcome::HoldThenSucceed}, {"y", Outcome::HoldThenSucceed}, {"z", Outcome::HoldThenSucceed}});
    TLTransferTransaction second(&delegate);
    second.setWorkers(&workers);
    for (const char *name : {"d", "e", "f"}) {
        TLTransferRequest request;
        request.item.setName(QString::fromLatin1(name));
        request.sourcePath = QStringLiteral("/source/") + request.item.name();
        // d, e and f have no script, so the factory lets them succeed.
        second.performOperation(factory.makeOperation(request));
    }
    std::atomic<bool> started{false};
    std::thread committer([&] {
        delegate.committer.store(std::this_thread::get_id());
        // An ASSERT that fails here leaves only the lambda; `started` then stays false and the
        // wait for it below runs out.
        ASSERT_TRUE(transaction.start());
        ASSERT_TRUE(second.start());
        EXPECT_TRUE(transaction.handedOver() && second.handedOver());
        // Set before finish(), which waits for a at the gate: the test has to know that both have
        // started while that wait is still going on.
        started = true;
        transaction.finish();
        second.finish();
    });
    ASSERT_TRUE(factory.hold.awaitEntered(paused ? 4 : 1));
    // Full workers do not prove that second.start() has returned, and the pauses below must find
    // both transactions started.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    if (paused) {
        // Both pauses come before the gate opens, or a worker freed by the first transaction could
        // take d.
        second.pause();
        transaction.pause();
    } else {
        ASSERT_TRUE(factory.ran.await("f")) << "the second transaction waited for the first one's held operation";
    }
    // b and c have had their turn, and unpaused d, e and f may have run too, but the first
    // finish() still waits for a, and the second has not been called.
    EXPECT_TRUE(delegate.log.events().empty()) << "an outcome was taken before the first operation ended";
    factory.hold.open();
    committer.join();
    if (paused) {
        EXPECT_EQ(transaction.state(), TLTransactionPausedWhileRunning);
        // None of its operations ran, yet it counts as paused while running, because it had been
        // started. It still reports its "commit", the second one in the log.
        EXPECT_EQ(second.state(), TLTransactionPausedWhileRunning);
        EXPECT_EQ(factory.ran.events().size(), 6u);
        EXPECT_EQ(delegate.log.events(), (std::vector<std::string>{"performed:a", "performed:b", "failed:c", "performed:x",
                                                                   "performed:y", "performed:z", "commit", "commit"}));
        EXPECT_EQ(countIn(second.allOperations(), TLTransferStateReady), 3);
    } else {
        EXPECT_EQ(transaction.state(), TLTransactionCompleted);
        EXPECT_EQ(second.state(), TLTransactionCompleted);
        // d, e and f ran while a was held, but their outcomes follow the first transaction's
        // "commit", since second.finish() is called after transaction.finish().
        EXPECT_EQ(delegate.log.events(), (std::vector<std::string>{"performed:a", "performed:b", "failed:c", "commit",
                                                                   "performed:d", "performed:e", "performed:f", "commit"}));
        EXPECT_EQ(names(second.completedOperations()), (std::vector<std::string>{"d", "e", "f"}));
    }
    EXPECT_EQ(delegate.elsewhere.load(), 0);
}

// Bool() gives false and then true, so the two runs are named "whole" and "paused".
INSTANTIATE_TEST_SUITE_P(Runs, TLTransferTransactionBehindTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "paused" : "whole"; });

} // namespace
