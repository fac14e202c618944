// What idle backup plans cost the real daemon, next to a standard tool idling beside it:
//  - ours: the daemon program of this build (HVKestroveD) runs as a child process on a private
//    message bus this program starts (dbus-daemon with packaging/dbus/development-bus.conf.in),
//    under a scratch root with this build's plug-in bundles installed. Its resident set (VmRSS)
//    is read once its start-up is done; then N plans (100 unless --plans says otherwise) are
//    added through addBackupPlan:, each backing up a small folder of its own (3 files of 1 KiB)
//    into a destination folder of its own on the internal disk (the BuiltinDiskTarget plug-in).
//    Once the daemon has announced every plan added, the daemon's CPU time (utime + stime from
//    /proc/<pid>/stat) is read at the start and at the end of a window of W seconds (60 unless
//    --seconds or KESTROVE_IDLE_PLANS_SECONDS says otherwise), and its resident set at the end;
//  - the standard tool: N sqlite3 shells, started before the window, each reading its resident
//    set on no database, then opening a database of its own (a table created and read, as a plan
//    keeps its catalogue open), then idle on its standard input for the same window. Their CPU
//    time is read over the same window, and their resident sets at its end.
// Printed: the daemon's CPU time over wall time in percent of one core, its resident set before
// the plans and after with the increase per plan, the shells' CPU and their mean resident set
// (whole process, and the part that opening the database added), and the ratios (daemon's
// increase per plan / one whole shell, and / one opened database; daemon's CPU / the shells'
// CPU, when theirs is not zero). The plans' first scans may fall in the window: the
// window starts as soon as every plan is announced.
//
// Usage: daemon_idle_plans_bench [--plans=N] [--seconds=W] [--keep]
//        --keep leaves the scratch folder (the daemon's root and log, the plans' folders) in place.
#include "bench/BenchBus.h"
#include "bench/BenchDaemon.h"
#include "bench/BenchSupport.h"
#include "daemon/tests/DaemonPlanForms.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

using bench::BenchDaemon;
using bench::cpuSecondsOf;
using bench::fail;
using bench::spinFor;

constexpr int kDefaultPlans = 100;
constexpr int kDefaultSeconds = 60;
constexpr int kCallTimeoutMs = 30000;
constexpr int kAllAddedTimeoutMs = 600000; // every plan announced within this bound
constexpr int kShellTimeoutMs = 30000;
const QString kPlanAdded = QStringLiteral("addBackupPlanNotification:succeeded:");

// An idle sqlite3 shell holding a database of its own open; it dies with this program. It starts
// on no database, its resident set is read, then it opens its database, creates a table and reads
// it (as a plan keeps its catalogue open), and its resident set is read again.
class IdleShell {
public:
    explicit IdleShell(const QString &database)
    {
        _process.setProgram(QStringLiteral("sqlite3"));
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        _process.start();
        if (!_process.waitForStarted(kShellTimeoutMs))
            fail(QStringLiteral("sqlite3 did not start: %1").arg(_process.errorString()));
        _process.write(".print started\n");
        waitFor("started");
        _rssWithoutDatabase = bench::statusKiBOf(_process.processId(), "VmRSS");
        _process.write(".open '" + QFile::encodeName(database) +
                       "'\nCREATE TABLE IF NOT EXISTS Files (id INTEGER PRIMARY KEY, name TEXT);\n"
                       "SELECT count(*) FROM Files;\n.print ready\n");
        waitFor("ready");
    }

    ~IdleShell()
    {
        _process.closeWriteChannel();
        if (!_process.waitForFinished(kShellTimeoutMs))
            _process.kill();
    }

    IdleShell(const IdleShell &) = delete;
    IdleShell &operator=(const IdleShell &) = delete;

    qint64 pid() const { return _process.processId(); }
    // VmRSS in KiB before it opened its database.
    double rssWithoutDatabase() const { return _rssWithoutDatabase; }

private:
    void waitFor(const QByteArray &marker)
    {
        const QDeadlineTimer deadline(kShellTimeoutMs);
        while (!_output.contains(marker)) {
            if (_process.state() == QProcess::NotRunning || deadline.hasExpired())
                fail(QStringLiteral("a sqlite3 shell did not print %1: %2")
                         .arg(QString::fromLatin1(marker), QString::fromUtf8(_output)));
            _process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            _output += _process.readAll();
        }
    }

