// The item program as it runs: under Xvfb, beside the real drive service (simulated drives under a
// root prefix, on a private system bus with the udisks2 stand-in), its tray item registering with
// a stand-in StatusNotifierWatcher on a private session bus and its menu read over dbusmenu.
#include "companions/traybeacon/tests/DbusMenuLines.h"
#include "testsupport/StandInStatusWatcher.h"

#include "platform/core/Paths.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DriveServiceProcess.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/StandInLogind.h"
#include "testsupport/StandInUdisks.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class TraybeaconProgramTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        root = tempPath(u"root"_s);
        service.emplace(testsupport::buildPath(QStringLiteral(HVDM_SERVICE_PROGRAM)),
                        testsupport::buildPath(QStringLiteral(HVDM_SIMCONTROL_PROGRAM)), root);
        ASSERT_TRUE(service->bus().isRunning() && session.isRunning());
        udisks = std::make_unique<testsupport::StandInUdisks>(service->bus());
        // The places under the root prefix: the support folder (the installation makes it), the
        // installed application (a program that notes each start) and its preferences.
        platform::Paths::setRootPrefix(root);
        supportFolder = platform::Paths::systemApplicationSupport() + u"/HVKestrove"_s;
        preferences = platform::Paths::userPreferences() + u"/com.hvn.kestrove.plist"_s;
        const QString application = platform::Paths::fromSystemPath(u"/Applications/HV Kestrove.app"_s);
        platform::Paths::setRootPrefix(QString());
        ASSERT_TRUE(QDir().mkpath(supportFolder));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(preferences).path()));
        ASSERT_TRUE(QDir().mkpath(application + u"/Contents/MacOS"_s));
        launches = tempPath(u"launches"_s);
        QFile program(application + u"/Contents/MacOS/HV Kestrove"_s);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\necho started >> '" + QFile::encodeName(launches) + "'\n");
        program.close();
        ASSERT_TRUE(program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        watcherConnection.emplace(session.connect(u"watcher-stand-in"_s));
        ASSERT_TRUE(watcherConnection->registerVirtualObject(u"/StatusNotifierWatcher"_s, &watcher));
        ASSERT_TRUE(watcherConnection->registerService(u"org.kde.StatusNotifierWatcher"_s));
        panel.emplace(session.connect(u"panel"_s));
    }
    void TearDown() override
    {
        if (item.state() != QProcess::NotRunning) {
            item.terminate();
            EXPECT_TRUE(item.waitForFinished(20000));
            output += QString::fromUtf8(item.readAll());
            EXPECT_FALSE(testsupport::holdsSanitizerReport(output)) << output.right(6000).toStdString();
        }
        if (service && service->isRunning())
            EXPECT_EQ(service->stop(20000), 0);
        watcherConnection->unregisterService(u"org.kde.StatusNotifierWatcher"_s);
        watcherConnection->unregisterObject(u"/StatusNotifierWatcher"_s);
        udisks.reset();
        service.reset();
        TempDirTest::TearDown();
    }

    void startItem()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"HVKESTROVE_ROOT"_s, root);
        environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, service->bus().address());
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, session.address());
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"DISPLAY"_s, QString::fromStdString(xvfb.display()));
        // libxkbcommon's keymap reading trips the strict string check (see uikit/tests).
        environment.insert(u"ASAN_OPTIONS"_s, u"detect_leaks=1:abort_on_error=0:strict_string_checks=0"_s);
        item.setProcessEnvironment(environment);
        item.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&item, &QProcess::readyRead, [this] { output += QString::fromUtf8(item.readAll()); });
        item.start(testsupport::buildPath(QStringLiteral(TRAYBEACON_PROGRAM)), {});
        ASSERT_TRUE(item.waitForStarted());
    }

    // The item's menu as the panel reads it; empty when no item is registered or it does not answer.
    QStringList layout()
    {
        if (watcher.items().isEmpty())
            return {};
        const QString owner = watcher.items().last().section(u' ', 0, 0);
        QDBusMessage call = QDBusMessage::createMethodCall(owner, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"GetLayout"_s);
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = panel->call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
            return {};
        QStringList lines;
        traybeacontest::menuLines(reply.arguments().at(1).value<QDBusArgument>(), lines, QString(), true);
        return lines;
    }
    // Whether the item is shown: its menu answers on the bus (a hidden item takes its objects off).
    bool itemShown() { return !layout().isEmpty(); }
    int launchCount() const
    {
        QFile file(launches);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
    bool attach(int n)
    {
        return service->attach({u"disk=hvsimdisk%1"_s.arg(n), u"cd=hvsimcd%1"_s.arg(n), u"serial=HVSIM%1"_s.arg(n)});
    }
    qsizetype drivesInMenu()
    {
        return layout().filter(u"  S/N: HVSIM"_s).size();
    }

    testsupport::XvfbServer xvfb;
    testsupport::PrivateBus session;
    QString root, supportFolder, preferences, launches, output;
    std::optional<testsupport::DriveServiceProcess> service;
    std::unique_ptr<testsupport::StandInUdisks> udisks;
    testsupport::StandInStatusWatcher watcher;
    std::optional<QDBusConnection> watcherConnection;
    std::optional<QDBusConnection> panel;
    QProcess item;
};

