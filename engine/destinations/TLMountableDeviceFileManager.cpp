/*
 * Carries out file work on a mounted volume: makes, lists, reads, writes, renames and deletes
 * items below a plan folder, and copies files to and from it. An operation first takes a Fields
 * snapshot under the mutex, then resolves the root folder to a FileRef and walks down from it
 * component by component, so a setter called meanwhile cannot mix old and new paths. Single-file
 * work goes to a TLMountableDeviceFolder made for the parent folder, and transfers go to
 * TLFSFileCopyOperation after a check against the volume's limits. The root path has to be set
 * before items can be reached.
 */
#include "engine/destinations/TLMountableDeviceFileManager.h"

#include "engine/destinations/TLMountableDeviceFolder.h"
#include "engine/model/base/TLDateUtilities.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "engine/model/copy/FSCopyFileObject.h"
#include "engine/model/copy/TLFSFileCopyOperation.h"
#include "engine/model/files/NSCatFileManager.h"
#include "platform/core/Logger.h"
#include "platform/core/FileNameText.h"
#include "platform/core/PathAlgebra.h"
#include "platform/fs/CatalogInfo.h"
#include "platform/fs/Descriptor.h"
#include "platform/fs/FileRef.h"
#include "platform/fs/MountTable.h"
#include "platform/fs/SystemRoots.h"

#include <QByteArrayView>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using platform::fs::CatalogInfo;
using platform::fs::Descriptor;
using platform::fs::FileRef;
using platform::fs::OSStatus;
namespace catinfo = platform::fs::catinfo;
namespace status = platform::fs::status;

namespace {

// Mode of files written by createFile(): what the platform's atomic write gives under the
// usual umask.
constexpr mode_t kCreatedFileMode = 0644;

// strerror() answers in the locale's encoding, hence fromLocal8Bit(). The caller has to pass errno
// before another call can change it.
QString errnoText(int error)
{
    return QStringLiteral("%1 (errno %2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
}

// The components of a path below the root, without empty and "." ones. ".." makes the path
// invalid (answers false).
bool splitRelative(const QString &path, QList<QByteArray> *components)
{
    // The list is emptied first, so a reused one holds this path alone. "a//./b/" gives a and b.
    components->clear();
    const QList<QByteArray> parts = QFile::encodeName(path).split('/');
    for (const QByteArray &part : parts) {
        if (part.isEmpty() || part == ".")
            continue;
        // The list may already hold the components before the ".." here, so a caller must not use
        // it after false.
        if (part == "..")
            return false;
        components->append(part);
    }
    return true;
}

// Joins the first `count` components with "/". A count of zero or below gives an empty path:
// parent() passes -1 when the path is the root itself, and the descent then stays at the root.
QByteArray joinComponents(const QList<QByteArray> &components, qsizetype count)
{
    QByteArray joined;
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            joined += '/';
        joined += components[i];
    }
    return joined;
}

// A null or empty name asks about the descriptor itself, through AT_EMPTY_PATH, which also works
// for a descriptor opened with O_PATH. A symbolic link is not followed and so is no directory,
// even when it points to one. A failed status also answers false.
bool isDirectory(int fd, const char *name)
{
    struct stat st;
    const bool self = !name || !*name;
    return ::fstatat(fd, self ? "" : name, &st, AT_SYMLINK_NOFOLLOW | (self ? AT_EMPTY_PATH : 0)) == 0
           && S_ISDIR(st.st_mode);
}

// Lists the folder referenced by `folder`, calling visit(name, mode) for each entry whose type
// can be read; mode holds the entry's type bits only. The type comes with the listing where the
// file system gives it, and from a status of the entry (not following a link) where it does
// not. Names that are not valid UTF-8 are reported and skipped, never mangled.
template <class Visit>
bool listFolder(const FileRef &folder, Visit visit)
{
    // A second descriptor for the listing alone: fdopendir() takes it over and closedir() closes
    // it, while the one in `folder` stays open and keeps its own read position.
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // A null entry ends the loop both at the end of the folder and on a read error, so true means
    // that the listing was opened, not that it is complete.
    while (const struct dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        mode_t type = DTTOIF(entry->d_type);
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            // An entry removed between the listing and this status is left out, as if it had gone
            // before.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = st.st_mode & S_IFMT;
        }
        // A name that decodes and encodes back to its own bytes is taken. Valid UTF-8 does (an
        // initial U+FEFF included, which nameFromBytes keeps); only invalid names take the
        // slower round trip.
        const QByteArrayView bytes(entry->d_name);
        if (bytes.isValidUtf8()) {
            visit(platform::path::nameFromBytes(bytes), type);
            continue;
        }
        const QByteArray raw = bytes.toByteArray();
        const QString name = QFile::decodeName(raw);
        // decodeName() can replace bytes it cannot decode, and such a name would no longer lead
        // back to its item. Comparing the encoded form with the raw bytes finds these names.
        if (QFile::encodeName(name) != raw) {
            KLOG_WARN(QStringLiteral("Skipping a name that is not valid UTF-8: %1").arg(QString::fromLatin1(raw.toPercentEncoding())));
            continue;
        }
        visit(name, type);
    }
    ::closedir(dir);
    return true;
}

// Turns type bits into the type strings that itemsAtPathOfType() compares with its caller's list.
// A FIFO has no case of its own and falls under NSFileTypeUnknown.
QString typeName(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return QStringLiteral("NSFileTypeRegular");
    case S_IFDIR:
        return QStringLiteral("NSFileTypeDirectory");
    case S_IFLNK:
        return QStringLiteral("NSFileTypeSymbolicLink");
    case S_IFSOCK:
        return QStringLiteral("NSFileTypeSocket");
    case S_IFCHR:
        return QStringLiteral("NSFileTypeCharacterSpecial");
    case S_IFBLK:
        return QStringLiteral("NSFileTypeBlockSpecial");
    default:
        return QStringLiteral("NSFileTypeUnknown");
    }
}

