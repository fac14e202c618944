/*
 * Exercises FileRef, a reference to a file system item held through a descriptor, against real
 * files, folders and links in a temporary folder. The tests fill references by path, by name
 * within a folder and by a relative path below one, then check the status, the item's type through
 * the descriptor, and the path it reports. Renames, removals and failed calls test what a
 * reference keeps. The last test checks the errno table behind the statuses on its own.
 */
#include "platform/fs/FileRef.h"

#include "testsupport/TempDirTest.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::fs::FileRef;
using platform::fs::OSStatus;
using platform::fs::statusFromErrno;
namespace status = platform::fs::status;

namespace {

class FileRefTest : public testsupport::TempDirTest {
protected:
    // System calls take the path as encoded bytes. The array returned is a temporary that lives to
    // the end of the full expression, so constData() may be passed straight into a call but must
    // not be stored.
    QByteArray bytes(const QString &relative) const { return QFile::encodeName(tempPath(relative)); }

    // Asks the descriptor itself: with AT_EMPTY_PATH and an empty name, fstatat() reports on the
    // item the descriptor refers to. This also works on descriptors opened with O_PATH, and a
    // referenced link shows as S_IFLNK and not as its target.
    static mode_t typeOf(const FileRef &ref)
    {
        struct stat st;
        EXPECT_EQ(::fstatat(ref.fd(), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW), 0);
        return st.st_mode & S_IFMT;
    }
};

} // namespace

TEST_F(FileRefTest, ChildReferencesALinkItselfAndResolveFollowsIt)
{
    writeFile(QStringLiteral("target.txt"), "data");
    // The target is relative, so it is looked up in the link's own folder and not in the test's
    // working folder.
    ASSERT_EQ(::symlink("target.txt", bytes(QStringLiteral("link")).constData()), 0);

    FileRef folder;
    ASSERT_EQ(FileRef::resolve(QFile::encodeName(tempDir()), &folder), status::noErr);
    EXPECT_EQ(typeOf(folder), static_cast<mode_t>(S_IFDIR));

    FileRef link;
    ASSERT_EQ(FileRef::child(folder, "link", &link), status::noErr);
    EXPECT_EQ(typeOf(link), static_cast<mode_t>(S_IFLNK));

    FileRef itself;
    ASSERT_EQ(FileRef::resolveNoFollow(bytes(QStringLiteral("link")), &itself), status::noErr);
    EXPECT_EQ(typeOf(itself), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(FileRef::resolveNoFollow(bytes(QStringLiteral("missing")), &itself), status::fnfErr);
    EXPECT_EQ(FileRef::resolveNoFollow(QByteArray(), &itself), status::fnfErr);

    FileRef target;
    ASSERT_EQ(FileRef::resolve(bytes(QStringLiteral("link")), &target), status::noErr);
    EXPECT_EQ(typeOf(target), static_cast<mode_t>(S_IFREG));
    // After following the link, the path is that of the file reached, not the one passed in.
    EXPECT_EQ(target.path(), tempPath(QStringLiteral("target.txt")));

    // A dangling link can still be referenced without following it.
    ASSERT_EQ(::symlink("missing", bytes(QStringLiteral("dangling")).constData()), 0);
    FileRef dangling;
    EXPECT_EQ(FileRef::child(folder, "dangling", &dangling), status::noErr);
    EXPECT_EQ(FileRef::resolve(bytes(QStringLiteral("dangling")), &dangling), status::fnfErr);
}

TEST_F(FileRefTest, DescendNeverFollowsALinkBelowTheFolderAndDescendToFolderEndsAtAFolder)
{
    writeFile(QStringLiteral("top/a/b/file"), "data");
    writeFile(QStringLiteral("outside/file"), "secret");
    // The link lies inside top but points outside it, at a folder that does hold a file named
    // "file". Were it followed, "a/jump/file" would succeed.
    ASSERT_EQ(::symlink(bytes(QStringLiteral("outside")).constData(), bytes(QStringLiteral("top/a/jump")).constData()), 0);
    FileRef top;
    ASSERT_EQ(FileRef::resolve(bytes(QStringLiteral("top")), &top), status::noErr);

    // folderResult: descendToFolder's answer, where the last component must be a folder.
    const struct {
        // Empty components and "." are passed over, so "//a/./b//file/" is the same as "a/b/file".
        // A ".." gives paramErr even in "a/b/../b/file", which would have stayed inside top.
        const char *relative;
        OSStatus result;
        // Zero in the rows that fail, where no type is compared.
        mode_t type;
        OSStatus folderResult;
    } cases[] = {
        {"a/b/file", status::noErr, S_IFREG, status::errFSNotAFolder},
        {"//a/./b//file/", status::noErr, S_IFREG, status::errFSNotAFolder},
        {"a/b", status::noErr, S_IFDIR, status::noErr},
        {"", status::noErr, S_IFDIR, status::noErr}, // the folder again
        {"/", status::noErr, S_IFDIR, status::noErr},
        {"a/jump", status::noErr, S_IFLNK, status::errFSNotAFolder}, // the link itself
        {"a/jump/file", status::errFSNotAFolder, 0, status::errFSNotAFolder},
        {"a/b/../b/file", status::paramErr, 0, status::paramErr},
        {"a/missing/file", status::fnfErr, 0, status::fnfErr},
        {"a/b/file/more", status::errFSNotAFolder, 0, status::errFSNotAFolder},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.relative);
        // A fresh reference for each row, so that isValid() shows whether this call filled it and
        // not an earlier one.
        FileRef out;
        // For "a/jump/file" the descent opens a, meets the link jump where it needs a folder, and
        // stops with errFSNotAFolder. With "a/jump" the link is the last component and is itself
        // the result.
        EXPECT_EQ(FileRef::descend(top, c.relative, &out), c.result);
        EXPECT_EQ(out.isValid(), c.result == status::noErr);
        if (out.isValid()) {
            EXPECT_EQ(typeOf(out), c.type);
        }
        FileRef folder;
        EXPECT_EQ(FileRef::descendToFolder(top, c.relative, &folder), c.folderResult);
        EXPECT_EQ(folder.isValid(), c.folderResult == status::noErr);
        if (folder.isValid()) {
            EXPECT_EQ(typeOf(folder), static_cast<mode_t>(S_IFDIR));
        }
    }
    FileRef out;
    // An empty reference as the starting folder and a null output pointer are both caller errors
    // and answer paramErr, not a file status.
    EXPECT_EQ(FileRef::descend(FileRef(), "a", &out), status::paramErr);
    EXPECT_EQ(FileRef::descend(top, "a", nullptr), status::paramErr);
}

