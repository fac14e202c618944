// The restore operation on a real plan folder: files are first stored by the upload operation,
// then brought back into real folders, as root and as another account.

#include "daemon/backup/restore/TLRestoreFolders.h"
#include "daemon/backup/restore/TLRestoreOperation.h"

#include "daemon/backup/transfers/TLTransferRequest.h"
#include "daemon/backup/transfers/TLUploadOperation.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using testsupport::fileContents;
using testsupport::folderEntries;

namespace {

constexpr uid_t kNobody = 65534;

QDateTime restoreTestDate(qint64 secondsAfter)
{
    return QDateTime(QDate(2026, 3, 5), QTime(9, 0, 0), Qt::UTC).addSecs(secondsAfter);
}

// Sources below "<tmp>/Src", the plan folder "<tmp>/Plan" (stored under the sources' absolute
// paths), and targets below "<tmp>/Out".
class TLRestoreOperationTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ::chmod(QFile::encodeName(tempDir()).constData(), 0755);
        manager.setMountPath(u"/"_s);
        manager.setRootPath(tempDir());
        manager.setDeviceRootPath(u"Plan"_s);
        manager.setMaxFilePathLength(4096);
        ASSERT_TRUE(QDir().mkpath(tempPath(u"Plan"_s)));
        ASSERT_TRUE(QDir().mkpath(tempPath(u"Out"_s)));
    }

    // Stores the source's current content as a new version created at `createdAfter`.
    void store(const QString &name, const QByteArray &data, qint64 mtimeAfter, qint64 createdAfter,
               const QByteArray &key = QByteArray())
    {
        const QString source = writeFile(u"Src/"_s + name, data);
        const struct timespec times[2] = {{restoreTestDate(mtimeAfter).toSecsSinceEpoch(), 0},
                                          {restoreTestDate(mtimeAfter).toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
        TLTransferRequest r;
        r.operation = TLTransferRequest::Replace;
        r.sourcePath = source;
        r.destinationPath = source;
        r.fileManager = &manager;
        r.versionInfo.generateId();
        r.versionInfo.setOriginalPath(source);
        r.versionInfo.setVersionType(0);
        r.versionInfo.setVersionCreationDate(restoreTestDate(createdAfter));
        // The metadata record the transfer thread gives every version: the source's as scanned.
        const std::optional<TLFileItem> scanned = TLFSAttributesUtils::fileItemWithPath(source);
        ASSERT_TRUE(scanned);
        TLFileMetadataInfo metadata;
        metadata.generateId();
        metadata.setupWithFileItem(*scanned);
        r.versionInfo.setMetadata({metadata});
        r.versionLimit = 10;
        r.isSecure = !key.isEmpty();
        r.key = key;
        TLUploadOperation upload(r, nullptr);
        upload.execute();
        ASSERT_EQ(upload.state(), TLTransferStateSucceeded);
    }

    QList<TLVersionInfo> versions(const QString &name)
    {
        TLFileMetaContent meta;
        meta.setDeviceFileManager(&manager);
        meta.setPath(source(name));
        meta.read();
        return meta.versions();
    }

    QString source(const QString &name) const { return tempPath(u"Src/"_s + name); }

    std::unique_ptr<TLRestoreOperation> restore(const QString &name, const QString &to,
                                                const std::function<void(TLRestoreOperation &)> &configure = {})
    {
        auto operation = std::make_unique<TLRestoreOperation>(source(name), source(name));
        operation->setDeviceFileManager(&manager);
        operation->setFolders(&folders); // the restores of a test are one run, as a folder restore's
        operation->setRestorePath(to);
        operation->setInPlaceCallback([this](const TLFileItem &item) { inPlace = item; });
        if (configure)
            configure(*operation);
        operation->execute();
        return operation;
    }

    static QString message(const TLRestoreOperation &operation)
    {
        return operation.errInfo() ? operation.errInfo()->message() : QString();
    }

    // The entries of a folder, hidden ones included.
    QStringList entries(const QString &relative) const { return folderEntries(tempPath(relative)); }

    TLMountableDeviceFileManager manager;
    TLRestoreFolders folders;
    std::optional<TLFileItem> inPlace;
};

} // namespace

