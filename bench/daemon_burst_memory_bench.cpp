// The real daemon's memory while a burst of new files lands in a watched source folder:
//  - the daemon program of this build (HVKestroveD) runs as a child process on a private bus,
//    under a scratch root with this build's device plug-ins and its watcher plug-in
//    (LegacyEventTap.bundle) installed, as the daemon's watcher tests install it;
//  - a plan (the internal-disk class on a folder destination) is added over an empty source
//    folder, and waits until its first full scan has ended;
//  - then --files=N small files (300,000 unless said otherwise) of --size=S bytes (64) are made as
//    fast as --threads=T threads (3) make them, each thread in a folder of its own below the source
//    (made by the thread when it starts), with open, write and close.
// Measured: the time the files took to make; from the first creation until the plan is up to date
// again with N files stored (its properties asked 10 times a second), and the daemon's peak memory
// (VmHWM) over that time, beside its peak before the burst and its resident set at the end; the
// resident set is followed as the plan catches up, and its highest sample is printed with when it
// came. What the daemon's log says of the burst is counted: lost file events (each gives a full
// scan), full, deep and shallow scans scheduled. Every file is then looked for on the destination
// (its current copy, of the same size). The goal is a peak under 150 MB.
//
// Usage: daemon_burst_memory_bench [--files=N] [--threads=T] [--size=S] [--keep]
//        --keep leaves the scratch folder (the daemon's root and log, the trees) in place.
#include "bench/BenchBus.h"
#include "bench/BenchDaemon.h"
#include "bench/BenchSupport.h"
#include "daemon/tests/DaemonPlanForms.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/plans/TLBackupPlanProperties.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::BenchDaemon;
using bench::fail;
using bench::spinFor;
using bench::statusKiBOf;

constexpr int kCallTimeoutMs = 30000;
constexpr int kBackupTimeoutMs = 3600 * 1000;

std::unique_ptr<TLBackupPlanProperties> propertiesOf(const TLDaemonCommandsClient &client, const QString &planId)
{
    const TLDaemonCommandsClient::CallResult result =
        client.callMember(QStringLiteral("backupPlanPropertiesForId_"), {planId}, kCallTimeoutMs);
    return result.isError() ? nullptr : TLCoder::decodeAs<TLBackupPlanProperties>(result.value());
}

// Up to date: backed up, nothing pending, no scan running, at least `stored` files stored.
bool isUpToDate(const TLBackupPlanProperties *properties, quint32 stored)
{
    return properties && properties->backupState() == 2 && properties->pendingFilesCount() == 0 &&
           properties->scanState() == 0 && properties->storedFilesCount() >= stored;
}

QString folderOf(const QString &source, int thread)
{
    return source + QStringLiteral("/burst %1").arg(thread);
}

QByteArray fileName(int index)
{
    return "file-" + QByteArray::number(index) + ".dat";
}

// Thread `thread` of `threads`: makes its folder and its share of the files in it.
void makeFiles(const QString &source, int thread, int threads, int files, int size)
{
    const int dirFd = bench::openNewFolder(folderOf(source, thread));
    const QByteArray content(size, 'b');
    for (int i = thread; i < files; i += threads) {
        const int fd = ::openat(dirFd, fileName(i).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::perror("openat");
            std::exit(1);
        }
        if (::write(fd, content.constData(), content.size()) != content.size())
            std::perror("write");
        ::close(fd);
    }
    ::close(dirFd);
}

int countLines(const QString &logPath, qint64 from, const QString &text)
{
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    file.seek(from);
    return int(file.readAll().count(text.toUtf8()));
}

