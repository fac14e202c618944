/*
 * Keeps a backup plan's catalogue in one database: makes and upgrades its tables, looks after
 * their indexes, and reads items, names and totals back. The public table operations hand a lambda
 * to transaction(), and the underscore methods do the work inside it, raising an exception on
 * failure so that the steps before it are undone together. Reads build their SQL with numbered
 * placeholders, then go through runItemQuery() or runNamesQuery(), which also move the caller's
 * position through the table. Open must come first, since connection() raises while no database is
 * open. The staging tables (AuxFiles, AuxDirectories) are emptied at each opening that sets the
 * catalogue up, and their indexes can be dropped during bulk loading.
 */
#include "daemon/catalogue/TLBackupDBManager.h"

#include "daemon/catalogue/TLDatabaseSupport.h"
#include "daemon/catalogue/TLIdHalves.h"
#include "daemon/catalogue/TLTableEnumerator.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "platform/core/Logger.h"

#include <algorithm>
#include <limits>

using catalogue::storage::Column;
using catalogue::storage::IndexKind;
using catalogue::storage::Result;
using catalogue::storage::ResultSet;
using catalogue::storage::Status;
using catalogue::storage::TransactionMode;

namespace {

// Creation, dropping and the existence checks meet only through this name, for example
// "Files_Composite_IDX", so a change here would leave the index of an existing catalogue
// unrecognised.
QString compositeIndexName(const QString &table)
{
    return table + QStringLiteral("_Composite_IDX");
}

// For table Files and column Name this gives "Files_Name_IDX". createColumnIndex() is given no
// name, so this text has to agree with the name it chooses; otherwise present indexes are not
// skipped and drops miss their target.
QString columnIndexName(const QString &table, const QString &column)
{
    return table + u'_' + column + QStringLiteral("_IDX");
}

// lead (" WHERE " or " AND ") and the terms testing every bit of setFlags and none of resetFlags,
// their values appended to bindings; nothing when both are 0.
QString flagsCondition(const QString &table, quint32 setFlags, quint32 resetFlags, QVariantList *bindings, const QString &lead)
{
    // Each value is appended before its term is written, so bindings->size() is already its
    // placeholder number, whatever the caller bound earlier. With three values bound, setFlags 0x4
    // and resetFlags 0x1 give "(T.BackupFlags & ?4) = ?4 AND (T.BackupFlags & ?5) = 0" after the
    // lead.
    QStringList terms;
    if (setFlags != 0) {
        bindings->append(QVariant(setFlags));
        terms.append(QStringLiteral("(%1.BackupFlags & ?%2) = ?%2").arg(table).arg(bindings->size()));
    }
    if (resetFlags != 0) {
        bindings->append(QVariant(resetFlags));
        terms.append(QStringLiteral("(%1.BackupFlags & ?%2) = 0").arg(table).arg(bindings->size()));
    }
    return terms.isEmpty() ? QString() : lead + terms.join(QStringLiteral(" AND "));
}

} // namespace

// Only the table descriptions are made here. _db stays null until open(), which is why the methods
// reach it through connection() or test it first.
TLBackupDBManager::TLBackupDBManager()
    : _filesTable(TLFileItemTable::tableWithName(QStringLiteral("Files"), kTLFSItemTableTypeBackup)),
      _auxFilesTable(TLFileItemTable::tableWithName(QStringLiteral("AuxFiles"), kTLFSItemTableTypeAux)),
      _deletedFilesTable(TLFileItemTable::tableWithName(QStringLiteral("DeletedFiles"), kTLFSItemTableTypeDeleted)),
      _directoriesTable(TLDirectoryItemTable::tableWithName(QStringLiteral("Directories"), kTLFSItemTableTypeBackup)),
      _auxDirectoriesTable(TLDirectoryItemTable::tableWithName(QStringLiteral("AuxDirectories"), kTLFSItemTableTypeAux)),
      _deletedDirectoriesTable(
          TLDirectoryItemTable::tableWithName(QStringLiteral("DeletedDirectories"), kTLFSItemTableTypeDeleted)),
      _backupPlanStatisticsTable(TLBackupPlanStatisticsTable::tableWithName(QStringLiteral("Statistics"))),
      _failedTransfersTable(TLFailedTransfersTable::tableWithName(QStringLiteral("FailedTransfers")))
{
}

TLBackupDBManager::~TLBackupDBManager() = default;

// ---- The transaction pattern ----

void TLBackupDBManager::logCaught(const char *method, std::exception_ptr exception)
{
    platform::Logger &logger = platform::Logger::instance();
    if (logger.isEnabled(platform::LogLevel::Error))
        logger.error(__LINE__, QString(), QString::fromUtf8(method), TLException::caughtText(exception));
}

void TLBackupDBManager::raise(const QString &reason)
{
    // The reason goes in as an argument of "%@", not as the format itself, so a percent sign in an
    // error text or a path is not read as a placeholder.
    TLException::raiseFormat(kTLBackupDBManagerException, QStringLiteral("%@"), reason);
}

TLBackupDBManager::Database &TLBackupDBManager::connection()
{
    // Both tests are needed: _db is null before the first open() and after a failed one, while
    // close() leaves a Database object that is merely closed.
    if (!_db || !_db->isOpen())
        raise(QStringLiteral("The catalogue is not open"));
    return *_db;
}

void TLBackupDBManager::beginTransaction(Access access)
{
    if (!_db || !_db->isOpen())
        raise(QStringLiteral("Begin transaction failed. Reason: the catalogue is not open"));
    // Immediate asks for the write lock at the start, so a writer meets a lock conflict here and
    // not halfway through its changes. Deferred leaves locking to the first statement, which is
    // enough for a read.
    const Status status = _db->begin(access == Access::Write ? TransactionMode::Immediate : TransactionMode::Deferred);
    if (!status.ok())
        raise(TLFormat::format(QStringLiteral("Begin transaction failed. Reason: %@"), status.toString()));
}

void TLBackupDBManager::commitTransaction()
{
    const Status status = connection().commit();
    if (!status.ok())
        raise(TLFormat::format(QStringLiteral("Commit transaction failed. Reason: %@"), status.toString()));
}

