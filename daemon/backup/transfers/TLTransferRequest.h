#pragma once

#include "engine/model/files/TLFileItem.h"
#include "engine/model/plans/TLFileMetadataInfo.h"
#include "engine/model/plans/TLVersionInfo.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TLDeviceFileManagement;
class TLUploadFolders;

// What the transfer thread prepared for one pending catalogue file, from which the operation
// factory makes its operation: the kind of work, the file and where it goes, and for an upload
// the new version's record.
//
// The key is the plan's 32-byte key of a secure plan (empty otherwise): it stands in for the
// password, so no operation ever sees the password. It is never logged.
struct TLTransferRequest {
    // The catalogue's operation bits of the file (TLFSAttributesUtils::backupFlagsBackupOperation).
    enum Operation : quint32 { Add = 0, Remove = 1, Replace = 2, UpdateMetadata = 3 };

    Operation operation = Add;
    TLFileItem item;              // the catalogue row as it was fetched
    QString sourcePath;           // the file on the computer
    QString destinationPath;      // the plan's mapped name for it
    TLDeviceFileManagement *fileManager = nullptr; // the destination's; not owned
    TLVersionInfo versionInfo;    // uploads: the version about to be made
    TLFileMetadataInfo metadataInfo; // metadata updates: the file's new metadata
    quint32 versionLimit = 0;     // older versions kept beside the current copy; 0: none
    bool isSecure = false;
    QByteArray key;
    bool wasFailed = false;       // the file's last transfer failed
    // Uploads: the file changed while it was read at each of its last tries, and this one is its
    // last: a change found again fails it without retry.
    bool lastTryIfChanged = false;
    // Uploads: the destination folders shared by the uploads of one batch; null: the upload
    // looks its folder up itself.
    std::shared_ptr<TLUploadFolders> folders;

    bool isUpload() const { return operation == Add || operation == Replace; }
};
