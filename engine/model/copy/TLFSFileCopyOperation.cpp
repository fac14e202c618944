/*
 * Runs one file copy at a time through FSCopyFileObject() or FSCopyFileObjectFrom(), handing over
 * this object as the callbacks, so that the hooks arrive here first and are passed on to the
 * current copy's delegate. copyItem() resolves the source, then the destination folder, then
 * checks the name, and the first of these to fail decides the exception; copyOpenedItem() is given
 * both sides and starts at the name. The resulting status becomes a TLException whose error record
 * names the source. The delegate pointer, chunk buffer and temporary prefix stay in the object
 * between copies.
 */
#include "engine/model/copy/TLFSFileCopyOperation.h"

#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/fs/FileRef.h"

#include <QFile>

using platform::fs::FileRef;
using platform::fs::OSStatus;
namespace status = platform::fs::status;

namespace {

// The longest name a destination takes, in UTF-16 units and in file-system bytes (NAME_MAX).
constexpr qsizetype kMaxNameLength = 255;

OSStatus resolveItem(const TLFSFileCopyOperation::Location &location, FileRef *ref)
{
    if (location.folder)
        return FileRef::descend(*location.folder, QFile::encodeName(location.relativePath), ref);
    return FileRef::resolveNoFollow(QFile::encodeName(location.path), ref);
}

// Without a folder, "/a/b/f" resolves "/a/b", and if "b" itself is a link it is not followed. With
// one, "real/f" opens "real" below it.
OSStatus resolveFolder(const TLFSFileCopyOperation::Location &location, FileRef *ref)
{
    if (location.folder) {
        const QString parent = platform::path::stringByDeletingLastPathComponent(location.relativePath);
        return FileRef::descend(*location.folder, QFile::encodeName(parent), ref);
    }
    return FileRef::resolveNoFollow(QFile::encodeName(platform::path::stringByDeletingLastPathComponent(location.path)),
                                    ref);
}

// Gives the text for the error record; the number goes into the reason in
// raiseDestinationFolderError(). A status without a case of its own ends up as the unknown error.
QString destinationFolderMessage(OSStatus result)
{
    switch (result) {
    case status::afpAccessDenied:
        return QStringLiteral("No rights to perform transfer");
    case status::errFSNotEnoughSpaceForOperation:
        return QStringLiteral("Not enough free space for transfer");
    case status::fnfErr:
        return QStringLiteral("Destination folder doesn't exist");
    case status::ioErr:
        return QStringLiteral("I/O error. Device may have been removed during transfers");
    default:
        return QStringLiteral("Unable to copy file to destination - unknown error");
    }
}

} // namespace

TLFSFileCopyOperation::TLFSFileCopyOperation() = default;
TLFSFileCopyOperation::~TLFSFileCopyOperation() = default;

std::unique_ptr<TLFSFileCopyOperation> TLFSFileCopyOperation::fileCopyOperation()
{
    return std::make_unique<TLFSFileCopyOperation>();
}

void TLFSFileCopyOperation::copyFile(const QString &source, const QString &destination, TLCopyCallbacks *delegate)
{
    copyItem(Location{source, nullptr, QString()}, Location{destination, nullptr, QString()}, delegate);
}

