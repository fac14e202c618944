/*
 * Presents a folder of an FTP account as a file store that keeps Finder info and resource forks,
 * on top of one TLFTPSession. Paths from callers go through serverPath(), which puts the device
 * root in front; helpers that speak of server or absolute paths expect its result and must not get
 * it applied twice. upload() stores a "._" AppleDouble file beside the data, download() needs it
 * back, and moving or removing a file takes it along. Queries and folder changes answer false,
 * null or empty on failure, while transfers raise TLException. connect() comes first; it also
 * empties the cache of known folders and registers for the session's loss notice, which is passed
 * on once per registration.
 */
#include "engine/destinations/ftp/TLFileHostTargetFileManager.h"

#include "engine/destinations/appledouble/TLAppleDoubleBuilder.h"
#include "engine/destinations/appledouble/TLAppleDoubleDecoder.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "engine/model/support/NSTolvaneStringUtils.h"
#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PathAlgebra.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace path = platform::path;

namespace {

// Marks side files. itemsAtAbsolutePath() hides files named this way, and upload() and
// refusedName() turn such names away, so a user's file can't be mistaken for another file's side
// file.
const QLatin1StringView kSideFilePrefix{"._"};

// A private folder for downloads the manager reads itself (mode 0700, made by mkdtemp), removed
// with what it holds when the object goes.
class FtpPrivateFolder {
public:
    FtpPrivateFolder()
    {
        // mkdtemp() replaces the X's in this buffer itself, so the name is read back from the
        // pattern afterwards. On failure _path stays empty and isValid() answers false.
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/hvk-ftp-XXXXXX";
        if (::mkdtemp(pattern.data()))
            _path = QFile::decodeName(pattern);
    }
    ~FtpPrivateFolder()
    {
        // QDir with an empty path means the current working directory, so without this test a
        // failed mkdtemp() would end in removing that folder and its contents.
        if (!_path.isEmpty())
            QDir(_path).removeRecursively();
    }
    // A copy would hold the same path, and whichever object went first would remove the folder
    // under the other.
    FtpPrivateFolder(const FtpPrivateFolder &) = delete;
    FtpPrivateFolder &operator=(const FtpPrivateFolder &) = delete;
    bool isValid() const { return !_path.isEmpty(); }
    // Needs a valid folder: with an empty _path, "side" would become "/side" in the file system's
    // root. Callers check isValid() before they use the result.
    QString file(const QString &name) const { return _path + u'/' + name; }

private:
    QString _path;
};

// Raised without error info, which matters in downloadTo(): its handler turns exceptions lacking
// that info into a transfer failure for the local path. From upload() it reaches the caller as it
// is. The 6 is TLFTPSession::NotConnected.
[[noreturn]] void raiseNotConnected(const QString &from, const QString &to)
{
    TLException::raiseFormat(QString(kTLFileHostTargetException), QStringLiteral("Error while copying %@ to %@. Error code: %d"),
                             from, to, 6);
}

// Carries the local path as error info, so callers can tell which file failed.
[[noreturn]] void raiseTransferFailure(const QString &localPath, const QString &message)
{
    TLException::raiseErrInfoReason(QString(kTLFileHostTargetFileManagerException),
                                    TLErrorInfo::errorInfoWithPath(localPath, message), message);
}

// A resource fork through the transfer's pre-write hook, after the data went through it: the
// output when the hook changes it (a secure plan's cipher, whose stream the fork continues, as a
// copy to a mounted volume does), nullopt when it passes the fork through unchanged. A hook that
// answers no buffer fails the transfer of localPath.
std::optional<QByteArray> forkThroughHook(TLCopyCallbacks *delegate, const QByteArray &fork, const QString &localPath)
{
    // An empty fork never reaches the hook, so it can't move the cipher stream on.
    if (!delegate || fork.isEmpty())
        return std::nullopt;
    const void *out = nullptr;
    quint32 outSize = 0;
    delegate->preWrite(fork.constData(), quint32(fork.size()), &out, &outSize);
    // "Unchanged" is judged by address and length, not by comparing bytes: a hook that passes data
    // through hands back the very pointer it was given.
    if (out == fork.constData() && outSize == quint32(fork.size()))
        return std::nullopt;
    if (!out && outSize > 0)
        raiseTransferFailure(localPath, QStringLiteral("Unable to copy file to destination"));
    // The bytes are copied, so the result doesn't depend on how long the hook keeps its output
    // buffer. No buffer together with size 0 gives an empty fork, which still counts as changed.
    return QByteArray(static_cast<const char *>(out), qsizetype(outSize));
}

// A temporary name in the server's folder for a file written whole and renamed into place.
QString ftpTemporaryName()
{
    return QStringLiteral(".hvk-") + NSTolvaneStringUtils::generateGUID();
}

} // namespace

