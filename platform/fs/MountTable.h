#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace platform::fs {

// One line of a mountinfo file (proc(5)), with the octal escapes of its fields decoded.
// Byte fields are file-system bytes, not necessarily UTF-8.
struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    unsigned major = 0;        // device of the mounted file system
    unsigned minor = 0;
    QByteArray root;           // folder of the file system mounted here ("/" for the whole one)
    QByteArray mountPoint;
    QByteArray mountOptions;
    QByteArray fsType;         // "ext4", "vfat", "fuseblk", "fuse.sshfs", ...
    QByteArray source;         // "/dev/sda1", "server:/export", "tmpfs", ...
    QByteArray superOptions;

    // Whether the file system keeps no owners of its own, so that the owner and mode every item
    // shows come from mount options: FAT, exFAT and NTFS, in the kernel or through a FUSE block
    // driver that was not mounted to enforce permissions.
    bool ignoresOwnership() const;
};

// The mount table of a mount namespace. Immutable once built; safe to share between threads.
class MountTable {
public:
    // Parses mountinfo text; malformed lines are skipped.
    static MountTable parse(QByteArrayView text);
    // Reads and parses a mountinfo file; nullopt when it cannot be read.
    static std::optional<MountTable> read(const QString &mountInfoPath);
    // A shared, cached copy of the table in the file. For a /proc file it is read again only
    // after the kernel signals a mount or unmount (the file is pollable); other files, such as
    // test fixtures, are read on every call. nullptr when the file cannot be read. Thread-safe.
    static std::shared_ptr<const MountTable> cached(const QString &mountInfoPath);

    // Decodes the "\ooo" octal escapes the kernel writes for space, tab, newline and backslash;
    // a backslash not followed by three octal digits stays as it is.
    static QByteArray decodeField(QByteArrayView field);

    const std::vector<MountEntry> &entries() const { return _entries; }

    // The mount whose mount point is the longest component-wise prefix of canonicalPath (an
    // absolute path with no symbolic links, "." or ".." components) among the mounts of the
    // device major:minor; when no mount of that device contains the path (a btrfs subvolume
    // reached without a mount of its own has a device number of its own), the longest prefix of
    // any device. Of mounts stacked on one point the last, the visible one, wins. nullptr when
    // nothing contains the path.
    const MountEntry *mountContaining(const QByteArray &canonicalPath, unsigned major, unsigned minor) const;

private:
    std::vector<MountEntry> _entries;
};

} // namespace platform::fs
