// The volume scan and its merge against the real drive service with simulated drives, on a
// machine of sysfs, mountinfo and label links in the test.

#include "app/drives/inventory/tests/InventoryServiceTest.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "testsupport/QtPrinters.h"

using namespace hvapp;
using testsupport::SimulatedDriveSystem;

namespace {

// The simulated machine, the drive service and the helpers attach and scanAndMerge come from the
// base class; this name only groups the tests.
class VolumeScanServiceTest : public InventoryServiceTest {};

// Lets a whole record be compared without its "error " entries. It works on a copy, so the record
// keeps them. A null record gives an empty map, which then fails the comparison with the expected
// fields.
QVariantMap withoutErrors(const DriveRecordPtr &record)
{
    QVariantMap values = record ? record->values() : QVariantMap();
    // keys() returns a list of its own, so removing entries from the map does not disturb the
    // loop.
    for (const QString &key : values.keys())
        if (key.startsWith(QStringLiteral("error ")))
            values.remove(key);
    return values;
}

TEST_F(VolumeScanServiceTest, AnUnlockedDriveWithTwoVolumesAndItsVirtualCD)
{
    // The volumes are numbered in the order given: Backup becomes hvsimdisk1s1 and Photos
    // hvsimdisk1s2. The lookups below rely on that.
    ASSERT_TRUE(attach(1, {{QStringLiteral("Backup"), {}}, {QStringLiteral("Photos"), {}}}));
    const DriveInventory inventory = scanAndMerge();

    ASSERT_TRUE(inventory.fKvDeviceDict);
    EXPECT_EQ(inventory.fKvDeviceDict->keys(), QStringList{QStringLiteral("hvsimdisk1")});
    const DriveRecordList records = inventory.fKvDeviceDict->list(QStringLiteral("hvsimdisk1"));
    ASSERT_EQ(records.size(), 2);
    // The whole map is compared, so an extra field fails as well as a missing one. The two records
    // differ only in node, volume and mount point; the other fields belong to the drive and are
    // repeated in each record.
    const auto expected = [this](const char *node, const char *name) {
        return QVariantMap{{QStringLiteral("bsdnodename"), QString::fromLatin1(node)},
                           {QStringLiteral("volume"), QString::fromLatin1(name)},
                           {QStringLiteral("mountpoint"), machine->mountPointOf(QString::fromLatin1(node))},
                           {QStringLiteral("bsdname"), QStringLiteral("hvsimdisk1")},
                           {QStringLiteral("IsWholeMedia IOObjectGetClass"), QStringLiteral("disk")},
                           {QStringLiteral("productid"), QStringLiteral("0B01")},
                           {QStringLiteral("cdbsdname"), QStringLiteral("hvsimcd1")},
                           {QStringLiteral("deviceSerialNumber"), QStringLiteral("HVSIM1")},
                           {QStringLiteral("deviceCapacity"), qulonglong(2000398934016ull)},
                           {QStringLiteral("deviceFirmwareVersion"), 0x1031}};
    };
    EXPECT_EQ(withoutErrors(inventory.fKvDeviceDict->partitionDictFromVolumeName(QStringLiteral("Backup"))),
              expected("hvsimdisk1s1", "Backup"));
    EXPECT_EQ(withoutErrors(inventory.fKvDeviceDict->partitionDictFromBSDNodeName(QStringLiteral("hvsimdisk1s2"))),
              expected("hvsimdisk1s2", "Photos"));
    // One entry per record, so two volumes give the serial twice. The sorted keys in the next
    // check are per drive and name the disk once.
    EXPECT_EQ(inventory.fKvDeviceDict->arrayOfSortedSerialNumbers(), (QStringList{QStringLiteral("HVSIM1"), QStringLiteral("HVSIM1")}));
    EXPECT_EQ(inventory.fKvDeviceDict->sortedKeysBySerialNumber(), QStringList{QStringLiteral("hvsimdisk1")});
    EXPECT_EQ(inventory.fKvDeviceDict->volumeNamesFromDeviceBSDName(QStringLiteral("hvsimdisk1")),
              (QStringList{QStringLiteral("Backup"), QStringLiteral("Photos")}));

    // The virtual CD: linked to its drive, its own link gone.
    ASSERT_TRUE(inventory.fKvVCDDeviceDict);
    const DriveRecordPtr cd = inventory.fKvVCDDeviceDict->deviceDictFromDeviceBSDName(QStringLiteral("hvsimcd1"));
    ASSERT_TRUE(cd);
    EXPECT_EQ(cd->string(QStringLiteral("IsWholeMedia IOObjectConformsTo")), QStringLiteral("CD"));
    // The link runs both ways: the drive's records name hvsimcd1 in cdbsdname, and the disc names
    // the drive's disk here.
    EXPECT_EQ(cd->string(QStringLiteral("massstoragebsdname")), QStringLiteral("hvsimdisk1"));
    EXPECT_EQ(cd->string(QStringLiteral("deviceSerialNumber")), QStringLiteral("HVSIM1"));
    EXPECT_FALSE(cd->contains(QStringLiteral("cdbsdname")));
    EXPECT_EQ(cd->string(QStringLiteral("mountpoint")), machine->mountPointOf(QStringLiteral("hvsimcd1")));
    // The maker's devices must not be filed a second time among the other drives.
    EXPECT_FALSE(inventory.fNonKvDeviceDict->contains(QStringLiteral("hvsimdisk1")));
    EXPECT_FALSE(inventory.fNonKvDeviceDict->contains(QStringLiteral("hvsimcd1")));
}

TEST_F(VolumeScanServiceTest, TheScanAloneTargetsTheVirtualCDAndTheRefreshTheUnlockedDrive)
{
    ASSERT_TRUE(attach(1, {{QStringLiteral("Backup"), {}}}));
    // Without the merge no drive has a serial, so none is asked for its state: the virtual CD.
    EXPECT_EQ(Util::bsdNameFromVolume(), QStringLiteral("hvsimcd1"));
    // The target is the disc at this point, and without the merge it has no serial either.
    EXPECT_EQ(EcoSystemController::targetSerialNumber(), QString());
    // The scan has left its result in the shared controller: the drive is filed there under its
    // disk although it was not chosen as the target.
    EXPECT_EQ(EcoSystemController::sharedEcoSystemController().fKvDeviceDict()->keys(), QStringList{QStringLiteral("hvsimdisk1")});
    // The refresh merges: the unlocked drive's volume.
    EcoSystemController::sharedEcoSystemController().refreshDriveInventoryAndUpdateView();
    // The same drive now comes before the disc. The merge gave it a serial, and with that the
    // service can be asked whether it is unlocked.
    const DriveRecordPtr target = EcoSystemController::targetVolume();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->string(QStringLiteral("volume")), QStringLiteral("Backup"));
    EXPECT_EQ(EcoSystemController::targetSerialNumber(), QStringLiteral("HVSIM1"));
}

