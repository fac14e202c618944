// The destination scan of a verify: a plan whose catalogue holds 100,000 stored files (1,000
// folders of 100, --files=N for another number) that are all present, each with its version
// metadata file, in a plan folder reached through the mounted-volume file manager; next to
// `find DEST -type f > /dev/null` over the same plan folder in the same run. The two run in
// alternation after a warm-up of each, so that both see the same cache state; the closing
// summary gives the median times, files per second and the ratio scan / find.
//
// Usage: destination_scan_bench [--files=N] [--rounds=N] [--keep] [Google Benchmark options]
#include "bench/BenchSupport.h"
#include "daemon/backup/plan/TLDestinationNameMapping.h"
#include "daemon/backup/scanning/TLDestinationScanner.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/files/TLDirectoryItem.h"
#include "platform/core/Paths.h"

namespace {

constexpr int kFilesPerFolder = 100;
constexpr quint32 kPresent = 0x8;

int gFiles = 100000;
QString gPlanFolder; // the plan folder on the destination, which find walks
std::vector<double> gScanSeconds;
std::vector<double> gFindSeconds;

QString sourceFolder(int d)
{
    return QStringLiteral("/Users/someone/Documents/folder%1").arg(d);
}

// A device whose file manager is the benchmark's.
class BenchDevice final : public TLGenericDevice {
public:
    explicit BenchDevice(TLDeviceFileManagement &fileManager) : _fileManager(fileManager) {}
    TLDeviceFileManagement *deviceFileManager() const override { return &_fileManager; }

private:
    TLDeviceFileManagement &_fileManager;
};

// Answers the scanner as a plan does (its name mapping maps nothing here, but is asked for
// every file) and counts what it is handed.
class BenchClient final : public TLDestinationScannerClient {
public:
    BenchClient(TLBackupDBManager &catalogue, TLGenericDevice &device, TLDirectoryMapping &folders)
        : _catalogue(catalogue), _device(device), _folders(folders)
    {
    }
    TLBackupDBManager *dbManagerForDestinationDevice(TLDestinationScanner &) override { return &_catalogue; }
    TLGenericDevice *deviceForDestinationScanner(TLDestinationScanner &) override { return &_device; }
    TLDirectoryMapping &directoryMappingForDestinationScanner(TLDestinationScanner &) override { return _folders; }
    QString destinationPathForDestinationScanner(TLDestinationScanner &, const QString &sourcePath) override
    {
        return _names.mapFilename(sourcePath, true);
    }
    void destinationScannerHasScannedFiles(TLDestinationScanner &, std::vector<TLFileItem> &files) override
    {
        missing += files.size();
    }
    quint64 missing = 0;

private:
    TLBackupDBManager &_catalogue;
    TLGenericDevice &_device;
    TLDirectoryMapping &_folders;
    TLDestinationNameMapping _names{[](const QString &) { return QStringList(); }};
};

struct Plan {
    std::unique_ptr<TLDirectoryMapping> folders;
    TLBackupDBManager catalogue;
    TLMountableDeviceFileManager fileManager;
    std::unique_ptr<BenchDevice> device;
    std::unique_ptr<BenchClient> client;
    TLDestinationScanner scanner;
};
Plan *gPlan = nullptr;

TLDirectoryItem folderRow(const QString &name, const QString &parent, const QString &path)
{
    TLDirectoryItem item;
    item.setName(name);
    item.setParentId(TLDirectoryMapping::directoryIdForPath(parent));
    item.setDirectoryId(TLDirectoryMapping::directoryIdForPath(path));
    item.setBackupFlags(kPresent);
    return item;
}

// The catalogue of every file and folder, the folder tree, and on the destination each file
// ("document-<f>.txt", f % 17 bytes) with its version metadata file (300 bytes).
void makePlan(Plan &plan, const QString &scratch)
{
    platform::Paths::setRootPrefix(scratch + QStringLiteral("/root"));
    if (!QDir().mkpath(scratch + QStringLiteral("/Mapping"))) {
        std::fprintf(stderr, "mkpath failed\n");
        std::exit(1);
    }
    plan.folders = std::make_unique<TLDirectoryMapping>(std::make_unique<TLDirectoryMappingDBManager>(
        scratch + QStringLiteral("/Mapping/DirectoryMapping.db"), nullptr, 1000));
    TLBackupPlanProperties properties;
    if (!plan.catalogue.open(scratch + QStringLiteral("/Catalogues/plan.db"), properties, true).ok()) {
        std::fprintf(stderr, "cannot open the catalogue\n");
        std::exit(1);
    }
    std::vector<TLDirectoryItem> folderRows{
        folderRow(QStringLiteral("Users"), QStringLiteral("/"), QStringLiteral("/Users")),
        folderRow(QStringLiteral("someone"), QStringLiteral("/Users"), QStringLiteral("/Users/someone")),
        folderRow(QStringLiteral("Documents"), QStringLiteral("/Users/someone"), QStringLiteral("/Users/someone/Documents")),
    };
    for (int d = 0; d < gFiles / kFilesPerFolder; ++d) {
        const QString folder = sourceFolder(d);
        plan.folders->addDirectoryAncestors(folder);
        folderRows.push_back(folderRow(QStringLiteral("folder%1").arg(d), QStringLiteral("/Users/someone/Documents"), folder));
        const int dirFd = bench::openNewFolder(gPlanFolder + folder);
        std::vector<TLFileItem> files;
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const QByteArray name = "document-" + QByteArray::number(f) + ".txt";
            bench::createFile(dirFd, name, f % 17);
            // The scan never reads a metadata file: only its presence matters here.
            bench::createFile(dirFd, QByteArray(".Tolvane " + name + ".plist"), 300);
            TLFileItem item;
            item.setName(QString::fromLatin1(name));
            item.setParentId(TLDirectoryMapping::directoryIdForPath(folder));
            item.setBackupFlags(kPresent);
            item.setSize(quint64(f % 17));
            files.push_back(std::move(item));
        }
        ::close(dirFd);
        if (!plan.catalogue.insertFSItems(files, plan.catalogue.filesTable()).ok()) {
            std::fprintf(stderr, "cannot catalogue the files\n");
            std::exit(1);
        }
    }
    if (!plan.catalogue.insertFSItems(folderRows, plan.catalogue.directoriesTable()).ok()) {
        std::fprintf(stderr, "cannot catalogue the folders\n");
        std::exit(1);
    }
    plan.fileManager.setMountPath(QStringLiteral("/"));
    plan.fileManager.setRootPath(scratch + QStringLiteral("/Dest"));
    plan.fileManager.setDeviceRootPath(QStringLiteral("Plan"));
    plan.device = std::make_unique<BenchDevice>(plan.fileManager);
    plan.client = std::make_unique<BenchClient>(plan.catalogue, *plan.device, *plan.folders);
    plan.scanner.setClient(plan.client.get());
}

