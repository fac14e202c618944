#pragma once

#include "engine/destinations/TLDeviceFileManagement.h"

// The answers of a destination that only takes uploads (the photo sites): nothing can be
// listed, read, downloaded, replaced or removed; folder and file operations succeed with
// nothing done; the path limit is stored and answered. Subclasses give the upload and, where
// the site keeps versions, their count.
class TLUploadOnlyFileManager : public TLDeviceFileManagement {
public:
    QString rootPath() const override { return QString(); }
    quint32 maxFilePathLength() const override { return _maxFilePathLength; }
    void setMaxFilePathLength(quint32 length) override { _maxFilePathLength = length; }
    bool canUploadFile(const QString &) const override { return true; }
    bool versionsFromFileManager() const override { return false; }
    quint32 versionsCountForPath(const QString &) const override { return 0; }
    TLFileSystemInfo fileSystemInfo() const override { return TLFileSystemInfo(); }
    bool supportsDiskSpaceInfo() const override { return false; }
    std::optional<TLDiskSpaceInfo> diskSpaceInfo() const override { return std::nullopt; }
    bool fsIgnoresOwnership() const override { return true; }
    bool createDirectoryAtPath(const QString &) override { return true; }
    bool createRecursiveDirectoryAtPath(const QString &) override { return true; }
    bool deleteRecursiveDirectoryAtPath(const QString &) override { return true; }
    bool existsDirectory(const QString &) const override { return true; }
    bool existsFile(const QString &) const override { return false; }
    bool createFile(const QString &, const QByteArray &) override { return true; }
    std::optional<QByteArray> contentOfFile(const QString &) const override { return std::nullopt; }
    bool removeDirectory(const QString &) override { return false; }
    bool removeFile(const QString &) override { return false; }
    bool renameFile(const QString &, const QString &) override { return true; }
    quint64 fileSize(const QString &) const override { return 0; }
    QDateTime fileDate(const QString &) const override { return QDateTime(); }
    void setFileDate(const QString &, const QDateTime &) override {}
    bool unlockFSItem(const QString &) override { return true; }
    bool hasReadPermission(const QString &) const override { return true; }
    bool hasWritePermission(const QString &) const override { return true; }
    bool hasExecutePermission(const QString &) const override { return true; }
    QStringList filesAtPath(const QString &) const override { return {}; }
    QStringList directoriesAtPath(const QString &) const override { return {}; }
    void itemsAtPathFilesDirectories(const QString &, QStringList *, QStringList *) const override {}
    void download(const QString &, const QString &, TLCopyCallbacks *) override {}
    // The owner is not used: the upload of the file.
    void uploadSetuidSetgid(const QString &localSource, const QString &path, uid_t, gid_t, TLCopyCallbacks *delegate) override
    {
        upload(localSource, path, delegate);
    }
    void downloadSetuidSetgid(const QString &, const QString &, uid_t, gid_t, TLCopyCallbacks *) override {}

private:
    quint32 _maxFilePathLength = 0;
};
