#pragma once

#include "engine/model/copy/FSCopyFileObject.h"
#include "engine/model/copy/TLCopyCallbacks.h"
#include "platform/fs/FileStatus.h"

#include <QString>

#include <memory>

namespace platform::fs {
class FileRef;
}

// Exception name of a destination folder that cannot be reached.
inline constexpr QLatin1StringView kTLFSFileCopyOperationException{"TLFSFileCopyOperationException"};

// Copies one file, with its forks and catalogue information (see FSCopyFileObject), from a
// path to a path. The only way the engine writes file contents to a mounted destination and
// reads them back: the mounted-volume file manager runs it for every upload and download with
// the daemon's transfer as delegate, which sees progress after every chunk (and may abort) and
// may replace every chunk before it is written (to encipher or decipher).
//
// An existing file at the destination is replaced only when the copy is complete; after any
// failure the destination holds no partial copy and keeps the file it had.
//
// Errors: every failure raises TLException with a TLErrorInfo for the source path:
//  - kTLSourceFileDoesntExistException "Source file doesn't exist" when the source is missing;
//  - kTLFSFileCopyOperationException when the destination folder cannot be reached ("No rights
//    to perform transfer", "Not enough free space for transfer", "Destination folder doesn't
//    exist", "I/O error. Device may have been removed during transfers", or "Unable to copy
//    file to destination - unknown error");
//  - kTLFileNameTooLargeException "Destination file name is too long" for a name longer than
//    255 UTF-16 units or 255 bytes, before anything is created;
//  - kTLCopyFailedException "Unable to copy file to destination - operation aborted" when the
//    progress hook answered -1, "Unable to copy file to destination - resource fork too large"
//    when the destination cannot keep the resource fork, and "Unable to copy file to
//    destination - FS error %@" for any other failure (the code is its argument, and in the
//    reason), as for a source that cannot be opened.
// Exceptions raised by the delegate's hooks propagate unchanged, after the clean-up.
//
// The copy runs on the calling thread and calls the delegate there. One operation serves one
// copy at a time; the delegate is not owned and must outlive the copy.
class TLFSFileCopyOperation : public TLCopyCallbacks {
public:
    // One side of a copy. `path` is the absolute path; it names the file in logs and error
    // records and, without a folder, is what is resolved (every link followed except in the
    // last component). With a folder, the item is `relativePath` below that folder instead,
    // every component opened without following a link, so that a link planted inside a
    // destination cannot send the copy elsewhere.
    struct Location {
        QString path;
        const platform::fs::FileRef *folder = nullptr;
        QString relativePath;
    };

    TLFSFileCopyOperation();
    ~TLFSFileCopyOperation() override;

    static std::unique_ptr<TLFSFileCopyOperation> fileCopyOperation();

    // Copies source to destination, replacing a file there; raises as described above.
    void copyFile(const QString &source, const QString &destination, TLCopyCallbacks *delegate);
    // The same between two locations; owner, when given, replaces the source's owner on the
    // copy (set on the new file before it gets its name and permission bits).
    // With kDupeActionStandard an existing item at the destination is kept and the copy raises
    // kTLFileAlreadyExistsException "A file or directory having the same name already exists".
    void copyItem(const Location &source, const Location &destination, TLCopyCallbacks *delegate,
                  const FSCopyOwner *owner = nullptr, FSDuplicateAction duplicateAction = kDupeActionReplace);

    // The same for a source the caller opened (as `opening` says) and whose status it read (see
    // FSCopyFileObjectFrom()), into `folder` (its status folderStatus when the caller has it)
    // under `name`: nothing is looked up again.
    // sourcePath and destinationPath name the two in error records and logs. True once copied;
    // with kDupeActionNewUnnamedOnly false (nothing made) when the name is taken or the folder
    // has no unnamed files, where any other duplicate action raises (kDupeActionStandard as
    // copyItem() does).
    bool copyOpenedItem(const QString &sourcePath, int sourceFd, FSSourceOpening opening,
                        const struct statx &sourceStatus, const platform::fs::FileRef &folder,
                        const struct statx *folderStatus, const QString &name, const QString &destinationPath,
                        TLCopyCallbacks *delegate, const FSCopyOwner *owner = nullptr,
                        FSDuplicateAction duplicateAction = kDupeActionReplace);

    // The exceptions of a source, or of a destination folder, that cannot be reached (status
    // from FileRef::resolveNoFollow or FileRef::descend); also logged. For callers
    // that resolve the locations' folders themselves.
    [[noreturn]] static void raiseSourceError(platform::fs::OSStatus result, const QString &sourcePath);
    [[noreturn]] static void raiseDestinationFolderError(platform::fs::OSStatus result, const QString &sourcePath,
                                                         const QString &destinationPath);

    // Forward to the delegate; without one, progress answers 0 and the chunk passes unchanged.
    qint32 copyProgress(quint64 bytesCopied, quint64 bytesTotal) override;
    void preWrite(const void *inBuffer, quint32 inSize, const void **outBuffer, quint32 *outSize) override;
    void willSetCatalog(FSCopyCatalog *catalog) override;
    bool mayNameCopy() override;
    bool changesChunks() const override;
    // The prefix set here, else the delegate's, else the engine's own (kFSCopyTemporaryPrefix).
    QByteArray temporaryNamePrefix() const override;

    // The prefix of the hidden temporary names of this operation's copies from now on; empty
    // gives the delegate's again. It must be a plain name's start (no "/"), short enough that
    // with the random part it fits any volume.
    void setTemporaryNamePrefix(const QByteArray &prefix) { _temporaryPrefix = prefix; }

private:
    // Raises for a destination name too long for any volume, before anything is created.
    static void checkNameLength(const QString &name, const QString &sourcePath);
    // Raises for a copy's status other than noErr.
    static void raiseForResult(platform::fs::OSStatus result, const QString &sourcePath, const QString &destinationPath);
    // kTLFileAlreadyExistsException for a taken name that kDupeActionStandard keeps.
    static void raiseIfTaken(platform::fs::OSStatus result, FSDuplicateAction duplicateAction, const QString &sourcePath);

    TLCopyCallbacks *_delegate = nullptr; // not owned; set by each copy
    FSCopyBuffer _buffer;                 // the chunk buffer, reused from copy to copy
    QByteArray _temporaryPrefix;          // empty: the delegate's
};