TEST_F(VolumeScanServiceTest, ALockedDriveIsOneRecordUnderUnknownAndItsSerial)
{
    ASSERT_TRUE(attach(1, {}, false));
    QVariantMap error;
    // The order matters: the password is set on the attached drive, then the drive is detached,
    // and the attach after that is the one that finds it locked.
    ASSERT_EQ(KVInfoController::shared()->SetPasswordforBSDName(QStringLiteral("HVSIM1"), QStringLiteral("hunter2"), error), 0);
    ASSERT_TRUE(service->detach(QStringLiteral("HVSIM1")));
    // Plugged in again: locked, so only its virtual CD is mounted.
    ASSERT_TRUE(attach(1, {}));
    const DriveInventory inventory = scanAndMerge();

    EXPECT_EQ(inventory.fKvDeviceDict->keys(), QStringList{QStringLiteral("Unknown_HVSIM1")});
    const DriveRecordList records = inventory.fKvDeviceDict->list(QStringLiteral("Unknown_HVSIM1"));
    ASSERT_EQ(records.size(), 1);
    // Compared without withoutErrors, so the record may not hold an error entry either. It has no
    // node, volume or mount point, and its class reads IOMedia where the mounted drive's reads
    // disk.
    EXPECT_EQ(records.first()->values(),
              (QVariantMap{{QStringLiteral("IsWholeMedia IOObjectGetClass"), QStringLiteral("IOMedia")},
                           {QStringLiteral("bsdname"), QStringLiteral("Unknown_HVSIM1")},
                           {QStringLiteral("cdbsdname"), QStringLiteral("hvsimcd1")},
                           {QStringLiteral("productid"), QStringLiteral("0B01")},
                           {QStringLiteral("deviceSerialNumber"), QStringLiteral("HVSIM1")},
                           {QStringLiteral("deviceCapacity"), qulonglong(2000398934016ull)},
                           {QStringLiteral("deviceFirmwareVersion"), 0x1031}}));
    const DriveRecordPtr cd = inventory.fKvVCDDeviceDict->deviceDictFromDeviceBSDName(QStringLiteral("hvsimcd1"));
    ASSERT_TRUE(cd);
    // The disc names the made-up disk, so following the link still leads to the locked drive's
    // record.
    EXPECT_EQ(cd->string(QStringLiteral("massstoragebsdname")), QStringLiteral("Unknown_HVSIM1"));

    // Locked: no unlocked volume, so the target is the virtual CD.
    EXPECT_EQ(DeviceDictionary(*inventory.fKvDeviceDict).anyUnlockedVolume(), nullptr);
    // A controller of the test's own starts without a target, so the one found at the end comes
    // from this inventory.
    EcoSystemController controller;
    controller.setInventory(inventory);
    controller.autoSelectTargetVolume();
    EXPECT_EQ(controller.fTargetVolumeDict(), cd);
}

