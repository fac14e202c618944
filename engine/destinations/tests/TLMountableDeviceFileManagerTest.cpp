#include "engine/destinations/TLMountableDeviceFileManager.h"

#include "engine/destinations/TLDeviceFolder.h"
#include "engine/model/base/TLException.h"
#include "engine/model/copy/FSCopyFileObject.h"
#include "engine/model/copy/TLFSFileCopyOperation.h"
#include "engine/model/files/NSCatFileManager.h"
#include "platform/fs/FileRef.h"
#include "platform/core/Identifiers.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/SystemRoots.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/ScopedTmpfs.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray bytes(const QString &path)
{
    return QFile::encodeName(path);
}

using testsupport::lstatOf;
using testsupport::setLocked;
using testsupport::fileContents;
using testsupport::folderEntries;

bool isRoot()
{
    return ::geteuid() == 0;
}

// A manager on <temp>/Volume/Backups with the plan folder Tolvane/Plan below it.
class TLMountableDeviceFileManagerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        base = QDir(tempDir()).canonicalPath();
        root = base + u"/Volume/Backups"_s;
        plan = root + u"/Tolvane/Plan"_s;
        QDir().mkpath(root);
        manager.setMountPath(u"/"_s);
        manager.setRootPath(root);
        manager.setDeviceRootPath(u"Tolvane/Plan"_s);
    }
    QString write(const QString &path, const QByteArray &data) const
    {
        QDir().mkpath(path.left(path.lastIndexOf(u'/')));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
        f.write(data);
        return path;
    }
    // Runs a transfer and answers the exception it raised (nullopt when it succeeded).
    template <class F>
    std::optional<TLException> raised(F f)
    {
        try {
            f();
        } catch (const TLException &e) {
            return e;
        }
        return std::nullopt;
    }

    QString base, root, plan;
    TLMountableDeviceFileManager manager;
};

TEST(TLMountableDeviceFileManager, FieldsAndPathLimit)
{
    TLMountableDeviceFileManager manager;
    EXPECT_EQ(manager.uid(), qint32(::getuid()));
    EXPECT_EQ(manager.gid(), qint32(::getgid()));
    EXPECT_TRUE(manager.fullPath().isNull());
    EXPECT_EQ(manager.maxFilePathLength(), 0u);
    EXPECT_FALSE(manager.versionsFromFileManager());
    EXPECT_EQ(manager.versionsCountForPath(u"a"_s), 0u);
    EXPECT_TRUE(manager.supportsDiskSpaceInfo());

    manager.setDeviceRootPath(u"Tolvane/Plan"_s);
    EXPECT_TRUE(manager.fullPath().isNull());
    manager.setRootPath(u"/Volumes/Disk/Backups"_s);
    EXPECT_EQ(manager.fullPath(), u"/Volumes/Disk/Backups/Tolvane/Plan"_s);
    manager.setDeviceRootPath(u"Plan2"_s);
    EXPECT_EQ(manager.fullPath(), u"/Volumes/Disk/Backups/Plan2"_s);
    manager.setDeviceRootPath(u"Tolvane/Plan"_s);

    // 21 + 12 + 2 characters of the folders, so a limit of 100 leaves 65 for the path.
    EXPECT_FALSE(manager.canUploadFile(QString(50, u'p'))); // no limit set yet
    manager.setMaxFilePathLength(100);
    EXPECT_TRUE(manager.canUploadFile(QString(50, u'p')));
    EXPECT_TRUE(manager.canUploadFile(QString(65, u'p')));
    EXPECT_FALSE(manager.canUploadFile(QString(66, u'p')));
    EXPECT_FALSE(manager.canUploadFile(QString(70, u'p')));
}

TEST_F(TLMountableDeviceFileManagerTest, RecursiveCreationMakesEveryLevelWithTheOwner)
{
    EXPECT_FALSE(manager.existsDirectory(u"/"_s));
    if (isRoot()) {
        manager.setUID(1234);
        manager.setGID(5678);
    }
    ASSERT_TRUE(manager.createRecursiveDirectoryAtPath(u"/Users/ann/Documents"_s));
    EXPECT_TRUE(manager.existsDirectory(u"/"_s));
    EXPECT_TRUE(manager.existsDirectory(u"Users/ann/Documents"_s));
    if (isRoot()) {
        for (const QString &level : QStringList{root + u"/Tolvane"_s, plan, plan + u"/Users/ann/Documents"_s}) {
            EXPECT_EQ(lstatOf(level).st_uid, 1234u) << qPrintable(level);
            EXPECT_EQ(lstatOf(level).st_gid, 5678u) << qPrintable(level);
        }
    }
    EXPECT_TRUE(manager.createRecursiveDirectoryAtPath(u"/Users/ann/Documents"_s)); // already there
    EXPECT_TRUE(manager.createDirectoryAtPath(u"Users/ann"_s));
    EXPECT_TRUE(manager.createDirectoryAtPath(u"Users/bob"_s));
    EXPECT_FALSE(manager.createDirectoryAtPath(u"Users/carl/Desktop"_s)); // one level only
}

TEST_F(TLMountableDeviceFileManagerTest, CreationRefusesFilesAndLinksInTheWay)
{
    write(plan + u"/Users/file"_s, "a file");
    {
        testsupport::CaptureLogSink log;
        EXPECT_FALSE(manager.createRecursiveDirectoryAtPath(u"Users/file"_s));
        EXPECT_TRUE(log.contains(u"Cannot create directory at destination. Reason: a file with the same name already exists"_s));
    }
    {
        testsupport::CaptureLogSink log;
        EXPECT_FALSE(manager.createRecursiveDirectoryAtPath(u"Users/file/below"_s));
        EXPECT_TRUE(log.texts(platform::LogLevel::Error).contains(u"Cannot create directory at destination"_s));
    }
    // The file in the way keeps its owner: only folders the manager made get one.
    if (isRoot()) {
        ASSERT_EQ(::chown(bytes(plan + u"/Users/file"_s).constData(), 999, 999), 0);
        manager.setUID(1234);
    }
    EXPECT_FALSE(manager.createDirectoryAtPath(u"Users/file"_s));
    if (isRoot()) {
        EXPECT_EQ(lstatOf(plan + u"/Users/file"_s).st_uid, 999u);
    }

    // A link planted on the way is never followed: nothing appears where it points.
    QDir().mkpath(base + u"/elsewhere"_s);
    ASSERT_EQ(::symlink(bytes(base + u"/elsewhere"_s).constData(), bytes(plan + u"/Linked"_s).constData()), 0);
    EXPECT_FALSE(manager.createRecursiveDirectoryAtPath(u"Linked/deeper"_s));
    EXPECT_FALSE(manager.createDirectoryAtPath(u"Linked/deeper"_s));
    EXPECT_FALSE(manager.createFile(u"Linked/file"_s, "x"));
    EXPECT_FALSE(manager.existsDirectory(u"Linked"_s));
    EXPECT_TRUE(manager.existsFile(u"Linked"_s));
    EXPECT_TRUE(folderEntries(base + u"/elsewhere"_s).isEmpty());
    // Nor does ".." lead out of the plan folder.
    EXPECT_FALSE(manager.createDirectoryAtPath(u"../Escaped"_s));
    EXPECT_FALSE(manager.existsDirectory(u".."_s));
    EXPECT_FALSE(QFile::exists(root + u"/Tolvane/Escaped"_s));
}

