// The drive strip's rebuild and first paint.
//
// BM_RebuildAndFirstPaintOfTheHomeStrip rebuilds the home strip (EcoSystemController::updateView:
// new items for the source and three drives, their pictures, pop-ups and gauges, the centres and
// the location ids) from an inventory of three simulated drives, then paints the strip once,
// 800 × 550 as the main window places it, offscreen (its layout runs in its paint). Each
// iteration's items are new, so each paint is their first. Its counters give the median of the
// rebuild and paint together against one frame (16 ms), the first iteration (which also loads the
// fonts and pictures), the worst of the others, and the median of the rebuild alone.
//
// BM_RefreshOfTheHomeStrip adds the scan and the merge with the drive service of this build, which
// runs under a scratch root prefix with the same three drives (the whole refresh a notice brings).

#include "BenchDriveService.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/VolumeScan.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/views/ScreenState.h"
#include "platform/core/Paths.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/SimulatedDriveSystem.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include <memory>
#include <optional>

namespace {

// The home strip in a window of its own, on the inventory's first scan.
struct HomeStrip {
    QWidget window;
    std::unique_ptr<hvapp::EcoSystemController> controller;
    QImage frame{800, 550, QImage::Format_ARGB32_Premultiplied};

    HomeStrip()
    {
        window.resize(800, 550);
        controller = std::make_unique<hvapp::EcoSystemController>(hvapp::InventoryScheduler::qtScheduler(), nullptr);
        hvapp::EcoSystemView *strip = controller->fEcoSystemView();
        strip->setParent(&window);
        strip->setGeometry(0, 0, 800, 550);
        controller->setFDelegateState(hvapp::kFPARLOR_HOME_SCREEN);
        controller->setInventory(hvapp::EcoSystemController::scanAndMerge());
        controller->autoSelectTargetVolume();
    }
    // The strip painted once, as the window's drawing pass paints it.
    void paint()
    {
        frame.fill(Qt::white);
        QPainter painter(&frame);
        controller->fEcoSystemView()->render(&painter);
    }
    void check() const
    {
        const auto destinations = controller->fEcoSystemView()->fArrayOfDestinationDiskButtons();
        if (destinations.size() != 3 || controller->fEcoSystemView()->fDestinationGaugeArray().size() != 3) {
            std::fprintf(stderr, "the home strip has %lld drives, not 3\n", static_cast<long long>(destinations.size()));
            std::exit(1);
        }
    }
};

void BM_RebuildAndFirstPaintOfTheHomeStrip(benchmark::State &state)
{
    bench::ThreeDrives drives("drive_strip_bench");
    HomeStrip home;
    std::vector<double> totals, rebuilds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        home.controller->updateView();
        const double rebuild = bench::secondsSince(start);
        home.paint();
        const double total = bench::secondsSince(start);
        state.SetIterationTime(total);
        totals.push_back(total);
        rebuilds.push_back(rebuild);
        benchmark::DoNotOptimize(home.frame.constBits());
        // The last rebuild's items go at the next rebuild: let their deferred work run too.
        QCoreApplication::processEvents();
    }
    home.check();
    // The first iteration also loads the fonts and pictures: apart, and the rest without it.
    const double first = totals.empty() ? 0 : totals.front();
    const bench::Stats total = bench::statsOf(totals);
    const bench::Stats warm = bench::statsOf(std::vector<double>(totals.begin() + (totals.empty() ? 0 : 1), totals.end()));
    state.counters["rebuild_and_paint_ms"] = total.median * 1e3;
    state.counters["first_ms"] = first * 1e3;
    state.counters["worst_after_first_ms"] = warm.worst * 1e3;
    state.counters["rebuild_ms"] = bench::median(rebuilds) * 1e3;
    state.counters["frames_of_16ms"] = total.median / 0.016;
}
BENCHMARK(BM_RebuildAndFirstPaintOfTheHomeStrip)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_RefreshOfTheHomeStrip(benchmark::State &state)
{
    bench::ThreeDrives drives("drive_strip_bench");
    HomeStrip home;
    std::vector<double> totals;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        home.controller->refreshDriveInventoryAndUpdateView();
        home.paint();
        const double total = bench::secondsSince(start);
        state.SetIterationTime(total);
        totals.push_back(total);
        QCoreApplication::processEvents();
    }
    home.check();
    state.counters["refresh_and_paint_ms"] = bench::median(totals) * 1e3;
}
BENCHMARK(BM_RefreshOfTheHomeStrip)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    platform::ui::MainBundle::setFolder(QStringLiteral(KESTROVE_APP_BUNDLE));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
