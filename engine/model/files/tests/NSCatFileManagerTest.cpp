/*
 * Checks the NSCatFileManager queries on references, mount points, ownership, permissions and
 * kinds of disk, using real files and a faked system description. The fixture writes a mount table
 * that presents two temporary folders as volumes; a test installs it through a ScopedSystemRoots,
 * and without one the live machine answers. Some tests rewrite the table between questions, so an
 * answer kept from an earlier table would fail them. Steps that need the super-user or a suitable
 * account skip the test where these are lacking.
 */
#include "engine/model/base/TLException.h"
#include "engine/model/files/NSCatFileManager.h"

#include "platform/fs/SystemRoots.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/LoopVolume.h"
#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using platform::fs::FileRef;
using platform::fs::ScopedSystemRoots;
using platform::fs::SystemRoots;
using testsupport::lstatOf;
namespace status = platform::fs::status;
using namespace Qt::StringLiterals;

namespace {

// With AT_EMPTY_PATH the empty name means the descriptor itself, so no path is looked up a second
// time and a reference to a link reports the link. The structure starts zeroed: EXPECT_EQ records
// a failure without stopping, and the caller then still compares defined values.
struct stat statOf(const FileRef &ref)
{
    struct stat st {};
    EXPECT_EQ(::fstatat(ref.fd(), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW), 0);
    return st;
}

// A test folder whose sub-folders a fixture mount table presents as volumes of the folder's
// own device, with a fixture sysfs that says what disk that device is.
class NSCatFileManagerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        base = QDir(tempDir()).canonicalPath();
        const struct stat st = lstatOf(base);
        // The major:minor form, such as 8:1, used by the third field of a mountinfo line and by
        // the entry names in sysfs's dev/block.
        device = u"%1:%2"_s.arg(major(st.st_dev)).arg(minor(st.st_dev));
        anonymousDevice = major(st.st_dev) == 0;
        QDir().mkpath(base + u"/vol/folder"_s);
        QDir().mkpath(base + u"/fat/DCIM"_s);
        roots.mountInfoPath = base + u"/mountinfo"_s;
        roots.sysfsRoot = base + u"/sys"_s;
        setMounts(u"vfat"_s, u"/dev/sdkx1"_s);
    }

    // "/" and "<base>/vol" are ext4 mounts of the folder's device; "<base>/fat" is a fatType one.
    void setMounts(const QString &fatType, const QString &source)
    {
        // Replaces the whole table, so a test can call it again to change a volume's type or
        // source. A failed ASSERT_TRUE returns from this helper alone; the calling test goes on.
        QFile file(roots.mountInfoPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(u"20 1 %1 / / rw - ext4 %3 rw\n"
                   "21 20 %1 / %2/vol rw - ext4 %3 rw\n"
                   "22 20 %1 / %2/fat rw,nosuid - %4 %3 rw,uid=1000\n"_s
                       .arg(device, base, source, fatType).toUtf8());
    }

    QString base;
    QString device;
    // True when the device has major number 0, as on tmpfs: the kernel has no block device for
    // such a number, so sysfs cannot lead from it to a disk.
    bool anonymousDevice = false;
    SystemRoots roots;
};

} // namespace

