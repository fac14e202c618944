// Browsing a backup with the real daemon on a private bus, each figure next to a standard tool's
// on the same files in the same run:
//  - set-up (not timed): a plan backs up a folder "Big" of N files (100,000 unless --files=N
//    says otherwise, one in 2,000 named with the keyword "quokka") and 900 small folders
//    "area-<n>" of one file each; it is paused and the daemon stopped; this program then adds
//    synthetic file rows (present at the destination) to the plan's catalogue through the
//    catalogue library, spread over the 900 folders, until the catalogue holds M file rows
//    (1,000,000, --rows=M; one in 18,000 with the keyword); a second daemon starts on the same
//    root, the plan still paused. Its peak resident set is read at the end (VmHWM);
//  - plan listing of Big (options 10): from the call to the first notification (goal under
//    100 ms), to the last notification, and to the daemon's log line of its last cached batch;
//    next to `find` of the folder on the destination;
//  - bare listing of Big through the destination registered for the plan: from the call to the
//    last notification, next to `find DEST -name '.Tolvane *' -exec cksum {} +` (goal within 2);
//  - plan search of the M rows for the keyword (both tables): from the call to the last batch
//    (goal under 1 s), next to `sqlite3` running the same LIKE on the same file;
//  - bare search of the destination, letter case ignored: from the call to the last batch, next to
//    `find DEST -iname '*quokka*'` (goal within 3);
//  - recursive restore of Big into a new folder: from the call to the completion, next to
//    `cp -a` of the source folder (goal within 2), with the processor time each took; both
//    read warm caches (the source's files, the stored copies);
//  - the daemon's peak resident set through all of it (goal under 150 MB), and after each step.
// Each tool runs once untimed before its timed run, so that both sides read warm caches; each
// request is sent after the daemon's result caches have been idle for 1.5 s.
//
// Usage: daemon_browse_bench [--files=N] [--rows=M] [--keep]
//        --keep leaves the scratch folder (the daemon's root and log, the trees) in place.
#include "bench/BenchBus.h"
#include "bench/BenchDaemon.h"
#include "bench/BenchSupport.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/tests/DaemonPlanForms.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Paths.h"
#include "platform/ipc/BusCodec.h"
#include "platform/ipc/BusSignalSubscription.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QHash>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::BenchDaemon;
using bench::fail;
using bench::nowMs;
using bench::spinFor;
using bench::statusKiBOf;

constexpr int kCallTimeoutMs = 30000;
constexpr int kBackupTimeoutMs = 3 * 3600 * 1000;
constexpr int kBrowseTimeoutMs = 600000;
constexpr int kDebugLevel = 3;
constexpr int kAreas = 900;
constexpr int kKeywordEveryFile = 2000;
constexpr int kKeywordEveryRow = 18000;
// Each result cache sends at most one notification a second, whichever request it serves: every
// timed request starts after the caches have been idle that long, so that none waits out the
// previous request's period.
constexpr int kIdleBeforeRequestMs = 1500;
const QString kKeyword = QStringLiteral("quokka");
const QString kLogFile = QStringLiteral("/var/opt/hvkestrove/HVKestrove/Backup/Logs/Tolvaned.log");

// What one request's notifications amounted to: when the first and the last arrived (taken when
// the message reached this program, before decoding), how many there were and how many entries
// their arrays held, and whether the last one said it was the last.
struct Heard {
    qint64 first = 0;
    qint64 last = 0;
    int notifications = 0;
    qint64 entries = 0;
    bool ended = false;
};

// The daemon's browsing and restore notifications on one connection, tallied per request id.
class BrowseTally {
public:
    explicit BrowseTally(const QDBusConnection &connection)
        : _subscription(connection, NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
                        NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN(),
                        [this](const QDBusMessage &message) { take(message); })
    {
        if (!_subscription.isSubscribed())
            fail(QStringLiteral("cannot listen to the daemon's notifications"));
    }

