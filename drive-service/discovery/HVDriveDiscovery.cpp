/*
 * Keeps the drive list and the disk table in step with the USB devices that are plugged in.
 * Interfaces enter through the scan at start or through kernel events, pass the match test and
 * become devices of the manager; their disks are then tied back to them by sysfs path. The
 * interface map is the link between the two: a disk is accepted when a listed interface lies below
 * the same USB device. Timers, socket notifiers and hooks run on the owner's event loop, so the
 * maps carry no lock.
 */
#include "drive-service/discovery/HVDriveDiscovery.h"

#include "drive-service/devices/HVDevice.h"
#include "drive-service/devices/HVDeviceManager.h"
#include "drive-service/devices/UsbDriveNodes.h"
#include "drive-service/discovery/DiskClaim.h"
#include "drive-service/discovery/UdevEnumeration.h"
#include "drive-service/discovery/UsbDriveMatch.h"

#include "platform/core/Logger.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/UsbScsiUnits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>

namespace hvdm {

namespace {

// Gives an empty array when the file cannot be read, which callers see as size 0 or as a device
// number that matches no mount. Trimming removes the newline sysfs puts at the end.
QByteArray discoveryAttribute(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64).trimmed();
}

// A kernel name as the block class lists it: no path, nothing hidden.
bool plainKernelName(const QByteArray &name)
{
    return !name.isEmpty() && !name.contains('/') && !name.startsWith('.');
}

// The USB devices and interfaces present now: libudev's list on the system's sysfs, the entries of
// "<root>/bus/usb/devices" on another tree (a test's) or where libudev cannot list.
QStringList presentUsbInterfaces(const QString &devicesRoot)
{
    // The caller passes a canonical path, which Qt returns empty when the folder does not exist.
    if (devicesRoot.isEmpty())
        return {}; // no such tree
    if (devicesRoot == QLatin1String("/sys")) {
        if (const std::optional<QStringList> listed = udevDevicePaths("usb", "usb_interface"))
            return *listed;
        KLOG_WARN(QStringLiteral("libudev cannot list the USB devices: sysfs is read instead"));
    }
    QStringList paths;
    // This folder lists whole devices beside interfaces, as links into the device tree. The caller
    // resolves the links and its match test drops what is not a drive's interface.
    const QString usbDevices = devicesRoot + QStringLiteral("/bus/usb/devices");
    for (const QFileInfo &entry : QDir(usbDevices).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name))
        paths << entry.filePath();
    return paths;
}

} // namespace

HVDriveDiscovery::HVDriveDiscovery(HVDeviceManager &devices, Options options, const platform::Clock &clock,
                                   Hooks hooks, QObject *parent)
    : QObject(parent), _devices(devices), _options(std::move(options)), _clock(clock), _hooks(std::move(hooks))
{
}

HVDriveDiscovery::~HVDriveDiscovery()
{
    // The mount notifier has no parent, so it is deleted here, and before the close, so that it
    // never watches a closed descriptor.
    delete _mountNotifier;
    if (_mountFd >= 0)
        ::close(_mountFd);
}

