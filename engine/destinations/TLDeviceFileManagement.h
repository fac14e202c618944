#pragma once

#include "engine/model/copy/TLCopyCallbacks.h"
#include "engine/model/files/TLFileSystemInfo.h"
#include "engine/model/plans/TLDiskSpaceInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace platform::fs {
class FileRef;
}

class TLDeviceFolder;

// Who owns the folders on the way to a folder (TLDeviceFileManagement::folderAtPathWithOwners()),
// on a destination that keeps owners.
struct TLFolderOwners {
    struct Owner {
        uid_t uid = 0;
        gid_t gid = 0;
        mode_t mode = 0; // permission bits (07777)
    };
    // The owner and mode of the folder named by the path's first `components` components (1: the
    // first); nullopt: the file manager's owner with mode 0700.
    std::function<std::optional<Owner>(qsizetype components)> of;
};

// What TLDeviceFileManagement::folderAtPath() does when the folder is not there.
enum class TLFolderLookup {
    Existing,      // answers no folder
    CreateMissing, // creates it and every missing parent, as createRecursiveDirectoryAtPath()
};

// The one protocol through which every read and write of a backup destination goes: the
// daemon's uploads, version renames, metadata files and destination checks, the restore
// service's listings and downloads, the plan-settings file and the devices' own probes. A
// device hands out its file manager; each kind of destination (a folder on a mounted volume,
// an FTP server, the photo sites) implements it.
//
// Paths: unless an operation says otherwise, a path is relative to the plan's folder on the
// destination and is joined to it as a path component (a leading "/" makes no difference). The
// local side of an upload or download is an absolute path on this machine.
//
// Failures: the bool operations answer false and never raise; fileSize() answers all ones,
// fileDate() a null date, contentOfFile() and diskSpaceInfo() nullopt when the item or volume
// cannot be read. Transfers raise TLException with a TLErrorInfo for the file.
//
// Thread-safety: implementations hold no lock of their own; one instance serves the plan's
// transfer thread, the restore workers and the daemon's timers at once, so every operation
// works only on the destination and on fields that change when the device's settings are
// applied.
class TLDeviceFileManagement {
public:
    static constexpr quint64 kUnknownFileSize = ~quint64(0);

    virtual ~TLDeviceFileManagement() = default;

    // Limits and versions.
    // The destination's root as the device set it.
    virtual QString rootPath() const = 0;
    // The longest path the destination takes; the device passes the measured limit after
    // every connection.
    virtual quint32 maxFilePathLength() const = 0;
    virtual void setMaxFilePathLength(quint32 length) = 0;
    // False when a file at that path cannot be stored (the daemon then records it as not
    // backed up because its path is too long).
    virtual bool canUploadFile(const QString &path) const = 0;
    // Whether the destination itself knows if a path has earlier versions; when false the
    // daemon keeps a version metadata file per file.
    virtual bool versionsFromFileManager() const = 0;
    // Number of earlier versions held for the path; asked only when versionsFromFileManager().
    virtual quint32 versionsCountForPath(const QString &path) const = 0;
    virtual TLFileSystemInfo fileSystemInfo() const = 0;
    virtual bool supportsDiskSpaceInfo() const = 0;
    // Free, used and total bytes; nullopt when they cannot be had.
    virtual std::optional<TLDiskSpaceInfo> diskSpaceInfo() const = 0;
    // Whether the destination ignores ownership.
    virtual bool fsIgnoresOwnership() const = 0;

