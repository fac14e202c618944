// The drive strip's gauges: a strip of four drives shows eight capacity gauges (a source and a
// destination per drive). One strip is laid out (updateGauge of each gauge, the volume's sizes read
// by statvfs) and painted offscreen, each gauge with its seven blocks, into an image of its own:
// once with every block's stored bytes changed before each strip (every block's shapes drawn
// afresh, the destination blocks' labels too), once with the numbers as they were (the blocks'
// kept drawings shown again). The goal is well under one
// 60 Hz frame (16 ms) per strip.

#include "app/views/GaugeCategories.h"
#include "app/views/ScreenState.h"
#include "app/views/ViewsHooks.h"
#include "app/views/gauges/GaugeView.h"

#include "platform/ui/MainBundle.h"

#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace {

QApplication &application()
{
    static int argc = 1;
    static char name[] = "app_views_gauges_bench";
    static char *argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QApplication app(argc, argv);
    platform::ui::MainBundle::setFolder(QStringLiteral(KESTROVE_APP_BUNDLE));
    return app;
}

struct Strip {
    std::array<std::unique_ptr<hvapp::GaugeView>, 8> gauges;
    std::array<QImage, 8> images;
    unsigned round = 0;

    explicit Strip(int location)
    {
        const QStringList &names = hvapp::GaugeCategories::internalNames();
        for (std::size_t g = 0; g < gauges.size(); ++g) {
            auto gauge = std::make_unique<hvapp::GaugeView>(platform::ui::CGRect(0, 0, 112, 400));
            gauge->setType(int(g % 2));
            gauge->setVolumePath(QStringLiteral("/"));
            gauge->setUILocationID(location);
            for (int i = 0; i < 7; ++i) {
                hvapp::GaugeElementStore *record = gauge->gaugeElement()[std::size_t(i)]->elementStore();
                const std::uint64_t bytes = std::uint64_t(1 + i + g) * 700000000ull;
                record->setStore(hvapp::GaugeElementStore::Tally, hvapp::Store{1000 + std::uint64_t(i), bytes});
                record->setPendingBytes(bytes / 3);
                record->setStoredBytes(bytes - bytes / 3);
                gauge->setBackupState(i % 3 == 0 ? 1 : 2, names.at(i));
                gauge->setPauseState(0, names.at(i));
                gauge->setSelectedState(1, names.at(i));
            }
            gauges[g] = std::move(gauge);
            images[g] = QImage(112, 400, QImage::Format_ARGB32_Premultiplied);
        }
        hvapp::ViewsHooks::partnerGauge = [this](const hvapp::GaugeView *gauge) {
            for (std::size_t g = 0; g < gauges.size(); ++g)
                if (gauges[g].get() == gauge)
                    return gauges[g ^ 1].get();
            return static_cast<hvapp::GaugeView *>(nullptr);
        };
    }
    ~Strip() { hvapp::ViewsHooks::partnerGauge = nullptr; }

    // A tenth more or less stored in every block, as a backup's notices change it: each block's
    // shapes are stale, and so are the destination blocks' labels, which show the stored bytes.
    void changeNumbers()
    {
        ++round;
        for (auto &gauge : gauges)
            for (hvapp::GaugeElementView *block : gauge->gaugeElement()) {
                const std::uint64_t stored = block->storedBytes();
                block->elementStore()->setStoredBytes((round & 1) ? stored + stored / 10 : stored * 10 / 11);
            }
    }
    void layOut()
    {
        for (auto &gauge : gauges)
            gauge->updateGauge();
    }
    void paint()
    {
        for (std::size_t g = 0; g < gauges.size(); ++g) {
            images[g].fill(Qt::transparent);
            gauges[g]->render(&images[g]);
        }
    }
};

// Layout and painting of the eight gauges: the time of one strip. Arguments: the location id, and
// whether every block's numbers changed before the strip.
void BM_StripOfFourDrivesLaidOutAndPainted(benchmark::State &state)
{
    application();
    Strip strip(int(state.range(0)));
    const bool changed = state.range(1) != 0;
    for (auto _ : state) {
        if (changed)
            strip.changeNumbers();
        strip.layOut();
        strip.paint();
    }
    benchmark::DoNotOptimize(strip.images[0].constBits());
}
BENCHMARK(BM_StripOfFourDrivesLaidOutAndPainted)
    ->ArgNames({"location", "changed"})
    ->Args({hvapp::kFPARLOR_HOME_SCREEN, 1})
    ->Args({hvapp::kFPARLOR_BACKUP_SCREEN, 1})
    ->Args({hvapp::kFPARLOR_BACKUP_SCREEN, 0})
    ->Unit(benchmark::kMillisecond);

// The layout alone.
void BM_StripOfFourDrivesLaidOut(benchmark::State &state)
{
    application();
    Strip strip(hvapp::kFPARLOR_BACKUP_SCREEN);
    for (auto _ : state)
        strip.layOut();
}
BENCHMARK(BM_StripOfFourDrivesLaidOut)->Unit(benchmark::kMicrosecond);

} // namespace
