#pragma once

#include "platform/fs/DiskClassifier.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/SystemRoots.h"

#include <QString>

#include <optional>

namespace platform::fs {

// Which volume, and which disk, holds a path: the path is resolved (every symbolic link
// followed, as the file-system statistics call does), its device read with stat, and the
// mount table and sysfs of the given roots consulted. All functions answer nullopt when the
// path is null or empty, does not exist, or the tables cannot be read; none of them logs.
// Thread-safe.
class Volumes {
public:
    // The mount that holds the path (see MountTable::mountContaining).
    static std::optional<MountEntry> mountForPath(const QString &path, const SystemRoots &roots = SystemRoots::current());
    // The description of the disk that holds the path. File systems whose device number is not
    // a block device of their own (btrfs, for one) are looked up by the device their mount names
    // as its source; file systems on no disk at all (tmpfs, overlay, network) give nullopt.
    static std::optional<DiskDescription> diskForPath(const QString &path, const SystemRoots &roots = SystemRoots::current());
};

} // namespace platform::fs
