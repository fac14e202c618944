#pragma once

#include "drive-service/common/DeviceInfoBlock.h"
#include "drive-service/devices/HVDevice.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace hvdm {

// The attached drives in the order they arrived, and the look-ups requests go through.
//
// Locking: the list lock guards only the list; nothing waits on a drive or sleeps holding it. A
// look-up copies out the device (shared ownership) and lets go of the list; the device's own mutex
// then serialises the exchanges on its drive. A device removed meanwhile lives until its last
// command ends. Thread-safe.
class HVDeviceManager {
public:
    static constexpr std::size_t kMaximumDevices = 100;

    HVDeviceManager();
    ~HVDeviceManager();
    HVDeviceManager(const HVDeviceManager &) = delete;
    HVDeviceManager &operator=(const HVDeviceManager &) = delete;

    // Adds a drive after the others and opens its channel (HVDevice::Initialize); answers the
    // device. The main node id comes from a counter that never hands out 0.
    std::shared_ptr<HVDevice> AddDevice(const DeviceIdentity &identity, std::unique_ptr<DriveTransport> transport);
    // Removes the drive with that main node id; false when none has it.
    bool RemoveDevice(std::uint32_t mainNodeId);

    std::size_t count() const;
    // The drive a request names: its disk's or virtual CD's kernel name, or its serial number.
    std::shared_ptr<HVDevice> findByName(const QByteArray &name) const;
    std::shared_ptr<HVDevice> findByMainNodeId(std::uint32_t mainNodeId) const;
    // Every drive, in list order.
    std::vector<std::shared_ptr<HVDevice>> devices() const;
    // One block per drive, in list order.
    QList<DeviceInfoBlock> GetAllDeviceInfo() const;

private:
    mutable std::mutex fListLock;
    std::vector<std::shared_ptr<HVDevice>> fDevices; // guarded by fListLock
    std::atomic<std::uint32_t> fNextMainNodeId{1};
};

} // namespace hvdm