void TLBackupDBManager::rollbackTransaction()
{
    // Uses _db directly and not connection(), because this runs while an exception is being
    // handled and the "not open" exception would take the place of the real cause.
    TLDatabaseSupport::rollbackTransaction(_db.get());
}

TLBackupDBStatus TLBackupDBManager::transaction(const char *method, Access access, const std::function<void()> &work)
{
    // The general form of transaction() carries a value, so work without one is wrapped to return
    // true, and only the status is passed on. The third argument is the value for a failed run, as
    // with the zeros given by the counting methods.
    return transaction(method, access, true, [&work] {
               work();
               return true;
           })
        .status();
}

bool TLBackupDBManager::isBusy()
{
    // The lock is given back at once, so the answer is a hint that may be out of date when the
    // caller reads it; it must not stand in for taking the lock. try_lock() is also allowed to
    // fail when nobody holds the mutex.
    if (!_mutex.try_lock())
        return true;
    _mutex.unlock();
    return false;
}

// ---- Opening ----

TLBackupDBStatus TLBackupDBManager::open(const QString &path, TLBackupPlanProperties &properties, bool updateProperties)
{
    // The mutex is held until the tables are ready, so no other locked call sees a half-made
    // catalogue. When a database is already open, the call returns a default status, ignores path
    // and leaves properties as they were.
    std::lock_guard lock(_mutex);
    if (_db && _db->isOpen())
        return TLBackupDBStatus();

    TLDatabaseSupport::ensureDatabaseFolder();
    _db = std::make_unique<Database>();
    const Status opened = _db->open(path);
    if (!opened.ok()) {
        // A database that cannot be opened leaves the method as an exception, unlike a failed
        // setup below, which comes back in the status. Callers have to handle both. The pointer is
        // reset so that the next open() starts afresh.
        _db.reset();
        KLOG_ERROR(TLFormat::format(QStringLiteral("Cannot open database at path %@. Reason: %@"), path, opened.toString()));
        TLException::raiseFormat(kTLBackupDBManagerException, QStringLiteral("Failed to open database at path %@"), path);
    }

    // The setup is one write transaction: tables, upgrades, statistics and the emptying of staging
    // rows are kept or undone together. When it fails, the rollback leaves the connection open and
    // _isOpened is still set, with the error in the returned status.
    TLBackupDBStatus status;
    try {
        try {
            beginTransaction(Access::Write);
            _initDB(properties, updateProperties);
            commitTransaction();
        } catch (...) {
            const std::exception_ptr exception = std::current_exception();
            logCaught(Q_FUNC_INFO, exception);
            rollbackTransaction();
            status = TLBackupDBStatus::fromException(exception);
        }
    } catch (...) {
        // Only what the handler above could not deal with: drop the connection.
        logCaught(Q_FUNC_INFO, std::current_exception());
        _db->close();
        _db.reset();
        return TLBackupDBStatus::fromException(std::current_exception());
    }
    _isOpened.store(true);
    return status;
}

void TLBackupDBManager::_initDB(TLBackupPlanProperties &properties, bool updateProperties)
{
    // The tables come first because everything after reads or writes them. updateProperties speaks
    // of the object in memory: when true, the stored statistics are loaded into properties; when
    // false, the properties are written to the table.
    _createTables(TLBackupDBTableAll);
    if (!updateProperties) {
        _updateBackupPlanStatistics(properties, *_backupPlanStatisticsTable);
    } else if (!_loadBackupPlanStatistics(properties, *_backupPlanStatisticsTable)) {
        // Failing the opening here would also undo the table upgrades and keep stale staging
        // rows, at every opening, while every later store would find no row to update: the
        // counters would never be kept again. Write the row back from the (unchanged) properties.
        KLOG_ERROR(TLFormat::format(QStringLiteral("The \"%@\" table is empty"), _backupPlanStatisticsTable->name()));
        _updateBackupPlanStatistics(properties, *_backupPlanStatisticsTable);
    }
    // Staging rows left by an interrupted scan are dropped, and the indexes a walk cut short by
    // a crash had dropped are made again.
    _clearTables(TLBackupDBTableAuxFiles | TLBackupDBTableAuxDirectories);
    // This comes after the clearing, so the indexes are built on empty tables: that is quick, and
    // leftover duplicate rows cannot make a unique index fail.
    _createMissingIndexesOnTable(*_auxFilesTable, true);
    _createMissingIndexesOnTable(*_auxDirectoriesTable, true);
}

void TLBackupDBManager::close()
{
    // The Database object is kept, closed. Later calls then fail in connection() with an
    // exception, and open() may be called again, as it tests isOpen() and puts a new object in
    // place.
    std::lock_guard lock(_mutex);
    if (_db)
        _db->close();
}

// ---- Tables and indexes ----

const TLFSItemTable *TLBackupDBManager::itemTableForMask(quint8 bit) const
{
    // Takes exactly one bit. The statistics and failed-transfers bits, or several bits at once,
    // give nullptr, so callers that dereference the answer have to sort those cases out
    // beforehand, as _clearTables() and _dropTables() do.
    switch (bit) {
    case TLBackupDBTableAuxFiles:
        return _auxFilesTable.get();
    case TLBackupDBTableAuxDirectories:
        return _auxDirectoriesTable.get();
    case TLBackupDBTableDeletedFiles:
        return _deletedFilesTable.get();
    case TLBackupDBTableDeletedDirectories:
        return _deletedDirectoriesTable.get();
    case TLBackupDBTableFiles:
        return _filesTable.get();
    case TLBackupDBTableDirectories:
        return _directoriesTable.get();
    default:
        return nullptr;
    }
}

void TLBackupDBManager::_createTables(quint8 mask)
{
    if (mask & TLBackupDBTableStatistics)
        _createBackupPlanStatisticsTable();
    if (mask & TLBackupDBTableFailedTransfers)
        _createFailedTransfersTable();
    // One bit at a time, since itemTableForMask() answers nothing for a combined mask. An item
    // table that already exists is not skipped: _createTable() brings its columns up to date.
    for (quint8 bit : {TLBackupDBTableFiles, TLBackupDBTableDirectories, TLBackupDBTableDeletedFiles,
                       TLBackupDBTableDeletedDirectories, TLBackupDBTableAuxFiles, TLBackupDBTableAuxDirectories}) {
        if (mask & bit)
            _createTable(*itemTableForMask(bit));
    }
}

