// The transfer thread on a plan's whole first upload, next to `cp -a SRC COPY` of the same tree,
// in alternating rounds of one run.
//
// The tree: 100,000 files in 1,000 folders unless --files=N says otherwise (N/100 folders of 100
// files), all of them pending in a real catalogue. Each round times
//  - ours: a transfer manager's thread, from start() until the plan hears that the initial upload
//    has completed: the queries of the pending files, the operation built for each (the source's
//    dates read from the file system, the version record, the name mapping), transactions of 50,
//    and each batch's commit to the catalogue. The operations copy nothing: what is measured is
//    the manager's own cost around the copies;
//  - cp -a SRC COPY (a new copy each round).
// Between rounds (not timed) the files are made pending again and the copy removed.
// Printed: the medians of each (and of the transfer thread's processor time) and the ratio ours / cp.
//
// Usage: daemon_transfer_bench [--files=N] [--rounds=N] [--keep] [Google Benchmark options]
#include "bench/BenchSupport.h"
#include "daemon/backup/transfers/TLTransferManager.h"
#include "daemon/backup/transfers/TLTransferOperationFactory.h"
#include "daemon/backup/transfers/TLTransferProgressGate.h"
#include "daemon/backup/transfers/TLTransferRequest.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "daemon/catalogue/storage/Database.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"

#include <QCoreApplication>

#include <condition_variable>
#include <ctime>
#include <mutex>

