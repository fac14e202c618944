// The menu, its images and the tray icon built from status-file fixtures, and the item following
// the file through the support folder's watch.
#include "companions/traybeacon/tests/TraybeaconFixture.h"

#include "platform/ui/MainBundle.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"

#include <QFile>

using namespace Qt::StringLiterals;
using traybeacon::AppController;

namespace {

class TraybeaconMenuTest : public traybeacontest::TraybeaconFixture {};

const QString kSerial = u"S/N: HVSIM1"_s;
const QString kTemperature = u"Temperature:OK"_s;
// drive() reports 30 as used space, so 100 - 30 = 70 is free.
const QString kCapacity = u"Free space: 70 %"_s;
const QString kLocked = u"Unlock the drive to see its free space"_s;

// One controller serves all the cases. Each pass rewrites the file and calls constructMenu itself,
// so the result does not depend on when the folder watch reports the change.
TEST_F(TraybeaconMenuTest, EachEncryptionStateHasItsSection)
{
    struct Case {
        int state;
        QString disk, cd;
        QStringList section; // between the serial number's separator and the temperature's
    };
    // The fixture's machine has nothing mounted, so states 0 and 2 offer to mount sdb, while
    // states 1 and 6 show "Unmount Volume" without a command. States 4, 7 and -1 have no
    // free-space line and only a line to unmount the CD. With both names unknown, state 0 keeps
    // just the volume line and state 2 just the CD line.
    const QList<Case> cases{
        {0, u"sdb"_s, u"sr1"_s, {kCapacity, u"-"_s, u"Drive is not encrypted"_s, u"-"_s, u"Mount Volume [mountDevice: sdb]"_s,
                                 u"Mount Virtual CD [mountDevice: sr1]"_s}},
        {1, u"sdb"_s, u"sr1"_s, {kLocked, u"-"_s, u"Unlock Drive... [launchUnlockUtility: sr1]"_s, u"-"_s, u"Unmount Volume"_s,
                                 u"Mount Virtual CD [mountDevice: sr1]"_s}},
        {2, u"sdb"_s, u"sr1"_s, {kCapacity, u"-"_s, u"Drive is unlocked"_s, u"-"_s, u"Mount Volume [mountDevice: sdb]"_s,
                                 u"Mount Virtual CD [mountDevice: sr1]"_s}},
        {4, u"sdb"_s, u"sr1"_s, {u"Encryption status: 4"_s, u"-"_s, u"Unmount Virtual CD [dismountDevice: sr1]"_s}},
        {6, u"sdb"_s, u"sr1"_s, {kLocked, u"-"_s, u"Too many unlock attempts: unplug the drive and plug it in again"_s, u"-"_s,
                                 u"Unmount Volume"_s, u"Mount Virtual CD [mountDevice: sr1]"_s}},
        {7, u"sdb"_s, u"sr1"_s, {u"Drive encryption key is not set"_s, u"-"_s, u"Unmount Virtual CD [dismountDevice: sr1]"_s}},
        // A failed query: the value and an unmount-CD line, no separator between them.
        {-1, u"sdb"_s, u"sr1"_s, {u"Encryption status: -1"_s, u"Unmount Virtual CD [dismountDevice: sr1]"_s}},
        // The no-disk marker: no line mounts, unmounts or unlocks anything.
        {0, u"unknown"_s, u"unknown"_s, {kCapacity, u"-"_s, u"Drive is not encrypted"_s, u"-"_s, u"Mount Volume"_s}},
        {1, u"unknown"_s, u"unknown"_s, {kLocked, u"-"_s, u"Unlock Drive..."_s, u"-"_s, u"Unmount Volume"_s, u"Mount Virtual CD"_s}},
        {2, u"unknown"_s, u"unknown"_s, {kCapacity, u"-"_s, u"Drive is unlocked"_s, u"-"_s, u"Mount Virtual CD"_s}},
        {2, u"sdb"_s, u"unknown"_s, {kCapacity, u"-"_s, u"Drive is unlocked"_s, u"-"_s, u"Mount Volume [mountDevice: sdb]"_s,
                                     u"Mount Virtual CD"_s}},
        {7, u"unknown"_s, u"unknown"_s, {u"Drive encryption key is not set"_s, u"-"_s, u"Unmount Virtual CD"_s}},
    };
    makeController();
    for (const Case &c : cases) {
        writeStatus({{u"0"_s, drive(c.state, c.disk, c.cd)}});
        controller->constructMenu();
        // The rows around the section are the same in each case. State 4 has a section of three
        // rows, so its submenu has 2 + 3 + 2 = 7.
        QStringList expected{kSerial, u"-"_s};
        expected << c.section << u"-"_s << kTemperature;
        // lines() dereferences the menu, so a drive line without a submenu has to end the test
        // here.
        ASSERT_NE(driveMenu(), nullptr);
        EXPECT_EQ(lines(driveMenu()), expected) << "state " << c.state << " " << c.disk.toStdString();
    }
    // The drive's row in the main menu carries only its name; state and disk show in the submenu
    // alone.
    EXPECT_EQ(lines(controller->menu()),
              (QStringList{u"About HV Kestrove [revealAboutWindow]"_s, u"-"_s, u"Roamcase Corva"_s, u"-"_s,
                           u"Open HV Kestrove [launchKestrove]"_s}));
}

// Four drives in one file cover the temperature texts, extra keys, missing keys and a dictionary
// too short to use. The file is then replaced twice to check the default for used space and the
// handling of a file that cannot be read.
TEST_F(TraybeaconMenuTest, ShortDictionariesTemperaturesExtraKeysAndOutsideText)
{
    QVariantMap hot = drive(0);
    hot.insert(u"Temperature Condition"_s, 2);
    hot.insert(u"Device"_s, u"Rock & <b>Roll</b>"_s);
    hot.insert(u"Firmware"_s, u"1.02"_s);
    QVariantMap warm = drive(2);
    warm.insert(u"Temperature Condition"_s, 1);
    QVariantMap odd = drive(1);
    // 9 is none of the values 0, 1 and 2 that have a text of their own, so the line falls back to
    // "Unknown".
    odd.insert(u"Temperature Condition"_s, 9);
    odd.remove(u"Used Space:"_s);
    // The sink is made before the controller because the short dictionary is logged while the
    // first menu is built at start.
    testsupport::CaptureLogSink log;
    writeStatus({{u"0"_s, hot}, {u"1"_s, warm}, {u"2"_s, odd}, {u"3"_s, QVariantMap{{u"Device"_s, u"Half a drive"_s}}}});
    makeController();
    // Outside text is plain: "&" doubled so it makes no shortcut, markup left as it stands.
    EXPECT_EQ(driveLine(0)->text(), u"Rock && <b>Roll</b>"_s);
    // A state 0 submenu has nine rows (0 to 8) before the temperature, ending with the separator.
    // From row 9 on come the temperature and then the extra key, shown as its name and value.
    EXPECT_EQ(lines(driveMenu(0)).mid(9), (QStringList{u"Temperature:Hot"_s, u"Firmware 1.02"_s}));
    EXPECT_EQ(lines(driveMenu(1)).last(), u"Temperature:Warm"_s);
    EXPECT_EQ(lines(driveMenu(2)).last(), u"Temperature:Unknown"_s);
    // Heat wins over the encryption state: only temperature 2 gives the red image. Warm (1) and
    // unknown (9) drives keep the image of their state, unlocked for 2 and locked for 1.
    EXPECT_EQ(driveLine(0)->property("traybeaconImage").toString(), u"Mac_DM_Red.png"_s);
    EXPECT_EQ(driveLine(1)->property("traybeaconImage").toString(), u"Mac_DM_Green_Unlocked.png"_s);
    EXPECT_EQ(driveLine(2)->property("traybeaconImage").toString(), u"Mac_DM_Green_Locked.png"_s);
    // A drive dictionary of fewer than two keys: its line without submenu, logged.
    EXPECT_EQ(driveLine(3)->text(), u"Half a drive"_s);
    EXPECT_EQ(driveLine(3)->menu(), nullptr);
    EXPECT_TRUE(log.contains(u"Error in status file: device data keys < 2"_s));
    // A missing "Used Space:" reads as 0 (nothing used) where the capacity shows.
    QVariantMap unlocked = drive(0);
    unlocked.remove(u"Used Space:"_s);
    writeStatus({{u"0"_s, unlocked}});
    controller->constructMenu();
    // Row 2 is the capacity line, after the serial number and its separator; 100 - 0 gives 100 %.
    EXPECT_EQ(lines(driveMenu()).value(2), u"Free space: 100 %"_s);

    // A malformed or hostile file is no drives, logged.
    QFile file(statusFile());
    // Written by hand, since writeStatus() can only produce a well-formed property list. The
    // document type declares an entity and uses it as a value.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaa\">]><plist><dict><key>0</key><string>&a;</string></dict></plist>");
    file.close();
    controller->constructMenu();
    // About, one separator and the line that opens the application are left; the drive row and its
    // separator are gone.
    EXPECT_EQ(lines(controller->menu()).size(), 3);
    EXPECT_TRUE(log.contains(u"Cannot read the status file"_s));
}

// Checks that the RAID light, the flashing and the tray icon follow separate rules, then the RAID
// texts, then the blinking as it happens.
TEST_F(TraybeaconMenuTest, RaidLinesAndHotDrivesGiveTheIconRules)
{
    struct Case {
        int raid;    // -1: no RAID key
        int temperature;
        QString light;
        bool flashing;
        AppController::Icon icon;
    };
    // The colour of the light does not settle the icon. Values 3 and 12 both have a red light, but
    // only 3 flashes and turns the icon red; 5 flashes with a yellow light and leaves the icon
    // normal. A hot drive turns the icon red and flashes without any RAID key.
    const QList<Case> cases{
        {6, 0, u"YellowStatus.tiff"_s, false, AppController::Icon::Normal},
        {5, 0, u"YellowStatus.tiff"_s, true, AppController::Icon::Normal},
        {3, 0, u"RedStatus.tiff"_s, true, AppController::Icon::Red},
        {12, 0, u"RedStatus.tiff"_s, false, AppController::Icon::Normal},
        {0, 0, u"GreenStatus.tiff"_s, false, AppController::Icon::Normal},
        {-1, 2, QString(), true, AppController::Icon::Red},
    };
    writeStatus({{u"0"_s, drive(0)}});
    makeController();
    for (const Case &c : cases) {
        // A fresh dictionary on each pass keeps the RAID key of the case before out of the last
        // one, which must have none.
        QVariantMap d = drive(0);
        d.insert(u"Temperature Condition"_s, c.temperature);
        if (c.raid >= 0)
            d.insert(u"RAID Status"_s, c.raid);
        writeStatus({{u"0"_s, d}});
        controller->constructMenu();
        const QStringList sub = lines(driveMenu());
        const QString what = u"RAID %1 temperature %2"_s.arg(c.raid).arg(c.temperature);
        EXPECT_EQ(controller->flashing(), c.flashing) << what.toStdString();
        // Read right after the rebuild, before a blink has turned Red into RedDimmed.
        EXPECT_EQ(controller->currentIcon(), c.icon) << what.toStdString();
        if (c.raid < 0) {
            EXPECT_FALSE(sub.contains(u"Open HV Kestrove [launchKestrove]"_s)) << "no RAID line, no open line";
            EXPECT_EQ(driveLine()->property("traybeaconImage").toString(), u"Mac_DM_Red.png"_s);
            continue;
        }
        // The RAID line, its light, then a separator and the line that opens the application.
        const QList<QAction *> actions = driveMenu()->actions();
        // The submenu ends with the RAID line, a separator and the open line, so the RAID line is
        // third from the end.
        const QAction *raidLine = actions.at(actions.size() - 3);
        EXPECT_EQ(raidLine->property("traybeaconImage").toString(), c.light) << what.toStdString();
        EXPECT_EQ(sub.mid(sub.size() - 2), (QStringList{u"-"_s, u"Open HV Kestrove [launchKestrove]"_s}));
    }
    // The menu is still that of the last case. Its temperature is row 9, so nothing may stand at
    // row 10.
    EXPECT_EQ(lines(driveMenu()).mid(10, 1), QStringList{}) << "the hot drive has no RAID line";
    // RAID texts come from the bundle's private strings; a value without a text shows the key and value.
    writeStatus({{u"0"_s, QVariantMap{{u"Device"_s, u"Deskvault RAID "_s}, {u"RAID Status"_s, 5}}},
                 {u"1"_s, QVariantMap{{u"Device"_s, u"Deskvault RAID "_s}, {u"RAID Status"_s, 14}}}});
    // Both dictionaries hold exactly two keys, the fewest that still give a submenu.
    controller->constructMenu();
    EXPECT_TRUE(lines(driveMenu(0)).contains(u"RAID: rebuilding"_s)) << lines(driveMenu(0)).join(u", ").toStdString();
    EXPECT_TRUE(lines(driveMenu(1)).contains(u"RAID Status 14"_s)) << lines(driveMenu(1)).join(u", ").toStdString();

    // A red icon blinks between red and dimmed red; a normal one keeps its image.
    writeStatus({{u"0"_s, QVariantMap{{u"Device"_s, u"Deskvault RAID "_s}, {u"RAID Status"_s, 3}}}});
    controller->constructMenu();
    ASSERT_TRUE(controller->flashing());
    // The icon starts at Red, so waiting for RedDimmed first proves one change and waiting for Red
    // again proves that it returns.
    EXPECT_TRUE(testsupport::spinUntil([&] { return controller->currentIcon() == AppController::Icon::RedDimmed; }, 5000));
    EXPECT_TRUE(testsupport::spinUntil([&] { return controller->currentIcon() == AppController::Icon::Red; }, 5000));
    // Equal images are why value 5 can flash without any visible change in the tray.
    EXPECT_EQ(controller->iconImage(AppController::Icon::Normal), controller->iconImage(AppController::Icon::NormalAlternate));
    EXPECT_NE(controller->iconImage(AppController::Icon::Red), controller->iconImage(AppController::Icon::RedDimmed));
    ASSERT_NE(item(), nullptr);
    EXPECT_EQ(item()->image(), controller->iconImage(controller->currentIcon()));
}

// Here the controller's own watch has to notice each change, so every write is followed by a wait
// on a state that only the new file content brings about. Without that wait, two writes could
// merge into one event and a step would go untested.
TEST_F(TraybeaconMenuTest, TheItemFollowsTheStatusFileAndLaunchesTheApplicationWhenDrivesAreAdded)
{
    testsupport::CaptureLogSink log;
    makeController();
    EXPECT_EQ(item(), nullptr) << "no file, no item";
    EXPECT_FALSE(controller->monitoring());

    // The file appears: the item shows, and the application is launched (no preferences file
    // yet: nothing launched).
    writeStatus({{u"0"_s, drive(0)}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return item() != nullptr; }, 10000));
    EXPECT_TRUE(controller->monitoring());
    EXPECT_EQ(controller->previousCount(), 1);
    EXPECT_TRUE(launches.isEmpty()) << "unreadable preferences launch nothing";

