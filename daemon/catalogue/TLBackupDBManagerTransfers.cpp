// TLBackupDBManager: transfer bookkeeping, failed transfers, the Statistics row and the name search.
#include "daemon/catalogue/TLBackupDBManager.h"

#include "daemon/catalogue/TLIdHalves.h"

#include "daemon/catalogue/storage/SqlText.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/core/Logger.h"

#include <algorithm>

using catalogue::storage::Result;
using catalogue::storage::ResultSet;
using catalogue::storage::Status;

namespace {

using TLIdHalves::high;
using TLIdHalves::low;

} // namespace

// The dynamic type picks the copy constructor, so the fields of the file or folder class survive;
// a copy made through TLFSItem would slice them off. The caller owns the copy and can change it
// while the const original stays as it was.
TLFSItemPtr TLBackupDBManager::copyOfItem(const TLFSItem &item)
{
    if (const auto *file = dynamic_cast<const TLFileItem *>(&item))
        return std::make_unique<TLFileItem>(*file);
    if (const auto *directory = dynamic_cast<const TLDirectoryItem *>(&item))
        return std::make_unique<TLDirectoryItem>(*directory);
    // This assertion throws for another item type, which is why callers use the returned pointer
    // without a null test.
    TL_PARAMETER_ASSERT_TEXT(false, "item is a file or a folder");
    return nullptr;
}

// ---- Transferred, restored and failed files ----

void TLBackupDBManager::_setTransferredFlags(const TLFSItemTable &table, TLFSItemsView files,
                                             const QList<quint32> &versionsCounts, bool setPresentAtDestination)
{
    // Only the flag word is written (a batch commits thousands of these): one prepared statement,
    // the new word computed from the item's own, the caller's item left as it was fetched.
    const QString &t = table.name();
    // Placeholder ?1 is the flag word, so the item condition numbers its own from ?2: low half of
    // the parent id, high half, then name, the order bound below.
    const QString sql = QStringLiteral("UPDATE %1 SET BackupFlags = ?1 WHERE (%2)").arg(t, itemCondition(t, 2));
    Database &db = connection();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const TLFSItem *item = files.at(i);
        checkItem(item, table);
        quint32 flags = item->backupFlags();
        TLFSAttributesUtils::setBackupFlagsIsPending(&flags, false);
        // For a change of metadata alone the bit keeps the value the item came with; it is neither
        // set nor cleared.
        if (setPresentAtDestination)
            TLFSAttributesUtils::setBackupFlagsIsPresentAtDestination(&flags, true);
        // Counts pair with files by index, so both lists must have the same length, which
        // setTransferredFilesFlagsInTable checks first. A count of 1 clears the flag, 2 sets it.
        TLFSAttributesUtils::setBackupFlagsHasMultipleVersions(&flags, versionsCounts.at(i) > 1);
        TLFSAttributesUtils::setBackupFlagsBackupFailed(&flags, false);
        const Result<qint64> updated =
            db.execute(sql, {QVariant(flags), low(item->parentId()), high(item->parentId()), QVariant(item->name())});
        // Only a failing statement raises. The number of rows changed is not looked at, so an item
        // without a row passes silently.
        if (!updated.ok())
            raise(TLFormat::format(QStringLiteral("Update in table \"%@\" failed. Reason: %@"), t, updated.status().toString()));
    }
}

TLBackupDBStatus TLBackupDBManager::setTransferredFilesFlagsInTable(const TLFSItemTable &table, TLFSItemsView uploadedFiles,
                                                                    const QList<quint32> &uploadVersionsCounts,
                                                                    TLFSItemsView metadataChangedFiles,
                                                                    const QList<quint32> &metadataChangedVersionsCounts)
{
    // Both lists share one transaction, so a failure in the second also undoes the flags written
    // for the first. The size checks sit inside the lambda so that a mismatch comes back as a
    // failed status, not as an exception.
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        TL_PARAMETER_ASSERT_TEXT(uploadedFiles.size() == uploadVersionsCounts.size(),
                                 "[uploadedFiles count] == [uploadOperations count]");
        TL_PARAMETER_ASSERT_TEXT(metadataChangedFiles.size() == metadataChangedVersionsCounts.size(),
                                 "[metadataChangedFiles count] == [metadataChangedOperations count]");
        _setTransferredFlags(table, uploadedFiles, uploadVersionsCounts, true);
        _setTransferredFlags(table, metadataChangedFiles, metadataChangedVersionsCounts, false);
    });
}