// Multiplies block counts by block sizes without wrapping: a product above 64 bits becomes the
// largest quint64, so a huge volume cannot read as a nearly full one.
quint64 saturatedProduct(quint64 a, quint64 b)
{
    quint64 product;
    return __builtin_mul_overflow(a, b, &product) ? ~quint64(0) : product;
}

} // namespace

// A consistent copy of the fields, taken under the mutex.
struct TLMountableDeviceFileManager::Fields {
    // The volume's mount path, used for the space figures when the plan folder cannot be read. The
    // file operations start from rootPath instead.
    QString mountPath;
    QString rootPath;
    QString deviceRootPath;
    // The root path with the device root path appended, null when the root path is null.
    QString fullPath;
    uid_t uid;
    gid_t gid;

    // The relative path as a path below the root: the device root path, then the path.
    QString belowRoot(const QString &path) const
    {
        // With device root path "Tolvane/plan" and path "a/b" this is "Tolvane/plan/a/b", to be
        // walked from the root folder.
        return platform::path::stringByAppendingPathComponent(deviceRootPath, path);
    }
    QString absolute(const QString &path) const
    {
        // The full path as text, for messages, permission checks and the path a copy reports.
        // Reaching the item through item() or parent() does not use it.
        return platform::path::stringByAppendingPathComponent(fullPath, path);
    }
    // The root folder, links followed (the device chose it).
    OSStatus root(FileRef *ref) const
    {
        // An unset root is reported as "not found" before any lookup, so an empty path is never
        // resolved as if it named a folder.
        if (rootPath.isEmpty())
            return status::fnfErr;
        return FileRef::resolve(QFile::encodeName(rootPath), ref);
    }
    // The item at a path relative to the plan folder, no link followed below the root.
    OSStatus item(const QString &path, FileRef *ref) const
    {
        // The reference to the root is needed only for the walk and is released on return. `ref`
        // has its own reference to the item found.
        FileRef rootRef;
        const OSStatus result = root(&rootRef);
        if (result != status::noErr)
            return result;
        return FileRef::descend(rootRef, QFile::encodeName(belowRoot(path)), ref);
    }
    // The folder holding the item and the item's name; an empty name when the path is the
    // root itself.
    OSStatus parent(const QString &path, FileRef *folder, QByteArray *name) const
    {
        // Splits the path below the root, device root path included. With "Tolvane/plan" and "a/b"
        // the folder is Tolvane/plan/a and the name is b. With an empty path the name is "plan",
        // so the plan folder itself can be addressed as an entry of the folder above it.
        QList<QByteArray> components;
        // A ".." anywhere is refused before the file system is touched, since it could lead the
        // walk out of the root.
        if (!splitRelative(belowRoot(path), &components))
            return status::paramErr;
        FileRef rootRef;
        const OSStatus result = root(&rootRef);
        if (result != status::noErr)
            return result;
        *name = components.isEmpty() ? QByteArray() : components.last();
        // Descends through all but the last component, so the parent has to exist while the item
        // itself need not. This is what lets callers create an item by its name.
        return FileRef::descend(rootRef, joinComponents(components, components.size() - 1), folder);
    }
};

// Until setUID() and setGID() are called, new items are meant for the real user and group of this
// process.
TLMountableDeviceFileManager::TLMountableDeviceFileManager()
    : _uid(static_cast<qint32>(::getuid())), _gid(static_cast<qint32>(::getgid()))
{
}

TLMountableDeviceFileManager::~TLMountableDeviceFileManager() = default;

// Takes the whole set under one lock. Reading the fields through the single getters instead could
// pair the root path of one destination with the device root path of another when a setter runs in
// between.
TLMountableDeviceFileManager::Fields TLMountableDeviceFileManager::fields() const
{
    std::lock_guard lock(_mutex);
    // The ids are stored signed and become uid_t and gid_t here, so -1 turns into the all-ones id,
    // which chown(2) takes as "leave unchanged".
    return Fields{_mountPath, _rootPath, _deviceRootPath, fullPathLocked(), static_cast<uid_t>(_uid), static_cast<gid_t>(_gid)};
}

QString TLMountableDeviceFileManager::mountPath() const
{
    std::lock_guard lock(_mutex);
    return _mountPath;
}

// The cached file system info needs no reset here: it is stored with the mount path it was read
// for, and fileSystemInfo() compares the two.
void TLMountableDeviceFileManager::setMountPath(const QString &path)
{
    std::lock_guard lock(_mutex);
    _mountPath = path;
}

QString TLMountableDeviceFileManager::rootPath() const
{
    std::lock_guard lock(_mutex);
    return _rootPath;
}

// Takes effect for operations that start afterwards. One already under way goes on with the root
// in its Fields copy.
void TLMountableDeviceFileManager::setRootPath(const QString &path)
{
    std::lock_guard lock(_mutex);
    _rootPath = path;
}

QString TLMountableDeviceFileManager::deviceRootPath() const
{
    std::lock_guard lock(_mutex);
    return _deviceRootPath;
}

void TLMountableDeviceFileManager::setDeviceRootPath(const QString &path)
{
    std::lock_guard lock(_mutex);
    _deviceRootPath = path;
}

QString TLMountableDeviceFileManager::fullPath() const
{
    std::lock_guard lock(_mutex);
    return fullPathLocked();
}