void TLFSFileCopyOperation::copyItem(const Location &source, const Location &destination, TLCopyCallbacks *delegate,
                                     const FSCopyOwner *owner, FSDuplicateAction duplicateAction)
{
    // A null delegate must be stored too, or the hooks would still call the delegate of the
    // previous copy, which need not outlive that copy.
    _delegate = delegate;

    FileRef sourceRef;
    OSStatus result = resolveItem(source, &sourceRef);
    // raiseSourceError() does not return, so sourceRef is resolved from here on.
    if (result != status::noErr)
        raiseSourceError(result, source.path);
    // A name straight in the given folder is copied into that folder's own reference.
    FileRef folderRef;
    const FileRef *folder = &folderRef;
    // For "f" the parent is empty and the caller's reference is used as it is; for "real/f" the
    // parent is "real", which resolveFolder() has to open.
    if (destination.folder && platform::path::stringByDeletingLastPathComponent(destination.relativePath).isEmpty()) {
        folder = destination.folder;
    } else if ((result = resolveFolder(destination, &folderRef)) != status::noErr) {
        raiseDestinationFolderError(result, source.path, destination.path);
    }

    // The name must come from the same string the folder was resolved from, or the two could
    // describe different places.
    const QString name = platform::path::lastPathComponent(destination.folder ? destination.relativePath : destination.path);
    checkNameLength(name, source.path);
    // The callbacks are this object and not the delegate, so that a null delegate and the prefix
    // set on the operation are dealt with in the hooks below.
    result = FSCopyFileObject(sourceRef, *folder, duplicateAction, &name, nullptr, this, false, owner, &_buffer);
    // Has to come before raiseForResult(), which would report a taken name as a general copy
    // failure.
    raiseIfTaken(result, duplicateAction, source.path);
    raiseForResult(result, source.path, destination.path);
}

bool TLFSFileCopyOperation::copyOpenedItem(const QString &sourcePath, int sourceFd, FSSourceOpening opening,
                                           const struct statx &sourceStatus, const FileRef &folder,
                                           const struct statx *folderStatus, const QString &name,
                                           const QString &destinationPath, TLCopyCallbacks *delegate,
                                           const FSCopyOwner *owner, FSDuplicateAction duplicateAction)
{
    _delegate = delegate;
    checkNameLength(name, sourcePath);
    const OSStatus result = FSCopyFileObjectFrom(sourceFd, opening, sourceStatus, folder, folderStatus,
                                                 duplicateAction, name, nullptr, this, false, owner, &_buffer);
    // Here a taken name is an answer and not an error, so it must be sorted out before the two
    // raising calls.
    if (result == status::dupFNErr && duplicateAction == kDupeActionNewUnnamedOnly)
        return false;
    raiseIfTaken(result, duplicateAction, sourcePath);
    raiseForResult(result, sourcePath, destinationPath);
    return true;
}

// Does nothing for the other duplicate actions: with kDupeActionReplace a dupFNErr, as for a
// folder that has the name, goes on to raiseForResult().
void TLFSFileCopyOperation::raiseIfTaken(OSStatus result, FSDuplicateAction duplicateAction, const QString &sourcePath)
{
    // A copy that may not replace and found the name taken.
    if (result == status::dupFNErr && duplicateAction == kDupeActionStandard)
        TLException::raiseErrInfo(kTLFileAlreadyExistsException,
                                  TLErrorInfo::errorInfoWithPath(
                                      sourcePath, QStringLiteral("A file or directory having the same name already exists")));
}

void TLFSFileCopyOperation::checkNameLength(const QString &name, const QString &sourcePath)
{
    // Both counts must fit. A name of 128 "é" is only 128 units but 256 bytes in UTF-8 and is
    // refused; 127 of them make 254 bytes and pass.
    if (name.size() > kMaxNameLength || QFile::encodeName(name).size() > kMaxNameLength)
        TLException::raiseErrInfo(kTLFileNameTooLargeException,
                                  TLErrorInfo::errorInfoWithPath(sourcePath, QStringLiteral("Destination file name is too long")));
}