// The session exists from construction on but is not logged in until connect().
TLFileHostTargetFileManager::TLFileHostTargetFileManager() : _ftpSession(std::make_unique<TLFTPSession>()) {}

// The order matters: the observer goes first so that no further loss notice starts a thread, then
// the threads already running are joined, because they use this object as the sender of their
// notification.
TLFileHostTargetFileManager::~TLFileHostTargetFileManager()
{
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        if (_observerToken != 0)
            platform::NotificationCenter::defaultCenter().removeObserver(_observerToken);
        _observerToken = 0;
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(_threadsMutex);
        // The threads are moved out under the lock and joined without it, so that waiting for them
        // doesn't hold _threadsMutex.
        threads.swap(_noticeThreads);
    }
    for (std::thread &t : threads) {
        if (t.joinable())
            t.join();
    }
}

void TLFileHostTargetFileManager::setHost(const QString &host)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _host = host;
}

void TLFileHostTargetFileManager::setUsername(const QString &username)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _username = username;
}

void TLFileHostTargetFileManager::setPassword(const QString &password)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _password = password;
}

// Sets all three under one lock, so a connect() on another thread can't pick up a new host with
// the old password. The three single setters give no such guarantee together. An open connection
// is not affected.
void TLFileHostTargetFileManager::setHostUsernamePassword(const QString &host, const QString &username, const QString &password)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _host = host;
    _username = username;
    _password = password;
}

QString TLFileHostTargetFileManager::host() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _host;
}

QString TLFileHostTargetFileManager::username() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _username;
}

// Drops one leading slash, since session paths are relative to the login folder: "/Backups" is
// kept as "Backups". An empty root means the login folder itself.
void TLFileHostTargetFileManager::setDeviceRootPath(const QString &rootPath)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _deviceRootPath = rootPath.startsWith(u'/') ? rootPath.mid(1) : rootPath;
}

qint32 TLFileHostTargetFileManager::uid() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _uid;
}

void TLFileHostTargetFileManager::setUID(qint32 uid)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _uid = uid;
}

qint32 TLFileHostTargetFileManager::gid() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _gid;
}

void TLFileHostTargetFileManager::setGID(qint32 gid)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _gid = gid;
}

quint32 TLFileHostTargetFileManager::maxFilePathLength() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _maxFilePathLength;
}

void TLFileHostTargetFileManager::setMaxFilePathLength(quint32 length)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _maxFilePathLength = length;
}

// Goes straight to the session, which keeps the limits under its own lock; they count from the
// next connect on.
void TLFileHostTargetFileManager::setTimeouts(const TLFTPSession::Timeouts &timeouts)
{
    _ftpSession->setTimeouts(timeouts);
}

// Answers nothing: after a failed login the code is in _ftpError and in the log, and isConnected()
// stays false. Calling it while connected changes nothing.
void TLFileHostTargetFileManager::connect()
{
    QString host;
    QString user;
    QString password;
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        // Only a null user name or password counts as not set. An empty one is passed on, as an
        // account may have an empty password.
        if (_host.isEmpty() || _username.isNull() || _password.isNull())
            return;
        if (_ftpSession && _ftpSession->isConnected())
            return;
        // The login works on copies taken under the lock, so the accessors don't have to wait for
        // the network while it runs.
        host = _host;
        user = _username;
        password = _password;
        // The token is 0 before the first connect, after disconnect() and after a reported loss.
        // Testing it keeps repeated connects from registering twice. Naming the session as sender
        // keeps other managers' sessions from triggering this callback.
        if (_observerToken == 0) {
            _observerToken = platform::NotificationCenter::defaultCenter().addObserver(
                this, QString(kTLFTPSessionDisconnectedNotification), _ftpSession.get(),
                [this](const platform::Notification &) { onSessionDisconnected(); });
        }
    }
    {
        // Folders known from an earlier login may be gone, or belong to another host or account,
        // so the cache must not outlive the connection.
        std::lock_guard<std::mutex> lock(_foldersMutex);
        _remoteFoldersCache.clear();
    }
    const int rc = _ftpSession->connectToHost(host, user, password);
    if (rc != TLFTPSession::Success) {
        _ftpError = rc;
        KLOG_ERROR(QStringLiteral("Unable to connect to the FTP server %1: %2").arg(host, FTPErrorDescription(rc)));
    }
}

// A disconnect asked for by the caller isn't announced by the manager, as its observer is gone
// before the session posts its own notice.
void TLFileHostTargetFileManager::disconnect()
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    if (!_ftpSession)
        return;
    // Must come before the session's disconnect(), which posts the notice: onSessionDisconnected()
    // locks _fieldsMutex, held here and not recursive, so a callback on this thread would block
    // for ever.
    if (_observerToken != 0)
        platform::NotificationCenter::defaultCenter().removeObserver(_observerToken);
    _observerToken = 0;
    _ftpSession->disconnect();
}