// Takes no lock itself: the caller must hold _mutex, as fullPath() and fields() do. A null root
// gives a null path, which syncWrites() tests for, rather than the device root path alone.
QString TLMountableDeviceFileManager::fullPathLocked() const
{
    return _rootPath.isNull() ? QString() : platform::path::stringByAppendingPathComponent(_rootPath, _deviceRootPath);
}

qint32 TLMountableDeviceFileManager::uid() const
{
    std::lock_guard lock(_mutex);
    return _uid;
}

void TLMountableDeviceFileManager::setUID(qint32 uid)
{
    std::lock_guard lock(_mutex);
    _uid = uid;
}

qint32 TLMountableDeviceFileManager::gid() const
{
    std::lock_guard lock(_mutex);
    return _gid;
}

void TLMountableDeviceFileManager::setGID(qint32 gid)
{
    std::lock_guard lock(_mutex);
    _gid = gid;
}

quint32 TLMountableDeviceFileManager::maxFilePathLength() const
{
    std::lock_guard lock(_mutex);
    return _maxFilePathLength;
}

void TLMountableDeviceFileManager::setMaxFilePathLength(quint32 length)
{
    std::lock_guard lock(_mutex);
    _maxFilePathLength = length;
}

// Compares the summed lengths of the three path parts plus 2 with the stored limit. Parts of 50,
// 20 and 12 characters make 84, which passes a limit of 84 and fails one of 83. Lengths are in
// UTF-16 units as QString counts them, not in encoded bytes, and the sum is 64 bits wide so it
// cannot wrap.
bool TLMountableDeviceFileManager::canUploadFile(const QString &path) const
{
    std::lock_guard lock(_mutex);
    const qint64 length = qint64(path.size()) + _rootPath.size() + _deviceRootPath.size() + 2;
    return length <= qint64(_maxFilePathLength);
}

TLFileSystemInfo TLMountableDeviceFileManager::fileSystemInfo() const
{
    // Every transfer is checked against the volume's kind; reading it costs a statfs(2) and a
    // look at the mount table. The kind of the volume mounted at a mount point changes only
    // with a mount or an unmount, which gives the cached table a new copy.
    const QString mount = mountPath();
    // Taken before the info is read: if a mount happens in between, the info is stored with the
    // older table and the next call, which sees a newer one, reads it again.
    const std::shared_ptr<const platform::fs::MountTable> table =
        platform::fs::MountTable::cached(platform::fs::SystemRoots::current().mountInfoPath);
    {
        std::lock_guard lock(_mutex);
        // Comparing pointers is enough to see a changed table. _infoTable shares ownership of the
        // table it was read with, so that address cannot be reused by a new one while it is
        // remembered.
        if (table && _infoTable == table && _infoMountPath == mount)
            return _info;
    }
    // Read without the lock, since it asks the file system and may take long. Two threads may both
    // read it, and the later one to store replaces an equal answer.
    const TLFileSystemInfo info(mount);
    const QByteArray mountPoint = QFile::encodeName(mount);
    // A missing table counts as "not a mount point", so nothing is stored then.
    const bool isMountPoint = table && std::any_of(table->entries().cbegin(), table->entries().cend(), [&](const auto &entry) {
        return entry.mountPoint == mountPoint;
    });
    // For a path that is an ordinary folder the info is returned but not remembered, because the
    // reasoning about mounts above holds for mount points alone.
    if (isMountPoint) {
        std::lock_guard lock(_mutex);
        _infoTable = table;
        _infoMountPath = mount;
        _info = info;
    }
    return info;
}

std::optional<TLDiskSpaceInfo> TLMountableDeviceFileManager::diskSpaceInfo() const
{
    const Fields f = fields();
    // Without a mount path no volume is chosen, so there is no answer, even if a root path is set.
    if (f.mountPath.isEmpty())
        return std::nullopt;
    // The file system that holds the plan's folder is the one its copies fill: a folder on
    // another file system mounted below the mount path would otherwise read as the volume's
    // space. Before the folder exists, the mount path's.
    struct statvfs sv;
    // The second statvfs() runs only when the plan folder is unset or cannot be read, and then
    // fills `sv` anew. Nothing is returned only when the mount path fails too.
    if ((f.fullPath.isEmpty() || ::statvfs(QFile::encodeName(f.fullPath).constData(), &sv) != 0) &&
        ::statvfs(QFile::encodeName(f.mountPath).constData(), &sv) != 0)
        return std::nullopt;
    // f_bavail counts the blocks an unprivileged user may take, so blocks reserved for root fall
    // into the used figure below. With 4096-byte fragments, 1000 blocks and 200 available, free is
    // 819200, total 4096000 and used 3276800.
    const quint64 free = saturatedProduct(sv.f_bavail, sv.f_frsize);
    const quint64 total = saturatedProduct(sv.f_blocks, sv.f_frsize);
    return TLDiskSpaceInfo(QVariantMap{
        {DISKSPACEINFO_FREE_DISK_SPACE, QVariant::fromValue<qulonglong>(free)},
        {DISKSPACEINFO_USED_DISK_SPACE, QVariant::fromValue<qulonglong>(total > free ? total - free : 0)},
        {DISKSPACEINFO_TOTAL_DISK_SPACE, QVariant::fromValue<qulonglong>(total)},
    });
}

// Callers skip setting owners when this is true, because the volume would not keep them.
bool TLMountableDeviceFileManager::fsIgnoresOwnership() const
{
    return NSCatFileManager::hasIgnoreOwnership(mountPath());
}

