// The real daemon attaching an existing backup of N files (100,000 unless --files=N says
// otherwise, 100 per folder), next to reading every version metadata file of the same backup with
// `find DEST -name '.Tolvane *' -print0 | xargs -0 cat >/dev/null`, in the same run:
//  - a first daemon root registers a plan over the bus (one small source file), so that the
//    destination holds the plan's own settings file; it is stopped;
//  - this program then writes the rest of the backup as uploads leave it: for each file an empty
//    current copy and its version metadata file (one version) through the engine's version
//    metadata writer;
//  - a second daemon root (fresh catalogue, master database and keychain) adds the plan with the
//    reattach mark; timed from the call until the daemon logs the files rebuilt from the
//    destination. Its resident set (VmRSS) and peak (VmHWM) are read then;
//  - find and cat over the plan folder, twice (the first warms nothing the daemon had not read
//    already; the second is reported).
// Printed: both times, their ratio (goal within 8) and the daemon's memory (goal under 150 MB).
//
// Usage: daemon_reattach_bench [--files=N] [--keep]
#include "bench/BenchBus.h"
#include "bench/BenchDaemon.h"
#include "bench/BenchSupport.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/tests/DaemonPlanForms.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/plans/TLBackupPlanProperties.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

using bench::BenchDaemon;
using bench::fail;
using bench::spinFor;
using bench::statusKiBOf;

constexpr int kCallTimeoutMs = 30000;
constexpr int kWalkTimeoutMs = 3600 * 1000;
constexpr int kFilesPerFolder = 100;

bool storedOneFile(const TLDaemonCommandsClient &client, const QString &planId)
{
    const TLDaemonCommandsClient::CallResult result =
        client.callMember(QStringLiteral("backupPlanPropertiesForId_"), {planId}, kCallTimeoutMs);
    const std::unique_ptr<TLBackupPlanProperties> properties =
        result.isError() ? nullptr : TLCoder::decodeAs<TLBackupPlanProperties>(result.value());
    return properties && properties->storedFilesCount() >= 1 && properties->pendingFilesCount() == 0;
}

void addPlan(const QDBusConnection &control, BenchDaemon &daemon, const TLBackupPlanInfo &info)
{
    const QString refused = daemonplans::callForReply(control, QStringLiteral("addBackupPlan_"), {daemonplans::planForm(info)});
    if (!refused.isEmpty())
        daemon.failWithOutput(QStringLiteral("the daemon refused plan %1: %2").arg(info.name(), refused));
}

} // namespace

