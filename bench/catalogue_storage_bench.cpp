// Rows per second that the catalogue's storage layer inserts into a file table shaped like the
// catalogue's (sixteen columns, three single-column indexes and the composite one), next to plain
// SQLite inserting the same rows through one prepared statement, both in one transaction on a
// file in write-ahead-log mode with synchronous=NORMAL. The layers above must keep at least half
// of the plain rate, so the layer itself has to stay well above that.
#include "daemon/catalogue/storage/Database.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>

namespace {

using catalogue::storage::Column;
using catalogue::storage::ColumnKind;
using catalogue::storage::Database;
using catalogue::storage::IndexKind;

// Both benchmarks loop over this count and report it as their items, so changing it keeps the two
// rates comparable. With 50 rows to a parent it gives 2,000 distinct ParentIdLo values.
constexpr int kRows = 100000;

const QList<Column> &fileColumns()
{
    // Built on the first call and shared afterwards. The order here is a contract: rowValues()
    // lists its values by position, and the plain run's INSERT text and bind numbers follow the
    // same sequence, so a column added or moved here has to change in all three places.
    static const QList<Column> columns = {
        {QStringLiteral("ParentIdLo"), ColumnKind::Number},      {QStringLiteral("ParentIdHi"), ColumnKind::Number},
        {QStringLiteral("Name"), ColumnKind::Text},              {QStringLiteral("POSIXPermissions"), ColumnKind::Number},
        {QStringLiteral("OwnerUID"), ColumnKind::Number},        {QStringLiteral("OwnerGID"), ColumnKind::Number},
        {QStringLiteral("BackupFlags"), ColumnKind::Number},     {QStringLiteral("SpotlightComments"), ColumnKind::Text},
        {QStringLiteral("MacAttributes"), ColumnKind::Number},   {QStringLiteral("LastModifiedDate"), ColumnKind::Number},
        {QStringLiteral("SizeLo"), ColumnKind::Number},          {QStringLiteral("SizeHi"), ColumnKind::Number},
        {QStringLiteral("ResForkSizeLo"), ColumnKind::Number},   {QStringLiteral("ResForkSizeHi"), ColumnKind::Number},
        {QStringLiteral("FileType"), ColumnKind::Number},        {QStringLiteral("CreatorCode"), ColumnKind::Number},
    };
    return columns;
}

QStringList columnNames()
{
    QStringList names;
    for (const Column &column : fileColumns())
        names.append(column.name);
    return names;
}

// The values of row i, as the catalogue's table objects make them: a fresh list per row.
QVariantList rowValues(int i)
{
    // Row 120, for example, gets parent 2, the name file-120.txt, the date 750000120 and SizeLo
    // 4440. The empty QVariant stands where the plain run binds null. Building this list and
    // formatting the name fall inside the timed loop, so they count towards the layer's cost.
    return {static_cast<uint>(i / 50), 0x9e3779b9u, QStringLiteral("file-%1.txt").arg(i), 0644u, 501u, 20u, 0x2u, QVariant(), 0u,
            7.5e8 + i, static_cast<uint>(i * 37), 0u, 0u, 0u, 0x54455854u, 0x74747874u};
}

// The table has to come first, as the indexes refer to it. All four indexes exist before any row
// goes in, so the timed rate in both benchmarks includes their upkeep on every insert.
void makeSchema(Database &db)
{
    db.createTable(QStringLiteral("Files"), fileColumns());
    for (const QString &column : {QStringLiteral("ParentIdLo"), QStringLiteral("ParentIdHi"), QStringLiteral("Name")})
        db.createColumnIndex(QStringLiteral("Files"), column, IndexKind::Plain);
    db.createIndex(QStringLiteral("Files_Composite_IDX"), QStringLiteral("Files"),
                   {QStringLiteral("ParentIdLo"), QStringLiteral("ParentIdHi"), QStringLiteral("Name")}, IndexKind::Plain);
}

void BM_StorageLayerInsert(benchmark::State &state)
{
    // Made once, outside the timing, since the names are the same for every row.
    const QStringList names = columnNames();
    for (auto _ : state) {
        state.PauseTiming();
        // A new folder for each iteration means every run starts from an empty table. It is
        // declared before db so that the Database is destroyed first, while its folder still
        // exists.
        QTemporaryDir dir;
        Database db;
        db.open(dir.filePath(QStringLiteral("bench.db")));
        makeSchema(db);
        state.ResumeTiming();

        // One transaction around all the rows; otherwise each insert would commit by itself and
        // the commits would dominate the figure. The commit is timed too, as in the plain run.
        db.begin();
        for (int i = 0; i < kRows; ++i) {
            if (!db.insert(QStringLiteral("Files"), names, rowValues(i)).ok()) {
                state.SkipWithError("insert failed");
                // Leaves just the row loop; the commit and close below still run.
                break;
            }
        }
        db.commit();

        state.PauseTiming();
        db.close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StorageLayerInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainSqliteInsert(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        {
            // The schema comes from the layer so both runs write the same table and indexes.
            Database schema;
            // The inner block destroys this Database before SQLite opens the same file directly.
            schema.open(dir.filePath(QStringLiteral("bench.db")));
            makeSchema(schema);
        }
        sqlite3 *db = nullptr;
        sqlite3_open(dir.filePath(QStringLiteral("bench.db")).toUtf8().constData(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO Files (ParentIdLo, ParentIdHi, Name, POSIXPermissions, OwnerUID, OwnerGID, BackupFlags,"
                           " SpotlightComments, MacAttributes, LastModifiedDate, SizeLo, SizeHi, ResForkSizeLo, ResForkSizeHi,"
                           " FileType, CreatorCode) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &insert, nullptr);
        state.ResumeTiming();

        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        // Large enough for the longest name, file-99999.txt, which takes 14 characters and the
        // terminator.
        char name[32];
        for (int i = 0; i < kRows; ++i) {
            const int length = std::snprintf(name, sizeof name, "file-%d.txt", i);
            sqlite3_bind_int64(insert, 1, i / 50);
            sqlite3_bind_int64(insert, 2, 0x9e3779b9u);
            // SQLITE_STATIC makes SQLite read the buffer in place rather than copy it, so name
            // must stay unchanged until the step below has run. The next snprintf comes only after
            // that.
            sqlite3_bind_text(insert, 3, name, length, SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4, 0644);
            sqlite3_bind_int64(insert, 5, 501);
            sqlite3_bind_int64(insert, 6, 20);
            sqlite3_bind_int64(insert, 7, 0x2);
            sqlite3_bind_null(insert, 8);
            sqlite3_bind_int64(insert, 9, 0);
            sqlite3_bind_double(insert, 10, 7.5e8 + i);
            sqlite3_bind_int64(insert, 11, static_cast<unsigned>(i * 37));
            sqlite3_bind_int64(insert, 12, 0);
            sqlite3_bind_int64(insert, 13, 0);
            sqlite3_bind_int64(insert, 14, 0);
            sqlite3_bind_int64(insert, 15, 0x54455854);
            sqlite3_bind_int64(insert, 16, 0x74747874);
            if (sqlite3_step(insert) != SQLITE_DONE) {
                state.SkipWithError("insert failed");
                break;
            }
            // A stepped statement must be reset before it can be bound again. Reset keeps the old
            // bindings, but each pass replaces all sixteen.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

        state.PauseTiming();
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(insert);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainSqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
