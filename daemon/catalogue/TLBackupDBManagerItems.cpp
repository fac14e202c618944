// TLBackupDBManager: writes and lookups of single items.
#include "daemon/catalogue/TLBackupDBManager.h"

#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLIdHalves.h"

#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <QSet>

using catalogue::storage::Result;
using catalogue::storage::ResultSet;
using catalogue::storage::Status;

namespace {

using TLIdHalves::high;
using TLIdHalves::low;

} // namespace

// Builds the WHERE text that identifies one item by parent folder and name. The three placeholders
// are numbered consecutively from first, so the bindings must run low half, high half, name from
// that position. With first = 1 they are ?1, ?2, ?3; after two SET columns first is 3 and they are
// ?3, ?4, ?5.
QString TLBackupDBManager::itemCondition(const QString &table, qsizetype first)
{
    return QStringLiteral("%1.ParentIdLo = ?%2 AND %1.ParentIdHi = ?%3 AND %1.Name = ?%4")
        .arg(table)
        .arg(first)
        .arg(first + 1)
        .arg(first + 2);
}

// Statement texts are built on the first use of a table and kept under its name. The returned
// reference is the cache entry itself, which lets _updateFSItem add its own UPDATE texts to it for
// later calls.
TLBackupDBManager::ItemStatements &TLBackupDBManager::itemStatements(const TLFSItemTable &table)
{
    const QString &t = table.name();
    auto found = _itemStatements.find(t);
    if (found == _itemStatements.end()) {
        ItemStatements made;
        made.selectItem = QStringLiteral("SELECT * FROM %1 WHERE %2 ORDER BY %1.ROWID").arg(t, itemCondition(t, 1));
        // A folder's children in row order come from the low half's index, whose entries of one
        // key are in row order. Left to itself the planner may take the high half's index
        // instead: folder ids (crc_64 of paths) that differ only near the end of the path share
        // their high half, so that index holds a large part of the table under one key and each
        // folder's read would walk it. The "+" keeps the high half from choosing the index.
        made.selectChildren =
            QStringLiteral("SELECT * FROM %1 WHERE (%1.ParentIdLo = ?1 AND +%1.ParentIdHi = ?2) ORDER BY %1.ROWID").arg(t);
        // There is no row limit, so if a parent and name occur twice, both rows go.
        made.deleteItem = QStringLiteral("DELETE FROM %1 WHERE (%2)").arg(t, itemCondition(t, 1));
        found = _itemStatements.insert(t, std::move(made));
    }
    return *found;
}

// The null test has to stay first, because the two tests after it dereference the item.
void TLBackupDBManager::checkItem(const TLFSItem *item, const TLFSItemTable &table)
{
    TL_PARAMETER_ASSERT_TEXT(item != nullptr, "item != nil");
    TL_PARAMETER_ASSERT_TEXT(!item->name().isEmpty(), "[item name] != nil");
    TL_PARAMETER_ASSERT_TEXT(table.holdsItem(*item), "item is of the table's kind");
}

// Gives the id under which the item at this path is filed: for "/a/b" that is the directory id of
// "/a". Path lookups match stored rows only as long as both sides derive the id in the same way.
quint64 TLBackupDBManager::parentIdOfPath(const QString &path)
{
    // As the scanners compute it: the root's parent is the empty path.
    const QString parent = path == u"/" ? QString() : platform::path::stringByDeletingLastPathComponent(path);
    return TLDirectoryMapping::directoryIdForPath(parent);
}

// ---- Private forms, inside the caller's lock and transaction ----

void TLBackupDBManager::_insertFSItem(const TLFSItem &item, const TLFSItemTable &table)
{
    _insertFSItems(TLFSItemsView(item), table);
}

// Writes the items in view order and stops at the first failure by raising. Rows already written
// are left for the caller's transaction to deal with.
void TLBackupDBManager::_insertFSItems(TLFSItemsView items, const TLFSItemTable &table)
{
    try {
        Database &db = connection();
        const QStringList &columns = table.columns();
        for (qsizetype i = 0; i < items.size(); ++i) {
            const TLFSItem *item = items.at(i);
            checkItem(item, table);
            // An insert writes every column of the table, whatever the item's update flags say;
            // only updates are selective.
            const Result<qint64> inserted = db.insert(table.name(), columns, table.allValuesForRow(*item));
            if (!inserted.ok())
                raise(TLFormat::format(QStringLiteral("Insertion in table \"%@\" failed. Reason: %@"), table.name(),
                                       inserted.status().toString()));
        }
    } catch (...) {
        TL_LOG_CAUGHT();
        // Without the rethrow, a failed insert would look like a finished one to the caller.
        throw;
    }
}

