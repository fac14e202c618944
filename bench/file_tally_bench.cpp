// How fast the application's file tally counts a home folder by category, next to
// `du -s --apparent-size -b` over the same folders, in the same run, with warm caches.
//
// The tree: a generated home folder of 100,000 files in 1,000 folders of 100, spread over the
// six category folders (Documents, Music, Pictures, Movies, Library/Mail and Projects for
// Other), sizes 0 to 16 KiB. The tally is the application's: the six preset inclusions with
// the two file-category exclusions, one job, its thread at the lowest priority as in the
// application.
//
//   Tally/round:N   one tally from the start to the end of its job; files/s.
//   Du/round:N      du over the six category folders.
//
// One warm-up of each first, then the rounds alternate; the closing note gives the medians and
// the ratio tally / du (the aim: within 1.5).
//
// Usage: file_tally_bench [--rounds=N] [--keep] [Google Benchmark options]
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLFileTally.h"
#include "bench/BenchSupport.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"

#include <QStringList>

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;
constexpr int kFiles = kFolders * kFilesPerFolder;

QString gHome;
const QStringList kCategoryFolders{QStringLiteral("Documents"), QStringLiteral("Music"), QStringLiteral("Pictures"),
                                   QStringLiteral("Movies"),    QStringLiteral("Library/Mail"), QStringLiteral("Projects")};
std::vector<double> gTallySeconds;
std::vector<double> gDuSeconds;
qint64 gCountedFiles = 0;
qint64 gCountedBytes = 0;

void makeTree()
{
    quint64 bytes = 0;
    for (int d = 0; d < kFolders; ++d) {
        const QString folder = gHome + u'/' + kCategoryFolders.at(d % kCategoryFolders.size()) +
                               QStringLiteral("/set%1/folder%2").arg(d / 100).arg(d);
        const int fd = bench::openNewFolder(folder);
        for (int f = 0; f < kFilesPerFolder; ++f) {
            const int size = static_cast<int>((quint64(d) * 7919u + quint64(f) * 104729u) % 16384u);
            bench::createFile(fd, QByteArray("file-") + QByteArray::number(f) + ".dat", size);
            bytes += quint64(size);
        }
        ::close(fd);
    }
    std::fprintf(stderr, "%d files, %llu bytes\n", kFiles, static_cast<unsigned long long>(bytes));
}

double runTally()
{
    hvapp::TLTallyFilterList inclusions;
    for (const QString &category : hvapp::BWCCat_Tolvane::defaultCatNameArray()) {
        if (auto preset = hvapp::BWCCat_Tolvane::sharedInclusions().value(category))
            inclusions.append(std::shared_ptr<TLBackupFilter>(preset->copy()));
    }
    hvapp::TLTallyFilterList exclusions;
    for (const auto &filter : hvapp::BWCCat_Tolvane::sharedExclusions().value(QStringLiteral("Pictures")))
        exclusions.append(std::shared_ptr<TLBackupFilter>(filter->copy()));

    const auto start = std::chrono::steady_clock::now();
    hvapp::TLFileTally tally;
    tally.setInclusionsAndExclusions(inclusions, exclusions);
    for (int i = 0; i < tally.jobCount(); ++i)
        tally.job(i)->waitToFinish();
    const double elapsed = bench::secondsSince(start);
    gCountedFiles = 0;
    gCountedBytes = 0;
    for (const auto &filter : inclusions) {
        gCountedFiles += filter->fileTallyNoOfFiles();
        gCountedBytes += filter->fileTallyTotalSize();
    }
    if (gCountedFiles != kFiles) {
        std::fprintf(stderr, "the tally counted %lld files\n", static_cast<long long>(gCountedFiles));
        std::exit(1);
    }
    return elapsed;
}

double runDu()
{
    std::vector<std::string> arguments{"du", "-s", "--apparent-size", "-b"};
    for (const QString &folder : kCategoryFolders)
        arguments.push_back(QString(gHome + u'/' + folder).toStdString());
    return bench::timeTool(arguments, bench::ToolOutput::Discard);
}

void BM_Tally(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runTally();
        gTallySeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    state.counters["files/s"] = benchmark::Counter(double(kFiles), benchmark::Counter::kIsRate);
}

void BM_Du(benchmark::State &state)
{
    for (auto _ : state) {
        const double elapsed = runDu();
        gDuSeconds.push_back(elapsed);
        state.SetIterationTime(elapsed);
    }
    state.counters["files/s"] = benchmark::Counter(double(kFiles), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char **argv)
{
    const bench::RoundOptions options = bench::initialize(argc, argv, 7);
    platform::Logger::instance().setStandardErrorEnabled(false);

    const QByteArray scratch = bench::makeScratchFolder("file-tally-bench");
    // The presets take the home folder from the paths table: "<prefix>/home".
    platform::Paths::setRootPrefix(QFile::decodeName(scratch));
    gHome = QFile::decodeName(scratch) + QStringLiteral("/home");
    std::fprintf(stderr, "Generating %d files in %d folders under %s\n", kFiles, kFolders, qPrintable(gHome));
    makeTree();
    hvapp::BWCCat_Tolvane::fillStartupFilterTables();

    // Warm caches for both.
    runTally();
    runDu();
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("Tally", round, BM_Tally);
        bench::registerRound("Du", round, BM_Du);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double tally = bench::median(gTallySeconds);
    const double du = bench::median(gDuSeconds);
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("\nTree: %d files in %d folders, %lld bytes counted by the tally (%d rounds each, medians)\n", kFiles,
                kFolders, static_cast<long long>(gCountedBytes), options.rounds);
    std::printf("file tally (six presets):  %8.1f ms  %10.0f files/s\n", tally * 1000, kFiles / tally);
    std::printf("du -s --apparent-size -b:  %8.1f ms  %10.0f files/s\n", du * 1000, kFiles / du);
    std::printf("ratio tally / du: %.2f (aim: 1.5 at most); load average %.2f %.2f %.2f\n", du > 0 ? tally / du : 0.0,
                load[0], load[1], load[2]);
    bench::leaveScratchFolder(options, scratch);
    return 0;
}
