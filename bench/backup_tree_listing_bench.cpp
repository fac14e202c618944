// The retrieve browser on a backup tree laid out as the daemon writes it, next to the system's
// tools on the same folders and the same disk, in alternating rounds of one run (medians
// printed, with ratios). Measured:
//  1. the children of one backed-up folder of 100,000 files (--files=N), each with its version
//     metadata file beside it and a tenth with three earlier versions under their dated names:
//     a new backup tree item's children read (the engine's files hidden, the versions grouped
//     under their file), next to `LC_ALL=C ls -l` of that folder (its output discarded);
//  2. a retrieve of 10,000 small files (--small=N) of 0-8 KiB in 100 folders, their metadata files
//     beside them, by the browser's retrieve thread (tally, then the copy) into an empty folder,
//     next to `cp -a` of the same stored files (a tree of hard links to them without the
//     metadata files, made untimed) into an empty folder;
//  3. a retrieve of one 1 GiB file (--big-mib=N) of random bytes, next to `cp -a` of it.
// Before every timed run the file systems are flushed (sync, not timed).
//
// Usage: backup_tree_listing_bench [--files=N] [--small=N] [--big-mib=N] [--rounds=N] [--keep]
//        [Google Benchmark options]
#include "app/restore-browser/HVOutlineBrowserController.h"
#include "app/restore-browser/items/HVTolvaneFSItem.h"
#include "bench/BenchSupport.h"
#include "engine/model/plans/TLBackupTreeNames.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"

#include <QApplication>
#include <QThread>

#include <random>

