// Real uploads to a mounted-volume destination, next to the system's copy tools on the same tree
// and the same disk, in alternating rounds of one run (medians printed, with ratios).
//
// The tree: 100,000 files of 1-16 KiB in 400 folders ("area-NN/team-NN", 250 files each; half of
// the areas have a ":" in their name) unless --files=N says otherwise, all of them pending in a
// real catalogue. Measured:
//  1. first upload: a transfer manager's thread with the daemon's operation factory (uploads
//     watched by a file monitor, version metadata written, one syncfs per batch, the catalogue
//     marked), from start() until the plan hears that the upload completed, into an empty plan
//     folder; the same with the transfer thread running every upload itself (no workers); next
//     to `rsync -a SRC/ COPY/` and `cp -a SRC COPY` into empty folders;
//  2. second upload: 1% of the files edited (new content and date), only they pending (as a scan
//     leaves them), each stored anew with its earlier copy kept under its dated name; next to
//     `rsync -a SRC/ COPY/` onto the copy of the round before (which must compare every file);
//  3. one 2 GiB file (--big-mib=N), one upload operation, plain and on a secure plan (enciphered),
//     next to `cp`; neither waits for the disk;
//  4. the destination name of a path (mapFilename, inside a mapping pass): paths that need no
//     entry, and paths below a folder renamed for a refused ":" (first when the entries are made,
//     then looked up); nanoseconds per path.
// Before every timed run the file systems are flushed (sync, not timed), so that no run pays for
// another's dirty pages; the sources are read once by each side before the rounds (warm cache).
// The transfer thread and its workers run at the lowest priority: the transfer thread's processor
// time, and that of the whole process (the workers that run a batch's uploads side by side, the
// monitor and the flusher), are printed beside the elapsed time, since a busy machine stretches
// the second only.
//
// Every run that writes a tree again finds the earlier run's tree moved aside, not removed
// (clearForRun: a file system that does not hand out a just-freed inode again makes the next
// run pass over every one of them; --remove-between removes them instead).
//
// Usage: daemon_upload_bench [--files=N] [--big-mib=N] [--workers=N] [--also-workers=N] [--rounds=N]
//        [--remove-between] [--loop-copy] [--keep] [Google Benchmark options]
// (--loop-copy: plain data through the read and write loop instead of the kernel's copy;)
// (--workers: the threads of the first series, the manager's own number unless given;
// --also-workers: one more first-upload series with that many, in the same rounds, so that two
// numbers of workers are compared under the same load)
#include "bench/BenchSupport.h"
#include "engine/model/copy/FSCopyFileObject.h"
#include "daemon/backup/monitor/TLFileMonitor.h"
#include "daemon/backup/plan/TLDestinationNameMapping.h"
#include "daemon/backup/transfers/TLTransferManager.h"
#include "daemon/backup/transfers/TLTransferOperationFactory.h"
#include "daemon/backup/transfers/TLTransferProgressGate.h"
#include "daemon/backup/transfers/TLTransferRequest.h"
#include "daemon/backup/transfers/TLUploadOperation.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/security/TLCipherContext.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSet>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>

