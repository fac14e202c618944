// How fast a realistic plan filter judges scanned items, next to the rate of the deep scanner
// itself on the same tree, in the same run.
//
// The filter is the group the daemon builds for a plan: OR, inclusion, with a hidden-items
// exclusion, a category exclusion (virtual-machine extensions, packages included, as the
// application sets up for every plan) and a home-directory inclusion whose exclusions are the
// nine standard category folders. The tree is a generated home folder of 100,000 files in
// 1,000 folders: documents, music, pictures, caches, hidden folders, virtual machines and
// project folders with dots in their names.
//
//   JudgeItems          the filter alone over the items of one scan held in memory: builds the
//                       filter item of each file and folder as the daemon does and asks the
//                       group; items/s.
//   DeepScan            the scanner with a delegate that only counts; files/s.
//   DeepScanFiltered    the same scan with a delegate that judges every file and folder (and
//                       still enters every folder, so both scans do the same file-system work).
//
// Scans run in alternation after a warm-up; the closing summary gives medians and the share of
// a filtered scan's time spent judging.
//
// Usage: filter_bench [--rounds=N] [--keep] [Google Benchmark options]
#include "bench/BenchSupport.h"
#include "engine/model/files/crc64.h"
#include "engine/model/filters/TLFileCategoryFilter.h"
#include "engine/model/filters/TLGroupFilter.h"
#include "engine/model/filters/TLHiddenFilter.h"
#include "engine/model/filters/TLHomeDirectoryFilter.h"
#include "engine/model/filters/TLOtherCategoryFilter.h"
#include "engine/model/scanning/TLDirectoryDeepScanner.h"

#include <QHash>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

QString gHome;
std::unique_ptr<TLGroupFilter> gPlan;
std::vector<double> gScanSeconds;
std::vector<double> gFilteredSeconds;
double gJudgeItemsPerSecond = 0.0;

// A scanned file or folder with the path of its folder, as the daemon knows it.
struct HeldItem {
    bool isFile;
    TLFileItem file;
    TLDirectoryItem directory;
    QString parentPath;
};
std::vector<HeldItem> gItems;

QString folderFor(int i)
{
    const QString n = QString::number(i);
    switch (i % 10) {
    case 0: return QStringLiteral("Documents/Reports ") + n;
    case 1: return QStringLiteral("Projects/proj-") + n + QStringLiteral(".v2/src");
    case 2: return QStringLiteral("Music/Album ") + n;
    case 3: return QStringLiteral("Pictures/Trip ") + n;
    case 4: return QStringLiteral("Library/Caches/com.example.app") + n;
    case 5: return QStringLiteral(".cache/thumbnails/") + n;
    case 6: return QStringLiteral("VMs/Machine ") + n + QStringLiteral(".vmwarevm");
    case 7: return QStringLiteral("Work/Client ") + n + QStringLiteral("/Drafts");
    case 8: return QStringLiteral("Work/Client ") + n + QStringLiteral("/Book 1.5");
    default: return QStringLiteral("Downloads/batch-") + n;
    }
}

void makeTree(const QString &home)
{
    static const char *const extensions[] = {"txt", "doc", "jpg", "c", "mp3", "pdf", "vmdk"};
    for (int d = 0; d < kFolders; ++d) {
        const int dirFd = bench::openNewFolder(home + u'/' + folderFor(d));
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const QByteArray name = f % 20 == 19 ? QByteArray(".hidden-" + QByteArray::number(f))
                                                 : QByteArray("file-" + QByteArray::number(f) + "." + extensions[f % 7]);
            bench::createFile(dirFd, name, 0);
        }
        ::close(dirFd);
    }
}

