/*
 * Runs drive discovery against an imitation sysfs tree and a written mount table, so no real drive
 * is needed. A test shapes drives in the tree, starts discovery or hands it parsed kernel events,
 * then compares the device manager, the disk table and the lists that the hooks filled. Drives
 * that must count as present at start have to be made before start(), later ones need an add
 * event. Message parsing, the kernel socket and the exclusive claim on a disk node are tested on
 * their own. The socket and mount tests skip themselves where the system refuses the operation.
 */
#include "drive-service/discovery/DiskClaim.h"
#include "drive-service/discovery/HVDriveDiscovery.h"
#include "drive-service/discovery/Uevent.h"
#include "drive-service/discovery/UeventSocket.h"

#include "drive-service/devices/HVDevice.h"
#include "drive-service/devices/HVDeviceManager.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/FakeClock.h"
#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/mount.h>

using namespace hvdm;

namespace {

// Builds a message in the kernel's layout: an "action@devpath" header, then KEY=value fields, each
// ended by a NUL. ACTION and DEVPATH are written first from the arguments, so passing one of these
// keys again in `fields` makes a message that contradicts its own header.
QByteArray ueventDatagram(const char *action, const QByteArray &devpath, const QList<QByteArray> &fields)
{
    // The NUL is appended as a char. As the string "\0" it would count as empty and the parts
    // would run together.
    QByteArray datagram = QByteArray(action) + '@' + devpath + '\0';
    datagram += QByteArray("ACTION=") + action + '\0';
    datagram += "DEVPATH=" + devpath + '\0';
    for (const QByteArray &field : fields)
        datagram += field + '\0';
    return datagram;
}

// A sysfs tree with USB drives shaped as the kernel shows them: the device, its interface, the
// SCSI host, target and units with their disks and generic nodes, the bus and class links.
class DriveDiscoveryTest : public testsupport::TempDirTest {
protected:
    // The empty mount table is written here so that a test without mounts still gives discovery a
    // file it can read.
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        sysfs = std::make_unique<testsupport::SysfsFixture>(tempPath(QStringLiteral("sys")));
        mountInfo = tempPath(QStringLiteral("mountinfo"));
        writeMountInfo({});
    }

