// The plan's side of a scan: what it takes of what the scan thread finds, the staging of it in
// the catalogue, the diffs after a walk, the gating of scans and the bookkeeping of a verify.

#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/catalogue/TLDirectoryItemTable.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLFileItemTable.h"
#include "daemon/catalogue/TLGlobalSettings.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/destinations/photosharing/TLFlickrDeviceFileManager.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/files/TLPathUtils.h"
#include "engine/model/filters/TLBackupFilterItem.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "platform/core/Clock.h"
#include "platform/core/Identifiers.h"
#include "platform/core/Logger.h"
#include "platform/fs/AccessCheck.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace {

using platform::fs::AccessCheck;

// parentPath + "/" + name, with the root's own slash not doubled.
QString intakeChildPath(const QString &parentPath, const QString &name)
{
    if (parentPath.endsWith(u'/'))
        return parentPath + name;
    return parentPath + u'/' + name;
}

// "/a", "/a/b", ..., path itself: every folder from the top down to path.
QStringList intakeFoldersDownTo(const QString &path)
{
    QStringList folders;
    for (qsizetype i = 1; i < path.size(); ++i)
        if (path.at(i) == u'/')
            folders << path.left(i);
    if (path.size() > 1)
        folders << path;
    return folders;
}

QString intakeParentFolder(const QString &path)
{
    return QFileInfo(path).path();
}

bool intakeOwnerMay(AccessCheck::Access access, const TLFSItem &item, quint32 uid, quint32 gid,
                    const std::vector<gid_t> &groups)
{
    return AccessCheck::allows(access, mode_t(item.POSIXPermissions()), uid_t(item.ownerUID()), gid_t(item.ownerGID()),
                               uid_t(uid), gid_t(gid), groups);
}

} // namespace

TLDirectoryMapping &TLBackupPlan::directoryMapping() const
{
    return _environment.directoryMapping ? *_environment.directoryMapping : TLDirectoryMapping::sharedInstance();
}

// --- The combined filter

void TLBackupPlan::setFilter()
{
    auto group = std::make_shared<TLGroupFilter>();
    group->setIsInclusion(true);
    group->setIsAndFilter(false);
    {
        std::lock_guard lock(_planLock);
        for (const auto &filter : _exclusionFilters)
            if (filter)
                group->addChild(filter->copy());
        for (const auto &filter : _inclusionFilters)
            if (filter)
                group->addChild(filter->copy());
    }
    // The destination is never backed up.
    if (TLDeviceFileManagement *fileManager = _device ? _device->deviceFileManager() : nullptr) {
        const QString destinationRoot = fileManager->rootPath();
        if (!destinationRoot.isEmpty()) {
            std::unique_ptr<TLDirectoryFilter> destination = TLDirectoryFilter::directoryFilter();
            destination->setDirectory(destinationRoot);
            destination->setIsInclusion(false);
            group->addChild(std::move(destination));
        }
    }
    QStringList deletedRoots;
    for (const QString &root : group->rootDirectories())
        if (!QFileInfo(root).isDir())
            deletedRoots << root;
    std::lock_guard lock(_intakeLock);
    _filter = std::move(group);
    _deletedRootDirs = deletedRoots;
}

bool TLBackupPlan::rootDirIsDeleted(const QString &path) const
{
    std::lock_guard lock(_intakeLock);
    return _deletedRootDirs.contains(path);
}

// Clients read a missing source folder in the plan's error bits (properties()).
void TLBackupPlan::addDeletedRootDir(const QString &path)
{
    {
        std::lock_guard lock(_intakeLock);
        if (_deletedRootDirs.contains(path))
            return;
        _deletedRootDirs << path;
    }
    sendProperties(true);
}

void TLBackupPlan::remDeletedRootDir(const QString &path)
{
    {
        std::lock_guard lock(_intakeLock);
        if (_deletedRootDirs.removeAll(path) == 0)
            return;
    }
    sendProperties(true);
}

bool TLBackupPlan::hasMissingRootDir() const
{
    std::lock_guard lock(_intakeLock);
    return !_deletedRootDirs.isEmpty();
}

