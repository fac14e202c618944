// TLBackupDBManager: the scan diff, which turns the staging tables a scan filled into pending
// work in the item tables.
#include "daemon/catalogue/TLBackupDBManager.h"

#include "daemon/catalogue/TLIdHalves.h"

#include "daemon/catalogue/TLDFTreeEnumerator.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryNode.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <algorithm>
#include <deque>
#include <limits>

using catalogue::storage::Result;
using catalogue::storage::ResultSet;
using catalogue::storage::Status;

namespace {

using Flags = TLFSAttributesUtils;

using TLIdHalves::high;
using TLIdHalves::low;

// The changed-column flags of an edited item: the date and both sizes (a folder table keeps
// only the date of these). The resource-fork size changes with the content as the data size does.
// The metadata columns too: an edited row leaves the staging table before the metadata diff
// looks, and the new version's record is made from the row, so an edit saved with a new mode or
// owner keeps it.
constexpr quint32 kEditedAttributes = (1u << TLFSItemAttributeLastModifiedDate) | (1u << TLFSItemAttributeSizeLo) |
                                      (1u << TLFSItemAttributeSizeHi) | (1u << TLFSItemAttributeResForkSizeLo) |
                                      (1u << TLFSItemAttributeResForkSizeHi) | Flags::metadataAttributes();

const QString kNotFailedCount = QStringLiteral("NotFailedCount");
const QString kNotFailedSize = QStringLiteral("NotFailedSize");
const QString kDelNotFailedCount = QStringLiteral("DelNotFailedCount");
const QString kDelNotFailedSize = QStringLiteral("DelNotFailedSize");
const QString kDelFailedCount = QStringLiteral("DelFailedCount");
const QString kDelFailedSize = QStringLiteral("DelFailedSize");

quint32 count32(const QVariantMap &stats, const QString &key)
{
    return stats.value(key).toUInt();
}

quint64 count64(const QVariantMap &stats, const QString &key)
{
    return stats.value(key).toULongLong();
}

// Data plus resource-fork size of a file item; 0 for a folder.
quint64 itemSize(const TLFSItem &item)
{
    const auto *file = dynamic_cast<const TLFileItem *>(&item);
    return file ? file->size() + file->resForkSize() : 0;
}

// " AND T.ParentIdLo = ?n AND T.ParentIdHi = ?n+1" when parentId is given.
QString parentCondition(const QString &table, const quint64 *parentId, QVariantList &bindings)
{
    if (!parentId)
        return QString();
    bindings << low(*parentId) << high(*parentId);
    return QStringLiteral(" AND %1.ParentIdLo = ?%2 AND %1.ParentIdHi = ?%3")
        .arg(table)
        .arg(bindings.size() - 1)
        .arg(bindings.size());
}

// "(A.ParentIdLo = M.ParentIdLo AND A.ParentIdHi = M.ParentIdHi AND A.Name = M.Name": one item.
QString sameItem(const QString &a, const QString &m)
{
    return QStringLiteral("(%1.ParentIdLo = %2.ParentIdLo AND %1.ParentIdHi = %2.ParentIdHi AND %1.Name = %2.Name").arg(a, m);
}

// "(A.C IS NOT M.C OR ...)" over the metadata columns of the table: the item's metadata changed.
// IS NOT: a comment added or removed (null on one side) is a change too.
QString metadataDiffers(const TLFSItemTable &auxTable, const QString &a, const QString &m)
{
    QStringList changed;
    for (const QString &column : auxTable.columnsForFSItemAttributes(Flags::metadataAttributes()))
        changed << QStringLiteral("%1.%3 IS NOT %2.%3").arg(a, m, column);
    return u'(' + changed.join(QStringLiteral(" OR ")) + u')';
}

// Whether a stored value and the value an item would be stored with are the same to SQL's "IS":
// both null, numbers equal as numbers, texts equal. Anything else counts as different, which
// at worst stages a folder that was unchanged.
bool sameStoredValue(const QVariant &stored, const QVariant &staged)
{
    const auto kind = [](const QVariant &value) {
        switch (value.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            return 0;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Bool:
            return 1;
        case QMetaType::ULongLong:
            return value.toULongLong() <= quint64(std::numeric_limits<qint64>::max()) ? 1 : 4;
        case QMetaType::Double:
            return 2;
        case QMetaType::QString:
            return 3;
        default:
            return 4;
        }
    };
    const int a = kind(stored);
    const int b = kind(staged);
    if (a == 4 || b == 4)
        return false;
    if (a == 0 || b == 0)
        return a == b;
    if (a == 3 || b == 3)
        return a == b && stored.toString() == staged.toString();
    if (a == 1 && b == 1)
        return stored.toLongLong() == staged.toLongLong();
    // A real on either side: compared as reals, integers only where a double holds them exactly.
    constexpr qint64 kExact = qint64(1) << 53;
    const auto real = [](const QVariant &value, int k, bool *exact) {
        if (k == 2)
            return value.toDouble();
        const qint64 n = value.toLongLong();
        *exact = n > -kExact && n < kExact;
        return double(n);
    };
    bool exact = true;
    const double x = real(stored, a, &exact);
    const double y = real(staged, b, &exact);
    return exact && x == y;
}

void appendItems(TLFSItemList *to, TLFSItemList &items)
{
    if (!to)
        return;
    for (TLFSItemPtr &item : items)
        to->push_back(std::move(item));
}

// A row the comparison finds new: pending, to be added, neither deleted nor failed.
void setAddedPending(TLFSItem &item)
{
    quint32 flags = item.backupFlags();
    Flags::setBackupFlagsIsPending(&flags, true);
    Flags::setBackupFlagsIsDeleted(&flags, false);
    Flags::setBackupFlagsBackupFailed(&flags, false);
    Flags::setBackupFlagsBackupOperation(&flags, 0);
    item.setBackupFlags(flags);
    item.setUpdateBackupFlags(true);
}

void setDeletedPending(TLFSItem &item)
{
    quint32 flags = item.backupFlags();
    Flags::setBackupFlagsIsDeleted(&flags, true);
    Flags::setBackupFlagsIsPending(&flags, true);
    Flags::setBackupFlagsBackupOperation(&flags, 1);
    item.setBackupFlags(flags);
    item.setUpdateBackupFlags(true);
}

} // namespace

// ---- Statistics ----

void TLBackupDBManager::DeletionCounters::read(const QVariantMap &stats)
{
    notFailedCount = count32(stats, kDelNotFailedCount);
    notFailedSize = count64(stats, kDelNotFailedSize);
    failedCount = count32(stats, kDelFailedCount);
    failedSize = count64(stats, kDelFailedSize);
}

void TLBackupDBManager::DeletionCounters::write(QVariantMap &stats) const
{
    stats.insert(kDelNotFailedCount, QVariant::fromValue(notFailedCount));
    stats.insert(kDelNotFailedSize, QVariant::fromValue(notFailedSize));
    stats.insert(kDelFailedCount, QVariant::fromValue(failedCount));
    stats.insert(kDelFailedSize, QVariant::fromValue(failedSize));
}

