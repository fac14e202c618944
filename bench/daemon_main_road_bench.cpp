// The real daemon's main road on a generated tree, each figure next to a standard tool's on the
// same tree and disk in the same run:
//  - the daemon program of this build (HVKestroveD) runs as a child process on a private bus,
//    under a scratch root with this build's device plug-ins and its watcher plug-in installed;
//    the tree comes from the tests' seeded generator (testsupport/TreeGenerator): --files=N small
//    files (100,000 unless said otherwise) in N/100 folders, --big-files=B files of 1 to 64 MiB
//    (6), with the generator's special entries. Its sources are read once before anything is
//    timed (warm cache), and the file systems are flushed (sync, not timed) before each timed run.
// Measured:
//  1. first backup: a plan (the built-in external-drive class on a folder destination, so that its
//     verify scans the destination too) added over the bus, until it reports itself up to date
//     with every file stored (its properties asked 20 times a second); next to `rsync -a SRC/ COPY/` into an empty folder. The backup is
//     then compared with the sources (testsupport/BackupComparison, not timed);
//  2. the daemon's resident set (VmRSS) and peak (VmHWM) after the first backup;
//  3. unchanged re-run: a verify asked over the bus until the plan is up to date again, with its
//     parts from the daemon's log lines, at debug level for the run (the source scan and diff:
//     its walk, from "Perform deep scan" to "Perform destination scan", and its comparison and
//     completion, from "Staged the walk" to the verify's end; the destination scan, from
//     "Perform destination scan" to "Staged the walk", which includes the indexing of the staged
//     rows) and the daemon's CPU time over the whole re-run; next to
//     `rsync -a SRC/ COPY/` with nothing to copy, and the destination scan next to
//     `find DEST -type f` over the plan folder;
//  4. edit to new version: E edits (20 unless --edits says otherwise) of random small files, G
//     seconds apart (10, --edit-gap=G), on the idle daemon: from the close of the write until
//     the file's version list holds one version more and its current copy equals the source;
//     median and worst;
//  5. idle: a second, small plan is added and backed up; then the daemon's CPU time over W
//     seconds (60, --idle-seconds=W) with both plans up to date, per minute, and the voluntary
//     context switches and CPU time of each of its threads over the same window.
// A catalogue of 1,000,000 files is measured by daemon_catalogue_memory_bench.
//
// Usage: daemon_main_road_bench [--files=N] [--big-files=B] [--edits=E] [--edit-gap=G]
//                               [--idle-seconds=W] [--seed=S] [--keep]
//        --keep leaves the scratch folder (the daemon's root and log, the trees) in place.
#include "bench/BenchBus.h"
#include "bench/BenchDaemon.h"
#include "bench/BenchSupport.h"
#include "daemon/tests/DaemonPlanForms.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "testsupport/BackupComparison.h"
#include "testsupport/TreeGenerator.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using bench::BenchDaemon;
using bench::DaemonLogTail;
using bench::fail;
using bench::spinFor;
using bench::spinForMs;
using bench::statusKiBOf;

constexpr int kCallTimeoutMs = 30000;
constexpr int kBackupTimeoutMs = 3 * 3600 * 1000;
constexpr int kEditTimeoutMs = 120000;
const QString kExternalDriveClass = QStringLiteral("B83DFF32-C663-4C3D-B81F-55072E2F4745");

std::unique_ptr<TLBackupPlanProperties> propertiesOf(const TLDaemonCommandsClient &client, const QString &planId)
{
    const TLDaemonCommandsClient::CallResult result =
        client.callMember(QStringLiteral("backupPlanPropertiesForId_"), {planId}, kCallTimeoutMs);
    return result.isError() ? nullptr : TLCoder::decodeAs<TLBackupPlanProperties>(result.value());
}

// Up to date, nothing pending, no scan running, and at least `stored` files stored.
bool isUpToDate(const TLDaemonCommandsClient &client, const QString &planId, quint32 stored)
{
    const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(client, planId);
    return properties && properties->backupState() == 2 && properties->pendingFilesCount() == 0 &&
           properties->scanState() == 0 && properties->storedFilesCount() >= stored;
}

