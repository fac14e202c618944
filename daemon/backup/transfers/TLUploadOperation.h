#pragma once

#include "daemon/backup/transfers/TLTransferOperation.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "engine/destinations/TLDeviceFolder.h"
#include "engine/model/copy/TLCopyCallbacks.h"
#include "engine/model/plans/TLVersionInfo.h"
#include "engine/model/security/TLCipherContext.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class TLDeviceFileManagement;
class TLFileMonitor;
class TLUploadFolders;
struct TLTransferRequest;

// Copies one source file to its place in the destination tree as its newest version.
//
// The source is opened first (for reading, else O_PATH; never following a link) and copied
// through that descriptor; the destination folder is then looked up once (made when missing) and every
// call on the destination below works on the items of that folder by name (TLDeviceFolder),
// held only until the upload ends, or, when the request brings the folders of its batch
// (TLUploadFolders), until the batch ends.
//
// The copy is written in the destination folder as a file without a name where the file
// system allows it, and gets a hidden temporary name (".<16 random digits>") only once whole
// (elsewhere it has that name from the start), so that a copy killed part-way leaves nothing.
// The source is looked at once more right before the copy is named (mayNameCopy()), so that a
// changed source never gives anything a name. With nothing at the current name when the upload
// looks (a first upload) the version list is not read: the whole copy is linked in under the
// current name and a new list under its own, each never replacing anything; when the name was
// taken meanwhile (or the folder cannot do that in one step) nothing is made and the upload goes
// the way below, and a list already at its name is read, added to and replaced.
// Once it is whole and the source is known unchanged, the current copy (when the file has
// stored versions) is moved, never replacing anything, to the dated name of the newest version
// record (or the next free second; but when the copy at the dated name matches the newest record
// and the current copy does not, an interrupted upload left the current copy, and the new copy
// replaces it), and the temporary file then takes the current name with
// one replacing rename (by a move that never replaces, when nothing had the name and no version
// is listed: a first upload). The version metadata file gets the new record, versions beyond the
// plan's limit go, and the metadata is written. Any failure before the metadata is written
// leaves what was stored as it was: the temporary file is removed, a current copy already
// moved gets its name back (replacing the new copy when that was already in place), and a new
// copy no list names is removed.
//
// The source counts as changed when the file monitor reports its descriptor changed, or when
// its device, inode, size, modification or change time differ between before and after the
// copy; the upload then fails, "File was modified during upload", and is tried again once
// the file is quiet (TLTransferManager). From the try the request marks as the file's last quick
// one (lastTryIfChanged) on, it fails with "Unable to upload file - not backed up (it kept
// changing while it was read); it will be retried later", which waits as any failure does.
// Either way nothing is stored.
// The version record's sizes and modification date are those of the opened source.
//
// A secure plan enciphers every block on its way (TLCipherContext: a random vector per file
// as its first 16 bytes); the record keeps the source's sizes and is marked encrypted.
//
// Outcomes: Succeeded (copied, or the newest version was the same: nothing copied), Failed
// (tried again later: also a source that is gone or is a folder, a destination folder that
// cannot be reached or made), FailedNoRetry (path too long, a folder has the current copy's
// name: it is never removed), Aborted. Every error
// record carries the source path.
//
// Threads: execute() on the transfer thread; abort() from any thread (the copy stops at its
// next progress report). The file manager and the file monitor are not owned and must
// outlive the operation; the monitor may be null (then only the status comparison detects
// changes). The key is never logged.
class TLUploadOperation final : public TLTransferOperation, private TLCopyCallbacks {
public:
    TLUploadOperation(const TLTransferRequest &request, TLFileMonitor *fileMonitor);
    ~TLUploadOperation() override;

