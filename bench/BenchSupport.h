#pragma once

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
#include <sys/wait.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>
#include <vector>

extern char **environ;

// What the benchmarks that time whole runs of our code against a system tool share: their
// common options, a scratch folder with generated files, rounds of one measured run each,
// timing and medians. Header-only, since every *_bench.cpp is an executable of its own.
// Set-up failures print the failing call and end the program. Not thread-safe.
namespace bench {

struct RoundOptions {
    int rounds = 1;
    bool keep = false; // leave the generated files in place
};

// Reads --rounds=N and --keep, offers every other argument to `own` (which answers true for an
// option of the benchmark's own) and hands the rest to Google Benchmark.
inline RoundOptions initialize(int argc, char **argv, int defaultRounds,
                               const std::function<bool(const char *)> &own = {})
{
    RoundOptions options{defaultRounds, false};
    static std::vector<char *> arguments; // Google Benchmark parses these in place
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            options.rounds = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strcmp(argv[i], "--keep") == 0)
            options.keep = true;
        else if (!own || !own(argv[i]))
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    return options;
}

// A new private folder "kestrove-<name>-XXXXXX" in the temporary folder (TMPDIR, or /tmp).
inline QByteArray makeScratchFolder(const char *name)
{
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/kestrove-" + name + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

inline void removeScratchFolder(const QByteArray &folder)
{
    std::error_code error;
    std::filesystem::remove_all(folder.constData(), error);
}

// At the end of a run: removes the scratch folder, or says where it is when the run keeps it (--keep).
inline void leaveScratchFolder(const RoundOptions &options, const QByteArray &folder)
{
    if (!options.keep)
        removeScratchFolder(folder);
    else
        std::fprintf(stderr, "The scratch folder is kept in %s\n", folder.constData());
}

// Makes the folder with its parents and opens it for creating files in it.
inline int openNewFolder(const QString &path)
{
    if (!QDir().mkpath(path)) {
        std::fprintf(stderr, "mkpath %s failed\n", qPrintable(path));
        std::exit(1);
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    return fd;
}

// Creates the file `name` in the open folder, holding `size` bytes of 'x'.
inline void createFile(int dirFd, const QByteArray &name, int size)
{
    const int fd = ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("openat");
        std::exit(1);
    }
    const QByteArray content(size, 'x');
    if (::write(fd, content.constData(), content.size()) != content.size())
        std::perror("write");
    ::close(fd);
}

// The generated tree of the daemon benchmarks: files/filesPerFolder folders "folder<d>" under
// root, each holding filesPerFolder files "document-<f>.txt" of f % 17 bytes of 'x'.
inline void makeDocumentTree(const QByteArray &root, int files, int filesPerFolder)
{
    for (int d = 0; d < files / filesPerFolder; ++d) {
        const int dirFd = openNewFolder(QFile::decodeName(root + "/folder" + QByteArray::number(d)));
        for (int f = 0; f < filesPerFolder; ++f)
            createFile(dirFd, "document-" + QByteArray::number(f) + ".txt", f % 17);
        ::close(dirFd);
    }
}

// Reads "<prefix>N" into *value, at least 1; answers whether the argument was that option.
inline bool positiveOption(const char *argument, const char *prefix, int *value)
{
    const size_t length = std::strlen(prefix);
    if (std::strncmp(argument, prefix, length) != 0)
        return false;
    *value = std::max(1, std::atoi(argument + length));
    return true;
}

// Reads "--files=N" into *files, rounded down to whole folders of filesPerFolder (one at
// least); answers whether the argument was that option.
inline bool filesOption(const char *argument, int *files, int filesPerFolder)
{
    if (std::strncmp(argument, "--files=", 8) != 0)
        return false;
    *files = std::max(filesPerFolder, std::atoi(argument + 8) / filesPerFolder * filesPerFolder);
    return true;
}

// Registers one measured run of function as "<name>/round:<round>": one iteration, timed by
// the function itself (SetIterationTime), shown in milliseconds.
inline void registerRound(const std::string &name, int round, void (*function)(benchmark::State &))
{
    benchmark::RegisterBenchmark((name + "/round:" + std::to_string(round)).c_str(), function)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The processor time the calling thread has used since it started.
inline double threadCpuSeconds()
{
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// Where a timed tool's standard output goes: the benchmark's own, or /dev/null (for a tool that
// lists what it walks, so that the listing is not timed as terminal output).
enum class ToolOutput { Show, Discard };

// Runs a system tool (found on PATH) with its arguments and answers how long it took; a tool
// that cannot be started or fails ends the program.
inline double timeTool(std::vector<std::string> arguments, ToolOutput output = ToolOutput::Show)
{
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == ToolOutput::Discard)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv.front());
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv.front());
        std::exit(1);
    }
    return secondsSince(start);
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The times of one side-by-side measurement, a run each.
struct Series {
    std::vector<double> seconds;
};

// A tool's time after the dirty pages are written out, so that no earlier writes are timed with it.
inline double timeFlushed(std::vector<std::string> arguments, ToolOutput output = ToolOutput::Show)
{
    ::sync();
    return timeTool(std::move(arguments), output);
}

// One line of a side-by-side result: the series' median and, when given, its ratio to the other
// series' median. Nothing for a series left out by --benchmark_filter.
inline void printRatioLine(int width, const char *label, const Series &series, const Series *against = nullptr,
                           const char *name = nullptr)
{
    if (series.seconds.empty())
        return;
    const double seconds = median(series.seconds);
    std::printf("  %-*s %9.3f s", width, label, seconds);
    if (against && !against->seconds.empty())
        std::printf("  ratio to %s %.2f", name, seconds / median(against->seconds));
    std::printf("\n");
}

// The median and the largest of a set of measurements; zeros for none.
struct Stats {
    double median = 0;
    double worst = 0;
};

inline Stats statsOf(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {median(values), values.back()};
}

} // namespace bench
