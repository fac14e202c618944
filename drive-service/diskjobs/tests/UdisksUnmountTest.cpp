// Unmounting and mounting through the disk manager, on a private bus where the test stands in
// for udisks2.

#include "drive-service/diskjobs/DiskOperations.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

using namespace hvdm;

namespace {

// udisks2's Filesystem.Unmount and Mount: each call kept as "<method> <object> [force]"; Unmount
// refused as busy while `busy` is set.
class StandInUdisks final : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != QLatin1String("org.freedesktop.UDisks2.Filesystem"))
            return false;
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
        {
            std::lock_guard lock(_mutex);
            _calls << message.member() + QLatin1Char(' ') + message.path().section(QLatin1Char('/'), -1)
                          + (options.value(QStringLiteral("force")).toBool() ? QStringLiteral(" force") : QString());
        }
        if (message.member() == QLatin1String("Unmount") && busy)
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"),
                                                     QStringLiteral("target is busy")));
        else if (message.member() == QLatin1String("Mount"))
            connection.send(message.createReply(QVariantList{QStringLiteral("/media/x")}));
        else
            connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
    QStringList calls() const
    {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    std::atomic<bool> busy{false};

private:
    mutable std::mutex _mutex;
    QStringList _calls;
};

class UdisksUnmountTest : public testsupport::TempDirTest {};

} // namespace

TEST_F(UdisksUnmountTest, EachMountedFileSystemGoesThroughTheDiskManagerWhileItsNameIsOnTheBus)
{
    testsupport::coreApplication();
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    testsupport::SysfsFixture sysfs(tempPath(QStringLiteral("sys")));
    const QString unit = sysfs.device(QStringLiteral("pci0000:00/host6/target6:0:0/6:0:0:0"), QStringLiteral("scsi"));
    const QString disk = sysfs.disk(unit, QStringLiteral("sdq"), 8, 64);
    sysfs.partition(disk, QStringLiteral("sdq1"), 8, 65);
    sysfs.partition(disk, QStringLiteral("sdq2"), 8, 66);
    const QString mountInfo = tempPath(QStringLiteral("mountinfo"));
    {
        QFile file(mountInfo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                   "40 22 8:65 / /media/Backup rw - ext4 /dev/sdq1 rw\n"
                   "41 40 8:66 / /media/Backup/inner rw - vfat /dev/sdq2 rw\n");
    }
    SystemDiskOperations operations(sysfs.root(), tempPath(QStringLiteral("dev")), mountInfo,
                                    bus.connect(QStringLiteral("service-side")));
    // Calls block on the bus: they run on a worker thread, as the machines run them.
    auto onWorker = [&](auto work) {
        auto result = std::async(std::launch::async, work);
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
        return result.get();
    };
    EXPECT_EQ(onWorker([&] { return operations.mountDisk("sdq"); }), ENOTSUP) << "without the disk manager nothing mounts";

    QDBusConnection connection = bus.connect(QStringLiteral("udisks-stand-in"));
    StandInUdisks udisks;
    ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/UDisks2"), &udisks,
                                                 QDBusConnection::VirtualObjectRegisterOption::SubPath));
    ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.UDisks2")));

    EXPECT_EQ(onWorker([&] { return operations.unmountDisk("sdq", false); }), 0);
    EXPECT_EQ(onWorker([&] { return operations.unmountDisk("sdq", true); }), 0);
    udisks.busy = true;
    EXPECT_EQ(onWorker([&] { return operations.unmountDisk("sdq", false); }), EBUSY);
    EXPECT_EQ(onWorker([&] { return operations.mountDisk("sdq"); }), 0);
    EXPECT_EQ(udisks.calls(), (QStringList{QStringLiteral("Unmount sdq2"), QStringLiteral("Unmount sdq1"),
                                           QStringLiteral("Unmount sdq2 force"), QStringLiteral("Unmount sdq1 force"),
                                           QStringLiteral("Unmount sdq2"), QStringLiteral("Mount sdq1"),
                                           QStringLiteral("Mount sdq2")}))
        << "the deeper mount first; a refusal ends the unmount";
    connection.unregisterService(QStringLiteral("org.freedesktop.UDisks2"));
    connection.unregisterObject(QStringLiteral("/org/freedesktop/UDisks2"));
}
