#include "daemon/backup/transfers/TLUploadOperation.h"

#include "daemon/backup/monitor/TLFileMonitor.h"
#include "daemon/backup/transfers/TLTransferOperationFactory.h"
#include "daemon/backup/transfers/TLTransferRequest.h"
#include "daemon/backup/transfers/TLTransferTransaction.h"
#include "daemon/backup/transfers/TLTransferWorkers.h"
#include "daemon/backup/transfers/TLUploadFolders.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/destinations/tests/TLFailingFileManager.h"
#include "engine/model/copy/FSCopyFileObject.h"
#include "engine/model/security/TLCipherContext.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using testsupport::fileContents;
using testsupport::folderEntries;

namespace {

QDateTime uploadTestDate(qint64 secondsAfter)
{
    return QDateTime(QDate(2026, 3, 5), QTime(9, 0, 0), Qt::UTC).addSecs(secondsAfter);
}

// A source folder "<tmp>/Src" and a plan folder "<tmp>/Plan" on a real disk, reached through the
// mounted-volume file manager; the backed-up file goes to "Users/al/report.txt" below the plan.
class TLUploadOperationTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        manager.setMountPath(u"/"_s);
        manager.setRootPath(tempDir());
        manager.setDeviceRootPath(u"Plan"_s);
        manager.setMaxFilePathLength(1024);
        ASSERT_TRUE(QDir().mkpath(tempPath(u"Plan"_s)));
        monitor.start();
    }

    // Writes the source with the given content and whole-second modification date.
    QString writeSource(const QByteArray &data, qint64 mtimeSecondsAfter, const QString &name = u"report.txt"_s)
    {
        const QString file = writeFile(u"Src/"_s + name, data);
        const struct timespec times[2] = {{uploadTestDate(mtimeSecondsAfter).toSecsSinceEpoch(), 0},
                                          {uploadTestDate(mtimeSecondsAfter).toSecsSinceEpoch(), 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
        return file;
    }

    // The request the transfer thread makes; the version is made at the given time.
    TLTransferRequest request(const QString &source, qint64 createdSecondsAfter, const QString &dest = kDest)
    {
        TLTransferRequest r;
        r.operation = TLTransferRequest::Replace;
        r.sourcePath = source;
        r.destinationPath = dest;
        r.fileManager = &manager;
        r.versionInfo.generateId();
        r.versionInfo.setOriginalPath(source);
        r.versionInfo.setVersionType(0);
        r.versionInfo.setVersionCreationDate(uploadTestDate(createdSecondsAfter));
        r.versionLimit = 10;
        return r;
    }

    std::unique_ptr<TLUploadOperation> run(const TLTransferRequest &r, TLFileMonitor *fileMonitor = nullptr)
    {
        auto operation = std::make_unique<TLUploadOperation>(r, fileMonitor ? fileMonitor : &monitor);
        operation->execute();
        return operation;
    }

    QList<TLVersionInfo> storedVersions(const QString &dest = kDest)
    {
        TLFileMetaContent meta;
        meta.setDeviceFileManager(&manager);
        meta.setPath(dest);
        EXPECT_EQ(meta.read(), TLFileMetaContent::ReadResult::Read);
        return meta.versions();
    }

    QString stored(const QString &name) const { return tempPath(u"Plan/Users/al/"_s + name); }
    static QString datedName(qint64 createdSecondsAfter)
    {
        return TLFileMetaContent::fileNameWithDate(uploadTestDate(createdSecondsAfter), u"report.txt"_s);
    }

    inline static const QString kDest = u"Users/al/report.txt"_s;
    inline static const QString kMeta = u".Tolvane report.txt.plist"_s;
    TLMountableDeviceFileManager manager;
    TLFileMonitor monitor;
};

} // namespace

TEST_F(TLUploadOperationTest, VersionsFollowOneAnotherAndTheSameVersionIsNotCopied)
{
    // First upload: the current copy and a list of one version, nothing dated.
    const QString source = writeSource("first text", 0);
    auto first = run(request(source, 100));
    ASSERT_EQ(first->state(), TLTransferStateSucceeded) << qPrintable(first->errInfo() ? first->errInfo()->message() : QString());
    EXPECT_FALSE(first->hadPreviousVersions());
    EXPECT_EQ(first->versionsCount(), 1u);
    EXPECT_EQ(fileContents(stored(u"report.txt"_s)), "first text");
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), (QStringList{kMeta, u"report.txt"_s}));

    // A changed file: the old copy keeps its content under the first record's dated name.
    writeSource("second, longer text", 60);
    auto second = run(request(source, 200));
    ASSERT_EQ(second->state(), TLTransferStateSucceeded);
    EXPECT_TRUE(second->hadPreviousVersions());
    EXPECT_EQ(second->versionsCount(), 2u);
    EXPECT_EQ(second->size(), 19u);
    EXPECT_EQ(fileContents(stored(u"report.txt"_s)), "second, longer text");
    EXPECT_EQ(fileContents(stored(datedName(100))), "first text");
    const QList<TLVersionInfo> versions = storedVersions();
    ASSERT_EQ(versions.size(), 2);
    EXPECT_EQ(versions.last().lastModifiedDate(), uploadTestDate(60));
    EXPECT_EQ(versions.last().actualSize().toULongLong(), 19u);
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), (QStringList{kMeta, u"report.txt"_s, datedName(100)}));

    // Same whole-second date and size, even with other bytes: nothing is copied or written.
    const QByteArray metaBefore = fileContents(stored(kMeta));
    writeSource("SECOND, LONGER TEXT", 60);
    auto same = run(request(source, 300));
    EXPECT_EQ(same->state(), TLTransferStateSucceeded);
    EXPECT_TRUE(same->sameVersionExisted());
    EXPECT_EQ(same->deletedVersionsSize(), 19u);
    EXPECT_EQ(fileContents(stored(u"report.txt"_s)), "second, longer text");
    EXPECT_EQ(fileContents(stored(kMeta)), metaBefore);
}