// --- Validity

void TLBackupPlan::refreshOwnerGroups()
{
    auto groups = std::make_shared<const std::vector<gid_t>>(AccessCheck::groupsOfUser(uid_t(_uid), gid_t(_gid)));
    std::lock_guard lock(_intakeLock);
    _ownerGroups = std::move(groups);
}

TLBackupPlan::IntakeRules TLBackupPlan::intakeRules()
{
    {
        std::lock_guard lock(_intakeLock);
        if (_ownerGroups)
            return {_filter, _ownerGroups};
    }
    refreshOwnerGroups();
    std::lock_guard lock(_intakeLock);
    return {_filter, _ownerGroups};
}

bool TLBackupPlan::fileIsValid(const IntakeRules &rules, TLFileItem &item, const QString &parentPath)
{
    if (!rules.filter || rules.filter->acceptsItem(TLBackupFilterItem::backupFilterItemWithFile(item, parentPath)) != kTLFilterInclude)
        return false;
    if (!intakeOwnerMay(AccessCheck::Access::Read, item, _uid, _gid, *rules.ownerGroups))
        return false;
    if (_device->deviceClassId() != kPhotoSharingClassId)
        return true;
    return photoSharingFileIsValid(item, intakeChildPath(parentPath, item.name()));
}

bool TLBackupPlan::photoSharingFileIsValid(TLFileItem &item, const QString &path)
{
    auto *manager = dynamic_cast<TLFlickrDeviceFileManager *>(_device->deviceFileManager());
    if (!manager)
        return true; // a device of the class without its file manager: the filter's answer stands
    const std::optional<double> date = manager->scannedFileDate(path, item.lastModifiedDate(), platform::secondsSinceReferenceDate(clock().now()));
    if (!date)
        return false;
    item.setLastModifiedDate(*date);
    return true;
}

bool TLBackupPlan::directoryIsValid(const IntakeRules &rules, const TLDirectoryItem &item, const QString &parentPath,
                                    bool shallowScan) const
{
    if (!rules.filter
        || rules.filter->mayScanFolder(TLBackupFilterItem::backupFilterItemWithDirectory(item, parentPath), shallowScan)
               != kTLFilterInclude)
        return false;
    return intakeOwnerMay(AccessCheck::Access::Execute, item, _uid, _gid, *rules.ownerGroups);
}

bool TLBackupPlan::isValidFile(TLFileItem &item, const QString &parentPath)
{
    return fileIsValid(intakeRules(), item, parentPath);
}

bool TLBackupPlan::isValidDirectory(const TLDirectoryItem &item, const QString &parentPath, bool shallowScan)
{
    return directoryIsValid(intakeRules(), item, parentPath, shallowScan);
}

bool TLBackupPlan::takeWalkedDirectory(const QString &path)
{
    return _walkTakenFolders.remove(path);
}

bool TLBackupPlan::isValidDirectory(const QString &path, bool shallowScan)
{
    if (path.isEmpty())
        return false;
    const std::optional<TLDirectoryItem> item = TLFSAttributesUtils::directoryItemWithPath(path);
    if (!item)
        return false;
    return directoryIsValid(intakeRules(), *item, intakeParentFolder(path), shallowScan);
}

// --- Gating

bool TLBackupPlan::allowShallowScan()
{
    if (_transferManager->hasRun() && !_transferManager->initialUploadHasCompleted())
        return false;
    return !(_deepScanInProgress.load() || _backupState.load() == Transferring || restoreInProgress()
             || _verifyInProgress.load());
}

bool TLBackupPlan::allowDeepScan(bool verifyAllowed)
{
    if (_transferManager->hasRun() && !_transferManager->initialUploadHasCompleted())
        return false;
    return !(_shallowScanInProgress.load() || _backupState.load() == Transferring || restoreInProgress()
             || (!verifyAllowed && _verifyInProgress.load()));
}

// --- Walks