TEST_F(VolumeScanServiceTest, TwoVolumesLabelledBackupFindTheirOwnRecords)
{
    // The two volumes share their label and differ in the second string, which is the name their
    // records are found by below. That keeps a lookup by volume name unambiguous.
    ASSERT_TRUE(attach(1, {{QStringLiteral("Backup"), QStringLiteral("Backup")}, {QStringLiteral("Backup"), QStringLiteral("Backup 1")}}));
    const DriveInventory inventory = scanAndMerge();
    const DriveRecordPtr first = inventory.fKvDeviceDict->partitionDictFromVolumeName(QStringLiteral("Backup"));
    const DriveRecordPtr second = inventory.fKvDeviceDict->partitionDictFromVolumeName(QStringLiteral("Backup 1"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->string(QStringLiteral("bsdnodename")), QStringLiteral("hvsimdisk1s1"));
    EXPECT_EQ(second->string(QStringLiteral("bsdnodename")), QStringLiteral("hvsimdisk1s2"));
    // Checked as well as the node, because with equal labels a volume could be paired with the
    // other one's mount point.
    EXPECT_EQ(second->string(QStringLiteral("mountpoint")), machine->mountPointOf(QStringLiteral("hvsimdisk1s2")));
}

TEST_F(VolumeScanServiceTest, TheRootVolumeOtherDrivesAndAnotherMakersDisc)
{
    machine->addOtherUsbDisk(QStringLiteral("sdc"), QStringLiteral("STICK"));
    machine->addOpticalDisc(QStringLiteral("sr0"), QStringLiteral("Holiday DVD"));
    const DriveInventory inventory = scanAndMerge();

    // The root: "/", the boot partition, its label as the boot drive's name; tmpfs is no volume.
    ASSERT_TRUE(inventory.fBootVolumeDict);
    EXPECT_EQ(inventory.fBootVolumeDict->string(QStringLiteral("volume")), QStringLiteral("/"));
    EXPECT_EQ(inventory.fBootVolumeDict->string(QStringLiteral("mountpoint")), QStringLiteral("/"));
    EXPECT_EQ(inventory.fBootVolumeDict->string(QStringLiteral("bootpartition")), QStringLiteral("YES"));
    EXPECT_EQ(inventory.fBootVolumeDict->string(QStringLiteral("bootdrivename")), QStringLiteral("System Disk"));
    // The name of the whole disk, which is also the key that the root's record has among the other
    // drives.
    EXPECT_EQ(inventory.bootDisk, QStringLiteral("sda"));
    EXPECT_EQ(inventory.fVolumesOfBootDevice, DriveRecordList{inventory.fBootVolumeDict});
    // The list of names gives the boot drive's name in place of "/".
    EXPECT_EQ(inventory.fNonKvDeviceDict->volumeNamesFromDeviceBSDName(QStringLiteral("sda")), QStringList{QStringLiteral("System Disk")});
    EXPECT_EQ(inventory.fNonKvDeviceDict->keys(), (QStringList{QStringLiteral("sda"), QStringLiteral("sdc")}));
    EXPECT_EQ(inventory.fNonKvDeviceDict->deviceDictFromDeviceBSDName(QStringLiteral("sdc"))->string(QStringLiteral("volume")),
              QStringLiteral("STICK"));
    // Another maker's disc (sysfs tells no DVD from a CD) and no maker drive.
    EXPECT_EQ(inventory.fNonKvDeviceDict->partitionDictFromBSDNodeName(QStringLiteral("sr0")), nullptr);
    EXPECT_TRUE(inventory.fKvDeviceDict->isEmpty());
    // With no maker device about, the dictionaries differ: the one for drives exists and is empty,
    // the one for virtual CDs is null. Code that reads the second has to test the pointer first.
    EXPECT_EQ(inventory.fKvVCDDeviceDict, nullptr);
    EXPECT_EQ(inventory.fLaunchAssociatedDriveDict, nullptr);

    // No maker drive, no virtual CD: no target.
    EcoSystemController controller;
    controller.setInventory(inventory);
    controller.autoSelectTargetVolume();
    EXPECT_EQ(controller.fTargetVolumeDict(), nullptr);
}

TEST_F(VolumeScanServiceTest, AMountPointThatIsNotUtf8IsLeftOut)
{
    machine->addOtherUsbDisk(QStringLiteral("sdc"), QStringLiteral("STICK"));
    // The stick mounted again at a path with a byte that is no UTF-8 (octal 377 in mountinfo).
    QFile mountInfo(machine->roots().mountInfoPath);
    ASSERT_TRUE(mountInfo.open(QIODevice::ReadOnly));
    QByteArray text = mountInfo.readAll();
    mountInfo.close();
    // The doubled backslash writes the four characters \377 into the file, the way mountinfo
    // escapes a byte in octal. Decoded it is 0xFF, a byte that no valid UTF-8 text contains.
    text.replace("/media/STICK", "/media/ST\\377ICK");
    ASSERT_TRUE(mountInfo.open(QIODevice::WriteOnly | QIODevice::Truncate));
    mountInfo.write(text);
    mountInfo.close();
    const DriveInventory inventory = scanAndMerge();
    // Only the stick's volume is dropped: its node finds no record, while the root, read from the
    // same file, keeps its own.
    EXPECT_EQ(inventory.fNonKvDeviceDict->partitionDictFromBSDNodeName(QStringLiteral("sdc1")), nullptr);
    EXPECT_TRUE(inventory.fBootVolumeDict) << "the rest stands";
}

TEST_F(VolumeScanServiceTest, WithTheServiceStoppedTheInventoryStandsWithoutSerials)
{
    ASSERT_TRUE(attach(1, {{QStringLiteral("Backup"), {}}}));
    // Stopped only after the attach. The machine's mounts and links remain, so the scan still
    // finds the volume, and just what the service would add is absent.
    ASSERT_EQ(service->stop(20000), 0);
    const DriveInventory inventory = scanAndMerge();
    const DriveRecordPtr backup = inventory.fKvDeviceDict->partitionDictFromVolumeName(QStringLiteral("Backup"));
    ASSERT_TRUE(backup);
    EXPECT_FALSE(backup->contains(QStringLiteral("deviceSerialNumber")));
    EXPECT_EQ(backup->string(QStringLiteral("massstoragebsdname")), QString()) << "removed by the merge";
    // A drive without a serial is left out of both serial lists although it is in the dictionary,
    // so an empty list here does not mean that there is no drive.
    EXPECT_TRUE(inventory.fKvDeviceDict->sortedKeysBySerialNumber().isEmpty());
    EXPECT_TRUE(inventory.fKvDeviceDict->arrayOfSortedSerialNumbers().isEmpty());
    EXPECT_EQ(inventory.fKvVCDDeviceDict->deviceDictFromDeviceBSDName(QStringLiteral("hvsimcd1"))->string(QStringLiteral("deviceSerialNumber")),
              QString());
}

TEST_F(VolumeScanServiceTest, TargetSelectionAndTheFirstUnlockedVolume)
{
    // Drive 1 unlocked (no password) with two volumes; drive 2 locked; drive 3 not known to the
    // service (no serial).
    ASSERT_TRUE(attach(2, {}, false));
    QVariantMap error;
    ASSERT_EQ(KVInfoController::shared()->SetPasswordforBSDName(QStringLiteral("HVSIM2"), QStringLiteral("pw"), error), 0);
    // As with the locked drive above, the new password takes hold over a detach and a second
    // attach; drive 2 is locked before drive 1 is added.
    ASSERT_TRUE(service->detach(QStringLiteral("HVSIM2")));
    ASSERT_TRUE(attach(2, {}));
    ASSERT_TRUE(attach(1, {{QStringLiteral("Zeta"), {}}, {QStringLiteral("Alpha"), {}}}));
    // Added to the machine but not to the service, and with an empty serial. The scan sees its
    // mounted volume, while the merge finds no serial to give it.
    machine->addDrive({QStringLiteral("hvsimdisk3"), QString(), QStringLiteral("0B01"), QStringLiteral("Roamcase Corva"),
                       {{QStringLiteral("Stranger"), {}}}});

    DriveInventory inventory = scanAndMerge();
    // In serial order, the unlocked drive's volumes sorted by name: "Alpha" first.
    const DriveRecordPtr unlocked = inventory.fKvDeviceDict->anyUnlockedVolume();
    ASSERT_TRUE(unlocked);
    // Zeta was attached first and so has the lower partition number; the name decides, not the
    // node.
    EXPECT_EQ(unlocked->string(QStringLiteral("volume")), QStringLiteral("Alpha"));
    EXPECT_TRUE(inventory.fKvDeviceDict->deviceIsUnlocked(QStringLiteral("hvsimdisk1")));
    EXPECT_FALSE(inventory.fKvDeviceDict->deviceIsUnlocked(QStringLiteral("Unknown_HVSIM2")));
    // A mounted volume is not enough: without a serial the drive counts as not unlocked. For the
    // same reason it is absent from the sorted keys below.
    EXPECT_FALSE(inventory.fKvDeviceDict->deviceIsUnlocked(QStringLiteral("hvsimdisk3")));
    EXPECT_EQ(inventory.fKvDeviceDict->sortedKeysBySerialNumber(),
              (QStringList{QStringLiteral("hvsimdisk1"), QStringLiteral("Unknown_HVSIM2")}));

    EcoSystemController controller;
    // Rule 3: the first unlocked volume.
    controller.setInventory(inventory);
    controller.autoSelectTargetVolume();
    EXPECT_EQ(controller.fTargetVolumeDict(), unlocked);
    // Rule 1: the launch virtual CD's drive, whatever else there is.
    DriveInventory launched = inventory;
    // Rule 3 has just given Alpha, so a target of Zeta can only come from this field.
    launched.fLaunchAssociatedDriveDict = inventory.fKvDeviceDict->partitionDictFromVolumeName(QStringLiteral("Zeta"));
    controller.setInventory(launched);
    controller.autoSelectTargetVolume();
    EXPECT_EQ(controller.fTargetVolumeDict(), launched.fLaunchAssociatedDriveDict);
    // Rule 2: launched from a virtual CD whose drive has no mounted volume.
    launched.fLaunchAssociatedDriveDict = nullptr;
    // The launch drive was cleared in the line before, or rule 1 would still decide. Alpha is
    // still unlocked, so getting the locked drive's disc shows that rule 2 comes before rule 3.
    launched.fLaunchVolumeDict = inventory.fKvVCDDeviceDict->deviceDictFromDeviceBSDName(QStringLiteral("hvsimcd2"));
    controller.setInventory(launched);
    controller.autoSelectTargetVolume();
    EXPECT_EQ(controller.fTargetVolumeDict(), launched.fLaunchVolumeDict);

    // Rule 4 with the unlocked drive gone: the first virtual CD.
    machine->removeDrive(QStringLiteral("hvsimdisk1"));
    // The drive has to leave the service as well as the machine, or the merge would still be told
    // of a drive whose volumes the scan no longer finds.
    ASSERT_TRUE(service->detach(QStringLiteral("HVSIM1")));
    inventory = scanAndMerge();
    controller.setInventory(inventory);
    controller.autoSelectTargetVolume();
    // hvsimdisk3 still has a mounted volume but no serial, so it is passed over and drive 2's disc
    // becomes the target. The launch records set by hand were in the copy and play no part in this
    // new scan.
    EXPECT_EQ(controller.fTargetVolumeDict(), inventory.fKvVCDDeviceDict->deviceDictFromDeviceBSDName(QStringLiteral("hvsimcd2")));
    // A drive without serial is never asked: the locked one first, then nothing.
    EXPECT_EQ(inventory.fKvDeviceDict->anyUnlockedVolume(), nullptr);
}

} // namespace