TLBackupDBStatus TLBackupDBManager::restoredFiles(TLFSItemsView restoredFiles, TLFSItemsView toFiles)
{
    // This test comes before the size comparison, so an empty restoredFiles is a success whatever
    // toFiles holds.
    if (restoredFiles.isEmpty())
        return TLBackupDBStatus();
    if (restoredFiles.size() != toFiles.size()) {
        // Pairs that do not match cannot be told apart: write nothing, but say so.
        try {
            // Thrown and caught on the spot because no transaction is open yet: the caller gets
            // the same kind of log entry and status as from a failure inside one.
            TL_PARAMETER_ASSERT_TEXT(false, "[restoredFiles count] == [toFiles count]");
        } catch (...) {
            logCaught(Q_FUNC_INFO, std::current_exception());
            return TLBackupDBStatus::fromException(std::current_exception());
        }
    }
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        for (qsizetype i = 0; i < restoredFiles.size(); ++i) {
            const TLFSItem *found = restoredFiles.at(i);
            const TLFSItem *stored = toFiles.at(i);
            TL_PARAMETER_ASSERT_TEXT(found != nullptr, "restoredFile != nil");
            TL_PARAMETER_ASSERT_TEXT(stored != nullptr, "toFile != nil");
            // The flags of the found item decide, not those of the stored one. A deleted file
            // moves from the deleted table to the files table under its new data; another is
            // updated in place. If the insert fails, the rollback brings the deleted row back.
            if (TLFSAttributesUtils::backupFlagsIsDeleted(found->backupFlags())) {
                _deleteFSItem(*found, *_deletedFilesTable);
                _insertFSItem(*stored, *_filesTable);
            } else {
                checkItem(stored, *_filesTable);
                const TLFSItemPtr row = copyOfItem(*stored);
                // All 32 bits are set, so the update does not depend on which fields the stored
                // item happens to have marked as changed. The copy is there because the caller's
                // item is const.
                row->setUpdateFlags(0xFFFFFFFF);
                _updateFSItem(*row, *_filesTable);
            }
        }
    });
}

// Unlike _setTransferredFlags, this computes the new word from the row's current value, so bits
// outside the two masks keep what the database holds even when the item in memory is older. A bit
// in both masks ends up cleared: row 0101, set 0010, reset 0110 gives 0111, then 0001.
void TLBackupDBManager::_setBackupFlags(TLFSItemsView items, quint32 setFlags, quint32 resetFlags, const TLFSItemTable &table)
{
    const QString &t = table.name();
    // Set bits first, then reset bits, as one word update per row.
    const QString sql = QStringLiteral("UPDATE %1 SET BackupFlags = ((BackupFlags | ?1) & ?2) WHERE (%2)").arg(t, itemCondition(t, 3));
    const QVariant set(setFlags);
    // A reset mask of 0x4 gives 0xFFFFFFFB, and one of 0 gives 0xFFFFFFFF, which keeps all 32
    // bits.
    const QVariant keep(static_cast<quint32>(~resetFlags));
    Database &db = connection();
    for (qsizetype i = 0; i < items.size(); ++i) {
        const TLFSItem *item = items.at(i);
        checkItem(item, table);
        const Result<qint64> updated = db.execute(sql, {set, keep, low(item->parentId()), high(item->parentId()), QVariant(item->name())});
        if (!updated.ok())
            TLException::raiseFormat(kTLUpdateInTableException, QStringLiteral("Update fsItem backup flags in table \"%@\". Reason: %@"), t,
                                     updated.status().toString());
    }
}

