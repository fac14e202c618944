// Deep scan of a generated tree (100,000 files in 1,000 folders) with every item built and
// handed to a delegate, next to `find ROOT -printf '%s %T@\n' > /dev/null` on the same tree in
// the same run. The two are run in alternation after a warm-up of each, so that both see the
// same cache state; the closing summary gives the median times, files per second and the
// ratio scan / find.
//
// Usage: scan_bench [--rounds=N] [--proc-xattr] [--keep] [Google Benchmark options]
//   --proc-xattr  reach extended attributes through /proc/self/fd, as on kernels before 6.13
#include "engine/model/TLDirectoryDeepScanner.h"
#include "platform/fs/ExtendedAttributes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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
        const QByteArray folder = root + "/folder" + QByteArray::number(d);
        if (::mkdir(folder.constData(), 0755) != 0) {
            std::perror("mkdir");
            std::exit(1);
        }
        const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const QByteArray name = "document-" + QByteArray::number(f) + ".txt";
            const int fd = ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                std::perror("openat");
                std::exit(1);
            }
            const QByteArray content(f % 17, 'x');
            if (::write(fd, content.constData(), content.size()) != content.size())
                std::perror("write");
            ::close(fd);
        }
        ::close(dirFd);
    }
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double runScan()
{
    CountingDelegate delegate;
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TLDirectoryDeepScanner> scanner = TLDirectoryDeepScanner::directoryScanner();
    scanner->setDelegate(&delegate);
    scanner->scan(gRoot);
    const double elapsed = seconds(std::chrono::steady_clock::now() - start);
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
    const double elapsed = seconds(std::chrono::steady_clock::now() - start);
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 7;
    bool keep = false;
    std::vector<char *> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[i], "--proc-xattr") == 0)
            platform::fs::ExtendedAttributes::setAtCallsEnabled(false);
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());

    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/kestrove-scan-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    gRoot = QFile::decodeName(pattern);
    std::fprintf(stderr, "Generating %d files in %d folders under %s\n", kFolders * kFilesPerFolder, kFolders,
                 pattern.constData());
    makeTree(pattern);

    // Warm-up: both walk the tree once so that neither pays for a cold cache.
    runFind();
    runScan();

    // Alternating rounds, one measured run of each per round.
    for (int round = 1; round <= rounds; ++round) {
        benchmark::RegisterBenchmark(("DeepScanWithItems/round:" + std::to_string(round)).c_str(), BM_DeepScanWithItems)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("FindPrintf/round:" + std::to_string(round)).c_str(), BM_FindPrintf)
            ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!keep) {
        std::error_code error;
        std::filesystem::remove_all(pattern.constData(), error);
    }
    if (gScanSeconds.empty() || gFindSeconds.empty())
        return 0;
    const double scan = median(gScanSeconds);
    const double find = median(gFindSeconds);
    const double files = double(kFolders) * kFilesPerFolder;
    std::printf("\nTree: %d files in %d folders (%d rounds each, medians)\n", kFolders * kFilesPerFolder, kFolders,
                static_cast<int>(gScanSeconds.size()));
    std::printf("deep scan with items: %8.1f ms  %10.0f files/s\n", scan * 1000, files / scan);
    std::printf("find -printf:         %8.1f ms  %10.0f files/s\n", find * 1000, files / find);
    std::printf("ratio scan / find:    %8.2f\n", scan / find);
    return 0;
}