    const Heard &of(const QString &id) const { return _heard[id]; }
    const QVariantMap &completion(const QString &id) const { return _completions[id]; }

private:
    void take(const QDBusMessage &message)
    {
        const qint64 arrived = nowMs();
        const QVariantList arguments = message.arguments();
        if (arguments.size() != 1)
            return;
        const std::optional<QVariantMap> userInfo = platform::ipc::decodeMap(arguments.first());
        if (!userInfo)
            return;
        const QString selector = userInfo->value(QStringLiteral("selector")).toString();
        const QString id = userInfo->value(QStringLiteral("param1")).toString();
        Heard &heard = _heard[id];
        if (heard.notifications++ == 0)
            heard.first = arrived;
        heard.last = arrived;
        if (selector == QStringLiteral("directoryContentsNotification:files:directories:isLastBatch:")) {
            heard.entries += userInfo->value(QStringLiteral("param2")).toList().size() +
                             userInfo->value(QStringLiteral("param3")).toList().size();
            heard.ended = userInfo->value(QStringLiteral("param4")).toBool();
        } else if (selector == QStringLiteral("searchResultsNotification:files:isLastBatch:")) {
            heard.entries += userInfo->value(QStringLiteral("param2")).toList().size();
            heard.ended = userInfo->value(QStringLiteral("param3")).toBool();
        } else if (selector == QStringLiteral("restoringNotification:path:")) {
            ++heard.entries;
        } else if (selector == QStringLiteral("restoreCompletedNotification:backupPlanId:path:failedFiles:")) {
            heard.ended = true;
            _completions[id] = *userInfo;
        }
    }

    mutable QHash<QString, Heard> _heard;
    mutable QHash<QString, QVariantMap> _completions;
    platform::ipc::BusSignalSubscription _subscription;
};

std::unique_ptr<TLBackupPlanProperties> propertiesOf(const TLDaemonCommandsClient &client, const QString &planId)
{
    const TLDaemonCommandsClient::CallResult result =
        client.callMember(QStringLiteral("backupPlanPropertiesForId_"), {planId}, kCallTimeoutMs);
    return result.isError() ? nullptr : TLCoder::decodeAs<TLBackupPlanProperties>(result.value());
}

void command(const QDBusConnection &control, BenchDaemon &daemon, const QString &member, const QVariantList &arguments)
{
    const QString refused = daemonplans::callForReply(control, member, arguments);
    if (!refused.isEmpty())
        daemon.failWithOutput(QStringLiteral("the daemon refused %1: %2").arg(member, refused));
}

QVariant call(const TLDaemonCommandsClient &client, BenchDaemon &daemon, const QString &member, const QVariantList &arguments)
{
    const TLDaemonCommandsClient::CallResult result = client.callMember(member, arguments, kCallTimeoutMs);
    if (result.isError())
        daemon.failWithOutput(QStringLiteral("%1 failed: %2").arg(member, result.errorMessage()));
    return result.value();
}

// Waits for the request's last notification and answers what was heard of it.
const Heard &waitForEnd(const BrowseTally &tally, BenchDaemon &daemon, const QString &id)
{
    if (!spinFor([&] { return tally.of(id).ended; }, kBrowseTimeoutMs))
        daemon.failWithOutput(QStringLiteral("request %1 did not end").arg(id));
    return tally.of(id);
}

std::string quoted(const QString &text)
{
    return "'" + text.toStdString() + "'";
}

// A tool run once untimed (warming what it reads), then timed.
double timeWarm(const std::string &shellCommand)
{
    bench::timeTool({"sh", "-c", shellCommand});
    return bench::timeTool({"sh", "-c", shellCommand});
}

QString areaName(int area)
{
    return QStringLiteral("area-%1").arg(area, 3, 10, QLatin1Char('0'));
}