// The record made from the catalogue row says 0640; the source was changed to 0600 since the
// scan. The copy and its record both take the mode the source has when it is copied.
TEST_F(TLUploadOperationTest, TheVersionsRecordTakesTheModeTheCopyGets)
{
    const QString source = writeSource("saved with a new mode", 0);
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 0600), 0);
    TLTransferRequest r = request(source, 100);
    TLFileMetadataInfo scanned;
    scanned.generateId();
    scanned.setPOSIXPermissions(uint(S_IFREG | 0640));
    scanned.setOwnerUID(uint(::getuid() + 1));
    scanned.setOwnerGID(uint(::getgid() + 1));
    r.versionInfo.setMetadata({scanned});
    auto upload = run(r);
    ASSERT_EQ(upload->state(), TLTransferStateSucceeded) << qPrintable(upload->errInfo() ? upload->errInfo()->message() : QString());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(stored(u"report.txt"_s)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const QList<TLVersionInfo> versions = storedVersions();
    ASSERT_EQ(versions.size(), 1);
    ASSERT_EQ(versions.first().metadata().size(), 1);
    const TLFileMetadataInfo &record = versions.first().metadata().first();
    EXPECT_EQ(record.id(), scanned.id());
    EXPECT_EQ(record.POSIXPermissions().toUInt(), uint(S_IFREG | 0600));
    EXPECT_EQ(record.ownerUID().toUInt(), uint(::getuid()));
    EXPECT_EQ(record.ownerGID().toUInt(), uint(::getgid()));
}

TEST_F(TLUploadOperationTest, ANewFileFindingItsNameTakenGoesTheUsualWay)
{
    // The catalogue may call a file new that the destination holds already (a catalogue made
    // again): a small new file is copied before anything is asked of its name, is never linked
    // over what has the name, and then goes as any other upload does. A larger one is looked at
    // first; it is stored all the same.
    const auto added = [&](const QString &source, qint64 createdSecondsAfter, const QString &dest = kDest) {
        TLTransferRequest r = request(source, createdSecondsAfter, dest);
        r.operation = TLTransferRequest::Add;
        return r;
    };
    const QString source = writeSource("first text", 0);
    auto first = run(added(source, 100));
    ASSERT_EQ(first->state(), TLTransferStateSucceeded);
    EXPECT_EQ(first->versionsCount(), 1u);
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), (QStringList{kMeta, u"report.txt"_s}));

    writeSource("second, longer text", 60);
    auto second = run(added(source, 200));
    ASSERT_EQ(second->state(), TLTransferStateSucceeded);
    EXPECT_TRUE(second->hadPreviousVersions());
    EXPECT_EQ(second->versionsCount(), 2u);
    EXPECT_EQ(fileContents(stored(u"report.txt"_s)), "second, longer text");
    EXPECT_EQ(fileContents(stored(datedName(100))), "first text");

    const QByteArray listBefore = fileContents(stored(kMeta));
    auto same = run(added(source, 300));
    EXPECT_EQ(same->state(), TLTransferStateSucceeded);
    EXPECT_TRUE(same->sameVersionExisted());
    EXPECT_EQ(fileContents(stored(kMeta)), listBefore);
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), (QStringList{kMeta, u"report.txt"_s, datedName(100)}));

    writeFile(u"Plan/Users/al/folder.txt/inside.txt"_s, "a deleted folder's backup");
    auto onFolder = run(added(writeSource("text", 0, u"folder.txt"_s), 100, u"Users/al/folder.txt"_s));
    EXPECT_EQ(onFolder->state(), TLTransferStateFailedNoRetry);
    EXPECT_EQ(fileContents(stored(u"folder.txt/inside.txt"_s)), "a deleted folder's backup");
    EXPECT_EQ(folderEntries(stored(u"folder.txt"_s)), QStringList{u"inside.txt"_s});
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)),
              (QStringList{kMeta, u"folder.txt"_s, u"report.txt"_s, datedName(100)}));

    const QByteArray large((1 << 20) + 1, 'x');
    auto big = run(added(writeSource(large, 0, u"large.bin"_s), 100, u"Users/al/large.bin"_s));
    ASSERT_EQ(big->state(), TLTransferStateSucceeded);
    EXPECT_EQ(fileContents(stored(u"large.bin"_s)), large);
    EXPECT_EQ(big->versionsCount(), 1u);
}

TEST_F(TLUploadOperationTest, TakenDatedNameMovesTheOldCopyToTheNextFreeSecond)
{
    const QString source = writeSource("first text", 0);
    ASSERT_EQ(run(request(source, 100))->state(), TLTransferStateSucceeded);
    // A stray file already holds the first record's dated name.
    writeFile(u"Plan/Users/al/"_s + datedName(100), "stray");

    writeSource("second text", 60);
    ASSERT_EQ(run(request(source, 200))->state(), TLTransferStateSucceeded);
    EXPECT_EQ(fileContents(stored(datedName(100))), "stray");
    EXPECT_EQ(fileContents(stored(datedName(101))), "first text");
    EXPECT_EQ(fileContents(stored(u"report.txt"_s)), "second text");

    // The list names the old copy where it went.
    TLFileMetaContent meta;
    meta.setDeviceFileManager(&manager);
    meta.setPath(kDest);
    meta.read();
    ASSERT_EQ(meta.versions().size(), 2);
    EXPECT_EQ(meta.filePathForVersionId(meta.versions().first().id()), u"Users/al/"_s + datedName(101));
}