namespace {

int gFiles = 100000;
constexpr int kFilesPerFolder = 250;
constexpr int kAreas = 20;
constexpr int kEditEvery = 100; // files whose number ends in "00" are edited
constexpr quint32 kVersionLimit = 10;
qint64 gBigMiB = 2048;
std::optional<unsigned> gWorkers; // --workers
std::optional<unsigned> gAlsoWorkers; // --also-workers

bool gRemoveBetween = false;              // --remove-between
QString gRoot, gSource, gPlanFolder, gRsyncCopy, gCpCopy, gBigSource, gCataloguePath;
std::vector<QString> gFolders;            // the source folders, absolute
std::vector<QString> gPaths;              // every source file, absolute, in catalogue order
std::unique_ptr<TLDirectoryMapping> gMapping;
std::unique_ptr<TLBackupDBManager> gCatalogue;
std::unique_ptr<TLMountableDeviceFileManager> gDestination;
std::unique_ptr<TLFileMonitor> gMonitor;
time_t gLastEdit = 0;

struct Series {
    std::vector<double> seconds, threadSeconds;
    std::vector<double> processSeconds; // every thread of the process (the workers too)
};
Series gUpload, gUploadAlsoWorkers, gUploadOneThread, gRsync, gCp, gEditUpload, gEditRsync, gBigPlain, gBigSecure, gBigCp;
std::vector<double> gMapUnmapped, gMapRenamedFirst, gMapRenamedAgain;

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

QString areaName(int area)
{
    // Half of the areas hold a character some destinations refuse.
    return QStringLiteral("area%1%2").arg(area % 2 ? QChar(u':') : QChar(u'-')).arg(area, 2, 10, QLatin1Char('0'));
}

QString fileName(int index)
{
    return QStringLiteral("doc-%1.bin").arg(index, 6, 10, QLatin1Char('0'));
}

int fileSize(int index)
{
    // 1-16 KiB, spread evenly.
    return 1024 + int((quint32(index) * 2654435761u) % (15 * 1024 + 1));
}

const QByteArray &randomBytes()
{
    static const QByteArray bytes = [] {
        QByteArray data(1 << 20, Qt::Uninitialized);
        std::mt19937 generator(7);
        for (char &c : data)
            c = char(generator());
        return data;
    }();
    return bytes;
}

void writeFile(const QString &path, int size, int salt)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror("open");
        std::exit(1);
    }
    const qsizetype offset = (qsizetype(salt) * 4099) % (randomBytes().size() - size);
    if (::write(fd, randomBytes().constData() + offset, size_t(size)) != size)
        die("write failed");
    ::close(fd);
}

void makeTree()
{
    const int folders = std::max(1, gFiles / kFilesPerFolder);
    int index = 0;
    for (int d = 0; d < folders; ++d) {
        // Folders go round the areas, so that a smaller tree still has renamed ones.
        const QString folder = gSource + u'/' + areaName(d % kAreas) + u'/'
                               + QStringLiteral("team-%1").arg(d / kAreas, 2, 10, QLatin1Char('0'));
        QDir().mkpath(folder);
        gFolders.push_back(folder);
        for (int f = 0; f < kFilesPerFolder && index < gFiles; ++f, ++index) {
            gPaths.push_back(folder + u'/' + fileName(index));
            writeFile(gPaths.back(), fileSize(index), index);
        }
    }
}

// Makes room for a run that writes `folder` anew: what an earlier run wrote there is moved
// aside (below "<scratch>/aside") and removed with the scratch folder at the end, or removed at
// once with --remove-between. On ext4 without a journal a new inode is looked for past every
// inode freed in the last seconds (none is handed out again so soon), one look per freed inode
// for each new file, so a run that starts right after tens of thousands of files were removed
// spends much of its time passing over them, the more the more files it creates (an upload two
// per file: the copy and its version list); a first backup onto a disk does not.
void clearForRun(const QString &folder)
{
    static int asideCount = 0;
    if (gRemoveBetween) {
        bench::removeScratchFolder(QFile::encodeName(folder));
        return;
    }
    const QString aside = gRoot + QStringLiteral("/aside");
    QDir().mkpath(aside);
    const QString target = aside + u'/' + QString::number(++asideCount);
    if (QFileInfo::exists(folder) && !QDir().rename(folder, target))
        die("cannot move an earlier run's tree aside");
}

void addFolder(const QString &path)
{
    if (!gMapping->addDirectoryWithPath(path))
        die("cannot add a folder to the folder tree");
}

// The catalogue and folder tree of the source: every file pending, to be added.
void catalogueTree()
{
    gMapping = std::make_unique<TLDirectoryMapping>(
        std::make_unique<TLDirectoryMappingDBManager>(gRoot + QStringLiteral("/mapping.db"), nullptr, 1000));
    QString folder;
    for (const QString &component : gSource.split(u'/', Qt::SkipEmptyParts)) {
        folder += u'/' + component;
        addFolder(folder);
    }
    gCatalogue = std::make_unique<TLBackupDBManager>();
    TLBackupPlanProperties properties;
    gCataloguePath = gRoot + QStringLiteral("/catalogue/plan.db");
    if (!gCatalogue->open(gCataloguePath, properties, true).ok())
        die("the catalogue did not open");
    int index = 0;
    QSet<QString> areas;
    for (const QString &path : gFolders) {
        const QString area = path.section(u'/', 0, -2);
        if (!areas.contains(area))
            addFolder(area);
        areas.insert(area);
        addFolder(path);
        std::vector<TLFileItem> files;
        for (int f = 0; f < kFilesPerFolder && index < gFiles; ++f, ++index) {
            TLFileItem item;
            item.setName(fileName(index));
            item.setParentId(TLDirectoryMapping::directoryIdForPath(path));
            item.setBackupFlags(0x2);
            item.setSize(quint64(fileSize(index)));
            files.push_back(std::move(item));
        }
        if (!gCatalogue->insertFSItems(files, gCatalogue->filesTable()).ok())
            die("the catalogue refused the files");
    }
}

