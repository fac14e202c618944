#pragma once

#include "platform/fs/DiskWatcher.h"
#include "platform/fs/SystemRoots.h"

#include <QString>

#include <atomic>
#include <thread>

namespace platform::fs {

// The disk watcher of the running system. Its volumes are:
//  - every mount of a whole file system (root "/") whose type keeps files (proc, sysfs, tmpfs
//    and the other virtual types are left out): the first such mount of a device in the table
//    gives its mount point;
//  - every block device that udev reports holding a file system, mounted or not (an unmounted
//    one has no volume path).
// A volume on a block device is named by the device's kernel name (looked up in sysfs by device
// number, or from the mount's /dev source for file systems such as btrfs whose mounts carry a
// device number of their own); any other by its mount's source. UUIDs come from udev's
// ID_FS_UUID, or from the links of the by-UUID folder when udev has no record; a UUID of 32
// hexadecimal digits gives its 16 bytes, a shorter serial (FAT, NTFS) is right-aligned in 16
// zero bytes, anything else gives the first 16 bytes of its MD5 digest.
//
// A thread started by start() waits (poll) on the mount table, which the kernel signals on every
// mount and unmount, and on udev's block-device events; at each wake-up it reads the system
// again (rescan) and reports what changed. Without udev (a container) mounts are still
// followed. Thread-safe.
class SystemDiskWatcher : public DiskWatcher {
public:
    struct Options {
        SystemRoots roots = SystemRoots::current();
        // Links named after UUIDs, pointing at device nodes; empty: not read.
        QString byUuidFolder = QStringLiteral("/dev/disk/by-uuid");
        // Whether to ask udev for block devices, UUIDs and events.
        bool useUdev = true;
    };

    SystemDiskWatcher();
    explicit SystemDiskWatcher(Options options);
    // Stops the thread.
    ~SystemDiskWatcher() override;

    // Reads the system once and starts the watching thread; false (the volumes still read) when
    // neither the mount table nor udev can be watched. Calling it again does nothing.
    bool start();
    void stop();

    // Reads the system now and reports the differences from the last reading (the first
    // reading reports nothing). The thread calls it; tests call it after changing fixtures.
    void rescan();

    std::vector<VolumeDescription> volumes() const override;

private:
    struct Udev;
    std::vector<VolumeDescription> readSystem() const;
    void run();

    const Options _options;
    std::unique_ptr<Udev> _udev; // null without udev
    std::mutex _scanMutex;       // one rescan at a time
    mutable std::mutex _mutex;
    std::vector<VolumeDescription> _volumes; // guarded by _mutex
    bool _scanned = false;                   // guarded by _mutex
    std::thread _thread;
    int _wakeFd = -1;  // eventfd that ends the thread
    int _mountFd = -1; // the mount table, watched by the thread
    std::atomic<bool> _started{false};
};

} // namespace platform::fs