bool HVDriveDiscovery::start()
{
    // Drives present now are added without the arrival delay.
    const QString devicesRoot = QDir(_options.sysfsRoot).canonicalPath();
    for (const QString &entry : presentUsbInterfaces(devicesRoot)) {
        const QString folder = QFileInfo(entry).canonicalFilePath();
        // Cutting off the root leaves a path such as "/devices/pci0000:00/...", the same form as
        // an event's devpath. A later remove event finds the drive in the map only because both
        // forms agree.
        if (folder.isEmpty() || !folder.startsWith(devicesRoot + QLatin1Char('/')) || !isMatchedDriveInterface(folder))
            continue;
        addInterface(folder.mid(devicesRoot.size()));
    }
    // If the mount table cannot be opened, start goes on: mount ids are still read when a disk
    // appears, but are not refreshed on changes.
    _mountFd = ::open(QFile::encodeName(_options.mountInfo).constData(), O_RDONLY | O_CLOEXEC);
    if (_mountFd >= 0) {
        // The kernel reports a changed mount table as an exceptional condition, not as readable
        // data, hence the Exception type.
        _mountNotifier = new QSocketNotifier(_mountFd, QSocketNotifier::Exception);
        connect(_mountNotifier, &QSocketNotifier::activated, this, [this] {
            // The mark stays until the table is read again from its start.
            char buffer[4096];
            ::lseek(_mountFd, 0, SEEK_SET);
            while (::read(_mountFd, buffer, sizeof buffer) > 0) {
            }
            refreshMounts();
            if (_hooks.mountsChanged)
                _hooks.mountsChanged();
        });
    }
    if (!_socket.open()) {
        KLOG_WARN(QStringLiteral("Device events cannot be read (%1): drives attached later are not found")
                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    _notifier = new QSocketNotifier(_socket.descriptor(), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
    return true;
}

void HVDriveDiscovery::readEvents()
{
    for (const Uevent &event : _socket.readAvailable())
        handleEvent(event);
}

// Interface events add or remove drives, and whole-disk events keep the disk table. Other events,
// partitions included, fall through without effect.
void HVDriveDiscovery::handleEvent(const Uevent &event)
{
    const QString devpath = QString::fromUtf8(event.devpath);
    if (event.subsystem == "usb" && event.devtype == "usb_interface") {
        if (event.action == "add") {
            // A repeated add for an interface that is listed or still waiting is dropped, so it
            // starts no second timer and adds no second device.
            if (_interfaces.contains(devpath) || _pending.contains(devpath)
                || !isMatchedDriveInterface(_options.sysfsRoot + devpath))
                return;
            // The kernel publishes the SCSI units and nodes after the interface: wait for them.
            _pending.insert(devpath, true);
            QTimer::singleShot(_options.arrivalDelayMs, this, [this, devpath] {
                // A remove event during the delay has erased the entry; take then returns false
                // and the vanished interface is not added.
                if (_pending.take(devpath))
                    addInterface(devpath);
            });
        } else if (event.action == "remove") {
            // The interface may still be waiting or already be listed, so both places are cleared.
            // Each call does nothing when the path is not there.
            _pending.remove(devpath);
            removeInterface(devpath);
        }
    } else if (event.subsystem == "block" && event.devtype == "disk" && plainKernelName(event.devname)) {
        // A change event takes the same way as an add: size and partitions are read again and
        // replace the old entry.
        if (event.action == "add" || event.action == "change")
            diskAppeared(event.devname);
        else if (event.action == "remove")
            diskGone(event.devname);
    }
}

void HVDriveDiscovery::addInterface(const QString &devpath)
{
    const QString folder = _options.sysfsRoot + devpath;
    const std::optional<UsbDriveNodes::Found> found = UsbDriveNodes(_options.sysfsRoot, _clock).search(folder, 1);
    if (!found)
        return;
    // The transport stays null when no command node was found or no hook is set, and the device is
    // still offered to the manager.
    std::unique_ptr<DriveTransport> transport;
    if (!found->commandNode.isEmpty() && _hooks.openTransport)
        transport = _hooks.openTransport(found->commandNode);
    const std::shared_ptr<HVDevice> device = _devices.AddDevice(found->identity, std::move(transport));
    if (!device)
        return;
    // This entry must exist before diskAppeared runs below, because deviceOfDisk accepts a disk
    // only through a listed interface.
    _interfaces.insert(devpath, device->mainNodeId());
    KLOG_INFO(QStringLiteral("Drive %1 found at %2").arg(QString::fromUtf8(found->identity.usbSerial), devpath));
    if (_hooks.deviceAdded)
        _hooks.deviceAdded(device);
    // The disk's own add event may have come during the arrival delay, when no listed interface
    // could claim it, so the disk is entered here. The name "Unknown" stands for no disk.
    if (found->identity.diskName != "Unknown")
        diskAppeared(found->identity.diskName);
}

void HVDriveDiscovery::removeInterface(const QString &devpath)
{
    const auto it = _interfaces.find(devpath);
    if (it == _interfaces.end())
        return;
    // The id is copied out before the erase, which ends the iterator's validity.
    const std::uint32_t mainNodeId = it.value();
    _interfaces.erase(it);
    const std::shared_ptr<HVDevice> device = _devices.findByMainNodeId(mainNodeId);
    // The node id is read while the manager still lists the drive, since the hook needs it after
    // the removal. It is 0 when the drive is no longer found.
    const std::uint32_t nodeId = device ? device->nodeId() : 0;
    // The drive's disks leave the table here too, without waiting for their own remove events.
    for (auto disk = _disks.begin(); disk != _disks.end();) {
        if (disk->mainNodeId == mainNodeId)
            disk = _disks.erase(disk);
        else
            ++disk;
    }
    if (!_devices.RemoveDevice(mainNodeId))
        return;
    KLOG_INFO(QStringLiteral("Drive at %1 removed").arg(devpath));
    if (_hooks.deviceRemoved)
        _hooks.deviceRemoved(mainNodeId, nodeId);
}

// Climbs from the disk to its USB device, checks the model of the unit that owns the disk, then
// looks for a listed interface below that device. The model is written only when an interface
// matches; on the earlier null returns it is untouched.
std::shared_ptr<HVDevice> HVDriveDiscovery::deviceOfDisk(const QByteArray &diskName, QString *model) const
{
    const std::optional<platform::fs::UsbStorageDevice> usb =
        platform::fs::UsbScsiUnits(_options.sysfsRoot).fromBlockDevice(QString::fromUtf8(diskName));
    if (!usb)
        return nullptr;
    const platform::fs::ScsiUnit *unit = nullptr;
    for (const platform::fs::ScsiUnit &candidate : usb->units) {
        if (candidate.blockName == QString::fromUtf8(diskName))
            unit = &candidate;
    }
    if (!unit || !isDriveDiskModel(unit->model))
        return nullptr;
    // The closing slash keeps a port from matching a longer number: "1-2.3/" is no prefix of a
    // path through "1-2.30/".
    const QString prefix = QDir(usb->folder).canonicalPath() + QLatin1Char('/');
    const QString devicesRoot = QDir(_options.sysfsRoot).canonicalPath();
    for (auto it = _interfaces.cbegin(); it != _interfaces.cend(); ++it) {
        if (QString(devicesRoot + it.key()).startsWith(prefix)) {
            *model = unit->model;
            return _devices.findByMainNodeId(it.value());
        }
    }
    return nullptr;
}

// Collects the device numbers of the partitions, or of the disk itself when it has none, then
// looks each up in the mount table. An unreadable table or device number gives mount id 0, the
// same as not mounted.
QMap<QByteArray, int> HVDriveDiscovery::partitionsOf(const QByteArray &diskName) const
{
    const QString diskFolder = _options.sysfsRoot + QStringLiteral("/class/block/") + QString::fromUtf8(diskName);
    QMap<QByteArray, QByteArray> devices; // name -> "major:minor"
    const QFileInfoList children = QDir(diskFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &child : children) {
        if (QFileInfo::exists(child.filePath() + QStringLiteral("/partition")))
            devices.insert(child.fileName().toUtf8(), discoveryAttribute(child.filePath() + QStringLiteral("/dev")));
    }
    if (devices.isEmpty())
        devices.insert(diskName, discoveryAttribute(diskFolder + QStringLiteral("/dev")));
    const std::optional<platform::fs::MountTable> mounts = platform::fs::MountTable::read(_options.mountInfo);
    QMap<QByteArray, int> partitions;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        int mountId = 0;
        // A dev attribute of "8:33" splits into "8" and "33". An empty one yields a single part
        // and skips the lookup.
        const QList<QByteArray> numbers = it.value().split(':');
        if (mounts && numbers.size() == 2) {
            for (const platform::fs::MountEntry &entry : mounts->entries()) {
                if (QByteArray::number(entry.major) == numbers.at(0) && QByteArray::number(entry.minor) == numbers.at(1)) {
                    // A file system mounted in several places has several entries, and the first
                    // in the table counts.
                    mountId = entry.mountId;
                    break;
                }
            }
        }
        partitions.insert(it.key(), mountId);
    }
    return partitions;
}

void HVDriveDiscovery::diskAppeared(const QByteArray &diskName)
{
    QString model;
    const std::shared_ptr<HVDevice> device = deviceOfDisk(diskName, &model);
    if (!device)
        return; // another maker's disk, a virtual CD, or no accepted drive holds it
    // The claim lasts until this method returns, so it covers the reads below and the update hook.
    // The work goes on even when the claim was not obtained.
    const DiskClaim claim(_options.devFolder, QString::fromUtf8(diskName));
    KnownDisk disk;
    disk.diskName = diskName;
    disk.deviceName = model.toUtf8();
    disk.mainNodeId = device->mainNodeId();
    // The size attribute counts 512-byte units whatever the disk's own block size: 1953525168
    // gives 1000204886016 bytes. An unreadable size becomes 0.
    disk.capacity = discoveryAttribute(_options.sysfsRoot + QStringLiteral("/class/block/") + QString::fromUtf8(diskName)
                                       + QStringLiteral("/size"))
                        .toULongLong()
                    * 512;
    disk.partitions = partitionsOf(diskName);
    _disks.insert(diskName, disk);
    device->UpdateKnownDevice(diskName, disk.capacity);
    if (_hooks.deviceUpdated)
        _hooks.deviceUpdated(device);
}

void HVDriveDiscovery::diskGone(const QByteArray &diskName)
{
    // The drive itself stays listed; it goes when its interface is removed.
    _disks.remove(diskName);
}

std::optional<KnownDisk> HVDriveDiscovery::knownDisk(const QByteArray &diskName) const
{
    const auto it = _disks.constFind(diskName);
    if (it == _disks.cend())
        return std::nullopt;
    return it.value();
}

QList<KnownDisk> HVDriveDiscovery::knownDisks() const { return _disks.values(); }

void HVDriveDiscovery::refreshMounts()
{
    // Only partitions and mount ids are replaced; name, model and capacity stay as they were when
    // the disk appeared.
    for (KnownDisk &disk : _disks)
        disk.partitions = partitionsOf(disk.diskName);
}

} // namespace hvdm