TEST_F(TLMountableDeviceFileManagerTest, FoldersOnTheWayGetTheOwnersAndModesAskedForAndAreMendedWhenFoundWithOthers)
{
    if (!isRoot())
        GTEST_SKIP() << "giving folders owners needs root";
    manager.setUID(1234);
    manager.setGID(5678);
    struct Level {
        QString path;
        std::optional<TLFolderOwners::Owner> asked; // nullopt: the manager's owner, 0700
        TLFolderOwners::Owner expected;
    };
    const QList<Level> levels = {
        {plan + u"/Users"_s, std::nullopt, {1234, 5678, 0700}},
        {plan + u"/Users/ann"_s, TLFolderOwners::Owner{4242, 4242, 0755}, {4242, 4242, 0755}},
        {plan + u"/Users/ann/Private"_s, TLFolderOwners::Owner{4242, 4343, 02750}, {4242, 4343, 02750}},
    };
    TLFolderOwners owners;
    owners.of = [&](qsizetype components) { return levels.value(components - 1).asked; };
    const auto expectLevels = [&](const char *when) {
        for (const Level &level : levels) {
            const struct stat st = lstatOf(level.path);
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << when << " " << qPrintable(level.path);
            EXPECT_EQ(st.st_uid, level.expected.uid) << when << " " << qPrintable(level.path);
            EXPECT_EQ(st.st_gid, level.expected.gid) << when << " " << qPrintable(level.path);
            EXPECT_EQ(st.st_mode & 07777, level.expected.mode) << when << " " << qPrintable(level.path);
        }
    };
    const std::unique_ptr<TLDeviceFolder> made = manager.folderAtPathWithOwners(u"/Users/ann/Private"_s, owners);
    ASSERT_NE(made, nullptr);
    expectLevels("made");
    // The plan folder and those above it are made as always.
    EXPECT_EQ(lstatOf(plan).st_uid, 1234u);

    // Found with another owner and mode (as an older build made them): mended.
    for (const Level &level : levels) {
        ASSERT_EQ(::chown(bytes(level.path).constData(), 0, 0), 0);
        ASSERT_EQ(::chmod(bytes(level.path).constData(), 0755), 0);
    }
    ASSERT_NE(manager.folderAtPathWithOwners(u"Users/ann/Private"_s, owners), nullptr);
    expectLevels("mended");

    // A file or a link in the way fails the look-up and is left as it is, and so is where the link points.
    write(plan + u"/Users/file"_s, "a file");
    EXPECT_EQ(manager.folderAtPathWithOwners(u"Users/file/below"_s, owners), nullptr);
    EXPECT_TRUE(QFileInfo(plan + u"/Users/file"_s).isFile());
    QDir().mkpath(base + u"/elsewhere"_s);
    ASSERT_EQ(::chmod(bytes(base + u"/elsewhere"_s).constData(), 0711), 0);
    ASSERT_EQ(::symlink(bytes(base + u"/elsewhere"_s).constData(), bytes(plan + u"/Users/ann/Linked"_s).constData()), 0);
    TLFolderOwners open;
    open.of = [](qsizetype) { return TLFolderOwners::Owner{4242, 4242, 0777}; };
    EXPECT_EQ(manager.folderAtPathWithOwners(u"Users/ann/Linked/deeper"_s, open), nullptr);
    EXPECT_EQ(manager.folderAtPathWithOwners(u"Users/ann/Linked"_s, open), nullptr);
    EXPECT_TRUE(folderEntries(base + u"/elsewhere"_s).isEmpty());
    EXPECT_EQ(lstatOf(base + u"/elsewhere"_s).st_mode & 07777, 0711u);
    EXPECT_EQ(lstatOf(base + u"/elsewhere"_s).st_uid, 0u);
}

TEST_F(TLMountableDeviceFileManagerTest, ADownloadCopiesTheStoredFileItOpenedAndOpensOnlyRegularFiles)
{
    // A restore opens the stored file once: its size and its copy are of that very file, even
    // once another file has taken its name. A taken local name is kept unless replacing is asked.
    ASSERT_TRUE(manager.createRecursiveDirectoryAtPath(u"Users/ann"_s));
    std::unique_ptr<TLDeviceFolder> folder = manager.folderAtPath(u"Users/ann"_s, TLFolderLookup::Existing);
    ASSERT_NE(folder, nullptr);
    const QString stored = write(plan + u"/Users/ann/report.txt"_s, "stored bytes");
    ASSERT_EQ(::setxattr(bytes(stored).constData(), "user.origin", "here", 4, 0), 0);
    ASSERT_TRUE(QDir().mkpath(base + u"/restore"_s));
    platform::fs::FileRef local;
    ASSERT_EQ(platform::fs::FileRef::resolve(bytes(base + u"/restore"_s), &local), platform::fs::status::noErr);
    const auto download = [&](const QString &localName, bool mayReplace) {
        struct statx status {};
        const int fd = folder->openForDownload(u"report.txt"_s, &status);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(status.stx_size, 12u);
        write(base + u"/other.txt"_s, "another file, longer");
        EXPECT_EQ(::rename(bytes(base + u"/other.txt"_s).constData(), bytes(stored).constData()), 0);
        std::optional<TLException> e = raised([&] {
            folder->downloadOpened(fd, status, u"report.txt"_s, local, base + u"/restore"_s, localName, ::geteuid(),
                                   ::getegid(), nullptr, mayReplace);
        });
        ::close(fd);
        write(stored, "stored bytes");
        return e;
    };
    EXPECT_FALSE(download(u"report.txt"_s, false).has_value());
    EXPECT_EQ(fileContents(base + u"/restore/report.txt"_s), "stored bytes");
    char origin[16] = {};
    EXPECT_EQ(::getxattr(bytes(base + u"/restore/report.txt"_s).constData(), "user.origin", origin, sizeof origin), 4);

    write(base + u"/restore/taken.txt"_s, "kept");
    const std::optional<TLException> taken = download(u"taken.txt"_s, false);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->name(), kTLFileAlreadyExistsException);
    EXPECT_EQ(fileContents(base + u"/restore/taken.txt"_s), "kept");
    EXPECT_FALSE(download(u"taken.txt"_s, true).has_value());
    EXPECT_EQ(fileContents(base + u"/restore/taken.txt"_s), "stored bytes");
    EXPECT_EQ(folderEntries(base + u"/restore"_s), (QStringList{u"report.txt"_s, u"taken.txt"_s}));

    // Anything but a regular file is left to the download by name: a link is never followed,
    // and a FIFO does not block the open.
    ASSERT_EQ(::symlink("report.txt", bytes(plan + u"/Users/ann/link"_s).constData()), 0);
    ASSERT_EQ(::mkfifo(bytes(plan + u"/Users/ann/fifo"_s).constData(), 0644), 0);
    ASSERT_TRUE(QDir().mkpath(plan + u"/Users/ann/sub"_s));
    for (const QString &name : {u"link"_s, u"fifo"_s, u"sub"_s, u"missing"_s, u""_s, u".."_s, u"../ann/report.txt"_s}) {
        SCOPED_TRACE(qPrintable(name));
        struct statx status {};
        EXPECT_EQ(folder->openForDownload(name, &status), -1);
    }
}

