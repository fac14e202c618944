// A verify of an already catalogued plan, through the daemon's real plan and scan thread, next to
// `rsync -a SRC/ COPY/` on an up-to-date copy of the same tree, in alternating rounds of one run.
//
// The tree: 100,000 files in 1,000 folders unless --files=N says otherwise (N/100 folders of 100
// files). A plan on an internal-disk folder destination (this build's plug-in) is added and runs
// its first full scan, which catalogues the tree, and its first backup, whose copies end before the
// rounds; rsync makes its copy. Each round then times
//  - ours: verify() until the plan reports the verify done: the full scan's walk with the plan's
//    filter and the staging of every item, the comparison with the catalogue, the completion;
//    the parts are read off the plan's log lines (walk and staging, comparison, completion);
//  - rsync -a SRC/ COPY/ with nothing to copy.
// Printed: the medians of each, the parts of ours, the CPU time of the plan's threads (the
// process's less the main thread's), the ratio ours / rsync, and the process's
// peak resident set (VmHWM) after the rounds.
//
// With --generated the tree comes from the tests' seeded generator (testsupport/TreeGenerator),
// as in the main-road benchmark: N small files in N/100 nested folders with UTF-8 names, user
// extended attributes, links, hard links and a second owner.
//
// Usage: daemon_verify_scan_bench [--files=N] [--generated] [--rounds=N] [--keep] [Google Benchmark options]
#include "bench/BenchSupport.h"
#include "daemon/backup/plan/TLBackupPlan.h"
#include "daemon/tests/DaemonPlanForms.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "testsupport/TreeGenerator.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <sys/resource.h>

namespace {

int gFiles = 100000;
bool gGenerated = false;
constexpr int kFilesPerFolder = 100;

QString gSource;
QString gCopy;
std::shared_ptr<TLBackupPlan> gPlan;
std::vector<double> gVerifySeconds, gRsyncSeconds, gWalkSeconds, gDiffSeconds, gCompletionSeconds, gPlanCpuSeconds;

double cpuSeconds(int who)
{
    struct rusage usage {};
    ::getrusage(who, &usage);
    const auto seconds = [](const struct timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The CPU time of every thread but this one (which only serves the event loop): the plan's.
double planCpuSeconds()
{
    return cpuSeconds(RUSAGE_SELF) - cpuSeconds(RUSAGE_THREAD);
}

// When the plan's log lines of one scan were written.
class PhaseSink : public platform::LogSink {
public:
    void write(const platform::LogRecord &record) override
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        if (record.text.contains(QLatin1StringView("has started")))
            began = now;
        else if (record.text.startsWith(QLatin1StringView("Staged the walk")))
            staged = now;
        else if (record.text.startsWith(QLatin1StringView("Compared the walk")))
            compared = now;
        else if (record.text.startsWith(QLatin1StringView("Verify for backup plan")))
            completed = now;
        else if (record.text.contains(QLatin1StringView("could not be compared")))
            failed = true;
    }
    std::mutex mutex;
    std::chrono::steady_clock::time_point began, staged, compared, completed;
    bool failed = false;
};
std::shared_ptr<PhaseSink> gPhases = std::make_shared<PhaseSink>();

// Runs the event loop until done() or the bound; false when the bound passed.
bool pumpUntil(const std::function<bool()> &done, int seconds)
{
    QDeadlineTimer deadline(std::chrono::seconds{seconds});
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(1); // the plan's threads do the work: this one only serves its event loop
    }
    return true;
}

double runVerify()
{
    const double cpuBefore = planCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    gPlan->verify();
    if (!pumpUntil([] { return !gPlan->verifyInProgress(); }, 600)) {
        std::fprintf(stderr, "the verify did not end\n");
        std::exit(1);
    }
    const double elapsed = bench::secondsSince(start);
    gPlanCpuSeconds.push_back(planCpuSeconds() - cpuBefore);
    std::lock_guard lock(gPhases->mutex);
    if (gPhases->failed) {
        std::fprintf(stderr, "the verify's comparison with the catalogue failed\n");
        std::exit(1);
    }
    const auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
    gWalkSeconds.push_back(seconds(gPhases->began, gPhases->staged));
    gDiffSeconds.push_back(seconds(gPhases->staged, gPhases->compared));
    gCompletionSeconds.push_back(seconds(gPhases->compared, gPhases->completed));
    return elapsed;
}

double runRsync()
{
    return bench::timeTool({"rsync", "-a", QFile::encodeName(gSource + u'/').toStdString(),
                            QFile::encodeName(gCopy + u'/').toStdString()});
}

void BM_PlanVerify(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runVerify();
        gVerifySeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
}

void BM_RsyncNoChange(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runRsync();
        gRsyncSeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
}

long peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bench::RoundOptions options = bench::initialize(argc, argv, 5, [](const char *argument) {
        if (std::strcmp(argument, "--generated") == 0) {
            gGenerated = true;
            return true;
        }
        return bench::filesOption(argument, &gFiles, kFilesPerFolder);
    });

