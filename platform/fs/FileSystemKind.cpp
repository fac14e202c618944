#include "platform/fs/FileSystemKind.h"

#include "platform/fs/MountTable.h"
#include "platform/fs/SystemRoots.h"

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace platform::fs {

namespace {

constexpr std::array<QByteArrayView, 27> kVirtualTypes = {
    "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "cgroup", "cgroup2", "debugfs",
    "tracefs", "securityfs", "pstore", "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs",
    "binfmt_misc", "efivarfs", "autofs", "nsfs", "rpc_pipefs", "selinuxfs", "smackfs",
    // FUSE file systems that present the system or other machines' files, not the user's own.
    "fuse.lxcfs", "fuse.gvfsd-fuse", "fuse.portal",
};

// The statfs magic numbers of the same file systems (devtmpfs reports tmpfs's or ramfs's).
constexpr std::array<qint64, 22> kVirtualMagics = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC, DEVPTS_SUPER_MAGIC, TMPFS_MAGIC, RAMFS_MAGIC,
    CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC, TRACEFS_MAGIC, SECURITYFS_MAGIC,
    PSTOREFS_MAGIC, BPF_FS_MAGIC, 0x62656570 /* configfs */, 0x65735543 /* fusectl */,
    0x19800202 /* mqueue */, HUGETLBFS_MAGIC, BINFMTFS_MAGIC, EFIVARFS_MAGIC, AUTOFS_SUPER_MAGIC,
    NSFS_MAGIC, SELINUX_MAGIC, SMACK_MAGIC,
};

} // namespace

bool FileSystemKind::isVirtualType(QByteArrayView fsType)
{
    return std::find(kVirtualTypes.begin(), kVirtualTypes.end(), fsType) != kVirtualTypes.end();
}

bool FileSystemKind::isVirtualMagic(qint64 magic)
{
    return std::find(kVirtualMagics.begin(), kVirtualMagics.end(), magic) != kVirtualMagics.end();
}

bool FileSystemKind::isVirtualMount(quint64 mountId, int dirFd, const char *name)
{
    if (mountId != 0) {
        if (const std::shared_ptr<const MountTable> table = MountTable::cached(SystemRoots::current().mountInfoPath)) {
            for (const MountEntry &entry : table->entries()) {
                if (static_cast<quint64>(entry.mountId) == mountId)
                    return isVirtualType(entry.fsType);
            }
        }
    }
    // O_PATH without O_DIRECTORY does not trigger an automount point, so an unmounted autofs
    // folder answers as autofs instead of mounting what it stands for.
    const int fd = ::openat(dirFd, name && *name ? name : ".", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct statfs sfs;
    const bool known = ::fstatfs(fd, &sfs) == 0;
    ::close(fd);
    return known && isVirtualMagic(static_cast<qint64>(sfs.f_type));
}

} // namespace platform::fs
