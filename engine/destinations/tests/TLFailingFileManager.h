#pragma once

#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLDeviceFolder.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"

#include <QList>
#include <QString>

#include <mutex>

// A destination file manager for tests that passes every call on to another one and makes one
// chosen call fail: the nth call (from 1) of a named operation answers as a failure of that
// operation does (false, nullopt, kUnknownFileSize, a null date, empty listings; a transfer
// raises TLException kTLCopyFailedException), without reaching the wrapped manager. Every call
// of an operation that can fail is recorded in order, so that a test can first record what a
// piece of code asks of the destination and then fail each of those calls in turn. The
// manager's own settings (root, limits, capabilities) pass through unrecorded.
//
// Operation names are the protocol's function names ("existsFile", "createFileUnsynced",
// "upload", ...). The folders it hands out (folderAtPath()) wrap the wrapped manager's own and
// record their calls the same way, under TLDeviceFolder's function names with the item's path
// ("itemStatus", "renameFile", ...); a failing itemStatus answers Unreadable. Thread-safe; the
// wrapped manager is not owned and must outlive the wrapper and its folders.
class TLFailingFileManager final : public TLDeviceFileManagement {
public:
    struct Call {
        QString operation;
        int nth = 0; // the how-many-th call of that operation
        QString path;
        bool operator==(const Call &) const = default;
    };

    explicit TLFailingFileManager(TLDeviceFileManagement &target) : _target(target) {}

