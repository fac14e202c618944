/*
 * Lays out a fake sysfs tree under a temporary folder and checks what DiskClassifier makes of it,
 * by device number and by name. SetUp() builds the tree from the roots down: bus devices, then
 * disks, then partitions, then the stacked volumes, whose slave links need the paths of the layers
 * below. The tests then point a classifier at the fixture's root and compare descriptions. gtest
 * runs SetUp() anew for each fixture test, so they share no state. The last test leaves the
 * fixture aside and asks the running machine's /sys.
 */
#include "platform/fs/DiskClassifier.h"

#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using platform::fs::DiskClassifier;
using platform::fs::DiskDescription;

namespace {

// A machine with an NVMe system disk, a SATA disk, a USB disk, a FireWire disk, a card
// reader with removable media, a bound loop device, and device-mapper volumes over them.
class DiskClassifierTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The fixture is made here and not in a constructor because its root comes from
        // tempPath(), which is used after the base SetUp() has run.
        sysfs = std::make_unique<testsupport::SysfsFixture>(tempPath(QStringLiteral("sys")));
        testsupport::SysfsFixture &s = *sysfs;

        s.device(QStringLiteral("pci0000:00"));
        s.device(QStringLiteral("pci0000:00/0000:00:1d.0"), QStringLiteral("pci"));
        s.device(QStringLiteral("pci0000:00/0000:00:1d.0/0000:3d:00.0"), QStringLiteral("pci"));
        const QString nvmeCtrl = s.device(QStringLiteral("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0"), QStringLiteral("nvme"));
        // The model sits on the controller, one step above the disk, and ends in three padding
        // spaces. ReadsModelVendorProtocolAndBackingFile expects it from the partition with the
        // padding gone, which covers both the walk upwards and the trimming.
        s.attribute(nvmeCtrl, QStringLiteral("model"), QStringLiteral("Samsung SSD 970 EVO Plus 1TB   "));
        const QString nvmeDisk = s.disk(nvmeCtrl, QStringLiteral("nvme0n1"), 259, 0, {{QStringLiteral("removable"), QStringLiteral("0")}});
        nvmePart = s.partition(nvmeDisk, QStringLiteral("nvme0n1p2"), 259, 2);

        s.device(QStringLiteral("pci0000:00/0000:00:17.0"), QStringLiteral("pci"));
        // No subsystem is given for ata2, and the devices below it say scsi. The expected bus
        // "ata" for sda therefore has to come from the folder name in the device path, not from a
        // subsystem.
        s.device(QStringLiteral("pci0000:00/0000:00:17.0/ata2"));
        s.device(QStringLiteral("pci0000:00/0000:00:17.0/ata2/host1"), QStringLiteral("scsi"));
        const QString sataDev = s.device(QStringLiteral("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0"), QStringLiteral("scsi"));
        const QString sataDisk = s.disk(sataDev, QStringLiteral("sda"), 8, 0,
            {{QStringLiteral("removable"), QStringLiteral("0")}, {QStringLiteral("device/model"), QStringLiteral("WDC WD40EFRX-68N")},
             {QStringLiteral("device/vendor"), QStringLiteral("ATA     ")}});
        sataPart = s.partition(sataDisk, QStringLiteral("sda2"), 8, 2);

