/*
 * Turns a sysfs interface folder into a drive's identity and the generic node its commands go to.
 * searchOnce reads the tree as it stands and may return an identity with an empty commandNode;
 * search repeats it until that node appears, the folder does not resolve or the tries run out.
 * Pauses run on the given clock, which is held by reference and must outlive this object.
 */
#include "drive-service/devices/UsbDriveNodes.h"

#include "platform/core/Clock.h"
#include "platform/fs/UsbScsiUnits.h"

#include <condition_variable>
#include <mutex>

namespace hvdm {

UsbDriveNodes::UsbDriveNodes(QString sysfsRoot, const platform::Clock &clock)
    : _root(std::move(sysfsRoot)), _clock(clock)
{
}

std::optional<UsbDriveNodes::Found> UsbDriveNodes::searchOnce(const QString &interfaceFolder) const
{
    const std::optional<platform::fs::UsbStorageDevice> usb = platform::fs::UsbScsiUnits(_root).fromUsbFolder(interfaceFolder);
    if (!usb)
        return std::nullopt;
    Found found;
    found.identity.productId = usb->productId;
    found.identity.firmwareRevision = usb->bcdDevice;
    found.identity.usbSerial = usb->serial.toUtf8();
    found.identity.productName = usb->product.toUtf8();
    found.identity.connectionType = kConnectionUsb;
    found.identity.nodeId = usb->locationId();
    for (const platform::fs::ScsiUnit &unit : usb->units) {
        // "Deskvault Device" begins with the disk prefix too; without the exclusion, such a unit
        // with a block name would be taken as the disk and never reach the enclosure branch.
        if ((unit.model.startsWith(QLatin1String("Deskvault")) || unit.model.startsWith(QLatin1String("Roamcase")))
            && unit.model != QLatin1String("Deskvault Device") && !unit.blockName.isEmpty()) {
            found.identity.diskName = unit.blockName.toUtf8();
        } else if (unit.model.startsWith(QLatin1String("Virtual CD")) && !unit.blockName.isEmpty()) {
            found.identity.cdName = unit.blockName.toUtf8();
        } else if ((unit.model == QLatin1String("SES Device") || unit.model == QLatin1String("Deskvault Device"))
                   && !unit.genericName.isEmpty()) {
            found.commandNode = QStringLiteral("/dev/") + unit.genericName;
            break;
        }
    }
    return found;
}

std::optional<UsbDriveNodes::Found> UsbDriveNodes::search(const QString &interfaceFolder, int tries) const
{
    std::optional<Found> found;
    std::mutex mutex;
    std::condition_variable never;
    for (int attempt = 0; attempt < tries; ++attempt) {
        found = searchOnce(interfaceFolder);
        // A folder that is no USB device ends the search at once; a device still lacking its
        // enclosure unit is tried again.
        if (!found || !found->commandNode.isEmpty())
            return found;
        std::unique_lock lock(mutex);
        const auto deadline = _clock.monotonicNow() + std::chrono::seconds(1);
        // Nothing notifies this condition variable, so waking early just leads back to waiting for
        // the same deadline.
        while (_clock.monotonicNow() < deadline)
            _clock.waitUntil(never, lock, deadline);
    }
    return found;
}

} // namespace hvdm