TEST_F(TLRestoreOperationTest, NewestVersionToAnotherFolderWithItsDatesAndModeAndNeverOverAnExistingName)
{
    store(u"report.txt"_s, "first", 0, 100);
    ::chmod(QFile::encodeName(source(u"report.txt"_s)).constData(), 0640);
    store(u"report.txt"_s, "second text", 60, 200);

    auto operation = restore(u"report.txt"_s, tempPath(u"Out/a/b"_s));
    ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();
    EXPECT_EQ(fileContents(tempPath(u"Out/a/b/report.txt"_s)), "second text");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tempPath(u"Out/a/b/report.txt"_s)).constData(), &st), 0);
    EXPECT_EQ(st.st_mtime, restoreTestDate(60).toSecsSinceEpoch());
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_FALSE(inPlace) << "another folder is not the file's own";

    // The name is taken now: the second restore fails and keeps what is there, leaving nothing.
    writeFile(u"Out/a/b/report.txt"_s, "mine");
    operation = restore(u"report.txt"_s, tempPath(u"Out/a/b"_s));
    EXPECT_FALSE(operation->succeeded());
    EXPECT_EQ(message(*operation), u"A file or directory having the same name already exists"_s);
    EXPECT_EQ(fileContents(tempPath(u"Out/a/b/report.txt"_s)), "mine");
    EXPECT_EQ(entries(u"Out/a/b"_s), QStringList{u"report.txt"_s}) << "no temporary file stays";

    // An older version by its identifier.
    operation = restore(u"report.txt"_s, tempPath(u"Out/older"_s),
                        [&](TLRestoreOperation &op) { op.setVersionId(versions(u"report.txt"_s).first().id()); });
    ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();
    EXPECT_EQ(fileContents(tempPath(u"Out/older/report.txt"_s)), "first");

    // Snapshot dates: the version current then; earlier than all of them, the newest.
    const struct {
        qint64 snapshot;
        QByteArray expected;
    } snapshots[] = {{150, "first"}, {100, "first"}, {200, "second text"}, {10, "second text"}};
    int i = 0;
    for (const auto &snapshot : snapshots) {
        const QString to = tempPath(u"Out/snap%1"_s.arg(i++));
        operation = restore(u"report.txt"_s, to, [&](TLRestoreOperation &op) { op.setSnapshotDate(restoreTestDate(snapshot.snapshot)); });
        ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();
        EXPECT_EQ(fileContents(to + u"/report.txt"_s), snapshot.expected) << snapshot.snapshot;
    }

    // A version the list does not hold.
    operation = restore(u"report.txt"_s, tempPath(u"Out/none"_s), [](TLRestoreOperation &op) { op.setVersionId(u"no-such-version"_s); });
    EXPECT_EQ(message(*operation), u"Unable to download file - unknown error"_s);
}