    // Replaces the whole table at each call. Lines follow the mountinfo format: mount id, parent
    // id, major:minor, root, mount point and so on.
    void writeMountInfo(const QList<QByteArray> &lines)
    {
        QFile file(mountInfo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The root mount is on 8:1, which no drive made here uses, so it must not show up as a
        // drive's partition.
        file.write("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
        for (const QByteArray &line : lines)
            file.write(line + '\n');
    }

    // The defaults describe one matching drive, and a test changes only what its case is about.
    // Drives that share a tree need their own port, disk, diskMinor and host, or their folders and
    // device numbers collide. Minors go in steps of 16 as for sd disks: sdc 32, sdd 48, sde 64,
    // sdf 80.
    struct Shape {
        QString port = QStringLiteral("1-2");
        QString vendor = QStringLiteral("f0c0");
        QString product = QStringLiteral("0b01");
        QString interfaceNumber = QStringLiteral("00");
        QString diskModel = QStringLiteral("Deskvault Corva");
        QString disk = QStringLiteral("sdc");
        unsigned diskMinor = 32;
        QStringList partitions; // "sdc1", ...
        int host = 6;
    };

    // Makes a drive; answers its interface's devpath ("/devices/...").
    QString drive(const Shape &shape)
    {
        const QString base = QStringLiteral("pci0000:00/0000:00:14.0/usb1/") + shape.port;
        const QString usb = sysfs->device(base, QStringLiteral("usb"));
        sysfs->attribute(usb, QStringLiteral("idVendor"), shape.vendor);
        sysfs->attribute(usb, QStringLiteral("idProduct"), shape.product);
        sysfs->attribute(usb, QStringLiteral("bcdDevice"), QStringLiteral("1031"));
        // The last character of the port makes serials differ: port 1-2 gives 57432, port 1-3
        // gives 57433.
        sysfs->attribute(usb, QStringLiteral("serial"), QStringLiteral("5743") + shape.port.right(1));
        sysfs->attribute(usb, QStringLiteral("product"), QStringLiteral("Deskvault Corva"));
        sysfs->attribute(usb, QStringLiteral("bConfigurationValue"), QStringLiteral("1"));
        const QString interfaceRelative = base + u'/' + shape.port + QStringLiteral(":1.0");
        const QString interface = sysfs->device(interfaceRelative, QStringLiteral("usb"));
        sysfs->attribute(interface, QStringLiteral("bInterfaceNumber"), shape.interfaceNumber);
        sysfs->link(sysfs->root() + QStringLiteral("/bus/usb/devices/") + shape.port, usb);
        sysfs->link(sysfs->root() + QStringLiteral("/bus/usb/devices/") + shape.port + QStringLiteral(":1.0"), interface);
        // Host 6 gives ".../host6/target6:0:0/", with the disk at unit 6:0:0:0 and the enclosure
        // at 6:0:0:1.
        const QString target = interfaceRelative + QStringLiteral("/host%1/target%1:0:0/").arg(shape.host);
        const QString diskUnit = sysfs->device(target + QStringLiteral("%1:0:0:0").arg(shape.host), QStringLiteral("scsi"));
        // Trailing blanks imitate the fixed-width model field of SCSI, so code that reads it has
        // to cope with padding.
        sysfs->attribute(diskUnit, QStringLiteral("model"), shape.diskModel + QStringLiteral("     "));
        // sysfs counts the size in 512-byte sectors whatever the disk's own sector size:
        // 1953525168 sectors are 1000204886016 bytes.
        const QString diskFolder = sysfs->disk(diskUnit, shape.disk, 8, shape.diskMinor, {{QStringLiteral("size"), QStringLiteral("1953525168")}});
        unsigned minor = shape.diskMinor;
        // Partition minors follow the disk's: with minor 32, the first partition is 8:33 and the
        // second 8:34. Mount table lines in the tests must use these numbers.
        for (const QString &partition : shape.partitions)
            sysfs->partition(diskFolder, partition, 8, ++minor);
        const QString enclosure = sysfs->device(target + QStringLiteral("%1:0:0:1").arg(shape.host), QStringLiteral("scsi"));
        sysfs->attribute(enclosure, QStringLiteral("model"), QStringLiteral("SES Device"));
        // The generic node hangs on the enclosure unit and not on the disk, so host 6 makes sg6
        // the node that discovery is expected to open.
        sysfs->attribute(enclosure, QStringLiteral("scsi_generic/sg%1/dev").arg(shape.host), QStringLiteral("21:3"));
        return QStringLiteral("/devices/") + interfaceRelative;
    }

    // The hooks write into the fixture's lists through `this`, so the result must not outlive the
    // fixture. The delay matters only for drives that arrive by event; those present at start do
    // not wait for it.
    std::unique_ptr<HVDriveDiscovery> discovery(int delayMs = 3000)
    {
        HVDriveDiscovery::Options options;
        options.sysfsRoot = sysfs->root();
        options.devFolder = tempPath(QStringLiteral("dev"));
        options.mountInfo = mountInfo;
        options.arrivalDelayMs = delayMs;
        HVDriveDiscovery::Hooks hooks;
        // Records the node and answers no transport, so nothing talks to a device. The tests
        // expect the drive to be added all the same.
        hooks.openTransport = [this](const QString &node) {
            nodesOpened << node;
            return std::unique_ptr<DriveTransport>();
        };
        hooks.deviceAdded = [this](const std::shared_ptr<HVDevice> &device) { added << device->mainNodeId(); };
        hooks.deviceUpdated = [this](const std::shared_ptr<HVDevice> &device) { updated << device->mainNodeId(); };
        hooks.deviceRemoved = [this](std::uint32_t mainNodeId, std::uint32_t nodeId) { removed << qMakePair(mainNodeId, nodeId); };
        return std::make_unique<HVDriveDiscovery>(devices, options, clock, hooks);
    }

    // If the message does not parse, the test is marked failed and goes on with an empty event,
    // which avoids reading an empty optional.
    static Uevent event(const char *action, const QString &devpath, const QList<QByteArray> &fields)
    {
        const auto parsed = Uevent::parse(ueventDatagram(action, devpath.toUtf8(), fields));
        EXPECT_TRUE(parsed);
        return parsed.value_or(Uevent{});
    }

    std::unique_ptr<testsupport::SysfsFixture> sysfs;
    QString mountInfo;
    testsupport::FakeClock clock;
    HVDeviceManager devices;
    // What the hooks reported, in call order. The lists are never cleared by the fixture, so a
    // test that counts one step clears the list first.
    QStringList nodesOpened;
    QList<std::uint32_t> added;
    QList<std::uint32_t> updated;
    QList<QPair<std::uint32_t, std::uint32_t>> removed;
};

} // namespace

// One good message shows that the fields are read. Each refused message then breaks a single rule,
// so a failure names the check that is gone.
TEST(UeventTest, KernelMessagesAreReadAndAnythingElseRefused)
{
    const auto good = Uevent::parse(ueventDatagram("add", "/devices/virtual/block/sdb",
                                                   {"SUBSYSTEM=block", "DEVTYPE=disk", "DEVNAME=sdb", "SEQNUM=7"}));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->action, QByteArray("add"));
    EXPECT_EQ(good->devpath, QByteArray("/devices/virtual/block/sdb"));
    EXPECT_EQ(good->subsystem, QByteArray("block"));
    EXPECT_EQ(good->devtype, QByteArray("disk"));
    EXPECT_EQ(good->devname, QByteArray("sdb"));

