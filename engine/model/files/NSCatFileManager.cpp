#include "engine/model/files/NSCatFileManager.h"

#include "engine/model/base/TLException.h"

#include "platform/core/PathAlgebra.h"
#include "platform/fs/AccessCheck.h"
#include "platform/fs/Volumes.h"

#include <QFile>

#include <sys/stat.h>

using platform::fs::AccessCheck;
using platform::fs::DiskDescription;
using platform::fs::FileRef;
using platform::fs::OSStatus;
namespace status = platform::fs::status;

namespace {

// The longest file name the volumes of the system hold, in UTF-16 units.
constexpr qsizetype kMaxNameLength = 255;
// The account that owns every item of a volume whose ownership is ignored.
constexpr uid_t kUnknownUser = 99;

bool permission(AccessCheck::Access access, uid_t user, gid_t group, const QString &path, const QString &mountPath)
{
    if (path.isEmpty())
        return false;
    const QString volume = mountPath.isEmpty() ? NSCatFileManager::mountPathForFolder(path) : mountPath;
    if (volume.isEmpty())
        return false;
    if (NSCatFileManager::hasIgnoreOwnership(volume))
        return true;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // Items of a volume that ignores ownership show the unknown user as their owner. The caller's
    // mount path may name another volume, so ask the item's own; elsewhere uid 99 is an account
    // like any other.
    if (st.st_uid == kUnknownUser && NSCatFileManager::hasIgnoreOwnership(path))
        return true;
    std::vector<gid_t> groups;
    if (user != 0 && user != st.st_uid && group != st.st_gid)
        groups = AccessCheck::groupsOfUser(user, group);
    return AccessCheck::allows(access, st.st_mode, st.st_uid, st.st_gid, user, group, groups);
}

std::optional<DiskDescription> descriptionFor(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    return NSCatFileManager::copyDADiskDescription(QFile::encodeName(path).constData());
}

} // namespace

OSStatus NSCatFileManager::getUnresolvedFSRef(FileRef *ref, const QString &path)
{
    if (!ref || path.isNull())
        return status::paramErr;
    const QString name = platform::path::lastPathComponent(path);
    // A path of slashes alone is the root folder, which is a mount point: reference it directly.
    if (name == u"/")
        return FileRef::resolve(QByteArrayLiteral("/"), ref);
    if (name.isEmpty())
        return status::fnfErr;
    if (name.size() > kMaxNameLength)
        return status::errFSNameTooLong;
    // The parent is resolved fully; the last component is opened without following a link.
    // A mount point needs no case of its own: looking its name up crosses into the mounted root.
    const QString parent = platform::path::stringByDeletingLastPathComponent(path);
    FileRef parentRef;
    const OSStatus parentStatus = FileRef::resolve(
        parent.isEmpty() ? QByteArrayLiteral(".") : QFile::encodeName(parent), &parentRef);
    if (parentStatus != status::noErr)
        return parentStatus;
    return FileRef::child(parentRef, QFile::encodeName(name), ref);
}

QString NSCatFileManager::mountPathForFolder(const QString &path)
{
    const std::optional<platform::fs::MountEntry> mount = platform::fs::Volumes::mountForPath(path);
    return mount ? QFile::decodeName(mount->mountPoint) : QString();
}

bool NSCatFileManager::isValidMountPoint(const QString &path)
{
    const QString mountPoint = mountPathForFolder(path);
    return !mountPoint.isNull() && mountPoint == path;
}

bool NSCatFileManager::hasIgnoreOwnership(const QString &path)
{
    const std::optional<platform::fs::MountEntry> mount = platform::fs::Volumes::mountForPath(path);
    return mount && mount->ignoresOwnership();
}

bool NSCatFileManager::userHasReadPermission(uid_t user, gid_t group, const QString &path, const QString &mountPath)
{
    return permission(AccessCheck::Access::Read, user, group, path, mountPath);
}

bool NSCatFileManager::userHasWritePermission(uid_t user, gid_t group, const QString &path, const QString &mountPath)
{
    return permission(AccessCheck::Access::Write, user, group, path, mountPath);
}

bool NSCatFileManager::userHasExecutePermission(uid_t user, gid_t group, const QString &path, const QString &mountPath)
{
    return permission(AccessCheck::Access::Execute, user, group, path, mountPath);
}

std::optional<DiskDescription> NSCatFileManager::copyDADiskDescription(const char *path)
{
    TL_PARAMETER_ASSERT(path);
    return platform::fs::Volumes::diskForPath(QFile::decodeName(path));
}

bool NSCatFileManager::isOnInternalDisk(const QString &path)
{
    const std::optional<DiskDescription> disk = descriptionFor(path);
    return disk && disk->deviceInternal && !disk->mediaEjectable;
}

bool NSCatFileManager::isOnExternalDisk(const QString &path)
{
    const std::optional<DiskDescription> disk = descriptionFor(path);
    return disk && !disk->deviceInternal;
}

bool NSCatFileManager::isInDiskImage(const QString &path)
{
    const std::optional<DiskDescription> disk = descriptionFor(path);
    return disk && disk->deviceModel == u"Disk Image" && disk->deviceProtocol == u"Virtual Interface";
}