// Makes one folder below an open parent and optionally answers a reference to it in `made`. An
// existing folder is accepted, so two threads making the same one both succeed. It also gets the
// owner when setOwner is true, so callers look for an existing folder first and call this only for
// a missing one.
bool TLMountableDeviceFileManager::createFolder(const FileRef &parent, const QByteArray &name, bool setOwner,
                                                FileRef *made) const
{
    if (::mkdirat(parent.fd(), name.constData(), 0777) != 0 && errno != EEXIST)
        return false;
    // Whatever is there now must be a real folder (made by us, or by someone just before).
    const int fd = ::openat(parent.fd(), name.constData(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    // O_NOFOLLOW with O_DIRECTORY makes the open fail when a file or a link holds the name.
    if (fd < 0)
        return false;
    const Descriptor folder(fd);
    if (setOwner) {
        const Fields f = fields();
        // fchown(2) refuses an O_PATH descriptor, hence fchownat() with an empty name. A failure
        // is only logged: the folder is there and usable, and some volumes or users cannot change
        // owners.
        if (::fchownat(fd, "", f.uid, f.gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
            KLOG_DEBUG(QStringLiteral("Could not set the owner of a new folder: %1").arg(errnoText(errno)));
    }
    return !made || FileRef::child(parent, name, made) == status::noErr;
}

std::unique_ptr<TLDeviceFolder> TLMountableDeviceFileManager::folderAtPath(const QString &path, TLFolderLookup lookup)
{
    const Fields f = fields();
    FileRef folder;
    // The folder is looked up first, so the common case costs one walk. Only "not found" leads to
    // creation: another error, such as a refused path, ends in null even with CreateMissing.
    OSStatus result = f.item(path, &folder);
    if (result == status::fnfErr && lookup == TLFolderLookup::CreateMissing) {
        if (!createRecursiveDirectoryAtPath(path))
            return nullptr;
        // Creation answers no reference, so the path is walked again. If the folder has been
        // removed since, the check below answers null.
        result = f.item(path, &folder);
    }
    // A file or link at the path is no folder, whatever the lookup mode.
    if (result != status::noErr || !isDirectory(folder.fd(), nullptr))
        return nullptr;
    return std::make_unique<TLMountableDeviceFolder>(*this, path, std::move(folder));
}

// Makes each missing folder on the path with the owner and mode that `owners` gives for its level.
// The walk keeps one open reference and moves it down, so each folder is made inside the very
// folder just checked. Folders made before a failure stay.
std::unique_ptr<TLDeviceFolder> TLMountableDeviceFileManager::folderAtPathWithOwners(const QString &path,
                                                                                     const TLFolderOwners &owners)
{
    // Without an owner lookup, or on a volume that keeps no owners, there is nothing special to
    // apply, and the plain creation serves.
    if (!owners.of || fsIgnoresOwnership())
        return folderAtPath(path, TLFolderLookup::CreateMissing);
    const Fields f = fields();
    QList<QByteArray> deviceRoot;
    QList<QByteArray> components;
    FileRef current;
    if (!splitRelative(f.deviceRootPath, &deviceRoot) || !splitRelative(path, &components) || f.root(&current) != status::noErr) {
        KLOG_ERROR(QStringLiteral("Cannot create directory at destination"));
        return nullptr;
    }
    // The plan folder and those above it, as every other folder is made.
    for (const QByteArray &component : std::as_const(deviceRoot)) {
        FileRef next;
        const int fd = ::openat(current.fd(), component.constData(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            FileRef::child(current, component, &next);
        } else if (errno != ENOENT || !createFolder(current, component, true, &next)) {
            // Any result but "found" or "made just now" leaves `next` invalid, for the one check
            // below. A file or link in the way gives an errno other than ENOENT and so ends here.
            next = FileRef();
        }
        if (!next.isValid()) {
            KLOG_ERROR(QStringLiteral("Cannot create directory at destination"));
            return nullptr;
        }
        current = std::move(next);
    }
    for (qsizetype i = 0; i < components.size(); ++i) {
        // Levels count from 1 below the plan folder: for "a/b", of(1) is asked for a and of(2) for
        // a/b. A level without an answer gets the manager's own owner and mode 0700.
        const TLFolderOwners::Owner owner = owners.of(i + 1).value_or(TLFolderOwners::Owner{f.uid, f.gid, 0700});
        FileRef next;
        if (!folderWithOwner(current, components[i], owner, &next)) {
            KLOG_ERROR(QStringLiteral("Cannot create directory at destination"));
            return nullptr;
        }
        current = std::move(next);
    }
    return std::make_unique<TLMountableDeviceFolder>(*this, path, std::move(current));
}

bool TLMountableDeviceFileManager::folderWithOwner(const FileRef &parent, const QByteArray &name,
                                                   const TLFolderOwners::Owner &owner, FileRef *folder) const
{
    // Keeps the permission, set-id and sticky bits and drops type bits, so the comparison with the
    // folder's present mode is between like values.
    const mode_t mode = owner.mode & 07777;
    FileRef found;
    bool made = false;
    if (FileRef::child(parent, name, &found) != status::noErr) {
        // Made private to root first: nobody reads it before it has its owner and mode.
        made = ::mkdirat(parent.fd(), name.constData(), 0700) == 0;
        // EEXIST means that another process made the entry since the first lookup. It is then
        // looked up and treated as an existing one.
        if ((!made && errno != EEXIST) || FileRef::child(parent, name, &found) != status::noErr)
            return false;
    }
    // Whatever holds the name must be a real folder; what is changed below is that folder.
    struct stat st;
    if (::fstatat(found.fd(), "", &st, AT_EMPTY_PATH) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // A folder that already matches is not written to, which leaves its change time alone. One
    // just made is handled in any case, since the umask may have reduced its mode.
    if (made || st.st_uid != owner.uid || st.st_gid != owner.gid || (st.st_mode & 07777) != mode) {
        // fchown(2) and fchmod(2) need a descriptor opened for real, not an O_PATH one. Opening
        // "." through `found` reaches the folder checked above, even if its name now belongs to
        // something else.
        const int fd = ::openat(found.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const Descriptor opened(fd);
        // The owner first: a change of owner clears the set-group-ID bit the mode may hold. A
        // folder that cannot get its owner keeps the mode it had (0700 when just made).
        if ((st.st_uid != owner.uid || st.st_gid != owner.gid) && ::fchown(fd, owner.uid, owner.gid) != 0)
            KLOG_DEBUG(QStringLiteral("Could not set the owner of a folder: %1").arg(errnoText(errno)));
        else if (::fchmod(fd, mode) != 0)
            KLOG_DEBUG(QStringLiteral("Could not set the mode of a folder: %1").arg(errnoText(errno)));
    }
    *folder = std::move(found);
    // True says that the folder exists and is referenced, not that it got its owner and mode:
    // those failures are logged only.
    return true;
}

// Opens the folder that holds `path` and answers the entry's name, the shared first step of the
// single-file methods. Null when the parent cannot be reached or when the path is the root itself,
// which has no name to work on. `name` is then left unchanged.
std::unique_ptr<TLMountableDeviceFolder> TLMountableDeviceFileManager::parentFolder(const QString &path, QString *name) const
{
    FileRef parent;
    QByteArray entry;
    if (fields().parent(path, &parent, &entry) != status::noErr || entry.isEmpty())
        return nullptr;
    *name = platform::path::nameFromBytes(entry);
    // The folder changes the destination, not this object: the const reads (contentOfFile())
    // use it too.
    return std::make_unique<TLMountableDeviceFolder>(const_cast<TLMountableDeviceFileManager &>(*this),
                                                     platform::path::stringByDeletingLastPathComponent(path),
                                                     std::move(parent));
}

// Makes the last component alone: a missing parent gives false. createRecursiveDirectoryAtPath()
// is the one that fills in parents.
bool TLMountableDeviceFileManager::createDirectoryAtPath(const QString &path)
{
    const Fields f = fields();
    FileRef parent;
    QByteArray name;
    if (f.parent(path, &parent, &name) != status::noErr)
        return false;
    if (name.isEmpty())
        return isDirectory(parent.fd(), nullptr); // the root itself
    // An existing folder is a success and keeps its owner. A file with that name goes on to
    // createFolder(), which refuses it.
    if (isDirectory(parent.fd(), name.constData()))
        return true;
    return createFolder(parent, name, !fsIgnoresOwnership(), nullptr);
}

bool TLMountableDeviceFileManager::createRecursiveDirectoryAtPath(const QString &path)
{
    const Fields f = fields();
    FileRef existing;
    // Handles the common case of an existing path with one walk. Any error, not just "not found",
    // leads to the component walk below, which then meets the obstacle and logs it.
    if (f.item(path, &existing) == status::noErr) {
        if (isDirectory(existing.fd(), nullptr))
            return true;
        KLOG_ERROR(QStringLiteral("Cannot create directory at destination. Reason: a file with the same name already exists"));
        return false;
    }
    QList<QByteArray> components;
    FileRef current;
    // The components include the device root path, so the plan folder and those above it are made
    // too if missing.
    if (!splitRelative(f.belowRoot(path), &components) || f.root(&current) != status::noErr) {
        KLOG_ERROR(QStringLiteral("Cannot create directory at destination"));
        return false;
    }
    // Asked once for the whole path, as the answer concerns the volume and not the single folder.
    const bool setOwner = !fsIgnoresOwnership();
    for (const QByteArray &component : components) {
        FileRef next;
        // An existing component is only passed through and keeps its owner. Only ENOENT leads to
        // creation; a file or a link gives another errno and ends the walk. Folders already made
        // stay.
        const int fd = ::openat(current.fd(), component.constData(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            FileRef::child(current, component, &next);
        } else if (errno != ENOENT || !createFolder(current, component, setOwner, &next)) {
            KLOG_ERROR(QStringLiteral("Cannot create directory at destination"));
            return false;
        }
        if (!next.isValid()) {
            KLOG_ERROR(QStringLiteral("Cannot create directory at destination"));
            return false;
        }
        current = std::move(next);
    }
    return true;
}

// Deletes the folder with its content, then the folders above it as long as they are empty. True
// also when a parent stays because something else is in it.
bool TLMountableDeviceFileManager::deleteRecursiveDirectoryAtPath(const QString &path)
{
    const Fields f = fields();
    QStringList components = platform::path::pathComponents(path);
    if (components.size() > 1 && components.last() == u"/")
        components.removeLast(); // the trailing-slash marker names no level
    // Goes from the full path up to its first two components. For the components "/", "a" and "b",
    // n = 3 deletes /a/b with its content and n = 2 removes /a if nothing else is in it.
    for (qsizetype n = components.size(); n >= 2; --n) {
        const QString level = platform::path::pathWithComponents(components.mid(0, n));
        FileRef parent;
        QByteArray name;
        // Each level must be a real folder. A file or link with that name is refused, so this
        // method cannot be used to delete one.
        if (f.parent(level, &parent, &name) != status::noErr || name.isEmpty()
            || !isDirectory(parent.fd(), name.constData())) {
            KLOG_ERROR(QStringLiteral("Cannot remove directory from destination"));
            return false;
        }
        if (n == components.size()) {
            if (FSDeleteObjects(parent, name, FSLockedItems::Refuse) != status::noErr) {
                KLOG_ERROR(QStringLiteral("Cannot remove directory from destination"));
                return false;
            }
            continue;
        }
        // A parent goes only when nothing else is left in it: other plans' folders stay.
        if (::unlinkat(parent.fd(), name.constData(), AT_REMOVEDIR) != 0) {
            // Both codes are allowed by POSIX for a folder that is not empty. The levels above
            // hold this one and so cannot be empty either, which is why the loop ends here.
            if (errno == ENOTEMPTY || errno == EEXIST)
                return true;
            KLOG_ERROR(QStringLiteral("Cannot remove directory from destination"));
            return false;
        }
    }
    return true;
}

bool TLMountableDeviceFileManager::existsDirectory(const QString &path) const
{
    FileRef item;
    return fields().item(path, &item) == status::noErr && isDirectory(item.fd(), nullptr);
}

// Anything reachable that is not a folder counts, so true does not promise a regular file. False
// may also mean that the path could not be walked.
bool TLMountableDeviceFileManager::existsFile(const QString &path) const
{
    FileRef item;
    return fields().item(path, &item) == status::noErr && !isDirectory(item.fd(), nullptr);
}

// Answers false so that a caller can log and fail in one statement. The text tells a null
// QByteArray from an empty one, as an empty file is valid content.
bool TLMountableDeviceFileManager::fileNotCreated(const QString &error, const QByteArray &content)
{
    KLOG_ERROR(TLFormat::format(QStringLiteral("Could not create file at path. Error is: %@. %@"), error,
                                content.isNull() ? QStringLiteral("Data is nil.") : QStringLiteral("Data is not nil.")));
    return false;
}

bool TLMountableDeviceFileManager::createFile(const QString &path, const QByteArray &content)
{
    return writeFile(path, content, true);
}

bool TLMountableDeviceFileManager::createFileUnsynced(const QString &path, const QByteArray &content)
{
    return writeFile(path, content, false);
}

bool TLMountableDeviceFileManager::writeFile(const QString &path, const QByteArray &content, bool sync)
{
    QString name;
    const std::unique_ptr<TLMountableDeviceFolder> folder = parentFolder(path, &name);
    // Covers a missing parent, a refused path and the root itself. Parents are not created here.
    if (!folder)
        return fileNotCreated(QStringLiteral("cannot reach %1").arg(fields().absolute(path)), content);
    return sync ? folder->createFile(name, content) : folder->createFileUnsynced(name, content);
}

std::optional<QByteArray> TLMountableDeviceFileManager::contentOfFile(const QString &path) const
{
    QString name;
    const std::unique_ptr<TLMountableDeviceFolder> folder = parentFolder(path, &name);
    // No value means that the file could not be read, which differs from an empty file's empty
    // content.
    return folder ? folder->contentOfFile(name) : std::nullopt;
}

// Also does the work of removeFile(): both hand the name to the parent folder's removeFile(), so a
// change here affects files and folders alike.
bool TLMountableDeviceFileManager::removeDirectory(const QString &path)
{
    QString name;
    const std::unique_ptr<TLMountableDeviceFolder> folder = parentFolder(path, &name);
    return folder && folder->removeFile(name);
}

bool TLMountableDeviceFileManager::removeFile(const QString &path)
{
    return removeDirectory(path);
}

bool TLMountableDeviceFileManager::renameFile(const QString &path, const QString &newName)
{
    // Nothing to do when the name stays the same. True is answered without looking whether the
    // item exists.
    if (newName == platform::path::lastPathComponent(path))
        return true;
    QString name;
    const std::unique_ptr<TLMountableDeviceFolder> folder = parentFolder(path, &name);
    return folder && folder->renameFile(name, newName);
}

bool TLMountableDeviceFileManager::replaceFile(const QString &path, const QString &newName)
{
    QString name;
    const std::unique_ptr<TLMountableDeviceFolder> folder = parentFolder(path, &name);
    return folder && folder->replaceFile(name, newName);
}

// syncfs(2) flushes the whole file system that holds the plan folder, so one call after a batch
// covers files written earlier without a sync of their own. It needs a descriptor opened for real,
// hence O_RDONLY and not O_PATH.
bool TLMountableDeviceFileManager::syncWrites()
{
    const QString root = fullPath();
    if (root.isNull())
        return false;
    const int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::syncfs(fd) == 0;
    ::close(fd);
    return synced;
}

// kUnknownFileSize stands for "could not be read", so a caller must test for it before using the
// result in a sum.
quint64 TLMountableDeviceFileManager::fileSize(const QString &path) const
{
    FileRef item;
    CatalogInfo info;
    if (fields().item(path, &item) != status::noErr
        || CatalogInfo::read(item.fd(), nullptr, catinfo::kDataSizes, &info) != status::noErr)
        return kUnknownFileSize;
    return info.dataLogicalSize;
}

// An invalid QDateTime means that the item or its date could not be read.
QDateTime TLMountableDeviceFileManager::fileDate(const QString &path) const
{
    FileRef item;
    CatalogInfo info;
    if (fields().item(path, &item) != status::noErr
        || CatalogInfo::read(item.fd(), nullptr, catinfo::kContentModDate, &info) != status::noErr)
        return QDateTime();
    return TLDateUtilities::dateWithUTCDateTime(info.contentModDate);
}

void TLMountableDeviceFileManager::setFileDate(const QString &path, const QDateTime &date)
{
    FileRef item;
    // An invalid date would have no usable millisecond value, so the file keeps the date it has.
    if (!date.isValid() || fields().item(path, &item) != status::noErr)
        return;
    const qint64 ms = date.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is, whatever tv_sec holds.
    times[0].tv_nsec = UTIME_OMIT;
    // Rounds down, also before 1970, because tv_nsec must not be negative. For -1500 ms the
    // seconds are -((1500 + 999) / 1000) = -2, and the rest is (-1500 + 2000) ms = 500000000 ns.
    // Plain division would give -1 and a rest of -500 ms, which utimensat() rejects.
    times[1].tv_sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    times[1].tv_nsec = static_cast<long>((ms - times[1].tv_sec * 1000) * 1000000);
    ::utimensat(item.fd(), "", times, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
}

bool TLMountableDeviceFileManager::unlockFSItem(const QString &path)
{
    FileRef item;
    OSStatus result = fields().item(path, &item);
    if (result != status::noErr) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("getUnresolvedFSRef failed with error code %d"), result));
        return false;
    }
    CatalogInfo info;
    if ((result = CatalogInfo::read(item.fd(), nullptr, catinfo::kNodeFlags, &info)) != status::noErr) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("FSGetCatalogInfo failed with error code %d"), result));
        return false;
    }
    // An item that is not locked is a success and is not written to.
    if (!info.isLocked())
        return true;
    // Clears the lock bit alone and writes back the other flags as they were read.
    info.nodeFlags &= ~catinfo::kNodeLocked;
    if ((result = CatalogInfo::write(item.fd(), nullptr, catinfo::kNodeFlags, info)) != status::noErr) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("FSSetCatalogInfo failed with error code %d"), result));
        return false;
    }
    return true;
}

