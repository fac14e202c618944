#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform::fs {

// One SCSI logical unit below a USB storage device, as sysfs shows it.
struct ScsiUnit {
    QString folder;       // ".../host6/target6:0:0/6:0:0:1"
    QString vendor;       // sysfs "vendor", trailing spaces removed
    QString model;        // sysfs "model", trailing spaces removed
    QString blockName;    // its disk or CD ("sdb", "sr1"), empty when none
    QString genericName;  // its SCSI generic node ("sg3"), empty when none
};

// A USB device with its storage units, read from sysfs.
struct UsbStorageDevice {
    QString folder;       // ".../usb1/1-2"
    QString portPath;     // the kernel's name for it, "1-2.3": bus 1, port 2, then port 3
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t bcdDevice = 0;
    QString serial;
    QString product;
    QList<ScsiUnit> units; // in the kernel's order (host, channel, target, unit)

    // A number for the device from its bus and ports: the bus in the top byte, then one nibble per
    // port, most significant first (as "1-2.3" gives 0x01230000). 0 when the path cannot be read.
    std::uint32_t locationId() const;
};

// Walks sysfs (the real /sys or a fixture) from a USB interface, a USB device or a block device to
// the USB device and the SCSI units below it with their models and nodes. Stateless apart from
// its root; thread-safe.
class UsbScsiUnits {
public:
    explicit UsbScsiUnits(QString sysfsRoot);

    // From a USB device's or interface's folder (an interface climbs to its device).
    std::optional<UsbStorageDevice> fromUsbFolder(const QString &folder) const;
    // From a block device's kernel name ("sdb", "sdb1"): the USB device that holds it.
    std::optional<UsbStorageDevice> fromBlockDevice(const QString &name) const;

private:
    QList<ScsiUnit> unitsBelow(const QString &usbDeviceFolder) const;

    QString _root;
};

} // namespace platform::fs
