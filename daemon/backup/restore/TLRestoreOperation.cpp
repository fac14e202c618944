#include "daemon/backup/restore/TLRestoreOperation.h"

#include "daemon/backup/restore/TLRestoreFolders.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLDeviceFolder.h"
#include "engine/model/base/TLDateUtilities.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/files/crc64.h"
#include "engine/model/plans/TLFileMetadataInfo.h"
#include "engine/model/plans/TLVersionInfo.h"
#include "platform/core/Identifiers.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/fs/CatalogInfo.h"
#include "platform/fs/Descriptor.h"
#include "platform/fs/FileRef.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using platform::fs::CatalogInfo;
using platform::fs::Descriptor;
using platform::fs::FileRef;
namespace catinfo = platform::fs::catinfo;

namespace {

QString restoreFolderOf(const QString &path)
{
    return platform::path::stringByDeletingLastPathComponent(path);
}

// Opens the folder as the writer (the caller holds the guard), creating the missing components
// from index createFrom on (the first component is "/"), each created folder owned by
// ownerUid/ownerGid. A root writer follows only links that root owns; anyone else follows links
// as the kernel lets it. Answers the reference or the errno of the failing step.
int openRestoreFolder(const QString &folder, int createFrom, const TLRestoreWriter &writer, uid_t ownerUid,
                      gid_t ownerGid, const FileRef *root, FileRef *out)
{
    if (!writer.isRoot()) {
        // The kernel checks every component as the writer; links lead where the writer may go.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd >= 0) {
                FileRef::resolve(QByteArray("/proc/self/fd/") + QByteArray::number(fd), out);
                ::close(fd);
                return out->isValid() ? 0 : EIO;
            }
            if (errno != ENOENT || attempt > 0)
                return errno;
            break;
        }
    }
    // "/": the run's own when it has one, else opened for this file.
    FileRef ownRoot;
    if (!root) {
        if (FileRef::resolve(QByteArrayLiteral("/"), &ownRoot) != 0)
            return EIO;
        root = &ownRoot;
    }
    // A root writer first tries the whole path in one lookup that follows no link at all: a
    // folder that exists with no link on the way is the one the walk below reaches. Anything
    // else (a missing component, a link, not a folder) takes the walk.
    if (writer.isRoot()) {
        FileRef whole;
        if (FileRef::descendToFolder(*root, QFile::encodeName(folder), &whole) == 0) {
            *out = std::move(whole);
            return 0;
        }
    }
    FileRef current;
    const QStringList components = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (components.isEmpty())
        return FileRef::resolve(QByteArrayLiteral("/"), out) == 0 ? 0 : EIO;
    for (int i = 0; i < components.size(); ++i) {
        const FileRef &at = i == 0 ? *root : current;
        const QByteArray name = QFile::encodeName(components.at(i));
        if (name == "..")
            return EINVAL;
        int fd = ::openat(at.fd(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
            struct stat st {};
            if (::fstatat(at.fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
                (st.st_uid == 0 || !writer.isRoot()))
                fd = ::openat(at.fd(), name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            else
                return ENOTDIR;
        }
        if (fd < 0 && errno == ENOENT && i + 1 >= createFrom) {
            if (::mkdirat(at.fd(), name.constData(), 0755) != 0 && errno != EEXIST)
                return errno;
            fd = ::openat(at.fd(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A writer other than root keeps what it creates; root gives it the owner.
            if (fd >= 0 && writer.isRoot())
                (void)::fchown(fd, ownerUid, ownerGid);
        }
        if (fd < 0)
            return errno;
        FileRef next;
        FileRef::resolve(QByteArray("/proc/self/fd/") + QByteArray::number(fd), &next);
        ::close(fd);
        if (!next.isValid())
            return EIO;
        current = std::move(next);
    }
    *out = std::move(current);
    return 0;
}

} // namespace

TLRestoreOperation::TLRestoreOperation(const QString &storedPath, const QString &sourcePath,
                                       const TLFileItem &catalogueItem, bool hasCatalogueItem)
    : TLTransferOperation(Kind::Restore, catalogueItem, sourcePath),
      _storedPath(storedPath),
      _sourcePath(sourcePath),
      _hasCatalogueItem(hasCatalogueItem)
{
}

TLRestoreOperation::~TLRestoreOperation() = default;

void TLRestoreOperation::setVersionList(TLFileMetaContent versionList)
{
    _versionList = std::make_unique<TLFileMetaContent>(std::move(versionList));
}

void TLRestoreOperation::raise(QLatin1StringView name, const QString &message, const QString &reason) const
{
    TLException::raiseErrInfoReason(QString(name), TLErrorInfo::errorInfoWithPath(path(), message),
                                    reason.isEmpty() ? message : reason);
}

TLTransferOperationState TLRestoreOperation::perform()
{
    if (_isSecure && _key.size() != TLCipherContext::kKeyLength) {
        setErrorInfo(TLErrorInfo::errorInfoWithPath(path(), QStringLiteral("Password not available")));
        return TLTransferStateFailed;
    }
    try {
        // A list handed over is used once; a later run reads it again.
        const bool handedOver = _versionList != nullptr;
        TLFileMetaContent meta = handedOver ? std::move(*_versionList) : TLFileMetaContent();
        _versionList.reset();
        meta.setDeviceFileManager(_fileManager);
        meta.setPath(_storedPath);
        {
            TLRestoreWriter::Guard reading(_reader);
            if (!reading.switched())
                raise(kTLCopyFailedException, QStringLiteral("Unable to download file - unknown error"),
                      QStringLiteral("The destination cannot be read as its registrant"));
            // The stored folder, looked up as the reader; without it each item is reached by path.
            _storedFolder = _folders ? _folders->storedFolder(*_fileManager, restoreFolderOf(_storedPath)) : nullptr;
            meta.setFolder(_storedFolder);
            if (!handedOver)
                meta.read(TLFileMetaContent::DamagedFile::Leave);
        }

        const TLVersionInfo *version = nullptr;
        std::optional<TLFileMetadataInfo> record;
        bool hasMultipleVersions = meta.versions().size() != 1;
        if (_hasCatalogueItem && _versionId.isEmpty() && !_snapshotDate.isValid()) {
            TLFileMetadataInfo fromItem;
            fromItem.setupWithFileItem(item());
            record = fromItem;
            hasMultipleVersions = item().hasMultipleVersions();
            version = meta.lastVersion();
        } else {
            if (!_versionId.isEmpty()) {
                version = meta.versionForId(_versionId);
            } else if (_snapshotDate.isValid()) {
                for (qsizetype i = meta.versions().size() - 1; i >= 0 && !version; --i)
                    if (meta.versions().at(i).versionCreationDate() <= _snapshotDate) {
                        version = &meta.versions().at(i);
                        _versionId = version->id();
                    }
            }
            if (!version && _versionId.isEmpty())
                version = meta.lastVersion();
            if (version) {
                for (const TLFileMetadataInfo &candidate : version->metadata())
                    if (_metadataId.isEmpty() || candidate.id() == _metadataId)
                        record = candidate;
            }
        }
        if (!version || !record)
            raise(kTLCopyFailedException, QStringLiteral("Unable to download file - unknown error"),
                  QStringLiteral("No such version or metadata record"));
        download(meta, *version, *record, hasMultipleVersions);
        setCompleteDate(QDateTime::currentDateTimeUtc());
        return TLTransferStateSucceeded;
    } catch (...) {
        KLOG_ERROR(TLException::caughtText(std::current_exception()));
        TLErrorInfo info = TLException::errorInfoForCaught(std::current_exception(), path(),
                                                           QStringLiteral("Unable to download file - unknown error"));
        info.setPath(path());
        setErrorInfo(info);
        return TLTransferStateFailed;
    }
}

void TLRestoreOperation::download(const TLFileMetaContent &meta, const TLVersionInfo &version,
                                  const TLFileMetadataInfo &record, bool hasMultipleVersions)
{
    // 1. The target folder; without one the file's own backed-up folder, rewritten into the
    // receiving user's home when it lies in the source user's.
    const QString ownFolder = restoreFolderOf(_sourcePath);
    QString target = _restorePath.isEmpty() ? ownFolder : _restorePath;
    const bool toOwnFolder = _restorePath.isEmpty() || _restorePath == ownFolder;
    bool rewritten = false;
    if (_restorePath.isEmpty() && !_user.isEmpty()) {
        const std::optional<QString> srcHome = TLRestoreHomeOfUser(_srcUser);
        const std::optional<QString> userHome = TLRestoreHomeOfUser(_user);
        if (srcHome && userHome && *srcHome != QStringLiteral("/") &&
            (target == *srcHome || target.startsWith(*srcHome + QLatin1Char('/')))) {
            target = *userHome + target.mid(srcHome->size());
            rewritten = true;
        }
    }
    const TLRestoreWriter writer = rewritten ? TLRestoreWriter::user(_userUid, _userGid) : _writer;
    const uid_t folderUid = rewritten ? _userUid : (writer.isRoot() ? _uid : writer.uid());
    const gid_t folderGid = rewritten ? _userGid : (writer.isRoot() ? _gid : writer.gid());

    // The final name: one plain component of the recorded original path.
    const QString finalName = platform::path::lastPathComponent(version.originalPath());
    if (!TLFileMetaContent::isPlainName(finalName))
        raise(kTLCopyFailedException, QStringLiteral("Unable to download file - unknown error"),
              QStringLiteral("The version's original name is not a plain name"));
    const QByteArray finalBytes = QFile::encodeName(finalName);
    const QString storedName = meta.fileNameForVersionId(_versionId);
    const QString stored = platform::path::stringByAppendingPathComponent(restoreFolderOf(_storedPath), storedName);
    if (storedName.isEmpty())
        raise(kTLCopyFailedException, QStringLiteral("Unable to download file - unknown error"),
              QStringLiteral("The version has no usable stored name"));

    // 2. The folder, created where missing, opened as the writer.
    FileRef folder;
    int folderError = 0;
    {
        TLRestoreWriter::Guard guard(writer);
        const int createFrom = _rootRestorePath.isEmpty()
                                   ? 1
                                   : int(_rootRestorePath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size()) + 1;
        folderError = guard.switched() ? openRestoreFolder(target, createFrom, writer, folderUid, folderGid,
                                                               _folders ? _folders->localRoot() : nullptr, &folder) : EPERM;
        if (folderError == 0 && !writer.isRoot() && ::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0)
            folderError = EACCES;
    }
    if (folderError != 0) {
        KLOG_ERROR(QStringLiteral("Cannot create directory hierarchy"));
        raise(kTLCopyFailedException, QStringLiteral("Cannot create directory hierarchy"),
              QStringLiteral("Cannot create directory hierarchy: %1").arg(QString::fromLocal8Bit(::strerror(folderError))));
    }

    // 3. Free space: every free block for a root writer, the unprivileged share for others.
    // Within a run the last second's reading of the folder is kept, less what the run wrote
    // there since; a file too large for it is refused only after a fresh reading.
    const auto readFreeSpace = [&]() -> quint64 {
        struct statvfs vfs {};
        if (::fstatvfs(folder.fd(), &vfs) != 0) {
            const QString reason = QStringLiteral("statfs failed with error %1").arg(errno);
            KLOG_ERROR(reason);
            raise(kTLCopyFailedException, QStringLiteral("Unable to download file - cannot determine destination characteristics"),
                  reason);
        }
        const quint64 bytes = quint64(writer.isRoot() ? vfs.f_bfree : vfs.f_bavail) * quint64(vfs.f_frsize);
        if (_folders)
            _folders->setFreeSpace(target, writer.isRoot(), bytes);
        return bytes;
    };
    const std::optional<quint64> keptFreeBytes = _folders ? _folders->recentFreeSpace(target, writer.isRoot()) : std::nullopt;
    quint64 freeBytes = keptFreeBytes ? *keptFreeBytes : readFreeSpace();
    // A stored regular file is opened once, as the reader: its size here and the copy below are
    // of that very file.
    quint64 size = TLDeviceFileManagement::kUnknownFileSize;
    Descriptor opened;
    struct statx openedStatus {};
    {
        TLRestoreWriter::Guard reading(_reader);
        if (reading.switched() && _storedFolder)
            opened.reset(_storedFolder->openForDownload(storedName, &openedStatus));
        if (opened.isValid())
            size = openedStatus.stx_size;
        else if (reading.switched())
            size = _storedFolder ? _storedFolder->itemStatus(storedName).size : _fileManager->fileSize(stored);
    }
    if (keptFreeBytes && size != TLDeviceFileManagement::kUnknownFileSize && size > freeBytes)
        freeBytes = readFreeSpace();
    // The text TLFormat would give "Restoring file %@ with size %qu bytes ... Free space on
    // destination : %qu bytes", built directly: it is written for every file.
    KLOG_INFO(QStringLiteral("Restoring file ") % platform::path::lastPathComponent(_sourcePath) %
              QStringLiteral(" with size ") % QString::number(size) % QStringLiteral(" bytes ... Free space on destination : ") %
              QString::number(freeBytes) % QStringLiteral(" bytes"));
    if (size != TLDeviceFileManagement::kUnknownFileSize && size > freeBytes) {
        KLOG_ERROR(QStringLiteral("Not enough space"));
        raise(kTLCopyFailedException, QStringLiteral("Unable to download file - not enough space on destination"),
              QStringLiteral("Not enough space"));
    }

    // 4. The copy, straight under the final name: written unnamed, given the version's
    // catalogue information through its descriptor (willSetCatalog()), and named only once
    // whole. Elsewhere a taken name is never replaced; in the own folder the old file is
    // replaced in one step, and a folder there is kept.
    if (toOwnFolder && !rewritten && !_neverReplace) {
        struct stat existing {};
        if (::fstatat(folder.fd(), finalBytes.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode))
            raise(kTLDeleteFailedException, QStringLiteral("Cannot overwrite existing file"));
    }
    const bool mayReplace = toOwnFolder && !rewritten && !_neverReplace;
    _catalogPlan = CatalogPlan{&record, &version, &writer, true};
    _catalogApplied = false;
    if (_isSecure)
        _cipher.initDecryption(_key);
    try {
        TLRestoreWriter::Guard reading(_reader);
        if (!reading.switched())
            raise(kTLCopyFailedException, QStringLiteral("Unable to download file - unknown error"),
                  QStringLiteral("The destination cannot be read as its registrant"));
        if (opened.isValid())
            _storedFolder->downloadOpened(opened.get(), openedStatus, storedName, folder, target, finalName, writer.uid(),
                                          writer.gid(), this, mayReplace);
        else if (_storedFolder)
            _storedFolder->downloadIntoFolder(folder, target, finalName, storedName, writer.uid(), writer.gid(), this, mayReplace);
        else
            _fileManager->downloadIntoFolder(folder, target, finalName, stored, writer.uid(), writer.gid(), this, mayReplace);
    } catch (const TLException &e) {
        _cipher.reset();
        _catalogPlan.reset();
        if (e.name() == kTLFileAlreadyExistsException)
            raise(kTLCopyFailedException, QStringLiteral("A file or directory having the same name already exists"));
        throw;
    } catch (...) {
        _cipher.reset();
        _catalogPlan.reset();
        throw;
    }
    _cipher.reset();
    _catalogPlan.reset();
    const bool regularFile = _catalogApplied;
    if (_folders && size != TLDeviceFileManagement::kUnknownFileSize)
        _folders->spendFreeSpace(target, writer.isRoot(), size);
    if (!regularFile) {
        // Not a regular file: a stored link is copied as a link, which takes its owner and
        // dates by its name (never followed) as the writer; it has no mode nor attributes.
        TLRestoreWriter::Guard guard(writer);
        CatalogInfo link;
        int result = guard.switched() ? CatalogInfo::read(folder.fd(), finalBytes.constData(), TLFSAttributesUtils::catalogInfoBitmap(), &link)
                                      : int(EPERM);
        FSCopyCatalog catalog;
        if (result == 0) {
            catalog.uid = link.userID;
            catalog.gid = link.groupID;
            catalog.mode = link.mode & 07777;
            const auto unixTime = [](const platform::fs::UTCDateTime &date) {
                qint64 seconds = 0;
                quint32 nanoseconds = 0;
                CatalogInfo::toUnixTime(date, &seconds, &nanoseconds);
                return timespec{time_t(seconds), long(nanoseconds)};
            };
            catalog.modificationTime = unixTime(link.contentModDate);
            catalog.accessTime = unixTime(link.accessDate);
            catalog.dataSize = link.dataLogicalSize;
            _catalogPlan = CatalogPlan{&record, &version, &writer, false};
            willSetCatalog(&catalog);
            _catalogPlan.reset();
            link.userID = catalog.uid;
            link.groupID = catalog.gid;
            link.contentModDate = CatalogInfo::fromUnixTime(catalog.modificationTime.tv_sec, quint32(catalog.modificationTime.tv_nsec));
            link.accessDate = CatalogInfo::fromUnixTime(catalog.accessTime.tv_sec, quint32(catalog.accessTime.tv_nsec));
            result = CatalogInfo::write(folder.fd(), finalBytes.constData(),
                                        catinfo::kPermissions | catinfo::kContentModDate | catinfo::kAccessDate, link);
        }
        if (result != 0)
            raise(kTLSetFileAttributesException, QStringLiteral("Cannot set file attributes"),
                  QStringLiteral("FSSetCatalogInfo failed with error code %1").arg(result));
    }
    const FSCopyCatalog given = _catalogGiven;
    const bool locked = _catalogLocked;

    // The copy ran as the destination's reader. A reader other than root may not give the file
    // an owner other than itself: the writer sets the catalogue information again, as it would
    // have been.
    if (!_reader.isRoot() && (given.uid != _reader.uid() || given.gid != _reader.gid()) && regularFile) {
        TLRestoreWriter::Guard guard(writer);
        CatalogInfo again;
        again.userID = given.uid;
        again.groupID = given.gid;
        again.mode = quint16(given.mode);
        again.contentModDate = CatalogInfo::fromUnixTime(given.modificationTime.tv_sec, quint32(given.modificationTime.tv_nsec));
        again.accessDate = CatalogInfo::fromUnixTime(given.accessTime.tv_sec, quint32(given.accessTime.tv_nsec));
        if (const int result = guard.switched()
                                   ? CatalogInfo::write(folder.fd(), finalBytes.constData(),
                                                        catinfo::kPermissions | catinfo::kContentModDate | catinfo::kAccessDate, again)
                                   : int(EPERM))
            raise(kTLSetFileAttributesException, QStringLiteral("Cannot set file attributes"),
                  QStringLiteral("FSSetCatalogInfo failed with error code %1").arg(result));
    }

    // 7. Locked: only a root writer can set the immutable attribute.
    if (locked) {
        const int fd = ::openat(folder.fd(), finalBytes.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (!writer.isRoot() || fd < 0 || platform::fs::setImmutableFlag(fd, true) != 0)
            KLOG_INFO(QStringLiteral("%1 is restored unlocked: only root can lock a file here").arg(finalName));
        if (fd >= 0)
            ::close(fd);
    }

    // 8. Back at its backed-up place: the catalogue item, and an older version becomes current.
    if (!toOwnFolder || rewritten)
        return;
    if (_inPlace) {
        TLFileItem restored;
        record.setInFileItem(restored);
        restored.setParentId(crc_64(target.toUtf8().constData()));
        restored.setName(platform::path::lastPathComponent(_sourcePath));
        CatalogInfo info;
        info.contentModDate = CatalogInfo::fromUnixTime(given.modificationTime.tv_sec, quint32(given.modificationTime.tv_nsec));
        info.dataLogicalSize = given.dataSize;
        info.rsrcLogicalSize = given.resourceForkSize;
        restored.setLastModifiedDate(TLFSAttributesUtils::lastModifiedDateFromCatalogInfo(info));
        restored.setSize(TLFSAttributesUtils::sizeFromCatalogInfo(info));
        restored.setResForkSize(TLFSAttributesUtils::resForkSizeFromCatalogInfo(info));
        restored.setIsPresentAtDestination(true);
        restored.setIsPending(false);
        restored.setHasMultipleVersions(hasMultipleVersions);
        restored.setIsDeleted(false);
        _inPlace(restored);
    }
    if (_versionId.isEmpty() || meta.isLastVersion(_versionId))
        return;
    TLRestoreWriter::Guard reading(_reader);
    if (!reading.switched())
        raise(kTLRenameFailedException, QStringLiteral("Cannot rename temporary file"),
              QStringLiteral("The destination cannot be changed as its registrant"));
    // Each rename is checked; a failure undoes what was done and the metadata is not written.
    const QString storedFolder = restoreFolderOf(_storedPath);
    const QString currentName = platform::path::lastPathComponent(_storedPath);
    const QString newestName = TLFileMetaContent::fileNameWithDate(meta.lastVersion()->versionCreationDate(), currentName);
    const QString chosenName = meta.fileNameForVersionId(_versionId);
    auto storedAt = [&](const QString &name) { return platform::path::stringByAppendingPathComponent(storedFolder, name); };
    if (newestName.isEmpty() || !_fileManager->renameFile(_storedPath, newestName))
        raise(kTLRenameFailedException, QStringLiteral("Cannot rename temporary file"),
              QStringLiteral("The current stored copy could not take its dated name"));
    if (!_fileManager->renameFile(storedAt(chosenName), currentName)) {
        _fileManager->renameFile(storedAt(newestName), currentName);
        raise(kTLRenameFailedException, QStringLiteral("Cannot rename temporary file"),
              QStringLiteral("The restored version could not become the current stored copy"));
    }
    TLFileMetaContent reordered = meta;
    reordered.makeLastVersion(_versionId);
    try {
        reordered.write();
    } catch (...) {
        _fileManager->renameFile(_storedPath, chosenName);
        _fileManager->renameFile(storedAt(newestName), currentName);
        throw;
    }
}

void TLRestoreOperation::willSetCatalog(FSCopyCatalog *catalog)
{
    if (!_catalogPlan)
        return;
    if (_catalogPlan->copying && _isSecure && !_cipher.isComplete())
        raise(kTLCopyFailedException, QStringLiteral("Unable to download file - unknown error"),
              QStringLiteral("The stored file ends inside its vector"));
    const TLRestoreWriter &writer = *_catalogPlan->writer;
    const TLVersionInfo &version = *_catalogPlan->version;

    // Owner (a non-root writer stays the owner, keeps the group only when it belongs to it),
    // mode (set-id bits only for the plan's owner and group) and Finder info from the record;
    // modification, access and backup dates from the version. Locking comes after the naming.
    CatalogInfo info;
    info.userID = catalog->uid;
    info.groupID = catalog->gid;
    info.mode = quint16(S_IFREG | (catalog->mode & 07777));
    if (catalog->finderInfo && catalog->finderInfo->size() == qsizetype(info.finderInfo.size() + info.extFinderInfo.size())) {
        std::memcpy(info.finderInfo.data(), catalog->finderInfo->constData(), info.finderInfo.size());
        std::memcpy(info.extFinderInfo.data(), catalog->finderInfo->constData() + info.finderInfo.size(), info.extFinderInfo.size());
    }
    const quint32 bitmap = TLFSAttributesUtils::catalogInfoBitmap() & ~(catinfo::kDataSizes | catinfo::kRsrcSizes | catinfo::kUserAccess);
    TLFSAttributesUtils::setCatalogInfoWithFileMetadata(&info, *_catalogPlan->record, bitmap | catinfo::kUserAccess);
    _catalogLocked = info.isLocked();
    if (!writer.isRoot()) {
        info.userID = writer.uid();
        if (!writer.isMemberOf(info.groupID))
            info.groupID = writer.gid();
    }
    if (info.userID != _uid)
        info.mode &= ~S_ISUID;
    if (info.groupID != _gid)
        info.mode &= ~S_ISGID;
    catalog->uid = info.userID;
    catalog->gid = info.groupID;
    catalog->mode = info.mode & 07777;
    QByteArray finderInfo(reinterpret_cast<const char *>(info.finderInfo.data()), qsizetype(info.finderInfo.size()));
    finderInfo.append(reinterpret_cast<const char *>(info.extFinderInfo.data()), qsizetype(info.extFinderInfo.size()));
    if (std::all_of(finderInfo.cbegin(), finderInfo.cend(), [](char b) { return b == 0; }))
        catalog->finderInfo.reset();
    else
        catalog->finderInfo = finderInfo;
    auto setTime = [](const QDateTime &date, struct timespec *time) {
        if (!date.isValid())
            return;
        qint64 seconds = 0;
        quint32 nanoseconds = 0;
        CatalogInfo::toUnixTime(TLDateUtilities::toUTCDateTime(date), &seconds, &nanoseconds);
        time->tv_sec = time_t(seconds);
        time->tv_nsec = long(nanoseconds);
    };
    setTime(version.lastModifiedDate(), &catalog->modificationTime);
    setTime(version.accessDate(), &catalog->accessTime);
    if (version.backupDate().isValid())
        catalog->backupDate = CatalogInfo::backupDateAttributeValue(TLDateUtilities::toUTCDateTime(version.backupDate()));
    _catalogGiven = *catalog;
    _catalogApplied = true;
}

qint32 TLRestoreOperation::copyProgress(quint64 bytesCopied, quint64 bytesTotal)
{
    Q_UNUSED(bytesCopied);
    Q_UNUSED(bytesTotal);
    reportProgress();
    return abortWasRequested() ? -1 : 0;
}

void TLRestoreOperation::preWrite(const void *inBuffer, quint32 inSize, const void **outBuffer, quint32 *outSize)
{
    if (!_isSecure) {
        *outBuffer = inBuffer;
        *outSize = inSize;
        return;
    }
    _cipher.preWrite(inBuffer, inSize, outBuffer, outSize);
}