void TLBackupDBManager::DeletionCounters::count(const TLFSItem &item)
{
    const quint32 flags = item.backupFlags();
    if (!Flags::backupFlagsIsPending(flags))
        return;
    // A file refused for good is in no pending counter.
    if (Flags::backupFlagsBackupFailed(flags) && Flags::backupFlagsBackupFailedNoRetry(flags))
        return;
    if (Flags::backupFlagsBackupFailed(flags)) {
        ++failedCount;
        failedSize += itemSize(item);
    } else {
        ++notFailedCount;
        notFailedSize += itemSize(item);
    }
}

TLDirectoryMapping &TLBackupDBManager::directoryMapping()
{
    return _directoryMapping ? *_directoryMapping : TLDirectoryMapping::sharedInstance();
}

// ---- The finders ----

TLFSItemList TLBackupDBManager::_getUnmatchedFSItems(const TLFSItemTable &from, const TLFSItemTable &other,
                                                     const quint64 *parentId, quint32 limit)
{
    const QString &f = from.name();
    const QString &o = other.name();
    QStringList columns;
    for (const QString &column : from.columns())
        columns << f + u'.' + column;
    QVariantList bindings;
    const QString sql = QStringLiteral("SELECT %1 FROM %2 LEFT OUTER JOIN %3 ON %4) WHERE %3.ParentIdLo IS NULL")
                            .arg(columns.join(QStringLiteral(", ")), f, o, sameItem(f, o)) +
                        parentCondition(f, parentId, bindings);
    return runItemQuery(sql, bindings, from, nullptr, limit, TLFSItemTable::kAllAttributes);
}

TLFSItemList TLBackupDBManager::_getAddedFSItemsFromTable(const TLFSItemTable &table, const TLFSItemTable &auxTable,
                                                          quint32 limit, const quint64 *parentId)
{
    return _getUnmatchedFSItems(auxTable, table, parentId, limit);
}

TLFSItemList TLBackupDBManager::_getDeletedFSItemsFromTable(const TLFSItemTable &table, const TLFSItemTable &auxTable,
                                                            const quint64 *parentId, quint32 limit)
{
    return _getUnmatchedFSItems(table, auxTable, parentId, limit);
}

TLFSItemList TLBackupDBManager::_getEditedFSItemsFromTable(const TLFSItemTable &table, const TLFSItemTable &auxTable,
                                                           bool checkPending, quint32 limit, const quint64 *parentId)
{
    const QString &m = table.name();
    const QString &a = auxTable.name();
    QVariantList bindings;
    QString sql = QStringLiteral("SELECT * FROM %1 INNER JOIN %2 ON %3 AND %1.LastModifiedDate IS NOT %2.LastModifiedDate")
                      .arg(a, m, sameItem(a, m));
    if (checkPending) {
        bindings << QVariant(Flags::backupFlagsIsPendingMask());
        sql += QStringLiteral(" AND (%1.BackupFlags & ?1) = 0").arg(m);
    }
    sql += u')' + parentCondition(a, parentId, bindings);
    TLFSItemList items = runItemQuery(sql, bindings, auxTable, nullptr, limit, TLFSItemTable::kAllAttributes);
    for (TLFSItemPtr &item : items)
        item->setUpdateFlags(kEditedAttributes);
    return items;
}

TLFSItemList TLBackupDBManager::_getMetadataChangedFSItemsFromTable(const TLFSItemTable &table, const TLFSItemTable &auxTable,
                                                                    quint32 limit, const quint64 *parentId)
{
    const QString &m = table.name();
    const QString &a = auxTable.name();
    QVariantList bindings{QVariant(Flags::backupFlagsIsPendingMask())};
    const QString sql = QStringLiteral("SELECT * FROM %1 INNER JOIN %2 ON %3 AND (%2.BackupFlags & ?1) = 0 AND %4)")
                            .arg(a, m, sameItem(a, m), metadataDiffers(auxTable, a, m)) +
                        parentCondition(a, parentId, bindings);
    TLFSItemList items = runItemQuery(sql, bindings, auxTable, nullptr, limit, TLFSItemTable::kAllAttributes);
    for (TLFSItemPtr &item : items)
        item->setUpdateFlags(Flags::metadataAttributes());
    return items;
}

TLBackupDBManager::StagedScan TLBackupDBManager::_compareStagedScan(const TLFSItemTable &table, const TLFSItemTable &auxTable,
                                                                   quint32 operations, qint64 metElsewhere)
{
    // One pass over the staged rows, each looked up in the catalogue by parent and name (the
    // catalogue's index; the staging table needs none): whether a row is one the requested finders
    // (edited with its pending test, metadata changed, added) would answer, and how many catalogued
    // rows the walk met. Every catalogued row met means none was deleted, whatever the staged rows.
    const QString &m = table.name();
    const QString &a = auxTable.name();
    QStringList conditions;
    if (operations & DiffAdded)
        conditions << QStringLiteral("%1.ParentIdLo IS NULL").arg(m);
    if (operations & DiffEdited)
        conditions << QStringLiteral("((%1.BackupFlags & ?1) = 0 AND %1.LastModifiedDate IS NOT %2.LastModifiedDate)").arg(m, a);
    if (operations & DiffMetadata)
        conditions << QStringLiteral("((%1.BackupFlags & ?1) = 0 AND %2)").arg(m, metadataDiffers(auxTable, a, m));
    const QString changed = conditions.isEmpty() ? QStringLiteral("0") : u'(' + conditions.join(QStringLiteral(" OR ")) + u')';
    const QString met = (operations & DiffDeleted) ? QStringLiteral("COUNT(DISTINCT %1.ROWID)").arg(m) : QStringLiteral("0");
    const QString sql =
        QStringLiteral("SELECT COALESCE(MAX(%4), 0) AS Changed, %5 AS Met FROM %1 LEFT OUTER JOIN %2 ON %3)")
            .arg(a, m, sameItem(a, m), changed, met);
    Database &db = connection();
    const auto fail = [&m](const Status &status) {
        raise(TLFormat::format(QStringLiteral("Cannot compare table \"%@\" with its staged scan. Reason: %@"), m,
                               status.toString()));
    };
    QVariantList bindings;
    if (operations & (DiffEdited | DiffMetadata))
        bindings << QVariant(Flags::backupFlagsIsPendingMask());
    const Result<ResultSet> rows = db.query(sql, bindings);
    if (!rows.ok() || rows.value().isEmpty())
        fail(rows.status());
    StagedScan staged;
    staged.changed = rows.value().row(0).integer(QStringLiteral("Changed")) != 0;
    if (operations & DiffDeleted) {
        const Result<ResultSet> total = db.query(QStringLiteral("SELECT COUNT(*) AS Total FROM %1").arg(m), {});
        if (!total.ok() || total.value().isEmpty())
            fail(total.status());
        staged.everyRowMet = rows.value().row(0).integer(QStringLiteral("Met")) + metElsewhere ==
                             total.value().row(0).integer(QStringLiteral("Total"));
    }
    return staged;
}

