#pragma once

#include "app/drives/inventory/DriveInventory.h"

#include <QVariantMap>

namespace hvapp {

// The two passes that build the drive inventory.
//
// The scan reads the mount table and sysfs of the process's roots (platform::fs::SystemRoots):
// one volume per block device sysfs knows (the mount on "/" wins for its device, else the first
// mount), network and pseudo file systems left out. A record's "bsdnodename" is the kernel name
// ("sdb1"); "volume" is its mount point's last component ("/" for the root) and "mountpoint" the
// whole path; "bootdrivename", on the boot device's volumes, is the file-system name (its label,
// else the mount point's last component; for the root its label, else the computer's name). The
// UI kit's sysfs walks (FindWholeMedia, FindCDBSDName) give the whole disk, its kind, the product
// id and the maker's units. The boot device is the whole disk of the mount on "/".
//
// The merge adds the service's attached-drive records (by serial number): serial, capacity and
// firmware, a record for each drive without a mounted volume, the links between a drive and its
// virtual CD, and the drive the application was launched from. It writes into the scan's records,
// so it follows its scan at once.
//
// Main thread only; neither pass logs more than the scan's skipped volumes.
class VolumeScan {
public:
    static DriveInventory scan();
    // attached: the service's records keyed by serial number (empty when the service is not
    // reachable: the inventory then stands without serials).
    static void merge(DriveInventory &inventory, const QVariantMap &attached);
    // The service's records by serial number through the process's client; empty without one.
    static QVariantMap attachedDrives();
};

} // namespace hvapp