namespace {

int gFiles = 100000;
int gSmall = 10000;
qint64 gBigMiB = 1024;
QString gRoot, gListed, gStored, gMirror, gBig, gOut;
int gRun = 0;
qint64 gShownRows = 0;

using bench::Series;
Series gList, gLs, gSmallRetrieve, gSmallCp, gBigRetrieve, gBigCp;

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

using bench::timeFlushed;

QString freshOut(const char *what)
{
    const QString folder = gOut + QStringLiteral("/%1-%2").arg(QLatin1String(what)).arg(++gRun);
    QDir().mkpath(folder);
    return folder;
}

void writeBytes(int dirFd, const QString &name, const QByteArray &bytes)
{
    const int fd = ::openat(dirFd, QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        die("cannot write a stored file");
    ::close(fd);
}

QByteArray randomBytes(qint64 size, std::mt19937 &random)
{
    QByteArray bytes(size, '\0');
    for (char &c : bytes)
        c = char(random());
    return bytes;
}

// A stored file as the daemon leaves it: its bytes, its metadata file beside it and, when asked,
// three earlier versions under their dated names.
void storeFile(int dirFd, const QString &name, const QByteArray &bytes, bool versions)
{
    writeBytes(dirFd, name, bytes);
    writeBytes(dirFd, TLBackupTreeNames::kMetaContentFilePrefix + name + QStringLiteral(".plist"),
               QByteArrayLiteral("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>\n"));
    if (!versions)
        return;
    for (int v = 1; v <= 3; ++v)
        writeBytes(dirFd, TLBackupTreeNames::versionFileName(name, QStringLiteral("2024-0%1-01T10;00;00").arg(v)), bytes.left(16));
}

void BM_List(benchmark::State &state)
{
    for (auto _ : state) {
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        hvapp::HVTolvaneFSItem folder(gListed);
        const qint64 rows = folder.numberOfChildren();
        gList.seconds.push_back(bench::secondsSince(start));
        gShownRows = rows;
        state.SetIterationTime(gList.seconds.back());
    }
}

void BM_Ls(benchmark::State &state)
{
    for (auto _ : state) {
        ::setenv("LC_ALL", "C", 1);
        gLs.seconds.push_back(timeFlushed({"ls", "-l", native(gListed)}, bench::ToolOutput::Discard));
        state.SetIterationTime(gLs.seconds.back());
    }
}

// The browser's retrieve of every file below root into to: its thread's tally and copy.
double timeRetrieve(const QString &root, const QString &to, qint64 expectedFiles)
{
    hvapp::HVOutlineBrowserController controller;
    std::vector<std::unique_ptr<hvapp::HVFileSystemItem>> items;
    items.push_back(std::make_unique<hvapp::HVTolvaneFSItem>(root));
    items.back()->setState(1);
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    if (!controller.threadedRestoreTo(to, std::move(items)))
        die("the retrieve did not start");
    while (controller.isRestoreInProgress())
        QThread::usleep(200);
    const double seconds = bench::secondsSince(start);
    const hvapp::HVOutlineBrowserController::Counters counters = controller.counters();
    if (counters.restoredFileCount != expectedFiles || counters.failedFileCount != 0)
        die("the retrieve did not bring every file back");
    return seconds;
}

void BM_SmallRetrieve(benchmark::State &state)
{
    for (auto _ : state) {
        const QString to = freshOut("small");
        gSmallRetrieve.seconds.push_back(timeRetrieve(gStored, to, gSmall));
        bench::removeScratchFolder(QFile::encodeName(to));
        state.SetIterationTime(gSmallRetrieve.seconds.back());
    }
}

void BM_SmallCp(benchmark::State &state)
{
    for (auto _ : state) {
        const QString to = freshOut("small-cp");
        gSmallCp.seconds.push_back(timeFlushed({"cp", "-a", native(gMirror + QStringLiteral("/.")), native(to)}));
        bench::removeScratchFolder(QFile::encodeName(to));
        state.SetIterationTime(gSmallCp.seconds.back());
    }
}

void BM_BigRetrieve(benchmark::State &state)
{
    for (auto _ : state) {
        const QString to = freshOut("big");
        gBigRetrieve.seconds.push_back(timeRetrieve(gBig, to, 1));
        bench::removeScratchFolder(QFile::encodeName(to));
        state.SetIterationTime(gBigRetrieve.seconds.back());
    }
}

void BM_BigCp(benchmark::State &state)
{
    for (auto _ : state) {
        const QString to = freshOut("big-cp");
        gBigCp.seconds.push_back(timeFlushed({"cp", "-a", native(gBig + QStringLiteral("/big.bin")), native(to)}));
        bench::removeScratchFolder(QFile::encodeName(to));
        state.SetIterationTime(gBigCp.seconds.back());
    }
}

void printLine(const char *label, const Series &series, const Series *against = nullptr, const char *name = nullptr)
{
    bench::printRatioLine(40, label, series, against, name);
}

} // namespace

int main(int argc, char **argv)
{
    // The browser's controller builds its screen's widgets, here on Qt's offscreen platform.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    const bench::RoundOptions options = bench::initialize(argc, argv, 5, [](const char *argument) {
        if (std::strncmp(argument, "--big-mib=", 10) == 0) {
            gBigMiB = std::max(1, std::atoi(argument + 10));
            return true;
        }
        if (bench::positiveOption(argument, "--small=", &gSmall)) {
            gSmall = std::max(100, gSmall / 100 * 100);
            return true;
        }
        return bench::filesOption(argument, &gFiles, 10);
    });

    const QByteArray scratch = bench::makeScratchFolder("tree-listing-bench");
    gRoot = QFile::decodeName(scratch);
    platform::Paths::setRootPrefix(gRoot + QStringLiteral("/root"));
    platform::Logger::instance().setStandardErrorEnabled(false);
    gListed = gRoot + QStringLiteral("/listed");
    gStored = gRoot + QStringLiteral("/stored");
    gMirror = gRoot + QStringLiteral("/mirror");
    gBig = gRoot + QStringLiteral("/big");
    gOut = gRoot + QStringLiteral("/out");
    std::fprintf(stderr, "Laying out %d files, %d small files and a %lld MiB file under %s\n", gFiles, gSmall,
                 static_cast<long long>(gBigMiB), scratch.constData());

    std::mt19937 random(42);
    {
        const int dirFd = bench::openNewFolder(gListed);
        for (int i = 0; i < gFiles; ++i)
            storeFile(dirFd, QStringLiteral("document %1.txt").arg(i, 6, 10, QLatin1Char('0')), QByteArray(i % 97, 'x'), i % 10 == 0);
        ::close(dirFd);
    }
    for (int d = 0; d < gSmall / 100; ++d) {
        const QString folder = QStringLiteral("/folder %1").arg(d);
        const int dirFd = bench::openNewFolder(gStored + folder);
        const int mirrorFd = bench::openNewFolder(gMirror + folder);
        for (int f = 0; f < 100; ++f) {
            const QString name = QStringLiteral("file %1.dat").arg(f);
            storeFile(dirFd, name, randomBytes(qint64(random() % (8 * 1024 + 1)), random), false);
            if (::linkat(dirFd, QFile::encodeName(name).constData(), mirrorFd, QFile::encodeName(name).constData(), 0) != 0)
                die("cannot link a stored file");
        }
        ::close(dirFd);
        ::close(mirrorFd);
    }
    {
        const int dirFd = bench::openNewFolder(gBig);
        const int fd = ::openat(dirFd, "big.bin", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const QByteArray chunk = randomBytes(8 << 20, random);
        for (qint64 written = 0; fd >= 0 && written < gBigMiB << 20; written += chunk.size())
            if (::write(fd, chunk.constData(), size_t(chunk.size())) != chunk.size())
                die("cannot write the big file");
        if (fd < 0)
            die("cannot make the big file");
        ::close(fd);
        writeBytes(dirFd, TLBackupTreeNames::kMetaContentFilePrefix + QStringLiteral("big.bin.plist"), QByteArrayLiteral("<plist/>\n"));
        ::close(dirFd);
    }
    QDir().mkpath(gOut);

    // A warm-up of each side (the folders and the stored bytes in the page cache), then
    // alternating rounds.
    {
        hvapp::HVTolvaneFSItem(gListed).numberOfChildren();
        timeFlushed({"ls", "-l", native(gListed)}, bench::ToolOutput::Discard);
        timeRetrieve(gBig, freshOut("warm"), 1);
        timeFlushed({"cp", "-a", native(gBig + QStringLiteral("/big.bin")), native(freshOut("warm-cp"))});
        bench::removeScratchFolder(QFile::encodeName(gOut));
        QDir().mkpath(gOut);
    }
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("List", round, BM_List);
        bench::registerRound("LsL", round, BM_Ls);
    }
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("SmallRetrieve", round, BM_SmallRetrieve);
        bench::registerRound("SmallCp", round, BM_SmallCp);
    }
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("BigRetrieve", round, BM_BigRetrieve);
        bench::registerRound("BigCp", round, BM_BigCp);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gShownRows != 0 && gShownRows != gFiles)
        die("the listing did not show one row per file");
    bench::leaveScratchFolder(options, scratch);

    double load[3] = {};
    const int loads = ::getloadavg(load, 3);
    std::printf("\nBackup tree listing and retrieve (medians of %d rounds; load %.2f %.2f %.2f on %ld processors)\n",
                options.rounds, loads > 0 ? load[0] : -1.0, loads > 1 ? load[1] : -1.0, loads > 2 ? load[2] : -1.0,
                ::sysconf(_SC_NPROCESSORS_ONLN));
    printLine("1. children of a folder of the files", gList, &gLs, "ls -l");
    printLine("   LC_ALL=C ls -l of that folder", gLs);
    printLine("2. retrieve of the small files", gSmallRetrieve, &gSmallCp, "cp -a");
    printLine("   cp -a of the stored files", gSmallCp);
    printLine("3. retrieve of the big file", gBigRetrieve, &gBigCp, "cp -a");
    printLine("   cp -a of its stored copy", gBigCp);
    return 0;
}
