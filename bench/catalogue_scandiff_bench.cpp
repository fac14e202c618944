// The deep-scan flush over a catalogue of 100,000 files in 2,000 folders, with the daemon's batch
// limit of 2000: once with a scan of the unchanged tree staged, once with 1% of the files
// changed (new dates and sizes, so 1,000 become pending Replace). Only the flush is timed; the
// staging of the scan and the reset of the pending marks between runs are not. The unchanged
// rescan must stay well under a second.
#include "daemon/catalogue/TLBackupDBManager.h"
#include "engine/model/files/crc64.h"
#include "platform/core/Paths.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <vector>

namespace {

constexpr int kFiles = 100000;
constexpr int kFilesPerFolder = 50;
constexpr quint32 kLimit = 2000;

quint64 idOf(const QString &path)
{
    return crc_64(path.toUtf8().constData());
}

std::vector<TLDirectoryItem> folders()
{
    std::vector<TLDirectoryItem> list;
    TLDirectoryItem root;
    root.setName(QStringLiteral("src"));
    root.setParentId(idOf(QStringLiteral("/")));
    root.setDirectoryId(idOf(QStringLiteral("/src")));
    list.push_back(root);
    for (int f = 0; f < kFiles / kFilesPerFolder; ++f) {
        TLDirectoryItem item;
        item.setName(QStringLiteral("folder-%1").arg(f));
        item.setParentId(idOf(QStringLiteral("/src")));
        item.setDirectoryId(idOf(QStringLiteral("/src/folder-%1").arg(f)));
        item.setPOSIXPermissions(040755);
        item.setLastModifiedDate(6.0e8);
        list.push_back(std::move(item));
    }
    return list;
}

// The files; every hundredth one dated later by shift (so shift 0 is the catalogued tree).
std::vector<TLFileItem> files(double shift)
{
    std::vector<TLFileItem> list;
    list.reserve(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        TLFileItem item;
        item.setParentId(idOf(QStringLiteral("/src/folder-%1").arg(i / kFilesPerFolder)));
        item.setName(QStringLiteral("file-%1.txt").arg(i));
        item.setPOSIXPermissions(0100644);
        item.setOwnerUID(501);
        item.setOwnerGID(20);
        item.setLastModifiedDate(7.5e8 + i + (i % 100 == 0 ? shift : 0.0));
        item.setSize(static_cast<quint64>(i) * 37 + (i % 100 == 0 && shift != 0.0 ? 1 : 0));
        item.setFileType(0x54455854);
        item.setCreatorCode(0x74747874);
        list.push_back(std::move(item));
    }
    return list;
}

struct Catalogue {
    Catalogue()
    {
        platform::Paths::setRootPrefix(dir.path());
        path = dir.filePath(QStringLiteral("plan.db"));
        TLBackupPlanProperties properties;
        manager.open(path, properties, false);
        manager.insertFSItems(folders(), manager.directoriesTable());
        manager.insertFSItems(files(0.0), manager.filesTable());
        sqlite3_open(path.toUtf8().constData(), &raw);
    }
    ~Catalogue()
    {
        sqlite3_close(raw);
        platform::Paths::setRootPrefix(QString());
    }

    // A scan of the tree in the staging tables, and no pending marks left from an earlier run.
    void stage(const std::vector<TLFileItem> &scanned, const std::vector<TLDirectoryItem> &scannedFolders)
    {
        manager.clearTables(TLBackupDBTableAuxFiles | TLBackupDBTableAuxDirectories);
        sqlite3_exec(raw, "UPDATE Files SET BackupFlags = 0", nullptr, nullptr, nullptr);
        manager.insertFSItems(scannedFolders, manager.auxDirectoriesTable());
        manager.insertFSItems(scanned, manager.auxFilesTable());
    }

    QTemporaryDir dir;
    QString path;
    TLBackupDBManager manager;
    sqlite3 *raw = nullptr;
};

void runFlush(benchmark::State &state, bool changed)
{
    Catalogue catalogue;
    const std::vector<TLDirectoryItem> scannedFolders = folders();
    int run = 0;
    quint32 pending = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each run changes the dates again, so the changed files differ from the catalogue.
        catalogue.stage(files(changed ? 10.0 * ++run : 0.0), scannedFolders);
        TLFSItemList deletedFiles, deletedDirectories;
        QVariantMap stats;
        state.ResumeTiming();
        const TLBackupDBStatus status =
            catalogue.manager.deepScanFlushAuxTables(false, &deletedFiles, &deletedDirectories, &stats, kLimit, false);
        state.PauseTiming();
        if (!status.ok() || !deletedFiles.empty())
            state.SkipWithError("the flush failed or found deletions");
        pending = stats.value(QStringLiteral("NotFailedCount")).toUInt();
        state.ResumeTiming();
    }
    state.counters["pending"] = pending;
    state.counters["files"] = kFiles;
}

void BM_DeepFlushUnchanged(benchmark::State &state)
{
    runFlush(state, false);
}

void BM_DeepFlushOnePercentChanged(benchmark::State &state)
{
    runFlush(state, true);
}

} // namespace

BENCHMARK(BM_DeepFlushUnchanged)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeepFlushOnePercentChanged)->Unit(benchmark::kMillisecond)->Iterations(3);