    QProcess _process;
    QByteArray _output;
    double _rssWithoutDatabase = -1;
};

// A small source folder of three 1 KiB files.
void makeSourceFolder(const QString &path)
{
    const int fd = bench::openNewFolder(path);
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        bench::createFile(fd, name, 1024);
    ::close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    int plans = kDefaultPlans;
    int seconds = kDefaultSeconds;
    if (const char *fromEnvironment = std::getenv("KESTROVE_IDLE_PLANS_SECONDS"))
        seconds = std::max(1, std::atoi(fromEnvironment));
    const bench::RoundOptions options = bench::initialize(argc, argv, 1, [&](const char *argument) {
        if (std::strncmp(argument, "--plans=", 8) == 0) {
            plans = std::max(1, std::atoi(argument + 8));
            return true;
        }
        if (std::strncmp(argument, "--seconds=", 10) == 0) {
            seconds = std::max(1, std::atoi(argument + 10));
            return true;
        }
        return false;
    });
    QCoreApplication application(argc, argv);

    const bench::BenchBus bus;
    const QByteArray scratchBytes = bench::makeScratchFolder("idle-plans");
    const QString scratch = QFile::decodeName(scratchBytes);
    int daemonExit = 0;
    {
        const QString controlName = QStringLiteral("bench-control");
        const QDBusConnection control = bus.connect(controlName);
        const TLDaemonCommandsClient client(control);
        daemonplans::DaemonNotificationLog log(control);
        if (!log.isSubscribed())
            fail(QStringLiteral("cannot listen to the daemon's notifications"));
        std::fprintf(stderr, "Starting %s\n", KESTROVE_DAEMON_PATH);
        BenchDaemon daemon(scratch, bus.address(), QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER));
        daemon.waitUntilReady(control, client, kCallTimeoutMs); // this connection now hears the daemon
        const double rssBefore = bench::statusKiBOf(daemon.pid(), "VmRSS");

        std::fprintf(stderr, "Adding %d plans\n", plans);
        QStringList planIds;
        for (int i = 0; i < plans; ++i) {
            const QString name = QStringLiteral("Idle%1").arg(i, 3, 10, QLatin1Char('0'));
            const QString source = scratch + QStringLiteral("/sources/") + name;
            const QString destination = scratch + QStringLiteral("/destinations/") + name;
            makeSourceFolder(source);
            if (!QDir().mkpath(destination))
                fail(QStringLiteral("cannot make %1").arg(destination));
            const TLBackupPlanInfo info = daemonplans::folderPlanInfo(QStringLiteral("Kestrove_%1_%2").arg(name).arg(i),
                                                                      name, uint(::geteuid()), uint(::getegid()), source,
                                                                      destination);
            const QString refused =
                daemonplans::callForReply(control, QStringLiteral("addBackupPlan_"), {daemonplans::planForm(info)});
            if (!refused.isEmpty())
                daemon.failWithOutput(QStringLiteral("the daemon refused plan %1: %2").arg(info.id(), refused));
            planIds << info.id();
        }
        const auto added = [&] {
            int count = 0;
            for (const QString &id : planIds)
                count += log.of(kPlanAdded, id).isEmpty() ? 0 : 1;
            return count;
        };
        if (!spinFor([&] { return added() == plans; }, kAllAddedTimeoutMs))
            daemon.failWithOutput(QStringLiteral("%1 of %2 plans were announced added within %3 s")
                                      .arg(added())
                                      .arg(plans)
                                      .arg(kAllAddedTimeoutMs / 1000));
        int failed = 0;
        for (const QString &id : planIds)
            failed += log.of(kPlanAdded, id).first().value(QStringLiteral("param2")) == QVariant(true) ? 0 : 1;
        if (failed)
            daemon.failWithOutput(QStringLiteral("%1 of %2 plans were announced as failed").arg(failed).arg(plans));

        // The shells, ready before the window opens.
        std::fprintf(stderr, "Starting %d idle sqlite3 shells\n", plans);
        const QString shellFolder = scratch + QStringLiteral("/shells");
        QDir().mkpath(shellFolder);
        std::vector<std::unique_ptr<IdleShell>> shells;
        for (int i = 0; i < plans; ++i)
            shells.push_back(std::make_unique<IdleShell>(shellFolder + QStringLiteral("/%1.db").arg(i)));

        std::fprintf(stderr, "Measuring %d s\n", seconds);
        const auto shellsCpu = [&] {
            double total = 0;
            for (const std::unique_ptr<IdleShell> &shell : shells)
                total += cpuSecondsOf(shell->pid());
            return total;
        };
        const double daemonCpuStart = cpuSecondsOf(daemon.pid());
        const double shellsCpuStart = shellsCpu();
        QElapsedTimer wall;
        wall.start();
        // The loop runs, so the log keeps taking the daemon's notifications, as a client would.
        spinFor([&] { return wall.elapsed() >= qint64(seconds) * 1000; }, seconds * 1000 + 60000);
        const double daemonCpu = cpuSecondsOf(daemon.pid()) - daemonCpuStart;
        const double shellsCpuUsed = shellsCpu() - shellsCpuStart;
        const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
        const double rssAfter = bench::statusKiBOf(daemon.pid(), "VmRSS");
        double shellsRss = 0;
        double shellsRssWithoutDatabase = 0;
        for (const std::unique_ptr<IdleShell> &shell : shells) {
            shellsRss += bench::statusKiBOf(shell->pid(), "VmRSS");
            shellsRssWithoutDatabase += shell->rssWithoutDatabase();
        }
        if (!daemon.isRunning() || rssBefore < 0 || rssAfter < 0 || daemonCpuStart < 0)
            daemon.failWithOutput(QStringLiteral("the daemon ended during the window"));

        const double daemonPercent = 100.0 * daemonCpu / wallSeconds;
        const double shellsPercent = 100.0 * shellsCpuUsed / wallSeconds;
        const double perPlanKiB = (rssAfter - rssBefore) / plans;
        const double perShellKiB = shellsRss / plans;
        const double perConnectionKiB = (shellsRss - shellsRssWithoutDatabase) / plans;
        std::printf("\n%d idle plans, %.1f s of wall time after every plan was announced added\n", plans, wallSeconds);
        std::printf("  HVKestroveD CPU:       %8.3f %% of one core (%.2f s utime+stime)\n", daemonPercent, daemonCpu);
        std::printf("  HVKestroveD RSS:       %8.0f KiB before the plans, %.0f KiB after, %.1f KiB per plan\n", rssBefore,
                    rssAfter, perPlanKiB);
        std::printf("  %d idle sqlite3 shells (one database open each), same window:\n", plans);
        std::printf("    CPU:                 %8.3f %% of one core (%.2f s utime+stime, all shells)\n", shellsPercent,
                    shellsCpuUsed);
        std::printf("    RSS:                 %8.1f KiB per shell (whole process), %.1f KiB of it from opening its "
                    "database\n",
                    perShellKiB, perConnectionKiB);
        std::printf("  ratio RSS per plan / RSS per sqlite3 shell (whole process): %.2f\n", perPlanKiB / perShellKiB);
        if (perConnectionKiB > 0)
            std::printf("  ratio RSS per plan / RSS of opening one sqlite3 database: %.2f\n", perPlanKiB / perConnectionKiB);
        if (shellsCpuUsed > 0)
            std::printf("  ratio CPU daemon / %d sqlite3 shells: %.2f\n", plans, daemonCpu / shellsCpuUsed);
        else
            std::printf("  ratio CPU daemon / %d sqlite3 shells: n/a (the shells used no measurable CPU; the clock tick is "
                        "%.3f s)\n",
                        plans, 1.0 / double(::sysconf(_SC_CLK_TCK)));

        shells.clear();
        daemonExit = daemon.stop();
        if (daemonExit != 0)
            std::fprintf(stderr, "%s", qPrintable(daemon.standardErrorText()));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-control"));
    bench::leaveScratchFolder(options, scratchBytes);
    if (daemonExit != 0)
        std::fprintf(stderr, "daemon_idle_plans_bench: the daemon did not stop cleanly (exit %d)\n", daemonExit);
    return daemonExit == 0 ? 0 : 1;
}