TEST_F(TLUploadOperationTest, AnUploadKilledBeforeItsListWasWrittenIsFinishedByTheNextWithEveryCopyWhereTheListSaysIt)
{
    // A killed upload of a new version leaves the first version's copy under its dated name and
    // the list unchanged, with the current name empty (killed before its copy took it) or
    // holding the killed upload's copy (killed before the list was written). The next upload
    // finishes the work: the dated copy stays the one the list names for the first version, and
    // nothing else is left in the folder. Plain and enciphered (16 bytes more on the destination).
    const QByteArray key(TLCipherContext::kKeyLength, '\x5a');
    for (const bool secure : {false, true}) {
        for (const bool copyInPlace : {false, true}) {
            SCOPED_TRACE(std::string(secure ? "secure" : "plain") + (copyInPlace ? ", new copy in place" : ", no current copy"));
            ASSERT_TRUE(QDir(tempPath(u"Plan/Users"_s)).removeRecursively() || !QFileInfo::exists(tempPath(u"Plan/Users"_s)));
            const auto secured = [&](TLTransferRequest r) {
                r.isSecure = secure;
                r.key = secure ? key : QByteArray();
                return r;
            };
            const QString source = writeSource("first text", 0);
            ASSERT_EQ(run(secured(request(source, 100)))->state(), TLTransferStateSucceeded);
            const QByteArray firstStored = fileContents(stored(u"report.txt"_s));

            // The killed second upload: the current copy moved to its dated name, then (or not)
            // the new copy, with the source's modification time, in its place.
            writeSource("second, longer text", 60);
            ASSERT_EQ(::rename(QFile::encodeName(stored(u"report.txt"_s)).constData(),
                               QFile::encodeName(stored(datedName(100))).constData()),
                      0);
            if (copyInPlace) {
                const QByteArray killedCopy = QByteArray(secure ? 16 : 0, 'v') + "second, longer text";
                writeFile(u"Plan/Users/al/report.txt"_s, killedCopy);
                const struct timespec times[2] = {{uploadTestDate(60).toSecsSinceEpoch(), 0},
                                                  {uploadTestDate(60).toSecsSinceEpoch(), 0}};
                ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(stored(u"report.txt"_s)).constData(), times, 0), 0);
            }

            auto next = run(secured(request(source, 200)));
            ASSERT_EQ(next->state(), TLTransferStateSucceeded);
            EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), (QStringList{kMeta, u"report.txt"_s, datedName(100)}));
            EXPECT_EQ(fileContents(stored(datedName(100))), firstStored);
            TLFileMetaContent meta;
            meta.setDeviceFileManager(&manager);
            meta.setPath(kDest);
            ASSERT_EQ(meta.read(), TLFileMetaContent::ReadResult::Read);
            ASSERT_EQ(meta.versions().size(), 2);
            EXPECT_EQ(meta.filePathForVersionId(meta.versions().first().id()), u"Users/al/"_s + datedName(100));
            EXPECT_EQ(meta.versions().last().actualSize().toULongLong(), 19u);
            if (!secure) {
                EXPECT_EQ(fileContents(stored(u"report.txt"_s)), "second, longer text");
            }
        }
    }
}

TEST_F(TLUploadOperationTest, ACopyMatchingTheNewestVersionIsKeptWhenItsDatedNameHoldsAnother)
{
    // The dated name holds a copy that also matches the newest record (same size and second):
    // nothing tells which is the version's, so the current copy is kept under the next second.
    const QString source = writeSource("first text", 0);
    ASSERT_EQ(run(request(source, 100))->state(), TLTransferStateSucceeded);
    writeFile(u"Plan/Users/al/"_s + datedName(100), "FIRST TEXT");
    const struct timespec times[2] = {{uploadTestDate(0).toSecsSinceEpoch(), 0}, {uploadTestDate(0).toSecsSinceEpoch(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(stored(datedName(100))).constData(), times, 0), 0);

    writeSource("second text", 60);
    ASSERT_EQ(run(request(source, 200))->state(), TLTransferStateSucceeded);
    EXPECT_EQ(fileContents(stored(datedName(100))), "FIRST TEXT");
    EXPECT_EQ(fileContents(stored(datedName(101))), "first text");
    EXPECT_EQ(fileContents(stored(u"report.txt"_s)), "second text");
}

TEST_F(TLUploadOperationTest, FolderAtTheCurrentNameIsNeverTouched)
{
    writeFile(u"Plan/Users/al/report.txt/inside.txt"_s, "a deleted folder's backup");
    const QString source = writeSource("text", 0);
    auto operation = run(request(source, 100));
    EXPECT_EQ(operation->state(), TLTransferStateFailedNoRetry);
    ASSERT_TRUE(operation->errInfo());
    EXPECT_EQ(operation->errInfo()->path(), source);
    EXPECT_EQ(operation->errInfo()->message(), u"Unable to upload file - a folder has its name at the destination"_s);
    EXPECT_EQ(fileContents(stored(u"report.txt/inside.txt"_s)), "a deleted folder's backup");
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), QStringList{u"report.txt"_s});
}

TEST_F(TLUploadOperationTest, FailuresNoRetryMendsArePermanentAndStillRetried)
{
    // A file holding the name of the destination folder or of one above it, and a name longer
    // than the destination takes: the upload fails (to be retried: the file in the way may go)
    // as permanent, which does not count toward letting the destination go. Nothing is made.
    struct Case {
        const char *what;
        QString dest;
        QString inTheWay; // below the plan folder; none when empty
        TLTransferRequest::Operation operation;
    };
    const Case cases[] = {
        {"a file where the folder must be", u"Blocked/al/report.txt"_s, u"Blocked/al"_s, TLTransferRequest::Replace},
        {"a file where a folder above must be", u"Higher/al/report.txt"_s, u"Higher"_s, TLTransferRequest::Replace},
        {"a new file where the folder must be", u"New/al/report.txt"_s, u"New/al"_s, TLTransferRequest::Add},
        {"a name too long", u"Users/al/"_s + QString(300, u'n'), QString(), TLTransferRequest::Add},
    };
    const QString source = writeSource("text", 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.inTheWay.isEmpty())
            writeFile(u"Plan/"_s + c.inTheWay, "in the way");
        ASSERT_TRUE(QDir().mkpath(tempPath(u"Plan/Users/al"_s)));
        const QStringList before = folderEntries(tempPath(u"Plan/Users/al"_s));
        TLTransferRequest r = request(source, 100, c.dest);
        r.operation = c.operation;
        const auto upload = run(r);
        EXPECT_EQ(upload->state(), TLTransferStateFailed);
        EXPECT_TRUE(upload->failedPermanently());
        ASSERT_TRUE(upload->errInfo());
        EXPECT_EQ(upload->errInfo()->path(), source);
        if (!c.inTheWay.isEmpty()) {
            EXPECT_EQ(upload->errInfo()->message(), u"Unable to create destination folder"_s);
            EXPECT_EQ(fileContents(tempPath(u"Plan/"_s + c.inTheWay)), "in the way");
        }
        EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), before);
    }

    // The way cleared, the same upload goes.
    ASSERT_TRUE(QFile::remove(tempPath(u"Plan/Blocked/al"_s)));
    EXPECT_EQ(run(request(source, 200, cases[0].dest))->state(), TLTransferStateSucceeded);
}

