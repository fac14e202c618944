// The daemon program with a destination that stops answering: a folder of a plan's destination
// becomes a file system that never answers (testsupport/FrozenFolder.h), an upload into it waits
// in the kernel, and the plan's removal waits for its transfer thread. Meanwhile the daemon
// answers another client's calls; the removal's outcome still reaches its caller.

#include "daemon/catalogue/TLMasterDBManager.h"
#include "daemon/tests/DaemonTreeTest.h"
#include "testsupport/FrozenFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

using namespace Qt::StringLiterals;
using testsupport::BackupTree;
using testsupport::FrozenFolder;

const QString kRemovalHeard = u"removeBackupPlanNotification:succeeded:"_s;

class HVKestroveDFrozenDestinationTest : public DaemonTreeTest {
protected:
    void beforeDaemonStarts() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a file system needs root";
        // The frozen mount stays within this test and the daemon it starts.
        const QString refused = FrozenFolder::enterPrivateMountNamespace();
        if (!refused.isEmpty())
            GTEST_SKIP() << refused.toStdString();
    }

    void SetUp() override
    {
        DaemonTreeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        other = std::make_unique<QDBusConnection>(bus->connect(u"another-client"_s));
        ASSERT_TRUE(other->isConnected());
    }

    void TearDown() override
    {
        other.reset();
        DaemonTreeTest::TearDown();
    }

    // The daemon's threads waiting on a FUSE file system, by their kernel wait channel.
    int threadsWaitingOnFuse() const
    {
        int waiting = 0;
        const QString tasks = u"/proc/%1/task"_s.arg(daemon->pid());
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile wchan(tasks + u'/' + task + u"/wchan"_s);
            if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().startsWith("fuse"))
                ++waiting;
        }
        return waiting;
    }

    std::unique_ptr<QDBusConnection> other;
};

TEST_F(HVKestroveDFrozenDestinationTest, APlansRemovalWaitingOnAFrozenDestinationHoldsNoOtherClientsCall)
{
    generator = std::make_unique<testsupport::TreeGenerator>(treeSeed());
    const TLBackupPlanInfo frozen = treePlan(u"Frozen"_s);
    const TLBackupPlanInfo kept = newFolderPlan(u"Kept"_s);
    writeFile(u"sources/Frozen/docs/a.txt"_s, "first words\n");
    writeFile(u"sources/Frozen/docs/b.txt"_s, "other words\n");
    addPlanAsRoot(frozen);
    addPlanAsRoot(kept);
    const testsupport::ComparisonResult compared = waitUntilBackedUp(frozen, {}, 60000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();

    // The destination folder of docs stops answering while the daemon is away (a file system
    // mounted under its eyes would be looked into by every plan looking for its volume, on the
    // plans' thread); an edit there is uploaded into it once the daemon is back, and the upload
    // waits.
    ASSERT_EQ(daemon->stop(), 0);
    const QString docs = sourceOf(frozen.name()) + u"/docs"_s;
    FrozenFolder destination(BackupTree(planFolderOf(frozen)).destinationOf(docs));
    if (!destination.isMounted())
        GTEST_SKIP() << destination.error().toStdString();
    writeFile(u"sources/Frozen/docs/a.txt"_s, "second, longer words\n");
    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            daemonplans::callForReply(*connection, u"verifyBackupPlan_"_s, {frozen.id()});
            return testsupport::spinUntil([&] { return threadsWaitingOnFuse() > 0; }, 2000);
        },
        60000))
        << daemon->logText().right(4000).toStdString();

    // The removal: the plan leaves the master database at once, then waits for its threads.
    TLDaemonCommandsClient client(*connection);
    ASSERT_FALSE(client.callMember(u"removeBackupPlan_"_s, {frozen.id()}).isError());
    const auto storedPlans = [] { return catalogueTexts(TLMasterDBManager::defaultPath(), "SELECT ID FROM BackupPlans"); };
    ASSERT_TRUE(testsupport::spinUntil([&] { return !storedPlans().contains(frozen.id()); }, 60000)) << storedPlans().join(u", ").toStdString();

    // Another client's calls answer while the removal still waits. The bound is longer than the
    // removal's wait, so that a daemon that serves them only after it still answers them.
    TLDaemonCommandsClient another(*other);
    const TLDaemonCommandsClient::CallResult done = another.callMember(u"isInitializationDone"_s, {}, 120000);
    ASSERT_FALSE(done.isError()) << done.errorName().toStdString() << " " << done.errorMessage().toStdString();
    EXPECT_EQ(done.value(), QVariant(true));
    const TLDaemonCommandsClient::CallResult properties = another.callMember(u"backupPlanPropertiesForId_"_s, {kept.id()}, 120000);
    ASSERT_FALSE(properties.isError()) << properties.errorName().toStdString() << " " << properties.errorMessage().toStdString();
    EXPECT_TRUE(TLCoder::decodeAs<TLBackupPlanProperties>(properties.value()));
    // The removal had not ended: its notification, sent before a late answer would have been,
    // has not come, and the upload still waits.
    testsupport::spinUntil([] { return false; }, 1000);
    EXPECT_TRUE(log->of(kRemovalHeard, frozen.id()).isEmpty()) << "the calls were answered only once the removal had ended";
    EXPECT_GT(threadsWaitingOnFuse(), 0);

    // The destination answers again (every wait fails): the removal's caller hears it succeeded.
    destination.thaw();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(kRemovalHeard, frozen.id()).isEmpty(); }, 120000))
        << log->summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_EQ(log->of(kRemovalHeard, frozen.id()).first().value(u"param2"_s), QVariant(true));
    const TLDaemonCommandsClient::CallResult plans = client.callMember(u"registeredBackupPlans"_s, {});
    ASSERT_FALSE(plans.isError());
    EXPECT_EQ(daemonplans::planIdsIn(plans.value()), QStringList{kept.id()});
}

} // namespace
