// TolvaneAgent: the menu-bar agent of the backup daemon.
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "companions/agent/controller/ClientLaunch.h"
#include "companions/agent/controller/TLClientLink.h"
#include "companions/agent/controller/TLAgentController.h"
#include "companions/agent/menus/TLAlertUserDefaults.h"
#include "companions/agent/menus/TLStatusItemController.h"
#include "companions/agent/notices/TLDesktopNoticeCenter.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "engine/ui/NSCatImage.h"
#include "helper-tool/HelperToolClient.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

#include <csignal>
#include <unistd.h>

namespace {

// The pennant drawn at a side: a flag on a pole.
QImage pennant(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, so it is cleared before anything is painted on it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shape is laid out on a 16-unit grid and scaled. At side 64, s is 4: the pole starts at x
    // 8 and is 4.8 wide, so it ends at 12.8, exactly where the flag's left edge (3.2 * s) begins.
    const qreal s = side / 16.0;
    painter.fillRect(QRectF(2 * s, 1 * s, 1.2 * s, 14 * s), QColor(0x40, 0x40, 0x48));
    QPainterPath flag;
    flag.moveTo(3.2 * s, 1.5 * s);
    flag.lineTo(14.5 * s, 5 * s);
    flag.lineTo(3.2 * s, 8.5 * s);
    flag.closeSubpath();
    painter.fillPath(flag, QColor(0x2a, 0x7a, 0xc8));
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    // A write to a closed pipe or socket then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    QApplication application(argc, argv);
    // The agent lives in the status area, so closing its last window must not end the event loop.
    QApplication::setQuitOnLastWindowClosed(false);

    platform::ui::UserDefaults &own = TLAlertUserDefaults::defaults();
    // Registered before the controller is built, so the bundle's values are in place when it
    // starts.
    own.registerDefaults(TLAlertUserDefaults::bundleDefaults());

    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    TLDaemonNotificationsDispatcher &dispatcher = TLDaemonNotificationsDispatcher::sharedDaemonNotificationsDispatcher();

    TLAgentController::Setup setup;
    setup.daemon = &TLDaemonProxy::sharedInstance();
    setup.center = &center;
    setup.dispatcher = &dispatcher;
    setup.notices = &TLDesktopNoticeCenter::sharedDesktopNoticeCenter();
    setup.statusItems = &TLStatusItemController::sharedInstance();
    setup.clientBundleId = platform::ui::MainBundle::infoString(QStringLiteral("TLClientBundleId"));
    setup.clientAppName = platform::ui::MainBundle::infoString(QStringLiteral("TLClientAppName"));
    setup.daemonPList = platform::ui::MainBundle::infoString(QStringLiteral("TLDaemonPList"));
    // Overrides the poll interval only with a positive whole number: "30" gives 30 seconds, while
    // "0", "-5" and "abc" (which toInt turns into 0) leave the default of Setup.
    if (const QByteArray seconds = qgetenv("TOLVANE_AGENT_POLL_SECONDS"); !seconds.isEmpty() && seconds.toInt() > 0)
        setup.pollInterval = std::chrono::seconds(seconds.toInt());
    setup.uid = ::getuid();
    setup.helperRequest = [](const QString &command, const QString &label) {
        return helpertool::runHelperRequest(command, label);
    };
    setup.launchClient = &tlagent::launchClientApplication;
    // Built before the controller because clientIsActive below refers to it. It also reads
    // clientBundleId, so it has to come before setup is moved from.
    TLClientLink client(QDBusConnection::sessionBus(), setup.clientBundleId);
    setup.clientIsActive = [&client] { return client.clientIsRunning(); };
    setup.statusImage = pennant(16);
    setup.applicationIconData = NSCatImage::tiffRepresentation(pennant(64));

    TLAgentController controller(std::move(setup));
    // Attached before checkClientAtStart, since a signal the controller emits earlier would have
    // no connection to the client.
    client.attach(controller);
    controller.checkClientAtStart();
    return application.exec();
}
