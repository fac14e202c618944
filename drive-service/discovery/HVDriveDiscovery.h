#pragma once

#include "drive-service/discovery/KnownDisk.h"
#include "drive-service/discovery/Uevent.h"
#include "drive-service/discovery/UeventSocket.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace platform {
class Clock;
}

namespace hvdm {

class DriveTransport;
class HVDevice;
class HVDeviceManager;

// Finds the maker's USB drives and follows them: at start every matched interface present is
// added at once (listed by libudev on the system's sysfs; on a test's tree, or where libudev
// cannot list, the entries of "<sysfs>/bus/usb/devices"); later, the kernel's device events (its uevent
// netlink group) add an interface 3 seconds after it appears (a timer, never a sleep) and remove
// the drive when it goes. Whole disks of accepted drives (block events, and every disk present
// when a drive is added) enter the known-disk table with their partitions and mount ids, and the
// drive takes the disk's name and capacity; while a disk is looked at, the service claims it
// (DiskClaim). Lives on the main thread.
class HVDriveDiscovery : public QObject {
public:
    struct Hooks {
        // Opens the command channel of a drive's enclosure node ("/dev/sg3"); empty node: none.
        std::function<std::unique_ptr<DriveTransport>(const QString &commandNode)> openTransport;
        std::function<void(const std::shared_ptr<HVDevice> &)> deviceAdded;
        std::function<void(const std::shared_ptr<HVDevice> &)> deviceUpdated;
        // The drive with that main node id and node id left the list.
        std::function<void(std::uint32_t mainNodeId, std::uint32_t nodeId)> deviceRemoved;
        // A file system was mounted or unmounted (the known disks' mount ids are read again first).
        std::function<void()> mountsChanged;
    };
    struct Options {
        QString sysfsRoot = QStringLiteral("/sys");
        QString devFolder = QStringLiteral("/dev");
        QString mountInfo = QStringLiteral("/proc/self/mountinfo");
        int arrivalDelayMs = 3000;
    };

    HVDriveDiscovery(HVDeviceManager &devices, Options options, const platform::Clock &clock, Hooks hooks,
                     QObject *parent = nullptr);
    ~HVDriveDiscovery() override;

    // Adds the drives present now, then listens for device events and mount changes (the mount
    // table's descriptor, which the kernel marks on every mount and unmount); false (logged) when
    // the system refuses the event socket: drives present at start are still served.
    bool start();
    // One event, as read from the socket (tests give their own).
    void handleEvent(const Uevent &event);

    std::optional<KnownDisk> knownDisk(const QByteArray &diskName) const;
    QList<KnownDisk> knownDisks() const;
    // Reads a known disk's partitions and mount ids again (after a mount change).
    void refreshMounts();
    // The devpath (below the sysfs root) of each listed drive's matched interface.
    QMap<QString, std::uint32_t> listedInterfaces() const { return _interfaces; }

private:
    void readEvents();
    void addInterface(const QString &devpath);
    void removeInterface(const QString &devpath);
    void diskAppeared(const QByteArray &diskName);
    void diskGone(const QByteArray &diskName);
    std::shared_ptr<HVDevice> deviceOfDisk(const QByteArray &diskName, QString *model) const;
    QMap<QByteArray, int> partitionsOf(const QByteArray &diskName) const;

    HVDeviceManager &_devices;
    const Options _options;
    const platform::Clock &_clock;
    Hooks _hooks;
    UeventSocket _socket;
    QSocketNotifier *_notifier = nullptr;
    int _mountFd = -1;
    QSocketNotifier *_mountNotifier = nullptr;
    QMap<QString, std::uint32_t> _interfaces;  // interface devpath -> main node id
    QMap<QString, bool> _pending;              // interfaces waiting out the arrival delay
    QMap<QByteArray, KnownDisk> _disks;
};

} // namespace hvdm