// Adds file rows, present at the destination, to the plan's catalogue until its Files table
// holds `rows` rows, over the area folders the backup made.
qint64 addSyntheticRows(const QString &root, const QString &planId, const QString &areasFolder, qint64 rows)
{
    platform::Paths::setRootPrefix(root);
    const QString path = NSCommonTolvaneLocations::tolvanePennantDBFolder() + u'/' + planId + QStringLiteral(".db");
    qint64 added = 0;
    {
        TLBackupDBManager catalogue;
        TLBackupPlanProperties properties;
        if (!catalogue.open(path, properties, true).ok())
            fail(QStringLiteral("cannot open the catalogue %1").arg(path));
        const quint32 present = catalogue.numberOfFSItemsFromTable(catalogue.filesTable(), 0, 0).value();
        const qint64 missing = rows - qint64(present);
        std::vector<quint64> areaIds;
        for (int area = 0; area < kAreas; ++area)
            areaIds.push_back(TLDirectoryMapping::directoryIdForPath(QString(areasFolder + u'/' + areaName(area))));
        constexpr qint64 kBatch = 50000;
        std::vector<TLFileItem> items;
        items.reserve(kBatch);
        for (qint64 i = 0; i < missing; ++i) {
            TLFileItem item;
            item.setParentId(areaIds[size_t(i % kAreas)]);
            item.setName(i % kKeywordEveryRow == 0 ? QStringLiteral("row-%1-%2.dat").arg(i).arg(kKeyword)
                                                   : QStringLiteral("row-%1.dat").arg(i));
            item.setPOSIXPermissions(0100644);
            item.setOwnerUID(::geteuid());
            item.setOwnerGID(::getegid());
            item.setBackupFlags(0x8);
            item.setLastModifiedDate(7.5e8 + double(i));
            item.setSize(quint64(i % 4096));
            items.push_back(std::move(item));
            if (qint64(items.size()) == kBatch || i + 1 == missing) {
                if (!catalogue.insertFSItems(items, catalogue.filesTable()).ok())
                    fail(QStringLiteral("cannot add rows to %1").arg(path));
                added += qint64(items.size());
                items.clear();
            }
        }
        catalogue.close();
    }
    platform::Paths::setRootPrefix(QString());
    return added;
}

struct Options {
    int files = 100000;
    qint64 rows = 1000000;
};

} // namespace