    // The raw messages carry explicit lengths (12 and 30 bytes) because they contain NULs; without
    // a length the array would end at the first one.
    const struct {
        const char *what;
        QByteArray datagram;
    } refused[] = {
        {"udev's own message", QByteArray("libudev\0\xfe\xed\xca\xfe", 12)},
        {"no header", QByteArray("ACTION=add\0DEVPATH=/devices/x\0", 30)},
        {"header disagrees with ACTION", ueventDatagram("add", "/devices/x", {"ACTION=remove"})},
        {"header disagrees with DEVPATH", ueventDatagram("add", "/devices/x", {"DEVPATH=/devices/y"})},
        {"relative devpath", ueventDatagram("add", "devices/x", {})},
        {"devpath climbing out", ueventDatagram("add", "/devices/../../etc", {})},
        {"field without '='", ueventDatagram("add", "/devices/x", {"SUBSYSTEM"})},
        {"device name with a path", ueventDatagram("add", "/devices/x", {"DEVNAME=../sda"})},
    };
    for (const auto &c : refused)
        EXPECT_FALSE(Uevent::parse(c.datagram)) << c.what;
}

TEST(UeventSocketTest, OpensTheKernelGroupWhereAllowed)
{
    UeventSocket socket;
    if (!socket.open())
        GTEST_SKIP() << "the system refuses the kernel's device events here";
    EXPECT_GE(socket.descriptor(), 0);
}

// Three drives are present, and two differ from the first in one matching condition: the vendor id
// or the interface number. Only the first may be opened, added and have its disk in the table.
TEST_F(DriveDiscoveryTest, DrivesPresentAtStartAreListedAtOnceWithTheirDisks)
{
    Shape first;
    first.partitions = {QStringLiteral("sdc1"), QStringLiteral("sdc2")};
    drive(first);
    Shape otherMaker;
    otherMaker.port = QStringLiteral("1-3");
    otherMaker.vendor = QStringLiteral("0781");
    otherMaker.disk = QStringLiteral("sdd");
    otherMaker.diskMinor = 48;
    otherMaker.host = 7;
    drive(otherMaker);
    Shape secondInterface;
    secondInterface.port = QStringLiteral("1-4");
    secondInterface.interfaceNumber = QStringLiteral("01");
    secondInterface.disk = QStringLiteral("sde");
    secondInterface.diskMinor = 64;
    secondInterface.host = 8;
    drive(secondInterface);
    // Mount id 40 belongs to 8:33, which is sdc1 because sdc has minor 32.
    writeMountInfo({"40 22 8:33 / /media/Backup rw - ext4 /dev/sdc1 rw"});

    auto found = discovery();
    found->start();
    ASSERT_EQ(devices.count(), 1u) << "another maker's drive and an interface other than 0 are not added";
    EXPECT_EQ(nodesOpened, QStringList{QStringLiteral("/dev/sg6")});
    const auto device = devices.findByName("sdc");
    ASSERT_TRUE(device);
    DeviceInfoBlock block;
    device->GetDeviceDetails(block);
    EXPECT_EQ(block.capacity, 1953525168ull * 512);
    EXPECT_EQ(added, QList<std::uint32_t>{device->mainNodeId()});

    const auto disk = found->knownDisk("sdc");
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->deviceName, QByteArray("Deskvault Corva"));
    EXPECT_EQ(disk->mainNodeId, device->mainNodeId());
    const QMap<QByteArray, int> partitions{{"sdc1", 40}, {"sdc2", 0}};
    EXPECT_EQ(disk->partitions, partitions) << "one mounted partition by its mount id, the other 0";
    EXPECT_FALSE(found->knownDisk("sdd"));
}