TEST_F(FileRefTest, DescendReachesAPathLongerThanTheKernelTakesAtOnce)
{
    // 20 folders of 250-byte names: a relative path beyond PATH_MAX, each name within limits.
    const QByteArray name(250, 'd');
    QByteArray relative;
    int fd = ::open(QFile::encodeName(tempDir()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Each level is made relative to its parent's descriptor, because the whole path would be too
    // long for a single call. The parent is closed before the new descriptor is checked, so a
    // failed open leaves nothing behind.
    for (int level = 0; level < 20; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.constData(), 0755), 0);
        const int next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        relative += name + '/';
    }
    ::close(fd);
    // 20 times 251 bytes, counting the slashes, is 5020, against a PATH_MAX of 4096 on Linux.
    ASSERT_GT(relative.size(), PATH_MAX);

    FileRef top;
    ASSERT_EQ(FileRef::resolve(QFile::encodeName(tempDir()), &top), status::noErr);
    FileRef deepest;
    ASSERT_EQ(FileRef::descend(top, relative, &deepest), status::noErr);
    EXPECT_EQ(typeOf(deepest), static_cast<mode_t>(S_IFDIR));
    FileRef missing;
    // The missing item lies beyond the length limit, so fnfErr proves that the descent got to the
    // bottom; giving the kernel the path whole would have failed with ENAMETOOLONG.
    EXPECT_EQ(FileRef::descend(top, relative + "missing", &missing), status::fnfErr);
    EXPECT_FALSE(missing.isValid());
}

