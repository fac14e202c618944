#pragma once

#include "daemon/catalogue/storage/Column.h"
#include "daemon/catalogue/storage/Result.h"
#include "daemon/catalogue/storage/ResultSet.h"
#include "daemon/catalogue/storage/Status.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace catalogue::storage {

class StatementCache;

enum class TransactionMode {
    Deferred,  // locks are taken by the first read and the first write
    Immediate, // the write lock is taken at once
    Exclusive, // as Immediate under write-ahead logging
};

enum class IndexKind { Plain, Unique };

// One connection to one SQLite database file: the thin layer that the catalogue, the directory
// mapping and the master database are built on.
//
// Tables made here carry a first column "ROWID", the integer primary key (so the row identifier
// of a row, 64-bit, larger than every one present when the row is added, until the largest
// possible one is taken, when SQLite picks a free one at random), and have the kind of
// each column recorded in a registry table of the layer's own in the same file, which
// tableNames() leaves out. Tables made by other means are listed too, their kinds taken from
// their declared types.
//
// Values are always bound, never written into statement text. A QVariant is stored by its type:
// an invalid QVariant as null; bool and the integer types as a 64-bit integer (an unsigned value
// above the signed range is refused); float and double as a real; QString as text; QByteArray
// as bytes; any other type is refused with SQLITE_MISMATCH. Values read back keep SQLite's kind
// (see ResultRow). Table, column and index names are checked with sqltext::isValidIdentifier()
// and refused with SQLITE_MISUSE when malformed; "ROWID" is the layer's own and cannot be
// declared, added or removed.
//
// A result column that comes straight from a table column is named table + "." + column
// ("Files.ParentIdLo", also in joins); any other column by its own name ("COUNT(*) AS Count"
// gives "Count").
//
// The file is opened in write-ahead-log journal mode with synchronous=NORMAL and a busy time-out
// (one second unless told otherwise). Its folder, when missing, is created 0700; the file is
// created 0600 and an existing file of ours is set to 0600, and SQLite gives its -wal and -shm
// files the mode of the database file. The path is opened one component at a time from "/",
// never through a symbolic link (SQLite refuses a path with a link anywhere in it), so such a
// link is refused before any folder or file is made.
//
// Errors: every operation answers a Status (or a Result holding one beside the answer), so a
// failure is never taken for an empty answer; lastError() repeats the status of the latest
// operation. Nothing is logged on failure: callers log what they want.
//
// Statements are prepared once per connection and kept by their text (up to 64 of them), so a
// statement repeated with other values, such as an insert into the same table and columns, is
// not compiled again.
//
// Thread-safety: none. A connection is used by one thread at a time; the owner serialises all
// use (the catalogue managers hold their lock around every use). Different connections, to the
// same file or not, may be used from different threads at once.
class Database {
public:
    static constexpr int kDefaultBusyTimeoutMs = 1000;

    Database();
    // Closes the connection; an open transaction is rolled back.
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens the database file at path, creating it (and its missing folders) when absent. Closes
    // any connection this object had first. A path with a symbolic link in any component fails
    // with SQLITE_CANTOPEN_SYMLINK, nothing made; a file that is not a database, or a database
    // that cannot be switched to write-ahead logging, fails too, and the object stays closed.
    // busyTimeoutMs is how long a statement waits for a lock another connection holds before it
    // fails with SQLITE_BUSY.
    Status open(const QString &path, int busyTimeoutMs = kDefaultBusyTimeoutMs);
    // Closes the connection (rolling back an open transaction). Harmless when closed.
    void close();
    bool isOpen() const { return _db != nullptr; }
    // The absolute path of the open file; empty when closed.
    const QString &path() const { return _path; }
    // The status of the latest operation: ok when it succeeded.
    const Status &lastError() const { return _lastError; }
    Status setBusyTimeout(int milliseconds);

    // Schema. Each change below is atomic: inside a caller's transaction it is one savepoint,
    // otherwise one transaction of its own.

    // The names of the tables, in name order, without SQLite's own and the registry of kinds.
    Result<QStringList> tableNames();
    Result<bool> hasTable(const QString &table);
    // The columns of table in table order with their kinds, "ROWID" first for a table made here.
    // A table that does not exist is a failure.
    Result<QList<Column>> columns(const QString &table);
    // Makes table with "ROWID" and then the given columns, recording their kinds.
    Status createTable(const QString &table, const QList<Column> &columns);
    // Removes table, its indexes and its recorded kinds.
    Status dropTable(const QString &table);
    // Adds a column (null in every existing row) and records its kind.
    Status addColumn(const QString &table, const Column &column);
    // Removes a column, keeping every row with its row identifier and its other values. The
    // indexes that cover the column are removed with it; the other indexes stay.
    Status dropColumn(const QString &table, const QString &column);
    // Deletes every row of table.
    Status deleteAllRows(const QString &table);
    // An index named table + "_" + column + "_IDX" over one column.
    Status createColumnIndex(const QString &table, const QString &column, IndexKind kind);
    // An index named name over columns, in that order.
    Status createIndex(const QString &name, const QString &table, const QStringList &columns, IndexKind kind);
    Status dropIndex(const QString &name);
    // The names of table's indexes (SQLite's automatic ones left out), in name order.
    Result<QStringList> indexNames(const QString &table);