    const QByteArray scratch = bench::makeScratchFolder("verify-bench");
    const QString root = QFile::decodeName(scratch);
    platform::Paths::setRootPrefix(root + QStringLiteral("/root"));
    platform::Logger::instance().setStandardErrorEnabled(false);
    platform::Logger::instance().setLevel(platform::LogLevel::Debug);
    platform::Logger::instance().addSink(gPhases);

    gSource = root + QStringLiteral("/source");
    gCopy = root + QStringLiteral("/copy");
    const QString destination = root + QStringLiteral("/destination");
    QDir().mkpath(gSource);
    QDir().mkpath(destination);
    std::fprintf(stderr, "Generating %d files in %d folders under %s\n", gFiles, gFiles / kFilesPerFolder,
                 scratch.constData());
    if (gGenerated) {
        testsupport::TreeShape shape;
        shape.folders = gFiles / kFilesPerFolder;
        shape.depth = 4;
        shape.files = gFiles;
        testsupport::TreeGenerator(2026).generate(gSource, shape);
    } else {
        bench::makeDocumentTree(QFile::encodeName(gSource), gFiles, kFilesPerFolder);
    }

    const TLDevicesFactory factory{QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER)};
    TLBackupPlan::Environment environment;
    environment.devicesFactory = &factory;
    const TLBackupPlanInfo info = daemonplans::folderPlanInfo(QStringLiteral("Bench_Verify"), QStringLiteral("Bench"),
                                                              quint32(::getuid()), quint32(::getgid()), gSource, destination);
    gPlan = TLBackupPlan::create(info, environment);
    if (!gPlan || !gPlan->storePersistentInfo() || !gPlan->start(true)) {
        std::fprintf(stderr, "the plan did not start\n");
        return 1;
    }
    const auto cataloguing = std::chrono::steady_clock::now();
    if (!pumpUntil([] { return !gPlan->needsFullScan(); }, 1800)) {
        std::fprintf(stderr, "the first full scan did not end\n");
        return 1;
    }
    std::fprintf(stderr, "First full scan (cataloguing): %.2f s\n", bench::secondsSince(cataloguing));
    // The verifies are of an unchanged, backed-up tree: the first backup's copies end first, so
    // that no upload runs beside the rounds.
    const auto backingUp = std::chrono::steady_clock::now();
    const auto backedUp = [] {
        const TLBackupPlanProperties properties = gPlan->properties();
        return gPlan->backupState() == TLBackupPlan::UpToDate && properties.pendingFilesCount() == 0 &&
               properties.storedFilesCount() >= quint32(gFiles);
    };
    if (!pumpUntil(backedUp, 1800)) {
        std::fprintf(stderr, "the first backup did not end\n");
        return 1;
    }
    std::fprintf(stderr, "First backup (copies): %.2f s\n", bench::secondsSince(backingUp));
    runRsync(); // the copy the no-change runs compare with

    // Warm-up of each, then alternating rounds.
    runVerify();
    runRsync();
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("PlanVerify", round, BM_PlanVerify);
        bench::registerRound("RsyncNoChange", round, BM_RsyncNoChange);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const long peak = peakResidentKiB();

    gPlan->halt();
    gPlan.reset();
    if (!options.keep)
        bench::removeScratchFolder(scratch);
    if (gVerifySeconds.empty() || gRsyncSeconds.empty())
        return 0;
    const double verify = bench::median(gVerifySeconds);
    const double rsync = bench::median(gRsyncSeconds);
    std::printf("\nTree: %d files in %d folders (%d rounds each, medians)\n", gFiles, gFiles / kFilesPerFolder,
                static_cast<int>(gVerifySeconds.size()));
    std::printf("verify (whole):           %8.1f ms  (%.2f s per 100,000 files)\n", verify * 1000,
                verify * 100000.0 / gFiles);
    std::printf("  walk, filter, staging:  %8.1f ms\n", bench::median(gWalkSeconds) * 1000);
    std::printf("  comparison (diff):      %8.1f ms\n", bench::median(gDiffSeconds) * 1000);
    std::printf("  completion:             %8.1f ms\n", bench::median(gCompletionSeconds) * 1000);
    std::printf("  CPU time of the plan:   %8.1f ms  (its scan thread runs at nice 19: a loaded machine\n"
                "                                     stretches the wall time, not this)\n",
                bench::median(gPlanCpuSeconds) * 1000);
    std::printf("rsync -a, no change:      %8.1f ms\n", rsync * 1000);
    std::printf("ratio verify / rsync:     %8.2f\n", verify / rsync);
    std::printf("peak resident set:        %8ld KiB\n", peak);
    return 0;
}