bool TLMountableDeviceFileManager::hasReadPermission(const QString &path) const
{
    const Fields f = fields();
    // Asks for the manager's user and group, not for those of the running process, and passes the
    // plan folder as the base of the check.
    return NSCatFileManager::userHasReadPermission(f.uid, f.gid, f.absolute(path), f.fullPath);
}

bool TLMountableDeviceFileManager::hasWritePermission(const QString &path) const
{
    const Fields f = fields();
    return NSCatFileManager::userHasWritePermission(f.uid, f.gid, f.absolute(path), f.fullPath);
}

bool TLMountableDeviceFileManager::hasExecutePermission(const QString &path) const
{
    const Fields f = fields();
    return NSCatFileManager::userHasExecutePermission(f.uid, f.gid, f.absolute(path), f.fullPath);
}

QStringList TLMountableDeviceFileManager::filesAtPath(const QString &path) const
{
    QStringList files;
    itemsAtPathFilesDirectories(path, &files, nullptr);
    return files;
}

QStringList TLMountableDeviceFileManager::directoriesAtPath(const QString &path) const
{
    QStringList directories;
    itemsAtPathFilesDirectories(path, nullptr, &directories);
    return directories;
}

// Lists the folder once and sorts its entries into the lists given; a null list is skipped.
// Symbolic links count as files, and sockets, devices and FIFOs go into neither list. A folder
// that cannot be reached adds nothing, so it looks like an empty one.
void TLMountableDeviceFileManager::itemsAtPathFilesDirectories(const QString &path, QStringList *files,
                                                               QStringList *directories) const
{
    FileRef folder;
    if (fields().item(path, &folder) != status::noErr)
        return;
    listFolder(folder, [&](const QString &name, mode_t mode) {
        if ((S_ISREG(mode) || S_ISLNK(mode)) && files)
            files->append(name);
        else if (S_ISDIR(mode) && directories)
            directories->append(name);
    });
}