    // Folders and files.
    virtual bool createDirectoryAtPath(const QString &path) = 0;
    // Creates the folder and every missing parent down from the plan folder.
    virtual bool createRecursiveDirectoryAtPath(const QString &path) = 0;
    // Removes the folder and then its parents up to the path's first component, each parent
    // only when it is empty.
    virtual bool deleteRecursiveDirectoryAtPath(const QString &path) = 0;
    // True only for an existing folder; "/" tests the plan folder itself.
    virtual bool existsDirectory(const QString &path) const = 0;
    // True only for an existing item that is not a folder.
    virtual bool existsFile(const QString &path) const = 0;
    // The folder at path, found once for a run of calls on the items in it (see
    // TLDeviceFolder); nullptr when there is no folder there (and it was not to be made, or
    // could not be) or it cannot be reached. The caller owns it and holds it only while the
    // run lasts. Without a form of its own a destination answers a folder that reaches every
    // item by its path.
    virtual std::unique_ptr<TLDeviceFolder> folderAtPath(const QString &path, TLFolderLookup lookup);
    // As folderAtPath(path, CreateMissing), where the destination keeps owners giving each
    // folder of the path (below the plan folder) the owner and mode owners.of() answers: a
    // folder made gets them before anything is put in it, one found with others is given them.
    // A destination that keeps no owners makes its folders as it always does.
    virtual std::unique_ptr<TLDeviceFolder> folderAtPathWithOwners(const QString &path, const TLFolderOwners &owners);
    // Writes the whole file, replacing any previous one. A null content fails.
    virtual bool createFile(const QString &path, const QByteArray &content) = 0;
    // As createFile(), still replacing the old file in one step, but without waiting for the
    // new content to reach the disk: for small files rewritten on every upload that the daemon
    // rebuilds when they are lost (the version metadata files). A destination that makes no
    // such distinction writes as createFile() does.
    virtual bool createFileUnsynced(const QString &path, const QByteArray &content) { return createFile(path, content); }
    virtual std::optional<QByteArray> contentOfFile(const QString &path) const = 0;
    // Removes the folder with everything in it.
    virtual bool removeDirectory(const QString &path) = 0;
    virtual bool removeFile(const QString &path) = 0;
    // Renames within the same folder; newName is a plain name.
    virtual bool renameFile(const QString &path, const QString &newName) = 0;
    // Makes what was written to the destination so far durable (a flush of the file system it
    // lives on), so that bookkeeping recorded afterwards never claims what a power cut lost.
    // False when it could not; a destination whose writes are durable once done answers true.
    virtual bool syncWrites() { return true; }
    // Renames a file within the same folder, replacing a file or link named newName in one
    // step, so that the name never goes missing; a folder of that name is never replaced.
    // A destination that cannot replace in one step answers false.
    virtual bool replaceFile(const QString &path, const QString &newName)
    {
        Q_UNUSED(path);
        Q_UNUSED(newName);
        return false;
    }
    // Size of the file's data in bytes; kUnknownFileSize when unknown.
    virtual quint64 fileSize(const QString &path) const = 0;
    // Modification date; a null date on error.
    virtual QDateTime fileDate(const QString &path) const = 0;
    // Sets the modification date; errors are ignored.
    virtual void setFileDate(const QString &path, const QDateTime &date) = 0;
    // Clears a locked flag so that the item can be replaced or removed.
    virtual bool unlockFSItem(const QString &path) = 0;
    // Whether the file manager's owner may read, write or search the item.
    virtual bool hasReadPermission(const QString &path) const = 0;
    virtual bool hasWritePermission(const QString &path) const = 0;
    virtual bool hasExecutePermission(const QString &path) const = 0;

    // Listings: names, in the order the destination lists them.
    // Regular files and symbolic links.
    virtual QStringList filesAtPath(const QString &path) const = 0;
    virtual QStringList directoriesAtPath(const QString &path) const = 0;
    // Appends files (regular files and links) to *files and folders to *directories in one
    // pass; either pointer may be null.
    virtual void itemsAtPathFilesDirectories(const QString &path, QStringList *files, QStringList *directories) const = 0;

    // Transfers: the whole file with all forks and metadata the destination can hold. The
    // delegate (not owned, may be null) sees progress and may replace each chunk before it is
    // written. Raise TLException on failure.
    virtual void upload(const QString &localSource, const QString &path, TLCopyCallbacks *delegate) = 0;
    virtual void download(const QString &localTarget, const QString &path, TLCopyCallbacks *delegate) = 0;
    // As above, with the given owner for what is written.
    virtual void uploadSetuidSetgid(const QString &localSource, const QString &path, uid_t uid, gid_t gid,
                                    TLCopyCallbacks *delegate) = 0;
    virtual void downloadSetuidSetgid(const QString &localTarget, const QString &path, uid_t uid, gid_t gid,
                                      TLCopyCallbacks *delegate) = 0;
    // Downloads the file at path as a new item `name` (one component) in a local folder the
    // caller resolved and holds open, owned by uid and gid from the start (the delegate may give
    // it other catalogue information before it is named, TLCopyCallbacks::willSetCatalog()). An
    // item of that name is never replaced, unless mayReplaceFile and it is a file or a link,
    // which the whole copy then replaces in one step; otherwise the download raises
    // kTLFileAlreadyExistsException and writes nothing. The restore service writes through this, so that the local folder is the one it
    // checked, whatever links appear on the way afterwards. A destination without it raises
    // kTLCopyFailedException. localFolderPath is where the caller found the folder; it names the
    // new item in errors and logs only (the copy goes through the descriptor).
    virtual void downloadIntoFolder(const platform::fs::FileRef &localFolder, const QString &localFolderPath,
                                    const QString &name, const QString &path, uid_t uid, gid_t gid,
                                    TLCopyCallbacks *delegate, bool mayReplaceFile);
};
