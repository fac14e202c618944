/*
 * Owns the list of attached drives and hands out shared references to them. The list lock covers
 * only changes to the list and copies of it; drive commands run on a copy, so a slow drive does
 * not block the others' lookup. A drive removed meanwhile stays alive until the last holder of a
 * reference lets go.
 */
#include "drive-service/devices/HVDeviceManager.h"

#include "platform/core/Logger.h"

#include <algorithm>

namespace hvdm {

HVDeviceManager::HVDeviceManager() { fDevices.reserve(10); }

HVDeviceManager::~HVDeviceManager() = default;

std::shared_ptr<HVDevice> HVDeviceManager::AddDevice(const DeviceIdentity &identity,
                                                     std::unique_ptr<DriveTransport> transport)
{
    std::uint32_t id = fNextMainNodeId.fetch_add(1);
    // Clients never see id 0, so when the counter yields 0 the next number is taken.
    if (id == 0)
        id = fNextMainNodeId.fetch_add(1);
    auto device = std::make_shared<HVDevice>(identity, std::move(transport), id);
    // The channel's first exchanges run before the drive is listed, outside the list lock.
    if (device->Initialize() != 0)
        KLOG_WARN(QStringLiteral("Drive %1 has no command channel").arg(QString::fromUtf8(identity.diskName)));
    // Declared after the device, so the lock is released first and a refused drive is destroyed
    // outside it.
    std::lock_guard lock(fListLock);
    if (fDevices.size() >= kMaximumDevices) {
        KLOG_WARN(QStringLiteral("Drive %1 not listed: %2 drives are the most the service handles")
                      .arg(QString::fromUtf8(identity.diskName))
                      .arg(kMaximumDevices));
        return nullptr;
    }
    // A drive without a command channel is listed too; a failed Initialize only logs a warning.
    fDevices.push_back(device);
    return device;
}

// Answers false for an unknown id, which makes a repeated removal harmless.
bool HVDeviceManager::RemoveDevice(std::uint32_t mainNodeId)
{
    std::shared_ptr<HVDevice> removed;
    {
        std::lock_guard lock(fListLock);
        const auto it = std::find_if(fDevices.begin(), fDevices.end(),
                                     [mainNodeId](const auto &device) { return device->mainNodeId() == mainNodeId; });
        if (it == fDevices.end())
            return false;
        removed = *it;
        fDevices.erase(it);
    }
    // Released here, outside the list lock: its last command may still be running elsewhere.
    return true;
}

std::size_t HVDeviceManager::count() const
{
    std::lock_guard lock(fListLock);
    return fDevices.size();
}

// Returns a copy, so callers can loop over it while drives come and go.
std::vector<std::shared_ptr<HVDevice>> HVDeviceManager::devices() const
{
    std::lock_guard lock(fListLock);
    return fDevices;
}

std::shared_ptr<HVDevice> HVDeviceManager::findByName(const QByteArray &name) const
{
    // The names are read under each device's own mutex, after the list is let go.
    for (const auto &device : devices())
        if (device->IsDevice(name))
            return device;
    return nullptr;
}

std::shared_ptr<HVDevice> HVDeviceManager::findByMainNodeId(std::uint32_t mainNodeId) const
{
    for (const auto &device : devices())
        if (device->mainNodeId() == mainNodeId)
            return device;
    return nullptr;
}

// Each drive is read in turn under its own mutex, so the blocks follow list order but do not show
// one common instant.
QList<DeviceInfoBlock> HVDeviceManager::GetAllDeviceInfo() const
{
    QList<DeviceInfoBlock> blocks;
    for (const auto &device : devices()) {
        DeviceInfoBlock block;
        device->GetDeviceDetails(block);
        blocks.append(block);
    }
    return blocks;
}

} // namespace hvdm