TLBackupDBStatus TLBackupDBManager::fsItems(TLFSItemsView items, quint32 setFlags, quint32 resetFlags, const TLFSItemTable &table)
{
    // With both masks 0 each word would be written back unchanged, so no transaction is opened and
    // the items are not checked against the table either.
    if (setFlags == 0 && resetFlags == 0)
        return TLBackupDBStatus();
    return transaction(Q_FUNC_INFO, Access::Write, [&] { _setBackupFlags(items, setFlags, resetFlags, table); });
}

TLBackupDBStatus TLBackupDBManager::moveDeletedFSItems(TLFSItemsView items, const TLFSItemTable &deletedTable,
                                                       const TLFSItemTable &mainTable)
{
    if (items.isEmpty())
        return TLBackupDBStatus();
    // Insert and delete commit together, so a failure cannot leave an item in both tables or in
    // neither.
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        TLFSItemList moved;
        moved.reserve(static_cast<std::size_t>(items.size()));
        for (qsizetype i = 0; i < items.size(); ++i) {
            const TLFSItem *item = items.at(i);
            // The whole list is checked and copied before the first write, so an unsuitable item
            // stops the move while both tables are still untouched.
            checkItem(item, deletedTable);
            TLFSItemPtr back = copyOfItem(*item);
            quint32 flags = back->backupFlags();
            TLFSAttributesUtils::setBackupFlagsIsDeleted(&flags, false);
            TLFSAttributesUtils::setBackupFlagsIsPresentAtDestination(&flags, true);
            back->setBackupFlags(flags);
            moved.push_back(std::move(back));
        }
        _insertFSItems(moved, mainTable);
        // The copies still identify the old rows, since only their flag word was changed, not the
        // parent id or the name.
        for (const TLFSItemPtr &item : moved)
            _deleteFSItem(*item, deletedTable);
    });
}

// ---- Failed transfers ----

TLBackupDBStatus TLBackupDBManager::loadFailedTransfers(TLFailedTransfersMap &failedTransfers, const TLFailedTransfersTable &table)
{
    return transaction(Q_FUNC_INFO, Access::Read, [&] {
        const QString &t = table.name();
        // Pages continue from a row identifier instead of an offset, so gaps left by deleted rows
        // do no harm. With a page size of 2 and rows 1, 4 and 9, the first page reads 1 and 4, the
        // next starts at 5 and reads 9, and being short it ends the loop.
        const QString sql = QStringLiteral("SELECT * FROM %1 WHERE %1.ROWID >= ?1 ORDER BY %1.ROWID LIMIT ?2").arg(t);
        const QString rowIdColumn = t + QStringLiteral(".ROWID");
        Database &db = connection();
        for (quint64 position = 1;;) {
            const Result<ResultSet> page = db.query(sql, {rowIdBinding(position), QVariant(kFailedTransfersPageSize)});
            if (!page.ok())
                raise(TLFormat::format(QStringLiteral("Cannot load failed transfers from table \"%@\""), t));
            quint64 largest = position;
            for (const ResultRow &row : page.value()) {
                TLErrorInfo errInfo = table.errInfoWithRow(row);
                // The path is copied out first because the next statement moves errInfo away, and
                // the order in which its arguments are evaluated is not fixed.
                const QString path = errInfo.path();
                // The map is not cleared beforehand, and entries from earlier pages stay in it
                // when a later page fails, so check the status before relying on it.
                failedTransfers.insert(path, std::move(errInfo));
                largest = std::max(largest, static_cast<quint64>(row.integer(rowIdColumn)));
            }
            KLOG_DEBUG(TLFormat::format(QStringLiteral("Read %d failed transfers from table \"%@\" starting at row %llu"),
                                        page.value().rowCount(), t, position));
            // A total that is an exact multiple of the page size costs one more query, which
            // returns no rows and ends here.
            if (page.value().rowCount() < static_cast<int>(kFailedTransfersPageSize))
                return;
            position = largest + 1;
        }
    });
}

