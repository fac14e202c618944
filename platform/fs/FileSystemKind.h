#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace platform::fs {

// Tells file systems whose items the kernel makes up (processes, devices, control files,
// memory) from file systems that keep a user's files, so that a walk from "/" does not descend
// into /proc, /sys, /dev, /run and the like. Decided by file-system type, never by path: a
// volume mounted under /run/media is an ordinary file system.
//
// tmpfs and ramfs count as virtual: their contents vanish with the machine. A caller that
// starts on one (a scan rooted in a tmpfs /tmp) still lists it; only crossing into one from
// another file system is refused. Stateless; thread-safe.
class FileSystemKind {
public:
    // The type as the mount table names it ("proc", "sysfs", "devtmpfs", "fuse.lxcfs", ...).
    static bool isVirtualType(QByteArrayView fsType);
    // The type as statfs reports it (f_type), for when the mount table cannot say.
    static bool isVirtualMagic(qint64 magic);
    // Whether the item (dirFd, name), reached through the mount mountId (statx's mount id), is
    // on a virtual file system: the mount table at SystemRoots::current() names the type;
    // when it has no such mount, statfs of the item does, without triggering an automount.
    // False when neither can tell.
    static bool isVirtualMount(quint64 mountId, int dirFd, const char *name);
};

} // namespace platform::fs