double mb(double kib)
{
    return kib / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    int files = 300000;
    int threads = 3;
    int size = 64;
    const bench::RoundOptions options = bench::initialize(argc, argv, 1, [&](const char *argument) {
        const auto number = [argument](const char *prefix, int *value) { return bench::positiveOption(argument, prefix, value); };
        return number("--files=", &files) || number("--threads=", &threads) || number("--size=", &size);
    });
    QCoreApplication application(argc, argv);

    const bench::BenchBus bus;
    const QByteArray scratchBytes = bench::makeScratchFolder("burst-memory");
    const QString scratch = QFile::decodeName(scratchBytes);
    int daemonExit = 0;
    {
        const QString root = scratch + QStringLiteral("/root");
        const QString installed =
            daemonplans::installPluginBundles(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER), root, QStringLiteral("FSPlugins"));
        if (!installed.isEmpty())
            fail(installed);
        const QString source = scratch + QStringLiteral("/sources/Burst");
        const QString destination = scratch + QStringLiteral("/destinations/Burst");
        if (!QDir().mkpath(source) || !QDir().mkpath(destination))
            fail(QStringLiteral("cannot make the plan's folders"));

        const QDBusConnection control = bus.connect(QStringLiteral("bench-control"));
        const TLDaemonCommandsClient client(control);
        std::fprintf(stderr, "Starting %s\n", KESTROVE_DAEMON_PATH);
        BenchDaemon daemon(scratch, bus.address(), QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER));
        daemon.waitUntilReady(control, client, kCallTimeoutMs);
        const QString logPath = root + QStringLiteral("/var/opt/hvkestrove/HVKestrove/Backup/Logs/Tolvaned.log");

        const TLBackupPlanInfo plan = daemonplans::folderPlanInfo(QStringLiteral("Kestrove_Burst_1"), QStringLiteral("Burst"),
                                                                  uint(::geteuid()), uint(::getegid()), source, destination);
        const QString refused = daemonplans::callForReply(control, QStringLiteral("addBackupPlan_"), {daemonplans::planForm(plan)});
        if (!refused.isEmpty())
            daemon.failWithOutput(QStringLiteral("the daemon refused the plan: %1").arg(refused));
        // A plan with nothing to store runs no transfer and stays "not backed up": its first full
        // scan's end is what is waited for.
        bench::DaemonLogTail log(logPath);
        if (!log.waitFor(QStringLiteral("Perform deep scan on folder"), kCallTimeoutMs * 4))
            daemon.failWithOutput(QStringLiteral("the plan's first full scan did not start"));
        if (!spinFor(
                [&] {
                    const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(client, plan.id());
                    return properties && properties->scanState() == 0 && properties->pendingFilesCount() == 0 &&
                           properties->backupState() != 1;
                },
                kCallTimeoutMs * 4))
            daemon.failWithOutput(QStringLiteral("the plan's first full scan of its empty folder did not end"));
        bench::spinForMs(3000); // the watcher thread has taken the plan's filters
        const double peakBefore = statusKiBOf(daemon.pid(), "VmHWM");
        const double rssBefore = statusKiBOf(daemon.pid(), "VmRSS");
        const qint64 logFrom = QFileInfo(logPath).size();

        std::fprintf(stderr, "Making %d files of %d bytes on %d threads\n", files, size, threads);
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> makers;
        for (int t = 0; t < threads; ++t)
            makers.emplace_back(makeFiles, source, t, threads, files, size);
        // The resident set is sampled while the files are made and the plan catches up.
        double highestRss = rssBefore;
        double highestAt = 0;
        const auto sample = [&] {
            const double rss = statusKiBOf(daemon.pid(), "VmRSS");
            if (rss > highestRss) {
                highestRss = rss;
                highestAt = double(timer.elapsed()) / 1000.0;
            }
        };
        for (std::thread &maker : makers)
            maker.join();
        const double madeSeconds = double(timer.elapsed()) / 1000.0;
        std::fprintf(stderr, "Made in %.1f s; waiting until the plan is up to date\n", madeSeconds);
        std::unique_ptr<TLBackupPlanProperties> last;
        QElapsedTimer sinceAsked;
        QElapsedTimer sinceShown;
        sinceShown.start();
        const bool upToDate = spinFor(
            [&] {
                sample();
                if (sinceAsked.isValid() && sinceAsked.elapsed() < 100)
                    return false;
                sinceAsked.start();
                last = propertiesOf(client, plan.id());
                if (sinceShown.elapsed() >= 5000 && last) {
                    sinceShown.restart();
                    std::fprintf(stderr, "  %5.1f s: %u stored, %u pending, scan state %u, VmRSS %.0f MB, VmHWM %.0f MB\n",
                                 double(timer.elapsed()) / 1000.0, last->storedFilesCount(), last->pendingFilesCount(),
                                 last->scanState(), mb(statusKiBOf(daemon.pid(), "VmRSS")),
                                 mb(statusKiBOf(daemon.pid(), "VmHWM")));
                }
                return isUpToDate(last.get(), quint32(files));
            },
            kBackupTimeoutMs);
        const double upToDateSeconds = double(timer.elapsed()) / 1000.0;
        const double peakAfter = statusKiBOf(daemon.pid(), "VmHWM");
        const double rssAfter = statusKiBOf(daemon.pid(), "VmRSS");
        if (!daemon.isRunning())
            daemon.failWithOutput(QStringLiteral("the daemon ended during the burst"));

        // Every file's current copy on the destination, below the plan folder at its source path (the
        // names are plain: the plan maps none of them).
        const QString planFolder = destination + QStringLiteral("/Tolvane/Burst");
        int missing = 0;
        for (int i = 0; i < files; ++i) {
            const QString path = folderOf(source, i % threads) + u'/' + QString::fromLatin1(fileName(i));
            if (QFileInfo(planFolder + path).size() != size && ++missing <= 5)
                std::fprintf(stderr, "  not stored: %s\n", qPrintable(path));
        }

        std::printf("\n%d files of %d bytes made on %d threads in %.1f s (%.0f files a second)\n", files, size, threads,
                    madeSeconds, double(files) / madeSeconds);
        std::printf("From the first creation until up to date: %.1f s (%s; %u stored, %u pending)\n", upToDateSeconds,
                    upToDate ? "up to date" : "not up to date within the bound", last ? last->storedFilesCount() : 0u,
                    last ? last->pendingFilesCount() : 0u);
        std::printf("Daemon peak memory: VmHWM %.1f MB (goal under 150 MB); before the burst VmHWM %.1f MB, VmRSS %.1f MB;\n"
                    "  highest VmRSS sampled %.1f MB at %.1f s; VmRSS at the end %.1f MB\n",
                    mb(peakAfter), mb(peakBefore), mb(rssBefore), mb(highestRss), highestAt, mb(rssAfter));
        std::printf("The daemon's log over the burst: %d losses of file events, %d full scans, %d deep scans and %d shallow "
                    "scans scheduled\n",
                    countLines(logPath, logFrom, QStringLiteral("File events were lost")),
                    countLines(logPath, logFrom, QStringLiteral("Scheduled a full scan")),
                    countLines(logPath, logFrom, QStringLiteral("New scheduled deep scan")),
                    countLines(logPath, logFrom, QStringLiteral("New scheduled shallow scan")));
        std::printf("Files missing on the destination: %d of %d\n", missing, files);

        daemonExit = daemon.stop();
        if (daemonExit != 0)
            std::fprintf(stderr, "%s", qPrintable(daemon.standardErrorText()));
        if (missing != 0 || !upToDate)
            daemonExit = 1;
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-control"));
    bench::leaveScratchFolder(options, scratchBytes);
    return daemonExit == 0 ? 0 : 1;
}
