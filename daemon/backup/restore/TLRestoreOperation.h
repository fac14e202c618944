#pragma once

#include "daemon/backup/restore/TLRestoreWriter.h"
#include "daemon/backup/transfers/TLTransferOperation.h"
#include "engine/model/copy/FSCopyFileObject.h"
#include "engine/model/copy/TLCopyCallbacks.h"
#include "engine/model/files/TLFileItem.h"
#include "engine/model/security/TLCipherContext.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TLDeviceFileManagement;
class TLDeviceFolder;
class TLFileMetaContent;
class TLRestoreFolders;
class TLVersionInfo;

// Brings one stored version of one backed-up file back to a local folder: reads the file's
// version list on the destination, chooses the version and metadata record, and copies the
// stored copy (deciphered for a secure plan) into the target folder as a file without a name,
// which gets the version's owner, mode, dates, Finder info and backup date through its
// descriptor (willSetCatalog()) and its name only once whole. Restoring an older version into
// the file's own folder makes it the current one on the destination.
//
// Local steps run as the writer (TLRestoreWriter): the caller, or the receiving user when the
// folder was rewritten into that user's home. A root writer walks the target folder one
// component at a time and follows only links root owns. The destination is read as the daemon, or
// as the registrant of a registered destination (setDestinationReader()); the copy runs as that
// reader, and a reader other than root has the writer set the owner and mode again afterwards.
//
// Safety: nothing is named before it is whole (where the file system has no unnamed files, the
// final name is taken exclusively and removed after a failure); the old file is replaced in one
// step, never removed first; a folder at the final name is never replaced; into another folder an
// existing name is never replaced. The final name (the version's original path's last component,
// outside input) must be a plain name. A set-uid (set-gid) bit stays only on a file of the plan
// owner (group). A non-root writer stays the owner and keeps the recorded group only when it
// belongs to it; only a root writer can lock (the immutable attribute); creation and
// attribute-change dates cannot be set on Linux.
//
// Errors end the operation Failed with an error record whose path is path(); see the messages in
// the .cpp. Threads: execute() on one thread at a time (the restore thread or one of its
// helpers, TLRestoreWorkers); abort() from any thread.
class TLRestoreOperation final : public TLTransferOperation, private TLCopyCallbacks {
public:
    // storedPath: the file's path below the plan's root on the destination (mapped); sourcePath:
    // its backed-up absolute path (for the own folder and the catalogue item's name).
    TLRestoreOperation(const QString &storedPath, const QString &sourcePath, const TLFileItem &catalogueItem = TLFileItem(),
                       bool hasCatalogueItem = false);
    ~TLRestoreOperation() override;

    void setDeviceFileManager(TLDeviceFileManagement *fileManager) { _fileManager = fileManager; }
    // The destination folders of the run this restore belongs to (found once for the files of a
    // folder); without them every item is reached by its path. Not owned; looked up as the reader.
    void setFolders(TLRestoreFolders *folders) { _folders = folders; }
    // The file's version list, read already by whoever set the restore up (not read again).
    void setVersionList(TLFileMetaContent versionList);
    void setRestorePath(const QString &path) { _restorePath = path; }
    void setRootRestorePath(const QString &path) { _rootRestorePath = path; }
    void setVersionId(const QString &versionId) { _versionId = versionId; }
    void setMetadataId(const QString &metadataId) { _metadataId = metadataId; }
    void setSnapshotDate(const QDateTime &date) { _snapshotDate = date; }
    // Never replace what stands at the final name, even in the file's own folder (a deleted file
    // brought back must not replace an item that exists there again).
    void setNeverReplace(bool neverReplace) { _neverReplace = neverReplace; }
    // The plan's owner: created folders' owner, and whose set-uid/set-gid bits survive.
    void setOwner(uid_t uid, gid_t gid)
    {
        _uid = uid;
        _gid = gid;
    }
    // A secure plan's 32-byte key (empty: "Password not available").
    void setSecure(bool secure, const QByteArray &key)
    {
        _isSecure = secure;
        _key = key;
    }
    void setWriter(const TLRestoreWriter &writer) { _writer = writer; }
    // Who reads the destination (a registered destination's registrant); by default the daemon.
    void setDestinationReader(const TLRestoreWriter &reader) { _reader = reader; }
    // Types 5 to 8: the user whose files these are and the one who receives them.
    void setUsers(const QString &srcUser, const QString &user, uid_t userUid, gid_t userGid)
    {
        _srcUser = srcUser;
        _user = user;
        _userUid = userUid;
        _userGid = userGid;
    }
    // Called with the catalogue item of a file restored to its own backed-up place.
    void setInPlaceCallback(std::function<void(const TLFileItem &)> callback) { _inPlace = std::move(callback); }

    const QString &storedPath() const { return _storedPath; }
    const QString &versionId() const { return _versionId; }

protected:
    TLTransferOperationState perform() override;

private:
    qint32 copyProgress(quint64 bytesCopied, quint64 bytesTotal) override;
    void preWrite(const void *inBuffer, quint32 inSize, const void **outBuffer, quint32 *outSize) override;
    // A plain restore passes the stored bytes through: the kernel may copy them.
    bool changesChunks() const override { return _isSecure; }
    // Gives the copy the chosen version's catalogue information before it is named.
    void willSetCatalog(FSCopyCatalog *catalog) override;

    void download(const TLFileMetaContent &meta, const TLVersionInfo &version, const class TLFileMetadataInfo &record,
                  bool hasMultipleVersions);
    [[noreturn]] void raise(QLatin1StringView name, const QString &message, const QString &reason = QString()) const;

    TLDeviceFileManagement *_fileManager = nullptr; // not owned
    TLRestoreFolders *_folders = nullptr;           // not owned
    TLDeviceFolder *_storedFolder = nullptr;        // the stored file's folder, from _folders
    std::unique_ptr<TLFileMetaContent> _versionList; // read already; none: read here
    const QString _storedPath;
    const QString _sourcePath;
    const bool _hasCatalogueItem;
    QString _restorePath;
    QString _rootRestorePath;
    QString _versionId;
    QString _metadataId;
    QDateTime _snapshotDate;
    bool _neverReplace = false;
    uid_t _uid = 0;
    gid_t _gid = 0;
    bool _isSecure = false;
    QByteArray _key;
    TLRestoreWriter _writer = TLRestoreWriter::root();
    TLRestoreWriter _reader = TLRestoreWriter::root();
    QString _srcUser;
    QString _user;
    uid_t _userUid = 0;
    gid_t _userGid = 0;
    std::function<void(const TLFileItem &)> _inPlace;
    TLCipherContext _cipher;
    // What willSetCatalog() applies while the copy runs, and what it gave the file.
    struct CatalogPlan {
        const TLFileMetadataInfo *record;
        const TLVersionInfo *version;
        const TLRestoreWriter *writer;
        bool copying; // called by the copy (else for a link after it)
    };
    std::optional<CatalogPlan> _catalogPlan;
    FSCopyCatalog _catalogGiven;
    bool _catalogLocked = false;
    bool _catalogApplied = false; // willSetCatalog() ran: the copy was a regular file
};