TEST_F(NSCatFileManagerTest, UnresolvedReferenceOfALinkIsTheLinkItself)
{
    writeFile(u"folder/file.txt"_s, "data");
    ASSERT_EQ(::symlink("folder/file.txt", QFile::encodeName(tempPath(u"link"_s)).constData()), 0);
    ASSERT_EQ(::symlink("folder", QFile::encodeName(tempPath(u"folderlink"_s)).constData()), 0);

    // The type tells a link from what it points to, and target names the object whose inode the
    // reference must have. Given to the kernel as written, "link/" would be followed and fail with
    // ENOTDIR, since it leads to a file; the link itself is expected, so the trailing slash must
    // not count.
    struct Case { QString path; mode_t type; QString target; };
    const Case cases[] = {
        {tempPath(u"link"_s), S_IFLNK, tempPath(u"link"_s)},
        {tempPath(u"link/"_s), S_IFLNK, tempPath(u"link"_s)},            // the last component is "link"
        {tempPath(u"folderlink"_s), S_IFLNK, tempPath(u"folderlink"_s)},
        {tempPath(u"folderlink/file.txt"_s), S_IFREG, tempPath(u"folder/file.txt"_s)},  // links before the last are followed
        {tempPath(u"folder//file.txt"_s), S_IFREG, tempPath(u"folder/file.txt"_s)},
        {tempPath(u"folder"_s), S_IFDIR, tempPath(u"folder"_s)},
    };
    for (const Case &c : cases) {
        FileRef ref;
        ASSERT_EQ(NSCatFileManager::getUnresolvedFSRef(&ref, c.path), status::noErr) << qPrintable(c.path);
        EXPECT_EQ(statOf(ref).st_mode & S_IFMT, c.type) << qPrintable(c.path);
        EXPECT_EQ(statOf(ref).st_ino, lstatOf(c.target).st_ino) << qPrintable(c.path);
    }
}

TEST_F(NSCatFileManagerTest, UnresolvedReferenceOfAMountPointIsTheVolumesRoot)
{
    FileRef root;
    ASSERT_EQ(NSCatFileManager::getUnresolvedFSRef(&root, u"/"_s), status::noErr);
    EXPECT_EQ(root.path(), u"/"_s);

    // /proc is a mount point on every Linux system: the reference is the root of the mounted
    // file system, not the folder it covers.
    FileRef proc;
    ASSERT_EQ(NSCatFileManager::getUnresolvedFSRef(&proc, u"/proc"_s), status::noErr);
    struct stat procStat;
    ASSERT_EQ(::stat("/proc", &procStat), 0);
    // Inode numbers are unique only within one file system, so the device has to match too; it is
    // also what tells the mounted root from the folder it covers.
    EXPECT_EQ(statOf(proc).st_dev, procStat.st_dev);
    EXPECT_EQ(statOf(proc).st_ino, procStat.st_ino);
}

TEST_F(NSCatFileManagerTest, UnresolvedReferenceFailures)
{
    writeFile(u"file"_s, "x");
    // On Linux ":" is an ordinary character of a name: it is looked up as it stands.
    writeFile(u"a:b"_s, "x");
    FileRef ref;
    EXPECT_EQ(NSCatFileManager::getUnresolvedFSRef(&ref, tempPath(u"a:b"_s)), status::noErr);

    struct Case { QString path; platform::fs::OSStatus expected; };
    // The codes keep the causes apart: a null path is a bad argument, a name missing at the end or
    // midway is not found, and a file used as a folder has its own error. A Linux name holds at
    // most 255 bytes, so 256 letters are one too many.
    const Case cases[] = {
        {QString(), status::paramErr},
        {u""_s, status::fnfErr},
        {tempPath(u"missing"_s), status::fnfErr},
        {tempPath(u"missing/file"_s), status::fnfErr},
        {tempPath(u"file/below"_s), status::errFSNotAFolder},
        {tempPath(QString(256, u'n')), status::errFSNameTooLong},
        // 255 characters, but 510 bytes: longer than a Linux name can be.
        {tempPath(QString(255, u'\u00E9')), status::errFSNameTooLong},
    };
    for (const Case &c : cases) {
        FileRef out;
        EXPECT_EQ(NSCatFileManager::getUnresolvedFSRef(&out, c.path), c.expected) << qPrintable(c.path.left(80));
        EXPECT_FALSE(out.isValid());
    }
    // The path exists here, so the missing output pointer alone causes the error.
    EXPECT_EQ(NSCatFileManager::getUnresolvedFSRef(nullptr, tempPath(u"file"_s)), status::paramErr);
}

