// Copies through TLFSFileCopyOperation next to `cp -a` of the same sources in the same run:
//  - a generated tree of 100,000 small files (0 to 8 KiB, 100 folders of 1,000), walked with
//    readdir and copied file by file with a pass-through delegate, as the daemon's transfer
//    does (progress reported after every chunk, every chunk through the pre-write hook);
//  - one 2 GiB file;
//  - one sparse 1 GiB file holding 8 KiB of data (4 KiB at the start, 4 KiB in the middle, a
//    hole to the end): both copies must keep the holes, and the summary gives the space each
//    copy takes on disk.
// Sources and copies lie under one temporary folder (TMPDIR, or /tmp), so both tools work on the
// same file system. Before every run the copies of the previous one are removed and the file
// system is synced, so no run pays for another's write-back; the two tools alternate from round
// to round. Each run is timed twice: until the copy returns (the data may still sit in the page
// cache), and until syncfs(2) has also put it on disk. The closing summary gives the median times
// and the ratios TLFSFileCopyOperation / cp.
//
// Usage: copy_bench [--rounds=N] [--small-only | --large-only | --sparse-only] [--keep]
//                   [Google Benchmark options]
#include "bench/BenchSupport.h"
#include "engine/model/copy/TLFSFileCopyOperation.h"

#include <dirent.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int kMaxSmallFileSize = 8192;
constexpr qint64 kLargeFileSize = qint64(2) << 30;
constexpr qint64 kSparseFileSize = qint64(1) << 30;
constexpr qint64 kSparseDataRun = 4096; // at the start and in the middle

QByteArray gBase;     // the temporary folder
QByteArray gSmallSrc; // the tree of small files
QByteArray gLargeSrc; // the folder holding the large file
QByteArray gSparseSrc; // the folder holding the sparse file

struct Timing {
    double copy = 0;   // until the copy returned
    double synced = 0; // until it was also on disk
};
std::map<std::string, std::vector<Timing>> gTimings;
std::map<std::string, qint64> gAllocated; // bytes on disk of the last sparse copy, by tool

// A small, fast generator: the contents need only be incompressible, not secret.
struct XorShift {
    quint64 state = 0x9E3779B97F4A7C15ull;
    quint64 next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    void fill(char *data, size_t size)
    {
        for (size_t i = 0; i < size; i += 8) {
            const quint64 v = next();
            std::memcpy(data + i, &v, std::min<size_t>(8, size - i));
        }
    }
};

void check(bool ok, const char *what)
{
    if (!ok) {
        std::perror(what);
        std::exit(1);
    }
}

void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        check(n > 0, "write");
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void makeSmallTree()
{
    check(::mkdir(gSmallSrc.constData(), 0755) == 0, "mkdir");
    XorShift random;
    std::vector<char> buffer(kMaxSmallFileSize);
    for (int d = 0; d < kFolders; ++d) {
        const QByteArray folder = gSmallSrc + "/folder" + QByteArray::number(d);
        check(::mkdir(folder.constData(), 0755) == 0, "mkdir");
        const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(dirFd >= 0, "open");
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const QByteArray name = "document-" + QByteArray::number(f) + ".dat";
            const int fd = ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            check(fd >= 0, "openat");
            const size_t size = random.next() % kMaxSmallFileSize;
            random.fill(buffer.data(), size);
            writeAll(fd, buffer.data(), size);
            ::close(fd);
        }
        ::close(dirFd);
    }
}

