/*
 * Runs FTP requests over one reusable libcurl handle and keeps the listing of the last folder
 * read. The public operations reject paths with control characters, then take the session mutex
 * through locked() and hand over to NB methods, which expect that mutex to be held. Those methods
 * fill a Transfer and pass it to execute(), where the libcurl callbacks move bytes between the
 * server and a file, a buffer or a listing. The cached listing answers existence checks, so each
 * method that changes the server must also update or drop it. A successful connectToHost() has to
 * come first; until then the operations return NotConnected.
 */
#include "engine/destinations/ftp/TLFTPSession.h"

#include "engine/destinations/ftp/TLSplittingFunctions.h"
#include "engine/destinations/ftp/ftpparse.h"
#include "engine/model/copy/TLCopyCallbacks.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/FileNameText.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// libcurl's global state is set up once, when the engine is loaded, before any thread of the
// process can make a handle (curl_easy_init would otherwise do it lazily, which is not safe
// while other threads run).
const bool ftpCurlGlobalReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;

// Small enough for the quint32 sizes that the delegate's preWrite works with.
constexpr qsizetype kFtpReadChunk = 64 * 1024;

// "", "/" and null name the login folder (""); any other folder ends with one "/".
QString ftpCacheKey(const QString &folder)
{
    // Equal folders must give equal keys, because the cache compares them as plain strings: "a"
    // and "a/" both give "a/".
    if (folder.isEmpty() || folder == QLatin1String("/"))
        return QString(QLatin1String(""));
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

// The folder of a path in cache-key form and its last component ("a/b/" gives "a/" and "b").
void ftpSplitPath(const QString &path, QString *folder, QString *name)
{
    QString p = path;
    // Drops every trailing slash, so that a folder path still yields its own name and not an empty
    // one. "/" ends up with an empty name, which callers take for the login folder.
    while (p.endsWith(u'/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    *name = slash < 0 ? p : p.mid(slash + 1);
    *folder = ftpCacheKey(slash < 0 ? QString() : p.left(slash));
}

// Server paths are relative to the login folder, so "/a/b" is sent as "a/b". One slash is removed,
// not a run of them.
QString ftpWithoutLeadingSlash(const QString &path)
{
    return path.startsWith(u'/') ? path.mid(1) : path;
}

// A path that cannot be sent: it would end an FTP command early or start another.
bool ftpUnsendable(const QString &path)
{
    return path.contains(u'\r') || path.contains(u'\n') || path.contains(QChar(0));
}

} // namespace

// What the library callbacks of one request work with.
struct TLFTPSession::Transfer {
    // Optional; without it bytes pass through unchanged and no progress is reported.
    TLCopyCallbacks *delegate = nullptr;
    // Size of the upload source in bytes, before the delegate transforms it. It stays 0 for a
    // download.
    quint64 total = 0;
    // Upload source: an open file, or a memory buffer.
    int inFd = -1;
    const QByteArray *data = nullptr;
    qsizetype dataAt = 0;
    QByteArray chunk;
    // Points into the chunk, the caller's data or a buffer of the delegate, and is read across
    // several callbacks, so that memory has to stay valid until pendingLeft reaches 0.
    const char *pending = nullptr; // bytes ready to hand over (the delegate's output)
    quint32 pendingLeft = 0;
    // Tells a local read error apart from a network error; execute() checks it before libcurl's
    // own result.
    bool readFailed = false;
    // Download target, or a listing's bytes; neither: received data is dropped.
    int outFd = -1;
    bool writeFailed = false;
    QByteArray *listing = nullptr;
};

namespace {

// Refills the pending bytes from the source when they run out, then hands over as many as libcurl
// has room for. What does not fit waits for the next call, so the delegate's output may be larger
// than libcurl's buffer.
size_t ftpReadCallback(char *buffer, size_t size, size_t count, void *userData)
{
    auto *t = static_cast<TLFTPSession::Transfer *>(userData);
    const size_t room = size * count;
    // A loop and not a single test: the delegate may turn a chunk into zero bytes, and returning 0
    // then would tell libcurl that the upload is complete.
    while (t->pendingLeft == 0) {
        const char *in = nullptr;
        qsizetype got = 0;
        if (t->data) {
            // A buffer of 150000 bytes is taken as 65536, 65536 and 18928 bytes; the next round
            // gets 0 and ends the upload.
            got = std::min<qsizetype>(kFtpReadChunk, t->data->size() - t->dataAt);
            in = t->data->constData() + t->dataAt;
            t->dataAt += got;
        } else {
            if (t->chunk.size() != kFtpReadChunk)
                t->chunk.resize(kFtpReadChunk);
            // A signal can interrupt the read before any byte arrives; that is no error, so it is
            // tried again.
            do {
                got = ::read(t->inFd, t->chunk.data(), size_t(kFtpReadChunk));
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                t->readFailed = true;
                // Returning 0 here would look like a normal end of file and leave a truncated
                // remote file reported as a success.
                return CURL_READFUNC_ABORT;
            }
            in = t->chunk.constData();
        }
        if (got == 0)
            return 0;
        const void *out = in;
        quint32 outSize = quint32(got);
        if (t->delegate)
            t->delegate->preWrite(in, quint32(got), &out, &outSize);
        t->pending = static_cast<const char *>(out);
        t->pendingLeft = outSize;
    }
    const size_t n = std::min<size_t>(room, t->pendingLeft);
    std::memcpy(buffer, t->pending, n);
    t->pending += n;
    t->pendingLeft -= quint32(n);
    return n;
}

// write() may accept fewer bytes than asked, so the rest is offered again until nothing is left. A
// result of 0 counts as failure, which keeps the loop from spinning without progress.
bool ftpWriteAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Sends received bytes to the listing if there is one, otherwise to the output file, otherwise
// nowhere. The delegate sees file data but not listings.
size_t ftpWriteCallback(char *data, size_t size, size_t count, void *userData)
{
    auto *t = static_cast<TLFTPSession::Transfer *>(userData);
    const size_t n = size * count;
    if (t->listing) {
        t->listing->append(data, qsizetype(n));
        return n;
    }
    if (t->outFd < 0)
        return n;
    const void *out = data;
    quint32 outSize = quint32(n);
    if (t->delegate)
        t->delegate->preWrite(data, quint32(n), &out, &outSize);
    if (!ftpWriteAll(t->outFd, static_cast<const char *>(out), outSize)) {
        t->writeFailed = true;
        return 0;
    }
    // libcurl expects the count it passed in, even when the delegate made the output longer or
    // shorter; any other value aborts the transfer as a write error.
    return n;
}

int ftpProgressCallback(void *userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded)
{
    auto *t = static_cast<TLFTPSession::Transfer *>(userData);
    if (!t->delegate)
        return 0;
    // libcurl counts the bytes sent after the delegate's transformation, which can exceed the
    // source size: with a total of 100 and 120 sent, 100 is reported. For a download both numbers
    // are 0, and the call still lets the delegate cancel.
    const quint64 done = std::min<quint64>(quint64(uploaded), t->total);
    // A nonzero return makes libcurl abort the request, which mapResult() turns into OtherFailure.
    return t->delegate->copyProgress(done, t->total) == -1 ? 1 : 0;
}

} // namespace

TLFTPSession::TLFTPSession() = default;

// Takes no lock and posts no notification, so no other thread may still be using the session at
// this point.
TLFTPSession::~TLFTPSession()
{
    freeHandle();
}

// The values take effect with the next request, since execute() applies them each time; a running
// request holds the lock and keeps its own.
void TLFTPSession::setTimeouts(const Timeouts &timeouts)
{
    std::lock_guard<std::mutex> lock(_sessionLock);
    _timeouts = timeouts;
}

// The host is put into the URL unescaped, so characters that would end or reshape the host part
// are refused. A colon is accepted, so "host:2121" selects a port.
bool TLFTPSession::isAcceptableHost(const QString &host)
{
    if (host.isEmpty())
        return false;
    for (const QChar c : host) {
        if (c == u'/' || c == u'@' || c == u'?' || c == u'#' || c == u'\r' || c == u'\n' || c.isSpace() || c.unicode() < 0x20)
            return false;
    }
    return true;
}

void TLFTPSession::freeHandle()
{
    if (_ftpHandle) {
        curl_easy_cleanup(_ftpHandle);
        _ftpHandle = nullptr;
    }
}

// Needs a live handle. The low speed pair ends a transfer that stays below the limit for the given
// number of seconds, while a long transfer that keeps moving is not cut off.
void TLFTPSession::applyTimeouts()
{
    curl_easy_setopt(_ftpHandle, CURLOPT_LOW_SPEED_LIMIT, _timeouts.lowSpeedLimit);
    curl_easy_setopt(_ftpHandle, CURLOPT_LOW_SPEED_TIME, _timeouts.lowSpeedSeconds);
    curl_easy_setopt(_ftpHandle, CURLOPT_SERVER_RESPONSE_TIMEOUT, _timeouts.responseSeconds);
    curl_easy_setopt(_ftpHandle, CURLOPT_CONNECTTIMEOUT, _timeouts.connectSeconds);
}

// Builds a fresh handle, sets the options that stay the same for all requests, and then logs in by
// running an empty request. On failure the handle is freed again. Calling it while connected
// returns Success and ignores the new arguments.
int TLFTPSession::connectToHost(const QString &host, const QString &user, const QString &password)
{
    if (_connected)
        return Success;
    if (!isAcceptableHost(host))
        return InvalidPath;
    std::lock_guard<std::mutex> lock(_sessionLock);
    _host = host;
    _user = user.toUtf8();
    // A new login may find the server changed by others meanwhile.
    _hasWorkDir = false;
    _dirContents.clear();
    freeHandle();
    if (!ftpCurlGlobalReady || !(_ftpHandle = curl_easy_init()))
        return OtherFailure;
    CURL *h = _ftpHandle;
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(h, CURLOPT_URL, urlOfPath(QString()).constData());
    curl_easy_setopt(h, CURLOPT_USERNAME, _user.constData());
    QByteArray secret = password.toUtf8();
    curl_easy_setopt(h, CURLOPT_PASSWORD, secret.constData());
    // libcurl copies string options, so the local bytes can be overwritten as soon as the option
    // is set.
    secret.fill('\0');
    curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    // An upload into a missing folder fails instead of creating it; folders are made by
    // createDirectory().
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    // The full path goes into each command without changing the server's current folder, so one
    // request does not depend on where the last one ended.
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    // Keeps libcurl from using signals for its timeouts, which would be a hazard in a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &ftpProgressCallback);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &ftpReadCallback);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ftpWriteCallback);
    applyTimeouts();

    Transfer probe;
    const int rc = execute({}, nullptr, probe);
    // A refused retrieval comes after the login, so the session is usable all the same.
    if (rc == Success || rc == RetrieveRefused) {
        _connected = true;
        return Success;
    }
    freeHandle();
    _connected = false;
    return rc;
}

int TLFTPSession::disconnect()
{
    {
        std::lock_guard<std::mutex> lock(_sessionLock);
        freeHandle();
        _connected = false;
    }
    // Posted after the lock is released, since an observer that calls back into the session on
    // this thread would otherwise block on the mutex. It is posted even if there was no
    // connection.
    platform::NotificationCenter::defaultCenter().post(QString(kTLFTPSessionDisconnectedNotification), this);
    return Success;
}

bool TLFTPSession::isConnected() const
{
    return _connected;
}

bool TLFTPSession::readyLocked() const
{
    return _ftpHandle != nullptr && _connected;
}

// Runs work with the mutex held if the session is connected. The work must call NB methods and not
// the public ones, which would lock the same mutex again and deadlock.
template <class Work>
int TLFTPSession::locked(Work work)
{
    int rc = NotConnected;
    {
        std::lock_guard<std::mutex> lock(_sessionLock);
        if (readyLocked())
            rc = work();
    }
    // The request that loses the connection returns ConnectionLost without a notification; the
    // next one finds the session not ready and posts it here, outside the lock.
    if (rc == NotConnected)
        platform::NotificationCenter::defaultCenter().post(QString(kTLFTPSessionDisconnectedNotification), this);
    return rc;
}

// Escapes everything but unreserved characters and slashes: "a b/c#1" becomes "a%20b/c%231".
// Without this, a "#" or "?" in a name would cut the path short. Commands such as MKD carry the
// plain UTF-8 path instead.
QByteArray TLFTPSession::urlOfPath(const QString &path) const
{
    return QByteArray("ftp://") + _host.toUtf8() + '/' + QUrl::toPercentEncoding(path, "/");
}

// Performs one request with the lock held. With a path it transfers that path, and a path that is
// empty or ends with "/" is listed; with a null path it only runs the commands. An upload is
// selected by the caller, who sets CURLOPT_UPLOAD beforehand.
int TLFTPSession::execute(const QList<QByteArray> &commands, const QString *path, Transfer &transfer)
{
    CURL *h = _ftpHandle;
    curl_slist *list = nullptr;
    for (const QByteArray &command : commands)
        list = curl_slist_append(list, command.constData());
    // Every request sets its own command lists and target, so nothing of the previous one is
    // sent again.
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, list);
    curl_easy_setopt(h, CURLOPT_QUOTE, static_cast<curl_slist *>(nullptr));
    curl_easy_setopt(h, CURLOPT_PREQUOTE, static_cast<curl_slist *>(nullptr));
    curl_easy_setopt(h, CURLOPT_URL, urlOfPath(path ? *path : QString()).constData());
    curl_easy_setopt(h, CURLOPT_NOBODY, path ? 0L : 1L);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, transfer.delegate ? 0L : 1L);
    applyTimeouts();

    const CURLcode result = curl_easy_perform(h);

    // libcurl keeps the pointer to the list and does not copy it, so the option is cleared before
    // the list is freed.
    curl_easy_setopt(h, CURLOPT_POSTQUOTE, static_cast<curl_slist *>(nullptr));
    curl_slist_free_all(list);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    // Undoes what uploadNB() set; otherwise the next listing or download would be sent as an
    // upload.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    // The Transfer lives on the caller's stack, so the handle must not keep pointers to it after
    // this call.
    curl_easy_setopt(h, CURLOPT_READDATA, static_cast<void *>(nullptr));
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void *>(nullptr));
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, static_cast<void *>(nullptr));
    // A local file error takes precedence, as libcurl only knows that a callback stopped the
    // transfer.
    if (transfer.readFailed || transfer.writeFailed)
        return OtherFailure;
    return mapResult(int(result));
}