bool TLFileHostTargetFileManager::isConnected() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _ftpSession && _ftpSession->isConnected();
}

// Runs when the session reports its connection gone. Clearing the token makes this a one-time
// notice; the next connect() registers again.
void TLFileHostTargetFileManager::onSessionDisconnected()
{
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        // A token of 0 means disconnect(), the destructor or an earlier notice got here first, so
        // there is nothing left to announce.
        if (_observerToken == 0)
            return;
        platform::NotificationCenter::defaultCenter().removeObserver(_observerToken);
        _observerToken = 0;
    }
    // Announced from a thread of its own, never from the operation that met the loss (whose
    // caller may hold locks the device's and the daemon's reactions need). The thread is
    // joined when the manager goes.
    std::lock_guard<std::mutex> lock(_threadsMutex);
    _noticeThreads.emplace_back([this] {
        platform::NotificationCenter::defaultCenter().post(QString(kTLFileHostTargetFileManagerDisconnectedNotification), this);
    });
}

// Takes the session's result codes as plain numbers. A code without a text of its own keeps its
// number: 17 gives "Unknown error: 17".
QString TLFileHostTargetFileManager::FTPErrorDescription(int code)
{
    switch (code) {
    case 2: return QStringLiteral("Invalid parameter");
    case 3: return QStringLiteral("Invalid credentials");
    case 4: return QStringLiteral("Bad password");
    case 5: return QStringLiteral("Already connected to destination");
    case 6: return QStringLiteral("Not connected to destination");
    case 7: return QStringLiteral("Invalid command");
    case 8: return QStringLiteral("Path doesn't exist");
    case 9: return QStringLiteral("Invalid connection");
    case 10: return QStringLiteral("FTP domain error");
    case 11: return QStringLiteral("Server didn't responded in a reasonable time.");
    case 15: return QStringLiteral("Transfer was aborted");
    case 18: return QStringLiteral("Network problem occured during transfer.");
    default: return QStringLiteral("Unknown error: %1").arg(code);
    }
}

// Gives the side file's path in the same folder. One leading dot is dropped before the prefix goes
// on, so "Docs/notes" and "Docs/.notes" both give "Docs/._notes"; refusedName() keeps such a pair
// from arising through a rename. It works on server paths and leaves the folder part alone.
QString TLFileHostTargetFileManager::appleDoubleHeaderPathOfFile(const QString &filePath)
{
    QString name = path::lastPathComponent(filePath);
    if (name.startsWith(u'.'))
        name = name.mid(1);
    return path::stringByAppendingPathComponent(path::stringByDeletingLastPathComponent(filePath), kSideFilePrefix + name);
}

// Turns a caller's path into one relative to the login folder: with the root "Backups",
// "Plan/file" becomes "Backups/Plan/file". An empty result stands for the login folder, which
// several methods treat apart.
QString TLFileHostTargetFileManager::serverPath(const QString &protocolPath) const
{
    QString root;
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        root = _deviceRootPath;
    }
    QString joined = path::stringByAppendingPathComponent(root, protocolPath);
    // With an empty root, a path such as "/Plan" would keep its slash; the loop takes off however
    // many there are.
    while (joined.startsWith(u'/'))
        joined.remove(0, 1);
    return joined;
}

bool TLFileHostTargetFileManager::canUploadFile(const QString &filePath) const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    // The sum is made in 64 bits so it can't wrap. With a limit of 255 and a root of 10
    // characters, a path of 243 fits (243 + 10 + 2 = 255) and one of 244 doesn't. A limit of 0
    // refuses every path. Lengths are in UTF-16 units, as QString counts them.
    return _maxFilePathLength != 0 && quint64(filePath.size()) + quint64(_deviceRootPath.size()) + 2 <= _maxFilePathLength;
}

// Every result but Success reads as false, a lost connection included, so false alone doesn't
// prove that the path is missing.
bool TLFileHostTargetFileManager::existsAtAbsolutePath(const QString &serverPath) const
{
    return _ftpSession && _ftpSession->checkExistenceOfPath(serverPath) == TLFTPSession::Success;
}

// FTP gives no attributes for a single path here, so the parent folder is listed and searched for
// the exact name, case included.
std::optional<TLFTPSession::FileInfo> TLFileHostTargetFileManager::itemAttributesAtAbsolutePath(const QString &serverPath) const
{
    if (!_ftpSession)
        return std::nullopt;
    // The login folder has no parent to list, so a folder entry without a name is made up for it,
    // but only while connected.
    if (serverPath.isEmpty())
        return _ftpSession->isConnected() ? std::optional<TLFTPSession::FileInfo>(TLFTPSession::FileInfo{QString(), 0, true})
                                          : std::nullopt;
    if (!existsAtAbsolutePath(serverPath))
        return std::nullopt;
    QList<TLFTPSession::FileInfo> entries;
    if (_ftpSession->contentsOfDirectory(path::stringByDeletingLastPathComponent(serverPath), &entries) != TLFTPSession::Success)
        return std::nullopt;
    const QString name = path::lastPathComponent(serverPath);
    for (const TLFTPSession::FileInfo &entry : std::as_const(entries)) {
        if (entry.name == name)
            return entry;
    }
    return std::nullopt;
}