bool TLBackupDBManager::_createTableIfMissing(const QString &name, const QList<Column> &definitions)
{
    // Answers true only when the table was made by this call. Callers use that to tell a new
    // table, which needs its first row or its indexes, from an existing one; a failure raises and
    // so is never mistaken for "already there".
    Database &db = connection();
    const Result<bool> exists = db.hasTable(name);
    if (!exists.ok())
        raise(TLFormat::format(QStringLiteral("Creation of table \"%@\" failed. Reason: %@"), name, exists.status().toString()));
    if (exists.value())
        return false;
    const Status created = db.createTable(name, definitions);
    if (!created.ok())
        raise(TLFormat::format(QStringLiteral("Creation of table \"%@\" failed. Reason: %@"), name, created.toString()));
    return true;
}

void TLBackupDBManager::_createBackupPlanStatisticsTable()
{
    const QString &name = _backupPlanStatisticsTable->name();
    if (!_createTableIfMissing(name, TLBackupPlanStatisticsTable::columnDefinitions()))
        return;
    // The first row of a new table gets row identifier 1, which every later read and write uses.
    const TLBackupPlanProperties fresh;
    // A failed insert is logged and not raised, so the opening goes on with an empty table.
    // _initDB() meets that case when it finds no statistics to load.
    if (!connection().insert(name, TLBackupPlanStatisticsTable::columns(), _backupPlanStatisticsTable->valuesForRow(fresh)).ok())
        KLOG_ERROR(TLFormat::format(QStringLiteral("Creation of table \"%@\" failed"), name));
}

void TLBackupDBManager::_createFailedTransfersTable()
{
    // The answer is not needed: this table gets no indexes and no first row here, and an existing
    // one keeps the columns it has.
    _createTableIfMissing(_failedTransfersTable->name(), TLFailedTransfersTable::columnDefinitions());
}

void TLBackupDBManager::_createTable(const TLFSItemTable &table)
{
    // An existing table goes to _upgradeTable() and returns, so the creation of all indexes below
    // is for new tables only.
    if (!_createTableIfMissing(table.name(), table.columnDefinitions())) {
        _upgradeTable(table);
        return;
    }
    try {
        _createIndexOnTable(table);
        _createCompositeIndexOnTable(table);
    } catch (...) {
        // A table left without its indexes would count as existing next time, and the upgrade path
        // restores only the composite one. The result of the drop is ignored so that the caller
        // sees the index error.
        connection().dropTable(table.name());
        throw;
    }
}

void TLBackupDBManager::_upgradeTable(const TLFSItemTable &table)
{
    // Compares the stored columns with the table's description, adds what is missing, drops what
    // is no longer described, and only then makes a missing composite index, which may need a
    // column added just before. It opens no transaction of its own: the caller's one undoes a
    // half-done upgrade.
    Database &db = connection();
    // Raises every time it is called, so the code after each check can take the operation as done,
    // including the use of present.value().
    const auto structureFailure = [&table](const Status &status) {
        const QString reason = TLFormat::format(QStringLiteral("Cannot update table \"%@\". Last error is \"%@\""),
                                                table.name(), status.toString());
        KLOG_ERROR(reason);
        TLException::raiseFormat(kTLUpdateTableStructureException, QStringLiteral("%@"), reason);
    };

    const Result<QList<Column>> present = db.columns(table.name());
    if (!present.ok())
        structureFailure(present.status());
    QStringList crtColumns;
    QList<TLFSItemTable::ColumnKind> crtKinds;
    for (const Column &column : present.value()) {
        crtColumns.append(column.name);
        crtKinds.append(column.kind);
    }
    QStringList toAdd;
    QList<TLFSItemTable::ColumnKind> kindsToAdd;
    QStringList toDrop;
    table.updateStructInfo(crtColumns, crtKinds, &toAdd, &kindsToAdd, &toDrop);

    for (qsizetype i = 0; i < toAdd.size(); ++i) {
        const QString &column = toAdd.at(i);
        const Status added = db.addColumn(table.name(), Column{column, kindsToAdd.at(i)});
        if (!added.ok())
            structureFailure(added);
        // Existing rows have nothing of their own for a new column, so the default is written to
        // all of them. An invalid QVariant means there is no default, and the column stays as
        // addColumn() left it.
        const QVariant value = TLFSItemTable::defaultColumnValue(column);
        if (!value.isValid())
            continue;
        // Table and column names cannot be bound as values, so they are put into the text; the
        // default itself is bound as ?1.
        const Result<qint64> filled =
            db.execute(QStringLiteral("UPDATE %1 SET %2 = ?1").arg(table.name(), column), {value});
        if (!filled.ok()) {
            const QString reason = TLFormat::format(
                QStringLiteral("Cannot set default value \"%@\" for the newly created column \"%@\" of table \"%@\". Last error is \"%@\""),
                value, column, table.name(), filled.status().toString());
            KLOG_ERROR(reason);
            TLException::raiseFormat(kTLUpdateInTableException, QStringLiteral("%@"), reason);
        }
    }
    for (const QString &column : toDrop) {
        const Status dropped = db.dropColumn(table.name(), column);
        if (!dropped.ok())
            structureFailure(dropped);
    }
    // The single-column indexes of an existing table are left as they are.
    if (!_existsCompositeIndexOnTable(table))
        _createCompositeIndexOnTable(table);
}