// Waits until the plan is up to date with `stored` files, asking for its properties 20 times a
// second: a client asking as fast as the bus answers would take the daemon's processor time from
// the backup it measures (its bus threads answered about 200 calls a second).
bool waitUntilUpToDate(const TLDaemonCommandsClient &client, const QString &planId, quint32 stored)
{
    QElapsedTimer sinceAsked;
    return spinFor(
        [&] {
            if (sinceAsked.isValid() && sinceAsked.elapsed() < 50)
                return false;
            sinceAsked.start();
            return isUpToDate(client, planId, stored);
        },
        kBackupTimeoutMs);
}

void flushDisks()
{
    ::sync();
}

struct ThreadFigures {
    QString name;
    qint64 switches = -1; // voluntary context switches
    qint64 ticks = 0;     // CPU time (utime + stime) in clock ticks
};

// The daemon's threads by thread id: name and voluntary context switches from
// /proc/<pid>/task/*/status, CPU time from .../stat.
std::map<qint64, ThreadFigures> threadSwitches(qint64 pid)
{
    std::map<qint64, ThreadFigures> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + u'/' + tid + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        QString name;
        qint64 switches = -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Name:"))
                name = QString::fromUtf8(line.mid(5).trimmed());
            else if (line.startsWith("voluntary_ctxt_switches:"))
                switches = line.mid(24).trimmed().toLongLong();
        }
        qint64 ticks = 0;
        QFile stat(tasks + u'/' + tid + QStringLiteral("/stat"));
        if (stat.open(QIODevice::ReadOnly)) {
            // The fields after the name (which may hold spaces) in parentheses: utime and stime
            // are the 12th and 13th of them.
            const QByteArray line = stat.readAll();
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 12)
                ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
        }
        threads[tid.toLongLong()] = {name, switches, ticks};
    }
    return threads;
}

struct Options {
    int files = 100000;
    int bigFiles = 6;
    int edits = 20;
    int editGapSeconds = 10;
    int idleSeconds = 60;
    quint64 seed = 2026;
};

// A plan of the current user backing up source into destination.
TLBackupPlanInfo planOf(const QString &name, const QString &source, const QString &destination, const QString &classId = {})
{
    TLBackupPlanInfo info = daemonplans::folderPlanInfo(QStringLiteral("Kestrove_%1_1").arg(name), name, uint(::geteuid()),
                                                        uint(::getegid()), source, destination);
    QVariantMap device = info.deviceInfo();
    device.insert(QString(TLDeviceKeepUpVersions), true);
    device.insert(QString(TLDeviceNumberOfVersions), 2);
    if (!classId.isEmpty())
        device.insert(QString(TLDeviceClassId), classId);
    info.setDeviceInfo(device);
    return info;
}

void addPlan(const QDBusConnection &control, BenchDaemon &daemon, const TLBackupPlanInfo &info)
{
    const QString refused = daemonplans::callForReply(control, QStringLiteral("addBackupPlan_"), {daemonplans::planForm(info)});
    if (!refused.isEmpty())
        daemon.failWithOutput(QStringLiteral("the daemon refused plan %1: %2").arg(info.name(), refused));
}

