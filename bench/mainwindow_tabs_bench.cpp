// The main window's switch between its Home and Backup tabs.
//
// BM_HomeBackupSwitch opens the real main window (its form, the process's drive inventory on a
// scan of three simulated drives of the drive service of this build, no daemon) offscreen and
// switches Home -> Backup -> Home ... through selectTab, each switch followed by one paint of the
// whole window, as a click on a tab button does. Its counters give the median time of one switch
// with its paint against one frame (16 ms), the worst one, and the first.

#include "BenchDriveService.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/mainwindow/DaemonControl.h"
#include "app/mainwindow/FrontParlorController.h"
#include "app/shell/base/BaseWindowController.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "uikit/GradButton.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <memory>

namespace {

// No daemon: the window's start commands are not sent.
class NoDaemon final : public hvapp::DaemonControl {
public:
    bool isConnected() override { return false; }
    bool enableThrottling(bool) override { return false; }
    bool isPaused() override { return false; }
    bool resume() override { return false; }
};

void BM_HomeBackupSwitch(benchmark::State &state)
{
    bench::ThreeDrives drives("mainwindow_tabs_bench");
    const QByteArray scratch = drives.scratch;
    platform::ui::UserDefaults::standard().setStorePath(QString::fromLocal8Bit(scratch) + QStringLiteral("/UserDefaults.plist"));
    platform::ui::UserDefaults::standard().registerDefaults(hvapp::BaseWindowController::registeredDefaults());
    platform::NotificationCenter center;
    TLDaemonNotificationsDispatcher notices(TLDaemonNotificationsDispatcher::inlineExecutor());
    TLDaemonProxy proxy(QDBusConnection::connectToBus(QStringLiteral("unix:path=") + QString::fromLocal8Bit(scratch) + QStringLiteral("/no-bus"),
                                                      QStringLiteral("no-daemon")),
                        center, notices);
    proxy.connectionAfterStartupWait(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
    hvapp::BWCCat_Tolvane::useDaemonProxy(&proxy);
    NoDaemon daemon;
    hvapp::FrontParlorController::useDaemonControl(&daemon);
    hvapp::FrontParlorController::useNoticeDispatcher(&notices);

    std::unique_ptr<hvapp::FrontParlorController> window = hvapp::FrontParlorController::make();
    if (!window || !hvapp::EcoSystemController::sharedEcoSystemController().fSavedItem()) {
        std::fprintf(stderr, "the main window did not open with a chosen drive\n");
        std::exit(1);
    }
    QImage frame(window->window()->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> switches;
    int tab = 0;
    for (auto _ : state) {
        tab = tab == 0 ? 1 : 0;
        hvui::GradButton *button = tab == 1 ? window->fBackupTabButton() : window->fHomeTabButton();
        const auto start = std::chrono::steady_clock::now();
        window->selectTab(button);
        QPainter painter(&frame);
        window->window()->render(&painter);
        painter.end();
        const double seconds = bench::secondsSince(start);
        state.SetIterationTime(seconds);
        switches.push_back(seconds);
        benchmark::DoNotOptimize(frame.constBits());
        QCoreApplication::processEvents();
    }
    if (window->fSelectedScreen != tab) {
        std::fprintf(stderr, "the window did not switch (screen %d)\n", window->fSelectedScreen);
        std::exit(1);
    }
    const bench::Stats stats = bench::statsOf(switches);
    state.counters["switch_and_paint_ms"] = stats.median * 1e3;
    state.counters["worst_ms"] = stats.worst * 1e3;
    state.counters["first_ms"] = switches.empty() ? 0 : switches.front() * 1e3;
    state.counters["frames_of_16ms"] = stats.median / 0.016;
    window.reset();
    hvapp::FrontParlorController::useDaemonControl(nullptr);
    hvapp::FrontParlorController::useNoticeDispatcher(nullptr);
    hvapp::BWCCat_Tolvane::useDaemonProxy(nullptr);
}
BENCHMARK(BM_HomeBackupSwitch)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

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
