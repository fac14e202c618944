/*
 * Turns a call on a name into a by-path call on the file manager: the name is checked to be a
 * single component, joined to the folder's path, and the manager's answer is passed back. Nothing
 * is cached after construction, so a folder removed meanwhile shows up only through the answers of
 * later calls. Operations that need a descriptor, or one step to claim a free name, answer so that
 * the caller takes the by-path route.
 */
#include "engine/destinations/TLDeviceFolder.h"

#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "engine/model/copy/FSCopyFileObject.h"
#include "platform/core/PathAlgebra.h"

#include <QFile>

namespace {

// Checks the name in its file-system encoding, the form the listing also uses; unchecked, a name
// such as "../x" joined to the path would lead out of the folder.
bool isPlainFolderEntry(const QString &name)
{
    return FSIsPlainName(QFile::encodeName(name));
}

} // namespace

TLDeviceFolder::TLDeviceFolder(TLDeviceFileManagement &fileManager, const QString &path)
    : _fileManager(fileManager), _path(path)
{
}

TLDeviceFolder::~TLDeviceFolder() = default;

QString TLDeviceFolder::pathOf(const QString &name) const
{
    return platform::path::stringByAppendingPathComponent(_path, name);
}

TLDeviceFolder::ItemStatus TLDeviceFolder::itemStatus(const QString &name) const
{
    if (!isPlainFolderEntry(name))
        return {};
    const QString item = pathOf(name);
    // Only a file is asked for its size; a folder answers the unknown size. An item that both
    // tests deny counts as Missing.
    if (_fileManager.existsFile(item))
        return {ItemType::File, _fileManager.fileSize(item), std::nullopt};
    if (_fileManager.existsDirectory(item))
        return {ItemType::Folder, TLDeviceFileManagement::kUnknownFileSize, std::nullopt};
    return {};
}

std::unique_ptr<TLDeviceFolder> TLDeviceFolder::existingSubfolder(const QString &name) const
{
    if (!isPlainFolderEntry(name))
        return nullptr;
    return _fileManager.folderAtPath(pathOf(name), TLFolderLookup::Existing);
}

void TLDeviceFolder::fileNamesInto(QByteArray &names) const
{
    // resize(0) keeps the buffer for the next listing, where clear() would give it up. Files "a"
    // and "bc" yield five bytes: a, NUL, b, c, NUL.
    names.resize(0);
    for (const QString &name : _fileManager.filesAtPath(_path)) {
        const QByteArray bytes = QFile::encodeName(name);
        if (bytes.isEmpty() || bytes.contains('\0'))
            continue; // no file's name: it would read as other names
        names += bytes;
        names += '\0';
    }
}

std::optional<QByteArray> TLDeviceFolder::contentOfFile(const QString &name) const
{
    if (!isPlainFolderEntry(name))
        return std::nullopt;
    return _fileManager.contentOfFile(pathOf(name));
}

std::optional<QByteArray> TLDeviceFolder::contentOfSmallFile(const QString &name, quint64 maxSize, ItemStatus *found) const
{
    *found = itemStatus(name);
    // With maxSize 4096, a file reported as 5000 bytes stops here, and *found already holds that
    // size for the caller.
    if (found->type == ItemType::Missing || found->type == ItemType::Folder
        || (found->size != TLDeviceFileManagement::kUnknownFileSize && found->size > maxSize))
        return std::nullopt;
    // A status that could not be read does not keep the file from being read.
    std::optional<QByteArray> content = contentOfFile(name);
    if (!content) {
        *found = itemStatus(name); // it may have gone meanwhile
        return std::nullopt;
    }
    // Catches a file whose size was unknown, or which grew after its status was taken; *found then
    // gets the length really read, so that it agrees with the refusal.
    if (quint64(content->size()) > maxSize) {
        *found = {ItemType::File, quint64(content->size()), {}};
        return std::nullopt;
    }
    return content;
}

bool TLDeviceFolder::createFileUnsynced(const QString &name, const QByteArray &content)
{
    return isPlainFolderEntry(name) && _fileManager.createFileUnsynced(pathOf(name), content);
}

TLDeviceFolder::NewFile TLDeviceFolder::createNewFileUnsynced(const QString &name, const QByteArray &content)
{
    Q_UNUSED(name);
    Q_UNUSED(content);
    // Testing for the name and then writing would be two steps, between which another item could
    // take it.
    return NewFile::Taken;
}

bool TLDeviceFolder::removeFile(const QString &name)
{
    return isPlainFolderEntry(name) && _fileManager.removeFile(pathOf(name));
}

bool TLDeviceFolder::renameFile(const QString &name, const QString &newName)
{
    return isPlainFolderEntry(name) && _fileManager.renameFile(pathOf(name), newName);
}

bool TLDeviceFolder::replaceFile(const QString &name, const QString &newName)
{
    return isPlainFolderEntry(name) && _fileManager.replaceFile(pathOf(name), newName);
}

void TLDeviceFolder::upload(const TLUploadSource &source, const QString &name, TLCopyCallbacks *delegate)
{
    // The error names the local source, as there is no valid destination path to name. The raise
    // also keeps the bad name from reaching the manager.
    if (!isPlainFolderEntry(name))
        TLException::raiseErrInfo(kTLCopyFailedException,
                                  TLErrorInfo::errorInfoWithPath(source.path, QStringLiteral("Unable to copy file to destination - unknown error")));
    _fileManager.upload(source.path, pathOf(name), delegate);
}

bool TLDeviceFolder::uploadUnderFreeName(const TLUploadSource &source, const QString &name, TLCopyCallbacks *delegate)
{
    Q_UNUSED(source);
    Q_UNUSED(name);
    Q_UNUSED(delegate);
    return false;
}

void TLDeviceFolder::downloadIntoFolder(const platform::fs::FileRef &localFolder, const QString &localFolderPath,
                                        const QString &localName, const QString &name, uid_t uid, gid_t gid,
                                        TLCopyCallbacks *delegate, bool mayReplaceFile)
{
    if (!isPlainFolderEntry(name))
        TLException::raiseErrInfo(kTLCopyFailedException,
                                  TLErrorInfo::errorInfoWithPath(pathOf(name), QStringLiteral("Unable to download file - unknown error")));
    _fileManager.downloadIntoFolder(localFolder, localFolderPath, localName, pathOf(name), uid, gid, delegate,
                                    mayReplaceFile);
}

int TLDeviceFolder::openForDownload(const QString &name, struct statx *status) const
{
    Q_UNUSED(name);
    Q_UNUSED(status);
    return -1;
}

void TLDeviceFolder::downloadOpened(int fd, const struct statx &status, const QString &name,
                                    const platform::fs::FileRef &localFolder, const QString &localFolderPath,
                                    const QString &localName, uid_t uid, gid_t gid, TLCopyCallbacks *delegate,
                                    bool mayReplaceFile)
{
    // The file is found again by its name; fd is neither read nor closed here, so the caller still
    // has to close it.
    Q_UNUSED(fd);
    Q_UNUSED(status);
    downloadIntoFolder(localFolder, localFolderPath, localName, name, uid, gid, delegate, mayReplaceFile);
}