// A stored copy that is a symbolic link (a link is backed up as a link) comes back as a link, not
// followed, with the version's modification date given by its name.
TEST_F(TLRestoreOperationTest, AStoredLinkComesBackAsALinkWithItsVersionsDate)
{
    store(u"link.txt"_s, "x", 30, 100);
    const QByteArray stored = QFile::encodeName(tempPath(u"Plan"_s) + source(u"link.txt"_s));
    ASSERT_EQ(::unlink(stored.constData()), 0);
    ASSERT_EQ(::symlink("target.txt", stored.constData()), 0);

    auto operation = restore(u"link.txt"_s, tempPath(u"Out/link"_s));
    ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();
    const QByteArray restored = QFile::encodeName(tempPath(u"Out/link/link.txt"_s));
    struct stat st {};
    ASSERT_EQ(::lstat(restored.constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(st.st_mtime, restoreTestDate(30).toSecsSinceEpoch());
    char target[64] = {};
    EXPECT_EQ(::readlink(restored.constData(), target, sizeof target - 1), 10);
    EXPECT_STREQ(target, "target.txt");
}

TEST_F(TLRestoreOperationTest, InPlaceReplacesInOneRenameNeverAFolderAndAnOlderVersionBecomesCurrent)
{
    store(u"doc.txt"_s, "one", 0, 100);
    store(u"doc.txt"_s, "two", 60, 200);
    writeFile(u"Src/doc.txt"_s, "edited since");

    // Into its own folder (no target): the old file is replaced, the catalogue item handed back
    // under the backed-up name.
    auto operation = restore(u"doc.txt"_s, QString());
    ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();
    EXPECT_EQ(fileContents(source(u"doc.txt"_s)), "two");
    ASSERT_TRUE(inPlace);
    EXPECT_EQ(inPlace->name(), u"doc.txt"_s);
    EXPECT_TRUE(inPlace->isPresentAtDestination());
    EXPECT_FALSE(inPlace->isPending());
    EXPECT_EQ(entries(u"Src"_s), QStringList{u"doc.txt"_s});

    // The older version in place: the destination's current copy takes its dated name, the
    // restored one the plain name, and the list ends with it.
    const QList<TLVersionInfo> before = versions(u"doc.txt"_s);
    operation = restore(u"doc.txt"_s, QString(), [&](TLRestoreOperation &op) { op.setVersionId(before.first().id()); });
    ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();
    EXPECT_EQ(fileContents(source(u"doc.txt"_s)), "one");
    const QString storedFolder = tempPath(u"Plan"_s) + tempPath(u"Src"_s);
    EXPECT_EQ(fileContents(storedFolder + u"/doc.txt"_s), "one");
    EXPECT_EQ(fileContents(storedFolder + u"/"_s + TLFileMetaContent::fileNameWithDate(restoreTestDate(200), u"doc.txt"_s)), "two");
    const QList<TLVersionInfo> after = versions(u"doc.txt"_s);
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after.last().id(), before.first().id());

    // A folder now holds the name: it is never removed, and nothing is left beside it.
    QFile::remove(source(u"doc.txt"_s));
    ASSERT_TRUE(QDir().mkpath(source(u"doc.txt"_s)));
    writeFile(u"Src/doc.txt/inside"_s, "kept");
    operation = restore(u"doc.txt"_s, QString());
    EXPECT_EQ(message(*operation), u"Cannot overwrite existing file"_s);
    EXPECT_EQ(fileContents(source(u"doc.txt/inside"_s)), "kept");
    EXPECT_EQ(entries(u"Src"_s), QStringList{u"doc.txt"_s});
}

TEST_F(TLRestoreOperationTest, SecureRoundTripMissingKeyAndAStoredFileCutShortInsideItsVector)
{
    const QByteArray key(32, '\x5A');
    store(u"secret.txt"_s, "plain words to keep", 0, 100, key);
    const QString stored = tempPath(u"Plan"_s) + source(u"secret.txt"_s);
    EXPECT_NE(fileContents(stored), "plain words to keep");

    auto operation = restore(u"secret.txt"_s, tempPath(u"Out/ok"_s), [&](TLRestoreOperation &op) { op.setSecure(true, key); });
    ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();
    EXPECT_EQ(fileContents(tempPath(u"Out/ok/secret.txt"_s)), "plain words to keep");

    operation = restore(u"secret.txt"_s, tempPath(u"Out/nokey"_s), [&](TLRestoreOperation &op) { op.setSecure(true, QByteArray()); });
    EXPECT_EQ(message(*operation), u"Password not available"_s);
    EXPECT_FALSE(QFileInfo::exists(tempPath(u"Out/nokey"_s))) << "nothing is touched without a key";

    // Cut inside its 16-byte vector: the restore fails and writes nothing.
    ASSERT_EQ(::truncate(QFile::encodeName(stored).constData(), 9), 0);
    operation = restore(u"secret.txt"_s, tempPath(u"Out/cut"_s), [&](TLRestoreOperation &op) { op.setSecure(true, key); });
    EXPECT_FALSE(operation->succeeded());
    EXPECT_EQ(entries(u"Out/cut"_s), QStringList{});
}

TEST_F(TLRestoreOperationTest, AnotherAccountWritesOnlyWithinItsReach)
{
    store(u"data.bin"_s, "bytes of the plan", 0, 100);
    ::chown(QFile::encodeName(source(u"data.bin"_s)).constData(), 0, 0);
    const TLRestoreWriter nobody = TLRestoreWriter::user(kNobody, kNobody);

    // Its own folder: written, and the file is its own whatever the record says.
    ASSERT_TRUE(QDir().mkpath(tempPath(u"Out/nobody"_s)));
    ASSERT_EQ(::chown(QFile::encodeName(tempPath(u"Out/nobody"_s)).constData(), kNobody, kNobody), 0);
    auto operation = restore(u"data.bin"_s, tempPath(u"Out/nobody/sub"_s), [&](TLRestoreOperation &op) { op.setWriter(nobody); });
    ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tempPath(u"Out/nobody/sub/data.bin"_s)).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    ASSERT_EQ(::stat(QFile::encodeName(tempPath(u"Out/nobody/sub"_s)).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);

    // A root folder it may not write, and a link it planted to a root-only folder.
    ASSERT_TRUE(QDir().mkpath(tempPath(u"Out/rootonly"_s)));
    ::chmod(QFile::encodeName(tempPath(u"Out/rootonly"_s)).constData(), 0755);
    ASSERT_EQ(::symlink(QFile::encodeName(tempPath(u"Out/rootonly"_s)).constData(),
                        QFile::encodeName(tempPath(u"Out/nobody/planted"_s)).constData()),
              0);
    ::lchown(QFile::encodeName(tempPath(u"Out/nobody/planted"_s)).constData(), kNobody, kNobody);
    for (const QString &to : {tempPath(u"Out/rootonly"_s), tempPath(u"Out/rootonly/deeper"_s), tempPath(u"Out/nobody/planted"_s)}) {
        operation = restore(u"data.bin"_s, to, [&](TLRestoreOperation &op) { op.setWriter(nobody); });
        EXPECT_FALSE(operation->succeeded()) << to.toStdString();
        EXPECT_EQ(message(*operation), u"Cannot create directory hierarchy"_s) << to.toStdString();
    }
    EXPECT_EQ(entries(u"Out/rootonly"_s), QStringList{});

    // Root follows no link another account owns.
    operation = restore(u"data.bin"_s, tempPath(u"Out/nobody/planted"_s));
    EXPECT_FALSE(operation->succeeded());
    EXPECT_EQ(entries(u"Out/rootonly"_s), QStringList{});
}

TEST_F(TLRestoreOperationTest, ATargetFolderSwappedForALinkBetweenTwoFilesOfARunIsRefused)
{
    store(u"one.txt"_s, "one", 0, 100);
    store(u"two.txt"_s, "two", 0, 100);
    auto operation = restore(u"one.txt"_s, tempPath(u"Out/run"_s));
    ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();

    // Another account moves the folder away and leaves its link in its place.
    ASSERT_TRUE(QDir().mkpath(tempPath(u"Out/elsewhere"_s)));
    ASSERT_EQ(::rename(QFile::encodeName(tempPath(u"Out/run"_s)).constData(), QFile::encodeName(tempPath(u"Out/moved"_s)).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(tempPath(u"Out/elsewhere"_s)).constData(), QFile::encodeName(tempPath(u"Out/run"_s)).constData()), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(tempPath(u"Out/run"_s)).constData(), kNobody, kNobody), 0);

    operation = restore(u"two.txt"_s, tempPath(u"Out/run"_s));
    EXPECT_FALSE(operation->succeeded());
    EXPECT_EQ(message(*operation), u"Cannot create directory hierarchy"_s);
    EXPECT_EQ(entries(u"Out/elsewhere"_s), QStringList{});
    EXPECT_EQ(entries(u"Out/moved"_s), QStringList{u"one.txt"_s});

    // The same below the link: no folder is made through it.
    operation = restore(u"two.txt"_s, tempPath(u"Out/run/deeper"_s));
    EXPECT_FALSE(operation->succeeded());
    EXPECT_EQ(entries(u"Out/elsewhere"_s), QStringList{});
}