// Translates a libcurl code into the session's own results. It also changes state: when the server
// cannot be reached, the session is marked as disconnected.
int TLFTPSession::mapResult(int curlCode)
{
    switch (curlCode) {
    case CURLE_OK:
        return Success;
    case CURLE_LOGIN_DENIED:
        return LoginRefused;
    case CURLE_QUOTE_ERROR:
        return CommandRefused;
    case CURLE_OPERATION_TIMEDOUT:
        return TimedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_FTP_CANT_GET_HOST:
        // The handle is kept but readyLocked() now fails, so later operations return NotConnected
        // until connectToHost() replaces the handle.
        _connected = false;
        return ConnectionLost;
    case CURLE_FTP_COULDNT_RETR_FILE:
        return RetrieveRefused;
    case CURLE_REMOTE_DISK_FULL:
        return RemoteDiskFull;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return NetworkFailure;
    default:
        return OtherFailure;
    }
}

int TLFTPSession::checkExistenceOfPath(const QString &path)
{
    // Checked before the lock is taken, so a bad path is refused even without a connection and
    // sends nothing.
    if (ftpUnsendable(path))
        return InvalidPath;
    return locked([&] { return checkExistenceOfPathNB(path); });
}

int TLFTPSession::contentsOfDirectory(const QString &folder, QList<FileInfo> *outContent)
{
    if (ftpUnsendable(folder))
        return InvalidPath;
    return locked([&] { return contentsOfDirectoryNB(folder, outContent); });
}

