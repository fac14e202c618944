#pragma once

#include "platform/fs/MountTable.h"
#include "platform/fs/SystemRoots.h"

#include <QString>

#include <optional>
#include <vector>

namespace traybeacon {

// Which mounted file systems belong to a disk, by what sysfs says of their devices: the disk
// itself, a partition of it, or a device stacked on it (device-mapper, md). Names are never
// compared by likeness ("sdb" holds nothing of "sdb1x"'s disk "sdb1x"). Reads the mount table
// and sysfs of the roots on every call. Thread-safe.
class DiskVolumes {
public:
    explicit DiskVolumes(platform::fs::SystemRoots roots = platform::fs::SystemRoots::current());

    // Whether the block device major:minor is the disk, a partition of it or stacked on either.
    bool belongsTo(unsigned major, unsigned minor, const QString &disk) const;
    // The mounts of the disk's file systems, the deepest mount point first; empty when the disk
    // name is no kernel name or nothing of it is mounted.
    std::vector<platform::fs::MountEntry> mountsOf(const QString &disk) const;
    // The first mount of the CD's own file system: a read-only iso9660 or udf mount whose device is
    // the CD; nullopt when there is none.
    std::optional<platform::fs::MountEntry> cdFileSystem(const QString &cd) const;

    // A kernel block-device name: not empty, no "/", not "." or "..".
    static bool isKernelName(const QString &name);

private:
    bool folderBelongsTo(const QString &folder, const QString &disk, int depth) const;

    platform::fs::SystemRoots _roots;
};

} // namespace traybeacon
