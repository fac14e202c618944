// The daemon program's main road: a client adds a plan over the bus, the first backup of a
// generated tree completes and the destination matches the sources; three rounds of changes
// (edits in place, by rename over the file, appends, truncations, new files and folders,
// deletions, renames, a change of permissions alone) each end up to date and matching, with the
// edited files' versions named and listed as the daemon writes them, and deleted items kept.

#include "daemon/backup/plan/TLDeviceConnection.h"
#include "daemon/tests/DaemonTreeTest.h"
#include "testsupport/FileHelpers.h"

#include <QFile>

#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

namespace {

using testsupport::BackupTree;
using testsupport::TreeGenerator;

class HVKestroveDMainRoadTest : public DaemonTreeTest {
protected:
    QString pick(const QStringList &paths) { return paths[generator->between(0, paths.size() - 1)]; }
};

TEST_F(HVKestroveDMainRoadTest, FirstBackupAndThreeRoundsOfChangesMatchTheSources)
{
    const quint64 seed = treeSeed();
    generator = std::make_unique<TreeGenerator>(seed);
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Road"));
    const QString root = sourceOf(info.name());
    testsupport::TreeShape shape;
    shape.folders = 80;
    shape.files = 1000;
    const TreeGenerator::Made made = generator->generate(root, shape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();

    QElapsedTimer timer;
    timer.start();
    addPlanAsRoot(info);
    BackupTree::Options options;
    testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 120000);
    std::cout << "first backup " << timer.restart() << " ms" << std::endl;
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_EQ(compared.temporaries, 0);
    EXPECT_EQ(compared.versions, compared.files);

    // The files each round may touch: each touched once, but for one edited every round.
    // A folder deleted and another renamed in the second round, neither inside the other; the
    // files below them are left out of the edits.
    QStringList folders = made.folders;
    folders.removeIf([](const QString &f) { return f.startsWith(QStringLiteral("special entries")); });
    const auto below = [](const QString &path, const QString &folder) { return path.startsWith(folder + u'/'); };
    // The deepest folders, which hold the fewest files: a top folder would take most of the tree
    // out of the edits.
    std::stable_sort(folders.begin(), folders.end(), [](const QString &a, const QString &b) { return a.count(u'/') > b.count(u'/'); });
    const QString gone = root + u'/' + folders.first();
    folders.removeIf([&](const QString &f) { return root + u'/' + f == gone || below(root + u'/' + f, gone) || below(gone, root + u'/' + f); });
    ASSERT_FALSE(folders.isEmpty());
    const QString moved = root + u'/' + folders.first();
    QStringList untouched;
    for (const QString &file : made.files)
        if (!file.startsWith(QStringLiteral("special entries")) && !below(root + u'/' + file, gone) && !below(root + u'/' + file, moved))
            untouched << root + u'/' + file;
    std::shuffle(untouched.begin(), untouched.end(), generator->engine());
    // Each round takes fewer than 30 files, and two more are taken first.
    ASSERT_GE(untouched.size(), 3 * 30 + 2);
    const auto take = [&] { return untouched.takeLast(); };
    const QString everyRound = take();
    const QString chmodded = take();
    std::vector<QDateTime> everyRoundCreated;

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(QStringLiteral("round %1").arg(round).toStdString());
        // Edits in place, by rename over the file, appends, truncations.
        QStringList edited{everyRound};
        ASSERT_TRUE(TreeGenerator::writeBytes(everyRound, generator->contents(generator->between(100, 5000), 9000 + round)));
        for (int i = 0; i < 5; ++i) {
            const QString inPlace = take();
            QFile file(inPlace);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.seek(file.size() / 2);
            file.write("edited in place");
            file.close();
            edited << inPlace;

            const QString saved = take();
            const QString temporary = saved.left(saved.lastIndexOf(u'/')) + QStringLiteral("/.editor-save.tmp");
            ASSERT_TRUE(TreeGenerator::writeBytes(temporary, generator->contents(generator->between(1, 8000), 7000 + i)));
            ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(saved).constData()), 0);
            edited << saved;

            const QString appended = take();
            ASSERT_TRUE(TreeGenerator::writeBytes(appended, "appended line\n", true));
            edited << appended;

