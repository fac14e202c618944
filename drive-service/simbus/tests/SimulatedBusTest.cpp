// The simulated bus in the process: drives attached and taken away with their disks, buttons,
// enclosure conditions, volumes and busy disks, seen through the device list, the checker and the
// disk operations the service uses.

#include "drive-service/simbus/SimulatedBus.h"

#include "drive-service/common/DeviceInfoBlock.h"
#include "drive-service/devices/DriveProductTable.h"
#include "drive-service/devices/HVDevice.h"
#include "drive-service/devices/HVDeviceChecker.h"
#include "drive-service/devices/HVDeviceManager.h"
#include "drive-service/devices/HVStatusFile.h"
#include "drive-service/devices/Notifier.h"
#include "drive-service/devices/SimulatedDrive.h"
#include "drive-service/diskjobs/DiskOperations.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempDirTest.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

using namespace hvdm;

namespace {

// Drives the bus directly, without the control socket, over a temporary disk folder and a clock
// that moves only when told. The bus hooks write into the fixture's lists and counter, so a test
// can compare what was reported with what the device list, the disk operations and the files show.
class SimulatedBusTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        disks = std::make_unique<SimulatedDiskOperations>(tempPath(QStringLiteral("disks")));
        SimulatedBus::Hooks hooks;
        hooks.deviceAdded = [this](const std::shared_ptr<HVDevice> &device) { added.append(device->mainNodeId()); };
        // Keeps both ids as a pair, since the device can no longer be looked up once this has been
        // called for it.
        hooks.deviceRemoved = [this](std::uint32_t mainNodeId, std::uint32_t nodeId) { removed.append({mainNodeId, nodeId}); };
        hooks.volumesChanged = [this] { ++volumeChanges; };
        // The hooks capture the fixture, so the bus must not outlive it.
        bus = std::make_unique<SimulatedBus>(devices, *disks, clock, std::move(hooks));
    }
    void TearDown() override
    {
        // Ends the bus while the lists its hooks write to and the folder with its disk files still
        // exist.
        bus.reset();
        TempDirTest::TearDown();
    }
    // Gives a valid attachment whose names follow from n: for 3 they are hvsimdisk3, hvsimcd3 and
    // serial HVSIM00000000003. Tests change single fields from there.
    static SimulatedAttachment drive(int n, QList<SimulatedVolume> volumes = {})
    {
        SimulatedAttachment attachment = SimulatedAttachment::numbered(n);
        attachment.volumes = std::move(volumes);
        return attachment;
    }
    QString diskFile(const char *name) const { return tempPath(QStringLiteral("disks/") + QLatin1String(name)); }

    testsupport::FakeClock clock;
    HVDeviceManager devices;
    std::unique_ptr<SimulatedDiskOperations> disks;
    std::unique_ptr<SimulatedBus> bus;
    QList<std::uint32_t> added;
    QList<QPair<std::uint32_t, std::uint32_t>> removed;
    int volumeChanges = 0;
};

// The checker needs a notifier; this one drops every message because no test here looks at them.
class SilentNotifier final : public Notifier {
public:
    void show(const QString &, const QString &, Level) override {}
};

} // namespace

