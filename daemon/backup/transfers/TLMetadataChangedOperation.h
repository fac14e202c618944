#pragma once

#include "daemon/backup/transfers/TLTransferOperation.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "engine/model/plans/TLFileMetadataInfo.h"

#include <QString>

class TLDeviceFileManagement;
struct TLTransferRequest;

// Records a change of a file's metadata alone (owner, permissions, attributes, comments): the
// new metadata record is appended to the newest version in the file's version metadata file on
// the destination, which keeps that version's 100 most recent records. Nothing is copied.
//
// The destination path is the one the file is stored under: the transfer thread finds it by
// looking the source path up in the plan's name mapping, never by making a new mapping.
//
// Outcomes: Succeeded once the list is written; Failed when there is no metadata file, when it
// holds no version, when it cannot be read or does not parse, or when it cannot be written.
// A metadata file that cannot be read or does not parse is left exactly as it is (never written
// over with a list of the new record alone); the transfer thread does not run a failed metadata
// update again but takes its catalogue row out of the pending work, so that the next scan that
// finds a change makes a new one. Every error record carries the source path.
//
// Threads: execute() on the transfer thread. The operation is short and does not stop for an
// abort: one asked during it leaves it to end Succeeded or Failed. The file manager is not
// owned and must outlive the operation.
class TLMetadataChangedOperation final : public TLTransferOperation {
public:
    explicit TLMetadataChangedOperation(const TLTransferRequest &request);

    const QString &destPath() const { return _destPath; }
    quint32 maxVersions() const { return _maxVersions; }
    const TLFileMetadataInfo &fileMetadataInfo() const { return _fileMetadataInfo; }

protected:
    TLTransferOperationState perform() override;

private:
    // Reads the version list; a list that cannot be had is logged and left empty.
    void readVersions();

    const QString _destPath;
    const quint32 _maxVersions;
    TLFileMetaContent _fileMetaContent;
    TLDeviceFileManagement *const _deviceFileManager; // not owned
    const TLFileMetadataInfo _fileMetadataInfo;
};
