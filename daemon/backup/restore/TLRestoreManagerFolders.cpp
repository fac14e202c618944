// The restore service's folder restores (types 3 and 8) and restores of every deleted file (type 4),
// run by the restore thread.

#include "daemon/backup/restore/TLRestoreManager.h"

#include "daemon/backup/plan/TLBackupPlan.h"
#include "daemon/backup/registry/TLPlanRegistry.h"
#include "daemon/backup/restore/TLRestoreFolders.h"
#include "daemon/backup/restore/TLRestoreOperation.h"
#include "daemon/backup/restore/TLRestoreWriter.h"
#include "daemon/backup/transfers/TLTransferManager.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLBackupDBFSEnumerator.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLTableEnumerator.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLBackupFilterItem.h"
#include "engine/model/plans/TLFileMetadataInfo.h"
#include "engine/model/plans/TLVersionInfo.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <exception>
#include <functional>
#include <optional>

namespace {

// Where a file of a folder restore goes: below the to path, the file's folder from the from path's
// last component on (restoring .../Docs into T puts Docs/sub's files into T/Docs/sub); the whole
// folder path when the from path is the root. Without a to path, its own folder (empty).
QString folderRestoreTarget(const QString &toPath, const QString &fromPath, const QString &folder)
{
    if (toPath.isEmpty())
        return QString();
    const qsizetype fromCount = fromPath.split(QLatin1Char('/'), Qt::SkipEmptyParts).size();
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString below = parts.mid(fromCount == 0 ? 0 : fromCount - 1).join(QLatin1Char('/'));
    return below.isEmpty() ? toPath : platform::path::stringByAppendingPathComponent(toPath, below);
}

bool folderRestoreAccepts(const TLBackupFilter *filter, const TLFileItem &file, const QString &folder)
{
    return !filter || filter->acceptsItem(TLBackupFilterItem::backupFilterItemWithFile(file, folder)) == kTLFilterInclude;
}

} // namespace

TLRestoreManager::PlanSlice TLRestoreManager::takePlanSlice(TLRestoreRequest &request)
{
    const bool allDeleted = request.type == TLRestoreRequest::AllDeleted;
    const QString fromPath = request.paths.value(0);
    const std::shared_ptr<TLBackupPlan> plan = request.plan;
    TLBackupDBManager *catalogue = plan->dbManager();
    TLGenericDevice *device = plan->device();
    TLDeviceFileManagement *fileManager = device->deviceFileManager();
    PlanSlice slice;
    std::vector<BatchFile> &batch = slice.batch;
    bool &complete = slice.complete;
    bool &stopped = slice.stopped;
    // The target of the folder the walk is in, worked out once per folder rather than per file.
    QString targetFolder;
    QString target;
    bool targetKnown = false;
    const auto targetOf = [&](const QString &folder) -> const QString & {
        if (!targetKnown || folder != targetFolder) {
            target = folderRestoreTarget(request.restorePath, fromPath, folder);
            targetFolder = folder;
            targetKnown = true;
        }
        return target;
    };
    for (int taken = 0; taken < TLRestoreRequest::kSliceItems;) {
        waitWhilePaused(request);
        if ((stopped = isStopping()))
            break;
        if (request.aborted.load()) {
            complete = true;
            break;
        }
        const TLFSItemPtr item = allDeleted ? request.deletedEnumerator->nextObject() : request.folderEnumerator->nextObject();
        if (!item) {
            complete = true;
            break;
        }
        const auto *file = dynamic_cast<const TLFileItem *>(item.get());
        if (!file) {
            taken += allDeleted ? 0 : 1;
            continue;
        }
        // The folder: the walk's own for a folder restore (it reaches subtrees the folder tree
        // lacks), the folder tree's for a deleted row. A file whose folder is unknown cannot be
        // placed: it is listed as failed by its name, never passed over unseen.
        const QString folder = allDeleted ? TLDirectoryMapping::sharedInstance().pathForDirectoryId(file->parentId())
                                          : request.folderEnumerator->currentDirectoryPath();
        if (folder.isEmpty()) {
            ++taken;
            BatchFile unplaced;
            unplaced.failure = TLErrorInfo::errorInfoWithPath(file->name(), QStringLiteral("Unable to download file - unknown error"));
            batch.push_back(std::move(unplaced));
            continue;
        }
        const QString path = platform::path::stringByAppendingPathComponent(folder, file->name());
        if (!allDeleted) {
            ++taken; // every enumerated item counts
            if (request.isExcluded(path) || !folderRestoreAccepts(request.filter.get(), *file, folder))
                continue;
            // A path in both tables: its present row comes first in its folder and is the one
            // restored.
            if (folder != request.walkFolder) {
                request.walkFolder = folder;
                request.walkFolderNames.clear();
            }
            if (request.walkFolderNames.contains(file->name()))
                continue;
            request.walkFolderNames.insert(file->name());
        } else {
            if (!folderRestoreAccepts(request.filter.get(), *file, folder))
                continue; // only files that pass count
            ++taken;
        }
        // A deleted row whose path is present again in Files holds older metadata: passed over.
        // Where the file would go back to its own place (not into another user's account), the
        // newer file there is kept, and the client hears it among the failures.
        if (allDeleted || !(request.enumeratorOptions & 0x2)) {
            try {
                if (catalogue->getFSItemFromTableHavingPath(catalogue->filesTable(), path).value()) {
                    const bool ownPlace = request.isForUser() ? request.srcUser == request.user
                                                              : targetOf(folder).isEmpty();
                    if (ownPlace) {
                        BatchFile kept;
                        kept.failure = TLErrorInfo::errorInfoWithPath(path, QStringLiteral("A newer file having the same name was kept"));
                        batch.push_back(std::move(kept));
                    }
                    continue;
                }
            } catch (...) {
                TL_LOG_CAUGHT();
                continue;
            }
        }
        const QString versionId = allDeleted ? QString() : request.otherVersionFiles.value(path);
        auto operation = std::make_unique<TLRestoreOperation>(plan->mapFilename(path, true), path, *file, versionId.isEmpty());
        operation->setDeviceFileManager(fileManager);
        operation->setOwner(plan->uid(), plan->gid());
        operation->setSecure(device->isSecure(), plan->hashedPassword());
        operation->setVersionId(versionId);
        operation->setSnapshotDate(request.snapshotDate);
        if (!request.isForUser())
            operation->setRestorePath(targetOf(folder));
        // A deleted file whose name is taken again at its place (newer than the catalogue knows)
        // leaves that item alone.
        operation->setNeverReplace(allDeleted);
        BatchFile restore;
        restore.operation = std::move(operation);
        restore.file = *file;
        batch.push_back(std::move(restore));
    }
    return slice;
}