void TLBackupDBManager::_clearTables(quint8 mask)
{
    // _forgetWalkStaging() goes with every removal of the AuxFiles rows in bulk: here, in
    // _dropTables(), clearTable() and dropTable(). A new method that empties or drops that table
    // needs the same call.
    if (mask & TLBackupDBTableAuxFiles)
        _forgetWalkStaging();
    // The statistics bit is not in this list and is passed over without an error, so the single
    // row that later reads and writes rely on survives even a mask with all bits set.
    for (quint8 bit : {TLBackupDBTableAuxFiles, TLBackupDBTableAuxDirectories, TLBackupDBTableDeletedFiles,
                       TLBackupDBTableDeletedDirectories, TLBackupDBTableFiles, TLBackupDBTableDirectories,
                       TLBackupDBTableFailedTransfers}) {
        if (!(mask & bit))
            continue;
        // The failed-transfers table is picked first because itemTableForMask() answers nullptr
        // for its bit.
        const QString name = bit == TLBackupDBTableFailedTransfers ? _failedTransfersTable->name() : itemTableForMask(bit)->name();
        const Status cleared = connection().deleteAllRows(name);
        if (!cleared.ok())
            raise(TLFormat::format(QStringLiteral("Clear table \"%@\" failed. Reason: %@"), name, cleared.toString()));
    }
}

void TLBackupDBManager::_dropTables(quint8 mask)
{
    if (mask & TLBackupDBTableAuxFiles)
        _forgetWalkStaging();
    Database &db = connection();
    // The shift runs through 1, 2, 4 and so on to 128; the next one gives 256, which a quint8 cuts
    // to 0, and that ends the loop.
    for (quint8 bit = 1; bit != 0; bit <<= 1) {
        if (!(mask & bit))
            continue;
        QString name;
        if (bit == TLBackupDBTableStatistics)
            name = _backupPlanStatisticsTable->name();
        else if (bit == TLBackupDBTableFailedTransfers)
            name = _failedTransfersTable->name();
        else
            name = itemTableForMask(bit)->name();
        const Result<bool> exists = db.hasTable(name);
        // Three outcomes in one value: the error of the existence check, the result of the drop,
        // or a default status when there is no such table. A missing table is thus no failure, and
        // the same mask can be dropped twice.
        const Status dropped = !exists.ok() ? exists.status() : exists.value() ? db.dropTable(name) : Status();
        if (!dropped.ok())
            raise(TLFormat::format(QStringLiteral("Dropping table \"%@\" failed. Reason: %@"), name, dropped.toString()));
    }
}

void TLBackupDBManager::_createIndexOnTable(const TLFSItemTable &table, const QStringList &present)
{
    Database &db = connection();
    const auto create = [&](const QStringList &columns, IndexKind kind) {
        for (const QString &column : columns) {
            // Indexes named in present are skipped, so a partly indexed table can be completed.
            // The comparison ignores case, as SQL index names do. A new table passes no list,
            // having no indexes yet.
            if (present.contains(columnIndexName(table.name(), column), Qt::CaseInsensitive))
                continue;
            const Status status = db.createColumnIndex(table.name(), column, kind);
            if (!status.ok())
                raise(TLFormat::format(QStringLiteral("Index creation on table \"%@\" failed. Reason: %@"), table.name(),
                                       status.toString()));
        }
    };
    // Building a unique index fails when rows already hold duplicates in that column. For tables
    // filled without their indexes, this is where such duplicates show up, as an exception that
    // undoes the whole transaction.
    create(table.uniqueIndexColumns(), IndexKind::Unique);
    create(table.nonuniqueIndexColumns(), IndexKind::Plain);
}

void TLBackupDBManager::_dropIndexOnTable(const TLFSItemTable &table)
{
    // An index that is already gone does not matter here, so the method also serves tables of
    // which an earlier run dropped only some indexes. The composite index is left alone; it has
    // its own method, which does raise.
    Database &db = connection();
    for (const QStringList &columns : {table.uniqueIndexColumns(), table.nonuniqueIndexColumns()}) {
        for (const QString &column : columns)
            db.dropIndex(columnIndexName(table.name(), column)); // failures ignored
    }
}

void TLBackupDBManager::_createCompositeIndexOnTable(const TLFSItemTable &table)
{
    // An empty column list means that this kind of table has no composite index, so there is
    // nothing to do and nothing to report.
    if (table.compositeIndexColumns().isEmpty())
        return;
    const Status status =
        connection().createIndex(compositeIndexName(table.name()), table.name(), table.compositeIndexColumns(), IndexKind::Plain);
    if (!status.ok())
        raise(TLFormat::format(QStringLiteral("Composite index creation on table \"%@\" failed. Reason: %@"), table.name(),
                               status.toString()));
}

void TLBackupDBManager::_dropCompositeIndexOnTable(const TLFSItemTable &table)
{
    // Unlike the single-column drops, a failure here raises, so callers check with
    // _existsCompositeIndexOnTable() before calling.
    const Status status = connection().dropIndex(compositeIndexName(table.name()));
    if (!status.ok())
        raise(TLFormat::format(QStringLiteral("Dropping composite index on table \"%@\" failed. Reason: %@"), table.name(),
                               status.toString()));
}

void TLBackupDBManager::_createMissingIndexesOnTable(const TLFSItemTable &table, bool singleColumns)
{
    // The names are read once and serve both steps. The composite index made in between is not in
    // the list, which does no harm, because the second step looks only for single-column names.
    const Result<QStringList> names = connection().indexNames(table.name());
    if (!names.ok())
        raise(TLFormat::format(QStringLiteral("Index creation on table \"%@\" failed. Reason: %@"), table.name(),
                               names.status().toString()));
    if (!table.compositeIndexColumns().isEmpty() && !names.value().contains(compositeIndexName(table.name()), Qt::CaseInsensitive))
        _createCompositeIndexOnTable(table);
    if (singleColumns)
        _createIndexOnTable(table, names.value());
}

bool TLBackupDBManager::_existsCompositeIndexOnTable(const TLFSItemTable &table)
{
    const Result<QStringList> names = connection().indexNames(table.name());
    if (!names.ok())
        raise(TLFormat::format(QStringLiteral("Composite index creation on table \"%@\" failed. Reason: %@"), table.name(),
                               names.status().toString()));
    // Also false for a table that has no composite columns. _upgradeTable() then calls the
    // creation, which returns without doing anything.
    return names.value().contains(compositeIndexName(table.name()), Qt::CaseInsensitive);
}