void catalogueExecute(const QString &statement)
{
    catalogue::storage::Database db;
    // The change's pages are moved into the database here, so that no checkpoint of them falls
    // inside the timed run.
    if (!db.open(gCataloguePath).ok() || !db.execute(statement).ok()
        || !db.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")).ok())
        die("cannot change the catalogue");
}

// The plan's side: the catalogue, the folder tree, a connected destination that keeps owners
// and versions, the name mapping, the end of the upload, and an account of what went through.
class UploadBenchOwner final : public TLTransferManagerOwner {
public:
    explicit UploadBenchOwner(TLDestinationNameMapping &names)
        : _names(names)
    {
    }

    void transferPaused() override {}
    void transferResumed() override {}
    TLBackupDBManager *transferCatalogue() override { return gCatalogue.get(); }
    TLDirectoryMapping &transferDirectoryMapping() override { return *gMapping; }
    TLTransferDestination transferDestination() override
    {
        return {true, 7, gDestination.get(), true, kVersionLimit, false};
    }
    QByteArray transferKey() override { return {}; }
    QMap<QString, TLErrorInfo> queryFailedTransfers() override { return {}; }
    QString mapFilename(const QString &path, bool checkOnly) override { return _names.mapFilename(path, checkOnly); }
    void nameMappingPassWillBegin() override { _names.passWillBegin(); }
    void nameMappingPassCompleted() override { _names.passCompleted(); }
    void transferFileAtPath(const QString &, quint64, bool, bool same, quint64) override
    {
        ++uploaded;
        if (same)
            ++unchanged;
    }
    void backupFailed(bool) override { ++failed; }
    void backupFailedNoRetry() override { ++failed; }
    void initialUploadCompleted() override
    {
        // On the transfer thread: the processor time it has used since it started.
        const double used = bench::threadCpuSeconds();
        {
            std::lock_guard lock(mutex);
            completed = true;
            threadSeconds = used;
        }
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool completed = false;   // guarded by mutex
    double threadSeconds = 0; // guarded by mutex
    // Written on the transfer thread, read once it ended.
    int uploaded = 0, unchanged = 0, failed = 0;

private:
    TLDestinationNameMapping &_names;
};

TLDestinationNameMapping &uploadNames()
{
    // A local volume's limits: long names, nothing refused.
    static TLDestinationNameMapping *names = [] {
        auto *mapping = new TLDestinationNameMapping;
        mapping->setLimits({255, QString(), false});
        return mapping;
    }();
    return *names;
}

double processCpuSeconds()
{
    timespec used{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// The transfer thread over the pending files, until the plan hears that none is left. workers:
// the threads that run a batch's uploads (the manager's own number unless given; 1: the
// transfer thread alone).
void runManager(Series &series, int files, quint64 bytes, int expectChanged, std::optional<unsigned> workers = {})
{
    UploadBenchOwner owner(uploadNames());
    TLTransferProgressGate gate(platform::systemClock());
    TLTransferManager::Timing timing;
    if (workers)
        timing.workers = *workers;
    TLTransferManager manager(owner, timing, gate);
    manager.setOperationFactory(TLTransferOperationFactory::daemonFactory());
    manager.setPending({quint32(files), bytes, 0, 0});
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const double processBefore = processCpuSeconds();
    manager.start();
    {
        std::unique_lock lock(owner.mutex);
        if (!owner.changed.wait_for(lock, std::chrono::minutes(60), [&] { return owner.completed; }))
            die("the transfers did not end");
    }
    const double elapsed = bench::secondsSince(start);
    const double processUsed = processCpuSeconds() - processBefore;
    double threadSeconds = 0;
    {
        std::lock_guard lock(owner.mutex);
        threadSeconds = owner.threadSeconds;
    }
    manager.abort();
    if (owner.failed != 0 || owner.uploaded != files || owner.uploaded - owner.unchanged != expectChanged) {
        std::fprintf(stderr, "%d of %d files uploaded (%d unchanged), %d failed\n", owner.uploaded, files,
                     owner.unchanged, owner.failed);
        std::exit(1);
    }
    series.seconds.push_back(elapsed);
    series.threadSeconds.push_back(threadSeconds);
    series.processSeconds.push_back(processUsed);
}

quint64 treeBytes()
{
    quint64 bytes = 0;
    for (int i = 0; i < gFiles; ++i)
        bytes += quint64(fileSize(i));
    return bytes;
}

double timeFlushed(std::vector<std::string> arguments)
{
    ::sync();
    return bench::timeTool(std::move(arguments));
}

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// --- 1. First upload

void BM_FirstUpload(benchmark::State &state)
{
    for (auto _ : state) {
        clearForRun(gPlanFolder);
        QDir().mkpath(gPlanFolder);
        catalogueExecute(QStringLiteral("UPDATE Files SET BackupFlags = 2"));
        runManager(gUpload, gFiles, treeBytes(), gFiles, gWorkers);
        state.SetIterationTime(gUpload.seconds.back());
    }
}

// The same with the other number of workers (--also-workers).
void BM_FirstUploadAlsoWorkers(benchmark::State &state)
{
    for (auto _ : state) {
        clearForRun(gPlanFolder);
        QDir().mkpath(gPlanFolder);
        catalogueExecute(QStringLiteral("UPDATE Files SET BackupFlags = 2"));
        runManager(gUploadAlsoWorkers, gFiles, treeBytes(), gFiles, gAlsoWorkers);
        state.SetIterationTime(gUploadAlsoWorkers.seconds.back());
    }
}

// The same on the transfer thread alone, as before the uploads ran side by side.
void BM_FirstUploadOneThread(benchmark::State &state)
{
    for (auto _ : state) {
        clearForRun(gPlanFolder);
        QDir().mkpath(gPlanFolder);
        catalogueExecute(QStringLiteral("UPDATE Files SET BackupFlags = 2"));
        runManager(gUploadOneThread, gFiles, treeBytes(), gFiles, 1u);
        state.SetIterationTime(gUploadOneThread.seconds.back());
    }
}

void BM_RsyncTree(benchmark::State &state)
{
    for (auto _ : state) {
        clearForRun(gRsyncCopy);
        gRsync.seconds.push_back(timeFlushed({"rsync", "-a", native(gSource) + "/", native(gRsyncCopy) + "/"}));
        state.SetIterationTime(gRsync.seconds.back());
    }
}

void BM_CpTree(benchmark::State &state)
{
    for (auto _ : state) {
        clearForRun(gCpCopy);
        gCp.seconds.push_back(timeFlushed({"cp", "-a", native(gSource), native(gCpCopy)}));
        state.SetIterationTime(gCp.seconds.back());
    }
}

// --- 2. Second upload of an edited tree

// The size of an edited file in the given round.
int editedSize(int index, int round)
{
    return fileSize(index + round);
}

// Gives every file numbered ...00 new content of another size and a later modification time,
// and makes those files (only) pending to be replaced.
void editTree(int round)
{
    gLastEdit = std::max(gLastEdit + 2, std::time(nullptr));
    const struct timespec times[2] = {{gLastEdit, 0}, {gLastEdit, 0}};
    for (int i = 0; i < gFiles; i += kEditEvery) {
        const QByteArray path = QFile::encodeName(gPaths[size_t(i)]);
        writeFile(gPaths[size_t(i)], editedSize(i, round), i + round);
        if (::utimensat(AT_FDCWD, path.constData(), times, 0) != 0)
            die("utimensat failed");
    }
    catalogueExecute(QStringLiteral("UPDATE Files SET BackupFlags = 34 WHERE Name LIKE '%00.bin'"));
}

int editedFiles()
{
    return (gFiles + kEditEvery - 1) / kEditEvery;
}

// Every edited file's version list holds `count` versions, and each older one its dated copy.
void checkVersionsKept(qsizetype count)
{
    for (int i = 0; i < gFiles; i += kEditEvery) {
        TLFileMetaContent meta;
        meta.setDeviceFileManager(gDestination.get());
        meta.setPath(uploadNames().mapFilename(gPaths[size_t(i)], true));
        if (meta.read() != TLFileMetaContent::ReadResult::Read || meta.versions().size() != count)
            die("an edited file does not have its versions");
        const QString folder = meta.path().section(u'/', 0, -2);
        const QString name = meta.path().section(u'/', -1);
        for (qsizetype v = 0; v + 1 < meta.versions().size(); ++v) {
            const QString dated = TLFileMetaContent::fileNameWithDate(
                TLFileMetaContent::wholeSeconds(meta.versions()[v].versionCreationDate()), name);
            if (!gDestination->existsFile(folder + u'/' + dated))
                die("an earlier version's copy is missing");
        }
    }
}

void BM_SecondUpload(benchmark::State &state)
{
    static int round = 0;
    for (auto _ : state) {
        editTree(++round);
        quint64 bytes = 0;
        for (int i = 0; i < gFiles; i += kEditEvery)
            bytes += quint64(editedSize(i, round));
        runManager(gEditUpload, editedFiles(), bytes, editedFiles());
        state.SetIterationTime(gEditUpload.seconds.back());
        checkVersionsKept(std::min<qsizetype>(1 + round, 1 + kVersionLimit));
    }
}

void BM_RsyncEdited(benchmark::State &state)
{
    for (auto _ : state) {
        gEditRsync.seconds.push_back(timeFlushed({"rsync", "-a", native(gSource) + "/", native(gRsyncCopy) + "/"}));
        state.SetIterationTime(gEditRsync.seconds.back());
    }
}

// --- 3. One big file

void uploadBig(Series &series, bool secure)
{
    const QString folder = gPlanFolder + QStringLiteral("/big");
    bench::removeScratchFolder(QFile::encodeName(folder));
    TLTransferRequest request;
    request.operation = TLTransferRequest::Add;
    request.sourcePath = gBigSource;
    request.destinationPath = QStringLiteral("big/") + (secure ? QStringLiteral("secure.bin") : QStringLiteral("plain.bin"));
    request.fileManager = gDestination.get();
    request.versionInfo.generateId();
    request.versionInfo.setOriginalPath(gBigSource);
    request.versionInfo.setVersionType(0);
    request.versionInfo.setVersionCreationDate(QDateTime::currentDateTimeUtc());
    request.versionLimit = kVersionLimit;
    request.isSecure = secure;
    if (secure)
        request.key = randomBytes().left(TLCipherContext::kKeyLength);
    TLUploadOperation operation(request, gMonitor.get());
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = bench::threadCpuSeconds();
    operation.execute();
    series.seconds.push_back(bench::secondsSince(start));
    series.threadSeconds.push_back(bench::threadCpuSeconds() - cpuBefore);
    if (operation.state() != TLTransferStateSucceeded)
        die("the big file's upload failed");
}

void BM_BigPlain(benchmark::State &state)
{
    for (auto _ : state) {
        uploadBig(gBigPlain, false);
        state.SetIterationTime(gBigPlain.seconds.back());
    }
}

void BM_BigSecure(benchmark::State &state)
{
    for (auto _ : state) {
        uploadBig(gBigSecure, true);
        state.SetIterationTime(gBigSecure.seconds.back());
    }
}

void BM_BigCp(benchmark::State &state)
{
    for (auto _ : state) {
        const QString copy = gRoot + QStringLiteral("/big-copy.bin");
        QFile::remove(copy);
        gBigCp.seconds.push_back(timeFlushed({"cp", native(gBigSource), native(copy)}));
        state.SetIterationTime(gBigCp.seconds.back());
    }
}

void makeBigFile()
{
    const int fd = ::open(QFile::encodeName(gBigSource).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        die("cannot make the big file");
    for (qint64 i = 0; i < gBigMiB; ++i) {
        if (::write(fd, randomBytes().constData(), size_t(randomBytes().size())) != randomBytes().size())
            die("cannot write the big file");
    }
    ::close(fd);
}

// --- 4. Destination names

double nanosecondsPerPath(TLDestinationNameMapping &names, const std::vector<QString> &paths)
{
    if (paths.empty())
        return 0;
    names.passWillBegin();
    const auto start = std::chrono::steady_clock::now();
    qsizetype length = 0;
    for (const QString &path : paths)
        length += names.mapFilename(path, false).size();
    const double seconds = bench::secondsSince(start);
    names.passCompleted();
    benchmark::DoNotOptimize(length);
    return seconds * 1e9 / double(paths.size());
}

void BM_MapFilename(benchmark::State &state)
{
    std::vector<QString> plain, renamed;
    for (const QString &path : gPaths)
        (path.contains(u':') ? renamed : plain).push_back(path);
    for (auto _ : state) {
        // A destination that refuses ":": the areas that have one in their name are renamed.
        TLDestinationNameMapping names;
        names.setLimits({255, QStringLiteral(":"), false});
        gMapUnmapped.push_back(nanosecondsPerPath(names, plain));
        gMapRenamedFirst.push_back(nanosecondsPerPath(names, renamed));
        gMapRenamedAgain.push_back(nanosecondsPerPath(names, renamed));
        state.SetIterationTime(gMapUnmapped.back() * 1e-9);
    }
}

// --- The summary

void printLine(const char *what, const Series &series, const Series *against = nullptr, const char *name = nullptr)
{
    if (series.seconds.empty())
        return; // left out by a filter
    const double seconds = bench::median(series.seconds);
    std::printf("  %-34s %9.1f ms", what, seconds * 1000);
    if (!series.threadSeconds.empty())
        std::printf("  (thread cpu %8.1f ms)", bench::median(series.threadSeconds) * 1000);
    if (!series.processSeconds.empty())
        std::printf("  (process cpu %8.1f ms)", bench::median(series.processSeconds) * 1000);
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
            gBigMiB = std::max(1, std::atoi(argument + 10));
            return true;
        }
        if (std::strcmp(argument, "--loop-copy") == 0) {
            // The kernel refuses every copy at once, so that plain data goes through the read and
            // write loop (the copy before it used the kernel's).
            setFSKernelCopyForTesting([](int, int, size_t) -> ssize_t {
                errno = EOPNOTSUPP;
                return -1;
            });
            return true;
        }
        if (std::strcmp(argument, "--remove-between") == 0) {
            gRemoveBetween = true;
            return true;
        }
        if (std::strncmp(argument, "--workers=", 10) == 0) {
            gWorkers = unsigned(std::max(1, std::atoi(argument + 10)));
            return true;
        }
        if (std::strncmp(argument, "--also-workers=", 15) == 0) {
            gAlsoWorkers = unsigned(std::max(1, std::atoi(argument + 15)));
            return true;
        }
        return bench::filesOption(argument, &gFiles, kFilesPerFolder);
    });

    const QByteArray scratch = bench::makeScratchFolder("upload-bench");
    gRoot = QFile::decodeName(scratch);
    platform::Paths::setRootPrefix(gRoot + QStringLiteral("/root"));
    platform::Logger::instance().setStandardErrorEnabled(false);

    gSource = gRoot + QStringLiteral("/source");
    gPlanFolder = gRoot + QStringLiteral("/volume/Plan");
    gRsyncCopy = gRoot + QStringLiteral("/rsync-copy");
    gCpCopy = gRoot + QStringLiteral("/cp-copy");
    gBigSource = gRoot + QStringLiteral("/big.bin");
    std::fprintf(stderr, "Generating %d files in %d folders and a %lld MiB file under %s\n", gFiles,
                 gFiles / kFilesPerFolder, static_cast<long long>(gBigMiB), scratch.constData());
    makeTree();
    makeBigFile();
    catalogueTree();

    gDestination = std::make_unique<TLMountableDeviceFileManager>();
    gDestination->setMountPath(QStringLiteral("/"));
    gDestination->setRootPath(gRoot + QStringLiteral("/volume"));
    gDestination->setDeviceRootPath(QStringLiteral("Plan"));
    gDestination->setMaxFilePathLength(4096);
    gMonitor = std::make_unique<TLFileMonitor>();
    if (!gMonitor->start())
        die("the file monitor did not start");
    TLTransferOperationFactory::setDaemonFileMonitor(gMonitor.get());

    // Warm-up of each (the source in the page cache), then alternating rounds.
    {
        Series warm;
        QDir().mkpath(gPlanFolder);
        runManager(warm, gFiles, treeBytes(), gFiles);
        timeFlushed({"rsync", "-a", native(gSource) + "/", native(gRsyncCopy) + "/"});
        timeFlushed({"cp", "-a", native(gSource), native(gCpCopy)});
        uploadBig(warm, false);
        timeFlushed({"cp", native(gBigSource), native(gRoot + QStringLiteral("/big-copy.bin"))});
    }
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("FirstUpload", round, BM_FirstUpload);
        if (gAlsoWorkers)
            bench::registerRound("FirstUploadAlsoWorkers", round, BM_FirstUploadAlsoWorkers);
        bench::registerRound("FirstUploadOneThread", round, BM_FirstUploadOneThread);
        bench::registerRound("RsyncTree", round, BM_RsyncTree);
        bench::registerRound("CpTree", round, BM_CpTree);
    }
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("SecondUpload", round, BM_SecondUpload);
        bench::registerRound("RsyncEdited", round, BM_RsyncEdited);
    }
    for (int round = 1; round <= options.rounds; ++round) {
        bench::registerRound("BigPlain", round, BM_BigPlain);
        bench::registerRound("BigSecure", round, BM_BigSecure);
        bench::registerRound("BigCp", round, BM_BigCp);
    }
    for (int round = 1; round <= options.rounds; ++round)
        bench::registerRound("MapFilename", round, BM_MapFilename);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    TLTransferOperationFactory::setDaemonFileMonitor(nullptr);
    gMonitor.reset();
    gCatalogue.reset();
    gMapping.reset();
    if (!options.keep)
        bench::removeScratchFolder(scratch);

    std::printf("\nTree: %d files of 1-16 KiB in %d folders (medians of %d rounds)\n", gFiles,
                gFiles / kFilesPerFolder, options.rounds);
    if (!gUpload.seconds.empty()) {
        std::printf("1. First upload\n");
        std::printf("  (%u workers)\n", gWorkers.value_or(TLTransferManager::Timing{}.workers));
        printLine("upload (transfer manager)", gUpload, &gRsync, "rsync");
        if (!gCp.seconds.empty())
            std::printf("  %-34s %9s    ratio to cp %.2f\n", "", "", bench::median(gUpload.seconds) / bench::median(gCp.seconds));
        if (!gUploadAlsoWorkers.seconds.empty()) {
            const std::string also = "upload, " + std::to_string(*gAlsoWorkers) + " workers";
            printLine(also.c_str(), gUploadAlsoWorkers, &gRsync, "rsync");
        }
        printLine("upload, transfer thread alone", gUploadOneThread, &gRsync, "rsync");
        printLine("rsync -a", gRsync);
        printLine("cp -a", gCp);
    }
    if (!gEditUpload.seconds.empty()) {
        std::printf("2. Second upload, %d files edited\n", editedFiles());
        printLine("upload of the edited files", gEditUpload, &gEditRsync, "rsync");
        printLine("rsync -a onto the earlier copy", gEditRsync);
    }
    if (!gBigPlain.seconds.empty()) {
        std::printf("3. One %lld MiB file\n", static_cast<long long>(gBigMiB));
        printLine("upload, plain", gBigPlain, &gBigCp, "cp");
        printLine("upload, secure", gBigSecure, &gBigCp, "cp");
        printLine("cp", gBigCp);
    }
    if (!gMapUnmapped.empty()) {
        std::printf("4. mapFilename\n");
        std::printf("  %-34s %9.0f ns/path\n", "unmapped paths", bench::median(gMapUnmapped));
        std::printf("  %-34s %9.0f ns/path\n", "below a renamed folder, first", bench::median(gMapRenamedFirst));
        std::printf("  %-34s %9.0f ns/path\n", "below a renamed folder, again", bench::median(gMapRenamedAgain));
    }
    return 0;
}
