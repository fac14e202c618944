/*
 * Keeps one slot for each attached software drive and carries every change on to the device list,
 * the disk operations and the hooks. An attachment is checked as a whole before its disk file is
 * made, its drive listed and its slot added; detaching, switching off and the drive's own
 * power-off all end in remove(). Requests find a slot by name, while the drives' callbacks post a
 * task to the main thread that finds it by main node id, since the drive may be gone by then.
 * Volumes are changed in the slots and then copied to a list under a mutex, which other threads
 * read.
 */
#include "drive-service/simbus/SimulatedBus.h"

#include "drive-service/devices/DriveProductTable.h"
#include "drive-service/devices/HVDevice.h"
#include "drive-service/devices/HVDeviceManager.h"
#include "drive-service/devices/SimulatedDrive.h"
#include "drive-service/diskjobs/DiskOperations.h"

#include "platform/core/Logger.h"

#include <QSet>

#include <algorithm>

namespace hvdm {

namespace {

constexpr int kLongestName = 31;
constexpr int kLongestSerial = 16;
constexpr std::uint64_t kSmallestCapacity = 1024 * 1024;
// Far below the largest qint64, so the cast to a signed size in attach() keeps the value.
constexpr std::uint64_t kLargestCapacity = std::uint64_t(1) << 50;
// Where the file system refuses a disk file of the drive's capacity.
constexpr qint64 kFallbackDiskSize = qint64(16) << 30;

// An empty serial passes, as all_of() holds for no characters. That lets the disks' serial numbers
// be left out; the drive's own is tested for emptiness separately.
bool serialCharacters(const QByteArray &serial)
{
    return std::all_of(serial.cbegin(), serial.cend(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
    });
}

QString named(const QByteArray &name) { return QString::fromUtf8(name); }

} // namespace

// Zero-padding gives serials of one length. For n = 3: serial "HVSIM00000000003" (5 + 11 = 16
// characters, the most the bus accepts), disk serial "WD-SIM000003A", disk "hvsimdisk3" and CD
// "hvsimcd3". Different numbers therefore never collide in attach().
SimulatedAttachment SimulatedAttachment::numbered(int n)
{
    SimulatedAttachment drive;
    drive.productId = DriveProductTable::productIdOfRow("B1");
    drive.serialNumber = QStringLiteral("HVSIM%1").arg(n, 11, 10, QLatin1Char('0')).toLatin1();
    drive.partSerial1 = QStringLiteral("WD-SIM%1A").arg(n, 6, 10, QLatin1Char('0')).toLatin1();
    drive.diskName = QStringLiteral("hvsimdisk%1").arg(n).toLatin1();
    drive.cdName = QStringLiteral("hvsimcd%1").arg(n).toLatin1();
    return drive;
}

bool SimulatedBus::validName(const QByteArray &name)
{
    return !name.isEmpty() && name.size() <= kLongestName && std::all_of(name.cbegin(), name.cend(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
    });
}

SimulatedBus::SimulatedBus(HVDeviceManager &devices, SimulatedDiskOperations &disks, const platform::Clock &clock,
                           Hooks hooks, QObject *parent)
    : QObject(parent), _devices(devices), _disks(disks), _clock(clock), _hooks(std::move(hooks))
{
}

SimulatedBus::~SimulatedBus()
{
    // The handlers capture this bus, and a device is shared, so its drive may outlive the bus.
    // Cleared here, they cannot call into a destroyed object.
    for (Slot &slot : _slots) {
        slot.drive->setPowerOffHandler({});
        slot.drive->setSecurityStateHandler({});
    }
}

void SimulatedBus::securityStateChanged(std::uint32_t mainNodeId, std::uint8_t state)
{
    // This runs as a posted task, so the drive may have been removed since; then no slot matches
    // and nothing happens.
    const auto it = std::find_if(_slots.begin(), _slots.end(),
                                 [mainNodeId](const Slot &slot) { return slot.device->mainNodeId() == mainNodeId; });
    // Unlocked (2) or without a password (0, after a key reset): the disk appears.
    if (it == _slots.end() || !it->diskHidden || (state != 0 && state != 2))
        return;
    // Set only in attach() and cleared here, so the disk appears once per attachment. A drive that
    // is locked again later keeps its disk shown.
    it->diskHidden = false;
    it->device->UpdateKnownDevice(it->diskName, it->capacity);
    KLOG_INFO(QStringLiteral("Simulated drive %1 unlocked: its disk appears").arg(named(it->diskName)));
    if (_hooks.deviceUpdated)
        _hooks.deviceUpdated(it->device);
}

SimulatedBus::Slot *SimulatedBus::slotOf(const QByteArray &name)
{
    // as_const() picks the const overload; without it this function would call itself forever.
    // Casting const away is sound because the slots belong to this non-const bus.
    return const_cast<Slot *>(std::as_const(*this).slotOf(name));
}

const SimulatedBus::Slot *SimulatedBus::slotOf(const QByteArray &name) const
{
    // An empty name finds no drive, whatever the device would answer for it.
    if (name.isEmpty())
        return nullptr;
    // The slot's own disk name is compared as well as the device's names: while a disk is hidden
    // the device is listed with "Unknown", and only the slot still has the real name.
    for (const Slot &slot : _slots)
        if (slot.diskName == name || slot.device->IsDevice(name))
            return &slot;
    return nullptr;
}

SimulatedDrive *SimulatedBus::drive(const QByteArray &name) const
{
    const Slot *slot = slotOf(name);
    return slot ? slot->drive : nullptr;
}

// Changes nothing and answers the first reason found, so attach() can call it before it creates
// anything.
QString SimulatedBus::refuseAttachment(const SimulatedAttachment &drive) const
{
    const std::uint16_t vendor = drive.vendorId == 0 ? DriveProductTable::vendorId() : drive.vendorId;
    if (vendor != DriveProductTable::vendorId() || drive.productId == 0
        || !DriveProductTable::arrivalProductIds().contains(drive.productId))
        return QStringLiteral("not a drive the service takes (vendor %1, product %2)")
            .arg(vendor, 4, 16, QLatin1Char('0'))
            .arg(drive.productId, 4, 16, QLatin1Char('0'));
    if (drive.serialNumber.isEmpty() || drive.serialNumber.size() > kLongestSerial || !serialCharacters(drive.serialNumber))
        return QStringLiteral("the serial number is 1 to 16 letters, digits or '-'");
    for (const QByteArray &part : {drive.partSerial1, drive.partSerial2})
        if (part.size() > 20 || !serialCharacters(part))
            return QStringLiteral("a disk's serial number is at most 20 letters, digits or '-'");
    if (!validName(drive.diskName) || (!drive.cdName.isEmpty() && !validName(drive.cdName)))
        return QStringLiteral("disk and CD names are 1 to 31 letters, digits, '-' or '_'");
    if (drive.capacity < kSmallestCapacity || drive.capacity > kLargestCapacity || drive.capacity % 512 != 0)
        return QStringLiteral("the capacity is a multiple of 512 from 1 MiB to 1 PiB");
    // The set drops duplicates, so its size shows whether the names differ: disk "a", CD "a" and
    // serial "b" leave two names where three are needed, and the drive is refused.
    QSet<QByteArray> names{drive.diskName, drive.serialNumber};
    if (!drive.cdName.isEmpty())
        names.insert(drive.cdName);
    if (names.size() != (drive.cdName.isEmpty() ? 2 : 3))
        return QStringLiteral("the disk, the CD and the serial number need names of their own");
    std::uint64_t total = 0;
    for (const SimulatedVolume &volume : drive.volumes) {
        if (!validName(volume.name) || names.contains(volume.name))
            return QStringLiteral("volume %1: a name of its own, 1 to 31 letters, digits, '-' or '_'").arg(named(volume.name));
        if (volume.totalBytes == 0 || volume.freeBytes > volume.totalBytes)
            return QStringLiteral("volume %1: its free space is at most its size, which is not 0").arg(named(volume.name));
        // Added at once, so a later volume of the same attachment cannot take this name, and the
        // check against attached drives below covers it too.
        names.insert(volume.name);
        total += volume.totalBytes;
        if (total > drive.capacity)
            return QStringLiteral("the volumes hold more than the disk");
    }
    for (const Slot &slot : _slots) {
        // Each new name is compared with every name of each attached drive, its volumes included.
        // Lookups by name return the first match, so a shared name would make the later drive
        // unreachable by it.
        for (const QByteArray &name : names) {
            const bool volumeTaken = std::any_of(slot.volumes.cbegin(), slot.volumes.cend(),
                                                 [&name](const SimulatedVolume &volume) { return volume.name == name; });
            if (slot.diskName == name || slot.device->IsDevice(name) || volumeTaken)
                return QStringLiteral("%1 is attached already").arg(named(name));
        }
    }
    return {};
}

QString SimulatedBus::attach(const SimulatedAttachment &drive)
{
    const QString refused = refuseAttachment(drive);
    if (!refused.isEmpty())
        return refused;
    // The second try shrinks only the file: the listing below still carries the attachment's full
    // capacity.
    if (!_disks.createDisk(drive.diskName, qint64(drive.capacity)) && !_disks.createDisk(drive.diskName, kFallbackDiskSize))
        return QStringLiteral("no disk file for %1").arg(named(drive.diskName));

    SimulatedDrive::Identity serials;
    serials.serialNumber = drive.serialNumber;
    serials.partSerial1 = drive.partSerial1;
    serials.partSerial2 = drive.partSerial2;
    DeviceIdentity identity;
    identity.diskName = drive.diskName;
    identity.cdName = drive.cdName.isEmpty() ? QByteArray("Unknown") : drive.cdName;
    identity.productName = DriveProductTable::product(drive.productId).statusName;
    // The serial's bytes written as hexadecimal digits: "HVSIM3" becomes "485653494d33".
    identity.usbSerial = drive.serialNumber.toHex();
    identity.productId = drive.productId;
    identity.firmwareRevision = drive.firmwareRevision;
    // The port counter goes into bits 16 to 23: the first drive gets 0x01010000, the second
    // 0x01020000. Only its low 8 bits count, so the 257th value repeats the first. Slots are
    // looked up by the main node id, not by this one.
    identity.nodeId = 0x01000000u | ((_nextPort++ & 0xFFu) << 16);
    identity.capacity = drive.capacity;
    auto transport = std::make_unique<SimulatedDrive>(SimulatedDrive::defaultStateFile(drive.serialNumber), serials, _clock);
    // Taken before the transport is moved into the device list. The bus does not own the drive;
    // the slot's shared device goes with the pointer, and after a failed AddDevice() the pointer
    // is not used.
    SimulatedDrive *simulated = transport.get();
    // A locked drive's disk does not appear until it is unlocked.
    const bool diskHidden = simulated->securityState() == 1 || simulated->securityState() == 6;
    // Only the listing loses the name. The slot keeps the real one, which securityStateChanged()
    // hands to the device later.
    if (diskHidden)
        identity.diskName = "Unknown";
    simulated->setSelfTestSeconds(drive.shortTestSeconds, drive.extendedTestSeconds);
    const std::shared_ptr<HVDevice> device = _devices.AddDevice(identity, std::move(transport));
    if (!device)
        return QStringLiteral("the device list is full");
    // The handlers capture this id, not the device: they keep nothing alive, and a task that runs
    // after the drive has gone simply finds no slot.
    const std::uint32_t mainNodeId = device->mainNodeId();
    // The service powered the drive off: it leaves the bus as hardware does.
    simulated->setPowerOffHandler([this, mainNodeId] {
        // Posted, not called directly: the drive may power off on any thread and in the middle of
        // its own call, while the slots belong to the main thread.
        _mainThread.post([this, mainNodeId] { remove(mainNodeId, QStringLiteral("powered off")); });
    });
    simulated->setSecurityStateHandler([this, mainNodeId](std::uint8_t state) {
        _mainThread.post([this, mainNodeId, state] { securityStateChanged(mainNodeId, state); });
    });
    _slots.push_back(Slot{device, simulated, drive.diskName, drive.volumes, drive.capacity, diskHidden});
    // Published before the deviceAdded hook, so that whoever asks for the volumes from there
    // already finds the new drive's.
    publishVolumes();
    KLOG_INFO(QStringLiteral("Simulated drive %1 (%2) attached").arg(named(drive.diskName), named(drive.serialNumber)));
    if (_hooks.deviceAdded)
        _hooks.deviceAdded(device);
    return {};
}

// The common end of detaching, switching off and the drive's own power-off; how only completes the
// log line.
void SimulatedBus::remove(std::uint32_t mainNodeId, const QString &how)
{
    const auto it = std::find_if(_slots.begin(), _slots.end(),
                                 [mainNodeId](const Slot &slot) { return slot.device->mainNodeId() == mainNodeId; });
    // Not an error: a drive can be detached while its power-off task still waits, and the second
    // removal then has nothing to do.
    if (it == _slots.end())
        return;
    it->drive->setPowerOffHandler({});
    it->drive->setSecurityStateHandler({});
    // Both values are copied because erasing the slot destroys its name and drops its hold on the
    // device, while the steps below still need them.
    const std::uint32_t nodeId = it->device->nodeId();
    const QByteArray diskName = it->diskName;
    _slots.erase(it);
    // The busy mark is kept by disk name outside the slot. Left set, it would carry over to the
    // next drive attached under this name.
    _disks.setBusy(diskName, false);
    publishVolumes();
    // The deviceRemoved hook follows only a removal that the device list confirmed.
    if (!_devices.RemoveDevice(mainNodeId))
        return;
    KLOG_INFO(QStringLiteral("Simulated drive %1 %2").arg(named(diskName), how));
    if (_hooks.deviceRemoved)
        _hooks.deviceRemoved(mainNodeId, nodeId);
}

QString SimulatedBus::detach(const QByteArray &name)
{
    const Slot *slot = slotOf(name);
    if (!slot)
        return QStringLiteral("no drive %1").arg(named(name));
    // remove() erases the slot, so the pointer must not be used after this call.
    remove(slot->device->mainNodeId(), QStringLiteral("detached"));
    return {};
}

// Does the same as detach() except for the log text. It takes the drive away directly and does not
// go through the drive's power-off handler.
QString SimulatedBus::powerOff(const QByteArray &name)
{
    const Slot *slot = slotOf(name);
    if (!slot)
        return QStringLiteral("no drive %1").arg(named(name));
    remove(slot->device->mainNodeId(), QStringLiteral("switched off"));
    return {};
}

QString SimulatedBus::pressButton(const QByteArray &name)
{
    const Slot *slot = slotOf(name);
    if (!slot)
        return QStringLiteral("no drive %1").arg(named(name));
    slot->drive->pressButton();
    return {};
}

QString SimulatedBus::holdButton(const QByteArray &name, bool held)
{
    const Slot *slot = slotOf(name);
    if (!slot)
        return QStringLiteral("no drive %1").arg(named(name));
    slot->drive->setButtonHeld(held);
    return {};
}

QString SimulatedBus::setTemperature(const QByteArray &name, std::uint8_t condition)
{
    const Slot *slot = slotOf(name);
    if (!slot)
        return QStringLiteral("no drive %1").arg(named(name));
    slot->drive->setTemperatureCondition(condition);
    return {};
}

QString SimulatedBus::setRaidStatus(const QByteArray &name, const std::array<std::uint8_t, 4> &bytes)
{
    const Slot *slot = slotOf(name);
    if (!slot)
        return QStringLiteral("no drive %1").arg(named(name));
    slot->drive->setRaidStatus(bytes);
    return {};
}

// Sets the free space left, not an amount to add: 0 makes the volume full, and its whole size
// makes it empty. The size itself is accepted, one byte more is refused.
QString SimulatedBus::fillVolume(const QByteArray &name, const QByteArray &volume, std::uint64_t freeBytes)
{
    Slot *slot = slotOf(name);
    if (!slot)
        return QStringLiteral("no drive %1").arg(named(name));
    const auto it = std::find_if(slot->volumes.begin(), slot->volumes.end(),
                                 [&volume](const SimulatedVolume &candidate) { return candidate.name == volume; });
    if (it == slot->volumes.end())
        return QStringLiteral("no volume %1 on %2").arg(named(volume), named(name));
    if (freeBytes > it->totalBytes)
        return QStringLiteral("volume %1 holds %2 bytes").arg(named(volume)).arg(it->totalBytes);
    it->freeBytes = freeBytes;
    // The hook makes others count the space again, so the new figure has to be in the published
    // list first.
    publishVolumes();
    if (_hooks.volumesChanged)
        _hooks.volumesChanged();
    return {};
}

QString SimulatedBus::holdBusy(const QByteArray &name, bool busy)
{
    const Slot *slot = slotOf(name);
    if (!slot)
        return QStringLiteral("no drive %1").arg(named(name));
    // Uses the slot's disk name, not the name given, which may be the CD's or the serial number.
    _disks.setBusy(slot->diskName, busy);
    return {};
}

// Rebuilds the whole list from the slots, so it must be called after each change to a slot's
// volumes or to the set of slots. The list is built before the lock is taken, which is then held
// only for the move.
void SimulatedBus::publishVolumes()
{
    QList<DriveVolume> volumes;
    for (const Slot &slot : _slots)
        for (const SimulatedVolume &volume : slot.volumes)
            volumes.append(DriveVolume{volume.name, volume.totalBytes, volume.freeBytes, slot.diskName});
    std::lock_guard lock(_volumesMutex);
    _volumes = std::move(volumes);
}

// Answers a copy made under the lock, so the caller's list does not change when a later
// publishVolumes() replaces this one.
QList<DriveVolume> SimulatedBus::mountedVolumes() const
{
    std::lock_guard lock(_volumesMutex);
    return _volumes;
}

} // namespace hvdm