TEST_F(TLUploadOperationTest, SourceChangedDuringTheCopyStoresNothing)
{
    // With the monitor the change is seen by its probe; without it, by the source's status. At
    // the file's last try the upload fails without retry, and stores nothing either.
    struct Case {
        const char *trace;
        bool watched;
        bool lastTry;
        QString dest;
    };
    const Case cases[] = {
        {"watched", true, false, u"Users/al/watched.bin"_s},
        {"status only", false, false, u"Users/al/unwatched.bin"_s},
        {"last try", true, true, u"Users/al/last.bin"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.trace);
        const QString source = writeSource(QByteArray(4 << 20, 'a'), 0, u"big.bin"_s);
        ASSERT_EQ(run(request(source, 100, c.dest))->state(), TLTransferStateSucceeded);

        writeSource(QByteArray(4 << 20, 'b'), 60, u"big.bin"_s);
        TLTransferRequest changing = request(source, 200, c.dest);
        changing.lastTryIfChanged = c.lastTry;
        TLUploadOperation operation(changing, c.watched ? &monitor : nullptr);
        bool written = false;
        operation.setProgressCallback([&] {
            if (written)
                return;
            written = true;
            QFile file(source);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            file.write("changed");
        });
        operation.execute();
        EXPECT_TRUE(written);
        EXPECT_EQ(operation.state(), TLTransferStateFailed);
        EXPECT_TRUE(operation.sourceChanged());
        ASSERT_TRUE(operation.errInfo());
        EXPECT_EQ(operation.errInfo()->message(),
                  c.lastTry ? u"Unable to upload file - not backed up (it kept changing while it was read); it will be retried later"_s
                            : u"File was modified during upload"_s);
        EXPECT_EQ(fileContents(tempPath(u"Plan/"_s + c.dest)), QByteArray(4 << 20, 'a'));
        EXPECT_EQ(storedVersions(c.dest).size(), 1);
    }
    const QStringList entries = folderEntries(tempPath(u"Plan/Users/al"_s));
    EXPECT_EQ(entries, (QStringList{u".Tolvane last.bin.plist"_s, u".Tolvane unwatched.bin.plist"_s,
                                    u".Tolvane watched.bin.plist"_s, u"last.bin"_s, u"unwatched.bin"_s, u"watched.bin"_s}));
}

TEST_F(TLUploadOperationTest, WhatIsNoPlainFileAtTheSourcePathIsNeverReadAsOne)
{
    // The source is opened for reading where it can be. A link is stored as a link; a FIFO put at
    // the path since the scan fails the upload at once (the open waits for no writer) and stores
    // nothing; a source gone fails as before. Each is retried later.
    const QString target = writeSource("the link's target", 0, u"target.txt"_s);
    ASSERT_EQ(::symlink("target.txt", QFile::encodeName(tempPath(u"Src/link.txt"_s)).constData()), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(tempPath(u"Src/pipe.txt"_s)).constData(), 0644), 0);
    struct Case {
        const char *name;
        TLTransferOperationState state;
        const char *message; // of a failure
    };
    for (const Case &c : {Case{"link.txt", TLTransferStateSucceeded, ""},
                          Case{"pipe.txt", TLTransferStateFailed, "Unable to copy file to destination - FS error -1302"},
                          Case{"gone.txt", TLTransferStateFailed, "Source file doesn't exist"}}) {
        const QString name = QString::fromLatin1(c.name);
        SCOPED_TRACE(c.name);
        TLUploadOperation operation(request(tempPath(u"Src/"_s + name), 100, u"Users/al/"_s + name), &monitor);
        auto done = std::async(std::launch::async, [&] { operation.execute(); });
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Waiting for a writer: give it one, so that the test ends.
            ADD_FAILURE() << "the upload waits on its source";
            ::close(::open(QFile::encodeName(tempPath(u"Src/"_s + name)).constData(), O_WRONLY | O_NONBLOCK));
        }
        done.wait();
        EXPECT_EQ(operation.state(), c.state);
        if (c.state != TLTransferStateSucceeded) {
            ASSERT_TRUE(operation.errInfo());
            EXPECT_EQ(operation.errInfo()->expandedMessage(), QString::fromLatin1(c.message));
            EXPECT_FALSE(QFileInfo::exists(stored(name)) || QFileInfo(stored(name)).isSymLink());
        }
    }
    char linked[64] = {};
    EXPECT_EQ(::readlink(QFile::encodeName(stored(u"link.txt"_s)).constData(), linked, sizeof linked - 1), 10);
    EXPECT_STREQ(linked, "target.txt");
    EXPECT_EQ(storedVersions(u"Users/al/link.txt"_s).size(), 1);
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), (QStringList{u".Tolvane link.txt.plist"_s, u"link.txt"_s}));
    EXPECT_EQ(fileContents(target), "the link's target");
}

TEST_F(TLUploadOperationTest, FailedRenameLeavesWhatWasStoredWhole)
{
    const struct {
        const char *what;
        const char *failing; // the call that fails
    } cases[] = {{"keeping the current copy", "renameFile"}, {"putting the new copy in place", "replaceFile"}};
    TLFailingFileManager failing(manager);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString dest = u"Users/al/"_s + QString::fromLatin1(c.what).replace(u' ', u'-');
        const QString source = writeSource("first text", 0);
        ASSERT_EQ(run(request(source, 100, dest))->state(), TLTransferStateSucceeded);
        writeSource("second text", 60);
        ASSERT_EQ(run(request(source, 200, dest))->state(), TLTransferStateSucceeded);
        const QString folder = tempPath(u"Plan/Users/al"_s);
        const QStringList entriesBefore = folderEntries(folder);
        const QByteArray metaBefore = fileContents(tempPath(u"Plan/"_s + TLFileMetaContent::metaContentPathFromFilePath(dest)));

        writeSource("third text", 120);
        TLTransferRequest third = request(source, 300, dest);
        third.fileManager = &failing;
        failing.failCall(QString::fromLatin1(c.failing), 1);
        auto operation = run(third);
        EXPECT_TRUE(failing.failed());
        EXPECT_EQ(operation->state(), TLTransferStateFailed);
        ASSERT_TRUE(operation->errInfo());
        EXPECT_EQ(operation->errInfo()->message(), u"Unable to rename file at destination"_s);

        EXPECT_EQ(folderEntries(folder), entriesBefore);
        EXPECT_EQ(fileContents(tempPath(u"Plan/"_s + dest)), "second text");
        const QString oldName = TLFileMetaContent::fileNameWithDate(uploadTestDate(100), QFileInfo(dest).fileName());
        EXPECT_EQ(fileContents(folder + u'/' + oldName), "first text");
        EXPECT_EQ(fileContents(tempPath(u"Plan/"_s + TLFileMetaContent::metaContentPathFromFilePath(dest))), metaBefore);
        EXPECT_EQ(storedVersions(dest).size(), 2);
    }
}