TEST_F(NSCatFileManagerTest, MountPathsAndOwnershipFromTheMountTable)
{
    ScopedSystemRoots scoped(roots);
    // The folder lies below both "/" and "<base>/vol" in the table, and the deeper mount point
    // wins. A path that does not exist gives null, although by its text it would lie below "/".
    EXPECT_EQ(NSCatFileManager::mountPathForFolder(base + u"/vol/folder"_s), base + u"/vol"_s);
    EXPECT_EQ(NSCatFileManager::mountPathForFolder(base + u"/fat/DCIM"_s), base + u"/fat"_s);
    EXPECT_EQ(NSCatFileManager::mountPathForFolder(base), u"/"_s);
    EXPECT_TRUE(NSCatFileManager::mountPathForFolder(base + u"/missing"_s).isNull());
    EXPECT_TRUE(NSCatFileManager::mountPathForFolder(QString()).isNull());

    EXPECT_TRUE(NSCatFileManager::isValidMountPoint(base + u"/vol"_s));
    EXPECT_FALSE(NSCatFileManager::isValidMountPoint(base + u"/vol/"_s));  // compared as written
    EXPECT_FALSE(NSCatFileManager::isValidMountPoint(base + u"/vol/folder"_s));
    EXPECT_FALSE(NSCatFileManager::isValidMountPoint(base + u"/missing"_s));

    EXPECT_TRUE(NSCatFileManager::hasIgnoreOwnership(base + u"/fat"_s));
    EXPECT_TRUE(NSCatFileManager::hasIgnoreOwnership(base + u"/fat/DCIM"_s));
    EXPECT_FALSE(NSCatFileManager::hasIgnoreOwnership(base + u"/vol"_s));
    EXPECT_FALSE(NSCatFileManager::hasIgnoreOwnership(base + u"/missing"_s));
    // The tables differ only in the file system type of "<base>/fat": vfat and exfat give true,
    // ext4 gives false although its line still carries uid=1000. The type decides, then, not that
    // option.
    setMounts(u"exfat"_s, u"/dev/sdkx1"_s);
    EXPECT_TRUE(NSCatFileManager::hasIgnoreOwnership(base + u"/fat"_s));
    setMounts(u"ext4"_s, u"/dev/sdkx1"_s);
    EXPECT_FALSE(NSCatFileManager::hasIgnoreOwnership(base + u"/fat"_s));
}

TEST_F(NSCatFileManagerTest, TheLiveSystemHasARootVolume)
{
    // No ScopedSystemRoots is active, so the real mount table answers. /proc has no disk behind it
    // and still must not count as a volume without owners.
    EXPECT_TRUE(NSCatFileManager::isValidMountPoint(u"/"_s));
    EXPECT_TRUE(NSCatFileManager::isValidMountPoint(u"/proc"_s));
    EXPECT_FALSE(NSCatFileManager::hasIgnoreOwnership(u"/proc"_s));
    EXPECT_FALSE(NSCatFileManager::mountPathForFolder(tempDir()).isEmpty());
}

