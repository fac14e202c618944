#pragma once

#include "app/drives/inventory/DeviceDictionary.h"

namespace hvapp {

// What one scan and its merge make of the attached storage (VolumeScan): the maker's drives, the
// other drives, the maker's virtual CDs, the boot volume and its device, the launch volume and the
// drive of a launch virtual CD. Each scan makes a new one; records of an earlier one stay valid for
// whoever holds them.
struct DriveInventory {
    // Maker drives by whole disk: every non-CD volume with a known product id, and after the merge
    // one record per drive the service reports without a volume. Never null after a scan.
    DeviceDictionaryPtr fKvDeviceDict;
    // Every other drive, plus the boot device's whole disk -> fVolumesOfBootDevice.
    DeviceDictionaryPtr fNonKvDeviceDict;
    // Maker virtual CDs by whole disk; null when there is none.
    DeviceDictionaryPtr fKvVCDDeviceDict;
    DriveRecordPtr fBootVolumeDict;
    DriveRecordList fVolumesOfBootDevice;
    DriveRecordPtr fLaunchVolumeDict;
    DriveRecordPtr fLaunchAssociatedDriveDict;
    // The boot device's whole disk ("sda"), from sysfs; empty when "/" is on no disk.
    QString bootDisk;
};

} // namespace hvapp