TEST_F(TLUploadOperationTest, AnUploadFindingNoCurrentCopyKeepsEveryStoredVersion)
{
    // With nothing at the current name an upload links its copy and a new list straight in,
    // never replacing anything. Two versions are stored (the first under its dated name), then
    // either the current copy alone is gone, or the current copy, the list and the dated copy
    // are away when the upload looks and back before its copy is named. Either way every stored
    // copy stays whole and listed, and a failed list write leaves nothing of the new copy.
    const struct {
        const char *what;
        bool backDuringTheCopy; // else the current copy is gone for good
        const char *failing;    // a call that fails first (then the upload is run again)
    } cases[] = {
        {"current copy gone", false, nullptr},
        {"current copy gone, the list write failing", false, "createFileUnsynced"},
        {"stored files back during the copy", true, nullptr},
    };
    TLFailingFileManager failing(manager);
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folderName = u"Users/al/case"_s + QString::number(++n);
        const QString dest = folderName + u"/report.txt"_s;
        const QString folder = tempPath(u"Plan/"_s + folderName);
        const QString aside = tempPath(u"Aside"_s + QString::number(n));
        const QString source = writeSource("first text", 0);
        ASSERT_EQ(run(request(source, 100, dest))->state(), TLTransferStateSucceeded);
        writeSource("second text", 60);
        ASSERT_EQ(run(request(source, 200, dest))->state(), TLTransferStateSucceeded);
        const QStringList stored{kMeta, u"report.txt"_s, datedName(100)};
        ASSERT_EQ(folderEntries(folder), stored);
        const QByteArray listBefore = fileContents(folder + u'/' + kMeta);

        if (c.backDuringTheCopy) {
            ASSERT_TRUE(QDir().rename(folder, aside));
            ASSERT_TRUE(QDir().mkpath(folder));
        } else {
            ASSERT_TRUE(QFile::remove(folder + u"/report.txt"_s));
        }
        writeSource("third text", 120);
        TLTransferRequest third = request(source, 300, dest);
        if (c.failing) {
            third.fileManager = &failing;
            failing.failCall(QString::fromLatin1(c.failing), 1);
            auto operation = run(third);
            EXPECT_TRUE(failing.failed());
            failing.failCall(QString(), 0);
            EXPECT_EQ(operation->state(), TLTransferStateFailed);
            EXPECT_EQ(folderEntries(folder), (QStringList{kMeta, datedName(100)}));
            EXPECT_EQ(fileContents(folder + u'/' + kMeta), listBefore);
        }
        TLUploadOperation operation(third, &monitor);
        bool movedBack = false;
        operation.setProgressCallback([&] {
            if (!c.backDuringTheCopy || movedBack)
                return;
            movedBack = true;
            for (const QString &name : stored)
                ASSERT_TRUE(QFile::rename(aside + u'/' + name, folder + u'/' + name)) << qPrintable(name);
        });
        operation.execute();
        ASSERT_EQ(operation.state(), TLTransferStateSucceeded)
            << qPrintable(operation.errInfo() ? operation.errInfo()->message() : QString());
        EXPECT_EQ(movedBack, c.backDuringTheCopy);
        EXPECT_TRUE(operation.hadPreviousVersions());

        const QList<TLVersionInfo> versions = storedVersions(dest);
        ASSERT_EQ(versions.size(), 3);
        EXPECT_EQ(versions.last().lastModifiedDate(), uploadTestDate(120));
        EXPECT_EQ(fileContents(folder + u"/report.txt"_s), "third text");
        EXPECT_EQ(fileContents(folder + u'/' + datedName(100)), "first text");
        if (c.backDuringTheCopy) {
            // The second version's copy, there again, was kept under its dated name.
            EXPECT_EQ(fileContents(folder + u'/' + datedName(200)), "second text");
            EXPECT_EQ(folderEntries(folder), (QStringList{kMeta, u"report.txt"_s, datedName(100), datedName(200)}));
        } else {
            EXPECT_EQ(folderEntries(folder), (QStringList{kMeta, u"report.txt"_s, datedName(100)}));
        }
    }
}

TEST_F(TLUploadOperationTest, UploadsOfABatchShareTheirFoldersAndStoreEachFileInItsOwn)
{
    // A batch going back and forth between two folders, one of them made by its first upload,
    // and a folder taken away and put back while the batch holds it.
    TLFailingFileManager counting(manager);
    const auto folders = std::make_shared<TLUploadFolders>();
    const struct {
        const char *dest;
        const char *content;
    } files[] = {{"Users/al/a.txt", "a"},       {"Users/al/b.txt", "b"}, {"Users/bo/new/c.txt", "c"},
                 {"Users/bo/new/d.txt", "d"},   {"Users/al/e.txt", "e"}, {"Users/al/a.txt", "a, again"}};
    counting.failCall(QString(), 0);
    for (qsizetype i = 0; i < qsizetype(std::size(files)); ++i) {
        const QString dest = QString::fromLatin1(files[i].dest);
        const QString name = QFileInfo(dest).fileName();
        TLTransferRequest r = request(writeSource(files[i].content, i, name), 100 + i, dest);
        r.fileManager = &counting;
        r.folders = folders;
        ASSERT_EQ(run(r)->state(), TLTransferStateSucceeded) << files[i].dest;
    }
    for (const auto &file : {files[1], files[2], files[3], files[4], files[5]})
        EXPECT_EQ(fileContents(tempPath(u"Plan/"_s + QString::fromLatin1(file.dest))), file.content);
    EXPECT_EQ(storedVersions(u"Users/al/a.txt"_s).size(), 2);
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/bo/new"_s)),
              (QStringList{u".Tolvane c.txt.plist"_s, u".Tolvane d.txt.plist"_s, u"c.txt"_s, u"d.txt"_s}));
    qsizetype lookups = 0;
    for (const TLFailingFileManager::Call &call : counting.calls())
        lookups += call.operation == u"folderAtPath"_s ? 1 : 0;
    EXPECT_EQ(lookups, 3); // al, bo/new, al again

    // A folder removed while the batch holds it fails the uploads into it, and the next batch
    // makes it again.
    ASSERT_TRUE(QDir(tempPath(u"Plan/Users/bo"_s)).removeRecursively());
    TLTransferRequest late = request(writeSource("f", 10, u"f.txt"_s), 200, u"Users/bo/new/f.txt"_s);
    late.folders = folders;
    EXPECT_EQ(run(late)->state(), TLTransferStateSucceeded); // another folder was kept: found anew
    ASSERT_TRUE(QDir(tempPath(u"Plan/Users/bo"_s)).removeRecursively());
    TLTransferRequest gone = request(writeSource("g", 11, u"g.txt"_s), 201, u"Users/bo/new/g.txt"_s);
    gone.folders = folders;
    EXPECT_EQ(run(gone)->state(), TLTransferStateFailed);
    EXPECT_FALSE(QFileInfo::exists(tempPath(u"Plan/Users/bo"_s)));
    gone.folders = std::make_shared<TLUploadFolders>();
    EXPECT_EQ(run(gone)->state(), TLTransferStateSucceeded);
    EXPECT_EQ(fileContents(tempPath(u"Plan/Users/bo/new/g.txt"_s)), "g");
}