void TLBackupPlan::deepScanWillBegin(const std::optional<QString> &folder)
{
    dropStagedScan();
    _walkUnreadableNames.clear();
    _walkTakenFolders.clear();
    _walkFolder = folder;
    // A full walk (not a verify's, which lists what it finds added) lets new folders' files
    // become pending as it stages them.
    _walkMakesPending = !folder && !_verifyInProgress.load();
    _walkPendingRows = 0;
    if (TLBackupDBManager *catalogue = dbManager())
        catalogue->stageNewFoldersAsPending(_walkMakesPending.load());
    refreshOwnerGroups();
    _scannedFiles = 0;
    if (!folder)
        KLOG_INFO(u"Full scan for backup plan \"%1\" has started"_s.arg(_name));
    else
        KLOG_INFO(u"Deep scan for backup plan \"%1\" has started"_s.arg(_name));
    _deepScanInProgress = true;
    TLDirectoryMapping &mapping = directoryMapping();
    if (!folder) {
        const QStringList above = TLPathUtils::ancestors(rootDirectories());
        mapping.addDirectoriesWithPaths(above);
        for (TLDirectoryItem &item : TLFSAttributesUtils::directoryItemsWithPaths(above)) {
            const QString parentPath = mapping.pathForDirectoryId(item.parentId());
            if (!parentPath.isNull())
                _dirsWithNoFiles.insert(intakeChildPath(parentPath, item.name()), std::move(item));
        }
        _scanState = FullScanWalking;
        _fullScanInProgress = true;
        sendProperties(true);
        return;
    }
    mapping.addDirectoryAncestors(*folder);
    if (std::optional<TLDirectoryItem> item = TLFSAttributesUtils::directoryItemWithPath(*folder))
        _dirsWithNoFiles.insert(*folder, std::move(*item));
}

void TLBackupPlan::shallowScanWillBegin()
{
    dropStagedScan();
    _walkUnreadableNames.clear();
    refreshOwnerGroups();
    KLOG_INFO(u"Shallow scan for backup plan \"%1\" has started"_s.arg(_name));
    _scannedFiles = 0;
    _shallowScanInProgress = true;
}

void TLBackupPlan::addScannedFiles(std::vector<TLFileItem> &files, bool shallowScan)
{
    if (!shallowScan)
        resumeTransfersBesideWalk(TLTransferManager::kQueryLimit);
    const IntakeRules rules = intakeRules();
    const TLDirectoryMapping &mapping = directoryMapping();
    // A batch comes from one folder's listing: its parent's path is looked up once per parent, and
    // the folders above it enter the catalogue with the first file taken there.
    std::optional<quint64> parentId;
    QString parentPath;
    bool foldersEntered = false;
    for (TLFileItem &item : files) {
        if (item.parentId() != parentId) {
            parentId = item.parentId();
            parentPath = mapping.pathForDirectoryId(*parentId);
            foldersEntered = false;
        }
        if (parentPath.isNull() || !fileIsValid(rules, item, parentPath))
            continue;
        ++_scannedFiles;
        _transactionFilesCache.addItem(std::move(item));
        if (shallowScan || foldersEntered || _dirsWithNoFiles.isEmpty())
            continue;
        // A folder enters the catalogue once a file below it is taken.
        for (const QString &folder : intakeFoldersDownTo(parentPath)) {
            auto waiting = _dirsWithNoFiles.find(folder);
            if (waiting == _dirsWithNoFiles.end())
                continue;
            _transactionDirectoriesCache.addItem(std::move(waiting.value()));
            _dirsWithNoFiles.erase(waiting);
        }
        foldersEntered = true;
    }
    sendProperties(false);
}

void TLBackupPlan::addScannedDirectories(std::vector<TLDirectoryItem> &directories, bool shallowScan)
{
    const IntakeRules rules = intakeRules();
    TLDirectoryMapping &mapping = directoryMapping();
    for (TLDirectoryItem &item : directories) {
        const QString parentPath = mapping.pathForDirectoryId(item.parentId());
        if (parentPath.isNull() || !directoryIsValid(rules, item, parentPath, shallowScan))
            continue;
        // Its files name it by its id: the mapping learns it before they arrive.
        const bool mapped = mapping.addDirectoryWithName(item.name(), item.parentId(), item.directoryId());
        if (shallowScan) {
            _transactionDirectoriesCache.addItem(std::move(item));
            continue;
        }
        QString path = intakeChildPath(parentPath, item.name());
        // The walk enters it next without a second look (takeWalkedDirectory).
        if (mapped)
            _walkTakenFolders.insert(path);
        _dirsWithNoFiles.insert(std::move(path), std::move(item));
    }
}