bool TLRestoreManager::nothingWaitsBesides(const TLRestoreRequest &request) const
{
    {
        std::lock_guard lock(_queuesLock);
        if (_highRequests.size() + _lowRequests.size() > 1)
            return false;
    }
    return request.plan && request.plan->transferManager().pending().count == 0;
}

bool TLRestoreManager::servePlanSlice(TLRestoreRequest &request)
{
    const bool allDeleted = request.type == TLRestoreRequest::AllDeleted;
    const QString completionPath = request.completionPath();
    const QString fromPath = request.paths.value(0);
    const std::shared_ptr<TLBackupPlan> plan = request.plan;
    TLBackupDBManager *catalogue = plan ? plan->dbManager() : nullptr;
    TLGenericDevice *device = plan ? plan->device() : nullptr;
    TLDeviceFileManagement *fileManager = device ? device->deviceFileManager() : nullptr;
    if (!catalogue || !fileManager || (allDeleted ? !request.deletedEnumerator : !request.folderEnumerator)) {
        _takenAhead.erase(&request);
        sendCompleted(request, request.planId, completionPath);
        return true;
    }

    // The slice's items, taken (and maybe started) while the previous slice's files were
    // restored, or now; their files are restored side by side (startBatch()), and reported in the
    // order they were taken.
    std::unique_ptr<PlanSlice> slice;
    if (const auto ahead = _takenAhead.find(&request); ahead != _takenAhead.end()) {
        slice = std::move(ahead->second);
        _takenAhead.erase(ahead);
        if (slice->failure)
            std::rethrow_exception(slice->failure); // where the taking would have failed
    } else {
        slice = std::make_unique<PlanSlice>(takePlanSlice(request));
    }
    // A slice's run holds the plan's transfers paused until it has ended.
    const auto start = [&](PlanSlice &started) {
        started.transfersPaused = pauseTransfersForRestore(request.planId);
        started.running = startBatch(started.batch, request);
    };
    if (!slice->running)
        start(*slice);
    std::vector<BatchFile> &batch = slice->batch;
    bool complete = slice->complete;
    bool stopped = slice->stopped;
    // A folder restore whose taking reads nothing this slice changes (no look for a path in Files,
    // where the files restored in place are written back at the slice's end) takes the next
    // slice's items while this slice's files are restored. Where nothing else would run between
    // the two slices, it starts them behind this slice's too, so that the runners go on from one
    // slice to the next without waiting.
    std::unique_ptr<PlanSlice> next;
    if (!allDeleted && (request.enumeratorOptions & 0x2) && !complete && !stopped) {
        next = std::make_unique<PlanSlice>();
        try {
            *next = takePlanSlice(request);
        } catch (...) {
            next->failure = std::current_exception();
        }
        if (!next->failure && !next->stopped && nothingWaitsBesides(request))
            start(*next);
    }

    slice->running->wait();
    if (!stopped && isStopping())
        stopped = true;
    else if (!stopped && request.aborted.load())
        complete = true;
    std::vector<TLFileItem> restoredFrom;
    std::vector<TLFileItem> restoredTo;
    for (const BatchFile &restore : batch)
        if (restore.inPlace) {
            restoredFrom.push_back(restore.file);
            restoredTo.push_back(*restore.inPlace);
        }
    if (!restoredFrom.empty()) {
        try {
            catalogue->restoredFiles(restoredFrom, restoredTo);
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
    slice.reset(); // the plan's transfers may go on, unless the next slice holds them
    if (next && !stopped && !complete)
        _takenAhead[&request] = std::move(next);
    // A next slice started and not kept (an abort or the stop since) ends here: its files were
    // left unrun, and its known failures told, before the completion below.
    next.reset();
    if (stopped)
        return true; // the daemon's stop: not reported complete
    if (complete)
        sendCompleted(request, request.planId, completionPath);
    return complete;
}

bool TLRestoreManager::serveBareFolder(TLRestoreRequest &request)
{
    const QString completionPath = request.completionPath();
    const std::shared_ptr<Registration> reg = registrationToServe(request);
    if (!reg)
        return true;
    TLDeviceFileManagement *fileManager = reg->device->deviceFileManager();
    const bool ownPlan = isOwnPlanOfRegistration(*reg);
    const TLRestoreWriter reader = registrantOf(*reg);
    const QString fromPath = request.paths.value(0).isEmpty() ? QStringLiteral("/") : request.paths.value(0);
    // The walk finds the files; they are restored side by side in batches, a batch once it holds
    // TLRestoreRequest::kSliceItems files and the last at the walk's end.
    std::vector<BatchFile> batch;
    const auto runBatch = [&] {
        if (batch.empty())
            return;
        if (ownPlan)
            _registry.restoreWillBegin(reg->planId);
        performBatch(batch, request);
        if (ownPlan) {
            _registry.restoreCompleted(reg->planId);
            writeBackThroughRegistration(*reg, batch);
        }
        batch.clear();
    };
    QStringList folders{fromPath};
    while (!folders.isEmpty() && !request.aborted.load()) {
        if (isStopping())
            return true;
        const QString folder = folders.takeFirst();
        // A folder the filter refuses keeps its whole subtree out, unread.
        if (request.filter) {
            TLDirectoryItem directory;
            directory.setName(platform::path::lastPathComponent(folder));
            const TLFilterAnswer answer = request.filter->mayScanFolder(
                TLBackupFilterItem::backupFilterItemWithDirectory(directory, platform::path::stringByDeletingLastPathComponent(folder)),
                false);
            if (answer != kTLFilterInclude)
                continue;
        }
        QStringList fileNames;
        QStringList directoryNames;
        {
            TLRestoreWriter::Guard guard(reader);
            if (guard.switched())
                fileManager->itemsAtPathFilesDirectories(folder, &fileNames, &directoryNames);
        }
        for (const QString &name : directoryNames)
            folders << platform::path::stringByAppendingPathComponent(folder, name);
        for (const QString &name : fileNames) {
            if (!TLFileMetaContent::isMetaContentFile(name))
                continue;
            // A folder of 100,000 files stops soon after an abort.
            if (isStopping())
                return true;
            if (request.aborted.load())
                break;
            const QString dataPath =
                TLFileMetaContent::filePathFromMetaContentPath(platform::path::stringByAppendingPathComponent(folder, name));
            if (dataPath.isNull() || request.isExcluded(dataPath))
                continue;
            auto operation = std::make_unique<TLRestoreOperation>(dataPath, dataPath);
            operation->setVersionId(request.otherVersionFiles.value(dataPath));
            operation->setSnapshotDate(request.snapshotDate);
            if (!request.isForUser())
                operation->setRestorePath(folderRestoreTarget(request.restorePath, fromPath, folder));
            configureForRegistration(*operation, *reg, reader);
            BatchFile restore;
            // A filter looks at the file's newest version: its version list is read first, on the
            // runner, and handed to the operation. A list that cannot be read or holds no version
            // is not passed over: the operation lists the file as failed.
            if (request.filter) {
                TLRestoreOperation *restoring = operation.get();
                restore.mayRun = [&request, &reader, fileManager, restoring, dataPath, folder](TLRestoreFolders &runnerFolders) {
                    TLFileItem file;
                    try {
                        TLFileMetaContent meta;
                        meta.setDeviceFileManager(fileManager);
                        meta.setPath(dataPath);
                        TLRestoreWriter::Guard guard(reader);
                        if (!guard.switched())
                            return true;
                        meta.setFolder(runnerFolders.storedFolder(*fileManager, folder));
                        meta.read(TLFileMetaContent::DamagedFile::Leave);
                        const TLVersionInfo *version = meta.lastVersion();
                        if (!version)
                            return true;
                        version->setInFileItem(file);
                        if (!version->metadata().isEmpty())
                            version->metadata().last().setInFileItem(file);
                        file.setName(platform::path::lastPathComponent(dataPath));
                        restoring->setVersionList(std::move(meta));
                    } catch (...) {
                        TL_LOG_CAUGHT();
                        return true;
                    }
                    return folderRestoreAccepts(request.filter.get(), file, folder);
                };
            }
            restore.operation = std::move(operation);
            batch.push_back(std::move(restore));
            if (batch.size() >= size_t(TLRestoreRequest::kSliceItems))
                runBatch();
        }
    }
    runBatch();
    if (isStopping())
        return true;
    sendCompleted(request, reg->planId, completionPath);
    return true;
}
