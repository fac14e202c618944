#pragma once

#include "platform/fs/DiskClassifier.h"
#include "platform/fs/FileRef.h"
#include "platform/fs/FileStatus.h"

#include <QString>

#include <optional>
#include <sys/types.h>

// The file-manager category NSCatFileManager, as a class of static functions: item references
// that do not follow a final link, the volume and disk that hold a path, and whether a given
// user may read, write or search an item. Volumes come from the mount table and disks from
// sysfs, at the roots of platform::fs::SystemRoots::current() (tests point them at fixtures).
// Failures are answered with false, a null string, nullopt or a status; nothing logs.
// Stateless; thread-safe.
class NSCatFileManager {
public:
    // Fills *ref with a reference to the item at path without following a symbolic link in the
    // last component (a link is referenced itself; a mount point gives the mounted volume's
    // root). Answers noErr, paramErr (-50) for a null ref or path, fnfErr (-43) when the item or
    // a folder on the way does not exist or the name is empty, errFSNameTooLong (-1410) for a
    // last component longer than 255 characters, or the status of the failing system call.
    static platform::fs::OSStatus getUnresolvedFSRef(platform::fs::FileRef *ref, const QString &path);

    // The mount point of the volume that holds the path (links followed), or a null string
    // when the path is missing or does not exist.
    static QString mountPathForFolder(const QString &path);
    // Whether the path is exactly the mount point of the volume that holds it.
    static bool isValidMountPoint(const QString &path);
    // Whether the volume that holds the path keeps no owners (FAT, exFAT, NTFS): every item
    // then counts as accessible to everyone.
    static bool hasIgnoreOwnership(const QString &path);

    // Whether user, with primary group group and the supplementary groups the account has, may
    // read (write, execute or search) the item at path. mountPath is the volume to test for
    // ignored ownership; a null or empty one is found from the path. Missing or unreadable
    // paths give false. The super-user may read and write anything, and execute what has an
    // execute bit or is a folder.
    static bool userHasReadPermission(uid_t user, gid_t group, const QString &path, const QString &mountPath = QString());
    static bool userHasWritePermission(uid_t user, gid_t group, const QString &path, const QString &mountPath = QString());
    static bool userHasExecutePermission(uid_t user, gid_t group, const QString &path, const QString &mountPath = QString());

    // The description of the disk that holds path (file-system bytes); nullopt when it cannot
    // be had (no such path, or a volume on no disk: tmpfs, overlay, network). A null path is
    // a caller's error: raises kTLInvalidParameterException ("Invalid parameter not satisfying: path").
    static std::optional<platform::fs::DiskDescription> copyDADiskDescription(const char *path);
    // The device is internal and its media cannot be ejected.
    static bool isOnInternalDisk(const QString &path);
    // The device is not internal (USB, FireWire, or removable media).
    static bool isOnExternalDisk(const QString &path);
    // The device model is "Disk Image" and its protocol "Virtual Interface" (a loop device).
    // All three answer false when no description can be had or the path is missing.
    static bool isInDiskImage(const QString &path);
};