TEST_F(TLMountableDeviceFileManagerTest, FoldersAreFoundOnceAndReachOnlyTheirOwnItems)
{
    // Made with its missing parents only when asked; a file or a link in the way is never a folder.
    EXPECT_EQ(manager.folderAtPath(u"Users/al"_s, TLFolderLookup::Existing), nullptr);
    std::unique_ptr<TLDeviceFolder> folder = manager.folderAtPath(u"Users/al"_s, TLFolderLookup::CreateMissing);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->path(), u"Users/al"_s);
    write(plan + u"/Users/file"_s, "a file");
    QDir().mkpath(base + u"/elsewhere"_s);
    ASSERT_EQ(::symlink(bytes(base + u"/elsewhere"_s).constData(), bytes(plan + u"/Linked"_s).constData()), 0);
    for (const QString &path : {u"Users/file"_s, u"Users/file/below"_s, u"Linked"_s, u"Linked/deeper"_s, u"../Tolvane"_s}) {
        SCOPED_TRACE(qPrintable(path));
        EXPECT_EQ(manager.folderAtPath(path, TLFolderLookup::CreateMissing), nullptr);
    }
    EXPECT_TRUE(folderEntries(base + u"/elsewhere"_s).isEmpty());

    // The items of the folder, by name.
    ASSERT_TRUE(folder->createFileUnsynced(u"report.txt"_s, "first"));
    ASSERT_TRUE(folder->createFileUnsynced(u"report.txt"_s, "second, longer"));
    EXPECT_EQ(folder->contentOfFile(u"report.txt"_s), QByteArray("second, longer"));
    EXPECT_EQ(folder->itemStatus(u"report.txt"_s).type, TLDeviceFolder::ItemType::File);
    EXPECT_EQ(folder->itemStatus(u"report.txt"_s).size, 14u);
    EXPECT_EQ(folder->itemStatus(u"missing"_s).type, TLDeviceFolder::ItemType::Missing);
    ASSERT_TRUE(QDir().mkpath(plan + u"/Users/al/sub"_s));
    EXPECT_EQ(folder->itemStatus(u"sub"_s).type, TLDeviceFolder::ItemType::Folder);
    ASSERT_TRUE(folder->createFileUnsynced(u"other"_s, "other"));
    EXPECT_FALSE(folder->renameFile(u"report.txt"_s, u"other"_s)); // never replaces
    EXPECT_FALSE(folder->replaceFile(u"sub"_s, u"moved"_s));       // a folder is never moved by it
    EXPECT_FALSE(folder->replaceFile(u"report.txt"_s, u"sub"_s));  // nor replaced
    ASSERT_TRUE(folder->replaceFile(u"report.txt"_s, u"other"_s));
    EXPECT_EQ(fileContents(plan + u"/Users/al/other"_s), "second, longer");
    EXPECT_EQ(folderEntries(plan + u"/Users/al"_s), (QStringList{u"other"_s, u"sub"_s}));

    // A name that is not one entry of the folder reaches nothing, inside the plan or out of it.
    write(plan + u"/Users/victim"_s, "keep");
    for (const QString &name : {u""_s, u"."_s, u".."_s, u"../victim"_s, u"sub/x"_s}) {
        SCOPED_TRACE(qPrintable(name));
        EXPECT_EQ(folder->itemStatus(name).type, TLDeviceFolder::ItemType::Missing);
        EXPECT_EQ(folder->contentOfFile(name), std::nullopt);
        EXPECT_FALSE(folder->createFileUnsynced(name, "x"));
        EXPECT_FALSE(folder->renameFile(u"other"_s, name));
        EXPECT_FALSE(folder->replaceFile(u"other"_s, name));
        EXPECT_FALSE(folder->removeFile(name));
    }
    EXPECT_EQ(fileContents(plan + u"/Users/victim"_s), "keep");
    EXPECT_EQ(folderEntries(plan + u"/Users/al"_s), (QStringList{u"other"_s, u"sub"_s}));

    // The folder stays the one found, even when its path is taken over by a link meanwhile.
    ASSERT_TRUE(QDir().rename(plan + u"/Users/al"_s, plan + u"/Users/al-moved"_s));
    ASSERT_EQ(::symlink(bytes(base + u"/elsewhere"_s).constData(), bytes(plan + u"/Users/al"_s).constData()), 0);
    ASSERT_TRUE(folder->createFileUnsynced(u"late"_s, "late"));
    EXPECT_TRUE(folder->removeFile(u"sub"_s));
    EXPECT_EQ(folderEntries(plan + u"/Users/al-moved"_s), (QStringList{u"late"_s, u"other"_s}));
    EXPECT_TRUE(folderEntries(base + u"/elsewhere"_s).isEmpty());
}

// A folder found from the folder above it is a folder of that very name there: a file, a
// link (to a folder or not), a missing name or a name that is not one entry finds nothing, and
// a name that differs from another by an initial U+FEFF finds its own folder.
TEST_F(TLMountableDeviceFileManagerTest, SubfoldersAreFoundFromTheirParentWithoutFollowingLinks)
{
    ASSERT_TRUE(QDir().mkpath(plan + u"/Users/al/sub/deeper"_s));
    ASSERT_TRUE(QDir().mkpath(plan + u"/Users/al/\uFEFFsub"_s));
    write(plan + u"/Users/al/sub/inside"_s, "plain");
    write(plan + u"/Users/al/\uFEFFsub/inside"_s, "marked");
    write(plan + u"/Users/al/file"_s, "a file");
    QDir().mkpath(base + u"/elsewhere"_s);
    write(base + u"/elsewhere/inside"_s, "outside");
    ASSERT_EQ(::symlink(bytes(base + u"/elsewhere"_s).constData(), bytes(plan + u"/Users/al/linked"_s).constData()), 0);
    ASSERT_EQ(::symlink("sub", bytes(plan + u"/Users/al/relative"_s).constData()), 0);
    std::unique_ptr<TLDeviceFolder> folder = manager.folderAtPath(u"/Users/al"_s, TLFolderLookup::Existing);
    ASSERT_NE(folder, nullptr);

    for (const QString &name : {u"file"_s, u"linked"_s, u"relative"_s, u"missing"_s, u""_s, u"."_s, u".."_s,
                                u"sub/deeper"_s}) {
        SCOPED_TRACE(qPrintable(name));
        EXPECT_EQ(folder->existingSubfolder(name), nullptr);
    }
    struct Found {
        QString name;
        QByteArray inside;
    };
    for (const Found &found : {Found{u"sub"_s, "plain"}, Found{u"\uFEFFsub"_s, "marked"}}) {
        SCOPED_TRACE(qPrintable(found.name));
        const std::unique_ptr<TLDeviceFolder> sub = folder->existingSubfolder(found.name);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->path(), u"/Users/al/"_s + found.name);
        EXPECT_EQ(sub->contentOfFile(u"inside"_s), found.inside);
    }
    // A step further down, from the folder found.
    const std::unique_ptr<TLDeviceFolder> deeper = folder->existingSubfolder(u"sub"_s)->existingSubfolder(u"deeper"_s);
    ASSERT_NE(deeper, nullptr);
    EXPECT_EQ(deeper->itemStatus(u"nothing"_s).type, TLDeviceFolder::ItemType::Missing);
    EXPECT_TRUE(deeper->createFileUnsynced(u"made"_s, "made"));
    EXPECT_EQ(fileContents(plan + u"/Users/al/sub/deeper/made"_s), "made");
}

