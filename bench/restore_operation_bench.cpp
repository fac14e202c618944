// Restores of stored files to another folder, next to the system's tools on the same stored
// bytes and the same disk, in alternating rounds of one run (medians printed, with ratios).
//
// The files are first stored in a plan folder by the upload operation (not timed). Measured:
//  1. 1,000 files of 0-8 KiB (--files=N) restored one restore operation each, as the restore
//     service runs a several-file request: in batches of 50 side by side on its helper threads
//     (each file's version list read, the stored copy written unnamed, given its attributes
//     through its descriptor and named once whole), into an empty folder; next to `cp -a` of
//     the same stored files into an empty folder;
//  2. one 2 GiB file (--big-mib=N) restored plain, next to `cp -a` of its stored copy;
//  3. the same file stored on a secure plan, restored deciphered, next to
//     `openssl enc -d -aes-256-cfb` of its stored bytes (the vector given on the command line,
//     the enciphered bytes after it in a file of their own, prepared untimed).
// Before every timed run the file systems are flushed (sync, not timed).
//
// Usage: restore_operation_bench [--files=N] [--big-mib=N] [--rounds=N] [--keep] [Google Benchmark options]
#include "bench/BenchSupport.h"
#include "daemon/backup/restore/TLRestoreBatch.h"
#include "daemon/backup/restore/TLRestoreOperation.h"
#include "daemon/backup/restore/TLRestoreRequest.h"
#include "daemon/backup/transfers/TLTransferRequest.h"
#include "daemon/backup/transfers/TLUploadOperation.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/plans/TLFileMetadataInfo.h"
#include "engine/model/security/TLCipherContext.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"

#include <QCoreApplication>

#include <random>