void TLFSFileCopyOperation::raiseForResult(OSStatus result, const QString &sourcePath, const QString &destinationPath)
{
    switch (result) {
    case status::noErr:
        return;
    case kFSCopyAbortedErr:
        // The abort test compares this reason letter for letter, so the two change together.
        TLException::raiseErrInfoReason(
            kTLCopyFailedException,
            TLErrorInfo::errorInfoWithPath(sourcePath, QStringLiteral("Unable to copy file to destination - operation aborted")),
            QStringLiteral("FSCopyFileObject aborted by callbcack"));
    case kFSCopyResourceForkTooLargeErr:
        TLException::raiseErrInfoReason(
            kTLCopyFailedException,
            TLErrorInfo::errorInfoWithPath(sourcePath,
                                           QStringLiteral("Unable to copy file to destination - resource fork too large")),
            TLFormat::format(QStringLiteral("FSCopyFileObject failed with error code %d: the destination %@ cannot hold "
                                            "the resource fork in an extended attribute"),
                             result, destinationPath));
    default:
        // The message keeps its %@ and the code travels beside it as the argument: for -43
        // message() stays the template, while expandedMessage() ends in -43.
        TLException::raiseErrInfoReason(
            kTLCopyFailedException,
            TLErrorInfo::errorInfoWithPath(sourcePath, QStringLiteral("Unable to copy file to destination - FS error %@"),
                                           QString::number(result)),
            TLFormat::format(QStringLiteral("FSCopyFileObject failed with error code %d"), result));
    }
}

void TLFSFileCopyOperation::raiseSourceError(OSStatus result, const QString &sourcePath)
{
    // Logged first, because both ways on from here raise.
    KLOG_ERROR(TLFormat::format(QStringLiteral("Error %d while getting unresolved FSRef for source %@"), result, sourcePath));
    if (result == status::fnfErr)
        TLException::raiseErrInfo(kTLSourceFileDoesntExistException,
                                  TLErrorInfo::errorInfoWithPath(sourcePath, QStringLiteral("Source file doesn't exist")));
    TLException::raiseErrInfo(
        kTLCopyFailedException,
        TLErrorInfo::errorInfoWithPath(sourcePath, QStringLiteral("Unable to copy file to destination - FS error %@"),
                                       QString::number(result)));
}

void TLFSFileCopyOperation::raiseDestinationFolderError(OSStatus result, const QString &sourcePath,
                                                        const QString &destinationPath)
{
    // Built once, so that the log line and the exception's reason are the same text.
    const QString reason = TLFormat::format(QStringLiteral("Error %d while getting unresolved FSRef for destination %@"),
                                            result, destinationPath);
    KLOG_ERROR(reason);
    TLException::raiseErrInfoReason(kTLFSFileCopyOperationException,
                                    TLErrorInfo::errorInfoWithPath(sourcePath, destinationFolderMessage(result)), reason);
}

qint32 TLFSFileCopyOperation::copyProgress(quint64 bytesCopied, quint64 bytesTotal)
{
    // The delegate's -1 goes back untouched and aborts the copy; 0 lets a copy without a delegate
    // run to its end.
    return _delegate ? _delegate->copyProgress(bytesCopied, bytesTotal) : 0;
}

void TLFSFileCopyOperation::preWrite(const void *inBuffer, quint32 inSize, const void **outBuffer, quint32 *outSize)
{
    if (_delegate) {
        _delegate->preWrite(inBuffer, inSize, outBuffer, outSize);
        return;
    }
    *outBuffer = inBuffer;
    *outSize = inSize;
}

void TLFSFileCopyOperation::willSetCatalog(FSCopyCatalog *catalog)
{
    if (_delegate)
        _delegate->willSetCatalog(catalog);
}

bool TLFSFileCopyOperation::mayNameCopy()
{
    // Without a delegate nobody can object, so the finished copy is named.
    return !_delegate || _delegate->mayNameCopy();
}

// False without a delegate, where the base class answers true: preWrite() then passes chunks
// through, so the kernel may copy them. The two must agree, since a false answer means preWrite()
// is not called for such chunks.
bool TLFSFileCopyOperation::changesChunks() const
{
    return _delegate && _delegate->changesChunks();
}

QByteArray TLFSFileCopyOperation::temporaryNamePrefix() const
{
    // The operation's own prefix wins over the delegate's; an empty one counts as not set.
    if (!_temporaryPrefix.isEmpty())
        return _temporaryPrefix;
    return _delegate ? _delegate->temporaryNamePrefix() : QByteArray(kFSCopyTemporaryPrefix);
}
