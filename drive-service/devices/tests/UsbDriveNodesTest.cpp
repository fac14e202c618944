/*
 * Builds a fake sysfs tree in a temporary folder and checks what the drive search reads out of it.
 * The fixture lays down one USB device with one interface, and a test then hangs SCSI units below
 * that interface before or while the search runs. Time comes from a fake clock, so the waiting
 * search is driven by the test rather than by real seconds. The walk in the other direction, from
 * a disk's name up to its USB device, is checked on the same tree.
 */
#include "drive-service/devices/UsbDriveNodes.h"

#include "platform/fs/UsbScsiUnits.h"
#include "testsupport/FakeClock.h"
#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <thread>

using namespace hvdm;

namespace {

class UsbDriveNodesTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // The base must be set up first, since the sysfs tree is built under its temporary folder.
        TempDirTest::SetUp();
        sysfs = std::make_unique<testsupport::SysfsFixture>(tempPath(QStringLiteral("sys")));
        usbDevice = sysfs->device(QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-2/1-2.3"), QStringLiteral("usb"));
        // The ids are written as sysfs shows them, hexadecimal digits without a prefix: "0b01" is
        // expected back as 0x0B01 and "1031" as 0x1031, while the serial stays text.
        sysfs->attribute(usbDevice, QStringLiteral("idVendor"), QStringLiteral("f0c0"));
        sysfs->attribute(usbDevice, QStringLiteral("idProduct"), QStringLiteral("0b01"));
        sysfs->attribute(usbDevice, QStringLiteral("bcdDevice"), QStringLiteral("1031"));
        sysfs->attribute(usbDevice, QStringLiteral("serial"), QStringLiteral("574341"));
        sysfs->attribute(usbDevice, QStringLiteral("product"), QStringLiteral("Deskvault Corva"));
        interface = sysfs->device(QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0"), QStringLiteral("usb"));
    }

    // A SCSI unit "H:C:T:L" below the interface with its model, and its disk or generic node.
    void unit(const QString &hctl, const QString &model, const QString &block, const QString &generic)
    {
        const QString folder = sysfs->device(QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/host6/target6:0:0/")
                                                 + hctl,
                                             QStringLiteral("scsi"));
        // Model and vendor are padded with blanks, as SCSI inquiry text is, so the readers have to
        // cope with the padding.
        sysfs->attribute(folder, QStringLiteral("model"), model + QStringLiteral("      "));
        sysfs->attribute(folder, QStringLiteral("vendor"), QStringLiteral("HV      "));
        // An empty name leaves that node out, which is how a test makes a unit without a disk or
        // without a generic node.
        if (!block.isEmpty())
            sysfs->attribute(folder, QStringLiteral("block/") + block + QStringLiteral("/size"), QStringLiteral("0"));
        if (!generic.isEmpty())
            sysfs->attribute(folder, QStringLiteral("scsi_generic/") + generic + QStringLiteral("/dev"), QStringLiteral("21:3"));
    }

    std::unique_ptr<testsupport::SysfsFixture> sysfs;
    QString usbDevice;
    QString interface;
    testsupport::FakeClock clock;
};

} // namespace

TEST_F(UsbDriveNodesTest, FindsDiskCdAndEnclosureUnitBelowTheMatchedInterface)
{
    unit(QStringLiteral("6:0:0:0"), QStringLiteral("Deskvault Corva"), QStringLiteral("sdc"), QStringLiteral("sg2"));
    unit(QStringLiteral("6:0:0:1"), QStringLiteral("Virtual CD"), QStringLiteral("sr1"), QStringLiteral("sg3"));
    unit(QStringLiteral("6:0:0:2"), QStringLiteral("SES Device"), QString(), QStringLiteral("sg4"));
    // The units are complete before the search starts, so nothing has to move the clock here.
    const auto found = UsbDriveNodes(sysfs->root(), clock).search(interface);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->identity.productId, 0x0B01);
    EXPECT_EQ(found->identity.firmwareRevision, 0x1031);
    EXPECT_EQ(found->identity.usbSerial, QByteArray("574341"));
    EXPECT_EQ(found->identity.productName, QByteArray("Deskvault Corva"));
    EXPECT_EQ(found->identity.diskName, QByteArray("sdc"));
    EXPECT_EQ(found->identity.cdName, QByteArray("sr1"));
    // Three generic nodes exist, and the one wanted is sg4 of the enclosure unit, not the first in
    // the list.
    EXPECT_EQ(found->commandNode, QStringLiteral("/dev/sg4"));
    // The bus fills the top byte and the ports follow as one hex digit each: "1-2.3" gives 01,
    // then 2, then 3, with zeros for the unused levels.
    EXPECT_EQ(found->identity.nodeId, 0x01230000u) << "bus 1, port 2, then port 3";

    // The same walk from a block device's name reaches the same USB device.
    sysfs->link(sysfs->root() + QStringLiteral("/class/block/sdc"),
                usbDevice + QStringLiteral("/1-2.3:1.0/host6/target6:0:0/6:0:0:0/block/sdc"));
    const auto fromDisk = platform::fs::UsbScsiUnits(sysfs->root()).fromBlockDevice(QStringLiteral("sdc"));
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(fromDisk->productId, 0x0B01);
    EXPECT_EQ(fromDisk->units.size(), 3);
    // A name that holds a path must be refused, not followed out of the block class folder.
    EXPECT_FALSE(platform::fs::UsbScsiUnits(sysfs->root()).fromBlockDevice(QStringLiteral("../sdc")));
}

TEST_F(UsbDriveNodesTest, WaitsOnTheClockForTheEnclosureUnitToAppear)
{
    // This disk gets no generic node, so the command node found later can only come from the
    // second unit.
    unit(QStringLiteral("6:0:0:0"), QStringLiteral("Roamcase Zenthe"), QStringLiteral("sdd"), QString());
    std::optional<UsbDriveNodes::Found> found;
    // The search blocks on the clock, so it needs its own thread. It writes to found, which this
    // thread must not read before the join.
    std::thread search([&] { found = UsbDriveNodes(sysfs->root(), clock).search(interface); });
    // The first look finds no enclosure unit; it comes before the second.
    while (clock.waitsBegun() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The unit has to be in place before the clock moves, otherwise the next look could miss it
    // and the search would wait again.
    unit(QStringLiteral("6:0:0:1"), QStringLiteral("Deskvault Device"), QString(), QStringLiteral("sg9"));
    clock.advance(std::chrono::seconds(1));
    search.join();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->identity.diskName, QByteArray("sdd"));
    EXPECT_EQ(found->commandNode, QStringLiteral("/dev/sg9"));
}

TEST_F(UsbDriveNodesTest, NoUsbDeviceNoDrive)
{
    // The folder is the PCI controller, which has no USB device at or above it. A single look is
    // enough, so no thread has to move the clock.
    EXPECT_FALSE(UsbDriveNodes(sysfs->root(), clock).searchOnce(tempPath(QStringLiteral("sys/devices/pci0000:00"))));
    platform::fs::UsbStorageDevice root;
    root.portPath = QStringLiteral("usb1");
    EXPECT_EQ(root.locationId(), 0u) << "a root hub has no port path";
}