void makeLargeFile()
{
    check(::mkdir(gLargeSrc.constData(), 0755) == 0, "mkdir");
    const int fd = ::open(QByteArray(gLargeSrc + "/large.bin").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(fd >= 0, "open");
    XorShift random;
    std::vector<char> buffer(4 << 20);
    for (qint64 done = 0; done < kLargeFileSize; done += qint64(buffer.size())) {
        random.fill(buffer.data(), buffer.size());
        writeAll(fd, buffer.data(), buffer.size());
    }
    ::close(fd);
}

void makeSparseFile()
{
    check(::mkdir(gSparseSrc.constData(), 0755) == 0, "mkdir");
    const int fd = ::open(QByteArray(gSparseSrc + "/sparse.bin").constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(fd >= 0, "open");
    XorShift random;
    std::vector<char> buffer(kSparseDataRun);
    for (const qint64 offset : {qint64(0), kSparseFileSize / 2}) {
        random.fill(buffer.data(), buffer.size());
        check(::pwrite(fd, buffer.data(), buffer.size(), offset) == qint64(buffer.size()), "pwrite");
    }
    check(::ftruncate(fd, kSparseFileSize) == 0, "ftruncate");
    ::close(fd);
}

qint64 allocatedBytes(const QByteArray &path)
{
    struct stat st;
    check(::stat(path.constData(), &st) == 0, "stat");
    return qint64(st.st_blocks) * 512;
}

// What the daemon's transfer does with every chunk when the plan is not enciphered.
class PassThroughDelegate : public TLCopyCallbacks {
public:
    quint64 lastProgress = 0;
    qint32 copyProgress(quint64 bytesCopied, quint64) override
    {
        lastProgress = bytesCopied;
        return 0;
    }
    void preWrite(const void *in, quint32 size, const void **out, quint32 *outSize) override
    {
        *out = in;
        *outSize = size;
    }
};

quint64 copyTree(TLFSFileCopyOperation &operation, TLCopyCallbacks &delegate, const QByteArray &from,
                 const QByteArray &to)
{
    check(::mkdir(to.constData(), 0755) == 0, "mkdir");
    DIR *dir = ::opendir(from.constData());
    check(dir != nullptr, "opendir");
    quint64 files = 0;
    while (const struct dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const QByteArray source = from + '/' + entry->d_name;
        const QByteArray target = to + '/' + entry->d_name;
        if (entry->d_type == DT_DIR) {
            files += copyTree(operation, delegate, source, target);
        } else {
            operation.copyFile(QFile::decodeName(source), QFile::decodeName(target), &delegate);
            ++files;
        }
    }
    ::closedir(dir);
    return files;
}

void runCp(const QByteArray &from, const QByteArray &to)
{
    std::string name = "cp", flag = "-a", source = from.toStdString(), target = to.toStdString();
    char *argv[] = {name.data(), flag.data(), source.data(), target.data(), nullptr};
    pid_t pid = 0;
    check(posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) == 0, "posix_spawnp cp");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cp -a %s %s failed\n", source.c_str(), target.c_str());
        std::exit(1);
    }
}

