// The real daemon's memory with a large catalogue: a plan whose catalogue holds N files (1,000,000
// unless --files says otherwise), each an empty file on disk, so that the plan's scans find
// exactly what it catalogued.
//  - the daemon program of this build (HVKestroveD) runs as a child process on a private bus,
//    under a scratch root with this build's device plug-ins; a plan (the internal-disk class on a
//    folder destination) is added over a source folder of one small file, backs it up and is
//    paused; the daemon is stopped;
//  - the tree is made: N empty files in folders of --per-folder files (1,000) below the source;
//  - the catalogue is filled through the catalogue library (TLBackupDBManager, the rows the
//    scanner would make of each folder and file, TLFSAttributesUtils), nothing left pending;
//  - the daemon is started again over the same root. Measured: its resident set (VmRSS) and peak
//    (VmHWM) once its start-up is done with the plan paused; then the plan is resumed and a
//    verify asked, and once the plan is up to date again (its full scan of the N files compared
//    with the catalogue), VmRSS and VmHWM again, with the verify's time. The goal is under
//    150 MB at 1,000,000 files.
//
// Usage: daemon_catalogue_memory_bench [--files=N] [--per-folder=F] [--keep]
//        --keep leaves the scratch folder (the daemon's root and log, the tree) in place.
#include "bench/BenchBus.h"
#include "bench/BenchDaemon.h"
#include "bench/BenchSupport.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/tests/DaemonPlanForms.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Paths.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using bench::BenchDaemon;
using bench::fail;
using bench::spinFor;
using bench::statusKiBOf;

constexpr int kCallTimeoutMs = 30000;
constexpr int kScanTimeoutMs = 3 * 3600 * 1000;
constexpr std::size_t kRowsPerInsert = 50000;

std::unique_ptr<TLBackupPlanProperties> propertiesOf(const TLDaemonCommandsClient &client, const QString &planId)
{
    const TLDaemonCommandsClient::CallResult result =
        client.callMember(QStringLiteral("backupPlanPropertiesForId_"), {planId}, kCallTimeoutMs);
    return result.isError() ? nullptr : TLCoder::decodeAs<TLBackupPlanProperties>(result.value());
}

// Up to date: backed up, nothing pending, no scan running, at least `stored` files stored.
bool isUpToDate(const TLDaemonCommandsClient &client, const QString &planId, quint32 stored = 0)
{
    const std::unique_ptr<TLBackupPlanProperties> properties = propertiesOf(client, planId);
    return properties && properties->backupState() == 2 && properties->pendingFilesCount() == 0 &&
           properties->scanState() == 0 && properties->storedFilesCount() >= stored;
}

void call(const QDBusConnection &control, BenchDaemon &daemon, const QString &member, const QVariantList &arguments)
{
    const QString refused = daemonplans::callForReply(control, member, arguments);
    if (!refused.isEmpty())
        daemon.failWithOutput(QStringLiteral("%1 was refused: %2").arg(member, refused));
}

// The tree: files empty files in folders of perFolder; answers the folders' paths.
QStringList makeTree(const QString &source, int files, int perFolder)
{
    QStringList folders;
    for (int made = 0, folder = 0; made < files; ++folder) {
        const QString path = source + QStringLiteral("/folder %1").arg(folder, 5, 10, QLatin1Char('0'));
        const int fd = bench::openNewFolder(path);
        for (int i = 0; i < perFolder && made < files; ++i, ++made)
            bench::createFile(fd, QStringLiteral("file %1.txt").arg(i).toUtf8(), 0);
        ::close(fd);
        folders << path;
    }
    return folders;
}