// The path is taken from the mount path, not from the plan folder as in the other listings.
// `types` holds strings as typeName() gives them.
QStringList TLMountableDeviceFileManager::itemsAtPathOfType(const QString &path, const QStringList &types) const
{
    const QString mount = mountPath();
    FileRef mountRef, folder;
    QStringList names;
    if (mount.isEmpty() || FileRef::resolve(QFile::encodeName(mount), &mountRef) != status::noErr
        || FileRef::descend(mountRef, QFile::encodeName(path), &folder) != status::noErr)
        return names;
    listFolder(folder, [&](const QString &name, mode_t mode) {
        if (types.contains(typeName(mode)))
            names.append(name);
    });
    return names;
}

// Logs the error and answers false whatever it is given.
bool TLMountableDeviceFileManager::fileManager(const QVariantMap &errorInfo) const
{
    KLOG_ERROR(TLFormat::format(QStringLiteral("File manager encountered an error:\n%@"), QVariant(errorInfo)));
    return false;
}

bool TLMountableDeviceFileManager::isValidMountPoint(const QString &path)
{
    return NSCatFileManager::isValidMountPoint(path);
}

// Reports a refusal by exception, so returning normally means that the transfer may go ahead.
void TLMountableDeviceFileManager::checkValidTransfer(const QString &source, const QString &target) const
{
    checkTransfer(source, target, localFileSize(source));
}