// Writes only the columns chosen by the item's update flags. The row is found by the item's
// current parent id and name, so a row still stored under another name or parent is not matched.
void TLBackupDBManager::_updateFSItem(const TLFSItem &item, const TLFSItemTable &table)
{
    checkItem(&item, table);
    const QString &t = table.name();
    const quint32 set = item.updateFlags() & table.columnMask();
    // An item whose changed-column flags select no stored column has nothing to write.
    if (set != 0) {
        // The text depends only on the table and the set of columns, so the mask serves as the
        // cache key. A mask not seen before yields an empty string, which is the signal to build
        // the statement.
        QString &sql = itemStatements(table).updates[set];
        if (sql.isEmpty()) {
            const QStringList columns = table.columnsForFSItemAttributes(set);
            sql = QStringLiteral("UPDATE %1 SET ").arg(t);
            for (qsizetype i = 0; i < columns.size(); ++i)
                sql += (i == 0 ? QString() : QStringLiteral(", ")) + columns.at(i) + QStringLiteral(" = ?") + QString::number(i + 1);
            sql += QStringLiteral(" WHERE ") + itemCondition(t, columns.size() + 1);
        }
        QVariantList bindings = table.valuesForRow(item);
        // Values bind by position: first the SET values, in the same column order as the
        // statement, then the three of itemCondition. With two changed columns the parent halves
        // are ?3 and ?4 and the name is ?5.
        bindings << low(item.parentId()) << high(item.parentId()) << QVariant(item.name());
        const Result<qint64> updated = connection().execute(sql, bindings);
        if (!updated.ok())
            raise(TLFormat::format(QStringLiteral("Update in table \"%@\" failed. Reason: %@"), t, updated.status().toString()));
    }
    // A folder that is not marked empty means that the folders above it are not empty either. This
    // runs even when no column was written, and only for the directories table, which is
    // recognised by address and not by name.
    if (&table == _directoriesTable.get() && !TLFSAttributesUtils::backupFlagsIsEmpty(item.backupFlags()))
        _updateParentDirectory(item.parentId());
}

void TLBackupDBManager::_updateFSItems(TLFSItemsView items, const TLFSItemTable &table)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        const TLFSItem *item = items.at(i);
        // Needed here although checkItem tests for null too, because the pointer is dereferenced
        // to make the call.
        TL_PARAMETER_ASSERT_TEXT(item != nullptr, "item != nil");
        _updateFSItem(*item, table);
    }
}

// Climbs from the given folder towards the root and takes the empty mark off each folder that has
// it. It does not stop at a folder already unmarked, since one further up may still carry the
// mark. The climb ends at an id without a row or at one already visited.
void TLBackupDBManager::_updateParentDirectory(quint64 directoryId)
{
    const QString &t = _directoriesTable->name();
    // Must not return: the code after each use goes on to read the result's value.
    const auto failed = [&t](const Status &status) {
        raise(TLFormat::format(QStringLiteral("Update in table \"%@\" failed. Reason: %@"), t, status.toString()));
    };
    const QString select =
        QStringLiteral("SELECT * FROM %1 WHERE %1.DirectoryIdLo = ?1 AND %1.DirectoryIdHi = ?2 ORDER BY %1.ROWID LIMIT 1").arg(t);
    const QString clear = QStringLiteral("UPDATE %1 SET BackupFlags = ?1 WHERE DirectoryIdLo = ?2 AND DirectoryIdHi = ?3").arg(t);
    const QString flagsColumn = _directoriesTable->prefixedColumnForFSItemAttribute(TLFSItemAttributeBackupFlags);
    const QString parentLoColumn = _directoriesTable->prefixedColumnForFSItemAttribute(TLFSItemAttributeParentIdLo);
    const QString parentHiColumn = _directoriesTable->prefixedColumnForFSItemAttribute(TLFSItemAttributeParentIdHi);
    const quint32 emptyBit = TLFSAttributesUtils::backupFlagsIsEmptyMask();

    // A damaged catalogue may hold a folder that is its own ancestor: every id is visited once.
    QSet<quint64> visited;
    Database &db = connection();
    for (quint64 id = directoryId;; ) {
        // If A lies in B and B in A, a climb from A handles A, then B, then meets A again and ends
        // here. This is a warning and not a failure, so the update that started the climb still
        // stands.
        if (visited.contains(id)) {
            KLOG_WARN(TLFormat::format(QStringLiteral("Folder id %016llX is its own ancestor in table \"%@\"; stopping there"),
                                       id, t));
            return;
        }
        visited.insert(id);
        const Result<ResultSet> rows = db.query(select, {low(id), high(id)});
        if (!rows.ok())
            failed(rows.status());
        if (rows.value().isEmpty())
            return; // above the highest catalogued folder
        const catalogue::storage::ResultRow &row = rows.value().row(0);
        const auto flags = static_cast<quint32>(row.integer(flagsColumn));
        if (flags & emptyBit) {
            // Only the empty bit is removed and the other flags are written back as read. If the
            // mask were 0x4, flags of 0x5 would become 0x1.
            const Result<qint64> cleared = db.execute(clear, {QVariant(flags & ~emptyBit), low(id), high(id)});
            if (!cleared.ok())
                failed(cleared.status());
        }
        // Cutting each half to 32 unsigned bits before joining keeps a half read as negative from
        // spilling into the other: -1 becomes 0xFFFFFFFF. With hi = 1 and lo = 2 the next id is
        // 0x100000002.
        const auto lo = static_cast<quint32>(row.integer(parentLoColumn));
        const auto hi = static_cast<quint32>(row.integer(parentHiColumn));
        id = (static_cast<quint64>(hi) << 32) | lo;
    }
}

