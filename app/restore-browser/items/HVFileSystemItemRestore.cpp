/*
 * Retrieves chosen items of a backup tree into a destination folder, or with doIt false only works
 * out what a run would do. restoreIf() picks the folder or the file path from the item's state and
 * kind, and a real run reaches the target's folder through openTargetFolder(), working from open
 * folders instead of path strings. While an HVRestoreFolderCache lives, the items retrieved on its
 * thread share one opened destination and one opened root. Folders have to come before their
 * contents, since a target whose parent folder can't be reached is reported as failed.
 */
#include "app/restore-browser/items/HVFileSystemItem.h"

#include "engine/model/base/TLException.h"
#include "engine/model/copy/FSCopyFileObject.h"
#include "engine/model/copy/TLFSFileCopyOperation.h"
#include "platform/fs/FileRef.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hvapp {

namespace {

using platform::fs::FileRef;

const QString kDirectoryInTheWay = QStringLiteral("Unable to overwrite a directory with a file");

// "/a/b" -> "a/b".
QString relativeOf(const QString &pathFromRoot)
{
    QString relative = pathFromRoot;
    // A path of slashes alone ends up empty, which restoreFolderIf() takes as the destination
    // itself.
    while (relative.startsWith(u'/'))
        relative.remove(0, 1);
    return relative;
}

QString parentOf(const QString &relative)
{
    // "a/b/c" has its last slash at 3 and gives "a/b"; a bare "c" has none and gives a null
    // string, so openTargetFolder() descends by an empty path.
    const qsizetype slash = relative.lastIndexOf(u'/');
    return slash < 0 ? QString() : relative.left(slash);
}

QString nameOf(const QString &relative)
{
    return relative.section(u'/', -1);
}

// The folders one retrieve run opened, kept for its next items (HVRestoreFolderCache).
struct OpenedFolders {
    QString destination;
    FileRef destinationRef;
    QString root;
    FileRef rootRef;
};
// Null while no HVRestoreFolderCache lives on this thread; the lookups below then fill the
// caller's own FileRef.
thread_local OpenedFolders *tOpenedFolders = nullptr;

// The destination folder, resolved (links in its path followed, as the user chose it), or kept
// from the run's earlier items; null when it cannot be opened.
const FileRef *destinationFolder(const QString &destination, FileRef *own)
{
    // The path alone is not enough: after a failed resolve it may still be that of an earlier
    // folder, so the descriptor is checked too.
    if (tOpenedFolders && tOpenedFolders->destinationRef.fd() >= 0 && tOpenedFolders->destination == destination)
        return &tOpenedFolders->destinationRef;
    FileRef *into = tOpenedFolders ? &tOpenedFolders->destinationRef : own;
    *into = FileRef();
    if (FileRef::resolve(QFile::encodeName(destination), into) != 0)
        return nullptr;
    if (tOpenedFolders)
        tOpenedFolders->destination = destination;
    // The result points into the cache or at own, so own has to outlive its use.
    return into;
}

// The tree's root folder, not followed when it is a link, or kept from the run's earlier items.
const FileRef *rootFolder(const QString &root, FileRef *own)
{
    if (tOpenedFolders && tOpenedFolders->rootRef.fd() >= 0 && tOpenedFolders->root == root)
        return &tOpenedFolders->rootRef;
    FileRef *into = tOpenedFolders ? &tOpenedFolders->rootRef : own;
    *into = FileRef();
    if (FileRef::resolveNoFollow(QFile::encodeName(root), into) != 0)
        return nullptr;
    // Recorded only after the folder was opened, so a failed attempt is never matched by its path
    // later.
    if (tOpenedFolders)
        tOpenedFolders->root = root;
    return into;
}

// The folder of the target, reached below destination without following a link.
bool openTargetFolder(const QString &destination, const QString &relative, FileRef *ownDestination, FileRef *folder)
{
    const FileRef *destinationRef = destinationFolder(destination, ownDestination);
    return destinationRef && FileRef::descend(*destinationRef, QFile::encodeName(parentOf(relative)), folder) == 0;
}

} // namespace

// Caches nest: the outer one is remembered and the new one starts empty. Since the pointer belongs
// to the thread, a cache has to be destroyed on the thread that made it, the innermost first.
HVRestoreFolderCache::HVRestoreFolderCache() : _previous(tOpenedFolders)
{
    tOpenedFolders = new OpenedFolders;
}

HVRestoreFolderCache::~HVRestoreFolderCache()
{
    delete tOpenedFolders;
    tOpenedFolders = static_cast<OpenedFolders *>(_previous);
}

const HVFileSystemItem &HVFileSystemItem::root() const
{
    const HVFileSystemItem *item = this;
    while (item->_parent)
        item = item->_parent;
    return *item;
}

