#include "daemon/backup/transfers/TLMetadataChangedOperation.h"

#include "daemon/backup/transfers/TLTransferRequest.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"

using namespace Qt::StringLiterals;

TLMetadataChangedOperation::TLMetadataChangedOperation(const TLTransferRequest &request)
    : TLTransferOperation(Kind::MetadataChanged, request.item, request.sourcePath),
      _destPath(request.destinationPath),
      _maxVersions(request.versionLimit),
      _deviceFileManager(request.fileManager),
      _fileMetadataInfo(request.metadataInfo)
{
}

void TLMetadataChangedOperation::readVersions()
{
    try {
        _fileMetaContent.setDeviceFileManager(_deviceFileManager);
        _fileMetaContent.setPath(_destPath);
        _fileMetaContent.setMaxVersions(_maxVersions);
        // Only a record is added here: a list that does not parse stays for the next upload,
        // which keeps it aside before it writes a new one.
        if (_fileMetaContent.read(TLFileMetaContent::DamagedFile::Leave) == TLFileMetaContent::ReadResult::Damaged)
            KLOG_ERROR(u"The version list of %1 did not parse; its metadata cannot be updated"_s.arg(_destPath));
    } catch (...) {
        TL_LOG_CAUGHT();
    }
}

TLTransferOperationState TLMetadataChangedOperation::perform()
{
    if (!_deviceFileManager) {
        setErrorInfo(TLErrorInfo::errorInfoWithPath(path(), u"Unable to update metadata - unknown error"_s));
        return TLTransferStateFailed;
    }
    readVersions();
    try {
        // Raises when the list is empty, so nothing is written over a file that holds no
        // version, was missing, or could not be read.
        _fileMetaContent.addMetadata(_fileMetadataInfo);
        _fileMetaContent.write();
    } catch (...) {
        TL_LOG_CAUGHT();
        // The exception's message, filed under the source path, as every failure of the plan is.
        TLErrorInfo record = TLException::errorInfoForCaught(std::current_exception(), path(),
                                                             u"Unable to update metadata - unknown error"_s);
        record.setPath(path());
        setErrorInfo(record);
        return TLTransferStateFailed;
    }
    setVersionsOutcome(quint32(_fileMetaContent.versions().size()), true, false, 0);
    setCompleteDate(QDateTime::currentDateTimeUtc());
    return TLTransferStateSucceeded;
}