int TLFTPSession::createDirectory(const QString &path)
{
    if (ftpUnsendable(path))
        return InvalidPath;
    return locked([&] { return createDirectoryNB(path); });
}

int TLFTPSession::deleteDirectory(const QString &path)
{
    if (ftpUnsendable(path))
        return InvalidPath;
    return locked([&] { return removeNB("RMD ", path); });
}

int TLFTPSession::deleteFile(const QString &path)
{
    if (ftpUnsendable(path))
        return InvalidPath;
    return locked([&] { return removeNB("DELE ", path); });
}

int TLFTPSession::rename(const QString &oldPath, const QString &newPath)
{
    if (ftpUnsendable(oldPath) || ftpUnsendable(newPath))
        return InvalidPath;
    return locked([&] { return renameNB(oldPath, newPath); });
}

int TLFTPSession::uploadFile(const QString &localPath, const QString &remotePath, TLCopyCallbacks *delegate)
{
    if (ftpUnsendable(remotePath))
        return InvalidPath;
    return locked([&] { return uploadNB(&localPath, nullptr, remotePath, delegate); });
}

int TLFTPSession::uploadFromData(const QByteArray &data, const QString &remotePath, TLCopyCallbacks *delegate)
{
    if (ftpUnsendable(remotePath))
        return InvalidPath;
    return locked([&] { return uploadNB(nullptr, &data, remotePath, delegate); });
}