std::unique_ptr<TLGroupFilter> makePlanFilter(const QString &home)
{
    auto plan = TLGroupFilter::groupFilter();
    auto hidden = std::make_unique<TLHiddenFilter>();
    hidden->setIsInclusion(false);
    plan->addChild(std::move(hidden));

    auto vms = std::make_unique<TLFileCategoryFilter>();
    vms->setName(QStringLiteral("virtual machine file extensions"));
    vms->setExtensions(QStringList{QStringLiteral("vmwarevm"), QStringLiteral("vmdk"), QStringLiteral("vmem"),
                                   QStringLiteral("hdd"), QStringLiteral("mem"), QStringLiteral("vhd")});
    vms->setIncludeBundles(true);
    vms->setIsInclusion(false);
    plan->addChild(std::move(vms));

    auto homeFilter = std::make_unique<TLHomeDirectoryFilter>();
    homeFilter->setDirectory(home);
    for (const QString &relative : {QStringLiteral("Documents"), QStringLiteral("Movies"), QStringLiteral("Music"),
                                    QStringLiteral("Pictures"), QStringLiteral("Library/Application Support"),
                                    QStringLiteral("Library/Caches"), QStringLiteral("Library/Logs"),
                                    QStringLiteral("Library/Mail"), QStringLiteral("Library/Preferences")})
        homeFilter->addRelativePathExclusion(home + u'/' + relative);
    plan->addChild(std::move(homeFilter));
    return plan;
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Judges like the daemon's plan: folders when the scanner asks to enter them, files as they
// come, each through a filter item built from the scanned item and its folder's path.
class JudgingDelegate : public TLScannerCallbacks {
public:
    explicit JudgingDelegate(bool judge) : _judge(judge) {}
    bool scannerShouldScanDirectory(TLDirectoryScanner &, const QString &path) override
    {
        _folders.insert(crc_64(QFile::encodeName(path).constData()), path);
        if (_judge) {
            TLBackupFilterItem item;
            item.setIsFile(false);
            item.setParent(parentOf(path));
            if (path != u"/")
                item.setName(path.mid(path.lastIndexOf(u'/') + 1));
            entered += gPlan->mayScanFolder(item, false) == kTLFilterInclude;
        }
        return true; // the same file-system work with and without judging
    }
    void scannerHasScannedFiles(TLDirectoryScanner &, std::vector<TLFileItem> &batch) override
    {
        files += batch.size();
        if (!_judge)
            return;
        for (const TLFileItem &file : batch) {
            const TLBackupFilterItem item(file, _folders.value(file.parentId()));
            accepted += gPlan->acceptsItem(item) == kTLFilterInclude;
        }
    }
    void scannerHasScannedDirectories(TLDirectoryScanner &, std::vector<TLDirectoryItem> &batch) override
    {
        folders += batch.size();
    }

    quint64 files = 0;
    quint64 folders = 0;
    quint64 accepted = 0;
    quint64 entered = 0;

private:
    bool _judge;
    QHash<quint64, QString> _folders;
};

// Keeps every scanned item with its folder's path.
class HoldingDelegate : public TLScannerCallbacks {
public:
    bool scannerShouldScanDirectory(TLDirectoryScanner &, const QString &path) override
    {
        _folders.insert(crc_64(QFile::encodeName(path).constData()), path);
        return true;
    }
    void scannerHasScannedFiles(TLDirectoryScanner &, std::vector<TLFileItem> &batch) override
    {
        for (TLFileItem &file : batch) {
            const QString parent = _folders.value(file.parentId());
            gItems.push_back({true, std::move(file), {}, parent});
        }
    }
    void scannerHasScannedDirectories(TLDirectoryScanner &, std::vector<TLDirectoryItem> &batch) override
    {
        for (TLDirectoryItem &directory : batch) {
            const QString parent = _folders.value(directory.parentId());
            gItems.push_back({false, {}, std::move(directory), parent});
        }
    }

private:
    QHash<quint64, QString> _folders;
};

double runScan(bool judge, JudgingDelegate *out = nullptr)
{
    JudgingDelegate delegate(judge);
    const auto start = std::chrono::steady_clock::now();
    auto scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&delegate);
    scanner->scan(gHome);
    const double elapsed = bench::secondsSince(start);
    if (delegate.files != quint64(kFolders) * kFilesPerFolder) {
        std::fprintf(stderr, "scan delivered %llu files\n", static_cast<unsigned long long>(delegate.files));
        std::exit(1);
    }
    if (out)
        *out = delegate;
    return elapsed;
}