void removeTree(const QByteArray &path)
{
    if (::access(path.constData(), F_OK) != 0)
        return;
    std::string name = "rm", flag = "-rf", target = path.toStdString();
    char *argv[] = {name.data(), flag.data(), target.data(), nullptr};
    pid_t pid = 0;
    check(posix_spawnp(&pid, "rm", nullptr, nullptr, argv, environ) == 0, "posix_spawnp rm");
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// One timed run: a clean slate and an idle disk, then the copy, then syncfs.
template <class Copy>
Timing timedRun(const QByteArray &target, Copy copy)
{
    removeTree(target);
    ::sync();
    const int baseFd = ::open(gBase.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(baseFd >= 0, "open");
    const auto start = std::chrono::steady_clock::now();
    copy();
    Timing timing;
    timing.copy = bench::secondsSince(start);
    check(::syncfs(baseFd) == 0, "syncfs");
    timing.synced = bench::secondsSince(start);
    ::close(baseFd);
    return timing;
}

void record(benchmark::State &state, const std::string &key, const Timing &timing)
{
    gTimings[key].push_back(timing);
    state.SetIterationTime(timing.copy);
    state.counters["with_syncfs_s"] = timing.synced;
}

void BM_SmallFilesCopyOperation(benchmark::State &state)
{
    TLFSFileCopyOperation operation;
    PassThroughDelegate delegate;
    for (auto _ : state) {
        quint64 files = 0;
        const Timing timing = timedRun(gBase + "/small-ours", [&] {
            files = copyTree(operation, delegate, gSmallSrc, gBase + "/small-ours");
        });
        if (files != quint64(kFolders) * kFilesPerFolder) {
            std::fprintf(stderr, "copied %llu files\n", static_cast<unsigned long long>(files));
            std::exit(1);
        }
        record(state, "small/TLFSFileCopyOperation", timing);
    }
    state.counters["files/s"] = benchmark::Counter(double(kFolders) * kFilesPerFolder, benchmark::Counter::kIsRate);
}

void BM_SmallFilesCp(benchmark::State &state)
{
    for (auto _ : state)
        record(state, "small/cp -a", timedRun(gBase + "/small-cp", [] { runCp(gSmallSrc, gBase + "/small-cp"); }));
    state.counters["files/s"] = benchmark::Counter(double(kFolders) * kFilesPerFolder, benchmark::Counter::kIsRate);
}

// One timed copy of `file` (of `size` bytes) into the folder `target` by TLFSFileCopyOperation,
// progress checked to end at the size.
Timing timedFileCopy(const QByteArray &file, qint64 size, const QByteArray &target)
{
    TLFSFileCopyOperation operation;
    PassThroughDelegate delegate;
    const QByteArray name = file.mid(file.lastIndexOf('/'));
    const Timing timing = timedRun(target, [&] {
        check(::mkdir(target.constData(), 0755) == 0, "mkdir");
        operation.copyFile(QFile::decodeName(file), QFile::decodeName(target + name), &delegate);
    });
    if (delegate.lastProgress != quint64(size)) {
        std::fprintf(stderr, "progress ended at %llu\n", static_cast<unsigned long long>(delegate.lastProgress));
        std::exit(1);
    }
    return timing;
}

void BM_LargeFileCopyOperation(benchmark::State &state)
{
    for (auto _ : state)
        record(state, "large/TLFSFileCopyOperation",
               timedFileCopy(gLargeSrc + "/large.bin", kLargeFileSize, gBase + "/large-ours"));
    state.SetBytesProcessed(state.iterations() * kLargeFileSize);
}

void BM_LargeFileCp(benchmark::State &state)
{
    for (auto _ : state)
        record(state, "large/cp -a", timedRun(gBase + "/large-cp", [] { runCp(gLargeSrc, gBase + "/large-cp"); }));
    state.SetBytesProcessed(state.iterations() * kLargeFileSize);
}

// The space the sparse copy of `key` takes; a copy that wrote the holes out ends the run.
void recordSparse(benchmark::State &state, const std::string &key, const QByteArray &copy, const Timing &timing)
{
    const qint64 bytes = allocatedBytes(copy + "/sparse.bin");
    if (bytes >= (1 << 20)) {
        std::fprintf(stderr, "%s: the sparse copy takes %lld bytes\n", key.c_str(), static_cast<long long>(bytes));
        std::exit(1);
    }
    gAllocated[key] = bytes;
    state.counters["allocated_KiB"] = double(bytes) / 1024;
    record(state, key, timing);
}

void BM_SparseFileCopyOperation(benchmark::State &state)
{
    for (auto _ : state) {
        const Timing timing = timedFileCopy(gSparseSrc + "/sparse.bin", kSparseFileSize, gBase + "/sparse-ours");
        recordSparse(state, "sparse/TLFSFileCopyOperation", gBase + "/sparse-ours", timing);
    }
}

void BM_SparseFileCp(benchmark::State &state)
{
    for (auto _ : state) {
        const Timing timing = timedRun(gBase + "/sparse-cp", [] { runCp(gSparseSrc, gBase + "/sparse-cp"); });
        recordSparse(state, "sparse/cp -a", gBase + "/sparse-cp", timing);
    }
}

void summary(const char *workload)
{
    const std::string ours = std::string(workload) + "/TLFSFileCopyOperation";
    const std::string cp = std::string(workload) + "/cp -a";
    if (gTimings[ours].empty() || gTimings[cp].empty())
        return;
    auto medianOf = [](const std::vector<Timing> &timings, double Timing::*field) {
        std::vector<double> values;
        for (const Timing &t : timings)
            values.push_back(t.*field);
        return bench::median(values);
    };
    const double oursCopy = medianOf(gTimings[ours], &Timing::copy);
    const double cpCopy = medianOf(gTimings[cp], &Timing::copy);
    const double oursSynced = medianOf(gTimings[ours], &Timing::synced);
    const double cpSynced = medianOf(gTimings[cp], &Timing::synced);
    std::printf("%-6s  TLFSFileCopyOperation %8.4f s (%8.4f s with syncfs)   cp -a %8.4f s (%8.4f s with syncfs)"
                "   ratio %.2f (%.2f with syncfs)\n",
                workload, oursCopy, oursSynced, cpCopy, cpSynced, oursCopy / cpCopy, oursSynced / cpSynced);
    if (gAllocated.count(ours) && gAllocated.count(cp))
        std::printf("%-6s  on disk: TLFSFileCopyOperation %lld KiB, cp -a %lld KiB\n", workload,
                    static_cast<long long>(gAllocated[ours] / 1024), static_cast<long long>(gAllocated[cp] / 1024));
}

// One round of a workload: both tools, the one that goes first changing from round to round.
void registerPair(const std::string &workload, int round, void (*ours)(benchmark::State &),
                  void (*cp)(benchmark::State &))
{
    const bool oursFirst = round % 2 == 1;
    if (oursFirst)
        bench::registerRound(workload + "/TLFSFileCopyOperation", round, ours);
    bench::registerRound(workload + "/cp-a", round, cp);
    if (!oursFirst)
        bench::registerRound(workload + "/TLFSFileCopyOperation", round, ours);
}

} // namespace

int main(int argc, char **argv)
{
    bool small = true, large = true, sparse = true;
    const bench::RoundOptions options = bench::initialize(argc, argv, 5, [&](const char *argument) {
        if (std::strcmp(argument, "--small-only") == 0)
            large = sparse = false;
        else if (std::strcmp(argument, "--large-only") == 0)
            small = sparse = false;
        else if (std::strcmp(argument, "--sparse-only") == 0)
            small = large = false;
        else
            return false;
        return true;
    });

    gBase = bench::makeScratchFolder("copy-bench");
    gSmallSrc = gBase + "/small";
    gLargeSrc = gBase + "/large";
    gSparseSrc = gBase + "/sparse";
    if (small) {
        std::fprintf(stderr, "Generating %d small files under %s\n", kFolders * kFilesPerFolder, gBase.constData());
        makeSmallTree();
    }
    if (large) {
        std::fprintf(stderr, "Generating a %lld-byte file under %s\n", static_cast<long long>(kLargeFileSize),
                     gBase.constData());
        makeLargeFile();
    }
    if (sparse) {
        std::fprintf(stderr, "Generating a sparse %lld-byte file under %s\n", static_cast<long long>(kSparseFileSize),
                     gBase.constData());
        makeSparseFile();
    }

    // Alternating rounds, the tool that goes first changing from round to round.
    for (int round = 1; round <= options.rounds; ++round) {
        if (small)
            registerPair("SmallFiles", round, BM_SmallFilesCopyOperation, BM_SmallFilesCp);
        if (large)
            registerPair("LargeFile", round, BM_LargeFileCopyOperation, BM_LargeFileCp);
        if (sparse)
            registerPair("SparseFile", round, BM_SparseFileCopyOperation, BM_SparseFileCp);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (!options.keep)
        removeTree(gBase);
    std::printf("\nMedians of %d rounds (%d small files of 0 to %d bytes; one file of %lld bytes; one sparse file of "
                "%lld bytes with %lld of data):\n",
                options.rounds, kFolders * kFilesPerFolder, kMaxSmallFileSize - 1, static_cast<long long>(kLargeFileSize),
                static_cast<long long>(kSparseFileSize), static_cast<long long>(2 * kSparseDataRun));
    summary("small");
    summary("large");
    summary("sparse");
    return 0;
}
