#pragma once

#include "engine/destinations/TLDeviceFolder.h"
#include "engine/model/files/TLFileSystemInfo.h"
#include "platform/fs/FileRef.h"

class TLMountableDeviceFileManager;

// A folder of a mounted volume's plan folder (TLDeviceFolder), held by a descriptor: every call
// works on the items of that folder by name, relative to the descriptor and never through a
// symbolic link, so that nothing is looked up from the volume's root again. The mounted-volume
// file manager answers its path operations through one of these too, made for the item's
// parent folder.
//
// Files written whole (createFile(), createFileUnsynced()) are written without a name where
// the file system allows it (else under a random hidden name), named once whole and renamed
// over the old file, so that a writer killed part-way leaves nothing; they get the manager's
// owner unless the volume ignores ownership, and mode 0644.
//
// The manager must outlive the folder; see TLDeviceFolder for the rest of the contract.
class TLMountableDeviceFolder final : public TLDeviceFolder {
public:
    // `folder` references the folder at path (relative to the plan folder) of manager.
    TLMountableDeviceFolder(TLMountableDeviceFileManager &manager, const QString &path, platform::fs::FileRef folder);
    ~TLMountableDeviceFolder() override;

    const platform::fs::FileRef &ref() const { return _folder; }

    ItemStatus itemStatus(const QString &name) const override;
    // Opened from this folder's descriptor, a link refused as the manager's look-ups refuse one.
    std::unique_ptr<TLDeviceFolder> existingSubfolder(const QString &name) const override;
    // One bulk listing of the descriptor (an entry whose type the listing does not give is
    // looked at without following a link).
    void fileNamesInto(QByteArray &names) const override;
    std::optional<QByteArray> contentOfFile(const QString &name) const override;
    std::optional<QByteArray> contentOfSmallFile(const QString &name, quint64 maxSize, ItemStatus *found) const override;
    // Flushed to disk before it takes the name.
    bool createFile(const QString &name, const QByteArray &content);
    bool createFileUnsynced(const QString &name, const QByteArray &content) override;
    // Written unnamed and linked in (where the file system has no unnamed files: written under
    // a temporary name and moved, never replacing).
    NewFile createNewFileUnsynced(const QString &name, const QByteArray &content) override;
    // A locked item is left and fails the removal.
    bool removeFile(const QString &name) override;
    bool renameFile(const QString &name, const QString &newName) override;
    bool replaceFile(const QString &name, const QString &newName) override;
    // The manager's transfer check against the volume's kind (read by the first upload into the
    // folder), then the fork-preserving copy (TLFSFileCopyOperation) from the source's
    // descriptor (from its path when it has none), owned by the manager's owner; its exceptions
    // propagate.
    void upload(const TLUploadSource &source, const QString &name, TLCopyCallbacks *delegate) override;
    // The same from the source's descriptor, the copy written unnamed and linked in under the
    // name only when nothing has it (kDupeActionNewUnnamedOnly); false without one.
    bool uploadUnderFreeName(const TLUploadSource &source, const QString &name, TLCopyCallbacks *delegate) override;
    // The fork-preserving copy from the file name of this folder, never through a link.
    void downloadIntoFolder(const platform::fs::FileRef &localFolder, const QString &localFolderPath,
                            const QString &localName, const QString &name, uid_t uid, gid_t gid,
                            TLCopyCallbacks *delegate, bool mayReplaceFile) override;
    // Opened from this folder's descriptor (O_NOFOLLOW, O_NONBLOCK), its status read through it.
    int openForDownload(const QString &name, struct statx *status) const override;
    // The fork-preserving copy from that descriptor: nothing of the source is looked up again.
    void downloadOpened(int fd, const struct statx &status, const QString &name, const platform::fs::FileRef &localFolder,
                        const QString &localFolderPath, const QString &localName, uid_t uid, gid_t gid,
                        TLCopyCallbacks *delegate, bool mayReplaceFile) override;

private:
    // The whole file under the name; a taken name is replaced in one step when mayReplace, else
    // left (Taken).
    NewFile writeFile(const QString &name, const QByteArray &content, bool sync, bool mayReplace);
    // The folder's status (with its birth time), read by the first copy into it and kept for
    // the next ones: a folder is held for the files of one batch; nullptr when it cannot be read.
    const struct statx *copyFolderStatus();
    // The volume's kind every upload into the folder is checked against, asked once: the
    // folder's descriptor keeps the copies on the volume it was opened on, whatever is mounted
    // at the mount point meanwhile.
    const TLFileSystemInfo &transferInfo();
    // The item's absolute path, for logs.
    QString absolutePathOf(const QString &name) const;

    TLMountableDeviceFileManager &_manager;
    const platform::fs::FileRef _folder;
    std::optional<struct statx> _copyFolderStatus; // see copyFolderStatus()
    std::optional<TLFileSystemInfo> _transferInfo; // see transferInfo()
};