TEST_F(NSCatFileManagerTest, PermissionsFollowModeBitsForTheGivenUser)
{
    ScopedSystemRoots scoped(roots);
    const QString file = writeFile(u"vol/folder/report.txt"_s, "x");
    // Mode 0640 gives the owner read and write, the group read and others nothing; 0711 on the
    // folder leaves others the execute bit alone.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    const QString folder = base + u"/vol/folder"_s;
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    const struct stat st = lstatOf(file);
    const uid_t owner = st.st_uid;
    const gid_t group = st.st_gid;
    // Picks identifiers that differ from the file's own: 4242, or 4243 if the file belongs to
    // 4242. Otherwise a stranger could match the owner or group by chance.
    const uid_t stranger = owner == 4242 ? 4243 : 4242;
    const gid_t strangers = group == 4242 ? 4243 : 4242;

    enum Kind { Read, Write, Execute };
    // Leaving out the mount passes a null string, and the volume is then looked up from the path.
    // The return after the switch is reached only by a value outside the enumeration.
    const auto ask = [](Kind kind, uid_t u, gid_t g, const QString &path, const QString &mount = QString()) {
        switch (kind) {
        case Read: return NSCatFileManager::userHasReadPermission(u, g, path, mount);
        case Write: return NSCatFileManager::userHasWritePermission(u, g, path, mount);
        case Execute: return NSCatFileManager::userHasExecutePermission(u, g, path, mount);
        }
        return false;
    };
    struct Case { Kind kind; uid_t uid; gid_t gid; QString path; bool expected; const char *why; };
    // One class of bits applies to a user: a stranger in the file's group gets the 4 of 0640, so
    // reading is allowed and writing refused. User 0 may read and write regardless, but needs at
    // least one execute bit to execute, absent in 0640 and present in 0711.
    const Case cases[] = {
        {Read, owner, strangers, file, true, "owner reads"},
        {Write, owner, strangers, file, true, "owner writes"},
        {Execute, owner, strangers, file, false, "owner has no execute bit"},
        {Read, stranger, group, file, true, "group reads"},
        {Write, stranger, group, file, false, "group does not write"},
        {Read, stranger, strangers, file, false, "others have nothing"},
        {Read, 0, 0, file, true, "the super-user reads"},
        {Write, 0, 0, file, true, "the super-user writes"},
        {Execute, 0, 0, file, false, "the super-user needs an execute bit"},
        {Execute, stranger, strangers, folder, true, "others search the folder"},
        {Read, stranger, strangers, folder, false, "others do not list it"},
        {Execute, 0, 0, folder, true, "the super-user searches"},
        {Read, owner, group, base + u"/vol/missing"_s, false, "missing item"},
        {Read, owner, group, QString(), false, "missing path"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ask(c.kind, c.uid, c.gid, c.path), c.expected) << c.why;

    // A mount path given by the caller is used as it is.
    EXPECT_TRUE(ask(Read, owner, group, file, base + u"/vol"_s));
    // No volume holds the path: nothing can be said, so no.
    QFile::resize(roots.mountInfoPath, 0);
    EXPECT_FALSE(ask(Read, owner, group, file));
}

TEST_F(NSCatFileManagerTest, VolumesWithoutOwnersGrantEverything)
{
    ScopedSystemRoots scoped(roots);
    // The item's status is not even read: with the volume named, a missing item is readable.
    const QString missing = base + u"/fat/DCIM/IMG_0001.JPG"_s;
    EXPECT_TRUE(NSCatFileManager::userHasReadPermission(4242, 4242, missing, base + u"/fat"_s));
    EXPECT_FALSE(NSCatFileManager::userHasReadPermission(4242, 4242, missing));  // no volume holds it
    const QString folder = base + u"/fat/DCIM"_s;
    // Mode 0700 refuses anyone but the owner, so the three grants to user 4242 below have to come
    // from the vfat volume.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    EXPECT_TRUE(NSCatFileManager::userHasReadPermission(4242, 4242, folder));
    EXPECT_TRUE(NSCatFileManager::userHasWritePermission(4242, 4242, folder));
    EXPECT_TRUE(NSCatFileManager::userHasExecutePermission(4242, 4242, folder));
    // The caller's mount path decides: an item elsewhere, tested against that volume.
    const QString file = writeFile(u"vol/private.txt"_s, "x");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    // Same file, same user, mode 0600: naming "<base>/fat" grants access and naming "<base>/vol"
    // refuses it, though the file lies on the latter.
    EXPECT_TRUE(NSCatFileManager::userHasReadPermission(4242, 4242, file, base + u"/fat"_s));
    EXPECT_FALSE(NSCatFileManager::userHasReadPermission(4242, 4242, file, base + u"/vol"_s));
}

TEST_F(NSCatFileManagerTest, UserNinetyNineIsOnlySpecialOnVolumesWithoutOwners)
{
    ScopedSystemRoots scoped(roots);
    // Both files get the same mode and owner, so differing answers come from their volumes: user
    // 4242 is refused the first, yet may read the second even when "<base>/vol" is named as its
    // mount.
    const QString onVol = writeFile(u"vol/nobody.txt"_s, "x");
    const QString onFat = writeFile(u"fat/nobody.txt"_s, "x");
    for (const QString &path : {onVol, onFat}) {
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        if (::chown(QFile::encodeName(path).constData(), 99, 99) != 0)
            GTEST_SKIP() << "changing an owner needs the super-user";
    }
    // On an ordinary volume uid 99 is an account like any other.
    EXPECT_FALSE(NSCatFileManager::userHasReadPermission(4242, 4242, onVol));
    EXPECT_TRUE(NSCatFileManager::userHasReadPermission(99, 4242, onVol));
    // An item of a volume without owners, tested against another volume the caller names.
    EXPECT_TRUE(NSCatFileManager::userHasReadPermission(4242, 4242, onFat, base + u"/vol"_s));
}

TEST_F(NSCatFileManagerTest, SupplementaryGroupsCount)
{
    ScopedSystemRoots scoped(roots);
    // Any account that is a listed member of a group other than its primary one will do.
    QByteArray member;
    gid_t memberGroup = 0;
    ::setgrent();
    // getgrent may reuse its storage on the next call, so the name and number are copied out
    // first. The first group with a listed member is taken; if it is also that account's primary
    // group, the test is skipped.
    while (struct group *g = ::getgrent()) {
        if (g->gr_mem && g->gr_mem[0]) {
            member = g->gr_mem[0];
            memberGroup = g->gr_gid;
            break;
        }
    }
    ::endgrent();
    struct passwd *account = member.isEmpty() ? nullptr : ::getpwnam(member.constData());
    if (!account || account->pw_gid == memberGroup)
        GTEST_SKIP() << "no account with a supplementary group on this machine";
    const uid_t uid = account->pw_uid;
    const gid_t primary = account->pw_gid;

    const QString file = writeFile(u"vol/shared.txt"_s, "x");
    // Owner bits apply before group bits, and 0060 gives the owner nothing, so the account must
    // not own the file; hence uid + 1. The primary group passed below is not the file's either,
    // which leaves the supplementary membership as the way in.
    if (::chown(QFile::encodeName(file).constData(), uid + 1, memberGroup) != 0)
        GTEST_SKIP() << "changing an owner needs the super-user";
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0060), 0);
    EXPECT_TRUE(NSCatFileManager::userHasReadPermission(uid, primary, file));
    EXPECT_TRUE(NSCatFileManager::userHasWritePermission(uid, primary, file));
    EXPECT_FALSE(NSCatFileManager::userHasReadPermission(uid + 2, primary, file));
}