int TLFTPSession::downloadFile(const QString &remotePath, const QString &localPath, bool overwrite,
                               TLCopyCallbacks *delegate)
{
    // The local path is not checked, because it is not sent to the server.
    if (ftpUnsendable(remotePath))
        return InvalidPath;
    return locked([&] { return downloadFileNB(remotePath, localPath, overwrite, delegate); });
}

// Answers from the cache when the folder is the one last listed; otherwise requests the listing,
// parses it and makes it the new cache. Changes made on the server by others are not seen while
// the cache holds. A null outContent returns Success without a request.
int TLFTPSession::contentsOfDirectoryNB(const QString &folder, QList<FileInfo> *outContent)
{
    if (!outContent)
        return Success;
    const QString key = ftpCacheKey(folder);
    if (_hasWorkDir && key == _workDir) {
        *outContent = _dirContents;
        return Success;
    }
    QByteArray bytes;
    Transfer listing;
    listing.listing = &bytes;
    // The key is empty or ends with "/", which makes libcurl list the folder rather than retrieve
    // a file.
    const int rc = execute({}, &key, listing);
    if (rc != Success)
        return rc;

    // Decoded once, whole, so that no multi-byte character is cut at a chunk's end.
    QString text = QString::fromUtf8(bytes);
    // Pairs are replaced before single carriage returns, so that "\r\n" becomes one line break and
    // not two.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    QList<FileInfo> entries;
    for (const QString &line : TLSplittingFunctions::splitString(text, QStringLiteral("\n"))) {
        // Has to outlive the record, whose name points into these bytes and is not
        // null-terminated.
        const QByteArray lineBytes = line.toUtf8();
        struct ftpparse record;
        // Lines that are not entries, such as a "total" line, are skipped without failing the
        // listing.
        if (ftpparse(&record, lineBytes.constData(), int(lineBytes.size())) != 1)
            continue;
        const QString name = platform::path::nameFromBytes(QByteArrayView(record.name, record.namelen));
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        // An entry that may be both entered and retrieved is taken for a link; one that may be
        // entered counts as a directory, so a link has both flags set.
        entries.append({name, qint64(record.size), record.flagtrycwd != 0, record.flagtrycwd != 0 && record.flagtryretr != 0});
    }
    // Reached only after a successful request, so a failed listing leaves the previous cache in
    // place.
    _workDir = key;
    _hasWorkDir = true;
    // A later duplicate name wins.
    _dirContents.clear();
    for (const FileInfo &entry : entries) {
        const auto same = std::find_if(_dirContents.begin(), _dirContents.end(),
                                       [&](const FileInfo &e) { return e.name == entry.name; });
        if (same != _dirContents.end())
            *same = entry;
        else
            _dirContents.append(entry);
    }
    *outContent = _dirContents;
    return Success;
}