// ---- A deep walk's files, staged by folder ----

void TLBackupDBManager::stageNewFoldersAsPending(bool on)
{
    std::lock_guard lock(_mutex);
    _walkStaging.newFoldersPending = on;
}

void TLBackupDBManager::setWalkRunLimit(std::size_t files)
{
    std::lock_guard lock(_mutex);
    _walkRunLimit = std::max<std::size_t>(files, 1);
}

TLBackupDBStatus TLBackupDBManager::stageScannedFiles(std::vector<TLFileItem> &files, PendingTotals *madePending,
                                                      const std::function<void(const PendingTotals &)> &madePendingPartWay)
{
    if (madePending)
        *madePending = PendingTotals();
    if (files.empty())
        return TLBackupDBStatus();
    return _stageWalkStep(Q_FUNC_INFO, madePending, madePendingPartWay, [&] {
        std::vector<TLFileItem> &held = _walkStaging.held;
        for (TLFileItem &file : files) {
            checkItem(&file, *_auxFilesTable);
            if (!held.empty() && held.front().parentId() != file.parentId()) {
                _stageHeldFolder();
                _giveWayIfWaited();
            } else if (held.size() >= _walkRunLimit) {
                _stageHeldPart();
            }
            held.push_back(std::move(file));
        }
    });
}

TLBackupDBStatus TLBackupDBManager::stageHeldScannedFiles(PendingTotals *madePending)
{
    if (madePending)
        *madePending = PendingTotals();
    return _stageWalkStep(Q_FUNC_INFO, madePending, {}, [&] { _stageHeldFolder(); });
}

TLBackupDBStatus TLBackupDBManager::_stageWalkStep(const char *method, PendingTotals *madePending,
                                                   const std::function<void(const PendingTotals &)> &madePendingPartWay,
                                                   const std::function<void()> &step)
{
    // One step follows another for the whole walk: each lets those who waited meanwhile go first.
    _mutex.lockGivingWay();
    std::lock_guard lock(_mutex, std::adopt_lock);
    TLBackupDBStatus status;
    try {
        heldTransaction(method, Access::Write, [&] {
            _walkStaging.madePending = PendingTotals();
            _walkStaging.pendingFolders.clear();
            _walkStaging.madePendingPartWay = madePendingPartWay;
            step();
            return true;
        });
    } catch (...) {
        status = TLBackupDBStatus::fromException(std::current_exception());
    }
    _walkStaging.madePendingPartWay = nullptr;
    // The rows of a failed step are gone with its transaction (those committed part-way stay):
    // their folders count as met no more, and the next part of a folder that went in parts is
    // taken as a first one.
    if (!status.ok()) {
        for (const quint64 id : _walkStaging.pendingFolders)
            _walkStaging.unchangedFolders.remove(id);
        _walkStaging.unchangedRows -= _walkStaging.madePending.count;
        _walkStaging.partFolder.reset();
        _walkStaging.partNames = std::vector<std::size_t>();
    } else if (madePending) {
        *madePending = _walkStaging.madePending;
    }
    _walkStaging.madePending = PendingTotals();
    _walkStaging.pendingFolders.clear();
    return status;
}

void TLBackupDBManager::_giveWayIfWaited()
{
    if (!_walkStaging.madePendingPartWay || !_mutex.hasWaiters())
        return;
    commitTransaction();
    // Committed: those rows and folders stay, whatever becomes of the rest of the step.
    const PendingTotals made = std::exchange(_walkStaging.madePending, PendingTotals());
    _walkStaging.pendingFolders.clear();
    const std::function<void(const PendingTotals &)> report = _walkStaging.madePendingPartWay;
    _mutex.unlock();
    {
        // Relocked whatever the report throws: the step's lock_guard lets go of it.
        struct Relock {
            platform::GivingWayMutex &mutex;
            ~Relock() { mutex.lockGivingWay(); }
        } relock{_mutex};
        if (made.count > 0)
            report(made);
    }
    beginTransaction(Access::Write);
}

void TLBackupDBManager::_stageHeldFolder()
{
    if (_walkStaging.partFolder) {
        // The last part of a folder that went in parts.
        if (!_walkStaging.held.empty() && _walkStaging.held.front().parentId() == *_walkStaging.partFolder)
            _stageHeldPart();
        _walkStaging.partFolder.reset();
        _walkStaging.partNames = std::vector<std::size_t>();
    }
    std::vector<TLFileItem> run = std::move(_walkStaging.held);
    _walkStaging.held = std::vector<TLFileItem>();
    if (run.empty())
        return;
    const quint64 parentId = run.front().parentId();
    // A folder met again after it was left out: its files are staged, and the rows left out
    // are copied in before anything is counted.
    if (_walkStaging.unchangedFolders.contains(parentId)) {
        _walkStaging.reentered = true;
    } else {
        switch (_compareFolderRows(run)) {
        case FolderRows::Catalogued:
            _walkStaging.unchangedFolders.insert(parentId);
            _walkStaging.unchangedRows += static_cast<qint64>(run.size());
            return;
        case FolderRows::Unknown:
            if (_walkStaging.newFoldersPending && !_folderHasDeletedFiles(parentId)) {
                _enterNewFolderAsPending(run);
                return;
            }
            break;
        case FolderRows::Differs:
            break;
        }
    }
    _insertFSItems(run, *_auxFilesTable);
}

void TLBackupDBManager::_stageHeldPart()
{
    std::vector<TLFileItem> run = std::move(_walkStaging.held);
    _walkStaging.held = std::vector<TLFileItem>();
    if (run.empty())
        return;
    WalkStaging &walk = _walkStaging;
    const quint64 parentId = run.front().parentId();
    if (walk.partFolder != parentId) {
        // The folder's first part: its parts enter Files as pending when the folder is new, as
        // the whole folder would; otherwise they are staged (a folder met again after it was left
        // out, as a whole folder is).
        walk.partFolder = parentId;
        walk.partNames = std::vector<std::size_t>();
        walk.partsPending = false;
        if (walk.unchangedFolders.contains(parentId))
            walk.reentered = true;
        else if (walk.newFoldersPending && _compareFolderRows(run) == FolderRows::Unknown && !_folderHasDeletedFiles(parentId))
            walk.partsPending = _addPartNames(run);
    } else if (walk.partsPending && !_addPartNames(run)) {
        // A name an earlier part entered: this part and the rest of the folder are staged, and
        // the rows entered before are staged with them for the comparison.
        walk.partsPending = false;
        walk.partNames = std::vector<std::size_t>();
        walk.reentered = true;
    }
    if (walk.partsPending)
        _enterNewFolderAsPending(run);
    else
        _insertFSItems(run, *_auxFilesTable);
}

