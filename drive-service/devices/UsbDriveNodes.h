#pragma once

#include "drive-service/devices/HVDevice.h"

#include <QString>

#include <optional>

namespace platform {
class Clock;
}

namespace hvdm {

// Finds a USB drive's nodes from its matched interface in sysfs: the USB device's product id,
// firmware revision (bcdDevice), serial number and product name, and among the SCSI units below
// it the disk (model "Deskvault…" or "Roamcase…"), the virtual CD ("Virtual CD…") and the
// enclosure unit ("SES Device" or "Deskvault Device"), whose SCSI generic node carries the
// commands. The kernel adds the units one by one after the device appears, so the search is
// tried again, 1 second apart on the given clock, up to 10 times, until the enclosure unit is there.
class UsbDriveNodes {
public:
    struct Found {
        DeviceIdentity identity;
        QString commandNode; // "/dev/sg3", empty when no enclosure unit was found
    };

    UsbDriveNodes(QString sysfsRoot, const platform::Clock &clock);

    // One look; nullopt when the folder is no USB device or interface.
    std::optional<Found> searchOnce(const QString &interfaceFolder) const;
    // Looks until the enclosure unit is found or the tries are used up; the last look's result.
    std::optional<Found> search(const QString &interfaceFolder, int tries = 10) const;

private:
    QString _root;
    const platform::Clock &_clock;
};

} // namespace hvdm