namespace {

// Fixed while main reads the options and not changed afterwards; the number of small files to make
// and store.
int gFiles = 1000;
qint64 gBigMiB = 2048;
// All paths hang from gRoot, the scratch folder, so removing that one folder at the end clears
// sources, stored copies and outputs alike.
QString gRoot, gSource, gPlanRoot, gOut;
// Paths of the original files, not of their stored copies; storedOf turns one into the other.
QStringList gSmallSources;
QString gBigPlain, gBigSecure;
// One key serves the secure upload, the secure restore and the -K argument of openssl. If they
// differed, the two sides would no longer decipher the same bytes.
const QByteArray gKey(TLCipherContext::kKeyLength, '\x3C');
std::unique_ptr<TLMountableDeviceFileManager> gDestination;
// Shared by all the series, so no two runs get the same output folder.
int gRun = 0;
std::unique_ptr<TLRestoreBatch> gBatches; // the service's helper threads

// One entry per timed iteration. An empty series means that benchmark did not run, which printLine
// relies on.
struct Series {
    std::vector<double> seconds;
};
Series gSmall, gSmallCp, gBig, gBigCp, gSecure, gOpenssl;

// Leaves through std::exit, so the removal of the scratch folder at the end of main is not
// reached.
[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// The flush comes before timeTool is entered, so writes left over from an earlier run are not
// charged to this tool.
double timeFlushed(std::vector<std::string> arguments)
{
    ::sync();
    return bench::timeTool(std::move(arguments));
}

// The whole absolute source path is appended below the plan folder: /s/source/big/plain.bin is
// stored as <gPlanRoot>/Plan/s/source/big/plain.bin. This must agree with the root path and device
// root path given to gDestination in main.
QString storedOf(const QString &source)
{
    return gPlanRoot + QStringLiteral("/Plan") + source;
}

// Uploads one file on the calling thread and checks the state right after execute returns. The
// source must still exist here, since its attributes are scanned to fill the version's metadata.
// Any failure ends the program, so no later timing runs on an incomplete plan.
void store(const QString &source, bool secure)
{
    TLTransferRequest request;
    request.operation = TLTransferRequest::Add;
    request.sourcePath = source;
    request.destinationPath = source;
    request.fileManager = gDestination.get();
    request.versionInfo.generateId();
    request.versionInfo.setOriginalPath(source);
    request.versionInfo.setVersionType(0);
    request.versionInfo.setVersionCreationDate(QDateTime::currentDateTimeUtc());
    const std::optional<TLFileItem> scanned = TLFSAttributesUtils::fileItemWithPath(source);
    if (!scanned)
        die("cannot read a source");
    TLFileMetadataInfo metadata;
    metadata.generateId();
    metadata.setupWithFileItem(*scanned);
    request.versionInfo.setMetadata({metadata});
    request.versionLimit = 2;
    request.isSecure = secure;
    if (secure)
        request.key = gKey;
    TLUploadOperation upload(request, nullptr);
    upload.execute();
    if (upload.state() != TLTransferStateSucceeded)
        die("a file could not be stored");
}

// The source path is given twice because store used the same path as source and destination. The
// operation borrows gDestination, which therefore has to outlive it.
std::unique_ptr<TLRestoreOperation> restoreOperation(const QString &source, const QString &to, bool secure)
{
    auto operation = std::make_unique<TLRestoreOperation>(source, source);
    operation->setDeviceFileManager(gDestination.get());
    operation->setRestorePath(to);
    operation->setSecure(secure, gKey);
    return operation;
}

// Runs a single operation on the calling thread; the big files take this way, while the small ones
// go through restoreSideBySide.
bool restore(const QString &source, const QString &to, bool secure)
{
    const std::unique_ptr<TLRestoreOperation> operation = restoreOperation(source, to, secure);
    operation->execute();
    return operation->succeeded();
}

// The files in batches on the service's helper threads; answers whether every one came back.
bool restoreSideBySide(const QStringList &sources, const QString &to)
{
    bool succeeded = true;
    // The last batch may be shorter, as mid stops at the end of the list: with slices of 50, 120
    // files make batches of 50, 50 and 20.
    for (qsizetype from = 0; from < sources.size(); from += TLRestoreRequest::kSliceItems) {
        // Owns the operations while the batch works on their raw pointers. Both lists and the
        // hooks end with this turn of the loop, so run has to be finished with them when it
        // returns.
        std::vector<std::unique_ptr<TLRestoreOperation>> owned;
        std::vector<TLRestoreOperation *> operations;
        for (const QString &source : sources.mid(from, TLRestoreRequest::kSliceItems)) {
            owned.push_back(restoreOperation(source, to, false));
            operations.push_back(owned.back().get());
        }
        TLRestoreBatch::Hooks hooks;
        // The index is the place within this batch, not within sources. One failure sticks for the
        // whole call, and an operation that did not run is not asked for its result.
        hooks.ended = [&](std::size_t index, bool ran) { succeeded = succeeded && ran && operations[index]->succeeded(); };
        gBatches->run(operations, hooks);
    }
    return succeeded;
}

// The counter is raised before use, so the first call with "small" gives small-1 and a following
// one with "small-cp" gives small-cp-2. The folder is created here because cp with several sources
// needs an existing target.
QString freshOut(const char *what)
{
    const QString folder = gOut + QStringLiteral("/%1-%2").arg(QLatin1String(what)).arg(++gRun);
    QDir().mkpath(folder);
    return folder;
}

void BM_SmallRestore(benchmark::State &state)
{
    for (auto _ : state) {
        // Made before the flush and the clock, so creating the folder is not part of the time.
        const QString to = freshOut("small");
        ::sync();
        const auto start = std::chrono::steady_clock::now();
        // Building the operation objects happens inside this call and so counts towards the
        // restore's time.
        if (!restoreSideBySide(gSmallSources, to))
            die("a small file's restore failed");
        gSmall.seconds.push_back(bench::secondsSince(start));
        state.SetIterationTime(gSmall.seconds.back());
    }
}

void BM_SmallCp(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<std::string> arguments{"cp", "-a"};
        // One cp process takes all the files, so its start-up cost is paid once per round. The
        // numbered file names differ, so the copies do not collide in the single target folder.
        for (const QString &source : gSmallSources)
            arguments.push_back(native(storedOf(source)));
        arguments.push_back(native(freshOut("small-cp")));
        gSmallCp.seconds.push_back(timeFlushed(arguments));
        state.SetIterationTime(gSmallCp.seconds.back());
    }
}

// The series is a parameter so that main can pass a throwaway one for the warm-up. The output is
// deleted after the clock has been read, which keeps big copies from piling up without adding to
// the time.
void timeBig(Series &series, const QString &source, bool secure)
{
    const QString to = freshOut(secure ? "secure" : "big");
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    if (!restore(source, to, secure))
        die("the big file's restore failed");
    series.seconds.push_back(bench::secondsSince(start));
    bench::removeScratchFolder(QFile::encodeName(to));
}

void BM_BigRestore(benchmark::State &state)
{
    for (auto _ : state) {
        timeBig(gBig, gBigPlain, false);
        state.SetIterationTime(gBig.seconds.back());
    }
}

void BM_BigCp(benchmark::State &state)
{
    for (auto _ : state) {
        const QString to = freshOut("big-cp");
        gBigCp.seconds.push_back(timeFlushed({"cp", "-a", native(storedOf(gBigPlain)), native(to)}));
        bench::removeScratchFolder(QFile::encodeName(to));
        state.SetIterationTime(gBigCp.seconds.back());
    }
}

void BM_SecureRestore(benchmark::State &state)
{
    for (auto _ : state) {
        timeBig(gSecure, gBigSecure, true);
        state.SetIterationTime(gSecure.seconds.back());
    }
}

// Both are filled by prepareCipherBody, which has to run before the openssl benchmark.
QString gCipherBody;
std::string gIvHex;

void BM_Openssl(benchmark::State &state)
{
    for (auto _ : state) {
        const QString to = freshOut("openssl");
        // With -K and -iv, openssl takes the raw key and vector in hex and derives nothing from a
        // password, so the input must be bare enciphered bytes.
        gOpenssl.seconds.push_back(timeFlushed({"openssl", "enc", "-d", "-aes-256-cfb", "-K", gKey.toHex().toStdString(),
                                                "-iv", gIvHex, "-in", native(gCipherBody), "-out",
                                                native(to + QStringLiteral("/big.bin"))}));
        bench::removeScratchFolder(QFile::encodeName(to));
        state.SetIterationTime(gOpenssl.seconds.back());
    }
}

void makeFile(const QString &path, qint64 bytes, std::mt19937 &random)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        die("cannot make a source");
    // Only one chunk of at most 8 MiB is randomised and then written repeatedly; a 2 GiB file is
    // the same chunk 256 times. For zero bytes the chunk is empty and the write loop is skipped,
    // leaving an empty file.
    QByteArray chunk(qMin<qint64>(bytes, 8 * 1024 * 1024), '\0');
    for (char &c : chunk)
        c = char(random());
    // The last write is cut to what remains: 20 MiB goes out as 8, 8 and 4 MiB.
    for (qint64 written = 0; written < bytes; written += chunk.size())
        file.write(chunk.constData(), qMin<qint64>(chunk.size(), bytes - written));
}