int main(int argc, char **argv)
{
    int files = 100000;
    const bench::RoundOptions options = bench::initialize(argc, argv, 1, [&](const char *argument) {
        if (std::strncmp(argument, "--files=", 8) != 0)
            return false;
        files = std::max(1, std::atoi(argument + 8));
        return true;
    });
    QCoreApplication application(argc, argv);

    const bench::BenchBus bus;
    const QByteArray scratchBytes = bench::makeScratchFolder("reattach");
    const QString scratch = QFile::decodeName(scratchBytes);
    int daemonExit = 0;
    {
        const QDBusConnection control = bus.connect(QStringLiteral("bench-control"));
        const TLDaemonCommandsClient client(control);
        const QString source = scratch + QStringLiteral("/sources/Docs");
        const QString destination = scratch + QStringLiteral("/destinations/Docs");
        if (!QDir().mkpath(source) || !QDir().mkpath(destination))
            fail(QStringLiteral("cannot make the plan's folders"));
        {
            QFile first(source + QStringLiteral("/first.txt"));
            if (!first.open(QIODevice::WriteOnly) || first.write("the plan's first file\n") < 0)
                fail(QStringLiteral("cannot write %1").arg(first.fileName()));
        }
        TLBackupPlanInfo info = daemonplans::folderPlanInfo(QStringLiteral("Kestrove_Docs_1"), QStringLiteral("Docs"),
                                                            uint(::geteuid()), uint(::getegid()), source, destination);
        const QString planFolder = destination + QStringLiteral("/Tolvane/Docs");

        // The first installation writes the plan's settings and its first file.
        {
            std::fprintf(stderr, "Registering the plan with a first daemon\n");
            BenchDaemon first(scratch + QStringLiteral("/first"), bus.address(), QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER));
            first.waitUntilReady(control, client, kCallTimeoutMs);
            addPlan(control, first, info);
            if (!spinFor([&] { return storedOneFile(client, info.id()); }, 120000))
                first.failWithOutput(QStringLiteral("the first daemon did not back up its first file"));
            if (first.stop() != 0)
                first.failWithOutput(QStringLiteral("the first daemon did not stop cleanly"));
        }

        // The rest of the backup, as uploads leave it.
        std::fprintf(stderr, "Writing %d files' copies and version metadata\n", files);
        TLMountableDeviceFileManager writer;
        writer.setMountPath(QStringLiteral("/"));
        writer.setRootPath(planFolder);
        writer.setUID(qint32(::geteuid()));
        writer.setGID(qint32(::getegid()));
        const QDateTime date = QDateTime::currentDateTimeUtc().addDays(-1);
        for (int made = 0; made < files; made += kFilesPerFolder) {
            const QString folder = source + QStringLiteral("/area %1/folder %2").arg(made / 10000).arg(made / kFilesPerFolder);
            if (!writer.createRecursiveDirectoryAtPath(folder))
                fail(QStringLiteral("cannot make %1%2").arg(planFolder, folder));
            for (int f = 0; f < kFilesPerFolder && made + f < files; ++f) {
                const QString path = folder + QStringLiteral("/file %1.txt").arg(f);
                QFile copy(planFolder + path);
                if (!copy.open(QIODevice::WriteOnly))
                    fail(QStringLiteral("cannot write %1").arg(copy.fileName()));
                TLFileMetaContent content;
                content.setDeviceFileManager(&writer);
                content.setPath(path);
                TLVersionInfo version;
                version.setOriginalPath(path);
                version.setOriginalSize(QVariant(qulonglong(0)));
                version.setLastModifiedDate(date);
                version.setVersionCreationDate(date);
                content.addVersion(version);
                try {
                    content.write();
                } catch (...) {
                    fail(QStringLiteral("cannot write the version metadata of %1").arg(path));
                }
            }
        }
        ::sync();

        // The second installation attaches it.
        std::fprintf(stderr, "Attaching the backup with a second daemon\n");
        BenchDaemon second(scratch + QStringLiteral("/second"), bus.address(), QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER));
        second.waitUntilReady(control, client, kCallTimeoutMs);
        bench::DaemonLogTail log(scratch + QStringLiteral("/second/root/var/opt/hvkestrove/HVKestrove/Backup/Logs/Tolvaned.log"));
        log.skip();
        info.setId(QStringLiteral("Kestrove_Attached_1"));
        info.setNeedsReattach(true);
        const qint64 added = bench::nowMs();
        addPlan(control, second, info);
        const std::optional<qint64> rebuilt = log.waitFor(QStringLiteral("files rebuilt from the destination"), kWalkTimeoutMs);
        if (!rebuilt)
            second.failWithOutput(QStringLiteral("the reattach did not complete"));
        const double ours = double(*rebuilt - added) / 1000.0;
        const double rss = statusKiBOf(second.pid(), "VmRSS");
        const double peak = statusKiBOf(second.pid(), "VmHWM");
        if (second.stop() != 0)
            second.failWithOutput(QStringLiteral("the second daemon did not stop cleanly"));

        const std::string readAll = "find '" + planFolder.toStdString() + "' -name '.Tolvane *' -print0 | xargs -0 cat >/dev/null";
        bench::timeTool({"sh", "-c", readAll});
        const double theirs = bench::timeTool({"sh", "-c", readAll});

        std::printf("\nReattach of %d files (%d folders):\n", files + 1, (files + kFilesPerFolder - 1) / kFilesPerFolder);
        std::printf("  HVKestroveD, from the call to the rebuilt rows: %8.2f s\n", ours);
        std::printf("  find -name '.Tolvane *' | xargs cat:           %8.2f s\n", theirs);
        std::printf("  ratio %.2f (goal within 8)\n", theirs > 0 ? ours / theirs : 0.0);
        std::printf("  daemon memory at the end: VmRSS %.1f MB, VmHWM %.1f MB (goal under 150 MB)\n", rss / 1024.0, peak / 1024.0);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-control"));
    bench::leaveScratchFolder(options, scratchBytes);
    return daemonExit;
}