bool TLBackupDBManager::_addPartNames(const std::vector<TLFileItem> &run)
{
    std::vector<std::size_t> names;
    names.reserve(run.size());
    for (const TLFileItem &file : run)
        names.push_back(qHash(file.name()));
    std::sort(names.begin(), names.end());
    std::vector<std::size_t> &known = _walkStaging.partNames;
    if (std::adjacent_find(names.cbegin(), names.cend()) != names.cend())
        return false;
    for (const std::size_t name : names) {
        if (std::binary_search(known.cbegin(), known.cend(), name))
            return false;
    }
    const auto middle = known.insert(known.end(), names.cbegin(), names.cend());
    std::inplace_merge(known.begin(), middle, known.end());
    return true;
}

void TLBackupDBManager::_enterNewFolderAsPending(std::vector<TLFileItem> &run)
{
    PendingTotals &made = _walkStaging.madePending;
    for (TLFileItem &file : run) {
        setAddedPending(file);
        made.bytes += file.size() + file.resForkSize();
    }
    _insertFSItems(run, *_filesTable);
    const quint64 parentId = run.front().parentId();
    made.count += static_cast<quint32>(run.size());
    // A later part of a folder finds it entered by an earlier part (which a failure of this step
    // may not take back: it can have been committed before).
    if (!_walkStaging.unchangedFolders.contains(parentId)) {
        _walkStaging.pendingFolders.push_back(parentId);
        _walkStaging.unchangedFolders.insert(parentId);
    }
    _walkStaging.unchangedRows += static_cast<qint64>(run.size());
}

bool TLBackupDBManager::_folderHasDeletedFiles(quint64 parentId)
{
    const QString &t = _deletedFilesTable->name();
    const Result<ResultSet> rows =
        connection().query(QStringLiteral("SELECT 1 FROM %1 WHERE ParentIdLo = ?1 AND ParentIdHi = ?2 LIMIT 1").arg(t),
                           {low(parentId), high(parentId)});
    if (!rows.ok())
        raise(TLFormat::format(QStringLiteral("Cannot read the rows of a folder from table \"%@\". Reason: %@"), t,
                               rows.status().toString()));
    return !rows.value().isEmpty();
}

TLBackupDBManager::FolderRows TLBackupDBManager::_compareFolderRows(const std::vector<TLFileItem> &run)
{
    const TLFSItemTable &table = *_filesTable;
    const QStringList &columns = table.columns();
    if (_walkStaging.selectFolderRows.isEmpty()) {
        const QString &t = table.name();
        QStringList prefixed;
        for (const QString &column : columns)
            prefixed << t + u'.' + column;
        // The "+" keeps the high half from choosing an index (see selectChildren).
        _walkStaging.selectFolderRows = QStringLiteral("SELECT %2 FROM %1 WHERE (%1.ParentIdLo = ?1 AND +%1.ParentIdHi = ?2)")
                                            .arg(t, prefixed.join(QStringLiteral(", ")));
    }
    const qsizetype nameColumn = columns.indexOf(TLFSItemTable::columnForFSItemAttribute(TLFSItemAttributeName));
    const qsizetype flagsColumn = columns.indexOf(TLFSItemTable::columnForFSItemAttribute(TLFSItemAttributeBackupFlags));
    QHash<QString, qsizetype> byName;
    byName.reserve(static_cast<qsizetype>(run.size()));
    for (std::size_t i = 0; i < run.size(); ++i) {
        // A name listed twice is left to the finders.
        if (byName.contains(run[i].name()))
            return FolderRows::Differs;
        byName.insert(run[i].name(), static_cast<qsizetype>(i));
    }
    std::vector<bool> matched(run.size(), false);
    std::size_t met = 0;
    bool same = true;
    bool anyRow = false;
    const quint64 parentId = run.front().parentId();
    const Status status = connection().queryEach(_walkStaging.selectFolderRows, {low(parentId), high(parentId)},
                                                 [&](const catalogue::storage::ResultRow &row) {
        anyRow = true;
        const QVariantList &stored = row.values();
        const auto found = byName.constFind(stored.value(nameColumn).toString());
        if (found == byName.cend() || matched[std::size_t(*found)] || stored.size() != columns.size()) {
            same = false;
            return false;
        }
        const QVariantList staged = table.allValuesForRow(run[std::size_t(*found)]);
        for (qsizetype c = 0; c < staged.size(); ++c) {
            if (c != flagsColumn && !sameStoredValue(stored.at(c), staged.at(c))) {
                same = false;
                return false;
            }
        }
        matched[std::size_t(*found)] = true;
        ++met;
        return true;
    });
    if (!status.ok())
        raise(TLFormat::format(QStringLiteral("Cannot read the rows of a folder from table \"%@\". Reason: %@"), table.name(),
                               status.toString()));
    if (!anyRow)
        return FolderRows::Unknown;
    return same && met == run.size() ? FolderRows::Catalogued : FolderRows::Differs;
}

QString TLBackupDBManager::copyMissingRowsStatement(const TLFSItemTable &from, const TLFSItemTable &to, const QString &condition)
{
    const QString columns = from.columns().join(QStringLiteral(", "));
    return QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3 WHERE %4 AND NOT EXISTS (SELECT 1 FROM %1 "
                          "WHERE %1.ParentIdLo = %3.ParentIdLo AND %1.ParentIdHi = %3.ParentIdHi AND "
                          "%1.Name = %3.Name)")
        .arg(to.name(), columns, from.name(), condition);
}

void TLBackupDBManager::_stageUnchangedFolders()
{
    if (_walkStaging.unchangedFolders.isEmpty())
        return;
    // The copies look up the staged rows by parent and name.
    _createMissingIndexesOnTable(*_auxFilesTable, false);
    const QString sql =
        copyMissingRowsStatement(*_filesTable, *_auxFilesTable, QStringLiteral("ParentIdLo = ?1 AND ParentIdHi = ?2"));
    Database &db = connection();
    for (const quint64 id : std::as_const(_walkStaging.unchangedFolders)) {
        const Result<qint64> copied = db.execute(sql, {low(id), high(id)});
        if (!copied.ok())
            raise(TLFormat::format(QStringLiteral("Staging the catalogued rows of a folder in table \"%@\" failed. Reason: %@"),
                                   _auxFilesTable->name(), copied.status().toString()));
    }
    _walkStaging.unchangedFolders.clear();
    _walkStaging.unchangedRows = 0;
    _walkStaging.reentered = false;
}

void TLBackupDBManager::_forgetWalkStaging()
{
    _walkStaging.newFoldersPending = false;
    _walkStaging.unchangedFolders.clear();
    _walkStaging.unchangedRows = 0;
    _walkStaging.reentered = false;
    _walkStaging.held.clear();
    _walkStaging.partFolder.reset();
    _walkStaging.partNames = std::vector<std::size_t>();
}

