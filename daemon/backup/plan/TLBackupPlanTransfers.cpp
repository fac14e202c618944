// TLBackupPlan: what the plan's transfer manager reads from it and reports to it.
#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/backup/plan/TLDestinationNameProbe.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "platform/core/Logger.h"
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

QString TLBackupPlan::mapFilename(const QString &path, bool checkOnlyMapping)
{
    bool added = false;
    QString mapped = _nameMapping.mapFilename(path, checkOnlyMapping, &added);
    if (added) {
        // Inside a pass the entries are written once, when it completes: a renamed folder with
        // many files would otherwise rewrite a growing settings file for each of them.
        if (_nameMappingPasses.load() > 0)
            _nameMappingsUnwritten = true;
        else
            writeSettingsToDestination();
    }
    return mapped;
}

void TLBackupPlan::nameMappingPassWillBegin()
{
    ++_nameMappingPasses;
    _nameMapping.passWillBegin();
}

void TLBackupPlan::nameMappingPassCompleted()
{
    _nameMapping.passCompleted();
    if (--_nameMappingPasses == 0 && _nameMappingsUnwritten.exchange(false))
        writeSettingsToDestination();
}

void TLBackupPlan::retrievesDeviceFilenameLimitations()
{
    TLDeviceFileManagement *fileManager = _device->deviceFileManager();
    if (!fileManager)
        return;
    TLDestinationNameMapping::Limits limits = _nameMapping.limits();
    const bool measureNames = _nameMapping.needsMeasuring();
    // Case folding is measured with the limits, and kept in the settings with them; settings
    // written before it was kept have it measured once.
    const bool measureCase = measureNames || !limits.foldsCaseKnown;
    if (measureNames && !_device->knowsFilenameLimitations()) {
        if (const auto measured = TLDestinationNameProbe::measure(*fileManager))
            limits = *measured;
    } else {
        if (measureNames) {
            limits.maxFilenameLength = qint32(_device->maxFileNameLength());
            limits.invalidFilenameCharacters = _device->invalidFilenameCharacters();
        }
        if (measureCase) {
            if (const std::optional<bool> folds = TLDestinationNameProbe::measureCaseFolding(*fileManager)) {
                limits.foldsCase = *folds;
                limits.foldsCaseKnown = true;
            }
        }
    }
    _nameMapping.setLimits(limits);
    if (measureCase) {
        KLOG_INFO(QStringLiteral("Backup plan %1: names up to %2 characters, refused characters \"%3\", %4")
                      .arg(_id)
                      .arg(limits.maxFilenameLength)
                      .arg(limits.invalidFilenameCharacters,
                           limits.foldsCase ? QStringLiteral("case folded") : QStringLiteral("case kept")));
        writeSettingsToDestination();
    }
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
