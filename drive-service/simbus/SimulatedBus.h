#pragma once

#include "drive-service/devices/DriveVolumes.h"

#include "platform/core/ThreadTasks.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
class Clock;
}

namespace hvdm {

class HVDevice;
class HVDeviceManager;
class SimulatedDiskOperations;
class SimulatedDrive;

// A volume mounted from a simulated drive's disk.
struct SimulatedVolume {
    QByteArray name; // the partition's name, chosen by whoever attaches the drive
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
};

// What is plugged into the simulated bus: the USB ids, the drive's serial numbers, the names its
// disk and virtual CD take, the disk's capacity and the volumes mounted from it.
struct SimulatedAttachment {
    std::uint16_t vendorId = 0;         // 0: the maker's
    std::uint16_t productId = 0;
    std::uint16_t firmwareRevision = 0x1031;
    QByteArray serialNumber;            // at most 16 characters
    QByteArray partSerial1;
    QByteArray partSerial2;
    QByteArray diskName;
    QByteArray cdName;                  // empty: none
    std::uint64_t capacity = 1000204886016ull;
    QList<SimulatedVolume> volumes;
    // How long the drive's short and extended self-tests take on the service's clock.
    std::uint32_t shortTestSeconds = 120;
    std::uint32_t extendedTestSeconds = 70 * 60;

    // The n-th drive the service lists with --simulated-drives (a "B1" product, 1 TB, no volume).
    static SimulatedAttachment numbered(int n);
};

// Drives in software, attached and taken away as on a USB bus, for development (./dev run) and
// tests: each is a SimulatedDrive listed in the device list at once, with a sparse file as its disk
// (its capacity, 16 GiB where the file system refuses that size) so that an erase blanks it. A
// drive goes when it is detached, when it is switched off, or once the service powered it off, as
// hardware goes; its front button can be pressed or held, and its temperature, RAID status, free
// space and whether its volumes are busy set.
//
// A drive that is locked or out of unlock attempts when it arrives presents no disk, as a locked
// drive's disk does not appear: its listing and its arrival name the disk "Unknown" (requests find
// it by its serial number). Once it is unlocked or its key reset, it takes its disk's name and its
// description is sent again (deviceUpdated).
//
// Every operation answers an empty string, or why it was refused (nothing changed then). Lives on
// the main thread; mountedVolumes() is thread-safe (the device checker reads it).
class SimulatedBus : public QObject {
public:
    struct Hooks {
        std::function<void(const std::shared_ptr<HVDevice> &)> deviceAdded;
        std::function<void(std::uint32_t mainNodeId, std::uint32_t nodeId)> deviceRemoved;
        // The volumes' space changed: worth counting again.
        std::function<void()> volumesChanged;
        // The drive's description changed: its disk shows again once the drive is unlocked.
        std::function<void(const std::shared_ptr<HVDevice> &)> deviceUpdated;
    };

    SimulatedBus(HVDeviceManager &devices, SimulatedDiskOperations &disks, const platform::Clock &clock, Hooks hooks,
                 QObject *parent = nullptr);
    ~SimulatedBus() override;

    // Refused, changing nothing: ids not the maker's or not matched on arrival, names the bus does
    // not accept or that an attached drive, disk, CD or volume already has, a capacity that is not
    // a multiple of 512 from 1 MiB to 1 PiB, volumes larger than the disk or with more free space
    // than size.
    QString attach(const SimulatedAttachment &drive);
    // A drive is named by its disk's name, its virtual CD's or its serial number.
    QString detach(const QByteArray &name);
    // Switched off at the drive: gone as hardware goes.
    QString powerOff(const QByteArray &name);
    QString pressButton(const QByteArray &name);
    QString holdButton(const QByteArray &name, bool held);
    QString setTemperature(const QByteArray &name, std::uint8_t condition);
    QString setRaidStatus(const QByteArray &name, const std::array<std::uint8_t, 4> &bytes);
    QString fillVolume(const QByteArray &name, const QByteArray &volume, std::uint64_t freeBytes);
    // A busy drive's volumes refuse to unmount (EBUSY), as when an application keeps a file open.
    QString holdBusy(const QByteArray &name, bool busy);

    // The volumes of the attached drives, each with the disk it is on.
    QList<DriveVolume> mountedVolumes() const;
    // The simulated drive behind a name, for tests; null when none is attached.
    SimulatedDrive *drive(const QByteArray &name) const;

    // Names the bus accepts for disks, CDs and volumes: 1 to 31 letters, digits, '-' or '_'.
    static bool validName(const QByteArray &name);

private:
    struct Slot {
        std::shared_ptr<HVDevice> device;
        SimulatedDrive *drive = nullptr;
        QByteArray diskName;
        QList<SimulatedVolume> volumes;
        std::uint64_t capacity = 0;
        bool diskHidden = false; // presented as "Unknown" until unlocked
    };
    void securityStateChanged(std::uint32_t mainNodeId, std::uint8_t state);
    Slot *slotOf(const QByteArray &name);
    const Slot *slotOf(const QByteArray &name) const;
    QString refuseAttachment(const SimulatedAttachment &drive) const;
    void remove(std::uint32_t mainNodeId, const QString &how);
    void publishVolumes();

    HVDeviceManager &_devices;
    SimulatedDiskOperations &_disks;
    const platform::Clock &_clock;
    Hooks _hooks;
    std::vector<Slot> _slots;
    std::uint32_t _nextPort = 1;

    mutable std::mutex _volumesMutex;
    QList<DriveVolume> _volumes; // guarded by _volumesMutex

    platform::ThreadTasks _mainThread; // power-offs sent from any thread (declared last: goes first)
};

} // namespace hvdm