// Follows one drive through attach, lookup, detach and a second attach. The test keeps its shared
// pointer to the first device throughout, so that device's ids can still be compared after it has
// left the list.
TEST_F(SimulatedBusTest, AnAttachedDriveIsListedWithItsIdsNamesAndASparseDiskAndGoesWhenDetached)
{
    SimulatedAttachment attachment = drive(3);
    attachment.productId = DriveProductTable::productIdOfRow("B2");
    attachment.firmwareRevision = 0x1040;
    // The suffix on the last factor is enough: 3 * 1024 * 1024 is 3,145,728 and fits an int, and
    // only the final multiplication needs 64 bits.
    attachment.capacity = 3 * 1024 * 1024 * 1024ull;
    attachment.partSerial2 = "WD-SECOND";
    // An empty string means success; anything else is the reason for a refusal.
    ASSERT_EQ(bus->attach(attachment), QString());
    ASSERT_EQ(added.size(), 1);
    const std::shared_ptr<HVDevice> device = devices.findByName("hvsimdisk3");
    ASSERT_TRUE(device);
    EXPECT_EQ(devices.findByName("hvsimcd3"), device);
    EXPECT_EQ(devices.findByName("HVSIM00000000003"), device) << "its serial, read from the drive";
    DeviceInfoBlock block;
    device->GetDeviceDetails(block);
    EXPECT_EQ(block.productName, DriveProductTable::product(attachment.productId).statusName);
    EXPECT_EQ(block.secondPartSerial, QByteArray("WD-SECOND"));
    EXPECT_EQ(device->interfaceState(), 2u) << "ready at once";

    const QFileInfo disk(diskFile("hvsimdisk3"));
    ASSERT_TRUE(disk.exists());
    EXPECT_EQ(disk.size(), qint64(attachment.capacity));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(disk.filePath()).constData(), &status), 0);
    // st_blocks counts units of 512 bytes whatever the file system's block size. Less than 1 MiB
    // may be allocated although the file's size is 3 GiB.
    EXPECT_LT(status.st_blocks * 512, 1024 * 1024) << "sparse";
    EXPECT_TRUE(disks->isWholeDisk("hvsimdisk3"));

    // A second drive is present so that the count of 1 after the detach shows that only the named
    // drive went.
    ASSERT_EQ(bus->attach(drive(4)), QString());
    ASSERT_EQ(bus->detach("HVSIM00000000003"), QString()) << "named by its serial";
    EXPECT_FALSE(devices.findByName("hvsimdisk3"));
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.first().first, device->mainNodeId());
    EXPECT_EQ(removed.first().second, device->nodeId());
    EXPECT_EQ(devices.count(), 1u);
    EXPECT_TRUE(QFileInfo::exists(diskFile("hvsimdisk3"))) << "the disk keeps its data while unplugged";
    EXPECT_FALSE(bus->detach("hvsimdisk3").isEmpty()) << "gone already";

    // Attached again, with another capacity: the disk file takes it.
    attachment.capacity = 64 * 1024 * 1024;
    ASSERT_EQ(bus->attach(attachment), QString());
    // The existing file went from 3 GiB down to 64 MiB, so an attach also shrinks a disk file that
    // is already there.
    EXPECT_EQ(QFileInfo(diskFile("hvsimdisk3")).size(), qint64(64 * 1024 * 1024));
    // A drive that comes back gets a new main node id, so an id kept from before does not point at
    // the new arrival.
    EXPECT_NE(devices.findByName("hvsimdisk3")->mainNodeId(), device->mainNodeId());
}