TEST_F(TLMountableDeviceFileManagerTest, RecursiveDeletionTakesEmptyParentsOnly)
{
    manager.setDeviceRootPath(QString());
    write(root + u"/Tolvane/PlanA/Users/f"_s, "a");
    write(root + u"/Tolvane/PlanB/Users/g"_s, "b");

    EXPECT_TRUE(manager.deleteRecursiveDirectoryAtPath(u"/Tolvane/PlanA"_s));
    EXPECT_FALSE(QFile::exists(root + u"/Tolvane/PlanA"_s));
    EXPECT_EQ(fileContents(root + u"/Tolvane/PlanB/Users/g"_s), "b"); // the sibling stays, and so its parent

    EXPECT_TRUE(manager.deleteRecursiveDirectoryAtPath(u"/Tolvane/PlanB"_s));
    EXPECT_FALSE(QFile::exists(root + u"/Tolvane"_s));
    EXPECT_TRUE(QFile::exists(root));

    // Without a leading "/" the first component stays.
    write(root + u"/Keep/Gone/x"_s, "x");
    EXPECT_TRUE(manager.deleteRecursiveDirectoryAtPath(u"Keep/Gone"_s));
    EXPECT_TRUE(QFile::exists(root + u"/Keep"_s));
    EXPECT_FALSE(QFile::exists(root + u"/Keep/Gone"_s));

    testsupport::CaptureLogSink log;
    EXPECT_FALSE(manager.deleteRecursiveDirectoryAtPath(u"/Missing/Plan"_s));
    EXPECT_TRUE(log.texts(platform::LogLevel::Error).contains(u"Cannot remove directory from destination"_s));
}

TEST_F(TLMountableDeviceFileManagerTest, FilesAreWrittenWholeAndReadBack)
{
    ASSERT_TRUE(manager.createRecursiveDirectoryAtPath(u"meta"_s));
    if (isRoot()) {
        manager.setUID(4321);
    }
    ASSERT_TRUE(manager.createFile(u"meta/settings.plist"_s, "first"));
    ASSERT_TRUE(manager.createFile(u"/meta/settings.plist"_s, "second, longer"));
    EXPECT_EQ(manager.contentOfFile(u"meta/settings.plist"_s), QByteArray("second, longer"));
    // Without the flush the file is replaced the same way.
    ASSERT_TRUE(manager.createFileUnsynced(u"meta/settings.plist"_s, "third"));
    ASSERT_TRUE(manager.createFileUnsynced(u"meta/settings.plist"_s, "fourth, longer"));
    EXPECT_EQ(manager.contentOfFile(u"meta/settings.plist"_s), QByteArray("fourth, longer"));
    EXPECT_EQ(folderEntries(plan + u"/meta"_s), QStringList{u"settings.plist"_s}); // no temporary file left
    EXPECT_EQ(lstatOf(plan + u"/meta/settings.plist"_s).st_mode & 0777, 0644u);
    if (isRoot()) {
        EXPECT_EQ(lstatOf(plan + u"/meta/settings.plist"_s).st_uid, 4321u);
    }
    ASSERT_TRUE(manager.createFile(u"meta/empty"_s, QByteArray("")));
    EXPECT_EQ(manager.contentOfFile(u"meta/empty"_s), QByteArray(""));

    testsupport::CaptureLogSink log;
    EXPECT_FALSE(manager.createFile(u"meta/nil"_s, QByteArray()));
    EXPECT_TRUE(log.contains(u"Data is nil."_s));
    EXPECT_FALSE(manager.createFile(u"missing/file"_s, "x"));
    EXPECT_TRUE(log.contains(u"Data is not nil."_s));

    // Only regular files are read: not a link (whatever it points at), not a FIFO.
    ASSERT_EQ(::symlink("/etc/hostname", bytes(plan + u"/meta/link"_s).constData()), 0);
    ASSERT_EQ(::mkfifo(bytes(plan + u"/meta/fifo"_s).constData(), 0600), 0);
    EXPECT_EQ(manager.contentOfFile(u"meta/link"_s), std::nullopt);
    EXPECT_EQ(manager.contentOfFile(u"meta/fifo"_s), std::nullopt);
    EXPECT_EQ(manager.contentOfFile(u"meta/missing"_s), std::nullopt);
    EXPECT_EQ(manager.contentOfFile(u"meta"_s), std::nullopt);
}

TEST_F(TLMountableDeviceFileManagerTest, AFileWriterKilledPartWayLeavesTheOldFileAndNothingElse)
{
    if (!testsupport::makesUnnamedFiles(tempDir()))
        GTEST_SKIP() << "the test folder's file system makes no files without a name";
    ASSERT_TRUE(manager.createRecursiveDirectoryAtPath(u"meta"_s));
    ASSERT_TRUE(manager.createFile(u"meta/settings.plist"_s, "first"));

    // The writer runs in a process of its own whose file size limit stops it (SIGXFSZ) part-way
    // through the new content. The named fallback leaves its temporary file; the unnamed write
    // leaves nothing.
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed write" : "named fallback");
        for (const bool sync : {true, false}) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                FSCopySetUnnamedFiles(unnamed);
                const struct rlimit limit {4096, 4096};
                ::setrlimit(RLIMIT_FSIZE, &limit);
                const QByteArray content(1 << 20, 'n');
                sync ? manager.createFile(u"meta/settings.plist"_s, content)
                     : manager.createFileUnsynced(u"meta/settings.plist"_s, content);
                ::_exit(1); // not stopped
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
            EXPECT_EQ(manager.contentOfFile(u"meta/settings.plist"_s), QByteArray("first"));
            const QStringList entries = folderEntries(plan + u"/meta"_s);
            if (unnamed) {
                EXPECT_EQ(entries, QStringList{u"settings.plist"_s});
            } else {
                EXPECT_EQ(entries.filter(u".tlfile-"_s).size(), 1) << qPrintable(entries.join(u", "_s));
                for (const QString &entry : entries.filter(u".tlfile-"_s))
                    QFile::remove(plan + u"/meta/"_s + entry);
            }
        }
    }
}