TEST_F(TLRestoreOperationTest, ARegistrantReadsOnlyWhatItMayReadThroughItsHandle)
{
    store(u"private.txt"_s, "root's own", 0, 100);
    store(u"shared.txt"_s, "for everyone", 0, 100);
    const QString storedFolder = tempPath(u"Plan"_s) + tempPath(u"Src"_s);
    ::chmod(QFile::encodeName(storedFolder + u"/private.txt"_s).constData(), 0600);
    ::chmod(QFile::encodeName(storedFolder + u"/shared.txt"_s).constData(), 0644);
    for (const QString &name : {u".Tolvane private.txt.plist"_s, u".Tolvane shared.txt.plist"_s})
        ::chmod(QFile::encodeName(storedFolder + u'/' + name).constData(), 0644);
    ASSERT_TRUE(QDir().mkpath(tempPath(u"Out/nobody"_s)));
    ASSERT_EQ(::chown(QFile::encodeName(tempPath(u"Out/nobody"_s)).constData(), kNobody, kNobody), 0);
    const TLRestoreWriter nobody = TLRestoreWriter::user(kNobody, kNobody);
    auto asNobody = [&](TLRestoreOperation &op) {
        op.setWriter(nobody);
        op.setDestinationReader(nobody);
    };

    auto operation = restore(u"shared.txt"_s, tempPath(u"Out/nobody"_s), asNobody);
    ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();
    EXPECT_EQ(fileContents(tempPath(u"Out/nobody/shared.txt"_s)), "for everyone");

    operation = restore(u"private.txt"_s, tempPath(u"Out/nobody"_s), asNobody);
    EXPECT_FALSE(operation->succeeded());
    EXPECT_EQ(entries(u"Out/nobody"_s), QStringList{u"shared.txt"_s});
}

