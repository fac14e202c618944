// What the watcher plug-in's reader thread costs while another program writes many files on the
// watched file system (a build running beside the daemon), measured in process:
//  - the plug-in (TLLegacyEventTap, fanotify when run as root, else inotify) watches a plan-like
//    source folder as the daemon sets it up (the folder's tree and each folder leading to it,
//    TLFSWatcherThread::watchedPathsOf), and is polled once a second for its folders as the daemon
//    polls it; beside it, in the same run, the same with a filter on the whole disk ("/") added,
//    the daemon's former setup, for comparison;
//  - a load thread creates, writes (4 KB) and closes files in F folders (40 unless --folders says
//    otherwise) of a scratch folder on the same file system, deleting each file again after a few
//    hundred others, for S seconds (20 unless --seconds says otherwise), as fast as it can or at R
//    files a second (--rate=R).
// Printed: files written, the reader's CPU seconds per minute (the process's CPU time minus the
// load thread's and the polling thread's) and its wake-ups per second (voluntary context switches,
// counted the same way), the load thread's own CPU seconds per minute, and the
// folders the polls handed on and the polls that found events lost (the daemon then scans
// everything); and, once after each poll, a folder made in the source folder: how soon the
// plug-in answers the source folder among its changed folders (median and worst, and the probes not
// seen within 0.9 s, e.g. when the queue overflowed). The run is repeated --rounds times (1 unless told).
//
// With --beside the load writes its files in the folder that holds the source folder instead (as
// programs write in /tmp above a plan's folder), a folder the filters concern for one entry only.
//
// Usage: legacy_event_tap_bench [--seconds=S] [--rate=R] [--folders=F] [--rounds=N] [--inotify] [--beside]
#include "bench/BenchSupport.h"

#include "plugins/engine/LegacyEventTap/TLLegacyEventTap.h"

#include "daemon/backup/watching/TLFSWatcherThread.h"
#include "engine/model/base/TLException.h"

#include <QFile>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <thread>