TEST_F(TLUploadOperationTest, UploadsRunningSideBySideStoreEveryFileAndVersionInItsPlace)
{
    // Batches of uploads on four workers, sharing their folders: 96 files spread over three
    // folders none of which exists yet (two below one new parent), so that workers make the same
    // folders at once; a secure batch enciphers each file under its own vector. Then a batch of
    // new versions of all of them. Every file ends with its bytes, its list and its dated copy,
    // and nothing else is left in the folders.
    const QByteArray key(TLCipherContext::kKeyLength, '\x33');
    TLTransferWorkers workers(4);
    const QStringList folders{u"Users/al/deep/one"_s, u"Users/al/deep/two"_s, u"Users/bo"_s};
    constexpr int kFiles = 96;
    const auto destOf = [&](int i) -> QString { return folders[i % 3] + u"/f"_s + QString::number(i) + u".txt"_s; };
    const auto contentOf = [](int i, int round) -> QByteArray {
        return QByteArray("round ") + QByteArray::number(round) + " of file " + QByteArray::number(i);
    };
    for (const int round : {0, 1}) {
        SCOPED_TRACE(round);
        TLTransferTransaction transaction(nullptr);
        const auto shared = std::make_shared<TLUploadFolders>();
        for (int i = 0; i < kFiles; ++i) {
            const QString name = u"f"_s + QString::number(i) + u".txt"_s;
            TLTransferRequest r = request(writeSource(contentOf(i, round), round * 60, name), 100 + round * 100, destOf(i));
            r.folders = shared;
            r.isSecure = i % 2 == 1;
            r.key = r.isSecure ? key : QByteArray();
            transaction.performOperation(std::make_shared<TLUploadOperation>(r, &monitor));
        }
        transaction.setWorkers(&workers);
        transaction.commit();
        EXPECT_EQ(transaction.state(), TLTransactionCompleted);
        EXPECT_EQ(transaction.completedOperations().size(), kFiles);
    }
    workers.stop();
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(i);
        const QString dest = destOf(i);
        const QList<TLVersionInfo> versions = storedVersions(dest);
        ASSERT_EQ(versions.size(), 2);
        const QString dated = TLFileMetaContent::fileNameWithDate(uploadTestDate(100), QFileInfo(dest).fileName());
        const QByteArray current = fileContents(tempPath(u"Plan/"_s + dest));
        const QByteArray older = fileContents(tempPath(u"Plan/"_s + QFileInfo(dest).path() + u'/' + dated));
        if (i % 2 == 0) {
            EXPECT_EQ(current, contentOf(i, 1));
            EXPECT_EQ(older, contentOf(i, 0));
        } else {
            TLCipherContext decipher;
            decipher.initDecryption(key);
            EXPECT_EQ(decipher.update(current).toByteArray(), contentOf(i, 1));
            TLCipherContext decipherOlder;
            decipherOlder.initDecryption(key);
            EXPECT_EQ(decipherOlder.update(older).toByteArray(), contentOf(i, 0));
        }
    }
    // Each folder: a third of the files, each with its current copy, dated copy and list.
    for (const QString &folder : folders)
        EXPECT_EQ(folderEntries(tempPath(u"Plan/"_s + folder)).size(), 3 * (kFiles / 3)) << folder.toStdString();
}

TEST_F(TLUploadOperationTest, SecurePlanStoresEachFileEncipheredUnderItsOwnVector)
{
    const QByteArray key(TLCipherContext::kKeyLength, '\x5a');
    const QByteArray plain = QByteArray("the same plain text in both files ").repeated(2000);
    QByteArray storedBytes[2];
    for (int i = 0; i < 2; ++i) {
        const QString name = i == 0 ? u"a.txt"_s : u"b.txt"_s;
        const QString source = writeSource(plain, 0, name);
        TLTransferRequest r = request(source, 100, u"Users/al/"_s + name);
        r.isSecure = true;
        r.key = key;
        auto operation = run(r);
        ASSERT_EQ(operation->state(), TLTransferStateSucceeded);
        EXPECT_EQ(operation->size(), quint64(plain.size()));
        storedBytes[i] = fileContents(stored(name));
        const QList<TLVersionInfo> versions = storedVersions(u"Users/al/"_s + name);
        ASSERT_EQ(versions.size(), 1);
        EXPECT_TRUE(versions.last().encrypted().toBool());
        EXPECT_EQ(versions.last().actualSize().toULongLong(), quint64(plain.size()));

        EXPECT_EQ(storedBytes[i].size(), TLCipherContext::encipheredLength(plain.size()));
        EXPECT_EQ(storedBytes[i].indexOf("the same plain text"), -1);
        TLCipherContext decipher;
        decipher.initDecryption(key);
        EXPECT_EQ(decipher.update(storedBytes[i]).toByteArray(), plain);
    }
    EXPECT_NE(storedBytes[0], storedBytes[1]);

    // Without the key nothing is tried.
    const QString source = writeSource("text", 0, u"c.txt"_s);
    TLTransferRequest r = request(source, 100, u"Users/al/c.txt"_s);
    r.isSecure = true;
    auto operation = run(r);
    EXPECT_EQ(operation->state(), TLTransferStateFailed);
    EXPECT_FALSE(QFileInfo::exists(stored(u"c.txt"_s)));
}