int main(int argc, char **argv)
{
    Options o;
    const bench::RoundOptions rounds = bench::initialize(argc, argv, 1, [&](const char *argument) {
        if (std::strncmp(argument, "--files=", 8) == 0) {
            o.files = std::max(1, std::atoi(argument + 8));
            return true;
        }
        if (std::strncmp(argument, "--rows=", 7) == 0) {
            o.rows = std::max(0LL, std::atoll(argument + 7));
            return true;
        }
        return false;
    });
    QCoreApplication application(argc, argv);

    const bench::BenchBus bus;
    const QByteArray scratchBytes = bench::makeScratchFolder("browse");
    const QString scratch = QFile::decodeName(scratchBytes);
    int daemonExit = 0;
    {
        const QString root = scratch + QStringLiteral("/root");
        const QString source = scratch + QStringLiteral("/sources/Browse");
        const QString big = source + QStringLiteral("/Big");
        const QString areas = source + QStringLiteral("/Catalogue");
        const QString destination = scratch + QStringLiteral("/destinations/Browse");
        const QString planFolder = destination + QStringLiteral("/Tolvane/Browse");
        const QString storedBig = planFolder + big;

        std::fprintf(stderr, "Generating %d files in Big and %d area folders\n", o.files, kAreas);
        {
            const int dirFd = bench::openNewFolder(big);
            for (int f = 0; f < o.files; ++f)
                bench::createFile(dirFd,
                                  "document-" + QByteArray::number(f) +
                                      QByteArray(f % kKeywordEveryFile == 0 ? "-quokka.txt" : ".txt"),
                                  1 + f % 64);
            ::close(dirFd);
            for (int area = 0; area < kAreas; ++area) {
                const int areaFd = bench::openNewFolder(areas + u'/' + areaName(area));
                bench::createFile(areaFd, "seed.txt", 8);
                ::close(areaFd);
            }
        }
        if (!QDir().mkpath(destination))
            fail(QStringLiteral("cannot make %1").arg(destination));

        const QDBusConnection control = bus.connect(QStringLiteral("bench-control"));
        const TLDaemonCommandsClient client(control);
        const BrowseTally tally(control);
        const TLBackupPlanInfo info = daemonplans::folderPlanInfo(QStringLiteral("Kestrove_Browse_1"), QStringLiteral("Browse"),
                                                                  uint(::geteuid()), uint(::getegid()), source, destination);
        const quint32 stored = quint32(o.files + kAreas);
        {
            std::fprintf(stderr, "Backing up %u files with a first daemon\n", stored);
            BenchDaemon first(scratch, bus.address(), QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER));
            first.waitUntilReady(control, client, kCallTimeoutMs);
            command(control, first, QStringLiteral("addBackupPlan_"), {daemonplans::planForm(info)});
            const bool backedUp = spinFor(
                [&] {
                    const std::unique_ptr<TLBackupPlanProperties> p = propertiesOf(client, info.id());
                    return p && p->backupState() == 2 && p->pendingFilesCount() == 0 && p->scanState() == 0 &&
                           p->storedFilesCount() >= stored;
                },
                kBackupTimeoutMs);
            if (!backedUp)
                first.failWithOutput(QStringLiteral("the backup did not complete"));
            command(control, first, QStringLiteral("pause_"), {info.id()});
            if (!spinFor(
                    [&] {
                        const std::unique_ptr<TLBackupPlanProperties> p = propertiesOf(client, info.id());
                        return p && p->individuallyPaused() && p->pauseState() == 2;
                    },
                    kCallTimeoutMs))
                first.failWithOutput(QStringLiteral("the plan did not pause"));
            if (first.stop() != 0)
                first.failWithOutput(QStringLiteral("the first daemon did not stop cleanly"));
        }

        std::fprintf(stderr, "Adding synthetic rows until the catalogue holds %lld files\n", static_cast<long long>(o.rows));
        const qint64 synthetic = addSyntheticRows(root, info.id(), areas, o.rows);
        const QString cataloguePath = root + QStringLiteral("/var/opt/hvkestrove/HVKestrove/Backup/DB/") + info.id() +
                                      QStringLiteral(".db");
        if (!QFile::exists(cataloguePath))
            fail(QStringLiteral("no catalogue at %1").arg(cataloguePath));
        ::sync();

        std::fprintf(stderr, "Starting a second daemon on the same root\n");
        BenchDaemon daemon(scratch, bus.address(), QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER));
        daemon.waitUntilReady(control, client, kCallTimeoutMs);
        command(control, daemon, QStringLiteral("setLogLevel_"), {kDebugLevel});
        bench::DaemonLogTail log(root + kLogFile);
        {
            const std::unique_ptr<TLBackupPlanProperties> p = propertiesOf(client, info.id());
            if (!p || p->pauseState() != 2)
                daemon.failWithOutput(QStringLiteral("the plan is not paused after the restart"));
        }
        bench::spinForMs(3000);
        log.skip();

        // The daemon's peak resident set after each step.
        std::vector<std::pair<const char *, double>> peaks{{"start", statusKiBOf(daemon.pid(), "VmHWM")}};

        // 1. Plan listing.
        std::fprintf(stderr, "Plan listing\n");
        bench::spinForMs(kIdleBeforeRequestMs);
        qint64 called = nowMs();
        command(control, daemon, QStringLiteral("requestDirectoryContents_path_forBackupPlan_andFilter_options_"),
                {QStringLiteral("plan-listing"), big, info.id(), QVariantMap(), 10u});
        const Heard planListing = waitForEnd(tally, daemon, QStringLiteral("plan-listing"));
        const std::optional<qint64> cachedLast = log.waitFor(QStringLiteral("Listing plan-listing: last batch cached"), 10000);
        const double planFirst = double(planListing.first - called) / 1000.0;
        const double planLast = double(planListing.last - called) / 1000.0;
        const double planCached = cachedLast ? double(*cachedLast - called) / 1000.0 : -1;
        const double findBig = bench::timeTool({"find", storedBig.toStdString()}, bench::ToolOutput::Discard);
        const double findBigWarm = bench::timeTool({"find", storedBig.toStdString()}, bench::ToolOutput::Discard);
        peaks.emplace_back("plan listing", statusKiBOf(daemon.pid(), "VmHWM"));

        // 2. Bare listing.
        std::fprintf(stderr, "Bare listing\n");
        const QString handle = call(client, daemon, QStringLiteral("registerDevice_forBackupPlan_"),
                                    {info.deviceInfo(), info.toDictionary(false)})
                                   .toString();
        if (handle.isEmpty())
            daemon.failWithOutput(QStringLiteral("the destination was not registered"));
        bench::spinForMs(kIdleBeforeRequestMs);
        called = nowMs();
        command(control, daemon, QStringLiteral("requestDirectoryContents_path_forDestinationDevice_andFilter_options_"),
                {QStringLiteral("bare-listing"), big, handle, QVariantMap(), 0u});
        const Heard bareListing = waitForEnd(tally, daemon, QStringLiteral("bare-listing"));
        const double bareFirst = double(bareListing.first - called) / 1000.0;
        const double bareLast = double(bareListing.last - called) / 1000.0;
        const double cksum =
            timeWarm("find " + quoted(storedBig) + " -name '.Tolvane *' -exec cksum {} + >/dev/null");
        peaks.emplace_back("bare listing", statusKiBOf(daemon.pid(), "VmHWM"));

        // 3. Plan search.
        std::fprintf(stderr, "Plan search\n");
        bench::spinForMs(kIdleBeforeRequestMs);
        called = nowMs();
        command(control, daemon, QStringLiteral("search_keyword_inBackupPlan_options_"),
                {QStringLiteral("plan-search"), kKeyword, info.id(), 3u});
        const Heard planSearch = waitForEnd(tally, daemon, QStringLiteral("plan-search"));
        const double planSearchLast = double(planSearch.last - called) / 1000.0;
        const std::string like = "Name LIKE '%" + kKeyword.toStdString() + "%' ESCAPE '\\' AND (BackupFlags & 8) = 8 AND ROWID >= 0 ORDER BY ROWID";
        const double sqlite = timeWarm("sqlite3 -readonly " + quoted(cataloguePath) + " \"SELECT * FROM Files WHERE " + like +
                                       "; SELECT * FROM DeletedFiles WHERE " + like + ";\" >/dev/null");

        // 4. Bare search.
        std::fprintf(stderr, "Bare search\n");
        bench::spinForMs(kIdleBeforeRequestMs);
        called = nowMs();
        command(control, daemon, QStringLiteral("search_keyword_forDestinationDevice_options_"),
                {QStringLiteral("bare-search"), kKeyword.toUpper(), handle, 0u});
        const Heard bareSearch = waitForEnd(tally, daemon, QStringLiteral("bare-search"));
        const double bareSearchLast = double(bareSearch.last - called) / 1000.0;
        const double findI = timeWarm("find " + quoted(planFolder) + " -iname '*" + kKeyword.toUpper().toStdString() + "*' >/dev/null");
        peaks.emplace_back("searches", statusKiBOf(daemon.pid(), "VmHWM"));

        // 5. Recursive restore.
        std::fprintf(stderr, "Recursive restore\n");
        const QString restored = scratch + QStringLiteral("/restored");
        const QString copied = scratch + QStringLiteral("/copied");
        if (!QDir().mkpath(restored) || !QDir().mkpath(copied))
            fail(QStringLiteral("cannot make the restores' folders"));
        // Both sides read warm caches: cp -a the source's files, the restore the stored copies and
        // their version lists (the machine may have let them go since the backup).
        bench::timeTool({"sh", "-c", "find " + quoted(big) + " " + quoted(storedBig) + " -type f -exec cat {} + >/dev/null"});
        ::sync();
        const double restoreCpuBefore = bench::cpuSecondsOf(daemon.pid());
        called = nowMs();
        command(control, daemon,
                QStringLiteral("recursiveRestore_fromPath_toPath_forBackupPlan_andFilter_snapshotDate_options_dontRestore_otherVersionFiles_"),
                {QStringLiteral("restore"), big, restored, info.id(), QVariantMap(), QVariantMap(), 3u, QVariantList(), QVariantMap()});
        const Heard restore = waitForEnd(tally, daemon, QStringLiteral("restore"));
        const double restoreTime = double(restore.last - called) / 1000.0;
        const double restoreCpu = bench::cpuSecondsOf(daemon.pid()) - restoreCpuBefore;
        const int restoreFailures = int(tally.completion(QStringLiteral("restore")).value(QStringLiteral("param4")).toList().size());
        ::sync();
        struct rusage childrenBefore {}, childrenAfter {};
        ::getrusage(RUSAGE_CHILDREN, &childrenBefore);
        const double cp = bench::timeTool({"cp", "-a", big.toStdString(), copied.toStdString() + "/"});
        ::getrusage(RUSAGE_CHILDREN, &childrenAfter);
        const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
        const double cpCpu = seconds(childrenAfter.ru_utime) - seconds(childrenBefore.ru_utime) +
                             seconds(childrenAfter.ru_stime) - seconds(childrenBefore.ru_stime);
        double load[3] = {};
        ::getloadavg(load, 3);
        const qsizetype restoredFiles = QDir(restored + QStringLiteral("/Big")).entryList(QDir::Files).size();

        const double rss = statusKiBOf(daemon.pid(), "VmRSS");
        const double peak = statusKiBOf(daemon.pid(), "VmHWM");
        peaks.emplace_back("restore", peak);
        if (!daemon.isRunning())
            daemon.failWithOutput(QStringLiteral("the daemon ended during the measurements"));

        const auto ratio = [](double ours, double theirs) { return theirs > 0 ? ours / theirs : 0.0; };
        std::printf("\nBrowsing: a folder of %d backed-up files; the plan's catalogue holds %lld file rows (%lld synthetic)\n",
                    o.files, static_cast<long long>(o.rows), static_cast<long long>(synthetic));
        std::printf("Plan listing (%lld entries in %d notifications):\n", static_cast<long long>(planListing.entries),
                    planListing.notifications);
        std::printf("  first notification %8.3f s after the call (goal under 0.1 s)\n", planFirst);
        std::printf("  last notification  %8.3f s (delivery of the whole listing; goal under 15 s)\n", planLast);
        std::printf("  last batch cached  %8.3f s (the daemon's log)\n", planCached);
        std::printf("  find of the folder on the destination %.3f s (warm %.3f s); ratio of the cached listing to warm find %.1f\n",
                    findBig, findBigWarm, ratio(planCached, findBigWarm));
        std::printf("Bare listing (%lld entries in %d notifications): first notification %.3f s, last %.3f s;\n",
                    static_cast<long long>(bareListing.entries), bareListing.notifications, bareFirst, bareLast);
        std::printf("  find -name '.Tolvane *' -exec cksum {} + %.3f s; ratio %.2f (goal within 2)\n", cksum, ratio(bareLast, cksum));
        std::printf("Plan search of %lld rows (%lld hits): last batch %.3f s after the call (goal under 1 s); sqlite3 LIKE %.3f s; ratio %.2f\n",
                    static_cast<long long>(o.rows), static_cast<long long>(planSearch.entries), planSearchLast, sqlite,
                    ratio(planSearchLast, sqlite));
        std::printf("Bare search (%lld hits): last batch %.3f s; find -iname %.3f s; ratio %.2f (goal within 3)\n",
                    static_cast<long long>(bareSearch.entries), bareSearchLast, findI, ratio(bareSearchLast, findI));
        std::printf("Recursive restore of %d files (%lld restoring notifications, %d failed, %lld files in place): %.2f s; cp -a %.2f s; ratio %.2f (goal within 2)\n",
                    o.files, static_cast<long long>(restore.entries), restoreFailures, static_cast<long long>(restoredFiles),
                    restoreTime, cp, ratio(restoreTime, cp));
        std::printf("  processor time: the daemon %.2f s (%.0f us a file), cp -a %.2f s (%.0f us a file); load average %.1f\n",
                    restoreCpu, restoreCpu * 1e6 / o.files, cpCpu, cpCpu * 1e6 / o.files, load[0]);
        std::printf("Daemon memory at the end: VmRSS %.1f MB, VmHWM %.1f MB (goal under 150 MB); the peak after each step:",
                    rss / 1024.0, peak / 1024.0);
        for (const auto &[step, kib] : peaks)
            std::printf(" %s %.1f MB;", step, kib / 1024.0);
        std::printf("\n");

        command(control, daemon, QStringLiteral("unregisterDevice_"), {handle});
        daemonExit = daemon.stop();
        if (daemonExit != 0)
            std::fprintf(stderr, "%s", qPrintable(daemon.standardErrorText()));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-control"));
    bench::leaveScratchFolder(rounds, scratchBytes);
    return daemonExit == 0 ? 0 : 1;
}