// ---- The markers ----

void TLBackupDBManager::_setPendingBackupOperation(quint32 operation, const TLFSItemList &items, const TLFSItemTable &table)
{
    const QString &t = table.name();
    // The row keeps its other bits, takes the operation, becomes pending, and its last failure
    // no longer counts: it is pending work that has not failed yet.
    const QString sql =
        QStringLiteral("UPDATE %1 SET BackupFlags = (BackupFlags & ?1) | ?2 WHERE ParentIdLo = ?3 AND ParentIdHi = ?4 AND Name = ?5")
            .arg(t);
    const quint32 keep = ~(Flags::backupFlagsOperationMask() | Flags::backupFlagsBackupFailedMask());
    const quint32 set = operation | Flags::backupFlagsIsPendingMask();
    Database &db = connection();
    for (const TLFSItemPtr &item : items) {
        const Result<qint64> updated = db.execute(
            sql, {QVariant(static_cast<qint64>(keep)), QVariant(set), low(item->parentId()), high(item->parentId()), QVariant(item->name())});
        if (!updated.ok())
            raise(TLFormat::format(QStringLiteral("Set pending backup operation in table \"%@\" failed. Reason: %@"), t,
                                   updated.status().toString()));
    }
}

// ---- The table update ----

void TLBackupDBManager::_updateTable(const TLFSItemTable &table, const TLFSItemTable &auxTable, const TLFSItemTable &deletedTable,
                                     quint32 operations, QVariantMap *pendingStats, bool *didAddFSItems, quint32 limit,
                                     TLFSItemList *addedFSItems, TLFSItemList *editedFSItems, const quint64 *parentId,
                                     bool stagedChanges)
{
    quint32 notFailedCount = pendingStats ? count32(*pendingStats, kNotFailedCount) : 0;
    quint64 notFailedSize = pendingStats ? count64(*pendingStats, kNotFailedSize) : 0;
    bool editedDone = !(operations & DiffEdited);
    bool metadataDone = !(operations & DiffMetadata);
    bool addedDone = !(operations & DiffAdded);
    if (didAddFSItems)
        *didAddFSItems = false;
    // The caller found that none of the finders would answer anything (a walk of an unchanged
    // tree), where each of them would read every staged row.
    if (!stagedChanges)
        editedDone = metadataDone = addedDone = true;
    const auto raiseOn = [](const TLBackupDBStatus &status) {
        if (!status.ok())
            raise(status.reason());
    };

    while (!shouldAbort() && !(editedDone && metadataDone && addedDone)) {
        if (!editedDone) {
            TLFSItemList items = _getEditedFSItemsFromTable(table, auxTable, true, limit, parentId);
            for (TLFSItemPtr &item : items) {
                quint32 flags = item->backupFlags();
                Flags::setBackupFlagsBackupFailed(&flags, false);
                item->setBackupFlags(flags);
            }
            _updateFSItems(items, table);
            _setPendingBackupOperation(Flags::backupFlagsReplaceOperationMask(), items, table);
            raiseOn(_deleteFSItems(items, auxTable));
            editedDone = items.size() < limit;
            notFailedCount += static_cast<quint32>(items.size());
            for (const TLFSItemPtr &item : items)
                notFailedSize += itemSize(*item);
            appendItems(editedFSItems, items);
        }
        if (!metadataDone) {
            TLFSItemList items = _getMetadataChangedFSItemsFromTable(table, auxTable, limit, parentId);
            _updateFSItems(items, table);
            _setPendingBackupOperation(Flags::backupFlagsUpdateMetadataOperationMask(), items, table);
            raiseOn(_deleteFSItems(items, auxTable));
            metadataDone = items.size() < limit;
            notFailedCount += static_cast<quint32>(items.size());
        }
        if (!addedDone) {
            TLFSItemList items = _getAddedFSItemsFromTable(table, auxTable, limit, parentId);
            if (!items.empty() && didAddFSItems)
                *didAddFSItems = true;
            for (TLFSItemPtr &item : items)
                setAddedPending(*item);
            _insertFSItems(items, table);
            raiseOn(_deleteFSItems(items, auxTable));
            // An item that comes back leaves the Deleted table.
            raiseOn(_deleteFSItems(items, deletedTable));
            addedDone = items.size() < limit;
            notFailedCount += static_cast<quint32>(items.size());
            for (const TLFSItemPtr &item : items)
                notFailedSize += itemSize(*item);
            appendItems(addedFSItems, items);
        }
    }
    if (pendingStats) {
        pendingStats->insert(kNotFailedCount, QVariant::fromValue(notFailedCount));
        pendingStats->insert(kNotFailedSize, QVariant::fromValue(notFailedSize));
    }
}

void TLBackupDBManager::_moveToDeleted(TLFSItemList &items, const TLFSItemTable &table, const TLFSItemTable &deletedTable,
                                       bool autodelete, TLFSItemList *deletedFSItems)
{
    const TLBackupDBStatus deleted = _deleteFSItems(items, table);
    if (!deleted.ok())
        raise(deleted.reason());
    if (!autodelete) {
        for (TLFSItemPtr &item : items)
            setDeletedPending(*item);
        // A row left from an earlier deletion of the same item is replaced.
        const TLBackupDBStatus cleared = _deleteFSItems(items, deletedTable);
        if (!cleared.ok())
            raise(cleared.reason());
        _insertFSItems(items, deletedTable);
    }
    appendItems(deletedFSItems, items);
}

// ---- Deep-scan flush ----

void TLBackupDBManager::_deepScanUpdateTable(const TLFSItemTable &table, const TLFSItemTable &auxTable,
                                             const TLFSItemTable &deletedTable, TLFSItemList *deletedFSItems, quint32 operations,
                                             QVariantMap *pendingStats, quint32 limit, bool autodelete, TLFSItemList *addedFiles,
                                             TLFSItemList *editedFiles)
{
    // Folders a walk left out of the staging table as catalogued count as met; when one came
    // again, or deleted rows are to be found, their rows are staged first.
    const bool fileTable = &table == _filesTable.get();
    if (fileTable && _walkStaging.reentered)
        _stageUnchangedFolders();
    const StagedScan staged = _compareStagedScan(table, auxTable, operations, fileTable ? _walkStaging.unchangedRows : 0);
    const bool deletions = (operations & DiffDeleted) && !staged.everyRowMet;
    // A bulk-staged walk leaves the staging table unindexed; the finders read it by parent and
    // name. An unchanged tree needs no finder, and so no index.
    if (staged.changed || deletions)
        _createMissingIndexesOnTable(auxTable, false);
    if (deletions) {
        if (fileTable)
            _stageUnchangedFolders();
        for (;;) {
            TLFSItemList items = _getDeletedFSItemsFromTable(table, auxTable, nullptr, limit);
            const bool last = items.size() < limit;
            _moveToDeleted(items, table, deletedTable, autodelete, deletedFSItems);
            if (last)
                break;
        }
    }
    _updateTable(table, auxTable, deletedTable, operations, pendingStats, nullptr, limit, fileTable ? addedFiles : nullptr,
                 fileTable ? editedFiles : nullptr, nullptr, staged.changed);
}