TLBackupDBStatus TLBackupDBManager::clearTables(quint8 mask)
{
    // The mask is one transaction: if clearing one table fails, those cleared before it get their
    // rows back.
    return transaction(Q_FUNC_INFO, Access::Write, [&] { _clearTables(mask); });
}

TLBackupDBStatus TLBackupDBManager::createTables(quint8 mask)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] { _createTables(mask); });
}

TLBackupDBStatus TLBackupDBManager::dropTables(quint8 mask)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] { _dropTables(mask); });
}

TLBackupDBStatus TLBackupDBManager::createTable(const TLFSItemTable &table)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] { _createTable(table); });
}

TLBackupDBStatus TLBackupDBManager::clearTable(const TLFSItemTable &table)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        // Compared by name and not by address, because the caller may pass another object that
        // describes the same table.
        if (table.name() == _auxFilesTable->name())
            _forgetWalkStaging();
        const Status cleared = connection().deleteAllRows(table.name());
        if (!cleared.ok())
            raise(TLFormat::format(QStringLiteral("Clear table \"%@\" failed. Reason: %@"), table.name(), cleared.toString()));
    });
}

TLBackupDBStatus TLBackupDBManager::dropTable(const TLFSItemTable &table)
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        if (table.name() == _auxFilesTable->name())
            _forgetWalkStaging();
        // Goes straight to the drop without asking whether the table exists, unlike _dropTables(),
        // which takes a missing table as success.
        const Status dropped = connection().dropTable(table.name());
        if (!dropped.ok())
            raise(TLFormat::format(QStringLiteral("Dropping table \"%@\" failed. Reason: %@"), table.name(), dropped.toString()));
    });
}

TLBackupDBStatus TLBackupDBManager::createIndexOnAuxTables()
{
    // Only the single-column indexes are made, and no list of present ones is passed; the
    // counterpart is dropIndexOnAuxTables(). restoreStagingIndexes() is the form that first looks
    // at what is there.
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        _createIndexOnTable(*_auxFilesTable);
        _createIndexOnTable(*_auxDirectoriesTable);
    });
}

TLBackupDBStatus TLBackupDBManager::dropIndexOnAuxTables()
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        _dropIndexOnTable(*_auxFilesTable);
        _dropIndexOnTable(*_auxDirectoriesTable);
    });
}

TLBackupDBStatus TLBackupDBManager::beginBulkStaging()
{
    // First step of a bulk load: rows go in faster with no index to keep up. indexStagedRows()
    // then makes the composite indexes for searching the staged rows, and restoreStagingIndexes()
    // adds the rest. If the process ends in between, the setup in open() makes the missing indexes
    // again.
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        // The two members point to different classes, and a braced list needs one element type,
        // hence the casts to the common base.
        for (const TLFSItemTable *table : {static_cast<const TLFSItemTable *>(_auxFilesTable.get()), static_cast<const TLFSItemTable *>(_auxDirectoriesTable.get())}) {
            _dropIndexOnTable(*table);
            // The composite drop raises on failure, so it is tried only when the index is there.
            // That lets this call follow a load that stopped halfway.
            if (_existsCompositeIndexOnTable(*table))
                _dropCompositeIndexOnTable(*table);
        }
    });
}

TLBackupDBStatus TLBackupDBManager::indexStagedRows()
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        // With false, only the composite index is made; the single-column ones stay away until
        // restoreStagingIndexes(), so rows staged later do not pay for them.
        _createMissingIndexesOnTable(*_auxFilesTable, false);
        _createMissingIndexesOnTable(*_auxDirectoriesTable, false);
    });
}

TLBackupDBStatus TLBackupDBManager::restoreStagingIndexes()
{
    return transaction(Q_FUNC_INFO, Access::Write, [&] {
        _createMissingIndexesOnTable(*_auxFilesTable, true);
        _createMissingIndexesOnTable(*_auxDirectoriesTable, true);
    });
}

// ---- The query runner and the reads by flags and pages ----

TLFSItemList TLBackupDBManager::runItemQuery(QString sql, QVariantList bindings, const TLFSItemTable &table,
                                             quint64 *recordUID, quint32 limit, quint32 attributes)
{
    if (limit != kNoLimit) {
        // The limit takes the next free placeholder, after whatever the caller and
        // flagsCondition() bound: with five values already there it becomes ?6. The number is
        // worked out before the append, hence the + 1.
        sql += QStringLiteral(" LIMIT ?%1").arg(bindings.size() + 1);
        bindings.append(QVariant(limit));
    }
    const QString rowIdColumn = table.name() + QStringLiteral(".ROWID");
    TLFSItemList items;
    const Status status = connection().queryEach(sql, bindings, [&](const ResultRow &row) {
        if (recordUID) {
            // The position ends as the highest row id read, while the paged statements start at
            // ROWID >= position. To go on, a caller therefore asks from one more: after rows 5, 9
            // and 12 the position is 12 and the next page starts at 13. A page without rows leaves
            // it unchanged.
            const auto rowId = static_cast<quint64>(row.integer(rowIdColumn));
            if (rowId > *recordUID)
                *recordUID = rowId;
        }
        items.push_back(table.fsItemWithRow(row, attributes));
        return true;
    });
    if (!status.ok())
        raise(TLFormat::format(QStringLiteral("Cannot fetch fsitems from table \"%@\". Reason: %@"), table.name(),
                               status.toString()));
    return items;
}

TLFSItemList TLBackupDBManager::_fsItemsWithQuery(QString sql, QVariantList bindings, const TLFSItemTable &table,
                                                  quint32 limit, bool transLock)
{
    // With transLock false the caller must already hold the lock and be inside a transaction,
    // since nothing is taken here.
    if (!transLock)
        return runItemQuery(std::move(sql), std::move(bindings), table, nullptr, limit, TLFSItemTable::kAllAttributes);
    return lockedTransaction(Q_FUNC_INFO, Access::Read, [&] {
        return runItemQuery(std::move(sql), std::move(bindings), table, nullptr, limit, TLFSItemTable::kAllAttributes);
    });
}