TEST_F(TLUploadOperationTest, DaemonFactoryMakesUploadsForAddAndReplace)
{
    const QString source = writeSource("text", 0);
    TLTransferRequest r = request(source, 100);
    r.operation = TLTransferRequest::Add;
    TLTransferOperationPtr operation = TLTransferOperationFactory::daemonFactory().makeOperation(r);
    ASSERT_NE(dynamic_cast<TLUploadOperation *>(operation.get()), nullptr);
    operation->execute();
    EXPECT_EQ(operation->state(), TLTransferStateSucceeded);
    EXPECT_EQ(fileContents(stored(u"report.txt"_s)), "text");

    r.operation = TLTransferRequest::UpdateMetadata;
    EXPECT_EQ(dynamic_cast<TLUploadOperation *>(TLTransferOperationFactory::daemonFactory().makeOperation(r).get()),
              nullptr);
}

TEST_F(TLUploadOperationTest, VersionsBeyondTheLimitGoAfterTheListIsWritten)
{
    // Four uploads with two older versions kept: the first copy goes, and its bytes are reported.
    const QString source = writeSource("version 0", 0);
    const QByteArray contents[] = {"version 0", "version one", "version two!", "version three"};
    quint64 deleted = 0;
    for (int i = 0; i < 4; ++i) {
        writeSource(contents[i], 60 * i);
        TLTransferRequest r = request(source, 100 * (i + 1));
        r.versionLimit = 2;
        auto operation = run(r);
        ASSERT_EQ(operation->state(), TLTransferStateSucceeded) << i;
        deleted = operation->deletedVersionsSize();
    }
    EXPECT_EQ(deleted, quint64(contents[0].size()));
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)),
              (QStringList{kMeta, u"report.txt"_s, datedName(200), datedName(300)}));
    EXPECT_EQ(fileContents(stored(datedName(200))), contents[1]);
    EXPECT_EQ(fileContents(stored(datedName(300))), contents[2]);
    EXPECT_EQ(fileContents(stored(u"report.txt"_s)), contents[3]);
    EXPECT_EQ(storedVersions().size(), 3);
}