// The rows of every folder and file below source, as the scanner makes them, in the plan's catalogue.
// The catalogue is opened as the daemon opens a plan's own: its Statistics row is read, not written.
// Opened with blank properties to write, the row would lose the plan's stored count (0 instead of
// the one file backed up) and update time.
void fillCatalogue(const QString &catalogue, const QStringList &folders)
{
    TLBackupDBManager manager;
    TLBackupPlanProperties properties;
    if (!manager.open(catalogue, properties, true).ok())
        fail(QStringLiteral("cannot open the catalogue %1").arg(catalogue));
    std::vector<TLDirectoryItem> folderRows = TLFSAttributesUtils::directoryItemsWithPaths(folders);
    if (folderRows.size() != std::size_t(folders.size()) || !manager.insertFSItems(folderRows, manager.directoriesTable()).ok())
        fail(QStringLiteral("cannot catalogue the folders"));
    std::vector<TLFileItem> rows;
    rows.reserve(kRowsPerInsert);
    const auto flush = [&] {
        if (!manager.insertFSItems(rows, manager.filesTable()).ok())
            fail(QStringLiteral("cannot catalogue the files"));
        rows.clear();
    };
    for (const QString &folder : folders) {
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            std::optional<TLFileItem> item = TLFSAttributesUtils::fileItemWithPath(folder + u'/' + name);
            if (!item)
                fail(QStringLiteral("cannot read %1/%2").arg(folder, name));
            item->setBackupFlags(0);
            rows.push_back(std::move(*item));
            if (rows.size() == kRowsPerInsert)
                flush();
        }
    }
    flush();
    manager.close();
}

struct Memory {
    double rss = -1;
    double peak = -1;
};

Memory memoryOf(const BenchDaemon &daemon)
{
    return {statusKiBOf(daemon.pid(), "VmRSS") / 1024.0, statusKiBOf(daemon.pid(), "VmHWM") / 1024.0};
}

} // namespace

