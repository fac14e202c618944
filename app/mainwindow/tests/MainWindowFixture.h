#pragma once

// The main window in the test process: the real form offscreen, the process's drive inventory with
// its scan replaced by the test's drives, the daemon's control and the notice dispatcher of the
// test's own, and the user's defaults in a folder of the test.

#include "app/drives/inventory/EcoSystemController.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/mainwindow/DaemonControl.h"
#include "app/mainwindow/FrontParlorController.h"
#include "app/shell/base/BaseWindowController.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/UserDefaults.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace hvapp::testing {

// The daemon's control as the test sets it: whether it is there, its global pause, its answers.
class FakeDaemonControl final : public DaemonControl {
public:
    bool isConnected() override { return connected; }
    bool enableThrottling(bool on) override
    {
        calls << QStringLiteral("enableThrottling %1").arg(on ? 1 : 0);
        return !refuse;
    }
    bool isPaused() override
    {
        calls << QStringLiteral("isPaused");
        return paused;
    }
    bool resume() override
    {
        calls << QStringLiteral("resume");
        if (!refuse)
            paused = false;
        return !refuse;
    }

    bool connected = true;
    bool paused = false;
    bool refuse = false;
    QStringList calls;
};

// A maker drive's record with one mounted volume.
inline DriveRecordPtr makerVolume(const QString &disk, const QString &volume, const QString &serial)
{
    QVariantMap values;
    values.insert(RecordKey::bsdname(), disk);
    values.insert(RecordKey::bsdnodename(), QString(disk + QStringLiteral("1")));
    values.insert(RecordKey::volume(), volume);
    values.insert(RecordKey::mountpoint(), QString(QStringLiteral("/media/") + volume));
    values.insert(RecordKey::productid(), QStringLiteral("0x1234"));
    values.insert(RecordKey::serial(), serial);
    values.insert(RecordKey::capacity(), 0);
    values.insert(RecordKey::firmware(), 0x1034);
    return DriveRecord::make(values);
}

class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The tally counts the home folder's categories: an empty one of the test's.
        static QTemporaryDir home;
        ::setenv("HOME", qPrintable(home.path()), 1);
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        // The engine client's daemon proxy on a bus no daemon is on, its start-up wait made: the
        // engine client's queries answer empty at once (the window's own daemon commands go to the
        // test's control). Kept for the process.
        static auto *center = new platform::NotificationCenter;
        static auto *notices = new TLDaemonNotificationsDispatcher(TLDaemonNotificationsDispatcher::inlineExecutor());
        static auto *proxy = new TLDaemonProxy(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/kestrove-test-bus"), QStringLiteral("no-daemon")),
            *center, *notices);
        proxy->connectionAfterStartupWait(std::chrono::milliseconds(1), std::chrono::milliseconds(1));
        BWCCat_Tolvane::useDaemonProxy(proxy);
    }

    void SetUp() override
    {
        ASSERT_TRUE(_defaults.isValid());
        platform::ui::UserDefaults::standard().setStorePath(_defaults.filePath(QStringLiteral("UserDefaults.plist")));
        platform::ui::UserDefaults::standard().registerDefaults(BaseWindowController::registeredDefaults());
        FrontParlorController::useDaemonControl(&daemon);
        FrontParlorController::useNoticeDispatcher(&dispatcher);
        _previousSound = platform::ui::SystemSound::setHook([this](const QString &name) { sounds << name; });
        setDrives({});
    }

    void TearDown() override
    {
        window.reset();
        EcoSystemController::sharedEcoSystemController().setFSavedItem(nullptr);
        FrontParlorController::useDaemonControl(nullptr);
        FrontParlorController::useNoticeDispatcher(nullptr);
        platform::ui::SystemSound::setHook(_previousSound);
    }

    // The drives the inventory's next scans find: one disk per record.
    void setDrives(const DriveRecordList &volumes)
    {
        EcoSystemController::sharedEcoSystemController().setPasses([volumes] {
            DriveInventory inventory;
            inventory.fKvDeviceDict = std::make_shared<DeviceDictionary>();
            inventory.fNonKvDeviceDict = std::make_shared<DeviceDictionary>();
            for (const DriveRecordPtr &volume : volumes)
                inventory.fKvDeviceDict->insert(volume->string(RecordKey::bsdname()), {volume});
            return inventory;
        });
    }

    void open()
    {
        window = FrontParlorController::make();
        ASSERT_NE(window, nullptr);
    }

    FakeDaemonControl daemon;
    TLDaemonNotificationsDispatcher dispatcher{TLDaemonNotificationsDispatcher::inlineExecutor()};
    QStringList sounds;
    std::unique_ptr<FrontParlorController> window;

private:
    QTemporaryDir _defaults;
    platform::ui::SystemSound::Hook _previousSound;
};

} // namespace hvapp::testing