            const QString truncated = take();
            ASSERT_EQ(::truncate(QFile::encodeName(truncated).constData(), 0), 0);
            edited << truncated;
        }
        // New files and folders.
        const QString newFolder = root + QStringLiteral("/round %1/").arg(round) + generator->name(true);
        ASSERT_TRUE(QDir().mkpath(newFolder));
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(TreeGenerator::writeBytes(newFolder + u'/' + generator->name(false), generator->contents(generator->between(0, 3000), i)));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/round %1/empty folder").arg(round)));
        // Deletions and renames: what was there stays on the destination.
        for (int i = 0; i < 3; ++i) {
            const QString deleted = take();
            ASSERT_TRUE(QFile::remove(deleted));
            options.keptDeleted << deleted;
            const QString renamed = take();
            ASSERT_TRUE(QFile::rename(renamed, renamed + QStringLiteral(" renamed")));
            options.keptDeleted << renamed;
        }
        if (round == 2) {
            ASSERT_TRUE(QDir(gone).removeRecursively());
            ASSERT_TRUE(QDir().rename(moved, moved + QStringLiteral(" moved")));
            options.keptDeleted << gone << moved;
        }
        // A change of permissions alone, once.
        if (round == 1) {
            ASSERT_EQ(::chmod(QFile::encodeName(chmodded).constData(), 0640), 0);
        }

        timer.restart();
        compared = waitUntilBackedUp(info, options);
        std::cout << "round " << round << ": " << timer.restart() << " ms" << std::endl;
        ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
        EXPECT_EQ(compared.temporaries, 0);

        const BackupTree tree(planFolderOf(info));
        // The file edited every round: the L + 1 newest versions, types 0 then 1, each older one
        // under the name of its creation date.
        const QString stored = tree.destinationOf(everyRound);
        const QVariantList versions = BackupTree::versionsOf(stored);
        ASSERT_EQ(versions.size(), std::min(round + 1, 3));
        everyRoundCreated.push_back(versions.last().toMap().value(QStringLiteral("creationDate")).toDateTime());
        for (qsizetype i = 0; i < versions.size(); ++i) {
            const QVariantMap version = versions[i].toMap();
            EXPECT_EQ(version.value(QStringLiteral("versionType")).toInt(), round + 1 > 3 || i > 0 ? 1 : 0) << i;
            EXPECT_EQ(version.value(QStringLiteral("encrypted")), QVariant(false));
        }
        if (round == 3) {
            // The oldest version went with its file; the two kept are the last rounds' current copies.
            const QString name = stored.mid(stored.lastIndexOf(u'/') + 1);
            const QString folder = stored.left(stored.lastIndexOf(u'/'));
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(versions[i].toMap().value(QStringLiteral("creationDate")).toDateTime(), everyRoundCreated[i]);
                EXPECT_TRUE(QFile::exists(folder + u'/' + BackupTree::datedName(name, everyRoundCreated[i])));
            }
        }
        // Each edited file has a version more than before its edit; the permission change none.
        for (const QString &file : std::as_const(edited)) {
            EXPECT_GE(BackupTree::versionsOf(tree.destinationOf(file)).size(), 2) << file.toStdString();
        }
        const QVariantList chmodVersions = BackupTree::versionsOf(tree.destinationOf(chmodded));
        ASSERT_EQ(chmodVersions.size(), 1);
        const QVariantList records = chmodVersions.last().toMap().value(QStringLiteral("versionMetadataList")).toList();
        ASSERT_EQ(records.size(), 2);
        EXPECT_EQ(records.first().toMap().value(QStringLiteral("POSIXPermissions")).toInt() & 07777, 0644);
        EXPECT_EQ(records.last().toMap().value(QStringLiteral("POSIXPermissions")).toInt() & 07777, 0640);
    }
}

// The generation stamped over every byte of a block by the rewriting writer below.
QByteArray generationBlock(int generation, qsizetype size)
{
    const QByteArray stamp = QStringLiteral("generation %1;").arg(generation, 8, 10, QChar(u'0')).toLatin1();
    return stamp.repeated(size / stamp.size() + 1).left(size);
}

// The generations a stored copy's blocks hold; empty when a block holds none of them whole.
QSet<int> generationsIn(const QByteArray &bytes, qsizetype blockSize)
{
    QSet<int> generations;
    for (qsizetype at = 0; at < bytes.size(); at += blockSize) {
        const QByteArray block = bytes.mid(at, blockSize);
        const int generation = block.mid(11, 8).toInt();
        if (block != generationBlock(generation, block.size()))
            return {};
        generations << generation;
    }
    return generations;
}

