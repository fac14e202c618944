// Rows per second that the catalogue manager inserts: 100,000 file items into "Files" of a new
// catalogue in one insertFSItems() call (one transaction), next to plain SQLite inserting the
// same rows into the same table and indexes through one prepared statement in one transaction.
// The manager must keep at least half of the plain rate: compare the two items_per_second.
#include "daemon/catalogue/TLBackupDBManager.h"
#include "platform/core/Paths.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <vector>

namespace {

// Shared by the row builder and both rate counters, so the two items_per_second figures stay
// comparable when it changes.
constexpr int kRows = 100000;

// Builds the rows on the first call and returns the same vector afterwards. Both benchmarks call
// it before their timing loop, so building the rows is not timed.
const std::vector<TLFileItem> &items()
{
    static const std::vector<TLFileItem> made = [] {
        std::vector<TLFileItem> list;
        list.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            TLFileItem item;
            // Fifty consecutive rows share a parent: rows 0 to 49 get low half 0 and row 99,999
            // gets 1999, which makes 2000 parents. The high half is the same non-zero value
            // throughout.
            item.setParentId(0x9e3779b900000000ULL | static_cast<quint64>(i / 50));
            item.setName(QStringLiteral("file-%1.txt").arg(i));
            item.setPOSIXPermissions(0100644);
            item.setOwnerUID(501);
            item.setOwnerGID(20);
            item.setBackupFlags(0x2);
            item.setLastModifiedDate(7.5e8 + i + 0.5);
            item.setSize(static_cast<quint64>(i) * 37);
            item.setFileType(0x54455854);
            item.setCreatorCode(0x74747874);
            list.push_back(std::move(item));
        }
        return list;
    }();
    return made;
}

// A new catalogue in a temporary folder, made by the manager so both runs write the same schema.
struct Catalogue {
    Catalogue()
    {
        platform::Paths::setRootPrefix(dir.path());
        path = dir.filePath(QStringLiteral("plan.db"));
        TLBackupPlanProperties properties;
        manager.open(path, properties, false);
    }
    // Clears the process-wide prefix. This body runs before the members are destroyed.
    ~Catalogue() { platform::Paths::setRootPrefix(QString()); }

    // Declared before the manager so that it is destroyed after it: the manager goes first, then
    // the folder holding its database.
    QTemporaryDir dir;
    QString path;
    TLBackupDBManager manager;
};

void BM_ManagerInsertFSItems(benchmark::State &state)
{
    const std::vector<TLFileItem> &rows = items();
    for (auto _ : state) {
        // Each iteration fills a new, empty catalogue, and making it stays outside the measured
        // time.
        state.PauseTiming();
        auto catalogue = std::make_unique<Catalogue>();
        state.ResumeTiming();

        if (!catalogue->manager.insertFSItems(rows, catalogue->manager.filesTable()).ok())
            state.SkipWithError("insert failed");

        state.PauseTiming();
        // Destroyed explicitly while the clock is stopped; left to the end of the scope, the
        // teardown would be timed.
        catalogue.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ManagerInsertFSItems)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainSqliteInsert(benchmark::State &state)
{
    const std::vector<TLFileItem> &rows = items();
    for (auto _ : state) {
        state.PauseTiming();
        auto catalogue = std::make_unique<Catalogue>();
        // The manager has created the schema by now and lets go of the database before the plain
        // connection opens it. The Catalogue object must live on, because its temporary folder
        // holds the file.
        catalogue->manager.close();
        sqlite3 *db = nullptr;
        sqlite3_open(catalogue->path.toUtf8().constData(), &db);
        // synchronous applies per connection, so it has to be set on this one, and the journal
        // mode cannot be switched to WAL inside a transaction.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO Files (ParentIdLo, ParentIdHi, Name, POSIXPermissions, OwnerUID, OwnerGID, BackupFlags,"
                           " SpotlightComments, MacAttributes, LastModifiedDate, SizeLo, SizeHi, ResForkSizeLo, ResForkSizeHi,"
                           " FileType, CreatorCode) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                           -1, &insert, nullptr);
        state.ResumeTiming();

        // Without an explicit transaction SQLite would commit after every row.
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (const TLFileItem &item : rows) {
            // SQLITE_STATIC makes SQLite keep the pointer without copying, so this buffer must
            // outlive the step below.
            const QByteArray name = item.name().toUtf8();
            // Ids and sizes are split into unsigned 32-bit halves. Row 50 has parent
            // 0x9e3779b900000001, stored as low 1 and high 2654435769; the unsigned cast keeps the
            // high half positive.
            sqlite3_bind_int64(insert, 1, static_cast<quint32>(item.parentId()));
            sqlite3_bind_int64(insert, 2, static_cast<quint32>(item.parentId() >> 32));
            sqlite3_bind_text(insert, 3, name.constData(), static_cast<int>(name.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4, item.POSIXPermissions());
            sqlite3_bind_int64(insert, 5, item.ownerUID());
            sqlite3_bind_int64(insert, 6, item.ownerGID());
            sqlite3_bind_int64(insert, 7, item.backupFlags());
            sqlite3_bind_null(insert, 8);
            sqlite3_bind_int64(insert, 9, item.macAttributes());
            sqlite3_bind_double(insert, 10, item.lastModifiedDate());
            sqlite3_bind_int64(insert, 11, static_cast<quint32>(item.size()));
            sqlite3_bind_int64(insert, 12, static_cast<quint32>(item.size() >> 32));
            sqlite3_bind_int64(insert, 13, static_cast<quint32>(item.resForkSize()));
            sqlite3_bind_int64(insert, 14, static_cast<quint32>(item.resForkSize() >> 32));
            sqlite3_bind_int64(insert, 15, item.fileType());
            sqlite3_bind_int64(insert, 16, item.creatorCode());
            if (sqlite3_step(insert) != SQLITE_DONE) {
                state.SkipWithError("insert failed");
                break;
            }
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
        // Committed before the clock stops, so the transaction's cost counts in the rate.
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);

        state.PauseTiming();
        // The statement is finalized first because sqlite3_close refuses to close a connection
        // that still has one; the folder is removed last.
        sqlite3_finalize(insert);
        sqlite3_close(db);
        catalogue.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainSqliteInsert)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