double runScan()
{
    gPlan->client->missing = 0;
    const auto start = std::chrono::steady_clock::now();
    gPlan->scanner.scan();
    const double elapsed = bench::secondsSince(start);
    if (gPlan->client->missing != 0) {
        std::fprintf(stderr, "the scan found %llu files missing\n", static_cast<unsigned long long>(gPlan->client->missing));
        std::exit(1);
    }
    return elapsed;
}

double runFind()
{
    return bench::timeTool({"find", QFile::encodeName(gPlanFolder).toStdString(), "-type", "f"}, bench::ToolOutput::Discard);
}

void BM_DestinationScan(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runScan();
        gScanSeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    state.counters["files/s"] = benchmark::Counter(double(gFiles), benchmark::Counter::kIsRate);
}

void BM_FindTypeF(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runFind();
        gFindSeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    state.counters["files/s"] = benchmark::Counter(double(gFiles), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char **argv)
{
    const bench::RoundOptions options = bench::initialize(
        argc, argv, 7, [](const char *argument) { return bench::filesOption(argument, &gFiles, kFilesPerFolder); });

    const QByteArray scratch = bench::makeScratchFolder("destination-scan-bench");
    gPlanFolder = QFile::decodeName(scratch) + QStringLiteral("/Dest/Plan");
    std::fprintf(stderr, "Generating a plan of %d stored files in %d folders under %s\n", gFiles,
                 gFiles / kFilesPerFolder, scratch.constData());
    auto plan = std::make_unique<Plan>();
    gPlan = plan.get();
    makePlan(*plan, QFile::decodeName(scratch));

    // Warm-up: both walk the destination once so that neither pays for a cold cache.
    runFind();
    runScan();

    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("DestinationScan", round, BM_DestinationScan);
        bench::registerRound("FindTypeF", round, BM_FindTypeF);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    gPlan = nullptr;
    plan.reset();
    if (!options.keep)
        bench::removeScratchFolder(scratch);
    if (gScanSeconds.empty() || gFindSeconds.empty())
        return 0;
    const double scan = bench::median(gScanSeconds);
    const double find = bench::median(gFindSeconds);
    std::printf("\nPlan: %d stored files in %d folders, each with its metadata file (%d rounds each, medians)\n", gFiles,
                gFiles / kFilesPerFolder, static_cast<int>(gScanSeconds.size()));
    std::printf("destination scan: %8.1f ms  %10.0f files/s\n", scan * 1000, gFiles / scan);
    std::printf("find -type f:     %8.1f ms  %10.0f files/s\n", find * 1000, gFiles / find);
    std::printf("ratio scan / find: %7.2f\n", scan / find);
    return 0;
}