// Lists the parent folder and looks for the name in it: "a/b/" lists "a/" and searches for "b". A
// parent that cannot be listed gives that error and not PathMissing. The parent stays cached,
// which createDirectoryNB() relies on.
int TLFTPSession::checkExistenceOfPathNB(const QString &path)
{
    QString folder;
    QString name;
    ftpSplitPath(ftpWithoutLeadingSlash(path), &folder, &name);
    if (name.isEmpty())
        return Success; // the login folder
    QList<FileInfo> entries;
    const int rc = contentsOfDirectoryNB(folder, &entries);
    if (rc != Success)
        return rc;
    for (const FileInfo &entry : std::as_const(entries)) {
        if (entry.name == name)
            return Success;
    }
    return PathMissing;
}

// Walks the path from the top and creates each missing level. For "a/b" it looks for "a" in the
// login folder, then for "b" in "a/". If all levels exist, nothing is created and the result is
// Success.
int TLFTPSession::createDirectoryNB(const QString &path)
{
    const QStringList components = ftpWithoutLeadingSlash(path).split(u'/', Qt::SkipEmptyParts);
    QString prefix = QString(QLatin1String(""));
    int result = Success;
    for (const QString &component : components) {
        const QString folder = prefix + component + u'/';
        const int exists = checkExistenceOfPathNB(folder);
        // With the connection in trouble, going on would only repeat the failure for each level.
        // Other errors mean the folder may be missing, so MKD is tried.
        if (exists == ConnectionLost || exists == TimedOut || exists == NetworkFailure)
            return exists;
        if (exists != Success) {
            Transfer none;
            result = execute({QByteArray("MKD ") + folder.toUtf8()}, nullptr, none);
            // Without this the cached parent would still lack the new folder, and the next check
            // would report it as missing.
            if (result == Success && _hasWorkDir && prefix == _workDir)
                cacheAdd(prefix + component, {component, 0, true});
        }
        prefix = folder;
    }
    return result;
}

