#pragma once

#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/ftp/TLFTPSession.h"

#include <QLatin1StringView>
#include <QSet>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Local notification (default centre, sender the manager, no user information) announcing,
// from a thread of its own, that the server connection was found lost. Once per connection.
inline constexpr QLatin1StringView kTLFileHostTargetFileManagerDisconnectedNotification{"FileHostTargetFileManagerDisconnected"};
// Exception names of a transfer that could not be made.
inline constexpr QLatin1StringView kTLFileHostTargetException{"TLFileHostTargetException"};
inline constexpr QLatin1StringView kTLFileHostTargetFileManagerException{"TLFileHostTargetFileManagerException"};

// The file manager of an FTP destination (TLDeviceFileManagement over one TLFTPSession). Every
// protocol path is taken relative to the plan's folder on the server (the device root path,
// relative to the account's login folder); the FTP device (plug-in FileHostTarget) sets the
// server, the account and that folder, and connects it.
//
// Side files: each file stored gets an AppleDouble side file (appledouble/) beside it, named "._"
// and the file's name without its own leading "." (so "notes" and ".notes" would share
// "._notes"). The side file is stored before the data and an upload whose side file cannot be
// stored fails; it follows its file through renames and removals and is applied to the local
// copy after each download. A resource fork continues the data's stream through the pre-write
// hook, so a file with one has its data stored first (removed again when the side file cannot
// follow), and a fork the hook enciphers is stored as an entry of its own, deciphered through
// the hook after the data on download; a clear fork (entry 2) is applied as it is. Since "._" names on the server always belong to side files, they
// are left out of listings, a file may not be given such a name, and a rename or replacement
// whose new name would share its side file with another file in the folder is refused.
//
// Renames: renameFile() never replaces (it answers false when the new name exists);
// replaceFile() renames over an existing file with RNFR/RNTO where the server allows it, and
// where the server refuses, removes the old file first and renames then (logged: not atomic).
// createFile() writes under a temporary name and renames over the old file, so an interrupted
// write never leaves a cut version list or settings file.
//
// Transfers run through the copy delegate: its progress and abort, and its pre-write hook, which
// enciphers the data and resource fork of a secure plan on upload and deciphers them on download. Downloads of side
// files and whole-file reads go to a private temporary folder (mkdtemp, files opened O_EXCL and
// O_NOFOLLOW). Not answered by a server, and so fixed: no disk space information, no versions,
// ownership ignored, every permission granted, no dates.
//
// Errors: transfers raise TLException ("TLFileHostTargetException" when not connected,
// "TLFileHostTargetFileManagerException" with an error record for the local path otherwise);
// everything else answers false, nullopt or kUnknownFileSize.
//
// Thread-safety: every server operation goes through the session, whose lock serialises them;
// the settings and the cache of folders found to exist have locks of their own. Operations that
// make several session calls are not atomic as a whole.
class TLFileHostTargetFileManager : public TLDeviceFileManagement {
public:
    TLFileHostTargetFileManager();
    ~TLFileHostTargetFileManager() override;

    void setHost(const QString &host);
    void setUsername(const QString &username);
    void setPassword(const QString &password);
    void setHostUsernamePassword(const QString &host, const QString &username, const QString &password);
    QString host() const;
    QString username() const;
    void setDeviceRootPath(const QString &path);
    qint32 uid() const;
    void setUID(qint32 uid);
    qint32 gid() const;
    void setGID(qint32 gid);
    // Session code of the last failed connect or of the last upload (0 when it succeeded).
    qint32 ftpError() const { return _ftpError; }
    // Time limits of the session's requests (tests shorten them).
    void setTimeouts(const TLFTPSession::Timeouts &timeouts);

    // Logs in when host, user name and password are set and the manager is not connected.
    void connect();
    // Disconnects without announcing it.
    void disconnect();
    bool isConnected() const;

    // The text shown for a session code.
    static QString FTPErrorDescription(int code);
    // The side file of a path: its folder joined with "._" and its last component less one
    // leading ".".
    static QString appleDoubleHeaderPathOfFile(const QString &path);

    // TLDeviceFileManagement.
    QString rootPath() const override { return QString(); }
    quint32 maxFilePathLength() const override;
    void setMaxFilePathLength(quint32 length) override;
    // length(path) + length(device root path) + 2 within the limit (UTF-16 units).
    bool canUploadFile(const QString &path) const override;
    bool versionsFromFileManager() const override { return false; }
    quint32 versionsCountForPath(const QString &) const override { return 0; }
    TLFileSystemInfo fileSystemInfo() const override { return TLFileSystemInfo(); }
    bool supportsDiskSpaceInfo() const override { return false; }
    std::optional<TLDiskSpaceInfo> diskSpaceInfo() const override { return std::nullopt; }
    bool fsIgnoresOwnership() const override { return true; }