// Each case spoils an otherwise valid drive 9, so the refusal comes from that one change. The
// checks after the loop then look for traces in the device list, the hook, the disk folder and the
// volumes.
TEST_F(SimulatedBusTest, AttachmentsThatMakeNoSenseAreRefusedAndChangeNothing)
{
    // Supplies the disk name, serial and volume name that the clashing cases reuse.
    ASSERT_EQ(bus->attach(drive(1, {{"hvsimvol1", 1000, 10}})), QString());
    struct Case {
        const char *what;
        std::function<void(SimulatedAttachment &)> change;
    };
    // Numbers sit just past a limit while obeying the other rules. The two volumes exceed the disk
    // by one byte, since v1 already takes the full capacity. 2^50 + 512 is a whole number of
    // sectors, so only the upper limit can refuse it, while 1 MiB + 1 is large enough but not a
    // multiple of 512. Names clash across kinds too, a CD against a serial, because a drive can be
    // looked up by either.
    const Case cases[] = {
        {"another maker's vendor id", [](SimulatedAttachment &a) { a.vendorId = std::uint16_t(DriveProductTable::vendorId() + 1); }},
        {"a product not matched on arrival", [](SimulatedAttachment &a) { a.productId = DriveProductTable::productIdOfRow("A4"); }},
        {"no product", [](SimulatedAttachment &a) { a.productId = 0; }},
        {"no serial", [](SimulatedAttachment &a) { a.serialNumber.clear(); }},
        {"a serial of 17 characters", [](SimulatedAttachment &a) { a.serialNumber = "HVSIM000000000009"; }},
        {"a serial with a space", [](SimulatedAttachment &a) { a.serialNumber = "HVSIM 9"; }},
        {"a disk name with a slash", [](SimulatedAttachment &a) { a.diskName = "../hvsimdisk9"; }},
        {"a disk name of 32 characters", [](SimulatedAttachment &a) { a.diskName = QByteArray(32, 'd'); }},
        {"an empty disk name", [](SimulatedAttachment &a) { a.diskName.clear(); }},
        {"a CD named like the disk", [](SimulatedAttachment &a) { a.cdName = a.diskName; }},
        {"a disk named like an attached drive's disk", [](SimulatedAttachment &a) { a.diskName = "hvsimdisk1"; }},
        {"a CD named like an attached drive's serial", [](SimulatedAttachment &a) { a.cdName = "HVSIM00000000001"; }},
        {"a volume named like an attached drive's volume", [](SimulatedAttachment &a) { a.volumes = {{"hvsimvol1", 10, 1}}; }},
        {"a volume with more free space than size", [](SimulatedAttachment &a) { a.volumes = {{"hvsimvol9", 10, 11}}; }},
        {"a volume of no size", [](SimulatedAttachment &a) { a.volumes = {{"hvsimvol9", 0, 0}}; }},
        {"volumes larger than the disk", [](SimulatedAttachment &a) { a.volumes = {{"v1", a.capacity, 0}, {"v2", 1, 0}}; }},
        {"a capacity below 1 MiB", [](SimulatedAttachment &a) { a.capacity = 512 * 1024; }},
        {"a capacity not of whole sectors", [](SimulatedAttachment &a) { a.capacity = 1024 * 1024 + 1; }},
        {"a capacity above 1 PiB", [](SimulatedAttachment &a) { a.capacity = (std::uint64_t(1) << 50) + 512; }},
    };
    for (const Case &c : cases) {
        // A fresh attachment for each case, so that no change carries over to the next.
        SimulatedAttachment attachment = drive(9);
        c.change(attachment);
        EXPECT_FALSE(bus->attach(attachment).isEmpty()) << c.what;
    }
    EXPECT_EQ(devices.count(), 1u);
    EXPECT_EQ(added.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(diskFile("hvsimdisk9"))) << "no disk file for a refused drive";
    EXPECT_EQ(bus->mountedVolumes().size(), 1);
}

// Compares the two ways a drive leaves: a power-off command sent to the device takes effect later
// through the event loop, while the bus's own powerOff has removed the drive by the time it
// returns.
TEST_F(SimulatedBusTest, ADrivePoweredOffByTheServiceOrSwitchedOffLeavesTheBus)
{
    ASSERT_EQ(bus->attach(drive(1)), QString());
    ASSERT_EQ(bus->attach(drive(2)), QString());
    const std::shared_ptr<HVDevice> first = devices.findByName("hvsimdisk1");
    EXPECT_EQ(first->SendPowerOffCommand(), 0);
    // Between the command and the removal the drive can still be found on the bus and already
    // reports itself powered off.
    EXPECT_TRUE(bus->drive("hvsimdisk1")->poweredOff());
    // As hardware goes: a moment later, never inside the command.
    EXPECT_TRUE(removed.isEmpty());
    // Runs the event loop until the removal is reported. It is an ASSERT because first() below
    // needs a list that is not empty.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !removed.isEmpty(); }));
    EXPECT_EQ(removed.first().first, first->mainNodeId());
    EXPECT_FALSE(devices.findByName("hvsimdisk1"));

    ASSERT_EQ(bus->powerOff("hvsimcd2"), QString());
    // Checked without running the event loop, unlike the removal above.
    EXPECT_EQ(removed.size(), 2);
    EXPECT_EQ(devices.count(), 0u);
    EXPECT_FALSE(bus->powerOff("hvsimdisk2").isEmpty());
}

