// How soon the real daemon hears of a change in a plan's source, next to inotifywait watching the
// same folder, and what watching costs it:
//  - the daemon program of this build (HVKestroveD) runs as a child process on a private bus,
//    under a scratch root with this build's device plug-ins and its watcher plug-in
//    (LegacyEventTap.bundle, from the build tree's FSPlugins folder) installed, at debug level (its
//    scan scheduling lines are debug lines). Two plans back up a small folder each to folders on
//    the internal disk; the measurements start once both have uploaded their first file.
//  - inotifywait (inotify-tools) watches the first plan's source recursively for the same writes.
// Measured:
//  1. the idle path: N writes (20 unless --writes says otherwise), each a new small file in the same
//     folder of the first plan's source, spaced 6 to 10 s apart at random: the time from the write
//     to the daemon's log line "New scheduled shallow scan for backup plan ... on path <folder>"
//     (the log's own time stamp, milliseconds) and to inotifywait's line naming the file (when
//     this program read it); median and worst of each;
//  2. a write 2 s after another one that the daemon has handed on: its time to the same line (the
//     poll after one that handed a plan its folder waits 5 s, so that a burst is handed on at once);
//  3. the daemon's CPU seconds per minute while both plans are idle for W seconds (60 unless
//     --idle-seconds says otherwise; the daemon back at its usual info level), and inotifywait's
//     over the same window. The daemon watches the whole disk: writes elsewhere on the machine
//     (a build running beside it) reach its watcher thread and count here;
//  4. F new files (100,000 unless --files says otherwise; 100 per folder) created in a folder of
//     the same file system that no plan covers, so that what is measured is the watching alone
//     (the daemon watches the whole disk; inotifywait watches that folder recursively): the
//     daemon's and inotifywait's CPU seconds from the first creation until 6 s after the last
//     (one burst poll), and their peak resident sets (VmHWM) at the end, beside the daemon's before.
// The times of one run; every write is logged to standard error as it is measured.
//
// Usage: daemon_watch_bench [--writes=N] [--idle-seconds=W] [--files=F] [--keep]
//        --keep leaves the scratch folder (the daemon's root and log, the plans' folders) in place.
#include "bench/BenchBus.h"
#include "bench/BenchDaemon.h"
#include "bench/BenchSupport.h"
#include "daemon/tests/DaemonPlanForms.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using bench::BenchDaemon;
using bench::cpuSecondsOf;
using bench::fail;
using bench::spinFor;
using bench::statusKiBOf;
using bench::DaemonLogTail;
using bench::nowMs;
using bench::spinForMs;
using bench::Stats;
using bench::statsOf;

constexpr int kCallTimeoutMs = 30000;
constexpr int kReadyTimeoutMs = 120000;
constexpr int kHeardTimeoutMs = 20000;
constexpr int kDebugLevel = 3;
constexpr int kInfoLevel = 2;
const QString kPlanAdded = QStringLiteral("addBackupPlanNotification:succeeded:");

// inotifywait watching a folder recursively; each line it prints is kept with the time it was read.
class InotifyWait {
public:
    explicit InotifyWait(const QString &folder)
    {
        _process.setProgram(QStringLiteral("inotifywait"));
        _process.setArguments({QStringLiteral("-m"), QStringLiteral("-r"), QStringLiteral("-e"),
                               QStringLiteral("create,modify,close_write,moved_to,moved_from,delete,attrib"),
                               QStringLiteral("--format"), QStringLiteral("%w%f"), folder});
        _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            _output += _process.readAllStandardOutput();
            qsizetype end;
            while ((end = _output.indexOf('\n')) >= 0) {
                _lines.push_back({nowMs(), QString::fromUtf8(_output.left(end))});
                _output.remove(0, end + 1);
            }
        });
        _process.start();
        if (!_process.waitForStarted(kCallTimeoutMs))
            fail(QStringLiteral("inotifywait did not start: %1 (./dev setup installs inotify-tools)").arg(_process.errorString()));
        QByteArray errors;
        if (!spinFor(
                [&] {
                    errors += _process.readAllStandardError();
                    return errors.contains("Watches established");
                },
                kCallTimeoutMs))
            fail(QStringLiteral("inotifywait did not establish its watches: %1").arg(QString::fromUtf8(errors)));
    }
    ~InotifyWait()
    {
        _process.kill();
        _process.waitForFinished(kCallTimeoutMs);
    }

    qint64 pid() const { return _process.processId(); }
    // The time of the first line read from now on that contains `text`, within the bound.
    std::optional<qint64> waitFor(const QString &text, int timeoutMs)
    {
        std::optional<qint64> found;
        spinFor(
            [&] {
                for (; _read < _lines.size(); ++_read)
                    if (!found && _lines[_read].second.contains(text))
                        found = _lines[_read].first;
                return found.has_value();
            },
            timeoutMs);
        return found;
    }
    void skip()
    {
        QCoreApplication::processEvents();
        _read = _lines.size();
    }