// The tree is empty at start, so the drive can come in only through the add event. The delay runs
// in real time, not on the fake clock, hence the elapsed timer and the waits.
TEST_F(DriveDiscoveryTest, ALaterArrivalWaitsOutTheDelayAndItsRemovalTakesTheDriveAndDisksAway)
{
    auto found = discovery(300);
    found->start();
    ASSERT_EQ(devices.count(), 0u);
    Shape shape;
    const QString devpath = drive(shape);
    QElapsedTimer timer;
    timer.start();
    found->handleEvent(event("add", devpath, {"SUBSYSTEM=usb", "DEVTYPE=usb_interface"}));
    found->handleEvent(event("add", devpath, {"SUBSYSTEM=usb", "DEVTYPE=usb_interface"})); // repeated: still one drive
    EXPECT_EQ(devices.count(), 0u) << "not before the delay";
    ASSERT_TRUE(testsupport::spinUntil([&] { return devices.count() > 0; }));
    // 10 ms less than the delay of 300, to allow for coarse timers.
    EXPECT_GE(timer.elapsed(), 290);
    // The condition is never true, so this just runs the event loop for 400 ms. That is longer
    // than the delay, so a second arrival left pending by the repeated event would show up as a
    // second device.
    testsupport::spinUntil([] { return false; }, 400);
    ASSERT_EQ(devices.count(), 1u);
    ASSERT_TRUE(found->knownDisk("sdc"));

    // Taken before the removal, since the manager no longer has the device to ask afterwards.
    const std::uint32_t mainNodeId = devices.devices().front()->mainNodeId();
    found->handleEvent(event("remove", QStringLiteral("/devices/elsewhere"), {"SUBSYSTEM=usb", "DEVTYPE=usb_interface"}));
    EXPECT_EQ(devices.count(), 1u);
    found->handleEvent(event("remove", devpath, {"SUBSYSTEM=usb", "DEVTYPE=usb_interface"}));
    EXPECT_EQ(devices.count(), 0u);
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.front().first, mainNodeId);
    EXPECT_EQ(removed.front().second, 0x01200000u) << "the node id of bus 1, port 2";
    EXPECT_FALSE(found->knownDisk("sdc"));
}

// The removal must cancel the pending arrival. The wait of 300 ms is three times the delay, so an
// arrival that was not cancelled would be seen. No removal is reported, because no addition was.
TEST_F(DriveDiscoveryTest, AnInterfaceGoneBeforeTheDelayEndsIsNeverAdded)
{
    auto found = discovery(100);
    found->start();
    const QString devpath = drive(Shape{});
    found->handleEvent(event("add", devpath, {"SUBSYSTEM=usb", "DEVTYPE=usb_interface"}));
    found->handleEvent(event("remove", devpath, {"SUBSYSTEM=usb", "DEVTYPE=usb_interface"}));
    testsupport::spinUntil([] { return false; }, 300);
    EXPECT_EQ(devices.count(), 0u);
    EXPECT_TRUE(removed.isEmpty());
}