// The session makes missing parents too. Unlike createRecursiveDirectoryAtPath(), this neither
// reads nor fills the folder cache.
bool TLFileHostTargetFileManager::createDirectoryAtPath(const QString &dirPath)
{
    if (dirPath.isNull() || !_ftpSession)
        return false;
    const QString server = serverPath(dirPath);
    return existsAtAbsolutePath(server) || _ftpSession->createDirectory(server) == TLFTPSession::Success;
}

// A folder made or found once is answered from the cache, which spares the server a request for
// every file stored in it. Only successes are remembered, so a failed attempt is tried anew next
// time. _foldersMutex is not held during the requests.
bool TLFileHostTargetFileManager::createRecursiveDirectoryAtPath(const QString &dirPath)
{
    if (dirPath.isNull() || !_ftpSession)
        return false;
    const QString server = serverPath(dirPath);
    {
        std::lock_guard<std::mutex> lock(_foldersMutex);
        if (_remoteFoldersCache.contains(server))
            return true;
    }
    if (server.isEmpty() || existsAtAbsolutePath(server) || _ftpSession->createDirectory(server) == TLFTPSession::Success) {
        std::lock_guard<std::mutex> lock(_foldersMutex);
        _remoteFoldersCache.insert(server);
        return true;
    }
    return false;
}

// Works upwards from the deepest folder. For "a/b/c" it removes "a/b/c" with its contents, then
// "a/b", then "a". If "a/b" still holds something, the server refuses, the answer is false, and
// "a/b/c" is gone all the same. A path without components succeeds and removes nothing.
bool TLFileHostTargetFileManager::deleteRecursiveDirectoryAtPath(const QString &dirPath)
{
    QStringList components = dirPath.split(u'/', Qt::SkipEmptyParts);
    const qsizetype deepest = components.size();
    while (!components.isEmpty()) {
        const QString level = components.join(u'/');
        // The folder goes with what it holds, its parents only when empty.
        if (!existsDirectory(level)
            || !(components.size() == deepest ? removeDirectory(level) : removeEmptyFolder(serverPath(level)))) {
            KLOG_ERROR(QStringLiteral("Cannot remove directory from destination"));
            return false;
        }
        components.removeLast();
    }
    return true;
}

// A cached yes holds until this manager removes the folder or connects again; a no isn't cached
// and asks the server each time.
bool TLFileHostTargetFileManager::existsDirectory(const QString &dirPath) const
{
    if (dirPath.isNull())
        return false;
    const QString server = serverPath(dirPath);
    {
        std::lock_guard<std::mutex> lock(_foldersMutex);
        if (_remoteFoldersCache.contains(server))
            return true;
    }
    const std::optional<TLFTPSession::FileInfo> info = itemAttributesAtAbsolutePath(server);
    if (!info || !info->isDirectory)
        return false;
    std::lock_guard<std::mutex> lock(_foldersMutex);
    _remoteFoldersCache.insert(server);
    return true;
}

// Links count as folders in the session's listings, so a link isn't reported as a file here.
bool TLFileHostTargetFileManager::existsFile(const QString &filePath) const
{
    if (filePath.isNull())
        return false;
    const std::optional<TLFTPSession::FileInfo> info = itemAttributesAtAbsolutePath(serverPath(filePath));
    return info && !info->isDirectory;
}

// Takes a server path. The temporary file lies in the target's own folder, so the final step is a
// rename within one folder.
bool TLFileHostTargetFileManager::storeFile(const QString &server, const QByteArray &content)
{
    // Written whole under a temporary name, then renamed over the old file, so that a lost
    // connection never leaves the file cut short.
    const QString temporary = path::stringByAppendingPathComponent(path::stringByDeletingLastPathComponent(server), ftpTemporaryName());
    if (_ftpSession->uploadFromData(content, temporary, nullptr) != TLFTPSession::Success) {
        // A failed upload can leave a partial file on the server. This is an attempt only; its
        // result doesn't change the answer.
        _ftpSession->deleteFile(temporary);
        return false;
    }
    if (!renameOnServer(temporary, server, true)) {
        _ftpSession->deleteFile(temporary);
        return false;
    }
    return true;
}

