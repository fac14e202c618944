#pragma once

#include <QString>
#include <QVariantMap>

namespace hvui {

// What the drive inventory learns of the drive behind a volume, from sysfs (the current
// platform::fs::SystemRoots). `blockDevice` is the kernel name of the volume's block device
// ("sdb1", "sr0"); every entry recorded is a string.
//
// FindWholeMedia records the whole disk as "bsdname" (a partition's disk, or the device itself),
// its kind ("CD" under "IsWholeMedia IOObjectConformsTo" for optical media, else the device type
// under "IsWholeMedia IOObjectGetClass"), and the USB device's "idProduct" (or the FireWire unit's
// model) as "productid" in "%04X"; a disk on neither bus records "error FindWholeMedia Not USB 1".
// A name sysfs does not know records "error FindWholeMedia IORegistryEntryCreateIterator".
//
// FindCDBSDName then looks at the SCSI units of that USB device by their INQUIRY models: the
// drive's disk unit ("Roamcase…", "Deskvault…") holding "bsdname" records it again as
// "massstoragebsdname", its virtual CD unit ("Virtual CD…") as "cdbsdname"; a device on no USB bus
// records "error FindWholeMedia Not USB 2". Call FindWholeMedia first. Thread-safe.
void FindWholeMedia(const QString &blockDevice, QVariantMap &record);
void FindCDBSDName(const QString &blockDevice, QVariantMap &record);

} // namespace hvui