// The table of disks and the list of drives are kept apart: a drive counts by its USB interface, a
// disk enters the table by its model. So the foreign disk's drive is one of the two devices
// although its disk stays unknown.
TEST_F(DriveDiscoveryTest, DiskEventsKeepTheTableOfTheDrivesDisks)
{
    Shape shape;
    shape.partitions = {QStringLiteral("sdc1")};
    drive(shape);
    Shape foreign;
    foreign.port = QStringLiteral("1-5");
    foreign.diskModel = QStringLiteral("Ultra Fit");
    foreign.disk = QStringLiteral("sdf");
    foreign.diskMinor = 80;
    foreign.host = 9;
    drive(foreign); // the maker's enclosure ids with another disk model
    auto found = discovery();
    found->start();
    ASSERT_EQ(devices.count(), 2u);
    ASSERT_TRUE(found->knownDisk("sdc"));
    EXPECT_FALSE(found->knownDisk("sdf")) << "a disk of another model never enters the table";

    // The devpath is made up and does not exist in the tree, so the disk has to be recognised by
    // its DEVNAME.
    found->handleEvent(event("remove", QStringLiteral("/devices/x/block/sdc"), {"SUBSYSTEM=block", "DEVTYPE=disk", "DEVNAME=sdc"}));
    EXPECT_FALSE(found->knownDisk("sdc"));
    EXPECT_EQ(devices.count(), 2u) << "the drive stays while only its disk went";

    // Start may already have reported updates; only the one caused by the add event is to be
    // counted.
    updated.clear();
    // sdc1 was not mounted at start. Finding id 41 afterwards shows that the add event reads the
    // mount table again.
    writeMountInfo({"41 22 8:33 / /media/Backup rw - ext4 /dev/sdc1 rw"});
    found->handleEvent(event("add", QStringLiteral("/devices/x/block/sdc"), {"SUBSYSTEM=block", "DEVTYPE=disk", "DEVNAME=sdc"}));
    const auto disk = found->knownDisk("sdc");
    ASSERT_TRUE(disk);
    EXPECT_EQ(disk->partitions.value("sdc1"), 41);
    EXPECT_EQ(updated.size(), 1);
    // sr0 has no entry in the tree and belongs to no drive, so the table must still hold sdc
    // alone.
    found->handleEvent(event("add", QStringLiteral("/devices/y/block/sr0"), {"SUBSYSTEM=block", "DEVTYPE=disk", "DEVNAME=sr0"}));
    EXPECT_EQ(found->knownDisks().size(), 1);
}

// An ordinary file serves as the node. Both claims are made in the same process, where a POSIX
// record lock would let the second one through.
TEST_F(DriveDiscoveryTest, AClaimIsExclusiveWhileHeld)
{
    const QString dev = tempPath(QStringLiteral("dev"));
    QDir().mkpath(dev);
    QFile node(dev + QStringLiteral("/sdz"));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    {
        const DiskClaim first(dev, QStringLiteral("sdz"));
        EXPECT_TRUE(first.held());
        const DiskClaim second(dev, QStringLiteral("sdz"));
        EXPECT_FALSE(second.held()) << "a second claim does not wait and is not held";
    }
    EXPECT_TRUE(DiskClaim(dev, QStringLiteral("sdz")).held()) << "released with its holder";
    // This path leads to the existing node, which is free by now, so the refusal comes from the
    // name and not from a missing file or another holder.
    EXPECT_FALSE(DiskClaim(dev, QStringLiteral("../dev/sdz")).held());
    EXPECT_FALSE(DiskClaim(dev, QStringLiteral("missing")).held());
}

// Uses the process's real mount table, because a plain file cannot signal that mounts changed. It
// therefore builds its own options and sets only the hook it watches.
TEST_F(DriveDiscoveryTest, AMountOrUnmountReadsTheMountIdsAgainWhereTheMachineAllows)
{
    Shape shape;
    shape.partitions = {QStringLiteral("sdc1")};
    drive(shape);
    HVDriveDiscovery::Options options;
    options.sysfsRoot = sysfs->root();
    options.devFolder = tempPath(QStringLiteral("dev"));
    options.mountInfo = QStringLiteral("/proc/self/mountinfo");
    int changes = 0;
    HVDriveDiscovery::Hooks hooks;
    hooks.mountsChanged = [&changes] { ++changes; };
    // Declared after `changes`, so it is destroyed first and its hook cannot touch a dead counter.
    HVDriveDiscovery found(devices, options, clock, hooks);
    found.start();
    const QString point = tempPath(QStringLiteral("mnt"));
    QDir().mkpath(point);
    if (::mount("kestrovetest", point.toUtf8().constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting is not allowed here";
    // An expectation and not an assertion: the test must go on to the unmount even if the mount
    // was not noticed.
    EXPECT_TRUE(testsupport::spinUntil([&] { return changes > 0; })) << "the mount is seen";
    // One mount may be signalled more than once, so the unmount has to raise the count above what
    // was reached by now.
    const int afterMount = changes;
    ASSERT_EQ(::umount2(point.toUtf8().constData(), 0), 0);
    EXPECT_TRUE(testsupport::spinUntil([&] { return changes > afterMount; })) << "and the unmount";
}
