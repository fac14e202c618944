#include "daemon/backup/transfers/TLUploadOperation.h"

#include "daemon/backup/monitor/TLFileMonitor.h"
#include "daemon/backup/transfers/TLTransferRequest.h"
#include "daemon/backup/transfers/TLUploadFolders.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
namespace path = platform::path;

namespace {

// What tells one state of the source from another: a copy is only kept when the source shows
// the same status after it as before.
struct UploadSourceStatus {
    quint32 devMajor = 0, devMinor = 0;
    quint64 ino = 0, size = 0;
    qint64 mtimeSec = 0, ctimeSec = 0;
    quint32 mtimeNsec = 0, ctimeNsec = 0;
    quint16 mode = 0;

    explicit UploadSourceStatus(const struct statx &stx)
        : devMajor(stx.stx_dev_major), devMinor(stx.stx_dev_minor), ino(stx.stx_ino), size(stx.stx_size),
          mtimeSec(stx.stx_mtime.tv_sec), ctimeSec(stx.stx_ctime.tv_sec), mtimeNsec(stx.stx_mtime.tv_nsec),
          ctimeNsec(stx.stx_ctime.tv_nsec), mode(stx.stx_mode)
    {
    }
    bool operator==(const UploadSourceStatus &) const = default;
};

// The status of the descriptor's file (path empty) or of the path, not following a link.
bool uploadSourceStatus(int dirFd, const QByteArray &name, struct statx *status)
{
    const int flags = name.isEmpty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    return ::statx(dirFd, name.constData(), flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, status) == 0;
}

// The source at `name`, without following a link: opened for reading (*readable), so that the
// copy reads through this descriptor rather than opening the file once more; where that fails
// (a link, a socket, no right to read) for its path only, as the copy then reports what it
// finds. The scan lists no FIFO or device, so a reading open meets one only when one was put at
// the path since; the open neither waits for a FIFO's writer nor takes a terminal, and the
// copy refuses what is not a regular file before it reads anything.
int openUploadSource(const QByteArray &name, bool *readable)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    *readable = fd >= 0;
    if (fd >= 0 || errno == ENOENT || errno == ENOTDIR)
        return fd;
    return ::open(name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

// "." and 16 random decimal digits.
QString uploadTemporaryName()
{
    constexpr quint64 kSixteenDigits = 10'000'000'000'000'000ULL;
    const quint64 number = QRandomGenerator::system()->bounded(kSixteenDigits);
    return u'.' + QString::number(number).rightJustified(16, u'0');
}

// Seconds tried after the newest version's own dated name when it is taken.
constexpr int kUploadDatedNameTries = 60;

// The largest new file that is copied before anything is asked of its folder: the look at the
// name waits on the folder's lock behind the other uploads' links into it, while a copy wasted
// on a name taken after all costs little up to this size.
constexpr quint64 kUploadUnlookedCopyLimit = 1 << 20;

// Whether a file at the destination holds the name of `folder` or of a folder above it, below
// the plan folder: the destination folder cannot be made while it is there, and no retry
// removes it.
bool fileHoldsFolderName(const TLDeviceFileManagement &fileManager, const QString &folder)
{
    for (QString at = folder; !at.isEmpty() && at != u"/"_s;) {
        if (fileManager.existsFile(at))
            return true;
        const QString above = path::stringByDeletingLastPathComponent(at);
        if (above == at)
            break;
        at = above;
    }
    return false;
}

// Whether a caught failure is the destination refusing the file as it is (its name, its path,
// its size, a character its kind of volume refuses), which no retry mends, unlike an I/O error
// or a destination that does not answer.
bool isRefusalByDestination(std::exception_ptr caught)
{
    try {
        std::rethrow_exception(caught);
    } catch (const TLException &exception) {
        const QString name = exception.name();
        return name == kTLFileNameTooLargeException || name == kTLFilePathTooLargeException
               || name == kTLFileSizeTooLargeException || name == kTLMountableDeviceFileManagerException;
    } catch (...) {
    }
    return false;
}

} // namespace

TLUploadOperation::TLUploadOperation(const TLTransferRequest &request, TLFileMonitor *fileMonitor)
    : TLTransferOperation(Kind::Upload, request.item, request.sourcePath),
      _destPath(request.destinationPath),
      _deviceFileManager(request.fileManager),
      _fileMonitor(fileMonitor),
      _versionInfo(request.versionInfo),
      _maxVersions(request.versionLimit),
      _isSecure(request.isSecure),
      _isNewFile(request.operation == TLTransferRequest::Add),
      _lastTryIfChanged(request.lastTryIfChanged),
      _key(request.key),
      _folders(request.folders)
{
}

TLUploadOperation::~TLUploadOperation()
{
    _key.fill('\0');
}

TLTransferOperationState TLUploadOperation::fail(TLTransferOperationState state, const QString &message)
{
    setErrorInfo(TLErrorInfo::errorInfoWithPath(path(), message));
    return state;
}

TLTransferOperationState TLUploadOperation::failAsChanged()
{
    setSourceChanged();
    if (_lastTryIfChanged)
        return fail(TLTransferStateFailed, QString(kTLKeptChangingDuringUploadMessage));
    return fail(TLTransferStateFailed, QString(kTLModifiedDuringUploadMessage));
}

TLTransferOperationState TLUploadOperation::perform()
{
    if (_isSecure && _key.size() != TLCipherContext::kKeyLength)
        return fail(TLTransferStateFailed, u"Password not available"_s);
    if (!_deviceFileManager)
        return fail(TLTransferStateFailed, u"Unable to upload file - unknown error"_s);
    if (!_deviceFileManager->canUploadFile(path()))
        return fail(TLTransferStateFailedNoRetry, u"Unable to upload file - will not be backed up (path too long)"_s);

    TLTransferOperationState state = TLTransferStateFailed;
    try {
        state = upload();
    } catch (...) {
        TL_LOG_CAUGHT_CONTEXT(u"Exception caught while execution operation for file %1 to %2."_s.arg(path(), _destPath));
        // The record names the file being uploaded, also when it came from the version list.
        TLErrorInfo record = TLException::errorInfoForCaught(std::current_exception(), path(),
                                                             u"Unable to upload file - unknown error"_s);
        record.setPath(path());
        setErrorInfo(record);
        setFailedPermanently(isRefusalByDestination(std::current_exception()));
        state = TLTransferStateFailed;
    }
    if (!_tmpName.isEmpty()) {
        _folder->removeFile(_tmpName);
        _tmpName.clear();
    }
    // A folder of the upload's own is let go at once: it holds the destination volume open.
    _fileMetaContent.setFolder(nullptr);
    _folder = nullptr;
    _ownFolder.reset();
    if (_watched)
        _fileMonitor->unwatchFD(_source.fd);
    _watched = false;
    if (_source.fd >= 0)
        ::close(_source.fd);
    _source.fd = -1;
    _cipher.reset();

    if (abortWasRequested() && state != TLTransferStateSucceeded)
        return TLTransferStateAborted;
    if (state == TLTransferStateFailed)
        KLOG_ERROR(u"Upload of file %1 failed. It will be retried later"_s.arg(path()));
    return state;
}

bool TLUploadOperation::monitorSawChange()
{
    return _watched && _fileMonitor->probeFD(_source.fd);
}

TLTransferOperationState TLUploadOperation::upload()
{
    // The source, opened without following a link; its status now is what the record holds
    // and what the copy must still find at the end. The copy reads through this descriptor.
    _sourceName = QFile::encodeName(path());
    _source.path = path();
    _source.fd = openUploadSource(_sourceName, &_source.readable);
    if (_source.fd < 0 || !uploadSourceStatus(_source.fd, QByteArray(), &_source.status)) {
        KLOG_ERROR(u"Source file \"%1\" doesn't exist"_s.arg(path()));
        return fail(TLTransferStateFailed, u"Source file doesn't exist"_s);
    }
    const UploadSourceStatus before(_source.status);
    if (S_ISDIR(before.mode))
        return fail(TLTransferStateFailed, u"Unable to upload file - unknown error"_s);
    _watched = _fileMonitor && _fileMonitor->watchFD(_source.fd, S_ISREG(before.mode));
    _versionInfo.setOriginalSize(qulonglong(before.size));
    _versionInfo.setActualSize(qulonglong(before.size));
    _versionInfo.setLastModifiedDate(
        QDateTime::fromMSecsSinceEpoch(before.mtimeSec * 1000 + before.mtimeNsec / 1000000, Qt::UTC));
    // The version's record takes the mode, owner and group the copy gets: a chmod after the scan
    // is then stored with the bytes, not left to a later scan.
    if (QList<TLFileMetadataInfo> records = _versionInfo.metadata(); !records.isEmpty()) {
        records.last().setPOSIXPermissions(uint(before.mode));
        records.last().setOwnerUID(uint(_source.status.stx_uid));
        records.last().setOwnerGID(uint(_source.status.stx_gid));
        _versionInfo.setMetadata(records);
    }
    setSize(_versionInfo.actualSize().toULongLong() + _versionInfo.resForkActualSize().toULongLong());

    // The current copy's folder, looked up once (made when missing) for every call below.
    const QString folder = path::stringByDeletingLastPathComponent(_destPath);
    const QString destName = path::lastPathComponent(_destPath);
    if (_folders) {
        _folder = _folders->folderAtPath(*_deviceFileManager, folder, path::stringByDeletingLastPathComponent(path()));
    } else {
        _ownFolder = _deviceFileManager->folderAtPath(folder, TLFolderLookup::CreateMissing);
        _folder = _ownFolder.get();
    }
    if (!_folder) {
        KLOG_ERROR(u"Unable to create folder \"%1\" at destination"_s.arg(folder));
        // Retried all the same (the file in the way may go), but not counted as the
        // destination failing.
        setFailedPermanently(fileHoldsFolderName(*_deviceFileManager, folder));
        return fail(TLTransferStateFailed, u"Unable to create destination folder"_s);
    }
    _fileMetaContent.setDeviceFileManager(_deviceFileManager);
    _fileMetaContent.setPath(_destPath);
    _fileMetaContent.setFolder(_folder);
    _fileMetaContent.setMaxVersions(_maxVersions);
    _fileMetaContent.setIsSecure(_isSecure);

    // Nothing at the current name: most likely a first upload, which needs neither the version
    // list read nor a temporary name. The whole copy is linked in under the current name, which
    // never replaces anything; when something has the name (or the folder cannot name a whole
    // copy in one step) nothing was made, and the upload goes the usual way. A small file the
    // catalogue has never stored is copied so without a look at the name first.
    const auto uploadUnderFreeName = [&]() -> std::optional<TLTransferOperationState> {
        bool named = false;
        if (const auto failed = copySource([&] { return _folder->uploadUnderFreeName(_source, destName, this); }, &named))
            return *failed;
        if (named)
            return recordFirstVersion();
        return std::nullopt;
    };
    const bool mayLinkNew = !_deviceFileManager->versionsFromFileManager();
    const bool unlooked = mayLinkNew && _isNewFile && before.size <= kUploadUnlookedCopyLimit;
    if (unlooked) {
        if (const auto done = uploadUnderFreeName())
            return *done;
    }
    // A folder with the current copy's name holds a deleted source folder's backup: never
    // replaced, never removed.
    const TLDeviceFolder::ItemType current = _folder->itemStatus(destName).type;
    if (current == TLDeviceFolder::ItemType::Folder)
        return fail(TLTransferStateFailedNoRetry, u"Unable to upload file - a folder has its name at the destination"_s);
    if (current == TLDeviceFolder::ItemType::Unreadable)
        return fail(TLTransferStateFailed, u"Unable to upload file - unknown error"_s);
    if (current == TLDeviceFolder::ItemType::Missing && mayLinkNew && !unlooked) {
        if (const auto done = uploadUnderFreeName())
            return *done;
    }

    // The version list; one that cannot be read is never written over.
    if (_fileMetaContent.read() == TLFileMetaContent::ReadResult::KeptAside)
        KLOG_WARN(u"The version list of %1 did not parse; kept aside as %2"_s.arg(_destPath, _fileMetaContent.keptAsidePath()));
    const bool hadPreviousVersions = _deviceFileManager->versionsFromFileManager()
                                         ? _deviceFileManager->versionsCountForPath(path()) != 0
                                         : _fileMetaContent.hasVersions();
    const auto versionsCount = [this] { return quint32(_fileMetaContent.versions().size()); };

    if (_fileMetaContent.isSameAsLastVersion(_versionInfo)) {
        setVersionsOutcome(versionsCount(), hadPreviousVersions, true, size());
        return TLTransferStateSucceeded;
    }

    _tmpName = uploadTemporaryName();
    bool copied = false;
    if (const auto failed = copySource([&] { _folder->upload(_source, _tmpName, this); return true; }, &copied))
        return *failed;
    // The temporary copy is this upload's own, made unlocked: a lock put on it meanwhile
    // would make the rename below fail, which fails the upload.

    // The current copy keeps its content under the newest record's dated name. Whether there
    // is one is told by the move itself, never by a look beforehand that could answer wrongly
    // and let the new copy replace a listed version.
    QString keptName;
    if (_fileMetaContent.hasVersions()) {
        const std::optional<QString> kept = keepCurrentCopy();
        if (!kept)
            return fail(TLTransferStateFailed, u"Unable to rename file at destination"_s);
        keptName = *kept;
    }
    // With nothing at the current name when the upload began and no version listed, the copy
    // takes the name by a move that never replaces; should anything have taken it since, the
    // replacing rename decides, as for every other upload.
    const bool placed = current == TLDeviceFolder::ItemType::Missing && keptName.isEmpty()
                        && !_fileMetaContent.hasVersions() && _folder->renameFile(_tmpName, destName);
    if (!placed && !_folder->replaceFile(_tmpName, destName)) {
        if (!keptName.isEmpty() && !_folder->renameFile(keptName, destName))
            KLOG_ERROR(u"Unable to give %1 its name back after a failed upload"_s.arg(_destPath));
        KLOG_ERROR(u"Unable to rename file %1 to %2"_s.arg(_folder->pathOf(_tmpName), destName));
        return fail(TLTransferStateFailed, u"Unable to rename file at destination"_s);
    }
    _tmpName.clear();
    return storeNewestVersion(hadPreviousVersions, keptName);
}

TLTransferOperationState TLUploadOperation::storeNewestVersion(bool hadPreviousVersions, const QString &keptName)
{
    _fileMetaContent.addVersion(_versionInfo);
    const TLRedundantVersions redundant = _fileMetaContent.removeRedundantVersions();
    try {
        _fileMetaContent.write();
    } catch (...) {
        undoReplacement(keptName);
        throw;
    }
    _fileMetaContent.removeVersionFiles(redundant);
    setVersionsOutcome(quint32(_fileMetaContent.versions().size()), hadPreviousVersions, false, redundant.bytes);
    setCompleteDate(QDateTime::currentDateTimeUtc());
    return TLTransferStateSucceeded;
}

std::optional<TLTransferOperationState> TLUploadOperation::copySource(const std::function<bool()> &copy, bool *made)
{
    *made = false;
    _sourceChecked = false;
    _sourceChanged = false;
    if (_isSecure)
        _cipher.initEncryption(_key);
    // A copy reads a readable source from where the one before it left off: this one starts
    // from the beginning again.
    if (_source.readable && _sourceRead && ::lseek(_source.fd, 0, SEEK_SET) != 0)
        return fail(TLTransferStateFailed, u"Unable to upload file - unknown error"_s);
    _sourceRead = true;
    try {
        *made = copy();
    } catch (...) {
        TL_LOG_CAUGHT_CONTEXT(u"Exception caught while doing upload of file %1 to %2"_s.arg(path(), _destPath));
        if (abortWasRequested())
            return TLTransferStateAborted;
        if (_sourceChanged || monitorSawChange())
            return failAsChanged();
        setErrorInfo(TLException::errorInfoForCaught(std::current_exception(), path(),
                                                     u"Unable to upload file - unknown error"_s));
        setFailedPermanently(isRefusalByDestination(std::current_exception()));
        return TLTransferStateFailed;
    }
    // A copy the destination named without asking mayNameCopy() first is looked at now.
    if (*made && !_sourceChecked && sourceChangedSinceOpened())
        return failAsChanged();
    return std::nullopt;
}

bool TLUploadOperation::sourceChangedSinceOpened()
{
    // The path is asked again, so that a save by rename (another file at the path now) counts
    // as a change too.
    struct statx now {};
    if (monitorSawChange() || !uploadSourceStatus(AT_FDCWD, _sourceName, &now)
        || UploadSourceStatus(now) != UploadSourceStatus(_source.status)) {
        KLOG_ERROR(u"Aborting upload operation for file %1 because it was detected as modified during upload"_s.arg(path()));
        return true;
    }
    return false;
}

bool TLUploadOperation::mayNameCopy()
{
    if (sourceChangedSinceOpened()) {
        _sourceChanged = true;
        return false;
    }
    _sourceChecked = true;
    return true;
}

TLTransferOperationState TLUploadOperation::recordFirstVersion()
{
    // The new copy has the current name, which nothing had: no list names it yet, so it goes
    // again when no list can be written.
    bool hadPreviousVersions = false;
    try {
        _fileMetaContent.addVersion(_versionInfo);
        if (_fileMetaContent.writeNew()) {
            setVersionsOutcome(1, false, false, 0);
            setCompleteDate(QDateTime::currentDateTimeUtc());
            return TLTransferStateSucceeded;
        }
        // A list is there after all (an earlier upload's whose current copy is gone): the new
        // copy is its newest version, added and written as any other upload does.
        if (_fileMetaContent.read() == TLFileMetaContent::ReadResult::KeptAside)
            KLOG_WARN(u"The version list of %1 did not parse; kept aside as %2"_s.arg(_destPath, _fileMetaContent.keptAsidePath()));
        hadPreviousVersions = _fileMetaContent.hasVersions();
        if (_fileMetaContent.isSameAsLastVersion(_versionInfo)) {
            // The newest version's own copy had gone; the new copy is that version again.
            setVersionsOutcome(quint32(_fileMetaContent.versions().size()), hadPreviousVersions, true, size());
            return TLTransferStateSucceeded;
        }
    } catch (...) {
        undoReplacement(QString());
        throw;
    }
    return storeNewestVersion(hadPreviousVersions, QString());
}

std::optional<QString> TLUploadOperation::keepCurrentCopy()
{
    const QString destName = path::lastPathComponent(_destPath);
    const QDateTime date = TLFileMetaContent::wholeSeconds(_fileMetaContent.lastVersion()->versionCreationDate());
    for (int i = 0; i < kUploadDatedNameTries; ++i) {
        const QDateTime tried = date.addSecs(i);
        const QString name = TLFileMetaContent::fileNameWithDate(tried, destName);
        if (name.isNull())
            return std::nullopt;
        // The move never replaces what is there, so it answers itself whether the name is free.
        if (!_folder->renameFile(destName, name)) {
            // Taken: the next second, unless the dated copy is the newest version's own and the
            // current copy is an interrupted upload's (it then goes as the new copy replaces it).
            // No current copy: nothing to keep. Anything else fails the upload.
            const TLDeviceFolder::ItemStatus dated = _folder->itemStatus(name);
            if (i == 0 && dated.type == TLDeviceFolder::ItemType::File && isLeftoverOfAnInterruptedUpload(dated))
                return name;
            if (dated.type != TLDeviceFolder::ItemType::Missing)
                continue;
            if (_folder->itemStatus(destName).type == TLDeviceFolder::ItemType::Missing)
                return QString();
            return std::nullopt;
        }
        if (i != 0)
            _fileMetaContent.setLastVersionCreationDate(tried);
        return name;
    }
    return std::nullopt;
}

bool TLUploadOperation::matchesNewestVersion(const TLDeviceFolder::ItemStatus &item) const
{
    // The stored copy keeps the source's modification time and, enciphered, has the vector ahead.
    const TLVersionInfo &newest = *_fileMetaContent.lastVersion();
    const quint64 plain = newest.actualSize().toULongLong();
    const quint64 size = _isSecure ? quint64(TLCipherContext::encipheredLength(qint64(plain))) : plain;
    const QDateTime modified = newest.lastModifiedDate();
    return item.type == TLDeviceFolder::ItemType::File && item.size == size && item.modifiedSecond && modified.isValid()
           && *item.modifiedSecond == TLFileMetaContent::wholeSeconds(modified).toSecsSinceEpoch();
}

bool TLUploadOperation::isLeftoverOfAnInterruptedUpload(const TLDeviceFolder::ItemStatus &dated) const
{
    // An upload killed after it moved the current copy to its dated name and put its own copy
    // in place, but before it wrote the version list, leaves the list naming the dated copy as
    // the newest version and a current copy the list does not describe. Only then is the current
    // copy dropped: the dated one is the newest version's (it matches the record) and the current
    // one does not. Moving it on to the next second instead would put the new copy's bytes under
    // the newest record and leave that version's own copy named by no list. Anything unknown
    // keeps the current copy.
    if (!matchesNewestVersion(dated))
        return false;
    const TLDeviceFolder::ItemStatus current = _folder->itemStatus(path::lastPathComponent(_destPath));
    return current.type == TLDeviceFolder::ItemType::File && current.size != TLDeviceFileManagement::kUnknownFileSize
           && current.modifiedSecond && !matchesNewestVersion(current);
}

void TLUploadOperation::undoReplacement(const QString &keptName)
{
    const QString destName = path::lastPathComponent(_destPath);
    const bool undone = keptName.isEmpty() ? _folder->removeFile(destName) : _folder->replaceFile(keptName, destName);
    if (!undone)
        KLOG_ERROR(u"Unable to put back what %1 held before a failed upload"_s.arg(_destPath));
}

qint32 TLUploadOperation::copyProgress(quint64 bytesCopied, quint64 bytesTotal)
{
    // After the last chunk the copy's end asks the monitor anyway (with the source's status).
    if (bytesCopied < bytesTotal && monitorSawChange()) {
        KLOG_ERROR(u"Aborting upload operation for file %1 because it was detected as modified during upload"_s.arg(path()));
        return -1;
    }
    if (abortWasRequested()) {
        KLOG_ERROR(u"Aborting upload operation because very probably the backup plan was removed or we are getting disconnected"_s);
        return -1;
    }
    const quint64 itemBytes = _versionInfo.actualSize().toULongLong() + _versionInfo.resForkActualSize().toULongLong();
    _transferredBytes.store(std::min(bytesCopied, itemBytes));
    reportProgress();
    return 0;
}

void TLUploadOperation::preWrite(const void *inBuffer, quint32 inSize, const void **outBuffer, quint32 *outSize)
{
    if (_isSecure) {
        _cipher.preWrite(inBuffer, inSize, outBuffer, outSize);
        return;
    }
    *outBuffer = inBuffer;
    *outSize = inSize;
}
