// Unmounting and mounting through the disk manager, on a private bus where the test stands in
// for udisks2.

#include "drive-service/diskjobs/DiskOperations.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/StandInUdisks.h"
#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <QDBusConnection>
#include <QFile>

#include <gtest/gtest.h>

#include <future>

using namespace hvdm;

namespace {

class UdisksUnmountTest : public testsupport::TempDirTest {};

} // namespace

TEST_F(UdisksUnmountTest, EachMountedFileSystemGoesThroughTheDiskManagerWhileItsNameIsOnTheBus)
{
    testsupport::coreApplication();
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    testsupport::SysfsFixture sysfs(tempPath(QStringLiteral("sys")));
    // The device numbers tie the two fixtures together: partition sdq1 is 8:65 here, and the mount
    // table names 8:65 for /media/Backup.
    const QString unit = sysfs.device(QStringLiteral("pci0000:00/host6/target6:0:0/6:0:0:0"), QStringLiteral("scsi"));
    const QString disk = sysfs.disk(unit, QStringLiteral("sdq"), 8, 64);
    sysfs.partition(disk, QStringLiteral("sdq1"), 8, 65);
    sysfs.partition(disk, QStringLiteral("sdq2"), 8, 66);
    const QString mountInfo = tempPath(QStringLiteral("mountinfo"));
    {
        QFile file(mountInfo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Mount 41 has mount 40 as its parent, so sdq2 has to be released before sdq1. The root
        // file system on 8:1 belongs to another disk and must stay untouched.
        file.write("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                   "40 22 8:65 / /media/Backup rw - ext4 /dev/sdq1 rw\n"
                   "41 40 8:66 / /media/Backup/inner rw - vfat /dev/sdq2 rw\n");
    }
    SystemDiskOperations operations(sysfs.root(), tempPath(QStringLiteral("dev")), mountInfo,
                                    bus.connect(QStringLiteral("service-side")));
    // Calls block on the bus: they run on a worker thread, as the machines run them.
    auto onWorker = [&](auto work) {
        auto result = std::async(std::launch::async, work);
        // A timeout fails the expectation but does not cancel the work: get() below still waits
        // for the worker to finish.
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
        return result.get();
    };
    EXPECT_EQ(onWorker([&] { return operations.mountDisk("sdq"); }), ENOTSUP) << "without the disk manager nothing mounts";

    testsupport::StandInUdisks udisks(bus);
    // The disk manager's view, mounted as the mount table says.
    auto mountAll = [&] {
        udisks.addBlock({QStringLiteral("sdq"), {}, QStringLiteral("gpt"), {}, {}});
        udisks.addBlock({QStringLiteral("sdq1"), QStringLiteral("sdq"), QStringLiteral("ext4"), QStringLiteral("Backup"),
                         {QStringLiteral("/media/Backup")}});
        udisks.addBlock({QStringLiteral("sdq2"), QStringLiteral("sdq"), QStringLiteral("vfat"), {},
                         {QStringLiteral("/media/Backup/inner")}});
    };
    mountAll();
    EXPECT_EQ(onWorker([&] { return operations.unmountDisk("sdq", false); }), 0);
    mountAll();
    EXPECT_EQ(onWorker([&] { return operations.unmountDisk("sdq", true); }), 0);
    mountAll();
    // The refusal's D-Bus error name has to come back to the caller as EBUSY.
    udisks.refuse(QStringLiteral("Unmount"), QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"), QStringLiteral("target is busy"));
    EXPECT_EQ(onWorker([&] { return operations.unmountDisk("sdq", false); }), EBUSY);
    // Only sdq2 is listed again without a mount point; sdq1 keeps /media/Backup, so mounting the
    // disk asks for sdq2 alone.
    udisks.addBlock({QStringLiteral("sdq2"), QStringLiteral("sdq"), QStringLiteral("vfat"), {}, {}});
    EXPECT_EQ(onWorker([&] { return operations.mountDisk("sdq"); }), 0);
    // The first two pairs are the plain and the forced unmount. The fifth entry is the refused
    // request, with no sdq1 after it, and the last is the mount.
    EXPECT_EQ(udisks.calls(), (QStringList{QStringLiteral("Unmount sdq2"), QStringLiteral("Unmount sdq1"),
                                           QStringLiteral("Unmount sdq2 force"), QStringLiteral("Unmount sdq1 force"),
                                           QStringLiteral("Unmount sdq2"), QStringLiteral("Mount sdq2")}))
        << "the deeper mount first; a refusal ends the unmount; only what is not mounted is mounted";
    // The mount table still shows the partitions mounted, so an unmount cannot report success for
    // a disk the manager no longer lists. Mounting it gives EIO, not ENOTSUP, because the manager
    // is still on the bus.
    udisks.removeBlock(QStringLiteral("sdq"));
    EXPECT_EQ(onWorker([&] { return operations.unmountDisk("sdq", false); }), EBUSY) << "a file system it does not know";
    EXPECT_EQ(onWorker([&] { return operations.mountDisk("sdq"); }), EIO);
}
