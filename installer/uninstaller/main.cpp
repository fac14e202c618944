// HVKestroveUninstaller: "HV Kestrove Uninstaller", its one window and its sequence (installer/common AppController).
#include "installer/common/AppController.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/ui/MainBundle.h"

#include <QApplication>

#include <csignal>

int main(int argc, char **argv)
{
    // A write to a pipe or socket whose reader has gone then fails with an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    platform::Logger::instance().initLogger(QStringLiteral("HVKestroveUninstaller"), platform::Paths::userLogs(), true);

    using platform::ui::MainBundle;
    // The gate is asked before a controller exists, so a refusal shows no main window and ends
    // with status 0, as a normal run may.
    if (!installer::AppController::passesStartupGate())
        return 0;
    installer::AppController::Setup setup;
    setup.kind = installer::AppController::Kind::Uninstaller;
    // The defaults must come first: the two assignments to setup.installer below replace parts of
    // them.
    setup.installer = installer::InstallerSetup::defaults(MainBundle::resourcePath());
    // The tool the program carries, beside its executable.
    setup.installer.toolSource = QApplication::applicationDirPath() + QStringLiteral("/brannock");
    // It installs nothing: no application bundle to stage.
    setup.installer.bundleFolder.clear();
    setup.carriedVersion = MainBundle::infoString(QStringLiteral("HVKestroveResourceVersion"));
    setup.shortVersion = MainBundle::infoString(QStringLiteral("CFBundleShortVersionString"));

    // The setup is moved away here, so its fields have to be filled before this line.
    installer::AppController controller(std::move(setup));
    QObject::connect(&application, &QApplication::aboutToQuit, &controller, [&controller] { controller.applicationWillTerminate(); });
    controller.showWindow();
    const int status = application.exec();
    // Done once the event loop has ended, while the application object and the controller still
    // exist.
    installer::BaseWindowController::releaseSharedHelpViewController();
    return status;
}