// Opens no transaction of its own: callers wrap it in one, so the first failing insert raises and
// takes the earlier ones back with it.
void TLBackupDBManager::_insertFailedTransfers(const QList<TLErrorInfo> &failedTransfers, const TLFailedTransfersTable &table)
{
    Database &db = connection();
    for (const TLErrorInfo &errInfo : failedTransfers) {
        const Result<qint64> inserted = db.insert(table.name(), TLFailedTransfersTable::columns(), table.valuesForRow(errInfo));
        if (!inserted.ok())
            raise(TLFormat::format(QStringLiteral("Insertion in table \"%@\" failed. Reason: %@"), table.name(),
                                   inserted.status().toString()));
    }
}

TLBackupDBStatus TLBackupDBManager::insertFailedTransfers(const QList<TLErrorInfo> &failedTransfers)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] { _insertFailedTransfers(failedTransfers, *_failedTransfersTable); });
}

TLBackupDBStatus TLBackupDBManager::storeFailedTransfers(const QList<TLErrorInfo> &failedTransfers,
                                                         const TLFailedTransfersTable &table)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] { _insertFailedTransfers(failedTransfers, table); });
}

TLBackupDBStatus TLBackupDBManager::updateFailedTransfers(const QList<TLErrorInfo> &failedTransfers)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        const TLFailedTransfersTable &table = *_failedTransfersTable;
        // The path column is both written and searched, so the path is bound twice: valuesForRow
        // supplies ?1 and ?2, and the appended path is ?3. A transfer that has no row yet is not
        // added.
        const QString sql = QStringLiteral("UPDATE %1 SET %2 = ?1, %3 = ?2 WHERE %1.%2 = ?3")
                                .arg(table.name(), TLFailedTransfersTable::pathColumnName(),
                                     TLFailedTransfersTable::errInfoColumnName());
        Database &db = connection();
        for (const TLErrorInfo &errInfo : failedTransfers) {
            QVariantList bindings = table.valuesForRow(errInfo);
            bindings.append(QVariant(errInfo.path()));
            const Result<qint64> updated = db.execute(sql, bindings);
            if (!updated.ok())
                raise(TLFormat::format(QStringLiteral("Update failed transfer failed. Reason: %@"), updated.status().toString()));
        }
    });
}

TLBackupDBStatus TLBackupDBManager::deleteFailedTransfers(const QStringList &paths)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        const QString &t = _failedTransfersTable->name();
        const QString sql = QStringLiteral("DELETE FROM %1 WHERE %1.%2 = ?1").arg(t, TLFailedTransfersTable::pathColumnName());
        Database &db = connection();
        for (const QString &path : paths) {
            // A path without a row deletes nothing and is no failure; only a failing statement
            // raises.
            const Result<qint64> deleted = db.execute(sql, {QVariant(path)});
            if (!deleted.ok())
                raise(TLFormat::format(QStringLiteral("Cannot delete failed transfer from table \"%@\". Reason: %@"), t,
                                       deleted.status().toString()));
        }
    });
}

// ---- Statistics row ----

bool TLBackupDBManager::_loadBackupPlanStatistics(TLBackupPlanProperties &properties, const TLBackupPlanStatisticsTable &table)
{
    // Every column of the row: the table object reads them by name.
    const Result<ResultSet> rows = connection().query(QStringLiteral("SELECT * FROM %1 WHERE %1.ROWID = 1").arg(table.name()));
    if (!rows.ok())
        raise(TLFormat::format(QStringLiteral("Load backup plan statistics failed. Reason: %@"), rows.status().toString()));
    // An empty table is reported as false with properties untouched, apart from a failed query,
    // which raises. _setupBackupPlanStatistics turns that false into an exception for callers that
    // need the row.
    if (rows.value().isEmpty())
        return false;
    table.setupStatistics(properties, rows.value().row(0));
    return true;
}

