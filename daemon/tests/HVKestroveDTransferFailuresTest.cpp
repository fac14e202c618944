// The daemon program with files it cannot back up at once: a path longer than the destination
// takes fails without retry, the plan's owner hears of it on the bus, the failure is in the plan's
// catalogue and in its answer to a client; once the file is deleted from the sources, the
// failure goes. Many such failures, or files blocked by a file where their folder must be,
// neither let the destination go nor hold the plan's other files back, and a file refused for
// good is no pending work. A file that changed while it was uploaded is stored once it is quiet;
// each metadata change of a file whose version list is damaged is tried, and recorded once it
// reads.

#include "daemon/tests/DaemonTreeTest.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "testsupport/Paths.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace {

// The paths of the catalogue's FailedTransfers rows, one entry per row, sorted.
QStringList failedTransferRows(const QString &catalogue)
{
    return catalogueTexts(catalogue, "SELECT Path FROM FailedTransfers");
}

class HVKestroveDTransferFailuresTest : public DaemonPlansTest {};

// Failures that are retried, on a plan whose destination the test reads.
class HVKestroveDRetriedFailuresTest : public DaemonTreeTest {};

TEST_F(HVKestroveDTransferFailuresTest, AFileWithAPathTooLongFailsWithoutRetryUntilItIsDeleted)
{
    const TLBackupPlanInfo info = newFolderPlan(QStringLiteral("Deep")); // sources/Deep/notes.txt
    QString folder = QStringLiteral("sources/Deep");
    while (tempPath(folder).size() < 1100)
        folder += u'/' + QString(200, u'f');
    const QString far = writeFile(folder + QStringLiteral("/far.txt"), "too far to store\n");
    addPlanAsRoot(info);

    const QString refused = QStringLiteral("backupFailedNoRetryNotification:");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(refused, info.id()).isEmpty(); }, 60000))
        << "heard:\n" << log->summary().toStdString() << "\n" << daemon->logText().toStdString();
    const QString catalogue = NSCommonTolvaneLocations::tolvanePennantDBFolder() + u'/' + info.id() + QStringLiteral(".db");
    ASSERT_TRUE(testsupport::spinUntil([&] { return failedTransferRows(catalogue) == QStringList{far}; }, 20000))
        << failedTransferRows(catalogue).join(u", ").toStdString();
    const QMap<QString, QString> failures = failuresOf(info.id());
    EXPECT_EQ(failures.keys(), QStringList{far});
    EXPECT_EQ(failures.value(far), QStringLiteral("Unable to upload file - will not be backed up (path too long)"));
    EXPECT_EQ(log->of(refused, info.id()).size(), 1);

    // The file that fits went; the refused one does not hold the plan's scans: a verify runs, and
    // finds the file gone.
    ASSERT_TRUE(QFile::remove(far));
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            if (failedTransferRows(catalogue).isEmpty())
                return true;
            const QString answer = daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()});
            EXPECT_TRUE(answer.isEmpty()) << answer.toStdString();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            return false;
        },
        60000))
        << daemon->logText().toStdString();
    EXPECT_TRUE(failuresOf(info.id()).isEmpty());
}