TLFSItemList TLBackupDBManager::_fsItemsWithQuery(QString sql, QVariantList bindings, const TLFSItemTable &table,
                                                  quint64 *recordUID, quint32 limit, quint32 attributes)
{
    return lockedRead(Q_FUNC_INFO, [&] {
        // The caller's position changes only when the page is read whole.
        quint64 position = *recordUID;
        // The text and the bindings are moved into the query, so this lambda can be run only once;
        // repeating it would need copies.
        TLFSItemList items = runItemQuery(std::move(sql), std::move(bindings), table, &position, limit, attributes);
        *recordUID = position;
        return items;
    });
}

// The clamp comes before the cast because a plain cast would turn 2^64 - 1 into -1, and ROWID >=
// -1 would match ordinary rows instead of none.
QVariant TLBackupDBManager::rowIdBinding(quint64 recordUID)
{
    // Row identifiers fit in 63 bits; a position past them matches nothing.
    return QVariant(static_cast<qint64>(std::min<quint64>(recordUID, std::numeric_limits<qint64>::max())));
}

TLFSItemList TLBackupDBManager::getFSItemsFromTableHavingBackupFlags(const TLFSItemTable &table, quint32 flags, quint32 limit)
{
    const QString &t = table.name();
    // All the bits of flags have to be set. With flags 0 the test becomes 0 = 0 and every row
    // passes.
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE (%1.BackupFlags & ?1) = ?1 ORDER BY %1.ROWID").arg(t);
    return _fsItemsWithQuery(sql, {QVariant(flags)}, table, limit, true);
}

TLFSItemList TLBackupDBManager::getFSItemsFromTableHavingBackupFlags(const TLFSItemTable &table, quint32 setFlags,
                                                                     quint32 resetFlags, quint64 *recordUID, quint32 limit)
{
    TL_PARAMETER_ASSERT(recordUID != nullptr);
    const QString &t = table.name();
    QString sql = QStringLiteral("SELECT * FROM %1 WHERE %1.ROWID >= ?1").arg(t);
    // The start position is ?1, so the flag values follow as ?2 and ?3.
    QVariantList bindings = {rowIdBinding(*recordUID)};
    sql += flagsCondition(t, setFlags, resetFlags, &bindings, QStringLiteral(" AND "));
    // Paging depends on this order: the limit then cuts off only rows with higher ids than those
    // read. In another order the position could jump over rows that were never returned.
    sql += QStringLiteral(" ORDER BY %1.ROWID").arg(t);
    return _fsItemsWithQuery(sql, bindings, table, recordUID, limit, TLFSItemTable::kAllAttributes);
}

TLBackupDBManager::ChildrenStatement TLBackupDBManager::childrenStatement(const TLFSItemTable &table, quint64 parentId,
                                                                         quint32 setFlags, quint32 resetFlags,
                                                                         quint64 recordUID, quint32 attributes,
                                                                         bool namesOnly)
{
    const QString &t = table.name();
    ChildrenStatement statement;
    if (namesOnly) {
        // runNamesQuery() reads these columns by number, name 0 and row id 1, so their order must
        // not change.
        statement.sql = QStringLiteral("SELECT %1.Name, %1.ROWID FROM %1").arg(t);
    } else if (attributes != TLFSItemTable::kAllAttributes) {
        // A walk that needs a few fields of many rows reads only their columns (attributes
        // holds the parent id and name: see getFSItemsFromTableHavingParentIdAndSetBackupFlags).
        statement.sql = QStringLiteral("SELECT ");
        // Each column brings its own trailing comma and ROWID closes the list, so the statement is
        // well formed for any number of columns. The row id is selected because the position is
        // taken from it.
        for (const QString &column : table.columnsForFSItemAttributes(attributes))
            statement.sql += t + u'.' + column + QStringLiteral(", ");
        statement.sql += QStringLiteral("%1.ROWID FROM %1").arg(t);
    } else {
        statement.sql = QStringLiteral("SELECT * FROM %1").arg(t);
    }
    // The low half's index, as for a folder's children (itemStatements()): the high half of
    // folder ids is shared by many folders.
    statement.sql += QStringLiteral(" WHERE %1.ParentIdLo = ?1 AND +%1.ParentIdHi = ?2 AND %1.ROWID >= ?3").arg(t);
    // These fill ?1 to ?3 of the condition above, and the flags go on from ?4. An id of
    // 0x0000000500000007 is looked for as low half 7 and high half 5. The unary plus before
    // ParentIdHi changes no value; it keeps the query planner from using an index on that column.
    statement.bindings = {TLIdHalves::low(parentId), TLIdHalves::high(parentId), rowIdBinding(recordUID)};
    statement.sql += flagsCondition(t, setFlags, resetFlags, &statement.bindings, QStringLiteral(" AND "));
    statement.sql += QStringLiteral(" ORDER BY %1.ROWID").arg(t);
    return statement;
}

TLFSItemList TLBackupDBManager::getFSItemsFromTableHavingParentIdAndSetBackupFlags(const TLFSItemTable &table, quint64 parentId,
                                                                                  quint32 setFlags, quint32 resetFlags,
                                                                                  quint64 *recordUID, quint32 limit,
                                                                                  quint32 attributes)
{
    TL_PARAMETER_ASSERT(recordUID != nullptr);
    // A walk that needs a few fields of many rows reads only their columns, and the parent id
    // and name always.
    if (attributes != TLFSItemTable::kAllAttributes)
        attributes |= (1u << TLFSItemAttributeParentIdLo) | (1u << TLFSItemAttributeParentIdHi) | (1u << TLFSItemAttributeName);
    // The widened attributes go to the statement and to the reading of rows alike. If the two
    // differed, the reader would look for columns that were not selected.
    ChildrenStatement statement = childrenStatement(table, parentId, setFlags, resetFlags, *recordUID, attributes, false);
    return _fsItemsWithQuery(std::move(statement.sql), std::move(statement.bindings), table, recordUID, limit, attributes);
}