TEST_F(TLMountableDeviceFileManagerTest, ReplacingRenameTakesTheNameInOneStepAndNeverAFolder)
{
    write(plan + u"/dir/new"_s, "new");
    write(plan + u"/dir/current"_s, "current");
    write(plan + u"/dir/folder/inside"_s, "inside");
    write(plan + u"/outside"_s, "outside");
    ASSERT_EQ(::symlink("../outside", bytes(plan + u"/dir/link"_s).constData()), 0);

    // A folder is neither replaced nor moved, and the file stays where it was.
    EXPECT_FALSE(manager.replaceFile(u"dir/new"_s, u"folder"_s));
    EXPECT_EQ(fileContents(plan + u"/dir/folder/inside"_s), "inside");
    EXPECT_FALSE(manager.replaceFile(u"dir/folder"_s, u"current"_s));
    EXPECT_FALSE(manager.replaceFile(u"dir/new"_s, u"../outside"_s));
    EXPECT_EQ(fileContents(plan + u"/dir/new"_s), "new");

    // A link is replaced itself, never followed.
    write(plan + u"/dir/other"_s, "other");
    EXPECT_TRUE(manager.replaceFile(u"dir/other"_s, u"link"_s));
    EXPECT_EQ(fileContents(plan + u"/dir/link"_s), "other");
    EXPECT_EQ(fileContents(plan + u"/outside"_s), "outside");

    EXPECT_TRUE(manager.replaceFile(u"dir/new"_s, u"current"_s));
    EXPECT_EQ(fileContents(plan + u"/dir/current"_s), "new");
    EXPECT_FALSE(QFileInfo::exists(plan + u"/dir/new"_s));
    EXPECT_FALSE(manager.replaceFile(u"dir/missing"_s, u"current"_s));
}

TEST_F(TLMountableDeviceFileManagerTest, RenameRemoveSizeDateAndUnlock)
{
    write(plan + u"/dir/a"_s, "0123456789");
    write(plan + u"/dir/b"_s, "bee");
    const QDateTime before = manager.fileDate(u"dir/a"_s);
    ASSERT_TRUE(before.isValid());

    EXPECT_TRUE(manager.renameFile(u"dir/a"_s, u"a"_s)); // same name: nothing happens
    EXPECT_FALSE(manager.renameFile(u"dir/a"_s, u"b"_s)); // never over an existing item
    EXPECT_FALSE(manager.renameFile(u"dir/a"_s, u"../a"_s));
    EXPECT_EQ(fileContents(plan + u"/dir/b"_s), "bee");
    EXPECT_TRUE(manager.renameFile(u"dir/a"_s, u"c"_s));
    EXPECT_EQ(fileContents(plan + u"/dir/c"_s), "0123456789");
    EXPECT_FALSE(manager.renameFile(u"dir/a"_s, u"d"_s));

    EXPECT_EQ(manager.fileSize(u"dir/c"_s), 10u);
    EXPECT_EQ(manager.fileSize(u"dir/missing"_s), TLDeviceFileManagement::kUnknownFileSize);
    const QDateTime date = QDateTime(QDate(2005, 4, 29), QTime(12, 30, 15), Qt::UTC);
    manager.setFileDate(u"dir/c"_s, date);
    EXPECT_EQ(manager.fileDate(u"dir/c"_s), date);
    EXPECT_EQ(lstatOf(plan + u"/dir/c"_s).st_mtim.tv_sec, date.toSecsSinceEpoch());
    EXPECT_FALSE(manager.fileDate(u"dir/missing"_s).isValid());
    manager.setFileDate(u"dir/missing"_s, date); // ignored

    EXPECT_TRUE(manager.unlockFSItem(u"dir/c"_s)); // not locked
    if (setLocked(plan + u"/dir/c"_s, true)) {
        EXPECT_FALSE(manager.removeFile(u"dir/c"_s)); // a locked item is left
        EXPECT_FALSE(manager.removeDirectory(u"dir"_s));
        EXPECT_TRUE(manager.unlockFSItem(u"dir/c"_s));
        EXPECT_TRUE(QFile::remove(plan + u"/dir/c"_s)); // unlocked indeed
        write(plan + u"/dir/c"_s, "again");
    }
    {
        testsupport::CaptureLogSink log;
        EXPECT_FALSE(manager.unlockFSItem(u"dir/missing"_s));
        EXPECT_TRUE(log.contains(u"getUnresolvedFSRef failed with error code -43"_s));
    }

    EXPECT_TRUE(manager.removeFile(u"dir/c"_s));
    EXPECT_FALSE(manager.removeFile(u"dir/c"_s));
    EXPECT_TRUE(manager.removeDirectory(u"dir"_s));
    EXPECT_FALSE(QFile::exists(plan + u"/dir"_s));
}