TEST_F(NSCatFileManagerTest, InternalExternalAndDiskImageVolumes)
{
    // The SATA and USB disks both report removable 0, so the place below a USB device makes the
    // second external. The reader sits on an ata port like the first disk, so its removable 1
    // decides. The loop device is known by its backing file and counts as neither internal nor
    // external.
    testsupport::SysfsFixture sysfs(roots.sysfsRoot);
    sysfs.device(u"pci0000:00/0000:00:17.0/ata1"_s);
    const QString sata = sysfs.disk(sysfs.device(u"pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0"_s, u"scsi"_s),
                                    u"sdkw"_s, 8, 200, {{u"removable"_s, u"0"_s}});
    sysfs.device(u"pci0000:00/0000:00:14.0/usb2/2-1"_s, u"usb"_s);
    const QString usb = sysfs.disk(sysfs.device(u"pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0"_s, u"scsi"_s),
                                   u"sdkx"_s, 8, 208, {{u"removable"_s, u"0"_s}});
    const QString usbPart = sysfs.partition(usb, u"sdkx1"_s, 8, 209);
    const QString reader = sysfs.disk(sysfs.device(u"pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0"_s, u"scsi"_s),
                                      u"sdky"_s, 8, 216, {{u"removable"_s, u"1"_s}});
    const QString loop = sysfs.virtualDisk(u"loop5"_s, 7, 5, {{u"loop/backing_file"_s, u"/home/ann/disk.img"_s}});
    ScopedSystemRoots scoped(roots);

    struct Case { QString disk; bool internal; bool external; bool image; };
    const Case cases[] = {
        {sata, true, false, false},
        {usbPart, false, true, false},
        {reader, false, true, false},
        {loop, false, false, true},
    };
    const QString devLink = roots.sysfsRoot + u"/dev/block/"_s + device;
    for (const Case &c : cases) {
        const QString name = c.disk.mid(c.disk.lastIndexOf(u'/') + 1);
        SCOPED_TRACE(qPrintable(name));
        // The folder's volume is this disk: by its device number where sysfs can know it, and by
        // the source of its mount in any case.
        QFile::remove(devLink);
        // An anonymous device gets no link, and the disk must then be found through the mount
        // source alone.
        if (!anonymousDevice)
            sysfs.link(devLink, c.disk);
        setMounts(u"vfat"_s, u"/dev/"_s + name);
        for (const QString &path : QStringList{base + u"/vol/folder"_s, base + u"/fat/DCIM"_s}) {
            EXPECT_EQ(NSCatFileManager::isOnInternalDisk(path), c.internal);
            EXPECT_EQ(NSCatFileManager::isOnExternalDisk(path), c.external);
            EXPECT_EQ(NSCatFileManager::isInDiskImage(path), c.image);
        }
        const std::optional<platform::fs::DiskDescription> description =
            NSCatFileManager::copyDADiskDescription(QFile::encodeName(base).constData());
        ASSERT_TRUE(description.has_value());
        // The whole disk is expected even for a partition: removing the digit 1 turns sdkx1 into
        // sdkx and leaves sdkw, sdky and loop5 unchanged.
        EXPECT_EQ(description->wholeDiskName, c.disk.mid(c.disk.lastIndexOf(u'/') + 1).remove(u'1'));
    }

    // No description: every answer is no.
    for (const QString &path : QStringList{base + u"/missing"_s, QString()}) {
        EXPECT_FALSE(NSCatFileManager::isOnInternalDisk(path));
        EXPECT_FALSE(NSCatFileManager::isOnExternalDisk(path));
        EXPECT_FALSE(NSCatFileManager::isInDiskImage(path));
    }
    EXPECT_FALSE(NSCatFileManager::copyDADiskDescription("/no/such/path").has_value());
    // A path that does not exist gives no value, but a null pointer is the caller's error and
    // throws.
    EXPECT_THROW(NSCatFileManager::copyDADiskDescription(nullptr), TLException);
}