std::optional<quint64> TLMountableDeviceFileManager::localFileSize(const QString &path)
{
    // lstat() measures a link itself, not what it points to. No value means that the size is
    // unknown.
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return quint64(st.st_size);
}

void TLMountableDeviceFileManager::checkTransfer(const QString &source, const QString &target,
                                                 std::optional<quint64> sourceSize) const
{
    checkTransfer(fileSystemInfo(), source, target, sourceSize);
}

// Checks size, characters, name length and path length in this order and raises for the first
// limit broken, so a transfer with several problems reports just one. It touches no file: the
// caller supplies the size and the volume's info.
void TLMountableDeviceFileManager::checkTransfer(const TLFileSystemInfo &info, const QString &source,
                                                 const QString &target, std::optional<quint64> sourceSize)
{
    const QString typeName = info.shortName();

    // An unknown size passes. A source that cannot be read is left for the copy itself to report.
    if (sourceSize && !info.allowsFileSize(*sourceSize))
        TLException::raiseErrInfoReason(
            kTLFileSizeTooLargeException,
            TLErrorInfo::errorInfoWithPath(source, QStringLiteral("File size is too large for this volume")),
            TLFormat::format(QStringLiteral("File size %llu is too large for a volume of type \"%@\""), *sourceSize,
                             typeName));

    const QStringList illegal = info.illegalChars();
    for (const QString &path : {source, target}) {
        for (const QChar c : path) {
            for (const QString &entry : illegal) {
                // Compares the first character of each entry only; an empty entry matches nothing
                // and has no first character to read.
                if (entry.isEmpty() || entry.at(0) != c)
                    continue;
                const QString reason = TLFormat::format(
                    QStringLiteral("File \"%@\" contains invalid characters for a volume of type \"%@\""), path, typeName);
                KLOG_ERROR(reason);
                TLException::raiseErrInfoReason(
                    kTLMountableDeviceFileManagerException,
                    TLErrorInfo::errorInfoWithPath(source, QStringLiteral("File name contains invalid characters")), reason);
            }
        }
    }

    const QString sourceName = platform::path::lastPathComponent(source);
    // Source and target names are both tested, as a copy may give the item a new name.
    if (!info.allowsFileNameLength(sourceName) || !info.allowsFileNameLength(platform::path::lastPathComponent(target)))
        TLException::raiseErrInfoReason(
            kTLFileNameTooLargeException, TLErrorInfo::errorInfoWithPath(source, QStringLiteral("File name is too long")),
            TLFormat::format(QStringLiteral("File name length %d is too long for a volume of type %@"),
                             qint32(sourceName.size()), typeName));

    if (!info.allowsPathLength(sourceName) || !info.allowsPathLength(target))
        TLException::raiseErrInfoReason(
            kTLFilePathTooLargeException, TLErrorInfo::errorInfoWithPath(source, QStringLiteral("File path is too long")),
            TLFormat::format(QStringLiteral("File path length %d is too long for a volume of type %@"),
                             qint32(source.size()), typeName));
}