qint64 bytesBelow(const QString &root)
{
    qint64 bytes = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

std::string quoted(const QString &path)
{
    return "'" + path.toStdString() + "'";
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    const bench::RoundOptions rounds = bench::initialize(argc, argv, 1, [&](const char *argument) {
        const auto number = [argument](const char *prefix, auto *value) {
            const size_t length = std::strlen(prefix);
            if (std::strncmp(argument, prefix, length) != 0)
                return false;
            *value = std::remove_pointer_t<decltype(value)>(std::max(0LL, std::atoll(argument + length)));
            return true;
        };
        return number("--files=", &o.files) || number("--big-files=", &o.bigFiles) || number("--edits=", &o.edits) ||
               number("--edit-gap=", &o.editGapSeconds) || number("--idle-seconds=", &o.idleSeconds) ||
               number("--seed=", &o.seed);
    });
    QCoreApplication application(argc, argv);

    const bench::BenchBus bus;
    const QByteArray scratchBytes = bench::makeScratchFolder("mainroad");
    const QString scratch = QFile::decodeName(scratchBytes);
    int daemonExit = 0;
    {
        const QString root = scratch + QStringLiteral("/root");
        const QString installed =
            daemonplans::installPluginBundles(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER), root, QStringLiteral("FSPlugins"));
        if (!installed.isEmpty())
            fail(installed);

        // The tree.
        const QString source = scratch + QStringLiteral("/sources/Road");
        testsupport::TreeGenerator generator(o.seed);
        testsupport::TreeShape shape;
        shape.files = o.files;
        shape.folders = std::max(1, o.files / 100);
        shape.depth = 4;
        shape.bigFiles = o.bigFiles;
        std::fprintf(stderr, "Generating %d files in %d folders (seed %llu)\n", shape.files, shape.folders,
                     static_cast<unsigned long long>(o.seed));
        const testsupport::TreeGenerator::Made made = generator.generate(source, shape);
        if (!made.errors.isEmpty())
            fail(QStringLiteral("the generator failed: %1").arg(made.errors.join(u", ")));
        const qint64 treeBytes = bytesBelow(source);
        std::fprintf(stderr, "Reading the sources once (warm cache)\n");
        bench::timeTool({"sh", "-c", "find " + quoted(source) + " -type f -print0 | xargs -0 cat >/dev/null"});

        // 1. First backup, rsync first.
        const QString rsyncCopy = scratch + QStringLiteral("/rsync-copy");
        flushDisks();
        std::fprintf(stderr, "rsync -a, first copy\n");
        const double rsyncFirst = bench::timeTool({"rsync", "-a", source.toStdString() + "/", rsyncCopy.toStdString() + "/"});

        const QDBusConnection control = bus.connect(QStringLiteral("bench-control"));
        const TLDaemonCommandsClient client(control);
        std::fprintf(stderr, "Starting %s\n", KESTROVE_DAEMON_PATH);
        BenchDaemon daemon(scratch, bus.address(), QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER));
        daemon.waitUntilReady(control, client, kCallTimeoutMs);
        DaemonLogTail log(root + QStringLiteral("/var/opt/hvkestrove/HVKestrove/Backup/Logs/Tolvaned.log"));

        const QString destination = scratch + QStringLiteral("/destinations/Road");
        QDir().mkpath(destination);
        const TLBackupPlanInfo road = planOf(QStringLiteral("Road"), source, destination, kExternalDriveClass);
        const QString planFolder = destination + QStringLiteral("/Tolvane/Road");
        // Hard links and the files the generator left unreadable may count apart: most of the files.
        const quint32 regularFiles = quint32(made.files.size() * 9 / 10);
        flushDisks();
        std::fprintf(stderr, "First backup of %lld bytes\n", static_cast<long long>(treeBytes));
        QElapsedTimer timer;
        timer.start();
        addPlan(control, daemon, road);
        if (!waitUntilUpToDate(client, road.id(), regularFiles))
            daemon.failWithOutput(QStringLiteral("the first backup did not complete"));
        const double ourFirst = double(timer.elapsed()) / 1000.0;
        const double rssAfterFirst = statusKiBOf(daemon.pid(), "VmRSS");
        const double peakAfterFirst = statusKiBOf(daemon.pid(), "VmHWM");
        testsupport::BackupTree::Options compareOptions;
        const testsupport::ComparisonResult compared = testsupport::BackupTree(planFolder).compare(source, compareOptions);
        if (!compared.matches())
            std::fprintf(stderr, "The backup differs from the sources:\n%s\n", qPrintable(compared.summary()));

        // 3. Unchanged re-run.
        flushDisks();
        std::fprintf(stderr, "rsync -a, unchanged\n");
        const double rsyncAgain = bench::timeTool({"rsync", "-a", source.toStdString() + "/", rsyncCopy.toStdString() + "/"});
        flushDisks();
        std::fprintf(stderr, "find over the plan folder\n");
        const double findDestination = bench::timeTool({"find", planFolder.toStdString(), "-type", "f"}, bench::ToolOutput::Discard);
        flushDisks();
        std::fprintf(stderr, "Verify, unchanged\n");
        // At debug level the plan logs the end of the staging ("Staged the walk"), which follows the
        // destination scan; the comparison with the catalogue and the completion come after it.
        const QString refusedLevel = daemonplans::callForReply(control, QStringLiteral("setLogLevel_"), {3});
        if (!refusedLevel.isEmpty())
            daemon.failWithOutput(QStringLiteral("the log level was refused: %1").arg(refusedLevel));
        log.skip();
        const double cpuBeforeAgain = bench::cpuSecondsOf(daemon.pid());
        timer.restart();
        const QString refusedVerify = daemonplans::callForReply(control, QStringLiteral("verifyBackupPlan_"), {road.id()});
        if (!refusedVerify.isEmpty())
            daemon.failWithOutput(QStringLiteral("the verify was refused: %1").arg(refusedVerify));
        const std::optional<qint64> scanStarted = log.waitFor(QStringLiteral("Perform deep scan on folder"), kBackupTimeoutMs);
        const std::optional<qint64> destinationStarted = log.waitFor(QStringLiteral("Perform destination scan"), kBackupTimeoutMs);
        const std::optional<qint64> staged = log.waitFor(QStringLiteral("Staged the walk of backup plan"), kBackupTimeoutMs);
        const std::optional<qint64> verified = log.waitFor(QStringLiteral("Verify for backup plan \"Road\" is complete"), kBackupTimeoutMs);
        if (!spinFor([&] { return isUpToDate(client, road.id(), regularFiles); }, kBackupTimeoutMs))
            daemon.failWithOutput(QStringLiteral("the verify did not end up to date"));
        const double ourAgain = double(timer.elapsed()) / 1000.0;
        const double cpuAgain = bench::cpuSecondsOf(daemon.pid()) - cpuBeforeAgain;
        daemonplans::callForReply(control, QStringLiteral("setLogLevel_"), {2});
        const auto between = [](const std::optional<qint64> &from, const std::optional<qint64> &to) {
            return from && to ? double(*to - *from) / 1000.0 : -1.0;
        };
        // The source side: its walk, and after the destination scan the comparison and completion.
        const double sourceWalk = between(scanStarted, destinationStarted);
        const double sourceDiff = between(staged, verified);
        const double sourcePart = sourceWalk >= 0 && sourceDiff >= 0 ? sourceWalk + sourceDiff : -1.0;
        // The destination scan, with the staged rows' indexing that ends the staging.
        const double destinationPart = between(destinationStarted, staged);

        // 4. Edit to new version.
        std::fprintf(stderr, "%d edits, %d s apart\n", o.edits, o.editGapSeconds);
        QStringList editable;
        for (const QString &file : made.files)
            if (!file.startsWith(QStringLiteral("special entries")))
                editable << source + u'/' + file;
        std::shuffle(editable.begin(), editable.end(), generator.engine());
        const testsupport::BackupTree tree(planFolder);
        std::vector<double> editLatencies;
        int lost = 0;
        for (int i = 0; i < o.edits && i < editable.size(); ++i) {
            spinForMs(o.editGapSeconds * 1000);
            const QString file = editable[i];
            const QString stored = tree.destinationOf(file);
            const qsizetype versionsBefore = testsupport::BackupTree::versionsOf(stored).size();
            const QByteArray content = generator.contents(generator.between(100, 8000), 100000 + quint64(i));
            if (!testsupport::TreeGenerator::writeBytes(file, content))
                fail(QStringLiteral("cannot edit %1").arg(file));
            QElapsedTimer sinceWrite;
            sinceWrite.start();
            const bool listed = spinFor(
                [&] {
                    if (testsupport::BackupTree::versionsOf(stored).size() <= versionsBefore)
                        return false;
                    QFile copy(stored);
                    return copy.open(QIODevice::ReadOnly) && copy.readAll() == content;
                },
                kEditTimeoutMs);
            if (!listed) {
                ++lost;
                std::fprintf(stderr, "  edit %2d: no new version within %d s\n", i, kEditTimeoutMs / 1000);
                continue;
            }
            editLatencies.push_back(double(sinceWrite.elapsed()));
            std::fprintf(stderr, "  edit %2d: %5.0f ms\n", i, editLatencies.back());
        }

        // 5. Idle with two plans.
        const QString smallSource = scratch + QStringLiteral("/sources/Small");
        const QString smallDestination = scratch + QStringLiteral("/destinations/Small");
        testsupport::TreeShape small;
        small.files = 50;
        small.folders = 5;
        small.specialEntries = false;
        generator.generate(smallSource, small);
        QDir().mkpath(smallDestination);
        const TLBackupPlanInfo second = planOf(QStringLiteral("Small"), smallSource, smallDestination);
        addPlan(control, daemon, second);
        if (!spinFor([&] { return isUpToDate(client, second.id(), 50) && isUpToDate(client, road.id(), regularFiles); },
                     kBackupTimeoutMs))
            daemon.failWithOutput(QStringLiteral("the second plan did not back up"));
        spinForMs(8000);
        std::fprintf(stderr, "Idle for %d s\n", o.idleSeconds);
        const auto switchesBefore = threadSwitches(daemon.pid());
        const double idleStart = bench::cpuSecondsOf(daemon.pid());
        QElapsedTimer idleWall;
        idleWall.start();
        spinForMs(o.idleSeconds * 1000);
        const double idleMinutes = double(idleWall.elapsed()) / 60000.0;
        const double idleCpu = (bench::cpuSecondsOf(daemon.pid()) - idleStart) / idleMinutes;
        const auto switchesAfter = threadSwitches(daemon.pid());
        if (!daemon.isRunning())
            daemon.failWithOutput(QStringLiteral("the daemon ended during the measurements"));

        const auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
        const bench::Stats edits = bench::statsOf(editLatencies);
        std::printf("\nTree: %d files (%lld links), %d folders, %.0f MB (seed %llu)\n", int(made.files.size()),
                    static_cast<long long>(made.links.size()), int(made.folders.size()), double(treeBytes) / 1e6,
                    static_cast<unsigned long long>(o.seed));
        std::printf("First backup:   HVKestroveD %8.2f s, rsync -a %8.2f s, ratio %.2f (goal at most 1.0); comparison: %s\n",
                    ourFirst, rsyncFirst, ratio(ourFirst, rsyncFirst),
                    compared.matches() ? "matches" : qPrintable(QStringLiteral("%1 differences").arg(compared.differences.size())));
        std::printf("Memory after the first backup: VmRSS %.1f MB, VmHWM %.1f MB (%d files)\n", rssAfterFirst / 1024.0,
                    peakAfterFirst / 1024.0, int(made.files.size()));
        std::printf("Unchanged re-run: HVKestroveD %8.2f s, rsync -a %8.2f s, ratio %.2f\n", ourAgain, rsyncAgain,
                    ratio(ourAgain, rsyncAgain));
        std::printf("  daemon CPU time of the re-run %.2f s (its scan thread runs at nice 19: a loaded machine\n"
                    "  stretches the wall times below, not this)\n",
                    cpuAgain);
        std::printf("  source scan and diff %.2f s (%.2f s per 100,000 files; goal at most 0.5): walk %.2f s,\n"
                    "    comparison with the catalogue and completion %.2f s\n",
                    sourcePart, sourcePart * 100000.0 / double(std::max(1, o.files)), sourceWalk, sourceDiff);
        std::printf("  destination scan %.2f s, find -type f %.2f s, ratio %.2f (goal within 2)\n", destinationPart,
                    findDestination, ratio(destinationPart, findDestination));
        std::printf("Edit to new version (%zu of %d edits, %d s apart; %d lost): median %.0f ms, worst %.0f ms (goal under 5 s)\n",
                    editLatencies.size(), o.edits, o.editGapSeconds, lost, edits.median, edits.worst);
        std::printf("Idle, two plans up to date (%.1f min): %.4f CPU s per minute\n", idleMinutes, idleCpu);
        std::printf("  voluntary context switches and CPU seconds per thread over the window:\n");
        const double tick = 1.0 / double(::sysconf(_SC_CLK_TCK));
        for (const auto &[tid, after] : switchesAfter) {
            const auto before = switchesBefore.find(tid);
            const bool started = before == switchesBefore.end();
            const qint64 since = started ? after.switches : after.switches - before->second.switches;
            const qint64 ticks = started ? after.ticks : after.ticks - before->second.ticks;
            std::printf("    %-16s (thread %lld) %8lld switches %7.2f s%s\n", qPrintable(after.name), static_cast<long long>(tid),
                        static_cast<long long>(since), double(ticks) * tick, started ? " (started in the window)" : "");
        }
        std::printf("Temporaries left in the plan folder: %d\n", compared.temporaries);

        daemonExit = daemon.stop();
        if (daemonExit != 0)
            std::fprintf(stderr, "%s", qPrintable(daemon.standardErrorText()));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-control"));
    bench::leaveScratchFolder(rounds, scratchBytes);
    return daemonExit == 0 ? 0 : 1;
}