HVRestoreResult HVFileSystemItem::restoreIf(bool doIt, const QString &destination, HVFileSystemItemRestoreHandler *handler)
{
    // A version goes back under its file's path, not under its dated name.
    const QString fromRoot = isVersion() && _parent ? _parent->fullPathRelativeToRoot() : fullPathRelativeToRoot();
    HVRestoreResult none;
    none.success = true;
    // An unchecked item is a success with no action, so a caller doesn't count it as a failure.
    if (_state == 0)
        return none;
    if (_isFolder && !isVersion())
        return restoreFolderIf(doIt, destination, relativeOf(fromRoot));
    if (!isVersion() && _children && !_children->empty())
        return none; // its versions are visited on their own
    return restoreFileIf(doIt, destination, relativeOf(fromRoot), handler);
}

HVRestoreResult HVFileSystemItem::restoreFolderIf(bool doIt, const QString &destination, const QString &target)
{
    HVRestoreResult result;
    result.action = kRestoreActionCreateDirectory;
    result.success = true;
    // A dry run reports the action even when the folder is already there. An empty target needs no
    // creating.
    if (!doIt || target.isEmpty())
        return result;
    FileRef destinationRef, folder;
    if (!openTargetFolder(destination, target, &destinationRef, &folder)) {
        result.success = false;
        return result;
    }
    const QByteArray name = QFile::encodeName(nameOf(target));
    struct stat there {};
    if (::fstatat(folder.fd(), name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
        // An existing folder is fine. A link fails here even when it leads to a folder, because
        // AT_SYMLINK_NOFOLLOW looks at the link itself.
        result.success = S_ISDIR(there.st_mode);
        return result;
    }
    // Makes a single level; the process's umask narrows the 0777.
    result.success = ::mkdirat(folder.fd(), name.constData(), 0777) == 0;
    return result;
}

HVRestoreResult HVFileSystemItem::restoreFileIf(bool doIt, const QString &destination, const QString &target,
                                                HVFileSystemItemRestoreHandler *handler)
{
    HVRestoreResult result;
    result.action = kRestoreActionCopyFile;
    _errMessage.clear();
    struct stat source {};
    // A failed look leaves newFileSize at 0 and doesn't end the method. With a source of 500 bytes
    // over a target of 200, deltaBytes() gives 300.
    if (::lstat(QFile::encodeName(fullPath()).constData(), &source) == 0)
        result.newFileSize = source.st_size;

    struct stat there {};
    // A dry run writes nothing: one look at the target's path is enough for its counts.
    if (!doIt) {
        const bool exists = ::lstat(QFile::encodeName(destination + u'/' + target).constData(), &there) == 0;
        if (exists && S_ISDIR(there.st_mode)) {
            result.errMessage = kDirectoryInTheWay;
            return result;
        }
        if (exists)
            result.originalFileSize = there.st_size;
        result.success = true;
        return result;
    }
    FileRef destinationRef, folder;
    const bool reached = openTargetFolder(destination, target, &destinationRef, &folder);
    // exists implies reached, so folder's descriptor is used only after it was opened, and the
    // fields of there are read only when filled.
    const bool exists = reached && ::fstatat(folder.fd(), QFile::encodeName(nameOf(target)).constData(), &there,
                                             AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(there.st_mode)) {
        result.errMessage = kDirectoryInTheWay;
        return result;
    }
    if (exists)
        result.originalFileSize = there.st_size;
    if (!reached) {
        _errMessage = QStringLiteral("Destination folder doesn't exist");
        result.errMessage = _errMessage;
        return result;
    }
    // A skipped file counts as done.
    if (exists && handler && !handler->shouldOverwritePath(destination + u'/' + target)) {
        result.success = true;
        return result;
    }

    // Declared out here because the source location below keeps a pointer to it until the copy is
    // done.
    FileRef ownRoot;
    const HVFileSystemItem &top = root();
    const FileRef *rootRef = rootFolder(top.relativePath(), &ownRoot);
    if (!rootRef) {
        _errMessage = QStringLiteral("Source file doesn't exist");
        result.errMessage = _errMessage;
        return result;
    }
    // The source is found by its stored path, while target carries the path to write, so the two
    // can differ in name.
    const TLFSFileCopyOperation::Location from{fullPath(), rootRef, relativeOf(storedPathRelativeToRoot())};
    // The target's folder was reached below the destination already; the copy starts there.
    const TLFSFileCopyOperation::Location to{destination + u'/' + target, &folder, nameOf(target)};
    const FSCopyOwner owner{::getuid(), ::getgid()};
    try {
        TLFSFileCopyOperation copy;
        copy.setTemporaryNamePrefix(kTmpFilenameForCopy);
        // Replacing is asked for only when something was found at the target and the handler, if
        // there is one, agreed.
        copy.copyItem(from, to, nullptr, &owner, exists ? kDupeActionReplace : kDupeActionStandard);
        result.success = true;
    } catch (const TLException &error) {
        // success is still false from its default, so the reason is all that has to be filled in.
        // Other exception types pass through to the caller.
        _errMessage = error.reason();
        result.errMessage = _errMessage;
    }
    return result;
}

} // namespace hvapp
