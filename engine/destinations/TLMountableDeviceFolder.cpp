#include "engine/destinations/TLMountableDeviceFolder.h"

#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/copy/FSCopyFileObject.h"
#include "engine/model/copy/TLFSFileCopyOperation.h"
#include "platform/core/Identifiers.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/fs/Descriptor.h"
#include "platform/fs/FolderIterator.h"
#include "platform/fs/RenameNoReplace.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using platform::fs::Descriptor;
using platform::fs::FileRef;

namespace {

// Mode of files written whole: what the platform's atomic write gives under the usual umask.
constexpr mode_t kWrittenFileMode = 0644;

QString folderErrnoText(int error)
{
    return QStringLiteral("%1 (errno %2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
}

// The name as file-system bytes; empty when it is not a plain name.
QByteArray plainEntryName(const QString &name)
{
    QByteArray bytes = QFile::encodeName(name);
    return FSIsPlainName(bytes) ? bytes : QByteArray();
}

FSSourceOpening sourceOpening(const TLUploadSource &source)
{
    return source.readable ? FSSourceOpening::ForReading : FSSourceOpening::PathOnly;
}

} // namespace

TLMountableDeviceFolder::TLMountableDeviceFolder(TLMountableDeviceFileManager &manager, const QString &path, FileRef folder)
    : TLDeviceFolder(manager, path), _manager(manager), _folder(std::move(folder))
{
}

TLMountableDeviceFolder::~TLMountableDeviceFolder() = default;

QString TLMountableDeviceFolder::absolutePathOf(const QString &name) const
{
    return platform::path::stringByAppendingPathComponent(_manager.fullPath(), pathOf(name));
}

TLDeviceFolder::ItemStatus TLMountableDeviceFolder::itemStatus(const QString &name) const
{
    const QByteArray entry = plainEntryName(name);
    struct stat st;
    if (entry.isEmpty())
        return {};
    if (::fstatat(_folder.fd(), entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ItemStatus{} : ItemStatus{ItemType::Unreadable, TLDeviceFileManagement::kUnknownFileSize, std::nullopt};
    if (S_ISDIR(st.st_mode))
        return {ItemType::Folder, TLDeviceFileManagement::kUnknownFileSize, std::nullopt};
    return {ItemType::File, quint64(st.st_size), qint64(st.st_mtim.tv_sec)};
}

std::unique_ptr<TLDeviceFolder> TLMountableDeviceFolder::existingSubfolder(const QString &name) const
{
    const QByteArray entry = plainEntryName(name);
    FileRef folder;
    struct stat st;
    // The entry itself, not what a link there names: a link is no folder.
    if (entry.isEmpty() || FileRef::child(_folder, entry, &folder) != platform::fs::status::noErr
        || ::fstat(folder.fd(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    return std::make_unique<TLMountableDeviceFolder>(_manager, pathOf(name), std::move(folder));
}

void TLMountableDeviceFolder::fileNamesInto(QByteArray &names) const
{
    names.resize(0);
    platform::fs::FolderIterator listing;
    if (listing.openFolder(_folder.fd()) != platform::fs::status::noErr)
        return;
    const char *name = nullptr;
    unsigned char type = DT_UNKNOWN;
    while (listing.next(&name, &type) == platform::fs::status::noErr) {
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(listing.fd(), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = IFTODT(st.st_mode);
        }
        if (type == DT_REG || type == DT_LNK)
            names.append(name, qsizetype(std::strlen(name)) + 1);
    }
}

std::optional<QByteArray> TLMountableDeviceFolder::contentOfFile(const QString &name) const
{
    ItemStatus found;
    return contentOfSmallFile(name, std::numeric_limits<quint64>::max(), &found);
}

std::optional<QByteArray> TLMountableDeviceFolder::contentOfSmallFile(const QString &name, quint64 maxSize,
                                                                      ItemStatus *found) const
{
    *found = ItemStatus{};
    const QByteArray entry = plainEntryName(name);
    if (entry.isEmpty())
        return std::nullopt;
    const Descriptor file(
        ::openat(_folder.fd(), entry.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isValid()) {
        // ELOOP: a symbolic link, which is never followed.
        *found = {errno == ENOENT ? ItemType::Missing : errno == ELOOP ? ItemType::File : ItemType::Unreadable,
                  TLDeviceFileManagement::kUnknownFileSize, {}};
        return std::nullopt;
    }
    struct stat st;
    if (::fstat(file.get(), &st) != 0) {
        *found = {ItemType::Unreadable, TLDeviceFileManagement::kUnknownFileSize, {}};
        return std::nullopt;
    }
    if (S_ISDIR(st.st_mode)) {
        *found = {ItemType::Folder, TLDeviceFileManagement::kUnknownFileSize, {}};
        return std::nullopt;
    }
    *found = {ItemType::File, S_ISREG(st.st_mode) ? quint64(st.st_size) : TLDeviceFileManagement::kUnknownFileSize, {}};
    if (!S_ISREG(st.st_mode) || quint64(st.st_size) > maxSize)
        return std::nullopt;
    QByteArray data;
    data.reserve(st.st_size);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            found->type = ItemType::Unreadable;
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (quint64(data.size()) + quint64(n) > maxSize) { // grown since its status was read
            found->size = quint64(data.size()) + quint64(n);
            return std::nullopt;
        }
        data.append(buffer, n);
        // A short read that reaches the size the status gave is the end: no read for the
        // end itself (one system call a file where a restore reads every file's version list).
        if (size_t(n) < sizeof buffer && data.size() == qsizetype(st.st_size))
            break;
    }
    return data;
}

bool TLMountableDeviceFolder::createFile(const QString &name, const QByteArray &content)
{
    return writeFile(name, content, true, true) == NewFile::Created;
}

bool TLMountableDeviceFolder::createFileUnsynced(const QString &name, const QByteArray &content)
{
    return writeFile(name, content, false, true) == NewFile::Created;
}

TLDeviceFolder::NewFile TLMountableDeviceFolder::createNewFileUnsynced(const QString &name, const QByteArray &content)
{
    return writeFile(name, content, false, false);
}

TLDeviceFolder::NewFile TLMountableDeviceFolder::writeFile(const QString &name, const QByteArray &content, bool sync,
                                                           bool mayReplace)
{
    const auto fail = [&](const QString &error) {
        TLMountableDeviceFileManager::fileNotCreated(error, content);
        return NewFile::Failed;
    };
    if (content.isNull())
        return fail(QStringLiteral("no data for %1").arg(absolutePathOf(name)));
    const QByteArray entry = plainEntryName(name);
    if (entry.isEmpty())
        return fail(QStringLiteral("cannot reach %1").arg(absolutePathOf(name)));
    const int folderFd = _folder.fd();

    // Written whole without a name (or, where the file system has no unnamed files, under a name
    // no one can have prepared), named only once complete and renamed over the old file, so that
    // a reader sees the old file or the new one, never a part, and a writer killed part-way
    // leaves nothing behind.
    const auto newTemporaryName = []() -> QByteArray {
        return ".tlfile-" + platform::secureRandomBytes(9).toBase64(QByteArray::Base64UrlEncoding);
    };
    QByteArray temporary;
    // Made with its final mode, so that the usual umask leaves nothing to change.
    int fd = FSCreateUnnamedFile(folderFd, kWrittenFileMode);
    const bool unnamed = fd >= 0;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = newTemporaryName();
        fd = ::openat(folderFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      kWrittenFileMode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(folderErrnoText(errno));
    const Descriptor file(fd);
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    int error = done == content.size() ? 0 : (errno ? errno : ENOSPC);
    // The owner and the mode are set only where the new file does not have them already. In the
    // usual case (this process's ids, the usual umask) they cost one status call instead of
    // three, and none in a folder a copy went into already (a version list goes beside its
    // file's copy): what the new file got follows from the folder's status then.
    const uid_t uid = uid_t(_manager.uid());
    const gid_t gid = gid_t(_manager.gid());
    struct stat made {};
    const std::optional<FSNewFileOwnership> known =
        _copyFolderStatus ? std::optional(FSNewFileOwnershipIn(folderFd, *_copyFolderStatus, kWrittenFileMode))
                          : std::nullopt;
    if (known && known->mode) {
        made.st_uid = known->uid;
        made.st_gid = known->gid;
        made.st_mode = *known->mode;
    } else if (error == 0 && ::fstat(fd, &made) != 0) {
        error = errno;
    }
    if (error == 0 && (made.st_uid != uid || made.st_gid != gid) && !_manager.fsIgnoresOwnership()
        && ::fchown(fd, uid, gid) != 0)
        KLOG_DEBUG(QStringLiteral("Could not set the owner of %1: %2").arg(absolutePathOf(name), folderErrnoText(errno)));
    if (error == 0 && (made.st_mode & 07777) != kWrittenFileMode && ::fchmod(fd, kWrittenFileMode) != 0 && errno != EPERM)
        error = errno;
    if (error == 0 && sync && ::fsync(fd) != 0)
        error = errno;
    if (unnamed) {
        if (error != 0)
            return fail(folderErrnoText(error));
        // A whole file takes a free name at once (a link never replaces anything); a taken name
        // is replaced in one step by a rename from a temporary name.
        error = FSLinkUnnamedFile(fd, folderFd, entry);
        if (error == 0)
            return NewFile::Created;
        if (error == EEXIST && !mayReplace)
            return NewFile::Taken;
        for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
            temporary = newTemporaryName();
            error = FSLinkUnnamedFile(fd, folderFd, temporary);
        }
        if (error != 0)
            return fail(folderErrnoText(error));
    }
    if (error == 0) {
        error = mayReplace ? (::renameat(folderFd, temporary.constData(), folderFd, entry.constData()) == 0 ? 0 : errno)
                           : platform::fs::renameNoReplace(folderFd, temporary.constData(), folderFd, entry.constData());
    }
    if (error != 0) {
        ::unlinkat(folderFd, temporary.constData(), 0);
        return error == EEXIST && !mayReplace ? NewFile::Taken : fail(folderErrnoText(error));
    }
    return NewFile::Created;
}

bool TLMountableDeviceFolder::removeFile(const QString &name)
{
    const QByteArray entry = plainEntryName(name);
    return !entry.isEmpty() && FSDeleteObjects(_folder, entry, FSLockedItems::Refuse) == platform::fs::status::noErr;
}

bool TLMountableDeviceFolder::renameFile(const QString &name, const QString &newName)
{
    if (newName == name)
        return true;
    const QByteArray entry = plainEntryName(name);
    const QByteArray target = plainEntryName(newName);
    if (entry.isEmpty() || target.isEmpty())
        return false;
    // A move never replaces an item that is there.
    return platform::fs::renameNoReplace(_folder.fd(), entry.constData(), _folder.fd(), target.constData()) == 0;
}

bool TLMountableDeviceFolder::replaceFile(const QString &name, const QString &newName)
{
    const QByteArray entry = plainEntryName(name);
    const QByteArray target = plainEntryName(newName);
    if (entry.isEmpty() || target.isEmpty())
        return false;
    struct stat st {};
    if (::fstatat(_folder.fd(), entry.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return false;
    // rename(2) replaces a file or link in one step and refuses a folder (EISDIR).
    return ::renameat(_folder.fd(), entry.constData(), _folder.fd(), target.constData()) == 0;
}

const struct statx *TLMountableDeviceFolder::copyFolderStatus()
{
    // What a copy asks of its folder (that it is one, its set-group-ID bit and group, its
    // identity) changes with no file copied into it; a change of its mode or group while one
    // batch's files go in reaches the copies of the next batch.
    if (!_copyFolderStatus) {
        struct statx status {};
        const int flags = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW;
        if (::statx(_folder.fd(), "", flags, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
            return nullptr;
        _copyFolderStatus = status;
    }
    return &*_copyFolderStatus;
}

const TLFileSystemInfo &TLMountableDeviceFolder::transferInfo()
{
    if (!_transferInfo)
        _transferInfo = _manager.fileSystemInfo();
    return *_transferInfo;
}

void TLMountableDeviceFolder::upload(const TLUploadSource &source, const QString &name, TLCopyCallbacks *delegate)
{
    const QString target = absolutePathOf(name);
    const bool opened = source.fd >= 0;
    TLMountableDeviceFileManager::checkTransfer(
        transferInfo(), source.path, target,
        opened ? std::optional<quint64>(source.status.stx_size) : _manager.localFileSize(source.path));
    const FSCopyOwner owner{uid_t(_manager.uid()), gid_t(_manager.gid())};
    TLFSFileCopyOperation operation;
    if (opened)
        operation.copyOpenedItem(source.path, source.fd, sourceOpening(source), source.status, _folder,
                                 copyFolderStatus(), name, target, delegate, &owner);
    else
        operation.copyItem({source.path, nullptr, QString()}, {target, &_folder, name}, delegate, &owner);
}

bool TLMountableDeviceFolder::uploadUnderFreeName(const TLUploadSource &source, const QString &name,
                                                  TLCopyCallbacks *delegate)
{
    if (source.fd < 0)
        return false;
    const QString target = absolutePathOf(name);
    TLMountableDeviceFileManager::checkTransfer(transferInfo(), source.path, target,
                                                std::optional<quint64>(source.status.stx_size));
    const FSCopyOwner owner{uid_t(_manager.uid()), gid_t(_manager.gid())};
    TLFSFileCopyOperation operation;
    return operation.copyOpenedItem(source.path, source.fd, sourceOpening(source), source.status, _folder,
                                    copyFolderStatus(), name, target, delegate, &owner, kDupeActionNewUnnamedOnly);
}

void TLMountableDeviceFolder::downloadIntoFolder(const FileRef &localFolder, const QString &localFolderPath,
                                                 const QString &localName, const QString &name, uid_t uid, gid_t gid,
                                                 TLCopyCallbacks *delegate, bool mayReplaceFile)
{
    const QString source = absolutePathOf(name);
    if (plainEntryName(name).isEmpty())
        TLFSFileCopyOperation::raiseSourceError(platform::fs::status::fnfErr, source);
    const FSCopyOwner owner{uid, gid};
    TLFSFileCopyOperation operation;
    operation.copyItem({source, &_folder, name},
                       {platform::path::stringByAppendingPathComponent(localFolderPath, localName), &localFolder, localName},
                       delegate, &owner, mayReplaceFile ? kDupeActionReplace : kDupeActionStandard);
}

int TLMountableDeviceFolder::openForDownload(const QString &name, struct statx *status) const
{
    const QByteArray entry = plainEntryName(name);
    if (entry.isEmpty())
        return -1;
    // A link fails the open (ELOOP) and a FIFO does not block it; either is copied by name.
    Descriptor file(::openat(_folder.fd(), entry.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isValid() || ::statx(file.get(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, status) != 0 ||
        !S_ISREG(status->stx_mode))
        return -1;
    return file.release();
}

void TLMountableDeviceFolder::downloadOpened(int fd, const struct statx &status, const QString &name,
                                             const FileRef &localFolder, const QString &localFolderPath,
                                             const QString &localName, uid_t uid, gid_t gid,
                                             TLCopyCallbacks *delegate, bool mayReplaceFile)
{
    const FSCopyOwner owner{uid, gid};
    TLFSFileCopyOperation operation;
    operation.copyOpenedItem(absolutePathOf(name), fd, FSSourceOpening::ForReading, status, localFolder, nullptr,
                             localName, platform::path::stringByAppendingPathComponent(localFolderPath, localName),
                             delegate, &owner, mayReplaceFile ? kDupeActionReplace : kDupeActionStandard);
}