// Goes through a real checker, which polls the button on its ticks. The press count must rise once
// for a press and, for a held button, only after release.
TEST_F(SimulatedBusTest, APressIsSeenOnceByTheCheckerAndAHeldButtonOnlyOnceLetGo)
{
    ASSERT_EQ(bus->attach(drive(1)), QString());
    HVStatusFile statusFile(tempPath(QStringLiteral("HVDMStatus.plist")));
    SilentNotifier notifier;
    int presses = 0;
    HVDeviceChecker::Hooks hooks;
    // Counts the press and then clears the device's button state, so any further count means that
    // the checker saw another press.
    hooks.buttonPressed = [&presses](std::shared_ptr<HVDevice> device) {
        ++presses;
        device->clearButtonState();
    };
    HVDeviceChecker checker(devices, statusFile, notifier, clock, std::move(hooks));
    checker.tick(); // the first, full pass
    // Takes five ticks as one read of the button, so buttonReads(3) makes 15 ticks.
    auto buttonReads = [&checker](int reads) {
        for (int tick = 0; tick < reads * 5; ++tick)
            checker.tick();
    };
    // Sets the baseline: an untouched button gives no presses.
    buttonReads(3);
    EXPECT_EQ(presses, 0);
    ASSERT_EQ(bus->pressButton("hvsimdisk1"), QString());
    // More reads than a single press needs, so that a press reported twice would show.
    buttonReads(3);
    EXPECT_EQ(presses, 1) << "pressed and let go once";

    ASSERT_EQ(bus->holdButton("hvsimdisk1", true), QString());
    buttonReads(3);
    EXPECT_EQ(presses, 1) << "still held";
    // Letting go is what completes the press, and the count goes from 1 to 2.
    ASSERT_EQ(bus->holdButton("hvsimdisk1", false), QString());
    buttonReads(2);
    EXPECT_EQ(presses, 2);
    EXPECT_FALSE(bus->pressButton("hvsimdisk7").isEmpty());
}