bool TLFileHostTargetFileManager::createFile(const QString &filePath, const QByteArray &content)
{
    // Null content is refused, while empty content that isn't null makes an empty file.
    if (filePath.isNull() || content.isNull() || !_ftpSession)
        return false;
    return storeFile(serverPath(filePath), content);
}

// Answers the bytes as stored, since no hook is passed. A missing file and a failed transfer both
// give nullopt; an empty file gives an empty array.
std::optional<QByteArray> TLFileHostTargetFileManager::contentOfFile(const QString &filePath) const
{
    if (filePath.isNull() || !_ftpSession)
        return std::nullopt;
    const QString server = serverPath(filePath);
    if (!existsAtAbsolutePath(server))
        return std::nullopt;
    // Declared before the QFile below, so the file is closed before the folder is removed with it.
    const FtpPrivateFolder folder;
    if (!folder.isValid())
        return std::nullopt;
    const QString local = folder.file(QStringLiteral("content"));
    if (_ftpSession->downloadFile(server, local, false, nullptr) != TLFTPSession::Success)
        return std::nullopt;
    QFile f(local);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return f.readAll();
}

// Takes a server path and relies on the server to refuse a folder that isn't empty. The cache
// changes only after the server has agreed.
bool TLFileHostTargetFileManager::removeEmptyFolder(const QString &server)
{
    if (_ftpSession->deleteDirectory(server) != TLFTPSession::Success)
        return false;
    // The slash keeps siblings out: removing "Plan" forgets "Plan" and "Plan/a" but not "Plan2".
    const QString below = server + u'/';
    std::lock_guard<std::mutex> lock(_foldersMutex);
    _remoteFoldersCache.removeIf([&](const QString &folder) { return folder == server || folder.startsWith(below); });
    return true;
}

// Stops at the first failure, and what was removed until then stays removed. For a folder "a"
// holding a folder "b" and a file "f", listed in that order, "b" is entered, emptied and removed,
// then "f" goes, then "a".
bool TLFileHostTargetFileManager::removeDirectory(const QString &dirPath)
{
    if (dirPath.isNull() || !_ftpSession)
        return false;
    const QString top = serverPath(dirPath);
    if (top.isEmpty())
        return false; // never the login folder
    // The server removes only empty folders: depth first, each folder's files (side files
    // among them) and sub-folders go before the folder itself. Kept as an explicit stack, so a
    // server listing folders without end cannot exhaust the thread's stack.
    struct Level {
        QString folder;
        QList<TLFTPSession::FileInfo> entries;
        qsizetype next = 0;
    };
    std::vector<Level> levels;
    // Lists a folder and makes it the current level. A failed listing pushes nothing and ends the
    // whole removal, as the folder's contents are then unknown.
    const auto enter = [&](const QString &folder) {
        Level level{folder, {}, 0};
        if (_ftpSession->contentsOfDirectory(folder, &level.entries) != TLFTPSession::Success)
            return false;
        levels.push_back(std::move(level));
        return true;
    };
    if (!enter(top))
        return false;
    while (!levels.empty()) {
        // All entries are dealt with, so the folder should now be empty. Its name is copied
        // because pop_back() destroys the level that holds it.
        if (levels.back().next == levels.back().entries.size()) {
            const QString folder = levels.back().folder;
            levels.pop_back();
            if (!removeEmptyFolder(folder))
                return false;
            continue;
        }
        // A copy, not a reference: enter() may make the vector reallocate, and the entry lives
        // inside it. The index moves on before the entry is handled, so coming back from a
        // sub-folder continues with the next one.
        const TLFTPSession::FileInfo entry = levels.back().entries.at(levels.back().next++);
        // Only the folder's own items: a name that would reach elsewhere comes from a server
        // that cannot be trusted with this folder and is left alone.
        if (entry.name.isEmpty() || entry.name == QLatin1String(".") || entry.name == QLatin1String("..") || entry.name.contains(u'/')) {
            KLOG_WARN(QStringLiteral("Ignoring the listed name \"%1\" while removing a folder from the destination").arg(entry.name));
            continue;
        }
        const QString item = path::stringByAppendingPathComponent(levels.back().folder, entry.name);
        // A link is removed itself, never followed.
        if (entry.isDirectory && !entry.isLink) {
            if (!enter(item))
                return false;
        } else if (_ftpSession->deleteFile(item) != TLFTPSession::Success) {
            return false;
        }
    }
    return true;
}

// The data goes first: if the server refuses that, the side file is still there to describe it.
// Having no side file is no failure.
bool TLFileHostTargetFileManager::removeFile(const QString &filePath)
{
    if (filePath.isNull() || !_ftpSession)
        return false;
    const QString server = serverPath(filePath);
    if (_ftpSession->deleteFile(server) != TLFTPSession::Success)
        return false;
    const QString side = appleDoubleHeaderPathOfFile(server);
    return !existsAtAbsolutePath(side) || _ftpSession->deleteFile(side) == TLFTPSession::Success;
}