std::size_t TLBackupDBManager::runNamesQuery(ChildrenStatement statement, const TLFSItemTable &table, quint64 *recordUID,
                                             quint32 limit, std::vector<QString> &names)
{
    if (limit != kNoLimit) {
        statement.sql += QStringLiteral(" LIMIT ?%1").arg(statement.bindings.size() + 1);
        statement.bindings.append(QVariant(limit));
    }
    // The caller's position and list change only when the page is read whole.
    const std::size_t before = names.size();
    quint64 position = *recordUID;
    const Status status = connection().queryEachInPlace(statement.sql, statement.bindings, [&](const Database::RowInPlace &row) {
        names.push_back(row.text(0));
        position = std::max(position, static_cast<quint64>(row.integer(1)));
        return true;
    });
    if (!status.ok()) {
        // Names are appended to the caller's list while rows arrive, so a read that breaks off has
        // to cut the list back to its earlier length before raising.
        names.resize(before);
        raise(TLFormat::format(QStringLiteral("Cannot fetch names from table \"%@\". Reason: %@"), table.name(),
                               status.toString()));
    }
    *recordUID = position;
    // Counts only the names added by this call. With a limit, fewer than that limit means that no
    // matching row was left when the page was read.
    return names.size() - before;
}

std::size_t TLBackupDBManager::getNamesFromTableHavingParentIdAndSetBackupFlags(const TLFSItemTable &table, quint64 parentId,
                                                                            quint32 setFlags, quint64 *recordUID,
                                                                            quint32 limit, std::vector<QString> &names)
{
    TL_PARAMETER_ASSERT(recordUID != nullptr);
    // The statement is built before the lock is taken, as it needs only the table description and
    // the caller's position. No reset flags are given, so rows are chosen by setFlags alone.
    ChildrenStatement statement = childrenStatement(table, parentId, setFlags, 0, *recordUID, TLFSItemTable::kAllAttributes, true);
    return lockedRead(Q_FUNC_INFO, [&] { return runNamesQuery(std::move(statement), table, recordUID, limit, names); });
}

// Reads one page from each of several tables for the same parent in a single read transaction, so
// the lists show the same state of the catalogue. Either every page succeeds or the lists and
// positions are as before the call.
void TLBackupDBManager::getChildrenPages(quint64 parentId, std::vector<ChildrenPage> &pages, quint32 limit)
{
    std::vector<ChildrenStatement> statements;
    // What each list held before, so that a failed read leaves them as they were, and where each
    // read goes on, taken only once every read went through.
    std::vector<std::size_t> before;
    std::vector<quint64> positions;
    for (const ChildrenPage &page : pages) {
        // Exactly one of names and items must be given: the comparison is false both when neither
        // is set and when both are, and the code below tests names alone to choose between them.
        TL_PARAMETER_ASSERT(page.table != nullptr && (page.names != nullptr) != (page.items != nullptr));
        statements.push_back(childrenStatement(*page.table, parentId, page.setFlags, page.resetFlags, page.position,
                                               TLFSItemTable::kAllAttributes, page.names != nullptr));
        before.push_back(page.names ? page.names->size() : page.items->size());
        positions.push_back(page.position);
    }
    try {
        lockedTransaction(Q_FUNC_INFO, Access::Read, [&] {
            for (std::size_t i = 0; i < pages.size(); ++i) {
                ChildrenPage &page = pages[i];
                if (page.names) {
                    page.read = runNamesQuery(std::move(statements[i]), *page.table, &positions[i], limit, *page.names);
                } else {
                    // Items are read into a list of their own and then moved over, whereas names
                    // go straight into the caller's list. The recovery below handles both, as it
                    // cuts every list to its old length.
                    TLFSItemList items = runItemQuery(std::move(statements[i].sql), std::move(statements[i].bindings),
                                                      *page.table, &positions[i], limit, TLFSItemTable::kAllAttributes);
                    page.read = items.size();
                    for (TLFSItemPtr &item : items)
                        page.items->push_back(std::move(item));
                }
            }
            // The value is not used; lockedTransaction() passes on what its work returns, and this
            // work fills the pages instead.
            return 0;
        });
    } catch (...) {
        // Pages read before the failing one are undone too: if the third of three fails, the first
        // two lists also go back to their old length and their read counts to 0. The exception
        // then goes on to the caller.
        for (std::size_t i = 0; i < pages.size(); ++i) {
            pages[i].read = 0;
            if (pages[i].names)
                pages[i].names->resize(before[i]);
            else
                pages[i].items->resize(before[i]);
        }
        throw;
    }
    // Each position is now the highest row id read, or unchanged for an empty page. The start is
    // inclusive, so the caller adds one before asking for the next page.
    for (std::size_t i = 0; i < pages.size(); ++i)
        pages[i].position = positions[i];
}

TLFSItemList TLBackupDBManager::getFSItemsFromTableForAttributes(const TLFSItemTable &table, quint32 attributes,
                                                                 bool cacheAllData, quint64 *recordUID, quint32 limit)
{
    Q_UNUSED(cacheAllData);
    TL_PARAMETER_ASSERT(recordUID != nullptr);
    const QString &t = table.name();
    QString sql = QStringLiteral("SELECT ");
    // Only the columns behind the requested attribute bits are read, and the same bits tell the
    // row reader which fields to fill. The parent id and name are not added here, unlike in
    // getFSItemsFromTableHavingParentIdAndSetBackupFlags().
    for (const QString &column : table.columnsForFSItemAttributes(attributes))
        sql += t + u'.' + column + QStringLiteral(", ");
    sql += QStringLiteral("%1.ROWID FROM %1 WHERE %1.ROWID >= ?1 ORDER BY %1.ROWID").arg(t);
    return _fsItemsWithQuery(sql, {rowIdBinding(*recordUID)}, table, recordUID, limit, attributes);
}

std::unique_ptr<TLTableEnumerator> TLBackupDBManager::tableEnumeratorWithTable(const TLFSItemTable &table, quint32 attributes,
                                                                               bool cacheAllData)
{
    return TLTableEnumerator::tableEnumeratorWithDBManager(*this, table, attributes, cacheAllData);
}

std::unique_ptr<TLTableEnumerator> TLBackupDBManager::tableEnumeratorWithTable(const TLFSItemTable &table, bool cacheAllData)
{
    return tableEnumeratorWithTable(table, TLFSItemTable::kAllAttributes, cacheAllData);
}