    // Fails the nth call of `operation` from now on (counts start again); an empty name fails
    // nothing. Clears the record.
    void failCall(const QString &operation, int nth)
    {
        std::lock_guard lock(_mutex);
        _failOperation = operation;
        _failNth = nth;
        _failed = false;
        _calls.clear();
    }
    QList<Call> calls() const
    {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    // Whether the chosen call came (and failed).
    bool failed() const
    {
        std::lock_guard lock(_mutex);
        return _failed;
    }

    QString rootPath() const override { return _target.rootPath(); }
    quint32 maxFilePathLength() const override { return _target.maxFilePathLength(); }
    void setMaxFilePathLength(quint32 length) override { _target.setMaxFilePathLength(length); }
    bool canUploadFile(const QString &path) const override
    {
        return !fails(u"canUploadFile", path) && _target.canUploadFile(path);
    }
    bool versionsFromFileManager() const override { return _target.versionsFromFileManager(); }
    quint32 versionsCountForPath(const QString &path) const override { return _target.versionsCountForPath(path); }
    TLFileSystemInfo fileSystemInfo() const override { return _target.fileSystemInfo(); }
    bool supportsDiskSpaceInfo() const override { return _target.supportsDiskSpaceInfo(); }
    std::optional<TLDiskSpaceInfo> diskSpaceInfo() const override
    {
        if (fails(u"diskSpaceInfo", QString()))
            return std::nullopt;
        return _target.diskSpaceInfo();
    }
    bool fsIgnoresOwnership() const override { return _target.fsIgnoresOwnership(); }

    std::unique_ptr<TLDeviceFolder> folderAtPath(const QString &path, TLFolderLookup lookup) override
    {
        if (fails(u"folderAtPath", path))
            return nullptr;
        std::unique_ptr<TLDeviceFolder> target = _target.folderAtPath(path, lookup);
        return target ? std::make_unique<Folder>(*this, std::move(target)) : nullptr;
    }
    bool createDirectoryAtPath(const QString &path) override
    {
        return !fails(u"createDirectoryAtPath", path) && _target.createDirectoryAtPath(path);
    }
    bool createRecursiveDirectoryAtPath(const QString &path) override
    {
        return !fails(u"createRecursiveDirectoryAtPath", path) && _target.createRecursiveDirectoryAtPath(path);
    }
    bool deleteRecursiveDirectoryAtPath(const QString &path) override
    {
        return !fails(u"deleteRecursiveDirectoryAtPath", path) && _target.deleteRecursiveDirectoryAtPath(path);
    }
    bool existsDirectory(const QString &path) const override
    {
        return !fails(u"existsDirectory", path) && _target.existsDirectory(path);
    }
    bool existsFile(const QString &path) const override
    {
        return !fails(u"existsFile", path) && _target.existsFile(path);
    }
    bool createFile(const QString &path, const QByteArray &content) override
    {
        return !fails(u"createFile", path) && _target.createFile(path, content);
    }
    bool createFileUnsynced(const QString &path, const QByteArray &content) override
    {
        return !fails(u"createFileUnsynced", path) && _target.createFileUnsynced(path, content);
    }
    std::optional<QByteArray> contentOfFile(const QString &path) const override
    {
        if (fails(u"contentOfFile", path))
            return std::nullopt;
        return _target.contentOfFile(path);
    }
    bool removeDirectory(const QString &path) override
    {
        return !fails(u"removeDirectory", path) && _target.removeDirectory(path);
    }
    bool removeFile(const QString &path) override { return !fails(u"removeFile", path) && _target.removeFile(path); }
    bool renameFile(const QString &path, const QString &newName) override
    {
        return !fails(u"renameFile", path) && _target.renameFile(path, newName);
    }
    bool syncWrites() override { return !fails(u"syncWrites", QString()) && _target.syncWrites(); }
    bool replaceFile(const QString &path, const QString &newName) override
    {
        return !fails(u"replaceFile", path) && _target.replaceFile(path, newName);
    }
    quint64 fileSize(const QString &path) const override
    {
        return fails(u"fileSize", path) ? kUnknownFileSize : _target.fileSize(path);
    }
    QDateTime fileDate(const QString &path) const override
    {
        return fails(u"fileDate", path) ? QDateTime() : _target.fileDate(path);
    }
    void setFileDate(const QString &path, const QDateTime &date) override
    {
        if (!fails(u"setFileDate", path))
            _target.setFileDate(path, date);
    }
    bool unlockFSItem(const QString &path) override
    {
        return !fails(u"unlockFSItem", path) && _target.unlockFSItem(path);
    }
    bool hasReadPermission(const QString &path) const override
    {
        return !fails(u"hasReadPermission", path) && _target.hasReadPermission(path);
    }
    bool hasWritePermission(const QString &path) const override
    {
        return !fails(u"hasWritePermission", path) && _target.hasWritePermission(path);
    }
    bool hasExecutePermission(const QString &path) const override
    {
        return !fails(u"hasExecutePermission", path) && _target.hasExecutePermission(path);
    }

    QStringList filesAtPath(const QString &path) const override
    {
        return fails(u"filesAtPath", path) ? QStringList() : _target.filesAtPath(path);
    }
    QStringList directoriesAtPath(const QString &path) const override
    {
        return fails(u"directoriesAtPath", path) ? QStringList() : _target.directoriesAtPath(path);
    }
    void itemsAtPathFilesDirectories(const QString &path, QStringList *files, QStringList *directories) const override
    {
        if (!fails(u"itemsAtPathFilesDirectories", path))
            _target.itemsAtPathFilesDirectories(path, files, directories);
    }

    void upload(const QString &localSource, const QString &path, TLCopyCallbacks *delegate) override
    {
        raiseIfFails(u"upload", localSource, path);
        _target.upload(localSource, path, delegate);
    }
    void download(const QString &localTarget, const QString &path, TLCopyCallbacks *delegate) override
    {
        raiseIfFails(u"download", localTarget, path);
        _target.download(localTarget, path, delegate);
    }
    void uploadSetuidSetgid(const QString &localSource, const QString &path, uid_t uid, gid_t gid,
                            TLCopyCallbacks *delegate) override
    {
        raiseIfFails(u"uploadSetuidSetgid", localSource, path);
        _target.uploadSetuidSetgid(localSource, path, uid, gid, delegate);
    }
    void downloadSetuidSetgid(const QString &localTarget, const QString &path, uid_t uid, gid_t gid,
                              TLCopyCallbacks *delegate) override
    {
        raiseIfFails(u"downloadSetuidSetgid", localTarget, path);
        _target.downloadSetuidSetgid(localTarget, path, uid, gid, delegate);
    }

private:
    // A folder of the wrapped manager, its calls recorded and failed as the manager's are.
    class Folder final : public TLDeviceFolder {
    public:
        Folder(TLFailingFileManager &manager, std::unique_ptr<TLDeviceFolder> target)
            : TLDeviceFolder(manager, target->path()), _manager(manager), _folder(std::move(target))
        {
        }
        ItemStatus itemStatus(const QString &name) const override
        {
            if (!fails(u"itemStatus", name))
                return _folder->itemStatus(name);
            ItemStatus unreadable;
            unreadable.type = ItemType::Unreadable;
            return unreadable;
        }
        std::optional<QByteArray> contentOfFile(const QString &name) const override
        {
            if (fails(u"contentOfFile", name))
                return std::nullopt;
            return _folder->contentOfFile(name);
        }
        bool createFileUnsynced(const QString &name, const QByteArray &content) override
        {
            return !fails(u"createFileUnsynced", name) && _folder->createFileUnsynced(name, content);
        }
        // A new file fails as any other file write does.
        NewFile createNewFileUnsynced(const QString &name, const QByteArray &content) override
        {
            return fails(u"createFileUnsynced", name) ? NewFile::Failed : _folder->createNewFileUnsynced(name, content);
        }
        bool removeFile(const QString &name) override { return !fails(u"removeFile", name) && _folder->removeFile(name); }
        bool renameFile(const QString &name, const QString &newName) override
        {
            return !fails(u"renameFile", name) && _folder->renameFile(name, newName);
        }
        bool replaceFile(const QString &name, const QString &newName) override
        {
            return !fails(u"replaceFile", name) && _folder->replaceFile(name, newName);
        }
        void upload(const TLUploadSource &source, const QString &name, TLCopyCallbacks *delegate) override
        {
            _manager.raiseIfFails(u"upload", source.path, pathOf(name));
            _folder->upload(source, name, delegate);
        }
        // A copy under a free name fails as any other copy does.
        bool uploadUnderFreeName(const TLUploadSource &source, const QString &name, TLCopyCallbacks *delegate) override
        {
            _manager.raiseIfFails(u"upload", source.path, pathOf(name));
            return _folder->uploadUnderFreeName(source, name, delegate);
        }

    private:
        bool fails(QStringView operation, const QString &name) const { return _manager.fails(operation, pathOf(name)); }

        TLFailingFileManager &_manager;
        const std::unique_ptr<TLDeviceFolder> _folder;
    };

    // Records the call; true when it is the one to fail.
    bool fails(QStringView operation, const QString &path) const
    {
        std::lock_guard lock(_mutex);
        int nth = 1;
        for (const Call &call : std::as_const(_calls))
            nth += call.operation == operation ? 1 : 0;
        _calls.append(Call{operation.toString(), nth, path});
        if (operation != _failOperation || nth != _failNth)
            return false;
        _failed = true;
        return true;
    }
    void raiseIfFails(QStringView operation, const QString &local, const QString &path) const
    {
        if (fails(operation, path))
            TLException::raiseErrInfoReason(
                kTLCopyFailedException,
                TLErrorInfo::errorInfoWithPath(local, QStringLiteral("Unable to copy file to destination - I/O error")),
                QStringLiteral("The test failed this transfer"));
    }

    TLDeviceFileManagement &_target;
    mutable std::mutex _mutex;
    QString _failOperation;      // guarded by _mutex
    int _failNth = 0;            // guarded by _mutex
    mutable bool _failed = false;   // guarded by _mutex
    mutable QList<Call> _calls;     // guarded by _mutex
};
