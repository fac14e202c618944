/*
 * Checks how a path is traced to the mount that holds it, and from there to the disk beneath.
 * SetUp() takes the real device number of the temporary folder, and the tests put it into their
 * mount tables so that the rows agree with what stat() says about the paths. A test must write its
 * table before it asks, since SetUp() only sets the table's path.
 */
#include "platform/fs/Volumes.h"

#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using platform::fs::SystemRoots;
using platform::fs::Volumes;

namespace {

// The test folder stands for a machine: its own device numbers become the "disk" of a fixture
// mount table in which sub-folders are mount points, and a fixture sysfs describes that disk.
class VolumesTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Mount points in the table are the canonical forms of the folders.
        base = QDir(tempDir()).canonicalPath();
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(base).constData(), &st), 0);
        major_ = major(st.st_dev);
        minor_ = minor(st.st_dev);
        // These folders lie on the same file system as base, so they share its device number even
        // where a table calls them mount points.
        QDir().mkpath(base + QStringLiteral("/media/USB STICK/Backups"));
        QDir().mkpath(base + QStringLiteral("/media/other"));
        roots.mountInfoPath = base + QStringLiteral("/mountinfo");
        roots.sysfsRoot = base + QStringLiteral("/sys");
    }

    QString device() const { return QStringLiteral("%1:%2").arg(major_).arg(minor_); }

    // The text is written as it is: each row brings its own newline and has its spaces escaped.
    void writeMountInfo(const QString &text)
    {
        QFile file(roots.mountInfoPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }

    QString base;
    unsigned major_ = 0, minor_ = 0;
    SystemRoots roots;
};

} // namespace

TEST_F(VolumesTest, MountForPathFollowsLinksAndPicksTheLongestMountOfTheDevice)
{
    // The temporary path may itself hold a space. The two-argument arg() below fills both markers
    // in one pass, so a percent sign in the path is left alone.
    QString escaped = base;
    escaped.replace(u' ', QStringLiteral("\\040"));
    writeMountInfo(QStringLiteral("1 0 %1 / / rw - ext4 /dev/sda1 rw\n"
                                  "2 1 %1 / %2/media/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
                                  "3 1 8:99 / %2/media/other rw - ext4 /dev/sdc1 rw\n")
                       .arg(device(), escaped));
    ASSERT_EQ(::symlink("media/USB STICK/Backups", QFile::encodeName(base + QStringLiteral("/shortcut")).constData()), 0);

    struct Case { QString path; QString mountPoint; };
    // Both / and the stick's mount point lead to Backups on the same device, and the longer must
    // win. The shortcut and the dotted path have to be resolved first, since as text neither
    // begins with that mount point.
    const Case cases[] = {
        {base + QStringLiteral("/media/USB STICK/Backups"), base + QStringLiteral("/media/USB STICK")},
        {base + QStringLiteral("/media/USB STICK"), base + QStringLiteral("/media/USB STICK")},
        {base + QStringLiteral("/shortcut"), base + QStringLiteral("/media/USB STICK")},
        {base + QStringLiteral("/media/./USB STICK/../USB STICK/Backups"), base + QStringLiteral("/media/USB STICK")},
        // The longer mount point belongs to another device: the folder is not on it.
        {base + QStringLiteral("/media/other"), QStringLiteral("/")},
        {base, QStringLiteral("/")},
    };
    for (const Case &c : cases) {
        const std::optional<platform::fs::MountEntry> mount = Volumes::mountForPath(c.path, roots);
        ASSERT_TRUE(mount.has_value()) << qPrintable(c.path);
        EXPECT_EQ(QFile::decodeName(mount->mountPoint), c.mountPoint) << qPrintable(c.path);
    }
    EXPECT_TRUE(Volumes::mountForPath(base + QStringLiteral("/media/USB STICK"), roots)->ignoresOwnership());

    // Missing, null and empty paths give no mount rather than falling back to /, and so does a
    // table that cannot be opened.
    EXPECT_FALSE(Volumes::mountForPath(base + QStringLiteral("/missing"), roots).has_value());
    EXPECT_FALSE(Volumes::mountForPath(QString(), roots).has_value());
    EXPECT_FALSE(Volumes::mountForPath(QStringLiteral(""), roots).has_value());
    roots.mountInfoPath = base + QStringLiteral("/no-such-mountinfo");
    EXPECT_FALSE(Volumes::mountForPath(base, roots).has_value());
}

TEST_F(VolumesTest, TheLiveMountTableHoldsEveryPath)
{
    // No roots are passed, so the system's own table is read. The mount point is compared with
    // base because that is the canonical form.
    const std::optional<platform::fs::MountEntry> mount = Volumes::mountForPath(tempDir());
    ASSERT_TRUE(mount.has_value());
    EXPECT_TRUE(base.startsWith(QFile::decodeName(mount->mountPoint)));
    EXPECT_EQ(Volumes::mountForPath(QStringLiteral("/"))->mountPoint, "/");
}

TEST_F(VolumesTest, DiskForPathByDeviceNumberOrByMountSource)
{
    testsupport::SysfsFixture sysfs(roots.sysfsRoot);
    // The disk hangs from a SCSI device with a USB one above it. The bus must still come out as
    // usb, so the nearest parent does not settle it.
    sysfs.device(QStringLiteral("pci0000:00/0000:00:14.0/usb2"), QStringLiteral("usb"));
    const QString usbDev = sysfs.device(QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/host6/target6:0:0/6:0:0:0"), QStringLiteral("scsi"));
    const QString usbDisk = sysfs.disk(usbDev, QStringLiteral("sdx"), 8, 240);
    const QString loop = sysfs.virtualDisk(QStringLiteral("loop7"), 7, 7);

    // A file system whose device number sysfs knows is found by that number.
    if (major_ != 0) {
        // Skipped for major 0, which the kernel gives to file systems without a block device
        // number of their own. The fixture has no device called whatever, so the disk can only be
        // found by number.
        sysfs.link(roots.sysfsRoot + QStringLiteral("/dev/block/") + device(), usbDisk);
        writeMountInfo(QStringLiteral("1 0 %1 / / rw - ext4 /dev/whatever rw\n").arg(device()));
        const std::optional<platform::fs::DiskDescription> disk = Volumes::diskForPath(base, roots);
        ASSERT_TRUE(disk.has_value());
        EXPECT_EQ(disk->bus, u"usb");
        EXPECT_FALSE(disk->deviceInternal);
        // If the link stayed, the next lookup would find the USB disk again instead of turning to
        // the mount source.
        QFile::remove(roots.sysfsRoot + QStringLiteral("/dev/block/") + device());
    }

    // Otherwise (btrfs, or a device sysfs does not list) through the source of its mount.
    writeMountInfo(QStringLiteral("1 0 %1 / / rw - btrfs /dev/loop7 rw\n").arg(device()));
    std::optional<platform::fs::DiskDescription> disk = Volumes::diskForPath(base, roots);
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(disk->deviceModel, u"Disk Image");
    Q_UNUSED(loop);

    // A mount on no device gives nothing.
    writeMountInfo(QStringLiteral("1 0 %1 / / rw - tmpfs tmpfs rw\n").arg(device()));
    EXPECT_FALSE(Volumes::diskForPath(base, roots).has_value());
    EXPECT_FALSE(Volumes::diskForPath(base + QStringLiteral("/missing"), roots).has_value());
}
