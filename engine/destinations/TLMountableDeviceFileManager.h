#pragma once

#include "engine/destinations/TLDeviceFileManagement.h"

#include <QVariantMap>

#include <memory>
#include <mutex>

namespace platform::fs {
class FileRef;
class MountTable;
}
class TLMountableDeviceFolder;

// Exception name of a transfer the destination volume cannot take (invalid characters).
inline constexpr QLatin1StringView kTLMountableDeviceFileManagerException{"TLMountableDeviceFileManagerException"};

// The file manager of a folder on a mounted volume (TLDeviceFileManagement): the plan's folder
// is the root path (the destination directory) joined with the device root path
// (["Tolvane" /] plan folder name). Its TLMountableDevice sets the fields.
//
// Paths: the root path is resolved as any path is (links followed), since the device chose it;
// everything below it, the device root path included, is opened one component at a time
// without following a symbolic link and without "..", so that a link or name planted on a
// volume other users can write to never sends the daemon (running as root) elsewhere. A
// relative path with a ".." component, or reaching through a link, fails like a missing one.
//
// Ownership: folders made by folder creation and files written by createFile() get the owner
// uid/gid unless the volume ignores ownership; the target of every copy gets its owner in any
// case, set on the new file's descriptor before it gets its name. folderAtPathWithOwners() gives
// the folders below the plan folder the owners and modes its caller asks for (an upload: those of
// the source folders), where the volume keeps owners.
//
// Thread-safety: the fields are read and written under one mutex, so that the device may
// apply new settings while a transfer or a timer runs; every operation otherwise works only on
// the file system and may run on any thread.
class TLMountableDeviceFileManager : public TLDeviceFileManagement {
public:
    // Owner: the process's user and group; no paths; no path limit.
    TLMountableDeviceFileManager();
    ~TLMountableDeviceFileManager() override;

    QString mountPath() const;
    void setMountPath(const QString &path);
    QString rootPath() const override;
    void setRootPath(const QString &path);
    QString deviceRootPath() const;
    void setDeviceRootPath(const QString &path);
    // rootPath() joined with deviceRootPath(); null while the root path is.
    QString fullPath() const;
    qint32 uid() const;
    void setUID(qint32 uid);
    qint32 gid() const;
    void setGID(qint32 gid);
    quint32 maxFilePathLength() const override;
    void setMaxFilePathLength(quint32 length) override;

    // TLDeviceFileManagement.
    // True when length(path) + length(root path) + length(device root path) + 2 fits the
    // limit, so always false until a limit was set.
    bool canUploadFile(const QString &path) const override;
    bool versionsFromFileManager() const override { return false; }
    quint32 versionsCountForPath(const QString &) const override { return 0; }
    // The record of the volume at the mount path. Kept while the mount table shows no mount or
    // unmount and the mount path stays the same (when it is a mount point of the table).
    TLFileSystemInfo fileSystemInfo() const override;
    bool supportsDiskSpaceInfo() const override { return true; }
    // From statvfs(2) of the plan's folder (fullPath()), or of the mount path while that folder
    // cannot be read; none without a mount path. Free is what unprivileged users may still write
    // (f_bavail), total the size, used the difference.
    std::optional<TLDiskSpaceInfo> diskSpaceInfo() const override;
    bool fsIgnoresOwnership() const override;

    // A TLMountableDeviceFolder: the folder opened below the root as any path is (no link, no
    // ".."), made first with its missing parents when asked (createRecursiveDirectoryAtPath()).
    std::unique_ptr<TLDeviceFolder> folderAtPath(const QString &path, TLFolderLookup lookup) override;
    // Unless the volume ignores ownership: walks the path one folder at a time (the device root
    // path's folders made as folderAtPath() makes them), each missing folder made with mode
    // 0700, then given its owner and mode; a folder found is given them when its differ.
    std::unique_ptr<TLDeviceFolder> folderAtPathWithOwners(const QString &path, const TLFolderOwners &owners) override;
    bool createDirectoryAtPath(const QString &path) override;
    bool createRecursiveDirectoryAtPath(const QString &path) override;
    bool deleteRecursiveDirectoryAtPath(const QString &path) override;
    bool existsDirectory(const QString &path) const override;
    bool existsFile(const QString &path) const override;
    // Written under a random temporary name, flushed to disk and renamed over the old file.
    bool createFile(const QString &path, const QByteArray &content) override;
    // The same without the flush.
    bool createFileUnsynced(const QString &path, const QByteArray &content) override;
    // The data fork of a regular file; a link or anything else answers nullopt.
    std::optional<QByteArray> contentOfFile(const QString &path) const override;
    // Both remove a file, a link or a folder with everything in it; a locked item is left and
    // fails the removal (unlockFSItem() first).
    bool removeDirectory(const QString &path) override;
    bool removeFile(const QString &path) override;
    // True without touching anything when newName is the current name; false when newName is
    // not a plain name or an item of that name exists.
    bool renameFile(const QString &path, const QString &newName) override;
    bool replaceFile(const QString &path, const QString &newName) override;
    // syncfs(2) of the file system holding the root: one flush for everything written there.
    bool syncWrites() override;
    quint64 fileSize(const QString &path) const override;
    QDateTime fileDate(const QString &path) const override;
    void setFileDate(const QString &path, const QDateTime &date) override;
    bool unlockFSItem(const QString &path) override;
    bool hasReadPermission(const QString &path) const override;
    bool hasWritePermission(const QString &path) const override;
    bool hasExecutePermission(const QString &path) const override;