    // Rows.

    // Adds one row: values[i] goes into columns[i] (both lists the same length; no columns makes
    // a row of nulls). Answers the new row identifier.
    Result<qint64> insert(const QString &table, const QStringList &columns, const QVariantList &values);
    // Sets columns of the row whose identifier is rowId. Answers the number of rows changed:
    // 0 when there is no such row.
    Result<qint64> update(const QString &table, qint64 rowId, const QStringList &columns, const QVariantList &values);
    // Deletes the row whose identifier is rowId. Answers the number of rows deleted (0 or 1).
    Result<qint64> deleteRow(const QString &table, qint64 rowId);

    // Statements. sql is one statement of the caller's fixed text with parameters ("?" or "?N")
    // for every value; bindings gives a value for each, in order (a count that differs from the
    // statement's parameters fails with SQLITE_RANGE). Text holding a second statement is refused.

    // Runs a statement and answers all its rows.
    Result<ResultSet> query(const QString &sql, const QVariantList &bindings = {});
    // Runs a statement and hands its rows one by one to handler, which answers false to stop.
    // The handler may run other statements on this connection.
    using RowHandler = std::function<bool(const ResultRow &row)>;
    Status queryEach(const QString &sql, const QVariantList &bindings, const RowHandler &handler);
    // A row read in place, for readers of a few columns of many rows: no value is made of a
    // column the handler does not ask for, nor a row of them. Valid only while the handler runs.
    class RowInPlace {
    public:
        // The column's value as a signed 64-bit integer, as SQLite converts it; 0 when null.
        qint64 integer(int column) const;
        // The column's text as ResultRow reads it (an initial U+FEFF kept); a null string when
        // the column is null.
        QString text(int column) const;

    private:
        friend class Database;
        explicit RowInPlace(sqlite3_stmt *statement) : _statement(statement) {}
        sqlite3_stmt *_statement;
    };
    // As queryEach(), the rows read in place.
    using RowInPlaceHandler = std::function<bool(const RowInPlace &row)>;
    Status queryEachInPlace(const QString &sql, const QVariantList &bindings, const RowInPlaceHandler &handler);
    // Runs a statement to its end, ignoring rows. Answers the number of rows it inserted,
    // updated or deleted.
    Result<qint64> execute(const QString &sql, const QVariantList &bindings = {});

    // Transactions.

    // Begins a transaction. Fails (leaving no transaction open) when another connection holds the
    // lock the mode needs beyond the busy time-out: under write-ahead logging, Immediate and
    // Exclusive need the write lock, while Deferred takes its locks later, at the first read and
    // the first write (a write then fails with SQLITE_BUSY instead). Fails, leaving it untouched,
    // when a transaction is already open.
    Status begin(TransactionMode mode = TransactionMode::Deferred);
    // Commits. On failure (SQLITE_BUSY when readers hold old pages too long) the transaction is
    // still open: roll it back or commit again.
    Status commit();
    Status rollback();
    bool inTransaction() const;

private:
    class Lease;

    Status openFile(const QString &path, int busyTimeoutMs);
    Status databaseStatus(int resultCode) const;
    Status prepare(const QString &sql, Lease *lease);
    Status run(const QString &sql, const QVariantList &values, std::initializer_list<qint64> extra,
               std::shared_ptr<const ResultColumns> *columns, const RowHandler *handler,
               const RowInPlaceHandler *inPlace = nullptr);
    Status exec(const QString &sql, const QVariantList &values = {}) { return run(sql, values, {}, nullptr, nullptr); }
    Result<ResultSet> select(const QString &sql, const QVariantList &values);
    Status change(const std::function<Status()> &work);
    Result<bool> hasRegistry();
    Status ensureRegistry();
    Status forgetKinds(const QString &table, const QString &column);
    Status dropIndexesCovering(const QString &table, const QString &column);
    enum class RowStatement { Insert, Update };
    Result<QString> rowStatement(RowStatement kind, const QString &table, const QStringList &columns);
    template <typename T>
    Result<T> remember(Result<T> result)
    {
        _lastError = result.status();
        return result;
    }
    Status remember(const Status &status)
    {
        _lastError = status;
        return status;
    }

    sqlite3 *_db = nullptr;
    QString _path;
    Status _lastError;
    std::unique_ptr<StatementCache> _cache;
    // The text of the latest insert and update shapes (kind, table, columns), so that rows
    // repeated with other values cost neither text building nor name checks.
    struct Shape {
        RowStatement kind;
        QString table;
        QStringList columns;
        QString sql;
    };
    std::vector<Shape> _shapes;
    std::size_t _nextShape = 0;
};

} // namespace catalogue::storage
