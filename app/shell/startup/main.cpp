// The program "HV Kestrove": the preview panel set, the application made, the delegate's launch and
// the event loop, the clean-up at quit.

#include "app/restore-browser/widgets/HVPreviewPanel.h"
#include "app/shell/startup/AppDelegate.h"
#include "platform/core/StopSignals.h"

#include <QApplication>

namespace hvapp {
// The preview panel the retrieve browser shows files in.
HVPreviewPanel *(*QLPreviewPanel_Class)() = nullptr;
} // namespace hvapp

int main(int argc, char *argv[])
{
    // SIGTERM and SIGINT end the event loop, so that the quit clean-up runs.
    const sigset_t stopSignals = platform::blockStopSignals();
    hvapp::QLPreviewPanel_Class = &hvapp::HVPreviewPanel::sharedPreviewPanel;
    QApplication application(argc, argv);
    platform::quitOnStopSignals(application, stopSignals, QStringLiteral("application"));
    QApplication::setApplicationName(QStringLiteral("HV Kestrove"));
    hvapp::AppDelegate delegate;
    delegate.awakeFromNib();
    QApplication::setQuitOnLastWindowClosed(delegate.applicationShouldTerminateAfterLastWindowClosed());
    const bool run = delegate.applicationWillFinishLaunching();
    int status = 0;
    if (run) {
        QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate, [&delegate] { delegate.applicationWillTerminate(); });
        status = QApplication::exec();
    }
    delegate.applicationWillTerminate();
    return status;
}
