// Deep scan of a generated tree (100,000 files in 1,000 folders) with every item built and
// handed to a delegate, next to `find ROOT -printf '%s %T@\n' > /dev/null` on the same tree in
// the same run. The two are run in alternation after a warm-up of each, so that both see the
// same cache state; the closing summary gives the median times, files per second and the
// ratio scan / find.
//
// Usage: scan_bench [--rounds=N] [--proc-xattr] [--keep] [Google Benchmark options]
//   --proc-xattr  reach extended attributes through /proc/self/fd, as on kernels before 6.13
#include "bench/BenchSupport.h"
#include "engine/model/scanning/TLDirectoryDeepScanner.h"
#include "platform/fs/ExtendedAttributes.h"

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

QString gRoot;
std::vector<double> gScanSeconds;
std::vector<double> gFindSeconds;
quint64 gLastFileCount = 0;

// Counts what the scan delivers and touches each item, as a consumer would.
class CountingDelegate : public TLScannerCallbacks {
public:
    bool scannerShouldScanDirectory(TLDirectoryScanner &, const QString &) override { return true; }
    void scannerHasScannedFiles(TLDirectoryScanner &, std::vector<TLFileItem> &files) override
    {
        for (const TLFileItem &file : files) {
            bytes += file.size();
            nameLength += static_cast<quint64>(file.name().size());
        }
        this->files += files.size();
    }
    void scannerHasScannedDirectories(TLDirectoryScanner &, std::vector<TLDirectoryItem> &directories) override
    {
        folders += directories.size();
    }
    quint64 files = 0;
    quint64 folders = 0;
    quint64 bytes = 0;
    quint64 nameLength = 0;
};

void makeTree(const QByteArray &root)
{
    for (int d = 0; d < kFolders; ++d) {
        const int dirFd = bench::openNewFolder(QFile::decodeName(root + "/folder" + QByteArray::number(d)));
        for (int f = 0; f < kFilesPerFolder; ++f)
            bench::createFile(dirFd, "document-" + QByteArray::number(f) + ".txt", f % 17);
        ::close(dirFd);
    }
}

double runScan()
{
    CountingDelegate delegate;
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TLDirectoryDeepScanner> scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&delegate);
    scanner->scan(gRoot);
    const double elapsed = bench::secondsSince(start);
    gLastFileCount = delegate.files;
    if (delegate.files != quint64(kFolders) * kFilesPerFolder || delegate.folders != quint64(kFolders)) {
        std::fprintf(stderr, "scan delivered %llu files and %llu folders\n",
                     static_cast<unsigned long long>(delegate.files), static_cast<unsigned long long>(delegate.folders));
        std::exit(1);
    }
    return elapsed;
}

double runFind()
{
    const QByteArray root = QFile::encodeName(gRoot);
    std::string rootArg = root.toStdString();
    std::string name = "find";
    std::string printfFlag = "-printf";
    std::string format = "%s %T@\n";
    char *argv[] = {name.data(), rootArg.data(), printfFlag.data(), format.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &actions, nullptr, argv, environ) != 0) {
        std::perror("posix_spawnp find");
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double elapsed = bench::secondsSince(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "find failed\n");
        std::exit(1);
    }
    return elapsed;
}

void BM_DeepScanWithItems(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runScan();
        gScanSeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    state.counters["files/s"] = benchmark::Counter(double(gLastFileCount), benchmark::Counter::kIsRate);
}

void BM_FindPrintf(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runFind();
        gFindSeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    state.counters["files/s"] = benchmark::Counter(double(kFolders) * kFilesPerFolder, benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char **argv)
{
    const bench::RoundOptions options = bench::initialize(argc, argv, 7, [](const char *argument) {
        if (std::strcmp(argument, "--proc-xattr") != 0)
            return false;
        platform::fs::ExtendedAttributes::setAtCallsEnabled(false);
        return true;
    });

    const QByteArray scratch = bench::makeScratchFolder("scan-bench");
    gRoot = QFile::decodeName(scratch);
    std::fprintf(stderr, "Generating %d files in %d folders under %s\n", kFolders * kFilesPerFolder, kFolders,
                 scratch.constData());
    makeTree(scratch);

    // Warm-up: both walk the tree once so that neither pays for a cold cache.
    runFind();
    runScan();

    // Alternating rounds, one measured run of each per round.
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("DeepScanWithItems", round, BM_DeepScanWithItems);
        bench::registerRound("FindPrintf", round, BM_FindPrintf);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!options.keep)
        bench::removeScratchFolder(scratch);
    if (gScanSeconds.empty() || gFindSeconds.empty())
        return 0;
    const double scan = bench::median(gScanSeconds);
    const double find = bench::median(gFindSeconds);
    const double files = double(kFolders) * kFilesPerFolder;
    std::printf("\nTree: %d files in %d folders (%d rounds each, medians)\n", kFolders * kFilesPerFolder, kFolders,
                static_cast<int>(gScanSeconds.size()));
    std::printf("deep scan with items: %8.1f ms  %10.0f files/s\n", scan * 1000, files / scan);
    std::printf("find -printf:         %8.1f ms  %10.0f files/s\n", find * 1000, files / find);
    std::printf("ratio scan / find:    %8.2f\n", scan / find);
    return 0;
}