int main(int argc, char **argv)
{
    int files = 1000000;
    int perFolder = 1000;
    const bench::RoundOptions rounds = bench::initialize(argc, argv, 1, [&](const char *argument) {
        if (std::strncmp(argument, "--files=", 8) == 0) {
            files = std::max(1, std::atoi(argument + 8));
            return true;
        }
        if (std::strncmp(argument, "--per-folder=", 13) == 0) {
            perFolder = std::max(1, std::atoi(argument + 13));
            return true;
        }
        return false;
    });
    QCoreApplication application(argc, argv);

    const bench::BenchBus bus;
    const QByteArray scratchBytes = bench::makeScratchFolder("catalogue-memory");
    const QString scratch = QFile::decodeName(scratchBytes);
    int daemonExit = 0;
    {
        const QDBusConnection control = bus.connect(QStringLiteral("bench-control"));
        const TLDaemonCommandsClient client(control);
        const QString source = scratch + QStringLiteral("/sources/Large");
        const QString destination = scratch + QStringLiteral("/destinations/Large");
        if (!QDir().mkpath(destination))
            fail(QStringLiteral("cannot make the plan's destination"));
        {
            const int fd = bench::openNewFolder(source);
            bench::createFile(fd, "first.txt", 100);
            ::close(fd);
        }
        const TLBackupPlanInfo plan = daemonplans::folderPlanInfo(QStringLiteral("Kestrove_Large_1"), QStringLiteral("Large"),
                                                                  uint(::geteuid()), uint(::getegid()), source, destination);

        // The plan, backed up while its source holds one file, then paused.
        std::optional<BenchDaemon> daemon;
        daemon.emplace(scratch, bus.address(), QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER));
        daemon->waitUntilReady(control, client, kCallTimeoutMs);
        call(control, *daemon, QStringLiteral("addBackupPlan_"), {daemonplans::planForm(plan)});
        if (!spinFor([&] { return isUpToDate(client, plan.id(), 1); }, kCallTimeoutMs * 4))
            daemon->failWithOutput(QStringLiteral("the plan's first file was not backed up"));
        call(control, *daemon, QStringLiteral("pause_"), {plan.id()});
        const Memory empty = memoryOf(*daemon);
        if (daemon->stop() != 0)
            daemon->failWithOutput(QStringLiteral("the daemon did not stop cleanly"));
        daemon.reset();

        std::fprintf(stderr, "Making %d empty files, %d per folder\n", files, perFolder);
        QElapsedTimer timer;
        timer.start();
        const QStringList folders = makeTree(source, files, perFolder);
        const double treeSeconds = double(timer.elapsed()) / 1000.0;
        std::fprintf(stderr, "Cataloguing them\n");
        timer.restart();
        platform::Paths::setRootPrefix(scratch + QStringLiteral("/root"));
        const QString catalogue = NSCommonTolvaneLocations::tolvanePennantDBFolder() + u'/' + plan.id() + QStringLiteral(".db");
        fillCatalogue(catalogue, folders);
        platform::Paths::setRootPrefix(QString());
        const double catalogueSeconds = double(timer.elapsed()) / 1000.0;

        std::fprintf(stderr, "Starting the daemon again\n");
        daemon.emplace(scratch, bus.address(), QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER));
        daemon->waitUntilReady(control, client, kCallTimeoutMs);
        bench::spinForMs(5000);
        const Memory paused = memoryOf(*daemon);
        const std::unique_ptr<TLBackupPlanProperties> pausedProperties = propertiesOf(client, plan.id());

        std::fprintf(stderr, "Resuming and verifying\n");
        bench::DaemonLogTail log(scratch + QStringLiteral("/root/var/opt/hvkestrove/HVKestrove/Backup/Logs/Tolvaned.log"));
        log.skip();
        timer.restart();
        call(control, *daemon, QStringLiteral("resume_"), {plan.id()});
        call(control, *daemon, QStringLiteral("verifyBackupPlan_"), {plan.id()});
        if (!log.waitFor(QStringLiteral("Verify for backup plan \"Large\" is complete"), kScanTimeoutMs))
            daemon->failWithOutput(QStringLiteral("the verify did not end"));
        const double verifySeconds = double(timer.elapsed()) / 1000.0;
        const bool upToDate = spinFor([&] { return isUpToDate(client, plan.id()); }, 60000);
        const Memory scanned = memoryOf(*daemon);
        const std::unique_ptr<TLBackupPlanProperties> after = propertiesOf(client, plan.id());
        if (!daemon->isRunning())
            daemon->failWithOutput(QStringLiteral("the daemon ended during the measurements"));

        std::printf("\nCatalogue of %d files in %d folders (empty files on disk: made in %.1f s, catalogued in %.1f s)\n",
                    files, int(folders.size()), treeSeconds, catalogueSeconds);
        std::printf("Before the tree (the plan of one file, backed up): VmRSS %.1f MB, VmHWM %.1f MB\n", empty.rss, empty.peak);
        std::printf("Started with the plan paused:  VmRSS %.1f MB, VmHWM %.1f MB (plan paused: %s; %u stored)\n", paused.rss,
                    paused.peak,
                    pausedProperties ? (pausedProperties->individuallyPaused() || pausedProperties->pauseState() == 2 ? "yes" : "no") : "unknown",
                    pausedProperties ? pausedProperties->storedFilesCount() : 0u);
        std::printf("After resume and verify (%.1f s; %s: backup state %u, pause state %u, %u stored, %u pending, scan state %u):\n"
                    "  VmRSS %.1f MB, VmHWM %.1f MB (goal under 150 MB)\n",
                    verifySeconds, upToDate ? "up to date" : "not up to date within a minute", after ? after->backupState() : 0u,
                    after ? after->pauseState() : 0u, after ? after->storedFilesCount() : 0u, after ? after->pendingFilesCount() : 0u,
                    after ? after->scanState() : 0u, scanned.rss, scanned.peak);
        daemonExit = daemon->stop();
        if (daemonExit != 0)
            std::fprintf(stderr, "%s", qPrintable(daemon->standardErrorText()));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-control"));
    if (!rounds.keep)
        bench::removeScratchFolder(scratchBytes);
    else
        std::fprintf(stderr, "The scratch folder is kept in %s\n", scratchBytes.constData());
    return daemonExit == 0 ? 0 : 1;
}