TEST_F(HVKestroveDRetriedFailuresTest, AFileRewrittenWhileItUploadsIsStoredSoonAfterItGoesQuiet)
{
    // A file of 32 MiB, rewritten in place over and over from a thread of the test while the
    // plan's first backup copies it: the upload finds it changed and stores nothing. Once the
    // log says so the writing stops; the file's last contents must then be stored without a
    // verify, within a bound far below the hour per 100 MiB of a failure of the destination.
    constexpr qint64 kSize = 32 * 1024 * 1024;
    constexpr qint64 kBlock = 1024 * 1024;
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Busy"));
    const QString path = writeFile(QStringLiteral("sources/Busy/busy.bin"), QByteArray(kSize, 'a'));
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread writer([&] {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        QByteArray block(kBlock, '\0');
        for (int round = 1; !stop.load(); ++round) {
            block.fill(char('b' + round % 24));
            for (qint64 at = 0; at < kSize; at += kBlock) {
                std::memcpy(block.data(), &round, sizeof(round));
                if (::pwrite(fd, block.constData(), kBlock, at) != kBlock)
                    break;
            }
            rounds = round;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fd);
    });
    addPlanAsRoot(info);
    const bool sawChange = testsupport::spinUntil(
        [&] { return daemon->logText().contains(QStringLiteral("modified during upload")); }, 180000, 250);
    stop = true;
    writer.join();
    ASSERT_GT(rounds.load(), 0) << "the writer never wrote";
    ASSERT_TRUE(sawChange) << daemon->logText().right(4000).toStdString();

    QFile source(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray last = source.readAll();
    ASSERT_EQ(last.size(), kSize);
    const QString stored = testsupport::BackupTree(planFolderOf(info)).destinationOf(path);
    // The bound is how long the retry may take on a busy machine, not what is checked.
    const bool storedLast = testsupport::spinUntil(
        [&] {
            QFile copy(stored);
            return copy.size() == kSize && copy.open(QIODevice::ReadOnly) && copy.readAll() == last;
        },
        150000, 1000);
    EXPECT_TRUE(storedLast) << stored.toStdString() << "\n" << daemon->logText().right(6000).toStdString();
    EXPECT_EQ(testsupport::BackupTree::versionsOf(stored).size(), 1) << "a copy of the file while it changed was stored";
}

TEST_F(HVKestroveDRetriedFailuresTest, EachMetadataChangeOfAFileWhoseVersionListIsDamagedIsTriedAndRecordedOnceItReads)
{
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Meta"));
    const QString path = writeFile(QStringLiteral("sources/Meta/notes.txt"), "a few words to back up\n");
    addPlanAsRoot(info);
    ASSERT_TRUE(waitUntilBackedUp(info, {}).matches()) << daemon->logText().right(4000).toStdString();
    const QString stored = testsupport::BackupTree(planFolderOf(info)).destinationOf(path);
    const QString list = testsupport::BackupTree::metadataPathOf(stored);
    QFile listFile(list);
    ASSERT_TRUE(listFile.open(QIODevice::ReadWrite));
    const QByteArray good = listFile.readAll();
    ASSERT_FALSE(good.isEmpty()) << list.toStdString();
    ASSERT_TRUE(listFile.resize(0));
    ASSERT_EQ(listFile.write("not a property list"), 19);
    listFile.close();

    // A change of the permissions alone, then verifies until `done` holds (a verify asked while
    // another runs does nothing).
    const auto changeUntil = [&](mode_t mode, const std::function<bool()> &done) {
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return testsupport::spinUntil(
            [&] {
                if (done())
                    return true;
                const QString refused = daemonplans::callForReply(*connection, QStringLiteral("verifyBackupPlan_"), {info.id()});
                EXPECT_TRUE(refused.isEmpty()) << refused.toStdString();
                return false;
            },
            90000, 3000);
    };
    const QString cannot = QStringLiteral("its metadata cannot be updated");
    ASSERT_TRUE(changeUntil(0600, [&] { return daemon->logText().count(cannot) >= 1; })) << daemon->logText().right(4000).toStdString();
    // The next change is tried too, and fails as long as the list does not read.
    ASSERT_TRUE(changeUntil(0640, [&] { return daemon->logText().count(cannot) >= 2; }))
        << "a later change was dropped\n" << daemon->logText().right(4000).toStdString();

    ASSERT_TRUE(listFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(listFile.write(good), good.size());
    listFile.close();
    const auto recordedMode = [&] {
        const QVariantList versions = testsupport::BackupTree::versionsOf(stored);
        if (versions.isEmpty())
            return qint64(-1);
        const QVariantList records = versions.last().toMap().value(QStringLiteral("versionMetadataList")).toList();
        return records.isEmpty() ? qint64(-1) : records.last().toMap().value(QStringLiteral("POSIXPermissions")).toLongLong() & 07777;
    };
    EXPECT_TRUE(changeUntil(0604, [&] { return recordedMode() == 0604; }))
        << recordedMode() << "\n" << daemon->logText().right(4000).toStdString();
    EXPECT_TRUE(testsupport::spinUntil([&] { return failuresOf(info.id()).isEmpty(); }, 30000)) << "the failure stayed";
}

// A plan with many files it cannot store and the file-change watcher installed, so that a file
// written later is found without a scan of the whole plan.
class HVKestroveDPermanentFailuresTest : public DaemonTreeTest {
protected:
    void beforeDaemonStarts() override
    {
        const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER)),
                                                                 tempPath(QStringLiteral("root")), QStringLiteral("FSPlugins"));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    }

    // Where the plan stores a source path.
    QString storedPath(const TLBackupPlanInfo &info, const QString &sourcePath) const { return planFolderOf(info) + sourcePath; }

    static constexpr int kRefused = 25;
    const QString disconnected = QStringLiteral("Disconnected. Backup plan errors");
};

