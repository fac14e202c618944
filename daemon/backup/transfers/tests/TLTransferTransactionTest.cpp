#include "daemon/backup/transfers/TLTransferTransaction.h"
#include "daemon/backup/transfers/tests/TLTransferTestOwner.h"

#include "testsupport/FakeClock.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace transfertest;

// Hears the transaction: "performed:<name>", "failed:<name>", "commit", and the transaction's
// byte count at each progress report.
class RecordingDelegate final : public TLTransferTransactionCallbacks {
public:
    EventLog log;
    std::vector<quint64> bytesAtProgress;

    void transferTransactionTransferredBytes(TLTransferTransaction &transaction, bool) override
    {
        bytesAtProgress.push_back(transaction.transferredBytes());
    }
    void transferTransactionPerformedOperation(TLTransferTransaction &, TLTransferOperation &operation) override
    {
        log.add("performed:" + operation.item().name().toStdString());
    }
    void transferTransactionOperationFailed(TLTransferTransaction &, TLTransferOperation &operation) override
    {
        log.add("failed:" + operation.item().name().toStdString());
    }
    void transferTransactionIsAboutToBeCommited(TLTransferTransaction &) override { log.add("commit"); }
};

class TLTransferTransactionTest : public ::testing::Test {
protected:
    // One operation per (name, outcome), in order, added to the transaction.
    void fill(const std::vector<std::pair<const char *, Outcome>> &script)
    {
        for (const auto &[name, outcome] : script) {
            TLTransferRequest request;
            request.item.setName(QString::fromLatin1(name));
            request.sourcePath = QStringLiteral("/source/") + request.item.name();
            factory.script(request.item.name(), outcome);
            transaction.performOperation(factory.makeOperation(request));
        }
    }
    static std::vector<std::string> names(const QList<TLTransferOperationPtr> &operations)
    {
        std::vector<std::string> result;
        for (const TLTransferOperationPtr &operation : operations)
            result.push_back(operation->item().name().toStdString());
        return result;
    }

    testsupport::FakeClock clock;
    ScriptedFactory factory{clock};
    RecordingDelegate delegate;
    TLTransferTransaction transaction{&delegate};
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
    EXPECT_EQ(transaction.filePath(), QStringLiteral("/source/d"));
}

TEST_F(TLTransferTransactionTest, aPauseStopsTheRunAfterTheOperationRunningAndTheRestStaysUnrun)
{
    fill({{"a", Outcome::Succeed}, {"b", Outcome::HoldThenSucceed}, {"c", Outcome::Succeed}, {"d", Outcome::Succeed},
          {"e", Outcome::Succeed}});
    std::thread committer([&] { transaction.commit(); });
    ASSERT_TRUE(factory.hold.awaitEntered(1));
    transaction.pause();
    factory.hold.open();
    committer.join();
    EXPECT_EQ(transaction.state(), TLTransactionPausedWhileRunning);
    EXPECT_EQ(names(transaction.completedOperations()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(delegate.log.events(), (std::vector<std::string>{"performed:a", "performed:b", "commit"}));
    int unrun = 0;
    for (const TLTransferOperationPtr &operation : transaction.allOperations())
        unrun += operation->state() == TLTransferStateReady;
    EXPECT_EQ(unrun, 3);
}

TEST_F(TLTransferTransactionTest, anAbortStopsTheOperationRunningWhichIsNeitherPerformedNorFailed)
{
    fill({{"a", Outcome::Succeed}, {"b", Outcome::AbortableHold}, {"c", Outcome::Succeed}});
    std::thread committer([&] { transaction.commit(); });
    ASSERT_TRUE(factory.hold.awaitEntered(1));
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
    EXPECT_EQ(delegate.bytesAtProgress, (std::vector<quint64>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(transaction.transferredBytes(), 60u);
}

} // namespace