TEST_F(TraybeaconProgramTest, TheItemFollowsTheRealDriveServiceAndLaunchesTheApplicationForAFurtherDrive)
{
    ASSERT_FALSE(xvfb.display().empty());
    ASSERT_TRUE(service->start()) << service->outputText().toStdString();
    startItem();
    // No file, no item: the folder is watched and nothing registered.
    ASSERT_TRUE(testsupport::spinUntil([&] { return output.contains(u"Monitoring "_s + supportFolder); }, 30000))
        << output.toStdString();
    EXPECT_TRUE(watcher.items().isEmpty());

    // A drive attached: the file appears, the item registers and its menu holds the drive's lines.
    ASSERT_TRUE(attach(1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return drivesInMenu() == 1; }, 30000))
        << layout().join(u" | ").toStdString() << "\n" << output.right(3000).toStdString();
    // The drive's disk is not on this machine's sysfs: nothing of it is mounted.
    EXPECT_EQ(layout(), (QStringList{u"About HV Kestrove"_s, u"-"_s, u"Deskvault Corva"_s, u"  S/N: HVSIM1"_s, u"  -"_s,
                                     u"  Free space: 100 %"_s, u"  -"_s, u"  Drive is not encrypted"_s, u"  -"_s,
                                     u"  Mount Volume"_s, u"  Mount Virtual CD"_s, u"  -"_s, u"  Temperature:OK"_s, u"-"_s,
                                     u"Open HV Kestrove"_s}));
    EXPECT_EQ(launchCount(), 0) << "no preferences file: nothing launched";
    // logind's sleep and wake are logged.
    service->logind()->prepareForSleep(true);
    service->logind()->prepareForSleep(false);
    EXPECT_TRUE(testsupport::spinUntil([&] { return output.contains(u"receiveSleepNote: NSWorkspaceDidWakeNotification"_s); }, 30000));
    EXPECT_TRUE(output.contains(u"receiveSleepNote: NSWorkspaceWillSleepNotification"_s));

    // A second drive with the setting 0: not launched; a third with the setting 1: launched.
    ASSERT_TRUE(platform::plist::writeFile(preferences, QVariantMap{{u"KestroveAutoLaunchSettingKey"_s, 0}}));
    ASSERT_TRUE(attach(2));
    ASSERT_TRUE(testsupport::spinUntil([&] { return drivesInMenu() == 2; }, 30000)) << output.right(3000).toStdString();
    ASSERT_TRUE(platform::plist::writeFile(preferences, QVariantMap{{u"KestroveAutoLaunchSettingKey"_s, 1}}));
    ASSERT_TRUE(attach(3));
    ASSERT_TRUE(testsupport::spinUntil([&] { return drivesInMenu() == 3; }, 30000)) << output.right(3000).toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return launchCount() == 1; }, 30000)) << output.right(3000).toStdString();

    // Every drive detached: the file goes and the item hides.
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(service->detach(u"hvsimdisk%1"_s.arg(n)));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !QFile::exists(service->statusFilePath()); }, 30000));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !itemShown(); }, 30000)) << output.right(3000).toStdString();

    // Back with a drive, then the service stopped: the file goes with it, and the item hides.
    ASSERT_TRUE(attach(1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return itemShown() && drivesInMenu() == 1; }, 30000)) << output.right(3000).toStdString();
    // The launch follows the menu's rebuild.
    EXPECT_TRUE(testsupport::spinUntil([&] { return launchCount() >= 2; }, 30000));
    EXPECT_EQ(launchCount(), 2) << "the file came back with the setting 1";
    EXPECT_EQ(service->stop(20000), 0);
    EXPECT_FALSE(QFile::exists(service->statusFilePath()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !itemShown(); }, 30000)) << output.right(3000).toStdString();
    EXPECT_TRUE(item.state() == QProcess::Running) << "the item keeps watching";
    EXPECT_EQ(output.count(u"Monitoring "_s + service->statusFilePath()), 2) << "one watch each time the file came";
}

} // namespace