        s.device(QStringLiteral("pci0000:00/0000:00:14.0"), QStringLiteral("pci"));
        s.device(QStringLiteral("pci0000:00/0000:00:14.0/usb2"), QStringLiteral("usb"));
        s.device(QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1"), QStringLiteral("usb"));
        // The nearest ancestors of this disk are scsi, with usb above them and pci above that. The
        // expected answer is "usb", so the search must go past scsi and settle on usb before it
        // reaches pci.
        s.device(QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0"), QStringLiteral("usb"));
        s.device(QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6"), QStringLiteral("scsi"));
        const QString usbDev = s.device(QStringLiteral("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0"), QStringLiteral("scsi"));
        // The kernel's removable flag is 0 here, yet the disk is expected to be external and
        // ejectable: the bus decides that, not the flag.
        const QString usbDisk = s.disk(usbDev, QStringLiteral("sdb"), 8, 16,
            {{QStringLiteral("removable"), QStringLiteral("0")}, {QStringLiteral("device/model"), QStringLiteral("My Passport 25E2")},
             {QStringLiteral("device/vendor"), QStringLiteral("WD")}});
        usbPart = s.partition(usbDisk, QStringLiteral("sdb1"), 8, 17);

        s.device(QStringLiteral("pci0000:00/0000:00:1e.0"), QStringLiteral("pci"));
        s.device(QStringLiteral("pci0000:00/0000:00:1e.0/fw0"), QStringLiteral("firewire"));
        s.device(QStringLiteral("pci0000:00/0000:00:1e.0/fw0/fw1"), QStringLiteral("firewire"));
        const QString fwDev = s.device(QStringLiteral("pci0000:00/0000:00:1e.0/fw0/fw1/host7/target7:0:0/7:0:0:0"), QStringLiteral("scsi"));
        // This disk has no model or vendor attribute, so its row also shows that a description
        // does not depend on them.
        fireWireDisk = s.disk(fwDev, QStringLiteral("sdd"), 8, 48, {{QStringLiteral("removable"), QStringLiteral("0")}});

        // A card reader on an internal bus whose media the kernel marks removable.
        const QString readerDev = s.device(QStringLiteral("pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0"), QStringLiteral("scsi"));
        // Same kind of bus as sda, but removable is 1. That one flag turns the expected answer
        // from internal and fixed into external and ejectable.
        readerDisk = s.disk(readerDev, QStringLiteral("sdc"), 8, 32, {{QStringLiteral("removable"), QStringLiteral("1")}});

        // The backing file marks this as a disk image. The attribute is written on loop3 alone;
        // loop3p1 and the dm-2 volume above it must find it by going down to the whole disk.
        loopDisk = s.virtualDisk(QStringLiteral("loop3"), 7, 3,
            {{QStringLiteral("removable"), QStringLiteral("0")}, {QStringLiteral("loop/backing_file"), QStringLiteral("/home/ann/Installer.iso")}});
        loopPart = s.partition(loopDisk, QStringLiteral("loop3p1"), 259, 9);

        cryptUsb = s.virtualDisk(QStringLiteral("dm-1"), 253, 1);
        // The dm volumes get no attributes of their own, so their bus and flags can come only
        // through the slave link. dm-1 over sdb1 is expected as usb and external, dm-0 over sda2
        // as ata and internal.
        s.slave(cryptUsb, usbPart);
        cryptLoop = s.virtualDisk(QStringLiteral("dm-2"), 253, 2);
        s.slave(cryptLoop, loopPart);
        cryptSata = s.virtualDisk(QStringLiteral("dm-0"), 253, 0);
        s.slave(cryptSata, sataPart);
        // An LVM volume on the first dm device: two levels of stacking.
        lvOnUsb = s.virtualDisk(QStringLiteral("dm-3"), 253, 3);
        s.slave(lvOnUsb, cryptUsb);
        // A broken tree: a device that is its own slave must not recurse for ever.
        const QString looped = s.virtualDisk(QStringLiteral("md9"), 9, 9);
        s.slave(looped, looped);
        // A virtual disk with neither a slave nor a backing file: expected as virtual and
        // internal, but not ejectable and not an image, unlike loop3.
        s.virtualDisk(QStringLiteral("zram0"), 252, 0, {{QStringLiteral("removable"), QStringLiteral("0")}});
    }

    std::unique_ptr<testsupport::SysfsFixture> sysfs;
    QString nvmePart, sataPart, usbPart, fireWireDisk, readerDisk, loopDisk, loopPart, cryptUsb, cryptLoop, cryptSata, lvOnUsb;
};

// One row of the table: major and minor are the question, the rest is the expected answer. The
// image flag has no field of that name among those compared; it stands for a pair of model and
// protocol strings.
struct Expected {
    // sys/sysmacros.h defines major and minor as function-like macros. They expand only before an
    // opening parenthesis, so fields may carry these names as long as they are not followed by
    // one.
    unsigned major, minor;
    const char *deviceName;
    const char *wholeDisk;
    const char *bus;
    bool internal;
    bool ejectable;
    bool image;
};

} // namespace

TEST_F(DiskClassifierTest, ClassifiesInternalExternalAndImageDevices)
{
    const DiskClassifier classifier(sysfs->root());
    // A partition reports its parent as the whole disk, so 8:17 gives sdb1 on sdb. A stacked
    // volume is its own whole disk: dm-1 takes bus and flags from sdb1 below it but keeps the name
    // dm-1 in both places. dm-3 reaches usb through dm-1, then sdb1, then sdb.
    const Expected cases[] = {
        {259, 2, "nvme0n1p2", "nvme0n1", "nvme", true, false, false},
        {259, 0, "nvme0n1", "nvme0n1", "nvme", true, false, false},
        {8, 2, "sda2", "sda", "ata", true, false, false},
        {8, 17, "sdb1", "sdb", "usb", false, true, false},
        {8, 16, "sdb", "sdb", "usb", false, true, false},
        {8, 48, "sdd", "sdd", "firewire", false, true, false},
        {8, 32, "sdc", "sdc", "ata", false, true, false},          // removable media
        {7, 3, "loop3", "loop3", "virtual", true, true, true},
        {259, 9, "loop3p1", "loop3", "virtual", true, true, true},
        {253, 0, "dm-0", "dm-0", "ata", true, false, false},
        {253, 1, "dm-1", "dm-1", "usb", false, true, false},
        {253, 2, "dm-2", "dm-2", "virtual", true, true, true},
        {253, 3, "dm-3", "dm-3", "usb", false, true, false},
        {252, 0, "zram0", "zram0", "virtual", true, false, false},
    };
    for (const Expected &e : cases) {
        // The checks below are shared by all rows, so a failure needs the device name to tell
        // which row it came from.
        SCOPED_TRACE(e.deviceName);
        const std::optional<DiskDescription> d = classifier.describe(e.major, e.minor);
        // This must stop the test, because the lines below dereference the optional.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->deviceName, QLatin1String(e.deviceName));
        EXPECT_EQ(d->wholeDiskName, QLatin1String(e.wholeDisk));
        EXPECT_EQ(d->bus, QLatin1String(e.bus));
        EXPECT_EQ(d->deviceInternal, e.internal);
        EXPECT_EQ(d->mediaEjectable, e.ejectable);
        // Both strings must match for an image and at least one must differ for anything else;
        // comparing the combined result with the flag tests both directions.
        EXPECT_EQ(d->deviceModel == u"Disk Image" && d->deviceProtocol == u"Virtual Interface", e.image);
    }
}

TEST_F(DiskClassifierTest, ReadsModelVendorProtocolAndBackingFile)
{
    const DiskClassifier classifier(sysfs->root());
    // 8:17 is the partition sdb1, while model and vendor are stored under the disk sdb, so the
    // values have to be looked up on the parent.
    const std::optional<DiskDescription> usb = classifier.describe(8, 17);
    ASSERT_TRUE(usb.has_value());
    EXPECT_EQ(usb->deviceModel, u"My Passport 25E2");
    EXPECT_EQ(usb->deviceVendor, u"WD");
    // The protocol is the form meant for display, apart from the bus key: "usb" becomes "USB", and
    // "nvme" becomes "PCI-Express" below.
    EXPECT_EQ(usb->deviceProtocol, u"USB");

    const std::optional<DiskDescription> nvme = classifier.describe(259, 2);
    ASSERT_TRUE(nvme.has_value());
    EXPECT_EQ(nvme->deviceModel, u"Samsung SSD 970 EVO Plus 1TB");
    EXPECT_EQ(nvme->deviceProtocol, u"PCI-Express");

    // dm-2 leads to loop3p1 and that to loop3, where the backing file is. The media counts as
    // removable even though loop3's own flag is 0.
    const std::optional<DiskDescription> image = classifier.describe(253, 2);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->backingFile, u"/home/ann/Installer.iso");
    EXPECT_TRUE(image->mediaRemovable);
}

