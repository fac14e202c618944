/*
 * Runs a real AppController against files in a temporary folder, with its outward effects swapped
 * for recorders. setup() fills in paths and callbacks, makeController() starts the controller, and
 * writeStatus() feeds it drives through the status file. The callbacks write to launches, alerts
 * and itemsMade, which tests read beside the controller's own state, while lines(), driveMenu()
 * and driveLine() turn the built menu into values to compare. SetUp must run before setup(), which
 * reads the bundle chosen there.
 */
#pragma once

#include "companions/traybeacon/AppController.h"
#include "companions/traybeacon/tests/TraybeaconTestSupport.h"
#include "platform/plist/PropertyList.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QAction>
#include <QDir>
#include <QMenu>

#include <gtest/gtest.h>

namespace traybeacontest {

// A controller on a support folder of the test's own, its status item recorded, its launches and
// alerts recorded, the build's bundle (Info.plist, string table) as its bundle.
class TraybeaconFixture : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        application();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(TRAYBEACON_BUNDLE_CONTENTS)));
        ASSERT_TRUE(QDir().mkpath(supportFolder()));
        ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("HV Kestrove.app"))));
        // Only the folder is made, so a test starts without a preferences file and writes one when
        // it needs it.
        ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("prefs"))));
    }
    void TearDown() override
    {
        // controller is declared before the lists its callbacks append to, so plain member
        // destruction would end it after them. The reset ends it while they still exist.
        controller.reset();
        TempDirTest::TearDown();
    }

    QString supportFolder() const { return tempPath(QStringLiteral("support/HVKestrove")); }
    QString statusFile() const { return supportFolder() + QStringLiteral("/HVDMStatus.plist"); }

    traybeacon::AppController::Setup setup()
    {
        traybeacon::AppController::Setup s;
        s.supportFolder = supportFolder();
        s.statusFilePath = statusFile();
        s.menuStatusFilePath = statusFile();
        s.privateStrings = platform::ui::MainBundle::infoDictionary().value(QStringLiteral("PrivateStrings")).toMap();
        s.bundleName = QStringLiteral("Traybeacon");
        // An empty machine: no sysfs, nothing mounted.
        s.roots.sysfsRoot = tempPath(QStringLiteral("sys"));
        s.roots.mountInfoPath = writeFile(QStringLiteral("mountinfo"), QByteArray());
        s.applicationPath = tempPath(QStringLiteral("HV Kestrove.app"));
        s.preferencesPath = tempPath(QStringLiteral("prefs/com.hvn.kestrove.plist"));
        s.makeStatusItem = [this] {
            auto item = std::make_unique<platform::ui::RecordingStatusItem>();
            ++itemsMade;
            return item;
        };
        s.launchApplication = [this](const QString &path) {
            launches << path;
            return true;
        };
        s.alert = [this](const QString &message, const QString &informative) { alerts << message + u'|' + informative; };
        return s;
    }
    void makeController() { makeController(setup()); }
    // ASSERT_TRUE returns from this helper only, so the calling test runs on after a failed start.
    void makeController(traybeacon::AppController::Setup s)
    {
        // The new controller is built before the assignment drops an old one, so a test wanting a
        // second one resets controller first.
        controller = std::make_unique<traybeacon::AppController>(std::move(s));
        ASSERT_TRUE(controller->start());
    }
    void writeStatus(const QVariantMap &drives) { ASSERT_TRUE(platform::plist::writeFile(statusFile(), drives)); }

    platform::ui::RecordingStatusItem *item() const
    {
        // The cast holds because setup() makes only RecordingStatusItem objects.
        return controller ? static_cast<platform::ui::RecordingStatusItem *>(controller->statusItem()) : nullptr;
    }

    // A menu's lines: "-" for a separator, else the title with its command in brackets.
    static QStringList lines(const QMenu *menu)
    {
        QStringList out;
        for (const QAction *action : menu->actions()) {
            if (action->isSeparator()) {
                out << QStringLiteral("-");
                continue;
            }
            const QString command = traybeacon::AppController::commandOf(action);
            // "Mount Volume" with the command "mountDevice: sdb" gives "Mount Volume [mountDevice:
            // sdb]". A disabled line gains " (off)", so comparing whole lines checks the enabled
            // state too.
            out << action->text() + (command.isEmpty() ? QString() : QStringLiteral(" [") + command + u']') +
                       (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
        }
        return out;
    }
    // The submenu of the drive line at that row of the main menu (0: the first drive).
    QMenu *driveMenu(int drive = 0) const
    {
        const QList<QAction *> actions = controller->menu()->actions();
        int seen = 0;
        // Rows 0 and 1 are the About line and its separator.
        for (qsizetype i = 2; i < actions.size(); ++i) {
            if (actions[i]->isSeparator())
                continue;
            if (seen++ == drive)
                return actions[i]->menu();
        }
        return nullptr;
    }
    // The line that opens the application counts as well: with one drive, driveLine(1) returns
    // that line, not null.
    QAction *driveLine(int drive = 0) const
    {
        const QList<QAction *> actions = controller->menu()->actions();
        int seen = 0;
        for (qsizetype i = 2; i < actions.size(); ++i) {
            if (!actions[i]->isSeparator() && seen++ == drive)
                return actions[i];
        }
        return nullptr;
    }

    // A healthy drive with every key the menu tests rely on; tests change or remove single keys in
    // their own copy.
    static QVariantMap drive(int state, const QString &disk = QStringLiteral("sdb"), const QString &cd = QStringLiteral("sr1"))
    {
        return QVariantMap{{QStringLiteral("Device"), QStringLiteral("Roamcase Corva")},
                           {QStringLiteral("Serial Number:"), QStringLiteral("HVSIM1")},
                           {QStringLiteral("Used Space:"), 30},
                           {QStringLiteral("Encryption Status:"), state},
                           {QStringLiteral("Temperature Condition"), 0},
                           {QStringLiteral("Device BSD Name:"), disk},
                           {QStringLiteral("Device CD BSD Name:"), cd}};
    }

    std::unique_ptr<traybeacon::AppController> controller;
    QStringList launches;
    QStringList alerts;
    int itemsMade = 0;
};

} // namespace traybeacontest
