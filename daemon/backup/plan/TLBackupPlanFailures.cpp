// TLBackupPlan: the failed transfers. The plan keeps the last failure of each file by its source
// path, in memory and in the catalogue's FailedTransfers table, and marks the file's catalogue
// row failed (and not to be retried); successes and deletions drop them again.
#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLFileItemTable.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// folder + "/" + name, the root's own slash not doubled.
QString failuresChildPath(const QString &folder, const QString &name)
{
    return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name);
}

// The catalogue item a failure record names: its folder's identifier and its name.
TLFileItem failedItem(const TLErrorInfo &error)
{
    TLFileItem item;
    item.setParentId(TLDirectoryMapping::directoryIdForPath(error.filePath()));
    item.setName(error.fileName());
    return item;
}

bool isBelowAny(const QString &path, const QStringList &folders)
{
    return std::any_of(folders.cbegin(), folders.cend(), [&path](const QString &folder) {
        return path.startsWith(folder) && (folder.endsWith(u'/') || path.size() == folder.size() || path.at(folder.size()) == u'/');
    });
}

} // namespace

void TLBackupPlan::changeFailedTransfers(const std::function<void(TLFailedTransfersMap &, FailedTransfersChange &)> &change,
                                         const std::function<void(TLBackupDBManager &)> &beforeTable)
{
    // One change at a time through to the table, so that a row is never written after the change
    // that removed its path from the list has deleted it.
    std::lock_guard tableLock(_failedTransfersTableLock);
    FailedTransfersChange changed;
    {
        std::lock_guard lock(_failedTransfersLock);
        change(_failedTransfers, changed);
    }
    TLBackupDBManager *catalogue = dbManager();
    if (!catalogue)
        return;
    if (beforeTable)
        beforeTable(*catalogue);
    if (!changed.removed.isEmpty() && !catalogue->deleteFailedTransfers(changed.removed).ok())
        KLOG_ERROR(u"Backup plan \"%1\" could not delete %2 failed transfers from its catalogue"_s.arg(_name).arg(changed.removed.size()));
    if (!changed.updated.isEmpty() && !catalogue->updateFailedTransfers(changed.updated).ok())
        KLOG_ERROR(u"Backup plan \"%1\" could not update %2 failed transfers in its catalogue"_s.arg(_name).arg(changed.updated.size()));
    if (!changed.inserted.isEmpty() && !catalogue->insertFailedTransfers(changed.inserted).ok())
        KLOG_ERROR(u"Backup plan \"%1\" could not record %2 failed transfers in its catalogue"_s.arg(_name).arg(changed.inserted.size()));
    // The plan's owner (and root) hear of each file recorded, first or again.
    if (TLClientProxy *proxy = _clientProxy.load()) {
        for (const TLErrorInfo &error : std::as_const(changed.inserted))
            proxy->sendNotification(TLClientProxy::packAddedFailedTransferNotification(error, _id), TLNotificationAudience::user(_uid));
        for (const TLErrorInfo &error : std::as_const(changed.updated))
            proxy->sendNotification(TLClientProxy::packUpdatedFailedTransferNotification(error, _id), TLNotificationAudience::user(_uid));
    }
}

void TLBackupPlan::backupFailed(bool permanent)
{
    // Only a failure the destination itself may cause (it did not answer, an I/O error) counts
    // toward letting it go: a name, a path or a file in the way fails again after any
    // reconnection, and letting the destination go for it holds every other file back until
    // the next one.
    if (!permanent)
        _deviceConnection->backupFailed();
    _backupPlanFailed = true;
}

void TLBackupPlan::backupFailedNoRetry()
{
    if (TLClientProxy *proxy = _clientProxy.load())
        proxy->sendNotification(TLClientProxy::packBackupFailedNoRetryNotification(_id), TLNotificationAudience::user(_uid));
}