    // A second drive raises the count: launched (the setting absent).
    ASSERT_TRUE(platform::plist::writeFile(tempPath(u"prefs/com.hvn.kestrove.plist"_s), QVariantMap{{u"Other"_s, 1}}));
    writeStatus({{u"0"_s, drive(0)}, {u"1"_s, drive(2, u"sdc"_s, u"sr2"_s)}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->previousCount() == 2; }, 10000));
    // Compared as a whole list, which also shows that there was just one launch and which path it
    // was given.
    EXPECT_EQ(launches, QStringList{tempPath(u"HV Kestrove.app"_s)});
    EXPECT_NE(driveMenu(1), nullptr);
    // Fewer drives only rebuild the menu.
    writeStatus({{u"0"_s, drive(0)}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->previousCount() == 1; }, 10000));
    EXPECT_EQ(launches.size(), 1);

    // Deleted: hidden, not flashing; back (a folder event): shown again and launched unless the
    // setting is 0.
    writeStatus({{u"0"_s, QVariantMap{{u"Device"_s, u"D"_s}, {u"RAID Status"_s, 3}}}});
    // Waiting for the flashing makes sure that this content was taken in; otherwise the check
    // after the removal that flashing has stopped would prove nothing.
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->flashing(); }, 10000));
    ASSERT_TRUE(QFile::remove(statusFile()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return item() == nullptr; }, 10000));
    EXPECT_FALSE(controller->flashing());
    EXPECT_FALSE(controller->monitoring());
    // With the count back at 0, a returning file with one drive is a rise from 0 to 1 and may
    // launch again.
    EXPECT_EQ(controller->previousCount(), 0);
    EXPECT_TRUE(log.contains(u"HVDMStatus.plist deleted...Stop monitoring."_s));
    ASSERT_TRUE(platform::plist::writeFile(tempPath(u"prefs/com.hvn.kestrove.plist"_s),
                                           QVariantMap{{u"KestroveAutoLaunchSettingKey"_s, 0}}));
    writeStatus({{u"0"_s, drive(0)}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return item() != nullptr; }, 10000));
    EXPECT_EQ(launches.size(), 1) << "the setting is 0";
    ASSERT_TRUE(QFile::remove(statusFile()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return item() == nullptr; }, 10000));
    ASSERT_TRUE(platform::plist::writeFile(tempPath(u"prefs/com.hvn.kestrove.plist"_s),
                                           QVariantMap{{u"KestroveAutoLaunchSettingKey"_s, 1}}));
    writeStatus({{u"0"_s, drive(0)}});
    // Waits for the launch itself, not for the item, because the item can be there before the
    // launch is recorded.
    ASSERT_TRUE(testsupport::spinUntil([&] { return launches.size() == 2; }, 10000));

    // The application missing: logged, nothing launched.
    ASSERT_TRUE(QDir(tempPath(u"HV Kestrove.app"_s)).removeRecursively());
    controller->launchKestrove();
    EXPECT_EQ(launches.size(), 2);
    EXPECT_TRUE(log.contains(u"error in launchKestrove"_s));
}

