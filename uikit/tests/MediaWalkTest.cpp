/*
 * Tests how FindWholeMedia and FindCDBSDName describe a block device, using a made-up sysfs tree
 * instead of the machine's own. SetUp builds the tree, and walk() makes it the system root for one
 * lookup and runs both functions on the same record. The tests then compare that record, either
 * whole or by single keys, for USB units, internal drives and names that lead to no device.
 */
#include "uikit/MediaWalk.h"

#include "platform/fs/SystemRoots.h"
#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

namespace {

// A sysfs tree with a USB drive (a disk unit with one partition and a virtual-CD unit), an internal
// SATA disk and an internal optical drive.
class MediaWalkTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        sysfs = std::make_unique<testsupport::SysfsFixture>(tempPath(QStringLiteral("sys")));
        // Both SCSI units of the drive hang below this USB device, so a walk up from either one
        // reaches the same ids; 0b0a here is reported as productid 0B0A.
        const QString usb = sysfs->device(QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-2"), QStringLiteral("usb"));
        sysfs->attribute(usb, QStringLiteral("idVendor"), QStringLiteral("f0c0"));
        sysfs->attribute(usb, QStringLiteral("idProduct"), QStringLiteral("0b0a"));
        sysfs->device(QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0"), QStringLiteral("usb"));
        // The last argument is the SCSI device type: 0 for a disk, 5 for a CD or DVD unit.
        const QString diskUnit = scsiUnit(QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0"),
                                          QStringLiteral("Roamcase Lumara"), 0);
        const QString cdUnit = scsiUnit(QStringLiteral("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:1"),
                                        QStringLiteral("Virtual CD"), 5);
        // The last two numbers are the device's major and minor: sdb is 8:16 and its first
        // partition 8:17.
        const QString sdb = sysfs->disk(diskUnit, QStringLiteral("sdb"), 8, 16);
        sysfs->partition(sdb, QStringLiteral("sdb1"), 8, 17);
        sysfs->disk(cdUnit, QStringLiteral("sr1"), 11, 1);

        // The internal drives sit below ata nodes with no USB device among their parents, which is
        // what leads to the "Not a USB device" entries.
        const QString sata = scsiUnit(QStringLiteral("pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0"), QStringLiteral("Some SSD"), 0);
        const QString sda = sysfs->disk(sata, QStringLiteral("sda"), 8, 0);
        sysfs->partition(sda, QStringLiteral("sda2"), 8, 2);
        const QString optical = scsiUnit(QStringLiteral("pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0"), QStringLiteral("DVD-RW"), 5);
        sysfs->disk(optical, QStringLiteral("sr0"), 11, 0);
        // Only stored here; the tree takes effect when walk() installs these roots.
        roots.sysfsRoot = sysfs->root();
    }

    // The model ends in spaces and a newline and the vendor is padded to eight characters, so
    // whatever reads these attributes meets untrimmed text.
    QString scsiUnit(const QString &relative, const QString &model, int type)
    {
        const QString folder = sysfs->device(relative, QStringLiteral("scsi"));
        sysfs->attribute(folder, QStringLiteral("model"), model + QStringLiteral("    \n"));
        sysfs->attribute(folder, QStringLiteral("vendor"), QStringLiteral("HV      "));
        sysfs->attribute(folder, QStringLiteral("type"), QString::number(type));
        return folder;
    }

    // The replaced roots last only for this call. Both functions add to one record, so a test sees
    // their combined keys and any errors side by side.
    QVariantMap walk(const QString &device)
    {
        platform::fs::ScopedSystemRoots scoped(roots);
        QVariantMap record;
        hvui::FindWholeMedia(device, record);
        hvui::FindCDBSDName(device, record);
        return record;
    }

    // A pointer because the fixture needs tempPath(), which is ready only after the base SetUp has
    // run.
    std::unique_ptr<testsupport::SysfsFixture> sysfs;
    platform::fs::SystemRoots roots;
};

// Builds the expected record with QString values. Comparing whole maps means that an unexpected
// extra key fails a test just as a missing one does.
QVariantMap strings(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    QVariantMap map;
    for (const auto &[key, value] : entries)
        map.insert(QString::fromLatin1(key), QString::fromLatin1(value));
    return map;
}

TEST_F(MediaWalkTest, UsbDriveUnitsByTheirModels)
{
    // A partition of the drive's disk unit: the whole disk, the product id, the disk unit.
    EXPECT_EQ(walk(QStringLiteral("sdb1")), strings({{"bsdname", "sdb"},
                                                    {"productid", "0B0A"},
                                                    {"IsWholeMedia IOObjectGetClass", "disk"},
                                                    {"massstoragebsdname", "sdb"}}));
    // The virtual CD unit's medium.
    EXPECT_EQ(walk(QStringLiteral("sr1")), strings({{"bsdname", "sr1"},
                                                   {"productid", "0B0A"},
                                                   {"IsWholeMedia IOObjectConformsTo", "CD"},
                                                   {"cdbsdname", "sr1"}}));
}

TEST_F(MediaWalkTest, InternalDisksAreNoUsbDevices)
{
    // The partition sda2 still resolves to its whole disk sda; only the USB part fails, so there
    // are two error entries and no productid.
    EXPECT_EQ(walk(QStringLiteral("sda2")), strings({{"bsdname", "sda"},
                                                    {"IsWholeMedia IOObjectGetClass", "disk"},
                                                    {"error FindWholeMedia Not USB 1", "Not a USB device"},
                                                    {"error FindWholeMedia Not USB 2", "Not a USB device"}}));
    // Only two keys are looked at here, so other entries in the optical drive's record are left
    // open.
    const QVariantMap optical = walk(QStringLiteral("sr0"));
    EXPECT_EQ(optical.value(QStringLiteral("IsWholeMedia IOObjectConformsTo")).toString(), QStringLiteral("CD"));
    EXPECT_EQ(optical.value(QStringLiteral("error FindWholeMedia Not USB 1")).toString(), QStringLiteral("Not a USB device"));
}

TEST_F(MediaWalkTest, UnknownOrEscapingNamesRecordTheFailureOnly)
{
    // The names include an unknown disk and relative paths; ../sdb must not be taken for the sdb
    // that does exist in the tree.
    for (const char *name : {"sdz", "", "../sdb", "."}) {
        const QVariantMap record = walk(QString::fromLatin1(name));
        EXPECT_FALSE(record.contains(QStringLiteral("bsdname"))) << name;
        // Checks that the error entry is present without fixing its wording.
        EXPECT_TRUE(record.contains(QStringLiteral("error FindWholeMedia IORegistryEntryCreateIterator"))) << name;
        EXPECT_EQ(record.value(QStringLiteral("error FindWholeMedia Not USB 2")).toString(), QStringLiteral("Not a USB device")) << name;
    }
}

} // namespace