// ---- Counts and sizes ----

TLBackupDBResult<quint32> TLBackupDBManager::numberOfFSItemsFromTable(const TLFSItemTable &table, quint32 setFlags,
                                                                      quint32 resetFlags)
{
    return transaction(Q_FUNC_INFO, Access::Read, quint32{0}, [&] {
        QVariantList bindings;
        // With both flag sets 0 the condition is empty, so there is no WHERE and the whole table
        // is counted.
        const QString sql = QStringLiteral("SELECT COUNT(*) AS Count FROM %1").arg(table.name()) +
                            flagsCondition(table.name(), setFlags, resetFlags, &bindings, QStringLiteral(" WHERE "));
        const Result<ResultSet> rows = connection().query(sql, bindings);
        // COUNT(*) gives one row even for an empty table, so a result without rows is treated as a
        // failure and not as a count of 0.
        if (!rows.ok() || rows.value().isEmpty())
            raise(TLFormat::format(QStringLiteral("Count fsitems failed. Reason: %@"), rows.status().toString()));
        return static_cast<quint32>(rows.value().row(0).integer(QStringLiteral("Count")));
    });
}

TLBackupDBResult<quint64> TLBackupDBManager::sizeOfFSItemsFromTable(const TLFSItemTable &table, quint32 setFlags,
                                                                    quint32 resetFlags)
{
    // Folder rows carry no sizes.
    if (!(table.columnMask() & (1u << TLFSItemAttributeSizeLo)))
        return quint64{0};
    return transaction(Q_FUNC_INFO, Access::Read, quint64{0}, [&] {
        // Each half is summed on its own, so the sums stay exact whatever the row count.
        const QString &t = table.name();
        QVariantList bindings;
        // The resource fork counts towards the size as well as the data. Folder tables lack these
        // columns, which is why they have left the method with 0 already, without a lock or a
        // query.
        const QString sql = QStringLiteral("SELECT SUM(%1.SizeLo) AS SizeLo, SUM(%1.SizeHi) AS SizeHi, SUM(%1.ResForkSizeLo) AS "
                                           "ResForkSizeLo, SUM(%1.ResForkSizeHi) AS ResForkSizeHi FROM %1")
                                .arg(t) +
                            flagsCondition(t, setFlags, resetFlags, &bindings, QStringLiteral(" WHERE "));
        const Result<ResultSet> rows = connection().query(sql, bindings);
        if (!rows.ok() || rows.value().isEmpty())
            raise(TLFormat::format(QStringLiteral("Size of fsitems failed. Reason: %@"), rows.status().toString()));
        const ResultRow &row = rows.value().row(0);
        const auto sum = [&row](const char *column) { return static_cast<quint64>(row.integer(QString::fromLatin1(column))); };
        // The high sum is shifted only after adding up. Sizes 4294967306 (high 1, low 10) and
        // 4294967295 (high 0) give a low sum of 4294967305 and a high sum of 1: 4294967305 +
        // 4294967296 = 8589934601, with the carry between the halves handled by the 64-bit
        // addition.
        return sum("SizeLo") + (sum("SizeHi") << 32) + sum("ResForkSizeLo") + (sum("ResForkSizeHi") << 32);
    });
}

TLBackupDBResult<TLBackupDBManager::PendingTotals> TLBackupDBManager::pendingTotalsFromTable(const TLFileItemTable &table,
                                                                                           quint32 pendingFlags,
                                                                                           quint32 failedFlags,
                                                                                           quint32 leftOutFlags)
{
    return transaction(Q_FUNC_INFO, Access::Read, PendingTotals{}, [&] {
        // One group for the rows without a failed bit, one for those with all of them (a row
        // may be in both when failedFlags is 0, as it is counted by both forms then).
        const QString &t = table.name();
        // One statement gives both totals, so they describe the same moment. With failedFlags 0x6,
        // a row with neither bit is NotFailed, one with both is Failed, and one with only 0x2 is
        // counted in neither. A leftOutFlags of 0 switches that test off; otherwise a row is left
        // out only when it has all of those bits.
        const QString sql =
            QStringLiteral("SELECT (%1.BackupFlags & ?2) = 0 AS NotFailed, (%1.BackupFlags & ?2) = ?2 AS Failed, "
                           "COUNT(*) AS Count, SUM(%1.SizeLo) AS SizeLo, SUM(%1.SizeHi) AS SizeHi, "
                           "SUM(%1.ResForkSizeLo) AS ResForkSizeLo, SUM(%1.ResForkSizeHi) AS ResForkSizeHi FROM %1 "
                           "WHERE (%1.BackupFlags & ?1) = ?1 AND (?3 = 0 OR (%1.BackupFlags & ?3) <> ?3) "
                           "GROUP BY NotFailed, Failed")
                .arg(t);
        const Result<ResultSet> rows =
            connection().query(sql, {QVariant(pendingFlags), QVariant(failedFlags), QVariant(leftOutFlags)});
        // An empty result is no error here: with GROUP BY, no matching rows means no groups, and
        // the totals stay 0.
        if (!rows.ok())
            raise(TLFormat::format(QStringLiteral("Count fsitems failed. Reason: %@"), rows.status().toString()));
        PendingTotals totals;
        for (const ResultRow &row : rows.value()) {
            const auto sum = [&row](const char *column) { return static_cast<quint64>(row.integer(QString::fromLatin1(column))); };
            const auto count = static_cast<quint32>(row.integer(QStringLiteral("Count")));
            const quint64 bytes = sum("SizeLo") + (sum("SizeHi") << 32) + sum("ResForkSizeLo") + (sum("ResForkSizeHi") << 32);
            // Two separate tests and not an else: with failedFlags 0 both columns are true for
            // each row, and its group has to be added to both totals.
            if (row.integer(QStringLiteral("NotFailed")) != 0) {
                totals.count += count;
                totals.bytes += bytes;
            }
            if (row.integer(QStringLiteral("Failed")) != 0) {
                totals.failedCount += count;
                totals.failedBytes += bytes;
            }
        }
        return totals;
    });
}
