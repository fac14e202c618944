// TLBackupPlan: what the plan's transfer manager reads from it and reports to it (the failures
// are in TLBackupPlanFailures.cpp), the stored counters, snapshot days, the plan settings written
// after batches, automatic deletion and restores.
#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/backup/plan/TLDestinationNameProbe.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLFileItemTable.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "platform/core/TLFormat.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

TLTransferDestination TLBackupPlan::transferDestination()
{
    TLTransferDestination destination;
    // A device that has just connected is offered to the transfers only once the plan has
    // handled its connection and measured its longest path: before that every upload would be
    // refused as too long, and not tried again.
    destination.isConnected = _device->isConnected() && _device->maxFilePathLength() != 0;
    destination.creatorPermissions = _device->creatorPermissionsOnDestination();
    destination.fileManager = _device->deviceFileManager();
    destination.keepUpVersions = _device->keepUpVersions();
    destination.numberOfVersions = quint32(std::max(_device->numberOfVersions(), 0));
    destination.isSecure = _device->isSecure();
    destination.sourceRoots = rootDirectories();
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

void TLBackupPlan::verifyAfterFailure()
{
    if (_backupPlanFailed.exchange(false))
        verify();
}

void TLBackupPlan::initialUploadWillBegin()
{
    setTransferBackupState(Transferring);
}

void TLBackupPlan::initialUploadCompleted()
{
    // Uploads beside a full walk that caught up with it: the walk's end tells (deepScanCompleted).
    if (_walkTransfersResumed.load())
        return;
    _backupState.store(UpToDate);
    verifyAfterFailure();
    sendProperties(true);
}

void TLBackupPlan::transferBatchWillBegin()
{
    setTransferBackupState(Transferring);
    // A destination whose rights changed is found out at the watch's next check.
    _deviceConnection->setEnableAccessRightsCheck(true);
}

void TLBackupPlan::transferBatchCompleted()
{
    if (_transferManager->initialUploadHasCompleted() && !_walkTransfersResumed.load()) {
        _backupState.store(UpToDate);
        verifyAfterFailure();
        sendProperties(true);
    }
    const TLTransferManager::PendingCounts pending = _transferManager->pending();
    if (pending.count + pending.failedCount == 0) {
        // The mark is kept in the master database: a restart during the run keeps it.
        if (!_needsFullScan.load() && _storedCountersHoldRebuiltFiles.exchange(false))
            storeToDB();
        repairStoredFilesCount();
        if (_isInconsistentBackup.load())
            verify();
    }
    // The end of a run: a settings write held back goes out now.
    flushPersistentBatch();
}

void TLBackupPlan::repairStoredFilesCount()
{
    // Nothing waits: the catalogue's count of what the destination holds is the true one. A
    // change the counters have not followed yet makes it untrue for now: the next batch repairs.
    const std::unique_lock storedFilesChange(_storedFilesChangeLock, std::try_to_lock);
    if (!storedFilesChange.owns_lock())
        return;
    if (TLBackupDBManager *catalogue = dbManager()) {
        const TLBackupDBResult<quint32> stored =
            catalogue->numberOfFSItemsFromTable(catalogue->filesTable(), TLFSAttributesUtils::backupFlagsIsPresentAtDestinationMask(),
                                                TLFSAttributesUtils::backupFlagsIsPendingMask());
        const quint32 planCount = _storedFilesCount.load();
        if (stored.ok() && stored.value() != planCount) {
            KLOG_INFO(TLFormat::format(u"%@ stored files count don't match: db says %d, but backup plan says %d, using the db value"_s,
                                       _name, stored.value(), planCount));
            _storedFilesCount = stored.value();
            _storedFilesNoVersionCount = stored.value();
            sendProperties(true);
            writeStatistics();
        }
    }
}

void TLBackupPlan::pendingFilesChanged()
{
    if (_deviceConnection && (_deviceConnection->errors() & TLBackupPlanErrorNoRights))
        _deviceConnection->setEnableAccessRightsCheck(true);
    sendProperties(false);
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

// --- Stored counters

template <class T>
void TLBackupPlan::adjustStoredCounter(std::atomic<T> &counter, quint64 plus, quint64 minus, const char *what)
{
    constexpr quint64 largest = std::numeric_limits<T>::max();
    T value = counter.load();
    T next;
    bool belowZero;
    do {
        // Only differences of the larger from the smaller operand: nothing wraps.
        belowZero = false;
        if (plus >= minus) {
            const quint64 rise = plus - minus;
            next = rise > largest - value ? T(largest) : T(value + rise);
        } else {
            const quint64 drop = minus - plus;
            belowZero = drop > value;
            next = belowZero ? T(0) : T(value - drop);
        }
    } while (!counter.compare_exchange_weak(value, next));
    if (belowZero)
        KLOG_INFO(u"Backup plan \"%1\": its stored %2 would drop below zero (%3 + %4 - %5); it is set to 0"_s
                      .arg(_name, QLatin1StringView(what))
                      .arg(value)
                      .arg(plus)
                      .arg(minus));
}

void TLBackupPlan::changeStoredFiles(quint32 filesPlus, quint32 filesMinus, quint64 bytesPlus, quint64 bytesMinus)
{
    // The counts without versions move with the stored ones: the plan's properties, its
    // Statistics row and its settings on the destination give them the same values.
    adjustStoredCounter(_storedFilesCount, filesPlus, filesMinus, "files count");
    adjustStoredCounter(_storedFilesSize, bytesPlus, bytesMinus, "bytes");
    adjustStoredCounter(_storedFilesNoVersionCount, filesPlus, filesMinus, "files count without versions");
    adjustStoredCounter(_storedFilesNoVersionSize, bytesPlus, bytesMinus, "bytes without versions");
}

void TLBackupPlan::decStoredFiles(quint32 count, quint64 bytes)
{
    changeStoredFiles(0, count, 0, bytes);
}

void TLBackupPlan::transferFileAtPath(const QString &, quint64 size, bool hadPreviousVersions, bool sameVersionExisted,
                                      quint64 deletedVersionsSize)
{
    // A file a reattach rebuilt is in the counters the destination's settings gave.
    if (sameVersionExisted && _storedCountersHoldRebuiltFiles.load())
        return;
    // Before the first batch of a run has gone through, a file found already stored is one the
    // counters do not hold yet (a catalogue reset).
    if (sameVersionExisted && !_transferManager->transferredFirstBatch())
        changeStoredFiles(1, 0, size, 0);
    else
        changeStoredFiles(hadPreviousVersions ? 0 : 1, 0, size, deletedVersionsSize);
}

// --- Snapshot days

void TLBackupPlan::addToSnapshots(const QDateTime &date)
{
    if (!date.isValid())
        return;
    std::lock_guard lock(_planLock);
    if (!_snapshots)
        return;
    const QDate day = date.toLocalTime().date();
    for (QVariant &stored : *_snapshots) {
        const QDateTime storedDate = stored.toDateTime();
        if (!storedDate.isValid() || storedDate.toLocalTime().date() != day)
            continue;
        // The latest upload of the day stands for it. A date before it (the clock was set back)
        // is a moment of its own; the same date is recorded already.
        if (date > storedDate)
            stored = date;
        else if (date < storedDate)
            _snapshots->append(date);
        return;
    }
    _snapshots->append(date);
}

// --- Persistence

const platform::Clock &TLBackupPlan::clock() const
{
    return _environment.transferTiming.clock ? *_environment.transferTiming.clock : platform::systemClock();
}

void TLBackupPlan::writeStatistics()
{
    TLBackupDBManager *catalogue = dbManager();
    if (catalogue && !catalogue->updateBackupPlanStatistics([this] { return properties(); }, catalogue->backupPlanStatisticsTable()).ok())
        KLOG_ERROR(u"Backup plan \"%1\" could not write its statistics to its catalogue"_s.arg(_name));
}

void TLBackupPlan::makePersistentBatch()
{
    {
        std::lock_guard lock(_planLock);
        _lastUpdateTime = clock().now();
    }
    writeStatistics();
    // The settings file is written with a flush; after every batch of a large first upload that
    // would cost more than the copies. The counters it holds are recomputed by a verify should a
    // crash lose the last few seconds of them.
    std::lock_guard lock(_settingsWriteLock);
    if (_lastSettingsWrite && clock().monotonicNow() - *_lastSettingsWrite < kSettingsWriteInterval) {
        _settingsUnwritten = true;
        return;
    }
    writeSettingsLocked();
}

void TLBackupPlan::flushPersistentBatch()
{
    std::lock_guard lock(_settingsWriteLock);
    if (_settingsUnwritten)
        writeSettingsLocked();
}

// --- Automatic deletion

void TLBackupPlan::autodelete(const TLFSItemList &deletedFiles, const TLFSItemList &deletedDirectories)
{
    if (deletedFiles.empty() && deletedDirectories.empty())
        return;
    TLDeviceFileManagement *fileManager = _device->deviceFileManager();
    if (!fileManager) {
        KLOG_ERROR(u"Backup plan \"%1\" cannot remove the backups of deleted items: it has no destination"_s.arg(_name));
        return;
    }
    const TLDirectoryMapping &mapping = directoryMapping();
    // The destination path of a catalogue item: its source path as the plan mapped it, by
    // look-up only. Null when its folder is unknown.
    const auto destinationPath = [&](const TLFSItemPtr &item) {
        const QString folder = mapping.pathForDirectoryId(item->parentId());
        if (folder.isNull())
            return QString();
        return mapFilename(folder.endsWith(u'/') ? QString(folder + item->name()) : QString(folder + u'/' + item->name()), true);
    };

    quint64 bytes = 0;
    quint32 files = 0;
    for (const TLFSItemPtr &item : deletedFiles) {
        try {
            const QString path = destinationPath(item);
            if (path.isNull())
                continue;
            TLFileMetaContent metaContent;
            metaContent.setDeviceFileManager(fileManager);
            metaContent.setPath(path);
            if (metaContent.read() == TLFileMetaContent::ReadResult::KeptAside) {
                KLOG_ERROR(u"Backup plan \"%1\" keeps the backup of deleted file \"%2\": its version list cannot be read"_s
                               .arg(_name, path));
                continue;
            }
            for (const TLVersionInfo &version : metaContent.versions())
                bytes += TLFileMetaContent::versionBytes(version);
            if (metaContent.hasVersions())
                ++files;
            metaContent.deleteVersionFiles();
        } catch (...) {
            TL_LOG_CAUGHT_CONTEXT(u"Exception caught."_s);
        }
    }
    changeStoredFiles(0, files, 0, bytes);
    writeStatistics();
    writeSettingsToDestination();

    for (const TLFSItemPtr &item : deletedDirectories) {
        const QString path = destinationPath(item);
        // Never the plan folder itself.
        if (path.isEmpty() || path == u"/"_s)
            continue;
        if (!fileManager->removeDirectory(path) && fileManager->existsDirectory(path))
            KLOG_ERROR(u"Backup plan \"%1\" could not remove the backup of deleted folder \"%2\""_s.arg(_name, path));
    }
    sendProperties(true);
}

// --- Restores

void TLBackupPlan::restoreWillBegin()
{
    const std::lock_guard gate(_transferGateLock);
    _transferManager->pause(TLTransferManager::PauseWait::Wait);
    ++_restoreInProgress;
}

void TLBackupPlan::restoreCompleted()
{
    quint32 running = _restoreInProgress.load();
    while (running > 0 && !_restoreInProgress.compare_exchange_weak(running, running - 1)) {
    }
    if (running > 1)
        return; // another restore still reads the destination
    // Also withdraws a pause the thread had not reached when the begin stopped waiting for it.
    if (allowTransfers(true))
        _transferManager->resume();
}
