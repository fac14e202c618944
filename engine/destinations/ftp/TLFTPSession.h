#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>

class TLCopyCallbacks;
typedef void CURL;

// Local notification (default centre, sender the session, no user information) posted after an
// operation found the session not connected, and by disconnect().
inline constexpr QLatin1StringView kTLFTPSessionDisconnectedNotification{"FTPSessionDisconnected"};

// One logged-in connection to an FTP server, kept open between operations: one libcurl easy
// handle reused for every request, so that the control connection stays up. The FTP file
// manager is its one user.
//
// Remote paths are relative to the account's login folder ("Backups/Plan/file"); every path is
// sent as it is given: percent-encoded in the request's URL, raw in FTP commands, which is why a
// path holding CR, LF or NUL is refused (InvalidPath) before anything is sent. No operation ever
// changes folder on the server. The session caches the listing of the last folder it listed and
// answers existence tests about that folder from it; an upload and a new login drop the cache.
//
// Security: the user name and password go to libcurl through their own options, never in the
// URL; a host holding "/", "@", "?", "#", CR or LF is refused; TLS is used when the server
// offers it (and its certificate is checked then). Neither the password nor the commands'
// arguments are logged.
//
// Transfers: file uploads stream from the local file through the copy delegate's pre-write hook
// (which enciphers a secure plan's data) with its progress; downloads pass each received chunk
// through the delegate's hook (which deciphers) before writing it. No transfer resumes: each
// starts at the first byte, and a failed one leaves what was written so far on either side.
//
// Result codes (Code): every operation answers one; nothing is raised. The first operation that
// finds the connection lost answers ConnectionLost and marks the session not connected; the next
// one answers NotConnected and posts "FTPSessionDisconnected".
//
// Thread-safety: one lock, held by every public operation for its whole work (the delegate's
// callbacks run under it and must not call the session); isConnected() reads an atomic flag.
// "FTPSessionDisconnected" is posted after the lock is released.
class TLFTPSession {
public:
    enum Code : int {
        Success = 0,
        OtherFailure = 1,
        InvalidPath = 2,
        LoginRefused = 3,
        NotConnected = 6,
        PathMissing = 8,
        CommandRefused = 10,
        TimedOut = 11,
        ConnectionLost = 13,
        RetrieveRefused = 16,
        RemoteDiskFull = 17,
        NetworkFailure = 18,
    };

    // One entry of a listing: the name, the size the listing gave (0 for folders the session
    // made itself), whether it may be a folder (links are listed as folders) and whether the
    // listing marks it as both a folder and a file, as it does a link ("l" in ls -l style).
    struct FileInfo {
        QString name;
        qint64 size = 0;
        bool isDirectory = false;
        bool isLink = false;
        friend bool operator==(const FileInfo &, const FileInfo &) = default;
    };

    // Time limits of a request, in seconds (bytes per second for the speed limit). A request
    // slower than lowSpeedLimit for lowSpeedSeconds ends with TimedOut; no overall limit.
    struct Timeouts {
        long connectSeconds = 20;
        long responseSeconds = 20;
        long lowSpeedLimit = 100;
        long lowSpeedSeconds = 20;
    };

    TLFTPSession();
    ~TLFTPSession();
    TLFTPSession(const TLFTPSession &) = delete;
    TLFTPSession &operator=(const TLFTPSession &) = delete;

    // Time limits for the next connect (tests shorten them).
    void setTimeouts(const Timeouts &timeouts);

    // Logs in (a NOOP request on a new handle). Success at once when already connected; the
    // host may carry a port ("host:2121").
    int connectToHost(const QString &host, const QString &user, const QString &password);
    // Frees the handle, clears the flag, posts "FTPSessionDisconnected". Answers Success.
    int disconnect();
    bool isConnected() const;

    // Success when the path's folder lists an entry of exactly that name, PathMissing when not.
    int checkExistenceOfPath(const QString &path);
    // The entries of a folder ("", "/" and nothing mean the login folder).
    int contentsOfDirectory(const QString &folder, QList<FileInfo> *outContent);
    // Makes every missing folder along the path.
    int createDirectory(const QString &path);
    // Removes one empty folder.
    int deleteDirectory(const QString &path);
    int deleteFile(const QString &path);
    // RNFR/RNTO: what the server does with an existing new name is the server's (most replace
    // a file, some refuse with CommandRefused).
    int rename(const QString &oldPath, const QString &newPath);
    // Stores the local file under the remote path, replacing any file there.
    int uploadFile(const QString &localPath, const QString &remotePath, TLCopyCallbacks *delegate);
    // Retrieves the remote file into the local path, never following a link there; with
    // overwrite false an existing local item fails the download (OtherFailure).
    int downloadFile(const QString &remotePath, const QString &localPath, bool overwrite, TLCopyCallbacks *delegate);
    // Stores the bytes as the remote file.
    int uploadFromData(const QByteArray &data, const QString &remotePath, TLCopyCallbacks *delegate);

    // Whether the host name may be put into a URL (no "/", "@", "?", "#", CR, LF; not empty).
    static bool isAcceptableHost(const QString &host);

    // What the library callbacks of one request work with.
    struct Transfer;

private:

    // Runs `work` under the lock and posts the notification when it answered NotConnected.
    template <class Work>
    int locked(Work work);
    bool readyLocked() const;
    // The single place where a request runs: commands after a body-less request on the login
    // folder, or a request on the path (a transfer or a listing) with no commands.
    int execute(const QList<QByteArray> &commands, const QString *path, Transfer &transfer);
    int mapResult(int curlCode);
    void freeHandle();
    void applyTimeouts();
    QByteArray urlOfPath(const QString &path) const;

    int checkExistenceOfPathNB(const QString &path);
    int contentsOfDirectoryNB(const QString &folder, QList<FileInfo> *outContent);
    int createDirectoryNB(const QString &path);
    int removeNB(const char *command, const QString &path);
    int renameNB(const QString &oldPath, const QString &newPath);
    int uploadNB(const QString *localPath, const QByteArray *data, const QString &remotePath, TLCopyCallbacks *delegate);
    int downloadFileNB(const QString &remotePath, const QString &localPath, bool overwrite, TLCopyCallbacks *delegate);
    // After a successful change of the named item: its folder's cache entry follows.
    void cacheRemove(const QString &path);
    void cacheAdd(const QString &path, const FileInfo &info);

    mutable std::mutex _sessionLock;
    std::atomic<bool> _connected{false};
    CURL *_ftpHandle = nullptr;             // guarded by _sessionLock
    QString _host;                          // guarded by _sessionLock
    QByteArray _user;                       // guarded by _sessionLock
    Timeouts _timeouts;                     // guarded by _sessionLock
    bool _hasWorkDir = false;               // guarded by _sessionLock
    QString _workDir;                       // guarded by _sessionLock (cache-key form)
    QList<FileInfo> _dirContents;           // guarded by _sessionLock, listing order
};
