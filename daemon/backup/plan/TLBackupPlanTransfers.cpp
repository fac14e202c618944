// TLBackupPlan: what the plan's transfer manager reads from it and reports to it.
#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/backup/notifications/TLClientProxy.h"
#include "engine/destinations/TLGenericDevice.h"

#include <algorithm>

TLTransferDestination TLBackupPlan::transferDestination()
{
    TLTransferDestination destination;
    destination.isConnected = _device->isConnected();
    destination.creatorPermissions = _device->creatorPermissionsOnDestination();
    destination.fileManager = _device->deviceFileManager();
    destination.keepUpVersions = _device->keepUpVersions();
    destination.numberOfVersions = quint32(std::max(_device->numberOfVersions(), 0));
    destination.isSecure = _device->isSecure();
    return destination;
}

QString TLBackupPlan::mapFilename(const QString &path, bool)
{
    // Names the destination cannot take are mapped once the destination's limits are measured;
    // until then a file keeps its own name.
    return path;
}

void TLBackupPlan::setTransferBackupState(BackupState state)
{
    _backupState.store(state);
    sendProperties(true);
}

void TLBackupPlan::initialUploadWillBegin()
{
    setTransferBackupState(Transferring);
}

void TLBackupPlan::initialUploadCompleted()
{
    setTransferBackupState(UpToDate);
}

void TLBackupPlan::transferBatchWillBegin()
{
    setTransferBackupState(Transferring);
}

void TLBackupPlan::transferBatchCompleted()
{
    if (_transferManager->initialUploadHasCompleted())
        setTransferBackupState(UpToDate);
}

void TLBackupPlan::transferring(const TLTransferInfo &info)
{
    TLTransferInfo progress(info);
    const TLTransferManager::PendingCounts pending = _transferManager->pending();
    progress.setStoredFilesCount(QVariant(_storedFilesCount.load()));
    progress.setStoredFilesBytes(QVariant(qulonglong(_storedFilesSize.load())));
    progress.setPendingFilesCount(QVariant(pending.count));
    progress.setPendingFilesBytes(QVariant(qulonglong(pending.bytes)));
    if (TLClientProxy *proxy = _clientProxy.load())
        proxy->sendNotification(TLClientProxy::packFileTransferNotification(_id, progress),
                                TLNotificationAudience::user(_uid));
}
