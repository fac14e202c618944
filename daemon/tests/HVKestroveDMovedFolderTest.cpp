// The daemon program with the plan's backup folder on the destination moved away while the
// destination stays mounted: the plan lets its destination go and tells a client why over the bus
// ("backup folder moved", error bit 0x4, as the cause of the disconnection), also after its next
// attempts to connect; the daemon makes no new plan folder where the old one was. Once the folder
// is back the plan connects with no error bits and backs up what changed meanwhile.

#include "daemon/tests/DaemonTreeTest.h"
#include "testsupport/FileHelpers.h"

#include <QDir>
#include <QFileInfo>

namespace movedfolder {

// What is moved away, and where to.
enum class Moved {
    PlanFolder,    // the plan folder renamed beside itself in the destination's "Tolvane" folder
    TolvaneFolder, // the destination's "Tolvane" folder, which holds the plan folder, moved out of the destination
};

struct MovedCase {
    const char *name;
    Moved moved;
};

void PrintTo(const MovedCase &row, std::ostream *out)
{
    *out << row.name;
}

} // namespace movedfolder

namespace {

using movedfolder::Moved;
using movedfolder::MovedCase;
using testsupport::BackupTree;
using testsupport::TreeGenerator;

class HVKestroveDMovedFolderTest : public DaemonTreeTest, public ::testing::WithParamInterface<MovedCase> {
protected:
    void TearDown() override
    {
        if (daemon && daemon->isRunning()) {
            EXPECT_EQ(daemon->stop(), 0) << "the daemon did not stop cleanly on SIGTERM";
        }
        DaemonTreeTest::TearDown();
    }

    // Disconnected, with the moved folder given as the cause.
    bool isHeldForMovedFolder(const QString &planId) const
    {
        const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(planId);
        return properties && !properties->connected() &&
               (properties->deviceDisconnectedCause() & TLBackupPlanErrorBackupFolderMoved);
    }
    // Connected, and neither an error bit nor a cause of a disconnection left.
    bool isConnectedWithoutErrors(const QString &planId) const
    {
        const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(planId);
        return properties && properties->connected() && properties->backupPlanErrors() == 0 &&
               properties->deviceDisconnectedCause() == 0;
    }
    QString lastSeen(const QString &planId) const
    {
        const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(planId);
        if (!properties)
            return QStringLiteral("no properties");
        return QStringLiteral("connected %1, errors 0x%2, disconnection cause 0x%3")
            .arg(properties->connected())
            .arg(properties->backupPlanErrors(), 0, 16)
            .arg(quint32(properties->deviceDisconnectedCause()), 0, 16);
    }
};

TEST_P(HVKestroveDMovedFolderTest, AMovedBackupFolderIsTheCauseOfTheDisconnectionUntilItIsBack)
{
    generator = std::make_unique<TreeGenerator>(treeSeed());
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Moved"));
    const QString root = sourceOf(info.name());
    testsupport::TreeShape shape;
    shape.folders = 4;
    shape.files = 20;
    const TreeGenerator::Made made = generator->generate(root, shape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();
    addPlanAsRoot(info);

    BackupTree::Options options;
    testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 60000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_TRUE(isConnectedWithoutErrors(info.id())) << lastSeen(info.id()).toStdString();

    const QString planFolder = planFolderOf(info);
    const QString from = GetParam().moved == Moved::PlanFolder ? planFolder : QFileInfo(planFolder).absolutePath();
    const QString to =
        GetParam().moved == Moved::PlanFolder ? planFolder + QStringLiteral(" moved") : tempPath(QStringLiteral("moved Tolvane"));
    ASSERT_TRUE(QDir().rename(from, to)) << from.toStdString() << " -> " << to.toStdString();

    // The watch finds the folder gone within two of its checks (or at the write test due after the
    // backup's last batch) and lets the destination go.
    ASSERT_TRUE(testsupport::spinUntil([&] { return isHeldForMovedFolder(info.id()); }, 60000))
        << lastSeen(info.id()).toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return daemon->logText().contains(QStringLiteral("Disconnected. Backup plan errors: backup folder moved")); }, 5000));

    // A change meanwhile, and a verify asked for: the cause stays through the watch's next
    // attempts to connect (one every 20 s), and nothing makes a plan folder where it was.
    QString edited;
    for (const QString &file : made.files)
        if (edited.isEmpty() && !file.startsWith(QStringLiteral("special entries")))
            edited = root + u'/' + file;
    ASSERT_FALSE(edited.isEmpty());
    ASSERT_TRUE(TreeGenerator::writeBytes(edited, "edited while the backup folder is away\n", true));
    ASSERT_TRUE(daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()}).isEmpty());
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 30000) {
        testsupport::spinUntil([] { return false; }, 1000);
        ASSERT_TRUE(isHeldForMovedFolder(info.id()))
            << "after " << held.elapsed() << " ms: " << lastSeen(info.id()).toStdString() << "\n"
            << daemon->logText().right(4000).toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(from)) << from.toStdString();

    // Back: the next connection passes its checks, and the change is backed up.
    ASSERT_TRUE(QDir().rename(to, from));
    ASSERT_TRUE(testsupport::spinUntil([&] { return isConnectedWithoutErrors(info.id()); }, 60000))
        << lastSeen(info.id()).toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    compared = waitUntilBackedUp(info, options, 60000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_EQ(testsupport::fileContents(BackupTree(planFolder).destinationOf(edited)), testsupport::fileContents(edited));
    EXPECT_TRUE(isConnectedWithoutErrors(info.id())) << lastSeen(info.id()).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Folders, HVKestroveDMovedFolderTest,
                         ::testing::Values(MovedCase{"PlanFolderRenamed", Moved::PlanFolder},
                                           MovedCase{"TolvaneFolderMovedOut", Moved::TolvaneFolder}),
                         [](const ::testing::TestParamInfo<MovedCase> &row) { return std::string(row.param.name); });

} // namespace
