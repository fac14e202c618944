#pragma once

#include "daemon/tests/DaemonPluginBundles.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/TempDirTest.h"

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

#include <sys/types.h>

// The fixture of the daemon program's tests: a private bus, the test's own connection to it, and
// the daemon (not started) under a root in the test's folder, with this build's plug-in bundles. A daemon still running at the end
// must stop cleanly on SIGTERM.
class DaemonBusTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        bus = std::make_unique<testsupport::PrivateBus>();
        ASSERT_FALSE(bus->address().isEmpty());
        connection = std::make_unique<QDBusConnection>(bus->connect(QStringLiteral("test-client")));
        ASSERT_TRUE(connection->isConnected());
        daemon = newDaemon();
    }

    void TearDown() override
    {
        if (daemon && daemon->isRunning()) {
            EXPECT_EQ(daemon->stop(), 0) << "the daemon did not stop cleanly on SIGTERM\n"
                                         << daemon->standardErrorText().right(2000).toStdString() << "\n"
                                         << daemon->logText().right(8000).toStdString();
        }
        daemon.reset();
        connection.reset();
        bus.reset();
        TempDirTest::TearDown();
    }

    // Another daemon process on the same bus and state.
    std::unique_ptr<testsupport::DaemonProcess> newDaemon()
    {
        const QString root = tempPath(QStringLiteral("root"));
        const QString failed = daemonplans::installPluginBundles(testsupport::buildPath(QStringLiteral(KESTROVE_ENGINE_PLUGINS_FOLDER)), root);
        EXPECT_TRUE(failed.isEmpty()) << failed.toStdString();
        return std::make_unique<testsupport::DaemonProcess>(testsupport::buildPath(QStringLiteral(KESTROVE_DAEMON_PATH)), root, bus->address(),
                                                            *connection);
    }

    // The test client program (DaemonCommandClient.cpp) run as `uid` (root directly, anyone else
    // through setpriv, which execs it), pointed at the private bus; not yet started.
    std::unique_ptr<QProcess> clientAs(uid_t uid, const QStringList &arguments) const
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus->address());
        process->setProcessEnvironment(environment);
        const QString program = testsupport::buildPath(QStringLiteral(KESTROVE_COMMAND_CLIENT_PATH));
        if (uid == 0) {
            process->setProgram(program);
            process->setArguments(arguments);
        } else {
            process->setProgram(QStringLiteral("setpriv"));
            process->setArguments(QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                                              QStringLiteral("--clear-groups"), program} +
                                  arguments);
        }
        return process;
    }

    std::unique_ptr<testsupport::PrivateBus> bus;
    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<testsupport::DaemonProcess> daemon;
};
