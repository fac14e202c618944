/*
 * Builds the drive inventory from the mount table and sysfs, then completes it with what the drive
 * service reports. scan() reduces the mounts to one per block device, makes a record for each, and
 * sorts the records by whole disk into the boot device, the maker's drives, other drives and
 * virtual CDs. merge() must follow on the same inventory: it writes serials into those shared
 * records and pairs drives with their CDs by them. attachedDrives() fetches the map that merge()
 * takes.
 */
#include "app/drives/inventory/VolumeScan.h"

#include "app/drives/client/KVInfoController.h"
#include "platform/core/Logger.h"
#include "platform/fs/DiskClassifier.h"
#include "platform/fs/LabelLinks.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/SystemRoots.h"
#include "uikit/DriveModelTable.h"
#include "uikit/HVStaticMethods.h"
#include "uikit/MediaWalk.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace hvapp {

namespace {

using namespace RecordKey;

QString lastComponent(const QString &path)
{
    // A path without a slash comes back whole, since lastIndexOf gives -1; "/" gives an empty
    // string, which scan() has to handle.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isMakerProduct(const DriveRecord &record)
{
    return hvui::DriveModelTable::built().productIndex(record.string(productid())) != 0;
}

bool isCDMedium(const DriveRecord &record) { return record.string(conformsTo()) == QStringLiteral("CD"); }

struct Mounted {
    QString deviceName;
    platform::fs::MountEntry entry;
    QString wholeDisk;
};

} // namespace

DriveInventory VolumeScan::scan()
{
    DriveInventory inventory;
    inventory.fKvDeviceDict = std::make_shared<DeviceDictionary>();
    inventory.fNonKvDeviceDict = std::make_shared<DeviceDictionary>();

    const platform::fs::SystemRoots roots = platform::fs::SystemRoots::current();
    const std::shared_ptr<const platform::fs::MountTable> table = platform::fs::MountTable::cached(roots.mountInfoPath);
    const platform::fs::DiskClassifier classifier(roots.sysfsRoot);

    // One mount per block device sysfs knows: the one on "/" for its device, else a whole file
    // system's first mount, else the first mount.
    QList<Mounted> mounts;
    // Holds positions in mounts rather than pointers, because the list may move its elements when
    // it grows.
    QHash<QString, qsizetype> byDevice;
    // Without a table no volume is found: the result has two empty dictionaries, no boot volume
    // and no launch volume.
    if (table) {
        for (const platform::fs::MountEntry &entry : table->entries()) {
            std::optional<platform::fs::DiskDescription> disk = classifier.describe(entry.major, entry.minor);
            // Some file systems, btrfs among them, show a device number in the mount table that is
            // not the disk's. The source path is tried then: "/dev/sdb1" is looked up as "sdb1".
            if (!disk && entry.source.startsWith("/dev/"))
                disk = classifier.describeByName(QFileInfo(QString::fromUtf8(entry.source)).fileName());
            if (!disk || disk->deviceName.isEmpty())
                continue;
            // A mount point that is not UTF-8 would be mangled as text: reported and left out.
            if (QString::fromUtf8(entry.mountPoint).toUtf8() != entry.mountPoint) {
                KLOG_WARN(QStringLiteral("The volume on %1 is mounted on a path that is not valid UTF-8: left out")
                              .arg(disk->deviceName));
                continue;
            }
            const auto known = byDevice.constFind(disk->deviceName);
            if (known == byDevice.cend()) {
                byDevice.insert(disk->deviceName, mounts.size());
                mounts.append(Mounted{disk->deviceName, entry, disk->wholeDiskName});
                continue;
            }
            Mounted &kept = mounts[*known];
            if (kept.entry.mountPoint == "/")
                continue;
            // A bind mount of a folder shows that folder as its root, so a later entry whose root
            // is "/" replaces it; between two entries with root "/" the first stays.
            if (entry.mountPoint == "/" || (kept.entry.root != "/" && entry.root == "/"))
                kept.entry = entry;
        }
    }

    const QHash<QString, QString> labels = platform::fs::readLabelLinks(roots.labelLinksFolder);
    // The map sorts by name as text, which fixes the order of the record lists below: "sdb10"
    // comes before "sdb2".
    QMap<QString, DriveRecordPtr> volumes; // node name -> record
    for (const Mounted &mounted : mounts) {
        QVariantMap walk;
        hvui::FindWholeMedia(mounted.deviceName, walk);
        hvui::FindCDBSDName(mounted.deviceName, walk);
        const DriveRecordPtr record = DriveRecord::make(walk);
        const QString mountPoint = QString::fromUtf8(mounted.entry.mountPoint);
        const bool root = mountPoint == QStringLiteral("/");
        QString fileSystemName = labels.value(mounted.deviceName);
        if (fileSystemName.isEmpty())
            fileSystemName = root ? hvui::HVStaticMethods::computerName() : lastComponent(mountPoint);
        record->set(bsdnodename(), mounted.deviceName);
        record->set(volume(), fileSystemName);
        record->set(mountpoint(), mountPoint);
        if (root) {
            record->set(bootpartition(), QStringLiteral("YES"));
            inventory.fBootVolumeDict = record;
            inventory.bootDisk = mounted.wholeDisk;
        }
        volumes.insert(mounted.deviceName, record);
    }

    // The boot device's volumes and the other whole disks.
    QStringList otherDisks;
    // A pass of its own, because the boot disk is known only once the mount on "/" has been seen,
    // and its other volumes may come earlier.
    for (const DriveRecordPtr &record : std::as_const(volumes)) {
        // An empty disk name puts the record into neither list, so it reaches none of the drive
        // dictionaries.
        const QString disk = record->string(bsdname());
        if (!inventory.bootDisk.isEmpty() && disk == inventory.bootDisk)
            inventory.fVolumesOfBootDevice.append(record);
        else if (!disk.isEmpty() && !otherDisks.contains(disk))
            otherDisks << disk;
    }

    // Mount-point names: "/" for the root; the boot device's volumes keep their file-system name.
    for (const DriveRecordPtr &record : std::as_const(volumes)) {
        const QString mountPoint = record->string(mountpoint());
        const QString mountName = mountPoint == QStringLiteral("/") ? mountPoint : lastComponent(mountPoint);
        // The file-system name must be saved before volume is overwritten. A boot-disk partition
        // labelled "Data" and mounted on /mnt/store ends with bootdrivename "Data" and volume
        // "store".
        if (inventory.fVolumesOfBootDevice.contains(record))
            record->set(bootdrivename(), record->string(volume()));
        if (!mountName.isEmpty())
            record->set(volume(), mountName);
    }

    // Drives: the maker's by product id, the rest; virtual CDs of the maker alone.
    auto vcds = std::make_shared<DeviceDictionary>();
    for (const QString &disk : std::as_const(otherDisks)) {
        DriveRecordList maker, other, cds;
        for (const DriveRecordPtr &record : std::as_const(volumes)) {
            if (record->string(bsdname()) != disk)
                continue;
            // A CD that is not the maker's goes into no dictionary. The other records are split
            // one by one, so a disk can appear under both the maker's drives and the rest.
            if (isCDMedium(*record)) {
                if (isMakerProduct(*record))
                    cds.append(record);
            } else {
                (isMakerProduct(*record) ? maker : other).append(record);
            }
        }
        if (!maker.isEmpty())
            inventory.fKvDeviceDict->insert(disk, maker);
        if (!other.isEmpty())
            inventory.fNonKvDeviceDict->insert(disk, other);
        if (!cds.isEmpty())
            vcds->insert(disk, cds);
    }
    // The boot disk is never among otherDisks, so it is added here and counts as a non-maker drive
    // whatever its product id.
    if (!inventory.bootDisk.isEmpty())
        inventory.fNonKvDeviceDict->insert(inventory.bootDisk, inventory.fVolumesOfBootDevice);
    if (!vcds->isEmpty())
        inventory.fKvVCDDeviceDict = vcds;

    const QString launchNode = hvui::HVStaticMethods::getLaunchBSDNodeName();
    // value() gives a null record when the launch node is not among the scanned volumes.
    inventory.fLaunchVolumeDict = launchNode.isEmpty() ? nullptr : volumes.value(launchNode);
    return inventory;
}

// The steps depend on each other: serials go to the CDs and the drives first, then equal serials
// link the two, and at last the launch CD leads to its drive. The records are shared pointers, so
// a change shows wherever the inventory holds the same record.
void VolumeScan::merge(DriveInventory &inventory, const QVariantMap &attached)
{
    const DriveRecordList cdRecords = inventory.fKvVCDDeviceDict ? inventory.fKvVCDDeviceDict->allRecords() : DriveRecordList();
    const auto copyDriveValues = [](DriveRecord &record, const QVariantMap &drive) {
        record.set(serial(), drive.value(serial()));
        record.set(capacity(), drive.value(capacity()));
        record.set(firmware(), drive.value(firmware()));
    };

    // Virtual CDs by their disk's name.
    for (const DriveRecordPtr &cd : cdRecords) {
        // Otherwise a CD without the name could match a drive whose own CD name is empty.
        if (!cd->contains(cdbsdname()))
            continue;
        for (const QVariant &value : attached) {
            const QVariantMap drive = value.toMap();
            if (drive.value(QStringLiteral("deviceCDBSDName")).toString() == cd->string(cdbsdname()))
                copyDriveValues(*cd, drive);
        }
    }

    if (!inventory.fKvDeviceDict)
        inventory.fKvDeviceDict = std::make_shared<DeviceDictionary>();
    DeviceDictionary &drives = *inventory.fKvDeviceDict;
    for (const QVariant &value : attached) {
        const QVariantMap drive = value.toMap();
        const QString disk = drive.value(QStringLiteral("deviceBSDName")).toString();
        if (drives.contains(disk)) {
            for (const DriveRecordPtr &record : drives.list(disk))
                copyDriveValues(*record, drive);
            continue;
        }
        // A drive without a mounted volume (locked, typically): a record of the drive alone.
        const DriveRecordPtr record = DriveRecord::make();
        copyDriveValues(*record, drive);
        record->set(objectClass(), QStringLiteral("IOMedia"));
        // Several drives may report "Unknown" as their disk, so the serial keeps their keys apart:
        // serial HVSIM2 gives "Unknown_HVSIM2".
        const QString name = disk == QStringLiteral("Unknown")
                                 ? QStringLiteral("%1_%2").arg(disk, drive.value(serial()).toString())
                                 : disk;
        record->set(bsdname(), name);
        record->set(cdbsdname(), drive.value(QStringLiteral("deviceCDBSDName")));
        // The service's product id is a signed 16-bit number: its low 16 bits.
        record->set(productid(), QString::asprintf("%04X", unsigned(drive.value(QStringLiteral("devProductID")).toInt()) & 0xFFFFu));
        drives.insert(name, {record});
    }

    // A drive and its own virtual CD, by serial number.
    const DriveRecordList driveRecords = drives.allRecords();
    for (const DriveRecordPtr &record : driveRecords) {
        if (!record->contains(serial()))
            continue;
        for (const DriveRecordPtr &cd : cdRecords) {
            if (!cd->contains(serial()) || cd->string(serial()) != record->string(serial()))
                continue;
            if (record->contains(bsdname()))
                cd->set(massstoragebsdname(), record->value(bsdname()));
            if (cd->contains(cdbsdname()))
                record->set(cdbsdname(), cd->value(cdbsdname()));
        }
    }

    // Each side keeps only its link to the other; the launch virtual CD's drive.
    const QString launchDisk = inventory.fLaunchVolumeDict ? inventory.fLaunchVolumeDict->string(bsdname()) : QString();
    for (const DriveRecordPtr &record : driveRecords)
        record->remove(massstoragebsdname());
    QString launchDrive;
    if (inventory.fKvVCDDeviceDict) {
        for (auto it = inventory.fKvVCDDeviceDict->lists().cbegin(); it != inventory.fKvVCDDeviceDict->lists().cend(); ++it) {
            for (const DriveRecordPtr &cd : it.value()) {
                // Removed only now, because the matching and linking above read it. The drive's
                // copy stays.
                cd->remove(cdbsdname());
                if (!launchDisk.isEmpty() && it.key() == launchDisk)
                    launchDrive = cd->string(massstoragebsdname());
            }
        }
    }
    // Reset first: if the launch volume is no virtual CD, or its drive is not attached, no earlier
    // result remains.
    inventory.fLaunchAssociatedDriveDict = nullptr;
    if (!launchDrive.isEmpty()) {
        for (const DriveRecordPtr &record : drives.allRecords()) {
            if (record->string(bsdname()) == launchDrive) {
                inventory.fLaunchAssociatedDriveDict = record;
                break;
            }
        }
    }
}

QVariantMap VolumeScan::attachedDrives()
{
    QVariantMap attached;
    if (KVInfoController *client = KVInfoController::shared())
        client->GetAttachedDiskInfoSerialNumber(attached);
    return attached;
}

} // namespace hvapp