void TLBackupDBManager::_setupBackupPlanStatistics(TLBackupPlanProperties &properties, const TLBackupPlanStatisticsTable &table)
{
    if (!_loadBackupPlanStatistics(properties, table))
        raise(TLFormat::format(QStringLiteral("The \"%@\" table is empty"), table.name()));
}

void TLBackupDBManager::_updateBackupPlanStatistics(const TLBackupPlanProperties &properties,
                                                    const TLBackupPlanStatisticsTable &table)
{
    Database &db = connection();
    // Computed once for both the update and the fallback insert: without a last update time
    // valuesForRow takes the current time, and a second call could give another one.
    const QVariantList values = table.valuesForRow(properties);
    const Result<qint64> updated = db.update(table.name(), 1, TLBackupPlanStatisticsTable::columns(), values);
    if (!updated.ok())
        raise(TLFormat::format(QStringLiteral("Store backup plan statistics failed. Reason: %@"), updated.status().toString()));
    if (updated.value() > 0)
        return;
    // The row has gone: an update alone would drop these counters and every later store.
    KLOG_WARN(TLFormat::format(QStringLiteral("Table \"%@\" has no row 1; writing it again"), table.name()));
    // The row identifier is given explicitly because loading and updating address row 1 alone. It
    // leads both lists, keeping names and values aligned.
    const Result<qint64> inserted =
        db.insert(table.name(), QStringList{QStringLiteral("ROWID")} + TLBackupPlanStatisticsTable::columns(),
                  QVariantList{QVariant(qint64{1})} + values);
    if (!inserted.ok())
        raise(TLFormat::format(QStringLiteral("Store backup plan statistics failed. Reason: %@"), inserted.status().toString()));
}

TLBackupDBStatus TLBackupDBManager::updateBackupPlanStatistics(const TLBackupPlanProperties &properties,
                                                               const TLBackupPlanStatisticsTable &table)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] { _updateBackupPlanStatistics(properties, table); });
}

TLBackupDBStatus TLBackupDBManager::updateBackupPlanStatistics(const std::function<TLBackupPlanProperties()> &properties,
                                                               const TLBackupPlanStatisticsTable &table)
{
    // The callback runs inside the write transaction, so the statistics are taken after it has
    // begun, and an exception from the callback becomes a failed status.
    return transaction(Q_FUNC_INFO, Access::Write, [&] { _updateBackupPlanStatistics(properties(), table); });
}

TLBackupDBStatus TLBackupDBManager::setupBackupPlanStatistics(TLBackupPlanProperties &properties,
                                                              const TLBackupPlanStatisticsTable &table)
{
    return transaction(Q_FUNC_INFO, Access::Read, [&] { _setupBackupPlanStatistics(properties, table); });
}

// ---- Search ----

TLFSItemList TLBackupDBManager::search(const QString &keyword, const TLFSItemTable &table, quint64 *recordUID, quint32 limit)
{
    // Checked first because the pointer is read below for the starting row. No transaction wraps
    // this method, so exceptions reach the caller directly.
    TL_PARAMETER_ASSERT(recordUID != nullptr);
    const QString &t = table.name();
    // The keyword is a bound value, escaped so that it matches only itself inside the pattern.
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE %1.Name LIKE ?1 ESCAPE '\\' AND (%1.BackupFlags & ?2) = ?2 "
                                       "AND %1.ROWID >= ?3 ORDER BY %1.ROWID")
                            .arg(t);
    // The keyword a_b becomes %a\_b%, which matches xa_by but not axb. An empty keyword matches
    // every name.
    const QString pattern = u'%' + catalogue::storage::sqltext::escapeLikePattern(keyword) + u'%';
    const quint32 present = TLFSAttributesUtils::backupFlagsIsPresentAtDestinationMask();
    // *recordUID is the first row identifier to consider, itself included. The SQL has no LIMIT
    // clause; the limit goes to _fsItemsWithQuery along with the pointer.
    return _fsItemsWithQuery(sql, {QVariant(pattern), QVariant(present), rowIdBinding(*recordUID)}, table, recordUID, limit);
}