void TLBackupDBManager::_keepUnreadDirectories(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    Database &db = connection();
    // The rows of from matching condition that to lacks are copied into to; the statement
    // texts are made once, as they run for every folder below an unread one.
    const auto copyStatement = &TLBackupDBManager::copyMissingRowsStatement;
    const QString byParent = QStringLiteral("ParentIdLo = ?1 AND ParentIdHi = ?2");
    const QString folderById =
        copyStatement(*_directoriesTable, *_auxDirectoriesTable, QStringLiteral("DirectoryIdLo = ?1 AND DirectoryIdHi = ?2"));
    const QString filesByParent = copyStatement(*_filesTable, *_auxFilesTable, byParent);
    const QString foldersByParent = copyStatement(*_directoriesTable, *_auxDirectoriesTable, byParent);
    const auto copyRows = [&](const QString &sql, const TLFSItemTable &to, quint64 id) {
        const Result<qint64> copied = db.execute(sql, {low(id), high(id)});
        if (!copied.ok())
            raise(TLFormat::format(QStringLiteral("Keep the content of an unread folder in table \"%@\" failed. Reason: %@"),
                                   to.name(), copied.status().toString()));
    };
    for (const QString &path : paths) {
        const quint64 id = TLDirectoryMapping::directoryIdForPath(path);
        // The folders on its way stay too: a missing source root may have taken its parent with
        // it (a disk's mount point removed as it goes), and a folder found deleted is removed
        // from the destination with everything below it. The walk staged those it met.
        for (QString above = platform::path::stringByDeletingLastPathComponent(path); !above.isEmpty();) {
            copyRows(folderById, *_auxDirectoriesTable, TLDirectoryMapping::directoryIdForPath(above));
            const QString next = platform::path::stringByDeletingLastPathComponent(above);
            if (next == above)
                break;
            above = next;
        }
        // The folder's own row and, as far as the catalogue knows them, every folder and file
        // below it stay as they are catalogued: the scan saw none of them.
        copyRows(folderById, *_auxDirectoriesTable, id);
        QSet<quint64> seen{id};
        std::deque<quint64> queue{id};
        while (!queue.empty()) {
            const quint64 parent = queue.front();
            queue.pop_front();
            copyRows(filesByParent, *_auxFilesTable, parent);
            copyRows(foldersByParent, *_auxDirectoriesTable, parent);
            for (const TLFSItemPtr &child : _getFSItemsFromTable(*_directoriesTable, parent, kNoLimit)) {
                const quint64 childId = static_cast<const TLDirectoryItem &>(*child).directoryId();
                if (!seen.contains(childId)) {
                    seen.insert(childId);
                    queue.push_back(childId);
                }
            }
        }
    }
}

void TLBackupDBManager::_updateNonEmptyFolders()
{
    // A folder marked empty that has a child folder not marked empty loses its mark; the bit is
    // tested as a bit, so a child with only other flags (a failure, say) counts as not empty.
    const QString select = QStringLiteral(
        "SELECT d1.DirectoryIdLo AS DirectoryIdLo, d1.DirectoryIdHi AS DirectoryIdHi, d1.BackupFlags AS BackupFlags "
        "FROM Directories d1 JOIN Directories d2 ON d1.DirectoryIdHi = d2.ParentIdHi AND d1.DirectoryIdLo = d2.ParentIdLo "
        "WHERE (d1.BackupFlags & ?1) != 0 AND (d2.BackupFlags & ?1) = 0");
    const QString update = QStringLiteral("UPDATE Directories SET BackupFlags = ?1 WHERE DirectoryIdLo = ?2 AND DirectoryIdHi = ?3");
    const quint32 empty = Flags::backupFlagsIsEmptyMask();
    Database &db = connection();
    // Each round clears the marks of the folders found, which may give their parents a child no
    // longer marked empty: rounds go on until none is found.
    for (;;) {
        const Result<ResultSet> rows = db.query(select, {QVariant(empty)});
        if (!rows.ok())
            raise(TLFormat::format(QStringLiteral("Update of non-empty folders failed. Reason: %@"), rows.status().toString()));
        if (rows.value().isEmpty())
            return;
        for (const catalogue::storage::ResultRow &row : rows.value()) {
            const QVariantList &values = row.values();
            const auto flags = static_cast<quint32>(values.value(2).toLongLong());
            const Result<qint64> updated = db.execute(update, {QVariant(flags & ~empty), values.value(0), values.value(1)});
            if (!updated.ok())
                raise(TLFormat::format(QStringLiteral("Update of non-empty folders failed. Reason: %@"),
                                       updated.status().toString()));
        }
    }
}

TLBackupDBStatus TLBackupDBManager::deepScanFlushAuxTables(bool partialScan, TLFSItemList *deletedFiles,
                                                           TLFSItemList *deletedDirectories, QVariantMap *pendingStats,
                                                           quint32 limit, bool autodelete, TLFSItemList *addedFiles,
                                                           TLFSItemList *editedFiles, const QStringList &unreadDirectories)
{
    TL_PARAMETER_ASSERT(pendingStats != nullptr);
    TL_PARAMETER_ASSERT(limit > 0);
    QVariantMap stats;
    const TLBackupDBStatus status = transaction(Q_FUNC_INFO, Access::Write, [&] {
        // The walk's last folder; what it enters as pending counts with the comparison's additions.
        _walkStaging.madePending = PendingTotals();
        _stageHeldFolder();
        stats.insert(kNotFailedCount, QVariant::fromValue(_walkStaging.madePending.count));
        stats.insert(kNotFailedSize, QVariant::fromValue(_walkStaging.madePending.bytes));
        _walkStaging.madePending = PendingTotals();
        _walkStaging.pendingFolders.clear();
        if (!partialScan && !unreadDirectories.isEmpty()) {
            // Copying an unread folder's rows looks up the staged rows by parent and name; the
            // folders left out as catalogued are staged first, so that no row is counted twice.
            _createMissingIndexesOnTable(*_auxFilesTable, false);
            _createMissingIndexesOnTable(*_auxDirectoriesTable, false);
            _stageUnchangedFolders();
            _keepUnreadDirectories(unreadDirectories);
        }
        _deepScanUpdateTable(*_directoriesTable, *_auxDirectoriesTable, *_deletedDirectoriesTable, deletedDirectories,
                             partialScan ? DiffAdded : DiffAdded | DiffDeleted, nullptr, limit, autodelete, nullptr, nullptr);
        _updateNonEmptyFolders();
        _deepScanUpdateTable(*_filesTable, *_auxFilesTable, *_deletedFilesTable, deletedFiles,
                             partialScan ? DiffAdded | DiffEdited | DiffMetadata
                                         : DiffAdded | DiffDeleted | DiffEdited | DiffMetadata,
                             &stats, limit, autodelete, addedFiles, editedFiles);
    });
    if (status.ok())
        *pendingStats = stats;
    return status;
}