TEST_F(TLMountableDeviceFileManagerTest, ListingsSortFilesAndLinksFromFolders)
{
    write(plan + u"/list/file"_s, "f");
    ASSERT_EQ(::symlink("file", bytes(plan + u"/list/link"_s).constData()), 0);
    QDir().mkpath(plan + u"/list/folder"_s);
    ASSERT_EQ(::mkfifo(bytes(plan + u"/list/fifo"_s).constData(), 0600), 0);
    // A name that is not UTF-8 is skipped, not mangled.
    const int fd = ::open(QByteArray(bytes(plan + u"/list/"_s) + "bad\xff" "name").constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    QStringList files{u"earlier"_s}, folders;
    manager.itemsAtPathFilesDirectories(u"list"_s, &files, &folders);
    files.sort();
    EXPECT_EQ(files, (QStringList{u"earlier"_s, u"file"_s, u"link"_s}));
    EXPECT_EQ(folders, QStringList{u"folder"_s});
    QStringList onlyFiles = manager.filesAtPath(u"/list"_s);
    onlyFiles.sort();
    EXPECT_EQ(onlyFiles, (QStringList{u"file"_s, u"link"_s}));
    EXPECT_EQ(manager.directoriesAtPath(u"list"_s), QStringList{u"folder"_s});
    EXPECT_TRUE(manager.filesAtPath(u"missing"_s).isEmpty());

    EXPECT_TRUE(manager.existsFile(u"list/link"_s));
    EXPECT_TRUE(manager.existsFile(u"list/fifo"_s));
    EXPECT_FALSE(manager.existsFile(u"list/folder"_s));
    EXPECT_TRUE(manager.existsDirectory(u"list/folder"_s));
    EXPECT_FALSE(manager.existsDirectory(u"list/file"_s));

    manager.setMountPath(plan);
    QStringList typed = manager.itemsAtPathOfType(u"list"_s, {u"NSFileTypeSymbolicLink"_s, u"NSFileTypeUnknown"_s});
    typed.sort();
    EXPECT_EQ(typed, (QStringList{u"fifo"_s, u"link"_s}));
}

// A stored name that starts with U+FEFF is listed with it, beside the same name without it, and
// each reads its own contents; so is a folder so named.
TEST_F(TLMountableDeviceFileManagerTest, ListingsKeepANamesInitialByteOrderMark)
{
    const QString mark(QChar(0xFEFF));
    const QStringList names{u"abc"_s, mark + u"abc"_s, u"a"_s + mark + u"bc"_s, mark};
    for (const QString &name : names)
        write(plan + u"/marked/"_s + name, name.toUtf8());
    QDir().mkpath(plan + u"/marked/"_s + mark + u"folder"_s);
    QDir().mkpath(plan + u"/marked/folder"_s);

    QStringList files, folders;
    manager.itemsAtPathFilesDirectories(u"marked"_s, &files, &folders);
    files.sort();
    folders.sort();
    QStringList expected = names;
    expected.sort();
    EXPECT_EQ(files, expected);
    QStringList expectedFolders{u"folder"_s, mark + u"folder"_s};
    expectedFolders.sort();
    EXPECT_EQ(folders, expectedFolders);
    for (const QString &name : names) {
        EXPECT_TRUE(manager.existsFile(u"marked/"_s + name));
        EXPECT_EQ(manager.contentOfFile(u"marked/"_s + name), std::optional<QByteArray>(name.toUtf8()));
    }
}

TEST_F(TLMountableDeviceFileManagerTest, UploadAndDownloadGiveTheOwnerAndKeepTheData)
{
    const QByteArray data = platform::secureRandomBytes(300000);
    const QString local = write(base + u"/local/report.pdf"_s, data);
    ASSERT_TRUE(manager.createRecursiveDirectoryAtPath(u"Users/ann"_s));
    if (isRoot()) {
        manager.setUID(1111);
        manager.setGID(2222);
    }
    manager.upload(local, u"/Users/ann/report.pdf"_s, nullptr);
    EXPECT_EQ(fileContents(plan + u"/Users/ann/report.pdf"_s), data);
    if (isRoot()) {
        EXPECT_EQ(lstatOf(plan + u"/Users/ann/report.pdf"_s).st_uid, 1111u);
        EXPECT_EQ(lstatOf(plan + u"/Users/ann/report.pdf"_s).st_gid, 2222u);
    }

    QDir().mkpath(base + u"/restore"_s);
    if (isRoot()) {
        manager.downloadSetuidSetgid(base + u"/restore/report.pdf"_s, u"Users/ann/report.pdf"_s, 3333, 4444, nullptr);
        EXPECT_EQ(lstatOf(base + u"/restore/report.pdf"_s).st_uid, 3333u);
        EXPECT_EQ(lstatOf(base + u"/restore/report.pdf"_s).st_gid, 4444u);
    } else {
        manager.download(base + u"/restore/report.pdf"_s, u"Users/ann/report.pdf"_s, nullptr);
    }
    EXPECT_EQ(fileContents(base + u"/restore/report.pdf"_s), data);

    // A link planted in the plan folder is downloaded as a link, never as what it points at.
    ASSERT_EQ(::symlink("/etc/hostname", bytes(plan + u"/Users/ann/planted"_s).constData()), 0);
    manager.download(base + u"/restore/planted"_s, u"Users/ann/planted"_s, nullptr);
    EXPECT_TRUE(S_ISLNK(lstatOf(base + u"/restore/planted"_s).st_mode));

    // Missing folders and sources raise the copy's exceptions.
    std::optional<TLException> e = raised([&] { manager.upload(local, u"Users/nobody/report.pdf"_s, nullptr); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->name(), kTLFSFileCopyOperationException);
    EXPECT_EQ(e->errorInfo()->message(), u"Destination folder doesn't exist"_s);
    e = raised([&] { manager.download(base + u"/restore/x"_s, u"Users/ann/missing"_s, nullptr); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->name(), kTLSourceFileDoesntExistException);
    EXPECT_EQ(e->errorInfo()->path(), plan + u"/Users/ann/missing"_s);
}

namespace {

// A copy's delegate that answers mayNameCopy() as told and counts the questions.
class NamingDelegate final : public TLCopyCallbacks {
public:
    explicit NamingDelegate(bool allow)
        : _allow(allow)
    {
    }
    qint32 copyProgress(quint64, quint64) override { return 0; }
    void preWrite(const void *in, quint32 size, const void **out, quint32 *outSize) override
    {
        *out = in;
        *outSize = size;
    }
    bool mayNameCopy() override
    {
        ++asked;
        return _allow;
    }
    int asked = 0;

private:
    const bool _allow;
};

} // namespace

TEST_F(TLMountableDeviceFileManagerTest, NewFilesAndCopiesUnderAFreeNameNeverReplaceAnything)
{
    // Where the file system has unnamed files a new file and a copy are linked in whole under a
    // free name; without them the new file goes under a temporary name first and the copy is
    // not made at all (it would be named from its start). A taken name is never replaced and
    // nothing else is left in the folder.
    const QString local = write(base + u"/local/source.bin"_s, "source data");
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "named files only");
        if (unnamed && !testsupport::makesUnnamedFiles(tempDir()))
            continue; // the test folder's file system makes no files without a name
        FSCopySetUnnamedFiles(unnamed);
        const QString name = unnamed ? u"unnamed"_s : u"named"_s;
        ASSERT_TRUE(manager.createRecursiveDirectoryAtPath(name));
        std::unique_ptr<TLDeviceFolder> folder = manager.folderAtPath(name, TLFolderLookup::Existing);
        ASSERT_NE(folder, nullptr);
        const QString path = plan + u'/' + name;

        EXPECT_EQ(folder->createNewFileUnsynced(u"list.plist"_s, "new list"), TLDeviceFolder::NewFile::Created);
        EXPECT_EQ(folder->createNewFileUnsynced(u"list.plist"_s, "other list"), TLDeviceFolder::NewFile::Taken);
        EXPECT_EQ(fileContents(path + u"/list.plist"_s), "new list");
        EXPECT_EQ(lstatOf(path + u"/list.plist"_s).st_mode & 0777, 0644u);

        TLUploadSource source;
        source.path = local;
        source.fd = ::open(bytes(local).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(source.fd, 0);
        ASSERT_EQ(::statx(source.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &source.status), 0);
        NamingDelegate allowing(true);
        EXPECT_EQ(folder->uploadUnderFreeName(source, u"copy.bin"_s, &allowing), unnamed);
        EXPECT_EQ(allowing.asked, unnamed ? 1 : 0);
        write(path + u"/taken.bin"_s, "stored before");
        EXPECT_FALSE(folder->uploadUnderFreeName(source, u"taken.bin"_s, &allowing));
        EXPECT_EQ(fileContents(path + u"/taken.bin"_s), "stored before");

        // A delegate that refuses the name drops the whole copy: the old file stays as it was.
        NamingDelegate refusing(false);
        EXPECT_TRUE(raised([&] { folder->upload(source, u"taken.bin"_s, &refusing); }).has_value());
        EXPECT_EQ(refusing.asked, 1);
        EXPECT_EQ(fileContents(path + u"/taken.bin"_s), "stored before");
        ::close(source.fd);

        if (unnamed) {
            EXPECT_EQ(fileContents(path + u"/copy.bin"_s), "source data");
            EXPECT_EQ(folderEntries(path), (QStringList{u"copy.bin"_s, u"list.plist"_s, u"taken.bin"_s}));
        } else {
            EXPECT_EQ(folderEntries(path), (QStringList{u"list.plist"_s, u"taken.bin"_s}));
        }
    }
    FSCopySetUnnamedFiles(true);
}

TEST_F(TLMountableDeviceFileManagerTest, AnOpenedSourceIsCopiedThroughItsDescriptorHoweverItWasOpened)
{
    // An upload hands over the source it opened, for reading or for its path only. Either way
    // the copy is of that very file, its data and its forks, even once another file has taken
    // its path; a readable descriptor is read as it is, from where it stands.
    ASSERT_TRUE(manager.createRecursiveDirectoryAtPath(u"Users"_s));
    std::unique_ptr<TLDeviceFolder> folder = manager.folderAtPath(u"Users"_s, TLFolderLookup::Existing);
    ASSERT_NE(folder, nullptr);
    struct Case {
        const char *name;
        int flags;
        bool readable;
    };
    for (const Case &c : {Case{"path only", O_PATH | O_NOFOLLOW | O_CLOEXEC, false},
                          Case{"for reading", O_RDONLY | O_NOFOLLOW | O_CLOEXEC, true}}) {
        SCOPED_TRACE(c.name);
        const QString local = write(base + u"/local/source.bin"_s, "opened data");
        ASSERT_EQ(::setxattr(bytes(local).constData(), "user.origin", "here", 4, 0), 0);
        TLUploadSource source;
        source.path = local;
        source.fd = ::open(bytes(local).constData(), c.flags);
        source.readable = c.readable;
        ASSERT_GE(source.fd, 0);
        ASSERT_EQ(::statx(source.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &source.status), 0);
        // Saved by rename: the path names another file now.
        const QString other = write(base + u"/local/other.bin"_s, "other data!");
        ASSERT_EQ(::rename(bytes(other).constData(), bytes(local).constData()), 0);

        const QString name = QString::fromLatin1(c.name).replace(u' ', u'-');
        NamingDelegate allowing(true);
        EXPECT_FALSE(raised([&] { folder->upload(source, name + u".bin"_s, &allowing); }).has_value());
        ::close(source.fd);
        EXPECT_EQ(fileContents(plan + u"/Users/"_s + name + u".bin"_s), "opened data");
        char origin[16] = {};
        EXPECT_EQ(::getxattr(bytes(plan + u"/Users/"_s + name + u".bin"_s).constData(), "user.origin", origin,
                             sizeof origin),
                  4);
        EXPECT_STREQ(origin, "here");
    }
}

TEST_F(TLMountableDeviceFileManagerTest, AFileWrittenBesideACopyGetsTheOwnerAndModeHoweverTheFolderHandsThemOut)
{
    // A version list is written into the folder its file's copy went into, whose status the copy
    // read: the new file's owner and mode follow from it in the usual case, and are set where
    // the folder hands out others (a set-group-ID folder's group, a default access list that
    // gives the group and others nothing).
    const QString local = write(base + u"/local/source.bin"_s, "source data");
    enum class Kind { Plain, SetGroupId, DefaultAcl };
    for (const Kind kind : {Kind::Plain, Kind::SetGroupId, Kind::DefaultAcl}) {
        const QString name = kind == Kind::Plain ? u"plain"_s : kind == Kind::SetGroupId ? u"setgid"_s : u"acl"_s;
        SCOPED_TRACE(qPrintable(name));
        ASSERT_TRUE(manager.createRecursiveDirectoryAtPath(name));
        const QByteArray path = bytes(plan + u'/' + name);
        if (kind == Kind::SetGroupId) {
            if (!isRoot())
                continue;
            ASSERT_EQ(::chown(path.constData(), ::getuid(), 4321), 0);
            ASSERT_EQ(::chmod(path.constData(), 02755), 0);
        }
        if (kind == Kind::DefaultAcl && !testsupport::setDefaultAclForOwnerOnly(plan + u'/' + name))
            continue; // the file system keeps no access lists
        std::unique_ptr<TLDeviceFolder> folder = manager.folderAtPath(name, TLFolderLookup::Existing);
        ASSERT_NE(folder, nullptr);
        TLUploadSource source;
        source.path = local;
        source.fd = ::open(bytes(local).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        source.readable = true;
        ASSERT_GE(source.fd, 0);
        ASSERT_EQ(::statx(source.fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &source.status), 0);
        NamingDelegate allowing(true);
        EXPECT_FALSE(raised([&] { folder->upload(source, u"copy.bin"_s, &allowing); }).has_value());
        ::close(source.fd);

        EXPECT_EQ(folder->createNewFileUnsynced(u"new.plist"_s, "new list"), TLDeviceFolder::NewFile::Created);
        EXPECT_TRUE(folder->createFileUnsynced(u"replaced.plist"_s, "replaced list"));
        for (const QString &written : {u"new.plist"_s, u"replaced.plist"_s}) {
            const struct stat st = lstatOf(plan + u'/' + name + u'/' + written);
            EXPECT_EQ(st.st_mode & 07777, 0644u) << qPrintable(written);
            EXPECT_EQ(st.st_uid, uid_t(manager.uid())) << qPrintable(written);
            EXPECT_EQ(st.st_gid, gid_t(manager.gid())) << qPrintable(written);
        }
    }
}

// The test folder's own device stands for volumes of other kinds in a fixture mount table.
TEST_F(TLMountableDeviceFileManagerTest, TransfersAreCheckedAgainstTheVolumeKind)
{
    struct stat st;
    ASSERT_EQ(::stat(bytes(base).constData(), &st), 0);
    const QString device = u"%1:%2"_s.arg(major(st.st_dev)).arg(minor(st.st_dev));
    QFile table(base + u"/mountinfo"_s);
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write(u"1 0 %1 / / rw - ext4 /dev/vda rw\n"
                "2 1 %1 / %2/Volume rw - vfat /dev/sdc1 rw\n"
                "3 1 %1 / %2/Old rw - hfs /dev/sdd1 rw\n"
                "4 1 %1 / %2/Disc rw - udf /dev/sr0 ro\n"_s.arg(device, base)
                    .toUtf8());
    table.close();
    QDir().mkpath(base + u"/Old"_s);
    QDir().mkpath(base + u"/Disc"_s);
    platform::fs::SystemRoots roots;
    roots.mountInfoPath = base + u"/mountinfo"_s;
    roots.sysfsRoot = base + u"/sys"_s;
    const platform::fs::ScopedSystemRoots scoped(roots);
    manager.setMountPath(base + u"/Volume"_s);
    EXPECT_EQ(manager.fileSystemInfo().type(), TLFSTypeFAT32);
    EXPECT_TRUE(manager.fsIgnoresOwnership());
    ASSERT_TRUE(manager.createRecursiveDirectoryAtPath(u"Users"_s));

    // Larger than FAT32 takes: refused before a byte is written. (Sparse: no space is used.)
    const QString big = write(base + u"/local/big.iso"_s, QByteArray());
    ASSERT_TRUE(QFile::resize(big, (qint64(4) << 30) + 1));
    std::optional<TLException> e = raised([&] { manager.upload(big, u"Users/big.iso"_s, nullptr); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->name(), kTLFileSizeTooLargeException);
    EXPECT_EQ(e->errorInfo()->message(), u"File size is too large for this volume"_s);
    EXPECT_EQ(e->reason(), u"File size 4294967297 is too large for a volume of type \"FAT32\""_s);
    EXPECT_TRUE(folderEntries(plan + u"/Users"_s).isEmpty());
    // A size that cannot be read passes the size tests.
    EXPECT_NO_THROW(manager.checkValidTransfer(base + u"/local/missing"_s, plan + u"/Users/missing"_s));
    // Exactly 4 GiB fits the table's limit.
    ASSERT_TRUE(QFile::resize(big, qint64(4) << 30));
    EXPECT_NO_THROW(manager.checkValidTransfer(big, plan + u"/Users/big.iso"_s));

    struct Case {
        QString mount, source, target;
        QLatin1StringView name;
        QString message;
    } cases[] = {
        {u"/Old"_s, base + u"/local/short"_s, base + u"/Old/"_s + QString(32, u'n'), kTLFileNameTooLargeException,
         u"File name is too long"_s},
        {u"/Volume"_s, base + u"/local/short"_s, base + u"/Volume/"_s + QString(128, QChar(0xE9)),
         kTLFileNameTooLargeException, u"File name is too long"_s},
        {u"/Disc"_s, base + u"/local/short"_s, base + u"/Disc"_s + QString(u'/' + QString(100, u'd')).repeated(10) + u"/f"_s,
         kTLFilePathTooLargeException, u"File path is too long"_s},
    };
    write(base + u"/local/short"_s, "s");
    for (const Case &c : cases) {
        manager.setMountPath(base + c.mount);
        e = raised([&] { manager.checkValidTransfer(c.source, c.target); });
        ASSERT_TRUE(e.has_value()) << qPrintable(c.mount);
        EXPECT_EQ(e->name(), c.name);
        EXPECT_EQ(e->errorInfo()->message(), c.message);
        EXPECT_EQ(e->errorInfo()->path(), c.source);
    }
    manager.setMountPath(base + u"/Old"_s);
    EXPECT_NO_THROW(manager.checkValidTransfer(base + u"/local/short"_s, base + u"/Old/"_s + QString(31, u'n')));
}

TEST_F(TLMountableDeviceFileManagerTest, DiskSpaceAgreesWithDf)
{
    manager.setMountPath(QString());
    EXPECT_EQ(manager.diskSpaceInfo(), std::nullopt);
    manager.setMountPath(base + u"/missing"_s);
    EXPECT_EQ(manager.diskSpaceInfo(), std::nullopt);

    const QString mount = NSCatFileManager::mountPathForFolder(base);
    manager.setMountPath(mount);
    QProcess df;
    df.start(u"df"_s, {u"-B1"_s, u"--output=size,avail"_s, mount});
    if (!df.waitForFinished(10000) || df.exitCode() != 0)
        GTEST_SKIP() << "df is not available";
    const std::optional<TLDiskSpaceInfo> space = manager.diskSpaceInfo();
    ASSERT_TRUE(space.has_value());
    const QList<QByteArray> numbers = df.readAllStandardOutput().split('\n').value(1).simplified().split(' ');
    ASSERT_EQ(numbers.size(), 2);
    EXPECT_EQ(space->totalDiskSpace(), numbers[0].toULongLong());
    // Free space moves while other processes write; a few megabytes of slack.
    EXPECT_NEAR(double(space->freeDiskSpace()), numbers[1].toDouble(), 64.0 * 1024 * 1024);
    EXPECT_EQ(space->usedDiskSpace(), space->totalDiskSpace() - space->freeDiskSpace());
}

// A plan folder on a smaller file system mounted below the volume's mount path: the space read
// is that of the file system its copies fill, not the volume's.
TEST_F(TLMountableDeviceFileManagerTest, DiskSpaceIsThatOfTheFileSystemHoldingThePlanFolder)
{
    const QString small = base + u"/small"_s;
    ASSERT_TRUE(QDir().mkpath(small));
    constexpr qint64 kSize = 4 << 20;
    const testsupport::ScopedTmpfs tmpfs(small, kSize);
    if (!tmpfs.isMounted())
        GTEST_SKIP() << tmpfs.error().toStdString();
    manager.setMountPath(NSCatFileManager::mountPathForFolder(base));
    manager.setRootPath(small);
    manager.setDeviceRootPath(u"Tolvane/Plan"_s);

    // Before the plan folder exists: the volume's.
    std::optional<TLDiskSpaceInfo> space = manager.diskSpaceInfo();
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->totalDiskSpace(), quint64(kSize));

    ASSERT_TRUE(QDir().mkpath(small + u"/Tolvane/Plan"_s));
    space = manager.diskSpaceInfo();
    ASSERT_TRUE(space.has_value());
    EXPECT_EQ(space->totalDiskSpace(), quint64(kSize));
    EXPECT_EQ(space->freeDiskSpace(), quint64(kSize));
    write(small + u"/filler"_s, QByteArray(1 << 20, 'f'));
    EXPECT_EQ(manager.diskSpaceInfo()->freeDiskSpace(), quint64(kSize - (1 << 20)));
}

TEST_F(TLMountableDeviceFileManagerTest, ValidMountPointsAreThisMachinesMountPoints)
{
    const std::optional<platform::fs::MountTable> table = platform::fs::MountTable::read(u"/proc/self/mountinfo"_s);
    ASSERT_TRUE(table.has_value());
    int checked = 0;
    for (const platform::fs::MountEntry &mount : table->entries()) {
        const QString point = QFile::decodeName(mount.mountPoint);
        struct stat st;
        // Mounts hidden under a later mount on the same point, or out of reach, cannot answer.
        if (::stat(mount.mountPoint.constData(), &st) != 0 || makedev(mount.major, mount.minor) != st.st_dev)
            continue;
        EXPECT_TRUE(TLMountableDeviceFileManager::isValidMountPoint(point)) << qPrintable(point);
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(TLMountableDeviceFileManager::isValidMountPoint(u"/"_s));
    EXPECT_FALSE(TLMountableDeviceFileManager::isValidMountPoint(u"/no/such/folder"_s));
    EXPECT_FALSE(TLMountableDeviceFileManager::isValidMountPoint(root)); // a folder made just now
    EXPECT_FALSE(TLMountableDeviceFileManager::isValidMountPoint(QString()));
}

} // namespace