void prepareCipherBody()
{
    QFile stored(storedOf(gBigSecure));
    if (!stored.open(QIODevice::ReadOnly))
        die("cannot read the secure copy");
    // The stored secure copy begins with the vector. Reading it moves the file position on, so the
    // loop below copies just the enciphered bytes.
    gIvHex = stored.read(TLCipherContext::kIVLength).toHex().toStdString();
    gCipherBody = gRoot + QStringLiteral("/cipher-body.bin");
    QFile body(gCipherBody);
    if (!body.open(QIODevice::WriteOnly))
        die("cannot write the cipher body");
    while (!stored.atEnd())
        body.write(stored.read(8 * 1024 * 1024));
}

void printLine(const char *label, const Series &series, const Series *against = nullptr, const char *name = nullptr)
{
    if (series.seconds.empty())
        return; // left out by --benchmark_filter
    const double seconds = bench::median(series.seconds);
    std::printf("  %-34s %9.3f s", label, seconds);
    // The ratio is left out when the other side has no runs. Medians of 3.0 s against 2.0 s print
    // 1.50, so above 1 means slower than the tool.
    if (against && !against->seconds.empty())
        std::printf("  ratio to %s %.2f", name, seconds / bench::median(against->seconds));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bench::RoundOptions options = bench::initialize(argc, argv, 3, [](const char *argument) {
        if (std::strncmp(argument, "--big-mib=", 10) == 0) {
            // atoi gives 0 for text that is no number, and the lower bound then makes it 1 MiB.
            gBigMiB = std::max(1, std::atoi(argument + 10));
            return true;
        }
        return bench::filesOption(argument, &gFiles, 1);
    });

    const QByteArray scratch = bench::makeScratchFolder("restore-bench");
    gRoot = QFile::decodeName(scratch);
    platform::Paths::setRootPrefix(gRoot + QStringLiteral("/root"));
    platform::Logger::instance().setStandardErrorEnabled(false);
    gSource = gRoot + QStringLiteral("/source");
    gPlanRoot = gRoot + QStringLiteral("/volume");
    gOut = gRoot + QStringLiteral("/out");
    QDir().mkpath(gPlanRoot + QStringLiteral("/Plan"));
    gDestination = std::make_unique<TLMountableDeviceFileManager>();
    gDestination->setMountPath(QStringLiteral("/"));
    // Together with the device root path below, this puts stored files under volume/Plan, where
    // storedOf looks for them.
    gDestination->setRootPath(gPlanRoot);
    gDestination->setDeviceRootPath(QStringLiteral("Plan"));
    gDestination->setMaxFilePathLength(4096);

    std::fprintf(stderr, "Storing %d small files and a %lld MiB file (plain and secure) under %s\n", gFiles,
                 static_cast<long long>(gBigMiB), scratch.constData());
    // The fixed seed gives the same sizes and contents on each run with the same options, so
    // results can be compared.
    std::mt19937 random(42);
    for (int i = 0; i < gFiles; ++i) {
        const QString path = gSource + QStringLiteral("/small/f%1.dat").arg(i, 5, 10, QLatin1Char('0'));
        // The modulus is 8193, so sizes run from 0 to 8192 bytes inclusive.
        makeFile(path, qint64(random() % (8 * 1024 + 1)), random);
        store(path, false);
        gSmallSources << path;
    }
    gBigPlain = gSource + QStringLiteral("/big/plain.bin");
    gBigSecure = gSource + QStringLiteral("/big/secure.bin");
    makeFile(gBigPlain, gBigMiB * 1024 * 1024, random);
    store(gBigPlain, false);
    // The secure file holds the same bytes as the plain one, so the two big restores differ in the
    // enciphering and not in the data.
    QFile::copy(gBigPlain, gBigSecure);
    store(gBigSecure, true);
    // Possible only after both uploads. The restores read the stored copies, and dropping the
    // sources frees twice the big file's size on the disk.
    QFile::remove(gBigPlain);
    QFile::remove(gBigSecure);
    // Needs the secure copy stored above.
    prepareCipherBody();

    // Warm-up of each side (the stored bytes in the page cache), then alternating rounds.
    {
        Series warm;
        timeBig(warm, gBigPlain, false);
        timeFlushed({"cp", "-a", native(storedOf(gBigPlain)), native(freshOut("warm"))});
    }
    // Each measurement has its own loop, so a restore alternates with its own tool and not with
    // the other measurements.
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("SmallRestore", round, BM_SmallRestore);
        bench::registerRound("SmallCp", round, BM_SmallCp);
    }
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("BigRestore", round, BM_BigRestore);
        bench::registerRound("BigCp", round, BM_BigCp);
    }
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("SecureRestore", round, BM_SecureRestore);
        bench::registerRound("Openssl", round, BM_Openssl);
    }
    // Has to exist before the benchmarks run, as restoreSideBySide uses it unchecked; it is
    // released before the scratch folder is removed.
    gBatches = std::make_unique<TLRestoreBatch>();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gBatches.reset();
    if (!options.keep)
        bench::removeScratchFolder(scratch);

    std::printf("\nRestores to another folder (medians of %d rounds)\n", options.rounds);
    printLine("1. small files, restore", gSmall, &gSmallCp, "cp -a");
    printLine("   cp -a of the stored files", gSmallCp);
    printLine("2. one big file, restore", gBig, &gBigCp, "cp -a");
    printLine("   cp -a of its stored copy", gBigCp);
    printLine("3. secure big file, restore", gSecure, &gOpenssl, "openssl");
    printLine("   openssl enc -d -aes-256-cfb", gOpenssl);
    return 0;
}