namespace {

int gSeconds = 20;
int gRate = 0;
int gFolders = 40;
bool gInotify = false;
bool gBeside = false;

double processCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Voluntary context switches (sleeps) of the process, or of the calling thread.
long voluntarySwitches(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    return usage.ru_nvcsw;
}

struct LoadResult {
    long files = 0;
    double cpuSeconds = 0;
    long switches = 0;
};

// Creates, writes and closes files round the folders until stop, keeping the last few hundred.
void generateLoad(const QByteArray &root, const std::atomic<bool> &stop, LoadResult *result)
{
    const double cpuStart = bench::threadCpuSeconds();
    const long switchesStart = voluntarySwitches(RUSAGE_THREAD);
    std::vector<int> folders;
    if (gBeside)
        folders.push_back(bench::openNewFolder(QFile::decodeName(root)));
    for (int i = 0; !gBeside && i < gFolders; ++i)
        folders.push_back(bench::openNewFolder(QFile::decodeName(root + "/obj" + QByteArray::number(i))));
    constexpr long kKept = 400;
    const auto start = std::chrono::steady_clock::now();
    long files = 0;
    while (!stop.load()) {
        if (gRate > 0 && files >= long(bench::secondsSince(start) * gRate)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const int folder = folders[std::size_t(files % long(folders.size()))];
        bench::createFile(folder, "unit" + QByteArray::number(files) + ".o", 4096);
        if (files >= kKept) {
            const long old = files - kKept;
            ::unlinkat(folders[std::size_t(old % long(folders.size()))], QByteArray("unit" + QByteArray::number(old) + ".o").constData(), 0);
        }
        ++files;
    }
    for (int fd : folders)
        ::close(fd);
    result->files = files;
    result->cpuSeconds = bench::threadCpuSeconds() - cpuStart;
    result->switches = voluntarySwitches(RUSAGE_THREAD) - switchesStart;
}

void readerUnderLoad(benchmark::State &state, bool wholeDisk)
{
    const QByteArray scratch = bench::makeScratchFolder("event-tap");
    const QString source = QFile::decodeName(scratch) + QStringLiteral("/source");
    ::close(bench::openNewFolder(source));
    for (auto _ : state) {
        TLLegacyEventTap tap;
        if (gInotify)
            tap.setMechanisms(TLFSEventReader::Mechanisms::InotifyOnly);
        for (const TLFSWatcherThread::WatchedPath &path : TLFSWatcherThread::watchedPathsOf(source))
            tap.monitorChange(TLFSWatcherThread::filterForPath(path.path, path.matching));
        if (wholeDisk)
            tap.monitorChange(TLFSWatcherThread::filterForPath(QStringLiteral("/")));
        try {
            tap.connect();
        } catch (const TLException &e) {
            state.SkipWithError(qPrintable(e.reason()));
            break;
        }
        const QString mechanism = tap.mechanismFor(source);
        // What the reader read before the load began is not counted.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        tap.allChangedPaths(true);

        const double pollStart = bench::threadCpuSeconds();
        const double processStart = processCpuSeconds();
        const long pollSwitchesStart = voluntarySwitches(RUSAGE_THREAD);
        const long processSwitchesStart = voluntarySwitches(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> stop{false};
        LoadResult load;
        std::thread loader(generateLoad, gBeside ? scratch : scratch + "/load", std::cref(stop), &load);
        long handedOn = 0;
        int lossyPolls = 0;
        std::vector<double> probeMs;
        int probesUnseen = 0;
        for (int second = 1; bench::secondsSince(start) < gSeconds; ++second) {
            std::this_thread::sleep_until(start + std::chrono::seconds(second));
            handedOn += tap.allChangedPaths(true)->size();
            lossyPolls += tap.droppedEvents() ? 1 : 0;
            tap.resetDroppedEvents();
            // A file written in the source folder, and how soon the plug-in has its folder.
            const auto probed = std::chrono::steady_clock::now();
            ::close(bench::openNewFolder(source + QStringLiteral("/probe%1").arg(second)));
            bool seen = false;
            while (!seen && bench::secondsSince(probed) < 0.9) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                seen = tap.allChangedPaths(false)->contains(source);
            }
            if (seen)
                probeMs.push_back(bench::secondsSince(probed) * 1000.0);
            else
                ++probesUnseen;
        }
        stop.store(true);
        loader.join();
        // One more poll after the load, for what the reader still had to read.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        handedOn += tap.allChangedPaths(true)->size();
        const double elapsed = bench::secondsSince(start);
        const double polling = bench::threadCpuSeconds() - pollStart;
        const double reader = processCpuSeconds() - processStart - load.cpuSeconds - polling;
        const long readerWakes = voluntarySwitches(RUSAGE_SELF) - processSwitchesStart - load.switches -
                                 (voluntarySwitches(RUSAGE_THREAD) - pollSwitchesStart);
        const double minutes = elapsed / 60.0;
        state.SetIterationTime(elapsed);
        state.SetLabel(mechanism.toStdString());
        state.counters["files"] = double(load.files);
        state.counters["reader_cpu_s_per_min"] = reader / minutes;
        state.counters["load_cpu_s_per_min"] = load.cpuSeconds / minutes;
        state.counters["poll_cpu_s_per_min"] = polling / minutes;
        state.counters["reader_wakes_per_s"] = double(readerWakes) / elapsed;
        state.counters["folders_handed_on"] = double(handedOn);
        state.counters["polls_with_lost_events"] = double(lossyPolls);
        std::sort(probeMs.begin(), probeMs.end());
        state.counters["probe_median_ms"] = probeMs.empty() ? -1.0 : probeMs[probeMs.size() / 2];
        state.counters["probe_max_ms"] = probeMs.empty() ? -1.0 : probeMs.back();
        state.counters["probes_unseen"] = double(probesUnseen);
    }
    bench::removeScratchFolder(scratch);
}

void readerUnderLoadAsTheDaemonWatches(benchmark::State &state)
{
    readerUnderLoad(state, false);
}

void readerUnderLoadWithTheWholeDisk(benchmark::State &state)
{
    readerUnderLoad(state, true);
}

} // namespace

int main(int argc, char **argv)
{
    const bench::RoundOptions options = bench::initialize(argc, argv, 1, [](const char *argument) {
        if (std::strncmp(argument, "--seconds=", 10) == 0)
            gSeconds = std::max(1, std::atoi(argument + 10));
        else if (std::strncmp(argument, "--rate=", 7) == 0)
            gRate = std::max(0, std::atoi(argument + 7));
        else if (std::strncmp(argument, "--folders=", 10) == 0)
            gFolders = std::max(1, std::atoi(argument + 10));
        else if (std::strcmp(argument, "--inotify") == 0)
            gInotify = true;
        else if (std::strcmp(argument, "--beside") == 0)
            gBeside = true;
        else
            return false;
        return true;
    });
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("ReaderUnderFileLoad/SourceAndItsFolders", round, readerUnderLoadAsTheDaemonWatches);
        bench::registerRound("ReaderUnderFileLoad/WholeDiskToo", round, readerUnderLoadWithTheWholeDisk);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