// The real thing where the machine allows it: an ext4 image mounted through a loop device on a
// folder whose name needs escaping in the mount table.
TEST_F(NSCatFileManagerTest, ARealLoopMountIsADiskImageVolume)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs the super-user";
    const QString image = base + u"/volume.img"_s;
    const QString mountPoint = base + u"/My Volume"_s;
    QDir().mkpath(mountPoint);
    // 8 << 20 is 8 MiB. The folder to mount on has to exist before this line; what is created
    // under it afterwards lies inside the new volume.
    const testsupport::LoopVolume volume(image, mountPoint, 8 << 20);
    if (!volume.isMounted())
        GTEST_SKIP() << "no loop mounts here: " << volume.error().toStdString();

    QDir().mkpath(mountPoint + u"/Backups"_s);
    // The kernel's own mount table is read here, where the space in "My Volume" appears as \040;
    // the result must be the plain path again.
    EXPECT_EQ(NSCatFileManager::mountPathForFolder(mountPoint + u"/Backups"_s), mountPoint);
    EXPECT_TRUE(NSCatFileManager::isValidMountPoint(mountPoint));
    EXPECT_FALSE(NSCatFileManager::hasIgnoreOwnership(mountPoint));
    EXPECT_TRUE(NSCatFileManager::isInDiskImage(mountPoint + u"/Backups"_s));
    EXPECT_FALSE(NSCatFileManager::isOnInternalDisk(mountPoint));
    EXPECT_FALSE(NSCatFileManager::isOnExternalDisk(mountPoint));
    const std::optional<platform::fs::DiskDescription> disk =
        NSCatFileManager::copyDADiskDescription(QFile::encodeName(mountPoint).constData());
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(disk->backingFile, image);

    // The mount point's reference is the volume's root, not the folder it covers.
    FileRef root;
    ASSERT_EQ(NSCatFileManager::getUnresolvedFSRef(&root, mountPoint), status::noErr);
    // The device number tells volume from folder: the root shares it with Backups, created after
    // mounting, and differs from base, which holds the covered folder.
    EXPECT_EQ(statOf(root).st_dev, lstatOf(mountPoint + u"/Backups"_s).st_dev);
    EXPECT_NE(statOf(root).st_dev, lstatOf(base).st_dev);
}