void BM_JudgeItems(benchmark::State &state)
{
    quint64 accepted = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const HeldItem &held : gItems) {
            if (held.isFile) {
                const TLBackupFilterItem item(held.file, held.parentPath);
                accepted += gPlan->acceptsItem(item) == kTLFilterInclude;
            } else {
                const TLBackupFilterItem item(held.directory, held.parentPath);
                accepted += gPlan->mayScanFolder(item, false) == kTLFilterInclude;
            }
        }
    }
    benchmark::DoNotOptimize(accepted);
    const double elapsed = bench::secondsSince(start);
    if (elapsed > 0)
        gJudgeItemsPerSecond = double(state.iterations()) * double(gItems.size()) / elapsed;
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(gItems.size()));
}

void BM_DeepScan(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runScan(false);
        gScanSeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    state.counters["files/s"] = benchmark::Counter(double(kFolders) * kFilesPerFolder, benchmark::Counter::kIsRate);
}

void BM_DeepScanFiltered(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runScan(true);
        gFilteredSeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    state.counters["files/s"] = benchmark::Counter(double(kFolders) * kFilesPerFolder, benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char **argv)
{
    const bench::RoundOptions options = bench::initialize(argc, argv, 7);

    const QByteArray scratch = bench::makeScratchFolder("filter-bench");
    gHome = QFile::decodeName(scratch) + QStringLiteral("/home/user");
    std::fprintf(stderr, "Generating %d files in %d folders under %s\n", kFolders * kFilesPerFolder, kFolders,
                 qPrintable(gHome));
    makeTree(gHome);
    gPlan = makePlanFilter(gHome);

    {
        HoldingDelegate holder;
        auto scanner = TLDirectoryDeepScanner::directoryScanner();
        scanner->setDelegate(&holder);
        scanner->scan(gHome);
    }
    JudgingDelegate sample(true);
    runScan(false);
    runScan(true, &sample);

    benchmark::RegisterBenchmark("JudgeItems", BM_JudgeItems)->Unit(benchmark::kMillisecond);
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("DeepScan", round, BM_DeepScan);
        bench::registerRound("DeepScanFiltered", round, BM_DeepScanFiltered);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!options.keep)
        bench::removeScratchFolder(scratch);
    if (gScanSeconds.empty() || gFilteredSeconds.empty())
        return 0;
    const double files = double(kFolders) * kFilesPerFolder;
    const double scan = bench::median(gScanSeconds);
    const double filtered = bench::median(gFilteredSeconds);
    std::printf("\nTree: %d files in %d folders (%d rounds each, medians); plan filter accepts %llu files, "
                "enters %llu folders\n",
                kFolders * kFilesPerFolder, kFolders, static_cast<int>(gScanSeconds.size()),
                static_cast<unsigned long long>(sample.accepted), static_cast<unsigned long long>(sample.entered));
    std::printf("deep scan:                %8.1f ms  %10.0f files/s\n", scan * 1000, files / scan);
    std::printf("deep scan + plan filter:  %8.1f ms  %10.0f files/s\n", filtered * 1000, files / filtered);
    std::printf("plan filter alone:        %8.1f ms  %10.0f items/s (%zu files and folders)\n",
                double(gItems.size()) / gJudgeItemsPerSecond * 1000, gJudgeItemsPerSecond, gItems.size());
    std::printf("judging share of a filtered scan: %5.1f %% measured, %5.1f %% from the filter's own rate\n",
                100.0 * (filtered - scan) / filtered, 100.0 * (double(gItems.size()) / gJudgeItemsPerSecond) / filtered);
    return 0;
}