    QStringList filesAtPath(const QString &path) const override;
    QStringList directoriesAtPath(const QString &path) const override;
    void itemsAtPathFilesDirectories(const QString &path, QStringList *files, QStringList *directories) const override;

    // Transfer check, then the fork-preserving copy (TLFSFileCopyOperation), whose exceptions
    // propagate.
    void upload(const QString &localSource, const QString &path, TLCopyCallbacks *delegate) override;
    void download(const QString &localTarget, const QString &path, TLCopyCallbacks *delegate) override;
    void uploadSetuidSetgid(const QString &localSource, const QString &path, uid_t uid, gid_t gid,
                            TLCopyCallbacks *delegate) override;
    void downloadIntoFolder(const platform::fs::FileRef &localFolder, const QString &localFolderPath, const QString &name,
                            const QString &path, uid_t uid, gid_t gid, TLCopyCallbacks *delegate, bool mayReplaceFile) override;
    void downloadSetuidSetgid(const QString &localTarget, const QString &path, uid_t uid, gid_t gid,
                              TLCopyCallbacks *delegate) override;

    // Raises when the destination volume's file-system type cannot take a copy from source to
    // target (absolute paths): "TLFileSizeTooLargeException" for a size beyond the type's file
    // or volume limit (an unknown size passes), kTLMountableDeviceFileManagerException for a
    // character the type refuses, "TLFileNameTooLargeException" for a name beyond its length
    // (UTF-16 units, and 255 bytes), "TLFilePathTooLargeException" for a path beyond its
    // length. Each with a TLErrorInfo for the source path.
    void checkValidTransfer(const QString &source, const QString &target) const;

    // Whether path is exactly the mount point of the file system that holds it.
    static bool isValidMountPoint(const QString &path);
    // Names of the items of the folder at path (relative to the mount path, not to the plan
    // folder) whose type is one of the given names ("NSFileTypeRegular",
    // "NSFileTypeDirectory", "NSFileTypeSymbolicLink", "NSFileTypeSocket",
    // "NSFileTypeCharacterSpecial", "NSFileTypeBlockSpecial", "NSFileTypeUnknown").
    QStringList itemsAtPathOfType(const QString &path, const QStringList &types) const;
    // Error handler for file-manager operations: logs "File manager encountered an
    // error:\n<error>" and answers false (do not proceed).
    bool fileManager(const QVariantMap &errorInfo) const;

private:
    friend class TLMountableDeviceFolder;
    struct Fields;
    Fields fields() const;
    // fullPath() with _mutex held.
    QString fullPathLocked() const;
    void transfer(bool upload, const QString &local, const QString &path, uid_t uid, gid_t gid,
                  TLCopyCallbacks *delegate);
    bool createFolder(const platform::fs::FileRef &parent, const QByteArray &name, bool setOwner,
                      platform::fs::FileRef *made) const;
    // The folder name in parent, made when missing, with the owner and mode given (see
    // folderAtPathWithOwners()).
    bool folderWithOwner(const platform::fs::FileRef &parent, const QByteArray &name, const TLFolderOwners::Owner &owner,
                         platform::fs::FileRef *folder) const;
    // The folder holding the item at path, and the item's name; nullptr when it cannot be
    // reached or the path names the root itself.
    std::unique_ptr<TLMountableDeviceFolder> parentFolder(const QString &path, QString *name) const;
    // createFile() (sync) and createFileUnsynced(), in the item's parent folder.
    bool writeFile(const QString &path, const QByteArray &content, bool sync);
    // Logs why a file written whole could not be; answers false.
    static bool fileNotCreated(const QString &error, const QByteArray &content);
    // checkValidTransfer() with the source's size as known (nullopt: unknown, passes).
    void checkTransfer(const QString &source, const QString &target, std::optional<quint64> sourceSize) const;
    // The same against the volume's kind as the caller read it (fileSystemInfo()).
    static void checkTransfer(const TLFileSystemInfo &info, const QString &source, const QString &target,
                              std::optional<quint64> sourceSize);
    // The size of the local item at path, not following a link; nullopt when it cannot be read.
    static std::optional<quint64> localFileSize(const QString &path);

    mutable std::mutex _mutex;
    QString _mountPath;      // guarded by _mutex
    QString _rootPath;       // guarded by _mutex
    QString _deviceRootPath; // guarded by _mutex
    qint32 _uid;             // guarded by _mutex
    qint32 _gid;             // guarded by _mutex
    quint32 _maxFilePathLength = 0; // guarded by _mutex
    // The last fileSystemInfo(): its mount path and the mount table it was read under.
    mutable QString _infoMountPath;                                  // guarded by _mutex
    mutable std::shared_ptr<const platform::fs::MountTable> _infoTable; // guarded by _mutex
    mutable TLFileSystemInfo _info;                                  // guarded by _mutex
};