// Serves both files and folders; the command includes its trailing space. An empty path sends
// nothing and returns Success.
int TLFTPSession::removeNB(const char *command, const QString &givenPath)
{
    if (givenPath.isEmpty())
        return Success;
    const QString path = ftpWithoutLeadingSlash(givenPath);
    Transfer none;
    int rc = execute({QByteArray(command) + path.toUtf8()}, nullptr, none);
    // The path is not retrieved here, so this code does not speak of the command itself; a refused
    // command arrives as CommandRefused.
    if (rc == RetrieveRefused)
        rc = Success;
    if (rc == Success)
        cacheRemove(path);
    return rc;
}

int TLFTPSession::renameNB(const QString &givenOld, const QString &givenNew)
{
    if (givenOld.isEmpty() || givenNew.isEmpty())
        return PathMissing;
    const QString oldPath = ftpWithoutLeadingSlash(givenOld);
    const QString newPath = ftpWithoutLeadingSlash(givenNew);
    Transfer none;
    // Both commands go in one list because RNTO must directly follow RNFR on the same connection.
    int rc = execute({QByteArray("RNFR ") + oldPath.toUtf8(), QByteArray("RNTO ") + newPath.toUtf8()}, nullptr, none);
    if (rc == RetrieveRefused)
        rc = Success;
    if (rc != Success)
        return rc;
    QString folder;
    QString name;
    ftpSplitPath(oldPath, &folder, &name);
    FileInfo moved{QString(), 0, false};
    if (_hasWorkDir && folder == _workDir) {
        // The entry is copied before the removals below, so that its size and type carry over to
        // the new name.
        const auto it = std::find_if(_dirContents.begin(), _dirContents.end(), [&](const FileInfo &e) { return e.name == name; });
        if (it != _dirContents.end())
            moved = *it;
    }
    cacheRemove(oldPath);
    cacheRemove(newPath);
    cacheAdd(newPath, moved);
    return Success;
}