namespace {

int gFiles = 100000;
constexpr int kFilesPerFolder = 100;

QString gSource;
QString gCopy;
QString gCataloguePath;
std::vector<double> gManagerSeconds, gCopySeconds, gThreadSeconds;
std::unique_ptr<TLDirectoryMapping> gMapping;
std::unique_ptr<TLBackupDBManager> gCatalogue;
std::atomic<quint64> gOperations{0};

// An upload that copies nothing and succeeds.
class NoCopyOperation final : public TLTransferOperation {
public:
    explicit NoCopyOperation(const TLTransferRequest &request)
        : TLTransferOperation(request)
    {
    }

protected:
    TLTransferOperationState perform() override
    {
        ++gOperations;
        return TLTransferStateSucceeded;
    }
};

class NoCopyFactory final : public TLTransferOperationFactory {
public:
    TLTransferOperationPtr makeOperation(const TLTransferRequest &request) override
    {
        return std::make_shared<NoCopyOperation>(request);
    }
};

// The plan's side, as small as the manager allows: the catalogue, the folder tree, a connected
// destination that keeps owners, and the end of the initial upload.
class BenchOwner final : public TLTransferManagerOwner {
public:
    void transferPaused() override {}
    void transferResumed() override {}
    TLBackupDBManager *transferCatalogue() override { return gCatalogue.get(); }
    TLDirectoryMapping &transferDirectoryMapping() override { return *gMapping; }
    TLTransferDestination transferDestination() override { return {true, 7, nullptr, false, 0, false}; }
    QByteArray transferKey() override { return {}; }
    QMap<QString, TLErrorInfo> queryFailedTransfers() override { return {}; }
    QString mapFilename(const QString &path, bool) override { return path; }
    void initialUploadCompleted() override
    {
        // On the transfer thread: the processor time it has used since it started.
        const double used = bench::threadCpuSeconds();
        {
            std::lock_guard lock(mutex);
            completed = true;
            threadSeconds = used;
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool completed = false;     // guarded by mutex
    double threadSeconds = 0;   // guarded by mutex
};

void addFolder(const QString &path)
{
    if (!gMapping->addDirectoryWithPath(path)) {
        std::fprintf(stderr, "cannot add %s to the folder tree\n", qPrintable(path));
        std::exit(1);
    }
}

// The catalogue and folder tree of the tree: every file pending (added, never failed).
void catalogueTree(const QString &root)
{
    gMapping = std::make_unique<TLDirectoryMapping>(
        std::make_unique<TLDirectoryMappingDBManager>(root + QStringLiteral("/mapping.db"), nullptr, 1000));
    QString folder;
    for (const QString &component : gSource.split(u'/', Qt::SkipEmptyParts)) {
        folder += u'/' + component;
        addFolder(folder);
    }
    gCatalogue = std::make_unique<TLBackupDBManager>();
    TLBackupPlanProperties properties;
    gCataloguePath = root + QStringLiteral("/catalogue/plan.db");
    if (!gCatalogue->open(gCataloguePath, properties, true).ok()) {
        std::fprintf(stderr, "the catalogue did not open\n");
        std::exit(1);
    }
    for (int d = 0; d < gFiles / kFilesPerFolder; ++d) {
        const QString path = gSource + QStringLiteral("/folder%1").arg(d);
        addFolder(path);
        std::vector<TLFileItem> files(kFilesPerFolder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            files[f].setName(QStringLiteral("document-%1.txt").arg(f));
            files[f].setParentId(TLDirectoryMapping::directoryIdForPath(path));
            files[f].setBackupFlags(0x2);
            files[f].setSize(quint64(f % 17));
        }
        if (!gCatalogue->insertFSItems(files, gCatalogue->filesTable()).ok()) {
            std::fprintf(stderr, "the catalogue refused the files\n");
            std::exit(1);
        }
    }
}

void makeEverythingPendingAgain()
{
    catalogue::storage::Database db;
    // The reset's pages are moved into the database here, so that no checkpoint of them falls
    // inside the timed run.
    if (!db.open(gCataloguePath).ok() || !db.execute(QStringLiteral("UPDATE Files SET BackupFlags = 2")).ok()
        || !db.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).ok()) {
        std::fprintf(stderr, "cannot reset the catalogue\n");
        std::exit(1);
    }
}

double runManager()
{
    makeEverythingPendingAgain();
    BenchOwner owner;
    NoCopyFactory factory;
    TLTransferProgressGate gate(platform::systemClock());
    TLTransferManager manager(owner, {}, gate);
    manager.setOperationFactory(factory);
    quint64 bytes = 0;
    for (int f = 0; f < kFilesPerFolder; ++f)
        bytes += quint64(f % 17);
    manager.setPending({quint32(gFiles), bytes * quint64(gFiles / kFilesPerFolder), 0, 0});
    gOperations = 0;
    const auto start = std::chrono::steady_clock::now();
    manager.start();
    {
        std::unique_lock lock(owner.mutex);
        if (!owner.changed.wait_for(lock, std::chrono::minutes(30), [&] { return owner.completed; })) {
            std::fprintf(stderr, "the transfers did not end\n");
            std::exit(1);
        }
    }
    const double elapsed = bench::secondsSince(start);
    {
        std::lock_guard lock(owner.mutex);
        gThreadSeconds.push_back(owner.threadSeconds);
    }
    manager.abort();
    if (gOperations.load() != quint64(gFiles)) {
        std::fprintf(stderr, "%llu operations ran for %d files\n", static_cast<unsigned long long>(gOperations.load()),
                     gFiles);
        std::exit(1);
    }
    return elapsed;
}

double runCopy()
{
    bench::removeScratchFolder(QFile::encodeName(gCopy));
    return bench::timeTool({"cp", "-a", QFile::encodeName(gSource).toStdString(), QFile::encodeName(gCopy).toStdString()});
}

void BM_TransferManager(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runManager();
        gManagerSeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
}

void BM_CopyTree(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runCopy();
        gCopySeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bench::RoundOptions options = bench::initialize(argc, argv, 5, [](const char *argument) {
        return bench::filesOption(argument, &gFiles, kFilesPerFolder);
    });

    const QByteArray scratch = bench::makeScratchFolder("transfer-bench");
    const QString root = QFile::decodeName(scratch);
    platform::Paths::setRootPrefix(root + QStringLiteral("/root"));
    platform::Logger::instance().setStandardErrorEnabled(false);

    gSource = root + QStringLiteral("/source");
    gCopy = root + QStringLiteral("/copy");
    QDir().mkpath(gSource);
    std::fprintf(stderr, "Generating %d files in %d folders under %s\n", gFiles, gFiles / kFilesPerFolder,
                 scratch.constData());
    bench::makeDocumentTree(QFile::encodeName(gSource), gFiles, kFilesPerFolder);
    catalogueTree(root);

    // Warm-up of each, then alternating rounds.
    runManager();
    runCopy();
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("TransferManager", round, BM_TransferManager);
        bench::registerRound("CopyTree", round, BM_CopyTree);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    gCatalogue.reset();
    gMapping.reset();
    if (!options.keep)
        bench::removeScratchFolder(scratch);
    if (gManagerSeconds.empty() || gCopySeconds.empty())
        return 0;
    const double manager = bench::median(gManagerSeconds);
    const double copy = bench::median(gCopySeconds);
    std::printf("\nTree: %d files in %d folders (%d rounds each, medians)\n", gFiles, gFiles / kFilesPerFolder,
                static_cast<int>(gManagerSeconds.size()));
    std::printf("transfer manager, no copies: %8.1f ms  (%.2f s per 100,000 files)\n", manager * 1000,
                manager * 100000.0 / gFiles);
    // The transfer thread runs at the lowest priority: on a busy machine its elapsed time grows
    // with the others' load, its processor time does not.
    std::printf("  its thread's processor time: %6.1f ms\n", bench::median(gThreadSeconds) * 1000);
    std::printf("cp -a:                       %8.1f ms\n", copy * 1000);
    std::printf("ratio manager / cp:          %8.2f\n", manager / copy);
    return 0;
}
