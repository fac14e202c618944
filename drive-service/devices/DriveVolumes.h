#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

namespace hvdm {

// A mounted volume and its space, as the drives' free-space display counts it.
struct DriveVolume {
    QByteArray deviceName; // kernel name of the block device it is mounted from ("sdb1", "dm-0")
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    QByteArray diskName; // the whole disk it is on where that is known without sysfs (a simulated
                         // bus's volumes); empty for the system's, which sysfs places
};

// The volumes mounted from block devices (each device once), with statvfs's sizes.
QList<DriveVolume> mountedDriveVolumes(const QString &mountInfoPath, const QString &sysfsRoot);

// Whether a block device is the disk, a partition of it, or stacked (device-mapper, md) on one of
// those, as sysfs shows; never by a likeness of names ("sda" is no part of "sdaa1").
bool belongsToDisk(const QByteArray &deviceName, const QByteArray &diskName, const QString &sysfsRoot);

} // namespace hvdm