void TLBackupDBManager::_deleteFSItem(const TLFSItem &item, const TLFSItemTable &table)
{
    checkItem(&item, table);
    const QString &t = table.name();
    const Result<qint64> deleted =
        connection().execute(itemStatements(table).deleteItem, {low(item.parentId()), high(item.parentId()), QVariant(item.name())});
    if (!deleted.ok())
        raise(TLFormat::format(QStringLiteral("Delete from table \"%@\" failed. Reason: %@"), t, deleted.status().toString()));
}

// Unlike the insert and update forms, this one carries on after a failure: each failure is logged,
// the remaining items are still tried, and the first failure is returned instead of raised.
TLBackupDBStatus TLBackupDBManager::_deleteFSItems(TLFSItemsView items, const TLFSItemTable &table)
{
    TLBackupDBStatus first;
    for (qsizetype i = 0; i < items.size(); ++i) {
        try {
            const TLFSItem *item = items.at(i);
            TL_PARAMETER_ASSERT_TEXT(item != nullptr, "item != nil");
            _deleteFSItem(*item, table);
        } catch (...) {
            TL_LOG_CAUGHT();
            if (first.ok())
                first = TLBackupDBStatus::fromException(std::current_exception());
        }
    }
    return first;
}

// Returns null when no row matches and raises when more than one does, so callers must allow for
// null.
TLFSItemPtr TLBackupDBManager::_getFSItemFromTable(const TLFSItemTable &table, quint64 parentId, const QString &name)
{
    const QString &t = table.name();
    const QString &sql = itemStatements(table).selectItem;
    // These halves serve only the messages, where they print as one 16-digit number: id
    // 0x100000002 appears as 0000000100000002.
    const auto hi = static_cast<quint32>(parentId >> 32);
    const auto lo = static_cast<quint32>(parentId);
    TLFSItemList items;
    try {
        // Two rows are enough to tell a duplicate.
        items = runItemQuery(sql, {low(parentId), high(parentId), QVariant(name)}, table, nullptr, 2,
                             TLFSItemTable::kAllAttributes);
    } catch (const TLException &e) {
        raise(TLFormat::format(
            QStringLiteral("Get fsitem with name \"%@\" and parent id \"%08X%08X\" from table \"%@\" failed. Reason: %@"), name, hi,
            lo, t, e.reason()));
    }
    if (items.size() > 1)
        raise(TLFormat::format(
            QStringLiteral("More than one fsitem with name \"%@\" and parent id \"%08X%08X\" was found in table \"%@\" "), name,
            hi, lo, t));
    return items.empty() ? nullptr : std::move(items.front());
}

// Unlike the single lookup, this binds just the two parent halves, low first, to match ?1 and ?2
// of selectChildren.
TLFSItemList TLBackupDBManager::_getFSItemsFromTable(const TLFSItemTable &table, quint64 parentId, quint32 limit)
{
    return _fsItemsWithQuery(itemStatements(table).selectChildren, {low(parentId), high(parentId)}, table, limit, false);
}