template <class Item>
void TLBackupPlan::stageBatch(std::vector<Item> &items, const TLFSItemTable &table, const char *what, bool lastFiles)
{
    TLBackupDBManager *catalogue = dbManager();
    if (!catalogue)
        return;
    // A deep walk's files are staged by folder, leaving out the folders the catalogue holds as
    // they were found (stageScannedFiles).
    // By reference: the table and this plan (only the file items' instantiation uses the plan).
    const auto write = [&, catalogue, what, name = _name](std::vector<Item> &batch, bool walk) {
        for (Item &item : batch)
            item.setIsPending(true);
        const std::size_t count = batch.size();
        TLBackupDBStatus status;
        if constexpr (std::is_same_v<Item, TLFileItem>) {
            if (walk) {
                TLBackupDBManager::PendingTotals made;
                // Rows made pending name their folders by id: the mapping holds them first, so
                // that the transfers (and a restart after a crash) find their paths.
                if (_walkMakesPending.load())
                    directoryMapping().store();
                // What a write commits part-way (letting the transfer thread read and mark between
                // folders) counts at once, before those files can be uploaded.
                status = catalogue->stageScannedFiles(
                    batch, &made, [this](const TLBackupDBManager::PendingTotals &part) { walkMadeFilesPending(part); });
                walkMadeFilesPending(made);
            } else {
                status = catalogue->insertFSItems(batch, table);
            }
        } else {
            status = catalogue->insertFSItems(batch, table);
        }
        if (!status.ok())
            KLOG_ERROR(u"Backup plan \"%1\" could not stage %2 scanned %3"_s.arg(name).arg(count).arg(QLatin1StringView(what)));
    };
    if (!_deepScanInProgress.load()) {
        write(items, false);
        return;
    }
    // A deep walk of many items stages them into unindexed tables from here on; they are indexed
    // once when the walk ends (flushDBData).
    _stagedRows += items.size();
    if (!_bulkStaging && _stagedRows >= _environment.bulkStagingRows) {
        _bulkStaging = true;
        if (!catalogue->beginBulkStaging().ok())
            KLOG_ERROR(u"Backup plan \"%1\" stages its scan into indexed tables"_s.arg(_name));
    }
    std::shared_ptr<std::vector<Item>> batch;
    if constexpr (std::is_same_v<Item, TLFileItem>) {
        // Once the walk has made files pending, they go to the writer walkFilesPerWrite at a
        // time, each write one transaction: rows entered into the indexed Files table (a first
        // backup's) touch pages all over its indexes, which few large transactions write far
        // fewer times than many small ones. Until then (a walk of a catalogued tree) each batch
        // goes as it comes, which keeps the writer's work beside the walk.
        const std::size_t perWrite = _walkPendingRows.load() > 0 ? _environment.walkFilesPerWrite : 1;
        _walkFiles.insert(_walkFiles.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        items.clear();
        if (_walkFiles.empty() || (!lastFiles && _walkFiles.size() < perWrite))
            return;
        batch = std::make_shared<std::vector<Item>>(std::move(_walkFiles));
        _walkFiles = std::vector<Item>();
    } else {
        batch = std::make_shared<std::vector<Item>>(std::move(items));
        items = std::vector<Item>();
        items.reserve(batch->size());
    }
    _stagingWriter.add([write, batch] { write(*batch, true); });
}

void TLBackupPlan::flushCachedFiles(std::vector<TLFileItem> &files)
{
    TLBackupDBManager *catalogue = dbManager();
    if (catalogue)
        stageBatch(files, catalogue->auxFilesTable(), "files");
}

void TLBackupPlan::flushCachedDirectories(std::vector<TLDirectoryItem> &directories)
{
    TLBackupDBManager *catalogue = dbManager();
    if (catalogue)
        stageBatch(directories, catalogue->auxDirectoriesTable(), "folders");
}

void TLBackupPlan::flushDBData()
{
    _walkTakenFolders.clear();
    // Folders that still wait hold no file the plan takes; they stay listed for the diff.
    for (TLDirectoryItem &item : _dirsWithNoFiles) {
        item.setIsEmpty(true);
        _transactionDirectoriesCache.addItem(item);
    }
    _transactionFilesCache.flush();
    _transactionDirectoriesCache.flush();
    TLBackupDBManager *catalogue = dbManager();
    if (catalogue && _deepScanInProgress.load()) {
        std::vector<TLFileItem> none;
        stageBatch(none, catalogue->auxFilesTable(), "files", true);
    }
    // The walk's last folder is staged (or left out as catalogued) after its files.
    if (catalogue && _deepScanInProgress.load())
        _stagingWriter.add([this, catalogue] {
            TLBackupDBManager::PendingTotals made;
            if (_walkMakesPending.load())
                directoryMapping().store();
            if (!catalogue->stageHeldScannedFiles(&made).ok())
                KLOG_ERROR(u"A walk's last folder could not be staged"_s);
            walkMadeFilesPending(made);
        });
    // Rows staged in bulk stay unindexed: the comparison with the catalogue indexes them only
    // when it has changes to find.
    _stagingWriter.finish();
    // The last files made pending go while the walk is compared.
    if (_deepScanInProgress.load())
        resumeTransfersBesideWalk(1);
    KLOG_DEBUG(u"Staged the walk of backup plan \"%1\": %2 files"_s.arg(_name).arg(_scannedFiles.load()));
}

void TLBackupPlan::walkMadeFilesPending(const TLBackupDBManager::PendingTotals &made)
{
    if (made.count == 0)
        return;
    _transferManager->incPendingNotFailed(made.count, made.bytes);
    _walkPendingRows += made.count;
}

void TLBackupPlan::resumeTransfersBesideWalk(quint64 atLeast)
{
    if (_walkPendingRows.load() < atLeast || !_transferManager->isPaused())
        return;
    const std::lock_guard gate(_transferGateLock);
    if (!_transferManager->isPaused() || !allowTransfers(true, false) || restoreInProgress() || _verifyInProgress.load())
        return;
    KLOG_DEBUG(u"Backup plan \"%1\" uploads the new files of its full scan while the walk goes on"_s.arg(_name));
    _walkTransfersResumed = true;
    _transferManager->resume();
}

void TLBackupPlan::backupTableUpdateWillBegin(bool fullScan)
{
    if (!fullScan)
        return;
    _scanState = FullScanUpdating;
    sendProperties(true);
}

// --- Diffs

bool TLBackupPlan::ownerAutodelete() const
{
    const TLGlobalSettings &settings =
        _environment.globalSettings ? *_environment.globalSettings : TLGlobalSettings::sharedInstance();
    const std::optional<TLGlobalSettingsInfo> owner = settings.userSettings(_uid);
    return owner && owner->autodelete();
}

void TLBackupPlan::applyPendingStatistics(const QVariantMap &statistics)
{
    const auto count = [&statistics](QLatin1StringView key) { return statistics.value(QString(key)).toUInt(); };
    const auto size = [&statistics](QLatin1StringView key) { return statistics.value(QString(key)).toULongLong(); };
    _transferManager->incPendingNotFailed(count("NotFailedCount"_L1), size("NotFailedSize"_L1));
    _transferManager->decPendingNotFailed(count("DelNotFailedCount"_L1), size("DelNotFailedSize"_L1));
    _transferManager->decPendingFailed(count("DelFailedCount"_L1), size("DelFailedSize"_L1));
}

void TLBackupPlan::deepScanFlushAuxTables(bool fullScan, const QStringList &unreadDirectories, bool failed)
{
    TLBackupDBManager *catalogue = dbManager();
    if (!catalogue)
        return;
    try {
        if (!_dirsWithNoFiles.isEmpty()) {
            QList<TLDirectoryItem> nonEmpty;
            catalogue->updateEmptyDirs(&_dirsWithNoFiles, &nonEmpty);
            for (TLDirectoryItem &item : nonEmpty) {
                item.setIsEmpty(false);
                item.setUpdateBackupFlags(true);
            }
            if (!nonEmpty.isEmpty()) {
                const std::vector<TLDirectoryItem> rows(nonEmpty.cbegin(), nonEmpty.cend());
                catalogue->updateFSItems(rows, catalogue->auxDirectoriesTable());
            }
        }
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    directoryMapping().store();

    const bool automaticDeletion = ownerAutodelete();
    TLFSItemList deletedFiles;
    TLFSItemList deletedDirectories;
    const bool verifyLists = fullScan && _verifyInProgress.load();
    if (verifyLists) {
        _verifyAddedFiles.clear();
        _verifyEditedFiles.clear();
    }
    QVariantMap statistics;
    std::unique_lock storedFilesChange(_storedFilesChangeLock);
    const TLBackupDBStatus status = catalogue->deepScanFlushAuxTables(
        !fullScan || failed, &deletedFiles, automaticDeletion ? &deletedDirectories : nullptr, &statistics,
        _environment.scanDiffLimit, automaticDeletion, verifyLists ? &_verifyAddedFiles : nullptr,
        verifyLists ? &_verifyEditedFiles : nullptr, unreadDirectories);
    if (!status.ok()) {
        KLOG_ERROR(u"The scan of backup plan \"%1\" could not be compared with its catalogue"_s.arg(_name));
        clearStagingTables();
    } else {
        KLOG_DEBUG(u"Compared the walk of backup plan \"%1\" with its catalogue"_s.arg(_name));
    }
    removeFailedTransfers(deletedFiles);
    if (automaticDeletion)
        autodelete(deletedFiles, deletedDirectories);
    storedFilesChange.unlock();
    // A walk that failed may have missed what it did not reach: nothing recorded is dropped.
    const std::optional<QString> walkFolder = fullScan ? std::nullopt : _walkFolder;
    settleUnreadableNames(
        [failed, walkFolder](const QString &path) {
            return !failed && (!walkFolder || path.startsWith(intakeChildPath(*walkFolder, QString())));
        },
        unreadDirectories);
    // Transfers that ran beside the walk change the counters meanwhile: the comparison's own
    // changes are added to them rather than a count taken under the running transfer thread.
    if (fullScan && !_walkTransfersResumed.load())
        fetchPending();
    else if (status.ok())
        applyPendingStatistics(statistics);
}

void TLBackupPlan::shallowScanFlushAuxTables(const QString &folder, bool directoryUnread)
{
    TLBackupDBManager *catalogue = dbManager();
    if (!catalogue)
        return;
    if (_deepScanInProgress.load() || _fullScanInProgress.load()) {
        KLOG_ERROR(u"Backup plan \"%1\" did not compare the shallow scan of \"%2\": a deep scan owns the staging tables"_s
                       .arg(_name, folder));
        return;
    }
    TLDirectoryMapping &mapping = directoryMapping();
    mapping.store();

    const bool automaticDeletion = ownerAutodelete();
    TLFSItemList addedDirectories;
    TLFSItemList deletedFiles;
    TLFSItemList editedDirectories;
    TLFSItemList deletedDirectories;
    QVariantMap statistics;
    std::unique_lock storedFilesChange(_storedFilesChangeLock);
    const TLBackupDBStatus status = catalogue->shallowScanFlushAuxTables(
        folder, &deletedFiles, automaticDeletion ? &deletedDirectories : nullptr, &addedDirectories, &editedDirectories,
        &statistics, _environment.scanDiffLimit, automaticDeletion, directoryUnread);
    if (!status.ok()) {
        KLOG_ERROR(u"The shallow scan of \"%1\" for backup plan \"%2\" could not be compared with its catalogue"_s.arg(folder, _name));
        clearStagingTables();
        return;
    }
    removeFailedTransfers(deletedFiles);
    if (automaticDeletion)
        autodelete(deletedFiles, deletedDirectories);
    storedFilesChange.unlock();
    settleUnreadableNames([directoryUnread, &folder](const QString &path) {
        return !directoryUnread && intakeParentFolder(path) == folder;
    }, {});
    applyPendingStatistics(statistics);

    if (!addedDirectories.empty()) {
        QStringList added;
        for (const TLFSItemPtr &item : addedDirectories) {
            const QString parentPath = mapping.pathForDirectoryId(item->parentId());
            if (!parentPath.isNull())
                added << intakeChildPath(parentPath, item->name());
        }
        _fsScanner->shallowScanAddedDirectories(added);
    }
    for (const TLFSItemPtr &item : editedDirectories) {
        const bool alsoAdded = std::any_of(addedDirectories.cbegin(), addedDirectories.cend(), [&item](const TLFSItemPtr &added) {
            return added->parentId() == item->parentId() && added->name() == item->name();
        });
        if (alsoAdded)
            continue;
        const auto *folderItem = dynamic_cast<const TLDirectoryItem *>(item.get());
        const QString path = folderItem ? mapping.pathForDirectoryId(folderItem->directoryId()) : QString();
        if (path.isNull())
            continue;
        KLOG_DEBUG(u"Schedule shallow scan on folder \"%1\" because last modified date has changed"_s.arg(path));
        _fsScanner->scheduleShallowScan(path);
    }
}

// --- Completions

void TLBackupPlan::clearStagingTables()
{
    TLBackupDBManager *catalogue = dbManager();
    if (!catalogue)
        return;
    catalogue->clearTables(TLBackupDBTableAuxFiles | TLBackupDBTableAuxDirectories);
    // Emptied, the tables get back the indexes a deep walk dropped at little cost.
    catalogue->restoreStagingIndexes();
}

void TLBackupPlan::dropStagedScan()
{
    _stagingWriter.discard();
    _walkFiles.clear();
    _stagedRows = 0;
    _bulkStaging = false;
    _transactionFilesCache.clearItems();
    _transactionDirectoriesCache.clearItems();
    _dirsWithNoFiles.clear();
    clearStagingTables();
}

void TLBackupPlan::deepScanCompleted(bool fullScan)
{
    if (fullScan) {
        _needsFullScan = false;
        storeToDB();
        _scanState = NoFullScan;
        sendProperties(true);
        _fullScanInProgress = false;
        if (_verifyInProgress.load()) {
            if (needsDestinationScan()) {
                _isInconsistentBackup = false;
                storeToDB();
                sendProperties(true);
            }
            _verifyInProgress = false;
            logVerifyResults();
        }
        // A verify's pause that the transfer thread has not reached yet is withdrawn as well:
        // tested for a pause taken, it would be taken after this and hold the transfers.
        if (allowTransfers(true))
            _transferManager->resume();
        // Uploads beside the walk that caught up with it ended the initial upload then; with
        // nothing left the plan is up to date now.
        if (_walkTransfersResumed.exchange(false) && _transferManager->initialUploadHasCompleted()
            && _transferManager->pending().count == 0) {
            _backupState.store(UpToDate);
            verifyAfterFailure();
            sendProperties(true);
        }
        // A whole walk that left nothing to transfer starts no transfer run, whose end would
        // otherwise check the stored count against the catalogue: a count that went stale (a
        // statistics row lost or written before a crash) is mended here, or the plan would never
        // say it is up to date while the count reads 0. Not after a reattach: its counters hold
        // the rebuilt files ahead of the catalogue until the run that finds them stored is over.
        const TLTransferManager::PendingCounts pending = _transferManager->pending();
        if (pending.count + pending.failedCount == 0 && !_storedCountersHoldRebuiltFiles.load() && !_reattachInProgress.load())
            repairStoredFilesCount();
        // What the destination scan made persistent, held back by the settings' interval.
        flushPersistentBatch();
    }
    _dirsWithNoFiles.clear();
    _deepScanInProgress = false;
    clearStagingTables();
}

void TLBackupPlan::shallowScanCompleted()
{
    KLOG_INFO(u"Scanned files processing for backup plan \"%1\" has completed"_s.arg(_name));
    _scannedFiles = 0;
    _shallowScanInProgress = false;
    clearStagingTables();
}

void TLBackupPlan::scanInterrupted(bool deepScan, bool fullScan)
{
    dropStagedScan();
    // Transfers resumed beside the walk wait again for the full scan the plan still needs; the
    // files the walk made pending stay so, for the next walk to find catalogued.
    if (_walkTransfersResumed.exchange(false)) {
        const std::lock_guard gate(_transferGateLock);
        if (!allowTransfers(true))
            _transferManager->pause(TLTransferManager::PauseWait::NoWait);
    }
    if (deepScan)
        _deepScanInProgress = false;
    else
        _shallowScanInProgress = false;
    if (fullScan)
        _fullScanInProgress = false;
    _scannedFiles = 0;
    _scanState = NoFullScan;
    sendProperties(true);
}

// --- Verify

bool TLBackupPlan::verifyInconsistency() const
{
    return _device->deviceClassId() == kExternalDriveClassId;
}

bool TLBackupPlan::needsDestinationScan()
{
    return _verifyInProgress.load() && verifyInconsistency() && _device->isConnected();
}

void TLBackupPlan::destinationScannerFoundMissingFiles(std::vector<TLFileItem> &files)
{
    QStringList names;
    // Each missing file leaves the stored counters once: a row already pending as an addition
    // was found missing before (its upload has not gone through since, say into a destination
    // folder that became a link) and is out of them; one pending as a replacement or a metadata
    // update still has its stored copy counted. Only rows not pending yet add pending work.
    quint32 storedCount = 0;
    quint64 storedBytes = 0;
    quint32 pendingCount = 0;
    quint64 pendingBytes = 0;
    for (TLFileItem &item : files) {
        names << item.name();
        if (!item.isPending() || item.backupOperation() != 0) {
            ++storedCount;
            storedBytes += item.size();
        }
        if (!item.isPending()) {
            ++pendingCount;
            pendingBytes += item.size();
        }
        item.setIsPending(true);
        item.setBackupOperation(0);
        item.setUpdateBackupFlags(true);
    }
    KLOG_INFO(u"Destination scan for backup plan \"%1\" found %2 files missing (%3 of them counted stored until now): %4"_s.arg(_name)
                  .arg(files.size())
                  .arg(storedCount)
                  .arg(names.join(u", "_s)));
    TLBackupDBManager *catalogue = dbManager();
    if (files.empty() || !catalogue)
        return;
    {
        const std::lock_guard storedFilesChange(_storedFilesChangeLock);
        catalogue->updateFSItems(files, catalogue->filesTable());
        decStoredFiles(storedCount, storedBytes);
    }
    if (pendingCount > 0)
        _transferManager->incPendingNotFailed(pendingCount, pendingBytes);
    makePersistentBatch();
    storeToDB();
    sendProperties(true);
}

void TLBackupPlan::logVerifyResults()
{
    if (!_verifyAddedFiles.empty() || !_verifyEditedFiles.empty())
        KLOG_ERROR(u"Verify for backup plan \"%1\" is complete. Found changes not detected by the file watcher"_s.arg(_name));
    else
        KLOG_INFO(u"Verify for backup plan \"%1\" is complete. All changes had been detected by the file watcher"_s.arg(_name));
    const TLDirectoryMapping &mapping = directoryMapping();
    const auto fullPath = [&mapping](const TLFSItemPtr &item) {
        return intakeChildPath(mapping.pathForDirectoryId(item->parentId()), item->name());
    };
    for (const TLFSItemPtr &item : _verifyAddedFiles)
        KLOG_INFO(u"New added file detected by verify: \"%1\""_s.arg(fullPath(item)));
    for (const TLFSItemPtr &item : _verifyEditedFiles)
        KLOG_INFO(u"New edited file detected by verify: \"%1\""_s.arg(fullPath(item)));
    _verifyAddedFiles.clear();
    _verifyEditedFiles.clear();
}