// The shared path of the upload and download methods. `upload` decides which side is the source;
// the volume's limits are checked either way, before the root is opened or anything is written.
void TLMountableDeviceFileManager::transfer(bool upload, const QString &local, const QString &path, uid_t uid,
                                            gid_t gid, TLCopyCallbacks *delegate)
{
    const Fields f = fields();
    const QString remote = f.absolute(path);
    const QString &source = upload ? local : remote;
    const QString &target = upload ? remote : local;
    checkTransfer(source, target, localFileSize(source));

    // Must live until copyItem() returns, because the remote Location holds a pointer to it.
    FileRef rootRef;
    const OSStatus result = f.root(&rootRef);
    if (result != status::noErr) {
        // The root lies on the target side of an upload and on the source side of a download, so
        // the same failure is raised as a different error.
        if (upload)
            TLFSFileCopyOperation::raiseDestinationFolderError(result, source, target);
        TLFSFileCopyOperation::raiseSourceError(result, source);
    }
    using Location = TLFSFileCopyOperation::Location;
    // No folder reference: the local side is addressed by its path alone, while the remote side is
    // given as a path below the open root.
    const Location localSide{local, nullptr, QString()};
    const Location remoteSide{remote, &rootRef, f.belowRoot(path)};
    const FSCopyOwner owner{uid, gid};
    TLFSFileCopyOperation operation;
    operation.copyItem(upload ? localSide : remoteSide, upload ? remoteSide : localSide, delegate, &owner);
}

void TLMountableDeviceFileManager::upload(const QString &localSource, const QString &path, TLCopyCallbacks *delegate)
{
    const Fields f = fields();
    // The copy is given the manager's user and group. Both come from one Fields copy, so they
    // belong together.
    transfer(true, localSource, path, f.uid, f.gid, delegate);
}

void TLMountableDeviceFileManager::download(const QString &localTarget, const QString &path, TLCopyCallbacks *delegate)
{
    const Fields f = fields();
    transfer(false, localTarget, path, f.uid, f.gid, delegate);
}

// Downloads into a folder the caller already holds open, so the target is addressed by that
// reference and a name rather than by a path. It goes to the copy directly, without the
// checkTransfer() step of transfer().
void TLMountableDeviceFileManager::downloadIntoFolder(const FileRef &localFolder, const QString &localFolderPath,
                                                      const QString &name, const QString &path, uid_t uid, gid_t gid,
                                                      TLCopyCallbacks *delegate, bool mayReplaceFile)
{
    const Fields f = fields();
    const QString remote = f.absolute(path);
    FileRef rootRef;
    const OSStatus result = f.root(&rootRef);
    if (result != status::noErr)
        TLFSFileCopyOperation::raiseSourceError(result, remote);
    using Location = TLFSFileCopyOperation::Location;
    const Location remoteSide{remote, &rootRef, f.belowRoot(path)};
    // The joined path serves as the target's text. `localFolder` is passed by pointer and has to
    // stay open during the copy.
    const Location localSide{platform::path::stringByAppendingPathComponent(localFolderPath, name), &localFolder, name};
    const FSCopyOwner owner{uid, gid};
    TLFSFileCopyOperation operation;
    // A target name already in use is handled by the duplicate action: replacing is asked for only
    // when the caller allows it.
    operation.copyItem(remoteSide, localSide, delegate, &owner, mayReplaceFile ? kDupeActionReplace : kDupeActionStandard);
}

// Like upload(), with the caller's user and group in place of the manager's.
void TLMountableDeviceFileManager::uploadSetuidSetgid(const QString &localSource, const QString &path, uid_t uid,
                                                      gid_t gid, TLCopyCallbacks *delegate)
{
    transfer(true, localSource, path, uid, gid, delegate);
}

// Like download(), with the caller's user and group, for files whose local owner differs from the
// owner kept on the volume.
void TLMountableDeviceFileManager::downloadSetuidSetgid(const QString &localTarget, const QString &path, uid_t uid,
                                                        gid_t gid, TLCopyCallbacks *delegate)
{
    transfer(false, localTarget, path, uid, gid, delegate);
}