TEST_F(FileRefTest, FollowsTheItemAcrossRenameAndLosesThePathOnRemoval)
{
    writeFile(QStringLiteral("a.txt"), "x");
    FileRef ref;
    ASSERT_EQ(FileRef::resolve(bytes(QStringLiteral("a.txt")), &ref), status::noErr);
    // The reference was taken under the old name; the path is asked for after the rename and must
    // follow the item.
    ASSERT_EQ(::rename(bytes(QStringLiteral("a.txt")).constData(), bytes(QStringLiteral("b (deleted)")).constData()), 0);
    // A name that happens to end like the kernel's mark of a removed item is still a name.
    EXPECT_EQ(ref.path(), tempPath(QStringLiteral("b (deleted)")));
    ASSERT_EQ(::unlink(bytes(QStringLiteral("b (deleted)")).constData()), 0);
    EXPECT_TRUE(ref.path().isEmpty());
    // Removal takes away the name, not the open descriptor: the path is empty but the reference
    // stays valid.
    EXPECT_TRUE(ref.isValid());

    FileRef moved = std::move(ref);
    // Moving hands over the descriptor and leaves the source empty, so that two references do not
    // both hold it.
    EXPECT_FALSE(ref.isValid());
    EXPECT_TRUE(moved.isValid());
    EXPECT_TRUE(FileRef().path().isEmpty());
}

TEST_F(FileRefTest, FailuresGiveStatusesAndLeaveTheReferenceUntouched)
{
    writeFile(QStringLiteral("file"), "x");
    FileRef folder;
    ASSERT_EQ(FileRef::resolve(QFile::encodeName(tempDir()), &folder), status::noErr);
    FileRef file;
    ASSERT_EQ(FileRef::child(folder, "file", &file), status::noErr);

    // One reference serves all the failing calls, and the single check at the end shows that none
    // of them filled it.
    FileRef out;
    EXPECT_EQ(FileRef::resolve(bytes(QStringLiteral("missing")), &out), status::fnfErr);
    EXPECT_EQ(FileRef::resolve(bytes(QStringLiteral("file/below")), &out), status::errFSNotAFolder);
    EXPECT_EQ(FileRef::resolve(QByteArray(), &out), status::fnfErr);
    EXPECT_EQ(FileRef::resolve(bytes(QStringLiteral("file")), nullptr), status::paramErr);
    EXPECT_EQ(FileRef::child(folder, "missing", &out), status::fnfErr);
    EXPECT_EQ(FileRef::child(folder, "", &out), status::fnfErr);
    // child() takes one name, so a slash is a caller error; it does not descend. An empty name, by
    // contrast, is simply not found.
    EXPECT_EQ(FileRef::child(folder, "a/b", &out), status::paramErr);
    EXPECT_EQ(FileRef::child(FileRef(), "file", &out), status::paramErr);
    EXPECT_EQ(FileRef::child(file, "x", &out), status::errFSNotAFolder);
    // One byte more than the 255 that Linux file systems commonly allow for a name.
    EXPECT_EQ(FileRef::child(folder, QByteArray(256, 'n'), &out), status::errFSNameTooLong);
    EXPECT_FALSE(out.isValid());
}

TEST(FileStatusTest, MapsErrnoValues)
{
    // The statuses are written as numbers, so a changed constant shows up here. Several errors
    // share a status: EACCES, EPERM and EROFS all give -5000, and EXDEV gives -36 like EIO.
    const std::pair<int, OSStatus> cases[] = {
        {0, 0}, {ENOENT, -43}, {EIO, -36}, {EEXIST, -48}, {EINVAL, -50}, {EISDIR, -1302},
        {ENOTDIR, -1407}, {ENAMETOOLONG, -1410}, {ENOSPC, -1429}, {EDQUOT, -1425},
        {EACCES, -5000}, {EPERM, -5000}, {EROFS, -5000}, {EXDEV, -36},
    };
    for (const auto &[error, expected] : cases)
        EXPECT_EQ(statusFromErrno(error), expected) << error;
}