// ---- Public operations ----

TLBackupDBStatus TLBackupDBManager::insertFSItems(TLFSItemsView items, const TLFSItemTable &table)
{
    // An empty view succeeds without opening a write transaction.
    if (items.isEmpty())
        return TLBackupDBStatus();
    return transaction(Q_FUNC_INFO, Access::Write, [&] { _insertFSItems(items, table); });
}

// The flag changes that folder updates cause in their ancestors fall inside this same transaction.
TLBackupDBStatus TLBackupDBManager::updateFSItems(TLFSItemsView items, const TLFSItemTable &table)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] { _updateFSItems(items, table); });
}

// A row goes only if it has all the given bits: for flags 0x5 a row with 0x7 is deleted and one
// with 0x4 stays. With flags 0 the test holds for every row whose BackupFlags is not NULL.
TLBackupDBStatus TLBackupDBManager::deleteFSItemsHavingBackupFlags(quint32 flags, const TLFSItemTable &table)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        const QString &t = table.name();
        const Result<qint64> deleted =
            connection().execute(QStringLiteral("DELETE FROM %1 WHERE ((%1.BackupFlags & ?1) = ?1)").arg(t), {QVariant(flags)});
        if (!deleted.ok())
            raise(TLFormat::format(QStringLiteral("Delete from table \"%@\" failed. Reason: %@"), t, deleted.status().toString()));
    });
}

TLBackupDBStatus TLBackupDBManager::deleteFSItems(TLFSItemsView items, const TLFSItemTable &table)
{
    // Item failures travel in this variable because _deleteFSItems does not raise them, so the
    // transaction body ends normally. If the second of three items fails, the first and third are
    // still deleted and the second's status is returned. A failure of the transaction itself takes
    // precedence.
    TLBackupDBStatus itemFailure;
    const TLBackupDBStatus status =
        transaction(Q_FUNC_INFO, Access::Write, [&] { itemFailure = _deleteFSItems(items, table); });
    return status.ok() ? itemFailure : status;
}

// Both steps share one transaction, and a failed insert raises before the delete is reached. The
// item must be of the kind both tables hold, and the tables must differ: the delete goes by parent
// id and name and would also remove the row just inserted.
TLBackupDBStatus TLBackupDBManager::moveFSItem(const TLFSItem &item, const TLFSItemTable &from, const TLFSItemTable &to)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        _insertFSItem(item, to);
        _deleteFSItem(item, from);
    });
}

// An item that is not found is a successful result holding null, not an error.
TLBackupDBResult<TLFSItemPtr> TLBackupDBManager::getFSItemFromTableHavingParentIdAndName(const TLFSItemTable &table,
                                                                                       quint64 parentId, const QString &name)
{
    return transaction(Q_FUNC_INFO, Access::Read, TLFSItemPtr(), [&] { return _getFSItemFromTable(table, parentId, name); });
}

// The result runs parallel to paths: entry i belongs to path i and is null if nothing is stored
// there. A lookup that raises, for instance on a duplicate row, ends the whole call.
TLBackupDBResult<TLFSItemList> TLBackupDBManager::getFSItemsFromTableHavingPaths(const TLFSItemTable &table,
                                                                                const QStringList &paths)
{
    return transaction(Q_FUNC_INFO, Access::Read, TLFSItemList(), [&] {
        TLFSItemList items;
        items.reserve(paths.size());
        for (const QString &path : paths)
            items.push_back(_getFSItemFromTable(table, parentIdOfPath(path), platform::path::lastPathComponent(path)));
        return items;
    });
}

// Opens no transaction of its own, since the call it forwards to does.
TLBackupDBResult<TLFSItemPtr> TLBackupDBManager::getFSItemFromTableHavingPath(const TLFSItemTable &table, const QString &path)
{
    return getFSItemFromTableHavingParentIdAndName(table, parentIdOfPath(path), platform::path::lastPathComponent(path));
}

TLBackupDBResult<TLFSItemList> TLBackupDBManager::getFSItemsFromTableHavingParentIdLimit(const TLFSItemTable &table,
                                                                                        quint64 parentId, quint32 limit)
{
    return transaction(Q_FUNC_INFO, Access::Read, TLFSItemList(), [&] { return _getFSItemsFromTable(table, parentId, limit); });
}