// Gives the reason a name can't be used, or a null string when it can; the caller tests isNull().
// The folder is a server path.
QString TLFileHostTargetFileManager::refusedName(const QString &serverFolder, const QString &name) const
{
    if (name.startsWith(kSideFilePrefix))
        return QStringLiteral("a name beginning with \"._\" is kept for side files on the destination");
    // "notes" and ".notes" would share "._notes".
    const QString partner = name.startsWith(u'.') ? name.mid(1) : u'.' + name;
    // The names "." and ".." would yield the partners "" and ".", which name no file to look for.
    if (!partner.isEmpty() && partner != QLatin1String(".") && existsAtAbsolutePath(path::stringByAppendingPathComponent(serverFolder, partner)))
        return QStringLiteral("\"%1\" is in the same folder and would share its side file").arg(partner);
    return QString();
}

// Takes server paths. Many servers replace an existing file on rename and some refuse, so the
// plain rename is tried first and the fallback serves only the refusal.
bool TLFileHostTargetFileManager::renameOnServer(const QString &from, const QString &to, bool replace)
{
    const int rc = _ftpSession->rename(from, to);
    if (rc == TLFTPSession::Success)
        return true;
    // The source is checked as well as the target: were the refusal due to a missing source,
    // removing the target would destroy the only file there is. Failures other than a refused
    // command never lead to a removal.
    if (!replace || rc != TLFTPSession::CommandRefused || !existsAtAbsolutePath(to) || !existsAtAbsolutePath(from))
        return false;
    // The server will not rename over an existing file: the old one goes first, which leaves
    // a moment without either.
    KLOG_WARN(QStringLiteral("The FTP server refused to rename over an existing file; removing it first (not atomic)"));
    return _ftpSession->deleteFile(to) == TLFTPSession::Success && _ftpSession->rename(from, to) == TLFTPSession::Success;
}

// Renames within one folder, which is why a new name with a slash is refused. The data moves first
// and the side file follows; false can therefore also mean that the data has its new name but its
// side file didn't follow.
bool TLFileHostTargetFileManager::moveWithSideFile(const QString &filePath, const QString &newName, bool replace)
{
    if (filePath.isNull() || newName.isEmpty() || newName.contains(u'/') || !_ftpSession)
        return false;
    const QString from = serverPath(filePath);
    const QString folder = path::stringByDeletingLastPathComponent(from);
    const QString to = path::stringByAppendingPathComponent(folder, newName);
    if (to == from)
        return true;
    const QString refusal = refusedName(folder, newName);
    if (!refusal.isNull()) {
        KLOG_ERROR(QStringLiteral("Refusing to name a file %1 on the destination: %2").arg(newName, refusal));
        return false;
    }
    // Asked beforehand because the rename command itself may silently replace a file on many
    // servers.
    if (!replace && existsAtAbsolutePath(to))
        return false;
    if (!renameOnServer(from, to, replace))
        return false;
    const QString fromSide = appleDoubleHeaderPathOfFile(from);
    const QString toSide = appleDoubleHeaderPathOfFile(to);
    // Replacing is allowed here even for a plain rename: any side file at the new name belongs to
    // a file that is gone or just replaced.
    if (existsAtAbsolutePath(fromSide))
        return renameOnServer(fromSide, toSide, true);
    // No side file came along: one left by the file replaced must not describe this one.
    return !existsAtAbsolutePath(toSide) || _ftpSession->deleteFile(toSide) == TLFTPSession::Success;
}

bool TLFileHostTargetFileManager::renameFile(const QString &filePath, const QString &newName)
{
    return moveWithSideFile(filePath, newName, false);
}

bool TLFileHostTargetFileManager::replaceFile(const QString &filePath, const QString &newName)
{
    // A folder can't be replaced by a file. existsDirectory() adds the device root itself, so it
    // gets the caller's form of the path, not a server path.
    if (!filePath.isNull() && existsDirectory(path::stringByAppendingPathComponent(path::stringByDeletingLastPathComponent(filePath), newName)))
        return false;
    return moveWithSideFile(filePath, newName, true);
}

// The size comes from the listing of the parent folder. Null paths, missing items, folders and
// links all give kUnknownFileSize, which keeps them apart from an empty file's 0.
quint64 TLFileHostTargetFileManager::fileSize(const QString &filePath) const
{
    if (filePath.isNull())
        return kUnknownFileSize;
    const std::optional<TLFTPSession::FileInfo> info = itemAttributesAtAbsolutePath(serverPath(filePath));
    return info && !info->isDirectory ? quint64(info->size) : kUnknownFileSize;
}