// ---- Recursive delete of folders ----

TLFSItemList TLBackupDBManager::_getDirectoriesOfSubtree(const TLDirectoryItem &directory, QList<quint64> *directoryIds)
{
    const QString &t = _directoriesTable->name();
    TLFSItemList rows;
    try {
        const quint64 id = directory.directoryId();
        const QString own = QStringLiteral("SELECT * FROM %1 WHERE (%1.DirectoryIdLo = ?1 AND %1.DirectoryIdHi = ?2)").arg(t);
        TLFSItemList self = runItemQuery(own, {low(id), high(id)}, *_directoriesTable, nullptr, 2, TLFSItemTable::kAllAttributes);
        if (self.size() == 1)
            rows.push_back(std::move(self.front()));

        // The folders the tree knows below it, in walk order; the catalogue's own rows fill in
        // what the tree lacks (a folder the tree never met, or the whole subtree when the tree
        // does not know the folder at all), so no row is left behind to be found again.
        QList<quint64> order{id};
        if (TLDirectoryNode *node = directoryMapping().directoryNodeForId(id)) {
            const QList<TLDirectoryNode *> nodes = node->depthFirstSearchEnumerator()->allObjects();
            for (TLDirectoryNode *each : nodes)
                if (each->directoryId() != id)
                    order << each->directoryId();
        }
        QSet<quint64> seen(order.begin(), order.end());
        for (qsizetype i = 0; i < order.size(); ++i) {
            for (TLFSItemPtr &child : _getFSItemsFromTable(*_directoriesTable, order.at(i), kNoLimit)) {
                const quint64 childId = static_cast<const TLDirectoryItem &>(*child).directoryId();
                if (!seen.contains(childId)) {
                    seen.insert(childId);
                    order << childId;
                }
                rows.push_back(std::move(child));
            }
        }
        *directoryIds = order;
    } catch (const TLException &e) {
        TL_LOG_CAUGHT();
        raise(TLFormat::format(QStringLiteral("Get directories from directory nodes in table \"%@\" failed. Reason: %@"), t,
                               e.reason()));
    }
    return rows;
}

void TLBackupDBManager::_recursiveMoveFSItemsInTree(const TLDirectoryItem &directory, TLFSItemList *deletedFiles,
                                                    TLFSItemList *deletedDirectories, DeletionCounters &counters,
                                                    quint32 limit, bool autodelete)
{
    QList<quint64> ids;
    TLFSItemList folders = _getDirectoriesOfSubtree(directory, &ids);
    for (quint64 id : ids) {
        for (;;) {
            TLFSItemList files = _getFSItemsFromTable(*_filesTable, id, limit);
            const bool last = files.size() < limit;
            for (TLFSItemPtr &file : files) {
                counters.count(*file);
                if (!autodelete) {
                    quint32 flags = file->backupFlags();
                    Flags::setBackupFlagsBackupFailed(&flags, false);
                    file->setBackupFlags(flags);
                }
            }
            _moveToDeleted(files, *_filesTable, *_deletedFilesTable, autodelete, deletedFiles);
            if (last)
                break;
        }
    }
    _moveToDeleted(folders, *_directoriesTable, *_deletedDirectoriesTable, autodelete, deletedDirectories);
}

void TLBackupDBManager::_recursiveDeleteDirectories(TLFSItemList &directories, TLFSItemList *deletedFiles,
                                                    TLFSItemList *deletedDirectories, QVariantMap &pendingStats, quint32 limit,
                                                    bool autodelete)
{
    DeletionCounters counters;
    counters.read(pendingStats);
    for (const TLFSItemPtr &directory : directories)
        _recursiveMoveFSItemsInTree(static_cast<const TLDirectoryItem &>(*directory), deletedFiles, deletedDirectories,
                                    counters, limit, autodelete);
    counters.write(pendingStats);
}

// ---- Shallow-scan flush ----

bool TLBackupDBManager::_dirIsEmpty(const TLDirectoryItem &directory, const TLDirectoryItem *excluded)
{
    const quint64 id = directory.directoryId();
    if (!_getFSItemsFromTable(*_filesTable, id, 1).empty() || !_getFSItemsFromTable(*_deletedFilesTable, id, 1).empty())
        return false;
    const auto nonEmptyChildren = [&](const TLFSItemTable &table, quint32 limit) {
        const QString &t = table.name();
        const QString sql =
            QStringLiteral("SELECT * FROM %1 WHERE (%1.ParentIdLo = ?1 AND %1.ParentIdHi = ?2 AND (%1.BackupFlags & ?3) = 0)").arg(t);
        return runItemQuery(sql, {low(id), high(id), QVariant(Flags::backupFlagsIsEmptyMask())}, table, nullptr, limit,
                            TLFSItemTable::kAllAttributes);
    };
    // Two rows are enough to tell whether one besides the excluded folder is there.
    for (const TLFSItemPtr &child : nonEmptyChildren(*_directoriesTable, 2)) {
        if (!excluded || child->name() != excluded->name() || child->parentId() != excluded->parentId())
            return false;
    }
    return nonEmptyChildren(*_deletedDirectoriesTable, 1).empty();
}