void TLBackupPlan::backupsFailed(const QList<TLErrorInfo> &failed, const QList<TLErrorInfo> &failedNoRetry)
{
    try {
        std::vector<TLFileItem> retry;
        std::vector<TLFileItem> noRetry;
        // A retry is timed from the record's stamp on the clock the transfer thread goes by.
        const QDateTime recorded = clock().now();
        const auto change = [&](TLFailedTransfersMap &failures, FailedTransfersChange &changed) {
            const auto take = [&](const QList<TLErrorInfo> &errors, std::vector<TLFileItem> &items) {
                for (TLErrorInfo error : errors) {
                    if (error.path().isEmpty())
                        continue;
                    error.setTimestamp(recorded);
                    KLOG_INFO(error.expandedMessage());
                    (failures.contains(error.path()) ? changed.updated : changed.inserted).append(error);
                    failures.insert(error.path(), error);
                    items.push_back(failedItem(error));
                }
            };
            take(failed, retry);
            take(failedNoRetry, noRetry);
        };
        // The rows are marked before the records are written: the transfer thread goes by the
        // marks, and a restart by the records.
        const auto mark = [&](TLBackupDBManager &catalogue) {
            constexpr quint32 failedMask = TLFSAttributesUtils::backupFlagsBackupFailedMask();
            constexpr quint32 noRetryMask = TLFSAttributesUtils::backupFlagsBackupFailedNoRetryMask();
            if (!retry.empty() && !catalogue.fsItems(retry, failedMask, 0, catalogue.filesTable()).ok())
                KLOG_ERROR(u"Backup plan \"%1\" could not mark %2 failed files"_s.arg(_name).arg(retry.size()));
            if (!noRetry.empty() && !catalogue.fsItems(noRetry, failedMask | noRetryMask, 0, catalogue.filesTable()).ok())
                KLOG_ERROR(u"Backup plan \"%1\" could not mark %2 files that will not be backed up"_s.arg(_name).arg(noRetry.size()));
        };
        changeFailedTransfers(change, mark);
    } catch (...) {
        TL_LOG_CAUGHT();
    }
}

void TLBackupPlan::backupSucceeded(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    changeFailedTransfers([&paths](TLFailedTransfersMap &failures, FailedTransfersChange &changed) {
        if (failures.isEmpty())
            return;
        for (const QString &path : paths)
            if (failures.remove(path) > 0)
                changed.removed.append(path);
    });
}

void TLBackupPlan::removeFailedTransfers(const TLFSItemList &deletedFiles)
{
    if (deletedFiles.empty())
        return;
    const TLDirectoryMapping &mapping = directoryMapping();
    changeFailedTransfers([&](TLFailedTransfersMap &failures, FailedTransfersChange &changed) {
        if (failures.isEmpty())
            return;
        for (const TLFSItemPtr &item : deletedFiles) {
            const QString folder = mapping.pathForDirectoryId(item->parentId());
            if (folder.isNull())
                continue;
            const QString path = failuresChildPath(folder, item->name());
            if (failures.remove(path) > 0)
                changed.removed.append(path);
        }
    });
}

void TLBackupPlan::scanFoundUnreadableNames(const QList<std::pair<QString, QString>> &names)
{
    for (const auto &[folder, name] : names)
        KLOG_WARN(u"Backup plan \"%1\" cannot back up \"%2\" in folder \"%3\": its name is not valid UTF-8"_s.arg(_name, name, folder));
    _walkUnreadableNames += names;
}

void TLBackupPlan::settleUnreadableNames(const std::function<bool(const QString &)> &inReach,
                                         const QStringList &unreadDirectories)
{
    QSet<QString> found;
    for (const auto &[folder, name] : std::as_const(_walkUnreadableNames))
        found.insert(failuresChildPath(folder, name));
    _walkUnreadableNames.clear();
    changeFailedTransfers([&](TLFailedTransfersMap &failures, FailedTransfersChange &changed) {
        // Recorded before, in reach of the walk, not found again: renamed or gone. A folder the
        // walk could not read tells nothing about what it holds.
        for (auto it = failures.begin(); it != failures.end();) {
            if (it->message() == kUnreadableNameMessage && !found.contains(it.key()) && inReach(it.key())
                && !isBelowAny(it.key(), unreadDirectories)) {
                changed.removed.append(it.key());
                it = failures.erase(it);
            } else {
                ++it;
            }
        }
        for (const QString &path : std::as_const(found)) {
            if (failures.contains(path))
                continue; // recorded already (or failed otherwise: a file with such a name is one of ours)
            const TLErrorInfo error = TLErrorInfo::errorInfoWithPath(path, QString(kUnreadableNameMessage));
            failures.insert(path, error);
            changed.inserted.append(error);
        }
    });
}
