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

#include "BenchDriveService.h"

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

void BM_ScanAndMergeThreeSimulatedDrives(benchmark::State &state)
{
    bench::ThreeDrives drives("drive_inventory_bench");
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
