/*
 * Checks the listing of folders through FolderIterator and the tests for virtual file systems in
 * FileSystemKind. An iterator is opened by path or from a descriptor, then next() is called until
 * it returns something other than noErr; errFSNoMoreItems is the normal end. The cases cover big
 * folders, very long paths, reuse, and folders that vanish. The FileSystemKind tests use fixed
 * type names and magic numbers first, then the mounts of the running system.
 */
#include "platform/fs/FolderIterator.h"

#include "platform/fs/FileSystemKind.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::fs::FileSystemKind;
using platform::fs::FolderIterator;
using platform::fs::OSStatus;
namespace status = platform::fs::status;
using namespace Qt::StringLiterals;

namespace {

class FolderIteratorTest : public testsupport::TempDirTest {
protected:
    QByteArray bytes(const QString &relative) const { return QFile::encodeName(tempPath(relative)); }

    // Every name the iterator gives until its end, or the status that ended it early.
    static OSStatus listAll(FolderIterator &iterator, QSet<QByteArray> *names)
    {
        for (;;) {
            const char *name = nullptr;
            unsigned char type = 0;
            const OSStatus result = iterator.next(&name, &type);
            if (result != status::noErr)
                return result;
            EXPECT_FALSE(names->contains(name)) << name;
            names->insert(name);
        }
    }
};

} // namespace

TEST_F(FolderIteratorTest, ListsEveryEntryOnceAcrossManyBufferFills)
{
    // Long names, so that the listing takes several reads of the kernel's entries.
    QSet<QByteArray> expected;
    for (int i = 0; i < 1500; ++i) {
        // Names of 61 to 64 bytes; 1500 of them come to about 95,000 bytes before any per-entry
        // overhead.
        const QByteArray name = QByteArray(60, 'n') + QByteArray::number(i);
        expected.insert(name);
        writeFile(QString::fromLatin1(name), "");
    }
    ASSERT_TRUE(QDir().mkdir(tempPath(u"sub"_s)));
    expected.insert("sub");

    FolderIterator iterator;
    ASSERT_EQ(iterator.open(QFile::encodeName(tempDir())), status::noErr);
    EXPECT_TRUE(iterator.isOpen());
    QSet<QByteArray> names;
    EXPECT_EQ(listAll(iterator, &names), status::errFSNoMoreItems);
    EXPECT_EQ(names, expected);  // no "." or ".."
    const char *name = nullptr;
    unsigned char type = 0;
    // Asking again after the end repeats the end status. After close() the same call is a caller
    // error, paramErr, as checked below.
    EXPECT_EQ(iterator.next(&name, &type), status::errFSNoMoreItems);

    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(tempDir()).constData(), &st), 0);
    EXPECT_EQ(iterator.device(), st.st_dev);
    iterator.close();
    EXPECT_FALSE(iterator.isOpen());
    EXPECT_EQ(iterator.next(&name, &type), status::paramErr);
}

TEST_F(FolderIteratorTest, AnswersTheStatusOfAPathThatIsNoFolder)
{
    writeFile(u"file"_s, "x");
    FolderIterator iterator;
    EXPECT_EQ(iterator.open(bytes(u"file"_s)), status::errFSNotAFolder);
    EXPECT_EQ(iterator.open(bytes(u"missing"_s)), status::fnfErr);
    EXPECT_EQ(iterator.open(QByteArray()), status::fnfErr);
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a plain
    // open would hang the test.
    ASSERT_EQ(::mkfifo(bytes(u"fifo"_s).constData(), 0600), 0);
    EXPECT_EQ(iterator.open(bytes(u"fifo"_s)), status::errFSNotAFolder);  // and does not block
    // None of the failed openings may leave the iterator looking open.
    EXPECT_FALSE(iterator.isOpen());
}

TEST_F(FolderIteratorTest, OpensAPathLongerThanPathMax)
{
    // 30 levels of 200-character names: about 6,000 bytes of path.
    const QByteArray component(200, 'd');
    int fd = ::open(QFile::encodeName(tempDir()).constData(), O_RDONLY | O_DIRECTORY);
    // The path grows in step with the descriptor: the folders are made through the descriptor one
    // level at a time, and the text is kept for the iterator to open in one call.
    QByteArray path = QFile::encodeName(tempDir());
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(::mkdirat(fd, component.constData(), 0755), 0);
        const int next = ::openat(fd, component.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += '/' + component;
    }
    // Creates the file and closes it at once. If the creation fails, close() is given -1 and fails
    // too, so this one check covers both.
    ASSERT_EQ(::close(::openat(fd, "leaf", O_CREAT | O_WRONLY, 0644)), 0);
    ::close(fd);
    ASSERT_GT(path.size(), PATH_MAX);

    FolderIterator iterator;
    ASSERT_EQ(iterator.open(path), status::noErr);
    QSet<QByteArray> names;
    EXPECT_EQ(listAll(iterator, &names), status::errFSNoMoreItems);
    // Finding just the leaf shows that the deepest folder was opened and not one on the way.
    EXPECT_EQ(names, QSet<QByteArray>{"leaf"});
    iterator.close();
    // The temporary folder's own clean-up cannot take paths this long.
    const QByteArray remove = "rm -rf '" + QFile::encodeName(tempPath(QString::fromLatin1(component))) + "'";
    ASSERT_EQ(std::system(remove.constData()), 0);
}

