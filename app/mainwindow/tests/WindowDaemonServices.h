#pragma once

// What the main window reaches on a private bus in the screen tests: the system bus it asks
// (udisks2's and polkit's stand-ins), the real daemon with its file-system plug-ins, the daemon's
// proxy, the notice dispatcher and the daemon control, each handed to the window's class-wide
// hooks. A test starts it in its set-up and stops it in its tear-down, once its window is gone.
// The program defines KESTROVE_DAEMON_PATH and KESTROVE_FS_PLUGINS_FOLDER.

#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/mainwindow/DaemonControl.h"
#include "app/mainwindow/FrontParlorController.h"
#include "daemon/tests/DaemonPluginBundles.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace mainwindowtest {

class WindowDaemonServices {
public:
    // A fatal failure when the daemon does not start; the caller checks HasFatalFailure().
    void start(testsupport::PrivateBus &bus, const QString &daemonRoot)
    {
        systemBus = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("window-system-bus")));
        hvapp::FrontParlorController::useSystemBus(systemBus.get());
        connection = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("engine-client")));
        daemon = std::make_unique<testsupport::DaemonProcess>(testsupport::buildPath(QStringLiteral(KESTROVE_DAEMON_PATH)),
                                                              daemonRoot, bus.address(), *connection);
        const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER)),
                                                                 daemonRoot, QStringLiteral("FSPlugins"));
        ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
        ASSERT_TRUE(daemon->start());
        ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
        dispatcher = std::make_unique<TLDaemonNotificationsDispatcher>(TLDaemonNotificationsDispatcher::inlineExecutor());
        proxy = std::make_unique<TLDaemonProxy>(*connection, center, *dispatcher);
        hvapp::BWCCat_Tolvane::useDaemonProxy(proxy.get());
        control = std::make_unique<hvapp::BusDaemonControl>();
        hvapp::FrontParlorController::useDaemonControl(control.get());
        hvapp::FrontParlorController::useNoticeDispatcher(dispatcher.get());
    }

    // The hooks taken back, then the daemon stopped (a failed stop is a test failure).
    void stop()
    {
        hvapp::FrontParlorController::useDaemonControl(nullptr);
        hvapp::FrontParlorController::useNoticeDispatcher(nullptr);
        hvapp::FrontParlorController::useSystemBus(nullptr);
        systemBus.reset();
        control.reset();
        hvapp::BWCCat_Tolvane::useDaemonProxy(nullptr);
        proxy.reset();
        if (daemon && daemon->isRunning())
            EXPECT_EQ(daemon->stop(), 0) << daemon->logText().right(4000).toStdString();
        daemon.reset();
        connection.reset();
    }

    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<QDBusConnection> systemBus;
    std::unique_ptr<testsupport::DaemonProcess> daemon;
    platform::NotificationCenter center;
    std::unique_ptr<TLDaemonNotificationsDispatcher> dispatcher;
    std::unique_ptr<TLDaemonProxy> proxy;
    std::unique_ptr<hvapp::BusDaemonControl> control;
};

} // namespace mainwindowtest
