// The daemon program backing up to a destination folder that fills up: a small tmpfs mounted over
// the destination folder (the plan's volume stays the disk that holds the test's folder), a
// filler file beside the plan folder taking its space. An upload that does not fit fails and
// leaves the stored copies and versions whole; with the file system full the plan lets its
// destination go and gives "no space left" (error bit 0x1) as the cause over the bus; once the
// filler is gone the destination connects again and the backup completes.

#include "daemon/tests/DaemonTreeTest.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/ScopedTmpfs.h"

#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using testsupport::BackupTree;
using testsupport::TreeGenerator;

constexpr qint64 kDestinationBytes = 16 << 20;

// Free bytes of the file system holding path.
qint64 freeBytesAt(const QString &path)
{
    struct statvfs sv {};
    if (::statvfs(QFile::encodeName(path).constData(), &sv) != 0)
        return -1;
    return qint64(sv.f_bavail) * qint64(sv.f_frsize);
}

// Appends to the filler until `keep` bytes are left free on its file system, or the file system
// refuses (ENOSPC) when keep is 0.
bool fillUpTo(const QString &filler, qint64 keep)
{
    const int fd = ::open(QFile::encodeName(filler).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const QByteArray chunk(4096, 'f');
    bool ok = true;
    for (qint64 free = freeBytesAt(filler); free > keep; free -= chunk.size()) {
        if (::write(fd, chunk.constData(), size_t(chunk.size())) != chunk.size()) {
            ok = keep == 0 && errno == ENOSPC;
            break;
        }
    }
    ::close(fd);
    return ok;
}

class HVKestroveDFullDestinationTest : public DaemonTreeTest {
protected:
    void TearDown() override
    {
        if (daemon && daemon->isRunning()) {
            EXPECT_EQ(daemon->stop(), 0) << "the daemon did not stop cleanly on SIGTERM";
        }
        tmpfs.reset();
        DaemonTreeTest::TearDown();
    }

    // The plan's destination is let go for want of space: the connection watch disconnects it
    // and the plan gives the error bits of that disconnection as its cause.
    bool isHeldForWantOfSpace(const QString &planId) const
    {
        const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(planId);
        return properties && !properties->connected() && (properties->deviceDisconnectedCause() & TLBackupPlanErrorNoSpace);
    }
    bool isConnectedWithoutErrors(const QString &planId) const
    {
        const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(planId);
        return properties && properties->connected() && properties->backupPlanErrors() == 0;
    }

    // Stored copies are the sources or what the edited files held before (a small edit may fail
    // too while the big upload fills the space, and wait for its retry); the file that cannot fit
    // keeps its earlier copy and its one version: nothing the full destination refused is half there.
    void expectStoredBackupWhole(const TLBackupPlanInfo &info, const QHash<QString, QByteArray> &before, const QString &refused,
                                 const char *when) const
    {
        const BackupTree tree(planFolderOf(info));
        const QStringList differing = tree.differingCurrentCopies(sourceOf(info.name()), before);
        EXPECT_TRUE(differing.isEmpty()) << when << ": " << differing.join(u'\n').toStdString();
        const QString stored = tree.destinationOf(refused);
        EXPECT_EQ(testsupport::fileContents(stored), before.value(refused)) << when << ": " << stored.toStdString();
        QString error;
        EXPECT_EQ(BackupTree::versionsOf(stored, &error).size(), 1) << when << ": " << error.toStdString();
        BackupTree::Options options;
        EXPECT_EQ(tree.compare(sourceOf(info.name()), options).temporaries, 0) << when;
    }

    std::unique_ptr<testsupport::ScopedTmpfs> tmpfs;
};

TEST_F(HVKestroveDFullDestinationTest, AFullDestinationKeepsItsBackupWholeSaysSoAndResumesOnceSpaceIsFreed)
{
    generator = std::make_unique<TreeGenerator>(treeSeed());
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Full"));
    // The plan's mount path is the disk holding the test's folder (a tmpfs is no volume); its
    // destination folder is the tmpfs, whose space the plan reads.
    const QString destination = tempPath(QStringLiteral("destinations/Full"));
    tmpfs = std::make_unique<testsupport::ScopedTmpfs>(destination, kDestinationBytes);
    if (!tmpfs->isMounted())
        GTEST_SKIP() << tmpfs->error().toStdString();
    const QString root = sourceOf(info.name());
    testsupport::TreeShape shape;
    shape.folders = 8;
    shape.files = 60;
    const TreeGenerator::Made made = generator->generate(root, shape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();
    QElapsedTimer timer;
    timer.start();
    addPlanAsRoot(info);

    BackupTree::Options options;
    testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 60000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_TRUE(isConnectedWithoutErrors(info.id()));
    std::cout << "first backup " << timer.restart() << " ms" << std::endl;

    // A filler beside the plan folder leaves 512 KiB (above the 2 % at which the bit is set); a
    // file grown to 768 KiB cannot be stored, a few small edits can (or fail beside it, to be
    // stored at their retry). (A failed upload is tried
    // again after a wait that grows with its size, 30 s at least: this size waits no longer.)
    const QString filler = destination + QStringLiteral("/filler");
    ASSERT_TRUE(fillUpTo(filler, 512 << 10));
    QHash<QString, QByteArray> before;
    QStringList edited;
    for (const QString &file : made.files)
        if (!file.startsWith(QStringLiteral("special entries")) && edited.size() < 5)
            edited << root + u'/' + file;
    for (const QString &file : std::as_const(edited))
        before.insert(file, testsupport::fileContents(file));
    const QString big = edited.first();
    ASSERT_TRUE(TreeGenerator::writeBytes(big, generator->contents(768 << 10, 501)));
    for (qsizetype i = 1; i < edited.size(); ++i) {
        ASSERT_TRUE(TreeGenerator::writeBytes(edited[i], "edited while the destination fills\n", true));
    }
    ASSERT_TRUE(daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()}).isEmpty());

    // The big file's upload fails and is recorded; nothing of it reaches the plan folder.
    const QString catalogue = catalogueOf(info);
    ASSERT_TRUE(testsupport::spinUntil([&] { return catalogueTexts(catalogue, "SELECT Path FROM FailedTransfers").contains(big); },
                                       60000))
        << daemon->logText().right(4000).toStdString();
    std::cout << "failed upload after " << timer.restart() << " ms: " << failuresOf(info.id()).value(big).toStdString() << std::endl;
    expectStoredBackupWhole(info, before, big, "an upload that did not fit");

    // Full: the plan lets its destination go and says why (the write test that runs when a batch
    // begins may fail first and be given as "no rights"; the next connection, 20 s later, finds
    // the space missing). The backup stays as it was.
    ASSERT_TRUE(fillUpTo(filler, 0));
    ASSERT_TRUE(testsupport::spinUntil([&] { return isHeldForWantOfSpace(info.id()); }, 60000))
        << daemon->logText().right(4000).toStdString();
    std::cout << "let go for want of space after " << timer.restart() << " ms" << std::endl;
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return daemon->logText().contains(QStringLiteral("Disconnected. Backup plan errors: no space left")); }, 5000));
    ASSERT_TRUE(daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()}).isEmpty());
    testsupport::spinUntil([] { return false; }, 3000);
    EXPECT_TRUE(isHeldForWantOfSpace(info.id()));
    expectStoredBackupWhole(info, before, big, "a full destination");

    // Space again: the next connection passes its checks and the backup completes, the failed
    // file included (its retry waits 30 s).
    ASSERT_TRUE(QFile::remove(filler));
    ASSERT_TRUE(testsupport::spinUntil([&] { return isConnectedWithoutErrors(info.id()); }, 60000))
        << daemon->logText().right(4000).toStdString();
    std::cout << "connected again after " << timer.restart() << " ms" << std::endl;
    compared = waitUntilBackedUp(info, options, 120000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_EQ(compared.temporaries, 0);
    std::cout << "backed up again after " << timer.restart() << " ms" << std::endl;
    const BackupTree tree(planFolderOf(info));
    for (const QString &file : std::as_const(edited)) {
        EXPECT_EQ(BackupTree::versionsOf(tree.destinationOf(file)).size(), 2) << file.toStdString();
    }
}

} // namespace