// A folder held by a descriptor that only references it (O_PATH) is listed through it, the
// descriptor left open for its holder; one of a file is no folder.
TEST_F(FolderIteratorTest, ListsTheFolderADescriptorReferences)
{
    ASSERT_TRUE(QDir().mkdir(tempPath(u"held"_s)));
    writeFile(u"held/a"_s, "");
    ASSERT_TRUE(QDir().mkdir(tempPath(u"held/b"_s)));
    writeFile(u"file"_s, "x");
    // An O_PATH descriptor cannot be read for entries, so the iterator has to open the folder
    // again for itself. That is why its descriptor must differ from this one.
    const int held = ::open(bytes(u"held"_s).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int file = ::open(bytes(u"file"_s).constData(), O_PATH | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_GE(file, 0);

    FolderIterator iterator;
    // There is no close() between the rounds. The second must list both entries again, so
    // reopening has to start from the beginning.
    for (int round = 0; round < 2; ++round) { // the second opening reuses the iterator
        ASSERT_EQ(iterator.openFolder(held), status::noErr);
        EXPECT_NE(iterator.fd(), held);
        QSet<QByteArray> names;
        EXPECT_EQ(listAll(iterator, &names), status::errFSNoMoreItems);
        EXPECT_EQ(names, (QSet<QByteArray>{"a", "b"}));
    }
    EXPECT_EQ(iterator.openFolder(file), status::errFSNotAFolder);
    // The failed opening also ends the earlier one: the iterator no longer stands on the held
    // folder.
    EXPECT_FALSE(iterator.isOpen());
    struct stat st;
    EXPECT_EQ(::fstat(held, &st), 0) << "the holder's descriptor was closed";
    ::close(held);
    ::close(file);
}

TEST_F(FolderIteratorTest, AFolderRemovedWhileOpenEndsItsListing)
{
    ASSERT_TRUE(QDir().mkdir(tempPath(u"gone"_s)));
    FolderIterator iterator;
    ASSERT_EQ(iterator.open(bytes(u"gone"_s)), status::noErr);
    ASSERT_EQ(::rmdir(bytes(u"gone"_s).constData()), 0);
    QSet<QByteArray> names;
    const OSStatus end = listAll(iterator, &names);
    // Linux answers a read of a removed folder with ENOENT, which arrives as fnfErr; an iterator
    // may also treat it as the plain end. Either will do, as long as the loop ends and gives no
    // names.
    EXPECT_TRUE(end == status::errFSNoMoreItems || end == status::fnfErr) << end;
    EXPECT_TRUE(names.isEmpty());
}

TEST(FileSystemKind, TellsVirtualFileSystemsByType)
{
    // A "fuse." prefix does not settle the matter: fuse.lxcfs counts as virtual, while fuse.sshfs
    // in the list below does not. An empty type is not virtual either.
    for (const char *type : {"proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "cgroup2", "autofs", "fuse.lxcfs"})
        EXPECT_TRUE(FileSystemKind::isVirtualType(type)) << type;
    for (const char *type : {"ext4", "btrfs", "xfs", "vfat", "nfs4", "fuse.sshfs", "fuseblk", "overlay", ""})
        EXPECT_FALSE(FileSystemKind::isVirtualType(type)) << type;
    EXPECT_TRUE(FileSystemKind::isVirtualMagic(0x9fa0));       // proc
    EXPECT_TRUE(FileSystemKind::isVirtualMagic(0x01021994));   // tmpfs, and devtmpfs
    EXPECT_FALSE(FileSystemKind::isVirtualMagic(0xEF53));      // ext4
}

TEST(FileSystemKind, TellsTheLiveProcAndSysMountsFromTheRoot)
{
    const int root = ::open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(root, 0);
    struct statx stx;
    for (const char *name : {"proc", "sys"}) {
        // Skips a mount that is absent here, and kernels that do not report a mount id; the mask
        // tells whether stx_mnt_id was filled in.
        if (::statx(root, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0 || !(stx.stx_mask & STATX_MNT_ID))
            continue;
        EXPECT_TRUE(FileSystemKind::isVirtualMount(stx.stx_mnt_id, root, name)) << name;
        // Without a mount id the file system's magic number decides.
        EXPECT_TRUE(FileSystemKind::isVirtualMount(0, root, name)) << name;
    }
    ASSERT_EQ(::statx(root, "", AT_EMPTY_PATH, STATX_TYPE, &stx), 0);
    // The empty name stands for the root descriptor itself, so the same call must answer no for an
    // ordinary root.
    EXPECT_FALSE(FileSystemKind::isVirtualMount(stx.stx_mnt_id, root, ""));
    ::close(root);
}
