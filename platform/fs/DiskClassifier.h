#pragma once

#include <QString>

#include <optional>

namespace platform::fs {

// What the system knows of the disk that holds a block device, read from sysfs.
struct DiskDescription {
    QString deviceName;        // kernel name of the block device ("sdb1", "dm-0", "loop3")
    QString wholeDiskName;     // the disk it is a partition of, or itself ("sdb")
    QString bus;               // "usb", "firewire", "ata", "nvme", "mmc", "virtio", "scsi", "virtual" or ""
    QString deviceModel;       // "Disk Image" for a loop device, else the model sysfs gives
    QString deviceVendor;
    QString deviceProtocol;    // "Virtual Interface" for a loop device, "USB", "FireWire", "SATA", ...
    QString backingFile;       // the image file of a loop device
    bool deviceInternal = true;
    bool mediaEjectable = false;
    bool mediaRemovable = false;
};

// Classifies block devices from a sysfs tree (the real /sys or a fixture):
// - a loop device is a disk image: model "Disk Image", protocol "Virtual Interface", internal,
//   ejectable media;
// - a disk reached through a USB or FireWire bus, or whose media the kernel marks removable,
//   is external with ejectable media;
// - a device-mapper or md device takes the classification of the devices under it (a disk
//   image if any of them is one, else external if any of them is);
// - everything else is internal.
// Stateless apart from its root; thread-safe.
class DiskClassifier {
public:
    explicit DiskClassifier(QString sysfsRoot);

    // The block device major:minor (sysfs "dev/block/M:m"); nullopt when sysfs has no such device.
    std::optional<DiskDescription> describe(unsigned major, unsigned minor) const;
    // The block device by kernel name (sysfs "class/block/<name>"); nullopt when unknown.
    std::optional<DiskDescription> describeByName(const QString &deviceName) const;

private:
    std::optional<DiskDescription> describeDeviceFolder(const QString &folder, int depth) const;
    QString busOf(const QString &deviceFolder) const;

    QString _root;
};

} // namespace platform::fs