// Does nothing unless the path's parent is the cached folder.
void TLFTPSession::cacheRemove(const QString &path)
{
    QString folder;
    QString name;
    ftpSplitPath(path, &folder, &name);
    if (!_hasWorkDir || folder != _workDir)
        return;
    _dirContents.removeIf([&](const FileInfo &e) { return e.name == name; });
}

// Removes an entry of the same name first, which keeps names unique. The name comes from the path
// and not from info, so renameNB() can pass the entry that still has its old name.
void TLFTPSession::cacheAdd(const QString &path, const FileInfo &info)
{
    QString folder;
    QString name;
    ftpSplitPath(path, &folder, &name);
    if (!_hasWorkDir || folder != _workDir)
        return;
    _dirContents.removeIf([&](const FileInfo &e) { return e.name == name; });
    _dirContents.append({name, info.size, info.isDirectory, info.isLink});
}

// Exactly one source is used: the local file if localPath is set, otherwise data, which must then
// not be null. Either one has to stay valid until execute() returns, as the read callback draws on
// it.
int TLFTPSession::uploadNB(const QString *localPath, const QByteArray *data, const QString &givenRemote,
                           TLCopyCallbacks *delegate)
{
    if (givenRemote.isEmpty())
        return PathMissing;
    const QString remote = ftpWithoutLeadingSlash(givenRemote);
    Transfer upload;
    upload.delegate = delegate;
    if (localPath) {
        upload.inFd = ::open(QFile::encodeName(*localPath).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (upload.inFd < 0 || ::fstat(upload.inFd, &st) != 0) {
            if (upload.inFd >= 0)
                ::close(upload.inFd);
            return OtherFailure;
        }
        upload.total = quint64(st.st_size);
    } else {
        upload.data = data;
        upload.total = quint64(data->size());
    }
    curl_easy_setopt(_ftpHandle, CURLOPT_UPLOAD, 1L);
    const int rc = execute({}, &remote, upload);
    if (upload.inFd >= 0)
        ::close(upload.inFd);
    // Dropped after a failed upload too, since part of the file may have reached the server. The
    // next check then lists the folder again.
    _hasWorkDir = false;
    _workDir.clear();
    _dirContents.clear();
    return rc;
}

int TLFTPSession::downloadFileNB(const QString &givenRemote, const QString &localPath, bool overwrite,
                                 TLCopyCallbacks *delegate)
{
    if (givenRemote.isEmpty())
        return PathMissing;
    const QString remote = ftpWithoutLeadingSlash(givenRemote);
    // Without overwrite an existing local file makes the open fail; with it the file is emptied
    // first. A symbolic link as the last path component is refused in both cases.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    Transfer download;
    download.delegate = delegate;
    // Opened before the request, so a local refusal costs no traffic to the server.
    download.outFd = ::open(QFile::encodeName(localPath).constData(), flags, 0666);
    if (download.outFd < 0)
        return OtherFailure;
    const int rc = execute({}, &remote, download);
    ::close(download.outFd);
    return rc;
}