// 25 files whose paths are too long for the destination (more than the 20 failures that let a
// destination go) and one that fits: the refused ones are failures, never pending; the plan
// stays connected, is up to date with nothing pending (its two pending counts agree), and a file
// written afterwards is stored without the destination going and coming back.
TEST_F(HVKestroveDPermanentFailuresTest, FilesRefusedForGoodAreFailuresNotPendingAndKeepThePlanConnected)
{
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Refused"));
    writeFile(QStringLiteral("sources/Refused/notes.txt"), "a few words to back up\n");
    QString folder = QStringLiteral("sources/Refused");
    while (tempPath(folder).size() < 1100)
        folder += u'/' + QString(200, u'f');
    QStringList refused;
    for (int i = 0; i < kRefused; ++i)
        refused << writeFile(folder + QStringLiteral("/far-%1.txt").arg(i), "too far to store\n");
    refused.sort();
    addPlanAsRoot(info);

    ASSERT_TRUE(testsupport::spinUntil([&] { return failuresOf(info.id()).keys() == refused; }, 60000))
        << failuresOf(info.id()).keys().join(u", ").toStdString() << "\n" << daemon->logText().toStdString();
    const QString notes = sourceOf(info.name()) + QStringLiteral("/notes.txt");
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(storedPath(info, notes)); }, 60000));
    for (const QString &message : failuresOf(info.id()))
        EXPECT_EQ(message, QStringLiteral("Unable to upload file - will not be backed up (path too long)"));

    // Up to date with nothing pending, in both counts.
    std::unique_ptr<TLBackupPlanProperties> properties;
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            properties = propertiesOf(info.id());
            return isUpToDate(properties.get());
        },
        60000))
        << (properties ? properties->description().toStdString() : std::string("no properties"));
    ASSERT_TRUE(properties);
    ASSERT_TRUE(properties->transferInfo());
    EXPECT_EQ(properties->pendingFilesCount(), 0u);
    EXPECT_EQ(properties->transferInfo()->pendingFilesCount().toUInt(), properties->pendingFilesCount());
    EXPECT_TRUE(properties->connected());
    EXPECT_EQ(properties->backupPlanErrors(), 0u);

    // A file written now is stored by the plan as it is, connected all along.
    const QString written = writeFile(QStringLiteral("sources/Refused/written.txt"), "written after the refusals\n");
    EXPECT_TRUE(testsupport::spinUntil([&] { return QFile::exists(storedPath(info, written)); }, 60000))
        << daemon->logText().toStdString();
    EXPECT_FALSE(daemon->logText().contains(disconnected)) << daemon->logText().toStdString();
    EXPECT_EQ(failuresOf(info.id()).keys(), refused);
}

// 25 files below a folder the destination holds a file in place of: each upload fails, is
// recorded and retried later, and none counts toward letting the destination go, neither the
// first failures nor those of the retry; a file written afterwards elsewhere is stored without
// the destination going and coming back.
TEST_F(HVKestroveDPermanentFailuresTest, FilesBlockedByAFileWhereTheirFolderMustBeDoNotLetTheDestinationGo)
{
    const TLBackupPlanInfo info = treePlan(QStringLiteral("Blocked"));
    writeFile(QStringLiteral("sources/Blocked/notes.txt"), "a few words to back up\n");
    QStringList blocked;
    for (int i = 0; i < kRefused; ++i)
        blocked << writeFile(QStringLiteral("sources/Blocked/blocked/file-%1.txt").arg(i), "blocked\n");
    blocked.sort();
    // A file where the destination needs the folder "blocked".
    const QString inTheWay = storedPath(info, sourceOf(info.name()) + QStringLiteral("/blocked"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(inTheWay).path()));
    {
        QFile file(inTheWay);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("in the way"), 10);
    }
    addPlanAsRoot(info);

    ASSERT_TRUE(testsupport::spinUntil([&] { return failuresOf(info.id()).keys() == blocked; }, 60000))
        << failuresOf(info.id()).keys().join(u", ").toStdString() << "\n" << daemon->logText().toStdString();
    const QString notes = sourceOf(info.name()) + QStringLiteral("/notes.txt");
    ASSERT_TRUE(testsupport::spinUntil([&] { return QFile::exists(storedPath(info, notes)); }, 60000));

    const QString written = writeFile(QStringLiteral("sources/Blocked/written.txt"), "written after the failures\n");
    EXPECT_TRUE(testsupport::spinUntil([&] { return QFile::exists(storedPath(info, written)); }, 60000))
        << daemon->logText().toStdString();
    // Their retry, 30 s after the failures, fails as well; the connection watch has checked the
    // plan's errors every 5 s meanwhile.
    const QString cannotMakeFolder = QStringLiteral("Unable to create folder \"");
    EXPECT_TRUE(testsupport::spinUntil([&] { return daemon->logText().count(cannotMakeFolder) >= 2 * kRefused; }, 120000))
        << daemon->logText().toStdString();
    EXPECT_FALSE(daemon->logText().contains(disconnected)) << daemon->logText().toStdString();
    const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(info.id());
    ASSERT_TRUE(properties);
    EXPECT_TRUE(properties->connected());
    EXPECT_EQ(properties->backupPlanErrors(), 0u);
    EXPECT_EQ(failuresOf(info.id()).keys(), blocked);
}

} // namespace