TEST_F(DiskClassifierTest, UnknownDevicesAndNamesGiveNothing)
{
    const DiskClassifier classifier(sysfs->root());
    // Neither number belongs to a device in the tree, and the answer is an empty optional. Major 0
    // is what file systems without a block device of their own report.
    EXPECT_FALSE(classifier.describe(8, 99).has_value());
    EXPECT_FALSE(classifier.describe(0, 34).has_value());
    // A device listed as its own slave ends the walk and is described by itself.
    const std::optional<DiskDescription> looped = classifier.describe(9, 9);
    ASSERT_TRUE(looped.has_value());
    EXPECT_TRUE(looped->deviceInternal);
    // A root folder that does not exist gives the same empty answer as an unknown device.
    EXPECT_FALSE(DiskClassifier(tempPath(QStringLiteral("nosys"))).describe(8, 17).has_value());

    EXPECT_EQ(classifier.describeByName(QStringLiteral("sdb1"))->bus, u"usb");
    EXPECT_EQ(classifier.describeByName(QStringLiteral("dm-2"))->deviceModel, u"Disk Image");
    EXPECT_FALSE(classifier.describeByName(QStringLiteral("sdz")).has_value());
    EXPECT_FALSE(classifier.describeByName(QString()).has_value());
    // A name must be a single folder entry. One with a slash, or "..", gives nothing, even when it
    // ends in the known sdb1.
    EXPECT_FALSE(classifier.describeByName(QStringLiteral("../block/sdb1")).has_value());
    EXPECT_FALSE(classifier.describeByName(QStringLiteral("..")).has_value());
}

TEST(DiskClassifierLiveTest, DescribesTheDiskOfTheRootFileSystem)
{
    struct stat st;
    ASSERT_EQ(::stat("/", &st), 0);
    // Major 0 is an anonymous device number, as btrfs, overlay or tmpfs give, and has no disk to
    // find in /sys. GTEST_SKIP returns from the test, so the lookup below runs for real block
    // devices.
    if (major(st.st_dev) == 0)
        GTEST_SKIP() << "the root file system has no block device of its own here";
    const std::optional<DiskDescription> d = DiskClassifier(QStringLiteral("/sys")).describe(major(st.st_dev), minor(st.st_dev));
    ASSERT_TRUE(d.has_value());
    // The disk of the machine running the test is unknown, so a description with some name is as
    // much as can be demanded.
    EXPECT_FALSE(d->deviceName.isEmpty());
}