TEST_F(TraybeaconMenuTest, FolderEventsWhileTheFileIsWatchedAddNoSecondWatch)
{
    testsupport::CaptureLogSink log;
    // The file is written before the controller exists, so the item is expected straight after
    // start, without a wait.
    writeStatus({{u"0"_s, drive(0)}});
    makeController();
    ASSERT_NE(item(), nullptr) << "the file exists at start: shown, nothing launched";
    EXPECT_TRUE(launches.isEmpty());
    EXPECT_EQ(controller->statusFileWatches(), 1);
    // Called directly, so exactly two events arrive while the file is watched, and the log must
    // hold the message exactly twice.
    controller->folderEvent();
    controller->folderEvent();
    EXPECT_EQ(controller->statusFileWatches(), 1);
    EXPECT_EQ(log.texts(platform::LogLevel::Info).count(u"Kestrove directory changed but we are already monitoring."_s), 2);
    // Writes of other files in the folder are not the status file's.
    writeFile(u"support/HVKestrove/other.plist"_s, "x");
    // Both entries describe the same drive. The count goes by entries in the file, so it still
    // becomes 2.
    writeStatus({{u"0"_s, drive(0)}, {u"1"_s, drive(0)}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->previousCount() == 2; }, 10000));
    EXPECT_EQ(controller->statusFileWatches(), 1);
    // The item made at start is reused through the events and the rewrite.
    EXPECT_EQ(itemsMade, 1);

    // No support folder at start: its watch fails and is logged; the item never shows.
    controller.reset();
    traybeacon::AppController::Setup s = setup();
    s.supportFolder = tempPath(u"missing"_s);
    // The file's path moves along with the folder, since the status file lies inside it.
    s.statusFilePath = s.supportFolder + u"/HVDMStatus.plist"_s;
    // makeController() requires start() to succeed, so a missing support folder must not count as
    // a failed start.
    makeController(std::move(s));
    EXPECT_TRUE(log.contains(u"could not open "_s + tempPath(u"missing"_s)));
}

} // namespace