private:
    QProcess _process;
    QByteArray _output;
    std::vector<std::pair<qint64, QString>> _lines;
    size_t _read = 0;
};

void writeSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("written to be noticed\n") < 0)
        fail(QStringLiteral("cannot write %1").arg(path));
}

bool holdsFileNamed(const QString &folder, const QString &name)
{
    return QDirIterator(folder, {name}, QDir::Files, QDirIterator::Subdirectories).hasNext();
}

} // namespace

int main(int argc, char **argv)
{
    int writes = 20;
    int idleSeconds = 60;
    int files = 100000;
    const bench::RoundOptions options = bench::initialize(argc, argv, 1, [&](const char *argument) {
        const auto number = [argument](const char *prefix, int *value) { return bench::positiveOption(argument, prefix, value); };
        return number("--writes=", &writes) || number("--idle-seconds=", &idleSeconds) || number("--files=", &files);
    });
    QCoreApplication application(argc, argv);

    const bench::BenchBus bus;
    const QByteArray scratchBytes = bench::makeScratchFolder("watch");
    const QString scratch = QFile::decodeName(scratchBytes);
    int daemonExit = 0;
    {
        const QString root = scratch + QStringLiteral("/root");
        const QString installed =
            daemonplans::installPluginBundles(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER), root, QStringLiteral("FSPlugins"));
        if (!installed.isEmpty())
            fail(installed);
        const QDBusConnection control = bus.connect(QStringLiteral("bench-control"));
        const TLDaemonCommandsClient client(control);
        daemonplans::DaemonNotificationLog notifications(control);
        if (!notifications.isSubscribed())
            fail(QStringLiteral("cannot listen to the daemon's notifications"));
        std::fprintf(stderr, "Starting %s\n", KESTROVE_DAEMON_PATH);
        BenchDaemon daemon(scratch, bus.address(), QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER));
        daemon.waitUntilReady(control, client, kCallTimeoutMs);
        const QString refusedLevel = daemonplans::callForReply(control, QStringLiteral("setLogLevel_"), {kDebugLevel});
        if (!refusedLevel.isEmpty())
            daemon.failWithOutput(QStringLiteral("the daemon refused the log level: %1").arg(refusedLevel));
        DaemonLogTail log(root + QStringLiteral("/var/opt/hvkestrove/HVKestrove/Backup/Logs/Tolvaned.log"));

        // Two plans, each with one file, backed up to folders of their own.
        const QStringList names{QStringLiteral("Watched"), QStringLiteral("Other")};
        for (const QString &name : names) {
            const QString source = scratch + QStringLiteral("/sources/") + name;
            const QString destination = scratch + QStringLiteral("/destinations/") + name;
            if (!QDir().mkpath(source + QStringLiteral("/docs")) || !QDir().mkpath(destination))
                fail(QStringLiteral("cannot make the folders of %1").arg(name));
            writeSmallFile(source + QStringLiteral("/first.txt"));
            const TLBackupPlanInfo info = daemonplans::folderPlanInfo(QStringLiteral("Kestrove_%1_1").arg(name), name,
                                                                      uint(::geteuid()), uint(::getegid()), source, destination);
            const QString refused =
                daemonplans::callForReply(control, QStringLiteral("addBackupPlan_"), {daemonplans::planForm(info)});
            if (!refused.isEmpty())
                daemon.failWithOutput(QStringLiteral("the daemon refused plan %1: %2").arg(name, refused));
            if (!spinFor([&] { return !notifications.of(kPlanAdded, info.id()).isEmpty(); }, kReadyTimeoutMs))
                daemon.failWithOutput(QStringLiteral("plan %1 was not announced added").arg(name));
        }
        for (const QString &name : names)
            if (!spinFor([&] { return holdsFileNamed(scratch + QStringLiteral("/destinations/") + name, QStringLiteral("first.txt")); },
                         kReadyTimeoutMs))
                daemon.failWithOutput(QStringLiteral("plan %1 did not upload its first file").arg(name));
        spinForMs(3000); // the first uploads' own completions settle

        const QString watched = scratch + QStringLiteral("/sources/Watched");
        const QString folder = watched + QStringLiteral("/docs");
        const QString scheduled = QStringLiteral("New scheduled shallow scan for backup plan \"Watched\" on path \"%1\"").arg(folder);
        InotifyWait inotify(watched);

        // 1. The idle path.
        std::fprintf(stderr, "%d writes, 6 to 10 s apart\n", writes);
        std::vector<double> daemonLatencies;
        std::vector<double> inotifyLatencies;
        int missed = 0;
        for (int i = 0; i < writes; ++i) {
            spinForMs(6000 + int(QRandomGenerator::global()->bounded(4001)));
            log.skip();
            inotify.skip();
            const QString name = QStringLiteral("write-%1.txt").arg(i);
            const qint64 written = nowMs();
            writeSmallFile(folder + u'/' + name);
            const std::optional<qint64> heard = inotify.waitFor(name, kHeardTimeoutMs);
            const std::optional<qint64> handed = log.waitFor(scheduled, kHeardTimeoutMs);
            if (!handed) {
                ++missed;
                std::fprintf(stderr, "  write %2d: the daemon scheduled no shallow scan within %d s\n", i, kHeardTimeoutMs / 1000);
                continue;
            }
            daemonLatencies.push_back(double(*handed - written));
            if (heard)
                inotifyLatencies.push_back(double(*heard - written));
            std::fprintf(stderr, "  write %2d: daemon %5lld ms, inotifywait %s ms\n", i, *handed - written,
                         heard ? QByteArray::number(*heard - written).constData() : "-");
        }

        // 2. A write 2 s after one the daemon handed on.
        std::fprintf(stderr, "A write 2 s after another\n");
        spinForMs(8000);
        log.skip();
        writeSmallFile(folder + QStringLiteral("/burst-1.txt"));
        const std::optional<qint64> firstHanded = log.waitFor(scheduled, kHeardTimeoutMs);
        if (!firstHanded)
            daemon.failWithOutput(QStringLiteral("the first write of the pair was not handed on"));
        spinFor([&] { return nowMs() >= *firstHanded + 2000; }, 10000);
        const qint64 secondWritten = nowMs();
        writeSmallFile(folder + QStringLiteral("/burst-2.txt"));
        const std::optional<qint64> secondHanded = log.waitFor(scheduled, kHeardTimeoutMs);

        // 3. Idle, at the daemon's usual level again: the debug lines were for the latencies only.
        std::fprintf(stderr, "Idle for %d s\n", idleSeconds);
        const QString refusedInfo = daemonplans::callForReply(control, QStringLiteral("setLogLevel_"), {kInfoLevel});
        if (!refusedInfo.isEmpty())
            daemon.failWithOutput(QStringLiteral("the daemon refused the log level: %1").arg(refusedInfo));
        spinForMs(8000);
        const double idleDaemonStart = cpuSecondsOf(daemon.pid());
        const double idleInotifyStart = cpuSecondsOf(inotify.pid());
        QElapsedTimer idleWall;
        idleWall.start();
        spinForMs(idleSeconds * 1000);
        const double idleMinutes = double(idleWall.elapsed()) / 60000.0;
        const double idleDaemon = (cpuSecondsOf(daemon.pid()) - idleDaemonStart) / idleMinutes;
        const double idleInotify = (cpuSecondsOf(inotify.pid()) - idleInotifyStart) / idleMinutes;

        // 4. Many creations outside the plans.
        std::fprintf(stderr, "Creating %d files\n", files);
        const QString bulk = scratch + QStringLiteral("/bulk");
        QDir().mkpath(bulk);
        std::unique_ptr<InotifyWait> bulkWatch = std::make_unique<InotifyWait>(bulk);
        const double rssBefore = statusKiBOf(daemon.pid(), "VmRSS");
        const double peakBefore = statusKiBOf(daemon.pid(), "VmHWM");
        const double bulkDaemonStart = cpuSecondsOf(daemon.pid());
        const double bulkInotifyStart = cpuSecondsOf(bulkWatch->pid());
        QElapsedTimer bulkWall;
        bulkWall.start();
        constexpr int kPerFolder = 100;
        for (int made = 0; made < files; made += kPerFolder) {
            const int fd = bench::openNewFolder(bulk + QStringLiteral("/d%1").arg(made / kPerFolder, 5, 10, QLatin1Char('0')));
            for (int f = 0; f < kPerFolder && made + f < files; ++f)
                bench::createFile(fd, "f" + QByteArray::number(f), 16);
            ::close(fd);
            QCoreApplication::processEvents(); // inotifywait's output is read as it comes
        }
        const double creationSeconds = double(bulkWall.elapsed()) / 1000.0;
        spinForMs(6000);
        const double bulkDaemon = cpuSecondsOf(daemon.pid()) - bulkDaemonStart;
        const double bulkInotify = cpuSecondsOf(bulkWatch->pid()) - bulkInotifyStart;
        const double daemonPeak = statusKiBOf(daemon.pid(), "VmHWM");
        const double inotifyPeak = statusKiBOf(bulkWatch->pid(), "VmHWM");
        if (!daemon.isRunning())
            daemon.failWithOutput(QStringLiteral("the daemon ended during the measurements"));

        const Stats daemonStats = statsOf(daemonLatencies);
        const Stats inotifyStats = statsOf(inotifyLatencies);
        std::printf("\nFrom a write in a plan's source to the daemon's \"New scheduled shallow scan\" (%zu of %d writes "
                    "6-10 s apart; %d missed):\n",
                    daemonLatencies.size(), writes, missed);
        std::printf("  HVKestroveD:  median %6.0f ms, worst %6.0f ms\n", daemonStats.median, daemonStats.worst);
        std::printf("  inotifywait:  median %6.0f ms, worst %6.0f ms (%zu heard)\n", inotifyStats.median, inotifyStats.worst,
                    inotifyLatencies.size());
        if (secondHanded)
            std::printf("A write 2 s after one handed on: %lld ms to its shallow scan\n", *secondHanded - secondWritten);
        else
            std::printf("A write 2 s after one handed on: not handed on within %d s\n", kHeardTimeoutMs / 1000);
        std::printf("Idle, two plans (%.1f min): HVKestroveD %.3f CPU s per minute, inotifywait %.3f\n", idleMinutes,
                    idleDaemon, idleInotify);
        std::printf("%d files created in %.1f s outside the plans, CPU until 6 s after the last:\n", files, creationSeconds);
        std::printf("  HVKestroveD:  %.2f CPU s, peak RSS %.0f KiB (before: RSS %.0f KiB, peak %.0f KiB)\n", bulkDaemon,
                    daemonPeak, rssBefore, peakBefore);
        std::printf("  inotifywait:  %.2f CPU s, peak RSS %.0f KiB\n", bulkInotify, inotifyPeak);

        bulkWatch.reset();
        daemonExit = daemon.stop();
        if (daemonExit != 0)
            std::fprintf(stderr, "%s", qPrintable(daemon.standardErrorText()));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-control"));
    bench::leaveScratchFolder(options, scratchBytes);
    return daemonExit == 0 ? 0 : 1;
}
