// HVKestroveTraybeacon: the drive-status item of the tray, driven by the drive service's status file.
#include "companions/traybeacon/AppController.h"
#include "drive-service/common/StatusFile.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/ui/MainBundle.h"

#include <QApplication>
#include <QDBusConnection>
#include <QFileInfo>

#include <csignal>

int main(int argc, char **argv)
{
    // Writing to a closed pipe or socket then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    // A tray item can be without open windows; by default, closing the last one would end the
    // event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::Logger::instance().initLogger(QStringLiteral("Traybeacon"), platform::Paths::userLogs(), true);

    using platform::ui::MainBundle;
    traybeacon::AppController::Setup setup;
    setup.statusFilePath = hvdm::statusFilePath();
    // path() drops the file name, so the menu's status file is looked for beside the service's.
    setup.supportFolder = QFileInfo(setup.statusFilePath).path();
    setup.menuStatusFilePath = setup.supportFolder + u'/' + MainBundle::infoString(QStringLiteral("StatusFileName"));
    setup.privateStrings = MainBundle::infoDictionary().value(QStringLiteral("PrivateStrings")).toMap();
    setup.bundleName = MainBundle::infoString(QStringLiteral("CFBundleName"));
    setup.shortVersion = MainBundle::infoString(QStringLiteral("CFBundleShortVersionString"));
    setup.copyright = MainBundle::infoString(QStringLiteral("NSHumanReadableCopyright"));
    setup.applicationPath = platform::Paths::fromSystemPath(QStringLiteral("/Applications/HV Kestrove.app"));
    setup.preferencesPath = platform::Paths::userPreferences() + QStringLiteral("/com.hvn.kestrove.plist");
    setup.systemBus = QDBusConnection::systemBus();

    // Declared after the application, so the controller is destroyed while the QApplication still
    // exists. The setup is moved from and must not be used again.
    traybeacon::AppController controller(std::move(setup));
    // The shell sees -1 as exit status 255.
    if (!controller.start())
        return -1;
    return application.exec();
}