// Either list may be null when the caller doesn't want it. Names are appended, so existing content
// stays. Links end up among the directories, as the session lists them as folders.
bool TLFileHostTargetFileManager::itemsAtAbsolutePath(const QString &server, QStringList *files, QStringList *directories) const
{
    // The login folder can't be looked up in a parent, so its existence isn't tested.
    if (!_ftpSession || (!server.isEmpty() && !existsAtAbsolutePath(server)))
        return false;
    QList<TLFTPSession::FileInfo> entries;
    if (_ftpSession->contentsOfDirectory(server, &entries) != TLFTPSession::Success)
        return false;
    for (const TLFTPSession::FileInfo &entry : std::as_const(entries)) {
        if (entry.isDirectory) {
            if (directories)
                directories->append(entry.name);
        } else if (files && !entry.name.startsWith(kSideFilePrefix)) {
            files->append(entry.name);
        }
    }
    return true;
}

// An empty list can mean an empty folder or a failed listing.
QStringList TLFileHostTargetFileManager::filesAtPath(const QString &dirPath) const
{
    QStringList files;
    if (dirPath.isNull() || !itemsAtAbsolutePath(serverPath(dirPath), &files, nullptr))
        return QStringList();
    return files;
}

QStringList TLFileHostTargetFileManager::directoriesAtPath(const QString &dirPath) const
{
    QStringList directories;
    if (dirPath.isNull() || !itemsAtAbsolutePath(serverPath(dirPath), nullptr, &directories))
        return QStringList();
    return directories;
}

// A failure isn't reported; the lists then stay as they were passed in.
void TLFileHostTargetFileManager::itemsAtPathFilesDirectories(const QString &dirPath, QStringList *files, QStringList *directories) const
{
    if (!dirPath.isNull())
        itemsAtAbsolutePath(serverPath(dirPath), files, directories);
}

// Success means that both the data and its side file are stored. Failures raise an exception, and
// results of the session's uploads are also kept in _ftpError.
void TLFileHostTargetFileManager::upload(const QString &localSource, const QString &filePath, TLCopyCallbacks *delegate)
{
    const QString server = serverPath(path::stringByAppendingPathComponent(path::stringByDeletingLastPathComponent(filePath),
                                                                           path::lastPathComponent(filePath)));
    if (!isConnected())
        raiseNotConnected(localSource, server);
    _ftpError = 0;
    if (path::lastPathComponent(server).startsWith(kSideFilePrefix))
        raiseTransferFailure(localSource, QStringLiteral("File name is kept for side files on the destination"));

    // A file whose Finder info and fork cannot be stored beside it could not be restored whole,
    // so it is not stored at all. The side file goes first, unless it carries a resource fork
    // that the transfer's hook may encipher: the fork continues the data's cipher stream, so the
    // data goes first and is removed again when the side file cannot follow it.
    TLAppleDoubleHeader header = TLAppleDoubleBuilder::appleDoubleHeaderForFile(localSource);
    const QString sideServer = appleDoubleHeaderPathOfFile(server);
    // Points into header.entries, so that list must not grow or shrink until the fork has been
    // stored. It stays null without a delegate: there is no hook to run, and the side file can go
    // first with its fork as it is.
    TLAppleDoubleEntry *fork = nullptr;
    if (delegate) {
        for (TLAppleDoubleEntry &entry : header.entries) {
            if (entry.descriptor.entryID == kADResourceForkEntry)
                fork = &entry;
        }
    }
    // With a fork to pass through the hook, nothing is sent yet, and Success merely lets the data
    // upload below begin.
    int rc = fork ? TLFTPSession::Success : _ftpSession->uploadFromData(header.bytes(), sideServer, nullptr);
    if (rc == TLFTPSession::Success) {
        struct stat st {};
        const QByteArray local = QFile::encodeName(localSource);
        // lstat() looks at the link itself. A symbolic link is stored as a small file holding its
        // target's path; uploadFile() would be given a path that leads on to the target.
        if (::lstat(local.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            QByteArray target(1024, '\0');
            const ssize_t n = ::readlink(local.constData(), target.data(), size_t(target.size()));
            if (n < 0)
                raiseTransferFailure(localSource, QStringLiteral("Unable to copy file to destination"));
            // readlink() adds no terminating NUL and answers the length, so the buffer is cut to
            // that: a target "../a" leaves 4 bytes.
            target.truncate(n);
            rc = _ftpSession->uploadFromData(target, server, delegate);
        } else {
            rc = _ftpSession->uploadFile(localSource, server, delegate);
        }
    }
    if (rc == TLFTPSession::Success && fork) {
        // A secure plan's fork never reaches the server in the clear: enciphered, it is stored
        // as an entry of its own, so that entry 2 always holds a clear fork.
        if (std::optional<QByteArray> enciphered = forkThroughHook(delegate, fork->data, localSource)) {
            fork->descriptor.entryID = kADEncipheredResourceForkEntry;
            fork->data = *std::move(enciphered);
            // The enciphered fork may differ in length from the clear one, so the offsets are
            // worked out again before bytes() lays out the header.
            header.computeOffsets();
        }
        rc = _ftpSession->uploadFromData(header.bytes(), sideServer, nullptr);
        // Data without its side file can't be downloaded again by downloadTo(), so it is not left
        // behind.
        if (rc != TLFTPSession::Success)
            _ftpSession->deleteFile(server);
    }
    _ftpError = rc;
    if (rc != TLFTPSession::Success) {
        const QString text = FTPErrorDescription(rc);
        KLOG_ERROR(text);
        raiseTransferFailure(localSource, text);
    }
}

// The owner ids are ignored, as the session's uploads take none.
void TLFileHostTargetFileManager::uploadSetuidSetgid(const QString &localSource, const QString &filePath, uid_t, gid_t,
                                                     TLCopyCallbacks *delegate)
{
    upload(localSource, filePath, delegate);
}

// Uses the owner set on the manager. A stored -1 becomes uid_t(-1) or gid_t(-1), which lchown()
// takes as leaving that id unchanged.
void TLFileHostTargetFileManager::download(const QString &localTarget, const QString &filePath, TLCopyCallbacks *delegate)
{
    qint32 u = 0;
    qint32 g = 0;
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        u = _uid;
        g = _gid;
    }
    downloadTo(localTarget, serverPath(filePath), uid_t(u), gid_t(g), delegate);
}

