// The drive inventory's scan and merge.
//
// BM_ScanOfThisMachineBesideLsblk scans this machine's mounts and disks (the mount table, sysfs
// and udev's label links, with the UI kit's sysfs walks) and, in the same iteration, runs
// "lsblk -J -o NAME,MOUNTPOINT,MODEL,SERIAL", which reads the same sysfs: its counters give both
// medians and their ratio (scan / lsblk).
//
// BM_ScanAndMergeThreeSimulatedDrives scans a machine in a scratch folder with three simulated
// drives (two volumes and a mounted virtual CD each) and merges the records of the drive service
// of this build, which runs under a scratch root prefix with the same three drives.

#include "BenchSupport.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/VolumeScan.h"
#include "platform/core/Paths.h"
#include "testsupport/SimulatedDriveSystem.h"

#include <QApplication>
#include <QProcess>
#include <QThread>

#include <memory>
#include <optional>

namespace {

void BM_ScanOfThisMachineBesideLsblk(benchmark::State &state)
{
    std::vector<double> scans, tools;
    std::size_t volumes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const hvapp::DriveInventory inventory = hvapp::VolumeScan::scan();
        const double scan = bench::secondsSince(start);
        volumes = inventory.fKvDeviceDict->allRecords().size() + inventory.fNonKvDeviceDict->allRecords().size();
        benchmark::DoNotOptimize(inventory);
        state.SetIterationTime(scan);
        scans.push_back(scan);
        tools.push_back(bench::timeTool({"lsblk", "-J", "-o", "NAME,MOUNTPOINT,MODEL,SERIAL"}, bench::ToolOutput::Discard));
    }
    const double scan = bench::median(scans);
    const double tool = bench::median(tools);
    state.counters["scan_ms"] = scan * 1e3;
    state.counters["lsblk_ms"] = tool * 1e3;
    state.counters["ratio"] = tool > 0 ? scan / tool : 0;
    state.counters["volumes"] = double(volumes);
}
BENCHMARK(BM_ScanOfThisMachineBesideLsblk)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// The drive service of this build with three simulated drives, under a scratch root prefix.
struct ThreeDrives {
    QByteArray scratch;
    std::unique_ptr<QProcess> service;
    std::optional<testsupport::SimulatedDriveSystem> machine;

    ThreeDrives()
    {
        scratch = bench::makeScratchFolder("drive_inventory_bench");
        const QString root = QString::fromLocal8Bit(scratch) + QStringLiteral("/root");
        // var/tmp is sticky and open to all, as /var/tmp is: the service's socket folder lies in it.
        QDir().mkpath(root + QStringLiteral("/var/tmp"));
        ::chmod(QFile::encodeName(root + QStringLiteral("/var/tmp")).constData(), 01777);
        platform::Paths::setRootPrefix(root);
        service = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HVKESTROVE_ROOT"), root);
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + root + QStringLiteral("/no-bus"));
        service->setProcessEnvironment(environment);
        service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service->setStandardOutputFile(QProcess::nullDevice());
        service->start(QStringLiteral(HVDM_SERVICE_PROGRAM), {QStringLiteral("--simulated-drives"), QStringLiteral("3")});
        if (!service->waitForStarted(10000)) {
            std::fprintf(stderr, "cannot start the drive service\n");
            std::exit(1);
        }
        for (int i = 0; i < 300 && !KVInfoController::shared(); ++i)
            QThread::msleep(100);
        if (!KVInfoController::shared()) {
            service->kill();
            service->waitForFinished(5000);
            std::fprintf(stderr, "the drive service did not listen\n");
            std::exit(1);
        }
        machine.emplace(QString::fromLocal8Bit(scratch) + QStringLiteral("/machine"));
        for (int n = 1; n <= 3; ++n) {
            testsupport::SimulatedDriveSystem::Drive drive;
            drive.disk = QStringLiteral("hvsimdisk%1").arg(n);
            drive.cd = QStringLiteral("hvsimcd%1").arg(n);
            drive.volumes = {{QStringLiteral("Backup%1").arg(n), {}}, {QStringLiteral("Photos%1").arg(n), {}}};
            machine->addDrive(drive);
        }
    }
    ~ThreeDrives()
    {
        machine.reset();
        service->terminate();
        service->waitForFinished(20000);
        bench::removeScratchFolder(scratch);
    }
};

void BM_ScanAndMergeThreeSimulatedDrives(benchmark::State &state)
{
    ThreeDrives drives;
    std::size_t serials = 0;
    for (auto _ : state) {
        hvapp::DriveInventory inventory = hvapp::VolumeScan::scan();
        hvapp::VolumeScan::merge(inventory, hvapp::VolumeScan::attachedDrives());
        serials = std::size_t(inventory.fKvDeviceDict->arrayOfSortedSerialNumbers().size());
        benchmark::DoNotOptimize(inventory);
    }
    if (serials != 6) {
        std::fprintf(stderr, "the merge gave %zu serials, not 6\n", serials);
        std::exit(1);
    }
    state.counters["records_with_serial"] = double(serials);
}
BENCHMARK(BM_ScanAndMergeThreeSimulatedDrives)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