TLBackupDBStatus TLBackupDBManager::shallowScanFlushAuxTables(const QString &path, TLFSItemList *deletedFiles,
                                                              TLFSItemList *deletedDirectories, TLFSItemList *addedDirectories,
                                                              TLFSItemList *editedDirs, QVariantMap *pendingStats, quint32 limit,
                                                              bool autodelete, bool directoryUnread)
{
    TL_PARAMETER_ASSERT(pendingStats != nullptr);
    TL_PARAMETER_ASSERT(limit > 0);
    TL_PARAMETER_ASSERT(path.startsWith(u'/'));
    QVariantMap stats;
    const quint64 folderId = TLDirectoryMapping::directoryIdForPath(path);
    // What this flush deleted, whether or not the caller wants the lists.
    TLFSItemList ownDeletedFiles;
    TLFSItemList ownDeletedDirectories;
    TLFSItemList ownAddedDirectories;
    TLFSItemList ownEditedDirs;
    TLFSItemList *filesOut = deletedFiles ? deletedFiles : &ownDeletedFiles;
    TLFSItemList *dirsOut = deletedDirectories ? deletedDirectories : &ownDeletedDirectories;
    TLFSItemList *addedOut = addedDirectories ? addedDirectories : &ownAddedDirectories;
    TLFSItemList *editedOut = editedDirs ? editedDirs : &ownEditedDirs;

    const TLBackupDBStatus status = transaction(Q_FUNC_INFO, Access::Write, [&] {
        const std::size_t filesBefore = filesOut->size();
        const std::size_t dirsBefore = dirsOut->size();
        Database &db = connection();
        const auto clearStaging = [&](const TLFSItemTable &table) {
            // Only this folder's rows: a deep scan may be staging the rest of the plan meanwhile.
            const Result<qint64> cleared = db.execute(
                QStringLiteral("DELETE FROM %1 WHERE ParentIdLo = ?1 AND ParentIdHi = ?2").arg(table.name()),
                {low(folderId), high(folderId)});
            if (!cleared.ok())
                raise(TLFormat::format(QStringLiteral("Delete from table \"%@\" failed. Reason: %@"), table.name(),
                                       cleared.status().toString()));
        };

        // Files.
        bool didAddFiles = false;
        if (!directoryUnread) {
            TLFSItemList gone = _getDeletedFSItemsFromTable(*_filesTable, *_auxFilesTable, &folderId, limit);
            DeletionCounters counters;
            counters.read(stats);
            for (const TLFSItemPtr &item : gone)
                counters.count(*item);
            _moveToDeleted(gone, *_filesTable, *_deletedFilesTable, autodelete, filesOut);
            counters.write(stats);
        }
        _updateTable(*_filesTable, *_auxFilesTable, *_deletedFilesTable, DiffAdded | DiffDeleted | DiffEdited | DiffMetadata,
                     &stats, &didAddFiles, limit, nullptr, nullptr, &folderId);
        clearStaging(*_auxFilesTable);

        // Folders.
        if (!directoryUnread) {
            TLFSItemList gone = _getDeletedFSItemsFromTable(*_directoriesTable, *_auxDirectoriesTable, &folderId, limit);
            try {
                _recursiveDeleteDirectories(gone, filesOut, dirsOut, stats, limit, autodelete);
            } catch (const TLException &) {
                TL_LOG_CAUGHT();
            }
        }
        for (;;) {
            TLFSItemList added = _getAddedFSItemsFromTable(*_directoriesTable, *_auxDirectoriesTable, limit, &folderId);
            const bool last = added.size() < limit;
            const TLBackupDBStatus deleted = _deleteFSItems(added, *_auxDirectoriesTable);
            if (!deleted.ok())
                raise(deleted.reason());
            appendItems(addedOut, added);
            if (last)
                break;
        }
        for (;;) {
            TLFSItemList edited = _getEditedFSItemsFromTable(*_directoriesTable, *_auxDirectoriesTable, false, limit, &folderId);
            const bool last = edited.size() < limit;
            _updateFSItems(edited, *_directoriesTable);
            const TLBackupDBStatus deleted = _deleteFSItems(edited, *_auxDirectoriesTable);
            if (!deleted.ok())
                raise(deleted.reason());
            appendItems(editedOut, edited);
            if (last)
                break;
        }
        clearStaging(*_auxDirectoriesTable);

        // Empty-folder marks along the path.
        const bool deletedSome = filesOut->size() > filesBefore || dirsOut->size() > dirsBefore;
        TLFSItemList collected;
        if (didAddFiles || (deletedSome && !directoryUnread)) {
            const TLDirectoryItem *excluded = nullptr;
            for (QString folder = path;;) {
                const QString parent = platform::path::stringByDeletingLastPathComponent(folder);
                if (parent == folder)
                    break;
                TLFSItemPtr item = _getFSItemFromTable(*_directoriesTable, TLDirectoryMapping::directoryIdForPath(parent),
                                                       platform::path::lastPathComponent(folder));
                if (!item)
                    break;
                auto &directory = static_cast<TLDirectoryItem &>(*item);
                if (didAddFiles) {
                    if (!directory.isEmpty())
                        break;
                    directory.setIsEmpty(false);
                } else {
                    if (!_dirIsEmpty(directory, excluded))
                        break;
                    directory.setIsEmpty(true);
                    if (deletedDirectories) {
                        auto copy = std::make_unique<TLDirectoryItem>(directory);
                        copy->setUpdateFlags(1u << TLFSItemAttributeBackupFlags);
                        deletedDirectories->push_back(std::move(copy));
                    }
                    excluded = &directory;
                }
                directory.setUpdateFlags(1u << TLFSItemAttributeBackupFlags);
                collected.push_back(std::move(item));
                folder = parent;
            }
            _updateFSItems(collected, *_directoriesTable);
        }
    });
    if (status.ok())
        *pendingStats = stats;
    return status;
}

// ---- Folders with deleted content ----

TLBackupDBStatus TLBackupDBManager::updateEmptyDirs(QMap<QString, TLDirectoryItem> *emptyDirs, QList<TLDirectoryItem> *nonEmptyDirs)
{
    TL_PARAMETER_ASSERT(emptyDirs != nullptr);
    TL_PARAMETER_ASSERT(nonEmptyDirs != nullptr);
    QMap<QString, TLDirectoryItem> keep;
    QList<TLDirectoryItem> nonEmpty;
    const TLBackupDBStatus status = transaction(Q_FUNC_INFO, Access::Write, [&] {
        Database &db = connection();
        const QString files = QStringLiteral("SELECT COUNT(*) AS Count FROM %1 WHERE %1.ParentIdLo = ?1 AND %1.ParentIdHi = ?2")
                                  .arg(_deletedFilesTable->name());
        const QString folders = QStringLiteral("SELECT COUNT(*) AS Count FROM %1 WHERE %1.ParentIdLo = ?1 AND %1.ParentIdHi = ?2 "
                                               "AND (%1.BackupFlags & ?3) = 0")
                                    .arg(_deletedDirectoriesTable->name());
        for (auto it = emptyDirs->cbegin(); it != emptyDirs->cend(); ++it) {
            try {
                const quint64 id = it.value().directoryId();
                const auto count = [&](const QString &sql, QVariantList bindings) {
                    const Result<ResultSet> rows = db.query(sql, bindings);
                    if (!rows.ok() || rows.value().isEmpty())
                        raise(TLFormat::format(QStringLiteral("Cannot determine if the directory \"%@\" is empty. Reason: %@"),
                                               it.key(), rows.status().toString()));
                    return rows.value().row(0).integer(QStringLiteral("Count"));
                };
                const bool hasDeleted = count(files, {low(id), high(id)}) != 0 ||
                                        count(folders, {low(id), high(id), QVariant(Flags::backupFlagsIsEmptyMask())}) != 0;
                if (hasDeleted)
                    nonEmpty.append(it.value());
                else
                    keep.insert(it.key(), it.value());
            } catch (const TLException &) {
                TL_LOG_CAUGHT();
            }
        }
    });
    if (status.ok()) {
        *emptyDirs = keep;
        nonEmptyDirs->append(nonEmpty);
    }
    return status;
}