    const QString &destPath() const { return _destPath; }
    // The record this upload adds (its sizes and date from the opened source once run).
    const TLVersionInfo &versionInfo() const { return _versionInfo; }
    quint64 transferredBytes() const override { return _transferredBytes.load(); }

protected:
    TLTransferOperationState perform() override;

private:
    qint32 copyProgress(quint64 bytesCopied, quint64 bytesTotal) override;
    void preWrite(const void *inBuffer, quint32 inSize, const void **outBuffer, quint32 *outSize) override;
    // A plain upload passes the source bytes through: the kernel may copy them.
    bool changesChunks() const override { return _isSecure; }

    bool mayNameCopy() override;

    TLTransferOperationState upload();
    // Runs one copy of the source (`copy` answers whether it made one, in *made): the state to
    // end with when it failed or the source changed, else nullopt. A secure plan's copy starts
    // with a vector of its own.
    std::optional<TLTransferOperationState> copySource(const std::function<bool()> &copy, bool *made);
    // After a first upload's copy took the current name: the new version list, or, when a list
    // is there after all, the record added to it; no list written, the copy goes again.
    TLTransferOperationState recordFirstVersion();
    // Adds the record to the version list read, writes it (on failure putting back what the
    // current name held: keptName's copy, or nothing) and drops the versions past the limit.
    TLTransferOperationState storeNewestVersion(bool hadPreviousVersions, const QString &keptName);
    // Whether the watched source changed (false when it is not watched).
    bool monitorSawChange();
    // Whether the source changed since it was opened: the monitor saw it, or the path's status
    // (device, inode, size, modification and change times) differs.
    bool sourceChangedSinceOpened();
    TLTransferOperationState fail(TLTransferOperationState state, const QString &message);
    // The source changed while it was read: Failed, with the message of a file that kept
    // changing from its last quick try on.
    TLTransferOperationState failAsChanged();
    // Moves the current copy to a free dated name. The name taken; an empty string when there
    // is no current copy to keep; nullopt when it could not be moved.
    std::optional<QString> keepCurrentCopy();
    // Whether a stored copy is the newest version's: its size and modification second are the
    // newest record's.
    bool matchesNewestVersion(const TLDeviceFolder::ItemStatus &item) const;
    // With the newest record's dated name taken by `dated`: whether the current copy is what an
    // interrupted upload left (the dated copy matches the newest record, the current one not).
    bool isLeftoverOfAnInterruptedUpload(const TLDeviceFolder::ItemStatus &dated) const;
    // After the new copy took the current name but its version list could not be written:
    // the kept copy (its dated name; empty when none) gets the current name back over the new
    // copy, or the new copy goes, so that the list on the destination names what is there.
    void undoReplacement(const QString &keptName);

    const QString _destPath;
    TLDeviceFileManagement *const _deviceFileManager; // not owned
    TLFileMonitor *const _fileMonitor;                // not owned; may be null
    TLFileMetaContent _fileMetaContent;
    TLVersionInfo _versionInfo;
    const quint32 _maxVersions;
    const bool _isSecure;
    const bool _isNewFile; // the catalogue has never stored it (an addition, not a replacement)
    const bool _lastTryIfChanged; // a change found says the file kept changing
    QByteArray _key; // the plan's key; wiped at destruction, never logged
    TLCipherContext _cipher;
    TLUploadSource _source; // its descriptor opened for reading or O_PATH; -1 when not open
    bool _sourceRead = false; // a copy ran from the readable descriptor (it is to be set back to the start)
    QByteArray _sourceName; // the source's path as file-system bytes
    bool _sourceChecked = false; // the running copy looked at the source before it was named
    bool _sourceChanged = false; // ... and found it changed
    bool _watched = false;
    const std::shared_ptr<TLUploadFolders> _folders; // of the batch; may be null
    std::unique_ptr<TLDeviceFolder> _ownFolder; // the folder looked up without _folders
    TLDeviceFolder *_folder = nullptr;          // the current copy's folder while the upload runs
    QString _tmpName;   // the temporary file's name in the folder while it exists
    std::atomic<quint64> _transferredBytes{0};
};