// Checks the used space from the bus's volume list through to the percentage the checker stores on
// each device, then changes one volume and follows the new figure.
TEST_F(SimulatedBusTest, VolumesCountForTheirDriveAndFillingOneChangesItsUsedSpace)
{
    // Sizes are given as total, then free. Drive 1 has 0 of 600,000 and 300,000 of 400,000 bytes
    // used; drive 2 is completely full.
    ASSERT_EQ(bus->attach(drive(1, {{"hvsimdisk1s1", 600'000, 600'000}, {"hvsimdisk1s2", 400'000, 100'000}})), QString());
    ASSERT_EQ(bus->attach(drive(2, {{"hvsimdisk2s1", 1'000'000, 0}})), QString());
    const QList<DriveVolume> volumes = bus->mountedVolumes();
    ASSERT_EQ(volumes.size(), 3);
    // Volumes are listed drive by drive in the order they were given, so index 1 is the second
    // volume of drive 1.
    EXPECT_EQ(volumes.at(1).deviceName, QByteArray("hvsimdisk1s2"));
    EXPECT_EQ(volumes.at(1).diskName, QByteArray("hvsimdisk1"));

    HVStatusFile statusFile(tempPath(QStringLiteral("HVDMStatus.plist")));
    SilentNotifier notifier;
    HVDeviceChecker::Hooks hooks;
    // The checker asks the bus for the volumes through this hook, so a later fillVolume shows up
    // without rebuilding the checker.
    hooks.mountedVolumes = [this] { return bus->mountedVolumes(); };
    HVDeviceChecker checker(devices, statusFile, notifier, clock, std::move(hooks));
    checker.tick();
    const std::shared_ptr<HVDevice> first = devices.findByName("hvsimdisk1");
    EXPECT_EQ(first->percentUsed(), 30) << "300,000 of 1,000,000 used, the other drive's volume not counted";
    EXPECT_EQ(devices.findByName("hvsimdisk2")->percentUsed(), 100);

    ASSERT_EQ(bus->fillVolume("hvsimdisk1", "hvsimdisk1s1", 0), QString());
    // Exactly 1 although two drives with volumes were attached before: the hook reports the fill,
    // not the attachments.
    EXPECT_EQ(volumeChanges, 1);
    // Asks for a full pass so that the next tick works out the used space again.
    checker.forceFullPass();
    checker.tick();
    // With no free space left on the first volume, 600,000 + 300,000 of 1,000,000 bytes are used.
    EXPECT_EQ(first->percentUsed(), 90);

    // One byte more than the volume's size of 600,000.
    EXPECT_FALSE(bus->fillVolume("hvsimdisk1", "hvsimdisk1s1", 600'001).isEmpty()) << "more free than its size";
    EXPECT_FALSE(bus->fillVolume("hvsimdisk1", "hvsimdisk2s1", 0).isEmpty()) << "another drive's volume";
    // Refused fills do not call the hook.
    EXPECT_EQ(volumeChanges, 1);
    ASSERT_EQ(bus->detach("hvsimdisk1"), QString());
    EXPECT_EQ(bus->mountedVolumes().size(), 1) << "its volumes went with it";
}

// Sets each condition on the bus and reads it back on the service's side: temperature and RAID
// status through the device, the busy state through the disk operations.
TEST_F(SimulatedBusTest, EnclosureConditionsAndABusyDiskReachWhatTheServiceReads)
{
    ASSERT_EQ(bus->attach(drive(1)), QString());
    const std::shared_ptr<HVDevice> device = devices.findByName("hvsimdisk1");
    ASSERT_EQ(bus->setTemperature("hvsimdisk1", 2), QString());
    EXPECT_EQ(device->CheckTemperatureCondition(), 2);

    ASSERT_EQ(bus->setRaidStatus("hvsimdisk1", {3, 1, 0, 7}), QString());
    // Room for a 4-byte header and the four status bytes that follow it.
    std::uint8_t page[8] = {};
    scsiData command;
    // A SCSI RECEIVE DIAGNOSTIC RESULTS command for page 0x82. Bytes 3 and 4 are the allocation
    // length, high byte first, and their value of 8 must match the size of the page buffer.
    const std::uint8_t cdb[6] = {0x1C, 0x01, 0x82, 0, 8, 0};
    std::copy(std::begin(cdb), std::end(cdb), command.cdb);
    command.cdbLength = 6;
    command.direction = DataDirection::FromDrive;
    command.buffer = page;
    command.transferCount = sizeof page;
    ASSERT_EQ(device->SendSCSICommand(command), 0);
    // The length is passed explicitly because the third status byte is 0; without it the expected
    // array would end after two bytes.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(page + 4), 4), QByteArray("\x03\x01\x00\x07", 4));

    ASSERT_EQ(bus->holdBusy("hvsimdisk1", true), QString());
    // The busy state blocks only an unforced unmount, and the attempt reports it as an errno
    // value.
    EXPECT_EQ(disks->unmountDisk("hvsimdisk1", false), EBUSY);
    EXPECT_EQ(disks->unmountDisk("hvsimdisk1", true), 0) << "a forced unmount goes through";
    ASSERT_EQ(bus->holdBusy("hvsimdisk1", false), QString());
    EXPECT_EQ(disks->unmountDisk("hvsimdisk1", false), 0);
    // Held again and not released, so the detach itself has to clear the busy state.
    ASSERT_EQ(bus->holdBusy("hvsimdisk1", true), QString());
    ASSERT_EQ(bus->detach("hvsimdisk1"), QString());
    EXPECT_EQ(disks->unmountDisk("hvsimdisk1", false), 0) << "a disk unplugged is no longer held";
}
