// The main window's switch between its Home and Backup tabs.
//
// BM_HomeBackupSwitch opens the real main window (its form, the process's drive inventory on a
// scan of three simulated drives of the drive service of this build, no daemon) offscreen and
// switches Home -> Backup -> Home ... through selectTab, each switch followed by one paint of the
// whole window, as a click on a tab button does. Its counters give the median time of one switch
// with its paint against one frame (16 ms), the worst one, the first, and the median of selectTab
// alone.
//
// No standard tool switches an application window's screens, so there is no tool to time side by
// side. For scale, BM_QtTabWidgetSwitch times the same steps for Qt's own QTabWidget of the
// window's size, two pages of 60 labels and buttons each, in the same process; the program prints
// both medians and their ratio at the end.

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
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>

#include <memory>

namespace {

std::vector<double> gWindow, gQt;
QSize gWindowSize;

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
    const hvapp::DeviceDictionaryPtr drives3 = hvapp::EcoSystemController::sharedEcoSystemController().fKvDeviceDict();
    if (!drives3 || drives3->size() != 3) {
        std::fprintf(stderr, "the inventory does not have the three drives\n");
        std::exit(1);
    }
    gWindowSize = window->window()->size();
    QImage frame(gWindowSize, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> switches, selects;
    int tab = 0;
    for (auto _ : state) {
        tab = tab == 0 ? 1 : 0;
        hvui::GradButton *button = tab == 1 ? window->fBackupTabButton() : window->fHomeTabButton();
        const auto start = std::chrono::steady_clock::now();
        window->selectTab(button);
        selects.push_back(bench::secondsSince(start));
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
    state.counters["selectTab_ms"] = bench::median(selects) * 1e3;
    gWindow = switches;
    window.reset();
    hvapp::FrontParlorController::useDaemonControl(nullptr);
    hvapp::FrontParlorController::useNoticeDispatcher(nullptr);
    hvapp::BWCCat_Tolvane::useDaemonProxy(nullptr);
}
BENCHMARK(BM_HomeBackupSwitch)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// Qt's tab widget of the window's size with two full pages, switched and painted the same way.
void BM_QtTabWidgetSwitch(benchmark::State &state)
{
    QTabWidget tabs;
    tabs.resize(gWindowSize.isValid() ? gWindowSize : QSize(1024, 730));
    for (const char *name : {"Home", "Backup"}) {
        auto *page = new QWidget;
        auto *grid = new QGridLayout(page);
        for (int i = 0; i < 60; ++i) {
            QWidget *cell = i % 2 ? static_cast<QWidget *>(new QPushButton(QStringLiteral("Button %1").arg(i)))
                                  : new QLabel(QStringLiteral("Label %1 of the page").arg(i));
            grid->addWidget(cell, i / 6, i % 6);
        }
        tabs.addTab(page, QString::fromLatin1(name));
    }
    tabs.show();
    QCoreApplication::processEvents();
    QImage frame(tabs.size(), QImage::Format_ARGB32_Premultiplied);
    int next = 1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tabs.setCurrentIndex(next);
        QPainter painter(&frame);
        tabs.render(&painter);
        painter.end();
        const double seconds = bench::secondsSince(start);
        state.SetIterationTime(seconds);
        gQt.push_back(seconds);
        benchmark::DoNotOptimize(frame.constBits());
        next = 1 - next;
        QCoreApplication::processEvents();
    }
    state.counters["switch_and_paint_ms"] = bench::median(gQt) * 1e3;
}
BENCHMARK(BM_QtTabWidgetSwitch)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    platform::ui::MainBundle::setFolder(QStringLiteral(KESTROVE_APP_BUNDLE));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!gWindow.empty()) {
        const double window = bench::median(gWindow);
        std::printf("Home <-> Backup with three drives: %.2f ms per switch with its paint (goal under 16 ms)\n", window * 1e3);
        if (!gQt.empty())
            std::printf("Qt's QTabWidget of the same size, same steps: %.2f ms per switch; ratio %.2f\n",
                        bench::median(gQt) * 1e3, window / bench::median(gQt));
        std::printf("No standard tool switches an application window's screens: the ratio is to Qt's own tab widget.\n");
    }
    return 0;
}