TEST_F(TLUploadOperationTest, AbortDuringTheCopyLeavesNoTraceAndNoRecord)
{
    const QString source = writeSource("first text", 0);
    ASSERT_EQ(run(request(source, 100))->state(), TLTransferStateSucceeded);
    const QStringList entriesBefore = folderEntries(tempPath(u"Plan/Users/al"_s));

    writeSource(QByteArray(4 << 20, 'b'), 60);
    TLUploadOperation operation(request(source, 200), &monitor);
    std::thread aborting;
    bool abortLeftTransferring = false;
    operation.setProgressCallback([&] {
        if (aborting.joinable())
            return;
        aborting = std::thread([&] {
            abortLeftTransferring = operation.abort(std::chrono::steady_clock::now() + std::chrono::seconds(30));
        });
        // The abort asks at once; the copy sees it at its next progress report.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    operation.execute();
    aborting.join();
    EXPECT_TRUE(abortLeftTransferring);
    EXPECT_EQ(operation.state(), TLTransferStateAborted);
    EXPECT_FALSE(operation.errInfo());
    EXPECT_EQ(folderEntries(tempPath(u"Plan/Users/al"_s)), entriesBefore);
    EXPECT_EQ(fileContents(stored(u"report.txt"_s)), "first text");
}

namespace {

// Turns the unnamed copy off for one scope, as on a file system without unnamed files.
struct NamedCopiesOnly {
    NamedCopiesOnly() { FSCopySetUnnamedFiles(false); }
    ~NamedCopiesOnly() { FSCopySetUnnamedFiles(true); }
};

} // namespace

TEST_F(TLUploadOperationTest, ACopyKilledPartWayLeavesNothingInTheFolder)
{
    if (!testsupport::makesUnnamedFiles(tempDir()))
        GTEST_SKIP() << "the test folder's file system makes no files without a name";
    const QString source = writeSource("first text", 0);
    ASSERT_EQ(run(request(source, 100))->state(), TLTransferStateSucceeded);
    const QString folder = tempPath(u"Plan/Users/al"_s);
    const QStringList entriesBefore = folderEntries(folder);
    writeSource(QByteArray(4 << 20, 'b'), 60);
    const TLTransferRequest second = request(source, 200);

    // The named fallback shows the hidden temporary file while it is written; the unnamed copy
    // shows nothing until it is whole.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed copy" : "named fallback");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The upload runs in a process of its own, stopped for good at its first progress
            // report, to be killed there.
            ::close(ready[0]);
            FSCopySetUnnamedFiles(unnamed);
            TLUploadOperation operation(second, nullptr);
            operation.setProgressCallback([&] {
                const char byte = 1;
                if (::write(ready[1], &byte, 1) != 1)
                    ::_exit(2);
                for (;;)
                    ::pause();
            });
            operation.execute();
            ::_exit(1); // the copy ended without a progress report
        }
        ::close(ready[1]);
        struct pollfd wait {ready[0], POLLIN, 0};
        char byte = 0;
        const bool copying = ::poll(&wait, 1, 60000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        const QStringList whileCopying = folderEntries(folder);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(copying) << "the upload never reported progress";
        ASSERT_TRUE(WIFSIGNALED(status));

        if (unnamed) {
            EXPECT_EQ(whileCopying, entriesBefore);
            EXPECT_EQ(folderEntries(folder), entriesBefore);
        } else {
            const QStringList extra = QStringList(whileCopying).filter(QRegularExpression(u"^\\.\\d{16}$"_s));
            EXPECT_EQ(extra.size(), 1) << qPrintable(whileCopying.join(u", "_s));
            for (const QString &name : extra)
                QFile::remove(folder + u'/' + name);
        }
        EXPECT_EQ(fileContents(stored(u"report.txt"_s)), "first text");
        EXPECT_EQ(storedVersions().size(), 1);
    }
}

TEST_F(TLUploadOperationTest, TheNamedFallbackStoresVersionsAndCleansUpAnAbort)
{
    const NamedCopiesOnly namedOnly;
    const QString source = writeSource("first text", 0);
    ASSERT_EQ(run(request(source, 100))->state(), TLTransferStateSucceeded);
    writeSource("second text", 60);
    ASSERT_EQ(run(request(source, 200))->state(), TLTransferStateSucceeded);
    const QString folder = tempPath(u"Plan/Users/al"_s);
    const QStringList entries{kMeta, u"report.txt"_s, datedName(100)};
    EXPECT_EQ(folderEntries(folder), entries);
    EXPECT_EQ(fileContents(stored(u"report.txt"_s)), "second text");
    EXPECT_EQ(fileContents(stored(datedName(100))), "first text");

    // A copy stopped part-way removes its named temporary file.
    writeSource(QByteArray(4 << 20, 'c'), 120);
    TLUploadOperation operation(request(source, 300), &monitor);
    QStringList whileCopying;
    operation.setProgressCallback([&] {
        if (whileCopying.isEmpty())
            whileCopying = folderEntries(folder);
        operation.abort(std::chrono::steady_clock::now());
    });
    operation.execute();
    EXPECT_EQ(operation.state(), TLTransferStateAborted);
    EXPECT_EQ(whileCopying.size(), entries.size() + 1);
    EXPECT_EQ(folderEntries(folder), entries);
}

TEST_F(TLUploadOperationTest, AnyFailingDestinationCallLeavesEveryStoredVersionWholeAndListed)
{
    // What each call of an upload that replaces a file with two stored versions (one older
    // version kept, so the oldest goes) does when it fails: either the upload fails and every
    // stored copy and the list are as they were, or its failure is harmless and the upload
    // stores the new version fully. The same for an upload of the file as new (a catalogue made
    // again), which copies before it looks at the name.
    enum Outcome { Fails, FailsForGood, Stores, StoresLeavingTheOldest };
    struct Row {
        const char *operation;
        int nth;
        Outcome outcome;
    };
    const std::vector<Row> replacing = {
        {"canUploadFile", 1, FailsForGood},              // read as a path too long
        {"folderAtPath", 1, Fails},                       // the folder, looked up once
        {"itemStatus", 1, Fails},                         // what has the current name
        {"itemStatus", 2, Stores},                        // of the list: unknown, read anyway
        {"contentOfFile", 1, Fails},                      // the list cannot be read
        {"upload", 1, Fails},
        {"renameFile", 1, Fails},                         // keeping the current copy
        {"replaceFile", 1, Fails},                        // the new copy into place
        {"createFileUnsynced", 1, Fails},                 // the new list
        {"removeFile", 1, StoresLeavingTheOldest},        // the oldest copy, after the list
    };
    std::vector<Row> adding = replacing;
    adding.insert(adding.begin() + 2, Row{"upload", 1, Fails}); // the copy the taken name refuses
    adding[6].nth = 2;                                          // the copy under a temporary name
    TLFailingFileManager failing(manager);
    const QByteArray first = "first text", second = "second, longer text", third = "the third text";
    const auto prepare = [&](const QString &dest, TLTransferRequest::Operation kind) {
        QString source;
        for (const auto &[content, at] : {std::pair{first, 0}, std::pair{second, 60}}) {
            source = writeSource(content, at);
            TLTransferRequest r = request(source, 100 + at, dest);
            r.versionLimit = 1;
            EXPECT_EQ(run(r)->state(), TLTransferStateSucceeded);
        }
        writeSource(third, 120);
        TLTransferRequest r = request(source, 300, dest);
        r.versionLimit = 1;
        r.fileManager = &failing;
        r.operation = kind;
        return r;
    };

    for (const auto &[kind, table] : {std::pair{TLTransferRequest::Replace, replacing}, std::pair{TLTransferRequest::Add, adding}}) {
        const QString prefix = kind == TLTransferRequest::Add ? u"added-"_s : QString();
        // The calls the upload makes: every one has its row.
        QList<TLFailingFileManager::Call> calls;
        {
            const TLTransferRequest r = prepare(u"Users/al/recorded"_s + prefix + u"/report.txt"_s, kind);
            failing.failCall(QString(), 0);
            ASSERT_EQ(run(r)->state(), TLTransferStateSucceeded);
            calls = failing.calls();
        }
        QStringList recorded, tabled;
        for (const TLFailingFileManager::Call &call : calls)
            recorded << call.operation + u'#' + QString::number(call.nth);
        for (const auto &row : table)
            tabled << QString::fromLatin1(row.operation) + u'#' + QString::number(row.nth);
        ASSERT_EQ(recorded, tabled);

        for (const auto &row : table) {
            const QString operation = QString::fromLatin1(row.operation);
            SCOPED_TRACE(qPrintable(prefix + operation + u" #"_s + QString::number(row.nth)));
            const QString folderName = u"Users/al/"_s + prefix + operation + QString::number(row.nth);
            const QString dest = folderName + u"/report.txt"_s;
            const QString folder = tempPath(u"Plan/"_s + folderName);
            const TLTransferRequest r = prepare(dest, kind);
            const QList<TLVersionInfo> versionsBefore = storedVersions(dest);
            ASSERT_EQ(versionsBefore.size(), 2);
            const QStringList entriesBefore = folderEntries(folder);
            const QByteArray listBefore = fileContents(folder + u'/' + kMeta);

            failing.failCall(operation, row.nth);
            const auto upload = run(r);
            EXPECT_TRUE(failing.failed());
            failing.failCall(QString(), 0);

            if (row.outcome == Fails || row.outcome == FailsForGood) {
                EXPECT_EQ(upload->state(), row.outcome == Fails ? TLTransferStateFailed : TLTransferStateFailedNoRetry);
                // A destination call failing is what a destination that does not answer or an
                // I/O error does: it counts toward letting the destination go.
                EXPECT_EQ(upload->failedPermanently(), row.outcome == FailsForGood);
                ASSERT_TRUE(upload->errInfo());
                EXPECT_EQ(upload->errInfo()->path(), r.sourcePath);
                EXPECT_EQ(folderEntries(folder), entriesBefore);
                EXPECT_EQ(fileContents(folder + u'/' + kMeta), listBefore);
                EXPECT_EQ(fileContents(folder + u"/report.txt"_s), second);
                EXPECT_EQ(fileContents(folder + u'/' + datedName(100)), first);
                continue;
            }
            EXPECT_EQ(upload->state(), TLTransferStateSucceeded);
            const QList<TLVersionInfo> versions = storedVersions(dest);
            ASSERT_EQ(versions.size(), 2);
            EXPECT_EQ(versions.first().id(), versionsBefore.last().id());
            EXPECT_EQ(fileContents(folder + u"/report.txt"_s), third);
            EXPECT_EQ(fileContents(folder + u'/' + datedName(160)), second);
            QStringList entries{kMeta, u"report.txt"_s, datedName(160)};
            if (row.outcome == StoresLeavingTheOldest)
                entries << datedName(100); // not listed any more; the destination scan tidies it
            entries.sort();
            EXPECT_EQ(folderEntries(folder), entries);
        }
    }
}