TEST_F(HVKestroveDMainRoadTest, AFileRewrittenWhileItIsCopiedNeverHasAVersionMixingGenerations)
{
    generator = std::make_unique<TreeGenerator>(treeSeed());
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Rewritten"), 50);
    const QString root = sourceOf(info.name());
    testsupport::TreeShape shape;
    shape.folders = 5;
    shape.files = 30;
    shape.specialEntries = false;
    ASSERT_TRUE(generator->generate(root, shape).errors.isEmpty());
    // 512 KiB: a failed upload is tried again after a wait that grows with the file's size (one
    // hour per 100 MiB, at least 30 s), which for this size is the shortest.
    constexpr qsizetype kBlock = 64 * 1024;
    constexpr int kBlocks = 8;
    const QString rewritten = root + QStringLiteral("/rewritten.bin");
    ASSERT_TRUE(TreeGenerator::writeBytes(rewritten, generationBlock(0, kBlock * kBlocks)));

    // The writer stamps each block in turn with the next generation, in place, for a few
    // seconds while the first backup and the verifies run; the file ends whole in its last one.
    std::atomic<bool> stop{false};
    std::atomic<int> last{0};
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(rewritten).constData(), O_WRONLY | O_CLOEXEC);
        for (int generation = 1; fd >= 0 && !stop.load(); ++generation) {
            for (int block = 0; block < kBlocks; ++block) {
                const QByteArray bytes = generationBlock(generation, kBlock);
                if (::pwrite(fd, bytes.constData(), size_t(bytes.size()), off_t(block) * kBlock) != bytes.size())
                    ADD_FAILURE() << "the writer cannot write";
                if (block % 8 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            last = generation;
        }
        if (fd >= 0)
            ::close(fd);
    });
    addPlanAsRoot(info);
    testsupport::spinUntil([&] {
        daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()});
        return false;
    }, 6000);
    stop = true;
    writer.join();

    BackupTree::Options options;
    options.versionLimit = 50;
    // A copy the writer spoiled is tried again once its retry wait (30 s) has passed.
    const testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 90000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_EQ(generationsIn(testsupport::fileContents(rewritten), kBlock), QSet<int>{last.load()});

    // Every stored version holds one generation in all its blocks.
    const QString stored = BackupTree(planFolderOf(info)).destinationOf(rewritten);
    const QVariantList versions = BackupTree::versionsOf(stored);
    ASSERT_FALSE(versions.isEmpty());
    const QString folder = stored.left(stored.lastIndexOf(u'/'));
    for (qsizetype i = 0; i < versions.size(); ++i) {
        const QString copy = i + 1 == versions.size()
                                 ? stored
                                 : folder + u'/' +
                                       BackupTree::datedName(QStringLiteral("rewritten.bin"),
                                                             versions[i].toMap().value(QStringLiteral("creationDate")).toDateTime());
        EXPECT_EQ(generationsIn(testsupport::fileContents(copy), kBlock).size(), 1) << copy.toStdString();
    }
    std::cout << versions.size() << " versions stored of " << last.load() << " generations" << std::endl;
}

TEST_F(HVKestroveDMainRoadTest, ASecurePlanStoresNoPlainContentAndMarksItsVersionsEncrypted)
{
    generator = std::make_unique<TreeGenerator>(treeSeed());
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Vault"), 2, true);
    const QString root = sourceOf(info.name());
    testsupport::TreeShape shape;
    shape.folders = 10;
    shape.files = 150;
    const TreeGenerator::Made made = generator->generate(root, shape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();
    addPlanAsRoot(info);

    BackupTree::Options options;
    options.secure = true;
    testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 60000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();

    // An edit keeps the older copy, enciphered as well.
    const QString edited = root + u'/' + made.files.first();
    ASSERT_TRUE(TreeGenerator::writeBytes(edited, generator->contents(4000, 77)));
    compared = waitUntilBackedUp(info, options);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString();
    EXPECT_EQ(BackupTree::versionsOf(BackupTree(planFolderOf(info)).destinationOf(edited)).size(), 2);

    int read = 0;
    QDirIterator it(planFolderOf(info), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The connection watch's write probe comes and goes at the plan folder's root; it holds
        // no file's content.
        if (QFileInfo(path).isSymLink() || it.fileName() == TLDeviceConnection::kRightsProbeName)
            continue;
        ++read;
        EXPECT_FALSE(testsupport::fileContents(path).contains(TreeGenerator::plainMarker())) << path.toStdString();
    }
    EXPECT_GT(read, made.files.size());
}

TEST_F(HVKestroveDMainRoadTest, APlanOfTheExternalDriveClassBacksUpAndItsVerifyPutsBackWhatTheDestinationLost)
{
    generator = std::make_unique<TreeGenerator>(treeSeed());
    TLBackupPlanInfo info = treePlan(QStringLiteral("Drive"));
    QVariantMap device = info.deviceInfo();
    device.insert(QString(TLDeviceClassId), QStringLiteral("B83DFF32-C663-4C3D-B81F-55072E2F4745"));
    info.setDeviceInfo(device);
    const QString root = sourceOf(info.name());
    testsupport::TreeShape shape;
    shape.folders = 10;
    shape.files = 100;
    const TreeGenerator::Made made = generator->generate(root, shape);
    ASSERT_TRUE(made.errors.isEmpty()) << made.errors.join(u", ").toStdString();
    addPlanAsRoot(info);

    BackupTree::Options options;
    testsupport::ComparisonResult compared = waitUntilBackedUp(info, options, 60000);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();

    // A file's backup lost on the destination comes back with the next verify.
    const QString lost = BackupTree(planFolderOf(info)).destinationOf(root + u'/' + made.files.first());
    ASSERT_TRUE(QFile::remove(lost));
    ASSERT_TRUE(QFile::remove(BackupTree::metadataPathOf(lost)));
    compared = waitUntilBackedUp(info, options);
    ASSERT_TRUE(compared.matches()) << compared.summary().toStdString() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_EQ(compared.versions, compared.files);
}

} // namespace