void TLFileHostTargetFileManager::downloadSetuidSetgid(const QString &localTarget, const QString &filePath, uid_t uid, gid_t gid,
                                                       TLCopyCallbacks *delegate)
{
    downloadTo(localTarget, serverPath(filePath), uid, gid, delegate);
}

// Fetches the data, then the side file, then applies the side file to the local target. A remote
// file without a side file fails, although its data has been written locally by then.
void TLFileHostTargetFileManager::downloadTo(const QString &localTarget, const QString &server, uid_t uid, gid_t gid,
                                             TLCopyCallbacks *delegate)
{
    const FtpPrivateFolder folder;
    const QString localSide = folder.file(QStringLiteral("side"));
    try {
        const auto transfer = [&](const QString &from, const QString &to, bool overwrite, TLCopyCallbacks *d) {
            if (!isConnected())
                raiseNotConnected(from, to);
            const int rc = _ftpSession->downloadFile(from, to, overwrite, d);
            if (rc != TLFTPSession::Success)
                TLException::raiseFormat(QString(kTLFileHostTargetException),
                                         QStringLiteral("Error while copying %@ to %@. Error code: %d"), from, to, rc);
        };
        // The data must come first and go through the hook, because deciphering the fork continues
        // from the state this leaves. An existing local file is replaced.
        transfer(server, localTarget, true, delegate);
        // Has to stay ahead of the next transfer: without a folder, localSide would point to the
        // file system's root.
        if (!folder.isValid())
            TLException::raiseFormat(QString(kTLFileHostTargetException), QStringLiteral("No private folder for the side file"));
        // No hook here: upload() sends the side file without one, and passing it through would
        // garble it and move the cipher stream on before the fork is read.
        transfer(appleDoubleHeaderPathOfFile(server), localSide, false, nullptr);
    } catch (const TLException &e) {
        KLOG_ERROR(QStringLiteral("%1 Exception name:%2 reason:%3").arg(QStringLiteral("Exception caught."), e.name(), e.reason()));
        // An exception that already carries error info goes on unchanged; others are replaced by
        // one that names the local file.
        if (e.errorInfo())
            throw;
        raiseTransferFailure(localTarget, QStringLiteral("Unable to copy file to destination - download interrupted"));
    }
    try {
        // An enciphered fork continues the data's cipher stream, which the data left in the hook.
        TLAppleDoubleDecoder::withHeaderFile(localSide).decodeForTargetFile(
            localTarget, [&](const QByteArray &fork) { return forkThroughHook(delegate, fork, localTarget); });
    } catch (const TLException &e) {
        // A failure raised by forkThroughHook() also ends up here, so the caller sees the decoding
        // message and the log keeps the first reason.
        KLOG_ERROR(QStringLiteral("Cannot decode Apple double header file. Reason: %1").arg(e.reason()));
        raiseTransferFailure(localTarget, QStringLiteral("Cannot decode Apple double header file"));
    }
    // Comes last, once the contents and the fork are written, and changes a link itself rather
    // than its target. Failure is only logged, since a process without privileges usually can't
    // give files to another owner.
    if (::lchown(QFile::encodeName(localTarget).constData(), uid, gid) != 0)
        KLOG_WARN(QStringLiteral("Unable to give %1 its owner").arg(localTarget));
}