    bool createDirectoryAtPath(const QString &path) override;
    bool createRecursiveDirectoryAtPath(const QString &path) override;
    // Removes the folder with what it holds, then its parents up to the path's first component,
    // deepest first; each parent must be empty.
    bool deleteRecursiveDirectoryAtPath(const QString &path) override;
    // Folders found once are remembered until the next connect.
    bool existsDirectory(const QString &path) const override;
    bool existsFile(const QString &path) const override;
    bool createFile(const QString &path, const QByteArray &content) override;
    std::optional<QByteArray> contentOfFile(const QString &path) const override;
    // Removes the folder with everything in it, depth first: the files of each folder (side
    // files with them) and its sub-folders, then the folder (RMD). Links are removed, never
    // followed; listed names that are "." or "..", or hold "/", are left alone. Answers false
    // at the first item the server will not list or remove (what went before stays removed)
    // and for the login folder itself.
    bool removeDirectory(const QString &path) override;
    bool removeFile(const QString &path) override;
    bool renameFile(const QString &path, const QString &newName) override;
    bool replaceFile(const QString &path, const QString &newName) override;
    quint64 fileSize(const QString &path) const override;
    QDateTime fileDate(const QString &) const override { return QDateTime(); }
    void setFileDate(const QString &, const QDateTime &) override {}
    bool unlockFSItem(const QString &) override { return true; }
    bool hasReadPermission(const QString &) const override { return true; }
    bool hasWritePermission(const QString &) const override { return true; }
    bool hasExecutePermission(const QString &) const override { return true; }

    QStringList filesAtPath(const QString &path) const override;
    QStringList directoriesAtPath(const QString &path) const override;
    void itemsAtPathFilesDirectories(const QString &path, QStringList *files, QStringList *directories) const override;

    void upload(const QString &localSource, const QString &path, TLCopyCallbacks *delegate) override;
    void download(const QString &localTarget, const QString &path, TLCopyCallbacks *delegate) override;
    // The ids are not used: the server decides ownership.
    void uploadSetuidSetgid(const QString &localSource, const QString &path, uid_t uid, gid_t gid,
                            TLCopyCallbacks *delegate) override;
    void downloadSetuidSetgid(const QString &localTarget, const QString &path, uid_t uid, gid_t gid,
                              TLCopyCallbacks *delegate) override;

private:
    QString serverPath(const QString &path) const;
    std::optional<TLFTPSession::FileInfo> itemAttributesAtAbsolutePath(const QString &serverPath) const;
    bool itemsAtAbsolutePath(const QString &serverPath, QStringList *files, QStringList *directories) const;
    bool existsAtAbsolutePath(const QString &serverPath) const;
    // One RMD; the folder and everything below it leave the cache of folders found.
    bool removeEmptyFolder(const QString &serverPath);
    // Renames a server file and its side file; `replace` lets the new name be taken over.
    bool moveWithSideFile(const QString &from, const QString &newName, bool replace);
    bool renameOnServer(const QString &from, const QString &to, bool replace);
    // Why the name may not be stored in the folder (a side file's name, or one that would share
    // a side file with another file there); null when it may.
    QString refusedName(const QString &serverFolder, const QString &name) const;
    bool storeFile(const QString &serverPath, const QByteArray &content);
    void downloadTo(const QString &localTarget, const QString &serverPath, uid_t uid, gid_t gid, TLCopyCallbacks *delegate);
    void onSessionDisconnected();

    const std::unique_ptr<TLFTPSession> _ftpSession; // made with the manager, kept for its life
    std::atomic<qint32> _ftpError{0};
    mutable std::mutex _fieldsMutex;
    QString _host;                  // guarded by _fieldsMutex
    QString _username;              // guarded by _fieldsMutex
    QString _password;              // guarded by _fieldsMutex
    QString _deviceRootPath;        // guarded by _fieldsMutex
    qint32 _uid = 0;                // guarded by _fieldsMutex
    qint32 _gid = 0;                // guarded by _fieldsMutex
    quint32 _maxFilePathLength = 0; // guarded by _fieldsMutex
    quint64 _observerToken = 0;     // guarded by _fieldsMutex; 0 when not observing
    mutable std::mutex _foldersMutex;
    mutable QSet<QString> _remoteFoldersCache; // guarded by _foldersMutex
    std::mutex _threadsMutex;
    std::vector<std::thread> _noticeThreads; // guarded by _threadsMutex; joined at destruction
};