TEST_F(TLRestoreOperationTest, KilledWhileRestoringInPlaceTheOldFileStaysWholeAndNothingPartialIsNamed)
{
    const QByteArray stored(16 * 1024 * 1024, 'n');
    store(u"big.bin"_s, stored, 0, 100);
    const QByteArray old(3 * 1024 * 1024, 'o');
    writeFile(u"Src/big.bin"_s, old);
    const QStringList before = entries(u"Src"_s);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The restore runs in a process of its own, held at its first progress report.
        ::close(ready[0]);
        TLRestoreOperation operation(source(u"big.bin"_s), source(u"big.bin"_s));
        operation.setDeviceFileManager(&manager);
        operation.setProgressCallback([&] {
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(2);
            for (;;)
                ::pause();
        });
        operation.execute();
        ::_exit(3);
    }
    ::close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char byte = 0;
    const bool copying = ::poll(&wait, 1, 60000) == 1 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(copying) << "the restore never reported progress";
    EXPECT_EQ(fileContents(source(u"big.bin"_s)), old);
    EXPECT_EQ(entries(u"Src"_s), before) << "no partial copy under any name";
}

// The free space read for a file is kept for the next files of the run into the same folder,
// less what they wrote; a kept figure too small for a file never refuses it: the folder is
// asked again, and only that answer refuses.
TEST_F(TLRestoreOperationTest, AKeptFreeSpaceFigureTooSmallIsReadAgainBeforeAFileIsRefused)
{
    store(u"one.txt"_s, "one", 0, 100);
    store(u"two.txt"_s, "two two", 0, 100);
    const QString to = tempPath(u"Out/space"_s);
    auto operation = restore(u"one.txt"_s, to);
    ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();
    const std::optional<quint64> kept = folders.recentFreeSpace(to, ::geteuid() == 0);
    ASSERT_TRUE(kept) << "the first file's reading is kept";
    EXPECT_FALSE(folders.recentFreeSpace(to + u"/other"_s, ::geteuid() == 0)) << "for its own folder only";
    EXPECT_FALSE(folders.recentFreeSpace(to, ::geteuid() != 0)) << "and for its own kind of writer";

    // A kept figure of nothing: the second file is still restored, on a fresh reading.
    folders.setFreeSpace(to, ::geteuid() == 0, 0);
    operation = restore(u"two.txt"_s, to);
    ASSERT_TRUE(operation->succeeded()) << message(*operation).toStdString();
    EXPECT_EQ(fileContents(to + u"/two.txt"_s), "two two");
    ASSERT_TRUE(folders.recentFreeSpace(to, ::geteuid() == 0));
    EXPECT_GT(*folders.recentFreeSpace(to, ::geteuid() == 0), quint64(0)) << "the fresh reading replaced it";

    // What a file writes is taken off the kept figure.
    folders.setFreeSpace(to, ::geteuid() == 0, 1000);
    folders.spendFreeSpace(to, ::geteuid() == 0, 300);
    EXPECT_EQ(folders.recentFreeSpace(to, ::geteuid() == 0), std::optional<quint64>(700));
    folders.spendFreeSpace(to, ::geteuid() == 0, 5000);
    EXPECT_EQ(folders.recentFreeSpace(to, ::geteuid() == 0), std::optional<quint64>(0));
}
