// Mounts, unmounts and the unlock application against the udisks2 stand-in on a private bus, on a
// simulated machine (sysfs, mount table) with the maker's drives.
#include "companions/traybeacon/tests/TraybeaconFixture.h"

#include "companions/traybeacon/DiskVolumes.h"
#include "platform/ui/Workspace.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/SimulatedDriveSystem.h"
#include "testsupport/StandInUdisks.h"

#include <QFile>
#include <QTimer>

using namespace Qt::StringLiterals;
using Block = testsupport::StandInUdisks::Block;
using Drive = testsupport::SimulatedDriveSystem::Drive;
using Volume = testsupport::SimulatedDriveSystem::Volume;

namespace {

// Gives each test its own simulated machine, private bus and disk manager. A test adds its drives,
// lists them with the disk manager and then makes the controller from diskSetup. The simulated
// machine and the disk manager know nothing of each other, so a test that needs them to agree must
// call listDrive or followUnmounts.
class TraybeaconDisksTest : public traybeacontest::TraybeaconFixture {
protected:
    void SetUp() override
    {
        TraybeaconFixture::SetUp();
        system.emplace(tempPath(u"machine"_s));
        // A fatal failure in SetUp skips the test body, so no test runs without a bus.
        ASSERT_TRUE(bus.isRunning());
        udisks = std::make_unique<testsupport::StandInUdisks>(bus);
    }
    void TearDown() override
    {
        // The order matters: the controller uses the other two, and the disk manager's hook may
        // still reach into the simulated machine, which therefore goes last.
        controller.reset();
        udisks.reset();
        system.reset();
        TraybeaconFixture::TearDown();
    }
    traybeacon::AppController::Setup diskSetup()
    {
        traybeacon::AppController::Setup s = setup();
        s.roots = system->roots();
        s.systemBus = bus.connect(u"traybeacon"_s);
        s.diskCallMs = 10000;
        // The start is noted before it is attempted, so "started" also shows a program that failed
        // to run. The program is then really launched.
        s.launchProgram = [this](const QString &program, const QStringList &arguments, const QString &folder) {
            started << program + u" in "_s + folder;
            return platform::ui::Workspace::launchProgram(program, arguments, folder);
        };
        return s;
    }
    // The drive's disk and partitions as the disk manager lists them, as mounted now.
    void listDrive(const QString &disk, int volumes)
    {
        // The whole disk is listed without a parent disk and without mount points; the partitions
        // below name it as theirs.
        udisks->addBlock({disk, {}, u"gpt"_s, {}, {}});
        for (int i = 1; i <= volumes; ++i) {
            // Volumes count from 1: the second one of hvsimdisk1 is hvsimdisk1s2.
            const QString node = u"%1s%2"_s.arg(disk).arg(i);
            const QString point = system->mountPointOf(node);
            // An unmounted volume must have an empty list, not a list holding one empty string.
            udisks->addBlock({node, disk, u"ext4"_s, u"Data"_s, point.isEmpty() ? QStringList() : QStringList{point}});
        }
    }
    // The simulated machine unmounts what the disk manager unmounted, on the main thread (which
    // runs its event loop while it waits for the answer).
    void followUnmounts()
    {
        // The blocking call holds the hook until the mount table has changed. It would deadlock if
        // the hook ran on the main thread, and it needs that thread's event loop to be running.
        udisks->setHook([this](const QString &method, const Block &block, const QString &) {
            if (method == u"Unmount"_s)
                QMetaObject::invokeMethod(
                    qApp, [this, name = block.name] { system->unmount(name); }, Qt::BlockingQueuedConnection);
            return QString();
        });
    }

    // Optional, so that SetUp can build it once the temporary folder is known and TearDown can
    // choose when it goes.
    std::optional<testsupport::SimulatedDriveSystem> system;
    testsupport::PrivateBus bus;
    std::unique_ptr<testsupport::StandInUdisks> udisks;
    QStringList started;
};

TEST_F(TraybeaconDisksTest, AVolumeBelongsToADiskBySysfsNeverByALikenessOfNames)
{
    // Disk 1 has no volumes, and its name is the beginning of both other disks' names. A
    // comparison by prefix would wrongly find their mounts for it.
    system->addDrive(Drive{u"hvsimdisk1"_s, u"hvsimcd1"_s, u"0B01"_s, u"Roamcase Corva"_s, {}, false});
    system->addDrive(Drive{u"hvsimdisk10"_s, {}, u"0B01"_s, u"Roamcase Corva"_s, {Volume{u"Ten"_s, {}}, Volume{u"TenB"_s, {}}}, false});
    system->addDrive(Drive{u"hvsimdisk11"_s, {}, u"0B01"_s, u"Roamcase Corva"_s, {Volume{u"Eleven"_s, {}}}, false});
    // Only hvsimdisk10s2 stays mounted, so the mount point reported below can come from no other
    // volume.
    system->unmount(u"hvsimdisk10s1"_s);
    makeController(diskSetup());
    EXPECT_FALSE(controller->devicehasMountedVolumes(u"hvsimdisk1"_s)) << "disk10s2 and disk11s1 are not disk 1's";
    QString point;
    EXPECT_TRUE(controller->devicehasMountedVolumes(u"hvsimdisk10"_s, &point));
    EXPECT_EQ(point, system->mountPointOf(u"hvsimdisk10s2"_s));
    EXPECT_TRUE(controller->devicehasMountedVolumes(u"hvsimdisk11"_s));
    EXPECT_TRUE(controller->devicehasMountedVolumes(u"sda"_s)) << "the machine's own disk, by its partition";
    // As a path this would lead from the partition back to its disk; the slash makes it no kernel
    // name.
    EXPECT_FALSE(controller->devicehasMountedVolumes(u"sda2/.."_s));

    // The menu's lines follow: drive 1 mounts, drive 10 unmounts.
    writeStatus({{u"0"_s, drive(0, u"hvsimdisk1"_s, u"hvsimcd1"_s)}, {u"1"_s, drive(0, u"hvsimdisk10"_s, u"unknown"_s)}});
    controller->constructMenu();
    // The bracketed part is the command and device behind the line, so the check covers what a
    // click would do as well as the label.
    EXPECT_TRUE(lines(driveMenu(0)).contains(u"Mount Volume [mountDevice: hvsimdisk1]"_s)) << lines(driveMenu(0)).join(u", ").toStdString();
    EXPECT_TRUE(lines(driveMenu(0)).contains(u"Mount Virtual CD [mountDevice: hvsimcd1]"_s));
    EXPECT_TRUE(lines(driveMenu(1)).contains(u"Unmount Volume [dismountDevice: hvsimdisk10]"_s));
}

TEST_F(TraybeaconDisksTest, AMountIsTriedAgainASecondLaterWhileTheDiskManagerRefuses)
{
    system->addDrive(Drive{u"hvsimdisk1"_s, {}, u"0B01"_s, u"Roamcase Corva"_s, {Volume{u"Data"_s, {}}}, false});
    // Unmounted before listDrive, which copies the mount points as they are at that moment.
    system->unmount(u"hvsimdisk1s1"_s);
    listDrive(u"hvsimdisk1"_s, 1);
    testsupport::CaptureLogSink log;
    makeController(diskSetup());
    udisks->refuse(u"Mount"_s, u"org.freedesktop.UDisks2.Error.Failed"_s, u"not now"_s);
    controller->mountDevice(u"hvsimdisk1"_s);
    // The first attempt is made inside mountDevice itself, so the waiting state can be checked
    // without running the event loop.
    EXPECT_TRUE(controller->mountPending()) << "the first attempt failed; the next waits on a timer";
    // The refusal stays in force until the second attempt has been counted, which leaves the third
    // to succeed.
    ASSERT_TRUE(testsupport::spinUntil([&] { return udisks->calls().count(u"Mount hvsimdisk1s1"_s) == 2; }, 10000));
    // An empty error name lifts the refusal.
    udisks->refuse(u"Mount"_s, QString());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->mountPending(); }, 10000));
    // Two refused attempts and one accepted make three calls, and the log must hold exactly two
    // failures.
    EXPECT_EQ(udisks->calls().count(u"Mount hvsimdisk1s1"_s), 3);
    EXPECT_TRUE(log.contains(u"Task udisks2 Filesystem.Mount succeeded."_s));
    EXPECT_EQ(log.texts(platform::LogLevel::Info).filter(u" failed."_s).size(), 2);

    // Refused every time: ten attempts, then given up without a message.
    udisks->clearCalls();
    traybeacon::AppController::Setup s = diskSetup();
    // Ten attempts have nine waits between them, about 180 ms at this setting instead of several
    // seconds.
    s.mountRetryMs = 20;
    makeController(std::move(s));
    udisks->removeBlock(u"hvsimdisk1"_s);
    // The disk is listed anew, so its mount points are taken again from the simulated machine,
    // where the volume is still unmounted.
    listDrive(u"hvsimdisk1"_s, 1);
    udisks->refuse(u"Mount"_s, u"org.freedesktop.UDisks2.Error.Failed"_s, u"never"_s);
    controller->mountDevice(u"hvsimdisk1"_s);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !controller->mountPending(); }, 20000));
    // The calls were cleared above, so the three of the first part are not in this count.
    EXPECT_EQ(udisks->calls().count(u"Mount hvsimdisk1s1"_s), 10);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(TraybeaconDisksTest, AnUnmountTakesTheDeepestFirstAndAlertsOnABusyOrOtherError)
{
    // The second volume is mounted inside the first, so hvsimdisk1s2 has the deepest mount point
    // and cannot follow hvsimdisk1s1.
    system->addDrive(Drive{u"hvsimdisk1"_s, {}, u"0B01"_s, u"Roamcase Corva"_s,
                           {Volume{u"Data"_s, {}}, Volume{u"Inner"_s, u"Data/Inner"_s}, Volume{u"Photos"_s, {}}}, false});
    listDrive(u"hvsimdisk1"_s, 3);
    // Without this the simulated mount table would still show the volumes after the disk manager
    // had unmounted them.
    followUnmounts();
    makeController(diskSetup());
    controller->dismountDevice(u"hvsimdisk1"_s);
    // Only the first call is fixed; Data and Photos are equally deep, and their order is not
    // checked.
    EXPECT_EQ(udisks->calls().value(0), u"Unmount hvsimdisk1s2"_s) << udisks->calls().join(u", ").toStdString();
    // Three calls for three volumes: none is unmounted twice.
    EXPECT_EQ(udisks->calls().size(), 3);
    EXPECT_FALSE(controller->devicehasMountedVolumes(u"hvsimdisk1"_s));
    EXPECT_TRUE(alerts.isEmpty());

    // Busy, and another error: each its alert; what was unmounted stays unmounted.
    system->addDrive(Drive{u"hvsimdisk2"_s, {}, u"0B01"_s, u"Roamcase Corva"_s, {Volume{u"Two"_s, {}}, Volume{u"TwoB"_s, {}}}, false});
    listDrive(u"hvsimdisk2"_s, 2);
    udisks->refuse(u"Unmount"_s, u"org.freedesktop.UDisks2.Error.DeviceBusy"_s, u"target is busy"_s);
    controller->dismountDevice(u"hvsimdisk2"_s);
    // Both volumes are mounted and would be refused, yet one request gives a single alert.
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(u"One of the volumes on the drive is in use"_s)) << alerts.first().toStdString();
    // An alert is kept as two parts joined by "|"; ending in it means that the second part is
    // empty.
    EXPECT_TRUE(alerts.first().endsWith(u'|'));
    udisks->refuse(u"Unmount"_s, u"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain"_s, u"Not authorized"_s);
    controller->dismountDevice(u"hvsimdisk2"_s);
    ASSERT_EQ(alerts.size(), 2);
    // Compared to the letter, with the D-Bus error name and its message at the end, so a change to
    // the alert's wording must be made here too.
    EXPECT_EQ(alerts.last(), u"CANNOT DISMOUNT VOLUMES|Unknnown error while trying to dismount device. error = "
                             "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain: Not authorized"_s);
    // The refused volumes must still count as mounted.
    EXPECT_TRUE(controller->devicehasMountedVolumes(u"hvsimdisk2"_s));

    // A mount the disk manager does not know is tried again, at most three passes, without alert.
    udisks->refuse(u"Unmount"_s, QString());
    // The volumes stay in the simulated mount table while the disk manager no longer lists their
    // disk, so the two disagree.
    udisks->removeBlock(u"hvsimdisk2"_s);
    udisks->clearCalls();
    controller->dismountDevice(u"hvsimdisk2"_s);
    EXPECT_TRUE(udisks->calls().filter(u"Unmount"_s).isEmpty());
    // Still the two alerts from before: this failure adds none.
    EXPECT_EQ(alerts.size(), 2);
}

// A bundle "Latchwise.app" in a folder, its executable a script that writes where it ran to the
// marker file.
void writeUnlockBundle(const QString &folder, const QString &executable, const QString &marker)
{
    // An ASSERT in a helper leaves only the helper; the calling test goes on with the failure
    // recorded.
    ASSERT_TRUE(QDir().mkpath(folder + u"/Latchwise.app/Contents/MacOS"_s));
    ASSERT_TRUE(platform::plist::writeFile(folder + u"/Latchwise.app/Contents/Info.plist"_s,
                                           QVariantMap{{u"CFBundleExecutable"_s, executable}}));
    // The script has this name whatever CFBundleExecutable says, so a bundle made with "../x"
    // names something other than its script.
    QFile script(folder + u"/Latchwise.app/Contents/MacOS/Latchwise"_s);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The working folder is what gets written, so the marker shows both that the script ran and
    // where. The path stands in single quotes and must not contain one itself.
    script.write("#!/bin/sh\npwd > '" + QFile::encodeName(marker) + "'\n");
    script.close();
    // Made executable only after closing, since Linux refuses to run a file that is still open for
    // writing.
    ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

TEST_F(TraybeaconDisksTest, TheUnlockApplicationStartsOnlyFromTheDrivesOwnReadOnlyCd)
{
    const QString marker = tempPath(u"latchwise-ran"_s);
    testsupport::CaptureLogSink log;
    // 1: the drive's own read-only CD with the bundle.
    Drive good{u"hvsimdisk1"_s, u"hvsimcd1"_s, u"0B01"_s, u"Roamcase Corva"_s, {}, true};
    // Set only where a read-only CD is wanted; drive 2 leaves it unset and so gets a writable one.
    good.cdReadOnly = true;
    system->addDrive(good);
    // 2: the bundle on a writable CD file system; 3: on the drive's volume, its CD empty; 4: its
    // program a link; 5: its executable named "../x"; 6: its Contents a link.
    Drive writable{u"hvsimdisk2"_s, u"hvsimcd2"_s, u"0B01"_s, u"Roamcase Corva"_s, {}, true};
    system->addDrive(writable);
    Drive onVolume{u"hvsimdisk3"_s, u"hvsimcd3"_s, u"0B01"_s, u"Roamcase Corva"_s, {Volume{u"Three"_s, {}}}, true};
    onVolume.cdReadOnly = true;
    system->addDrive(onVolume);
    // These three drives are alike and differ only in the bundle put on their CDs below.
    for (const QString &n : {u"4"_s, u"5"_s, u"6"_s}) {
        Drive d{u"hvsimdisk"_s + n, u"hvsimcd"_s + n, u"0B01"_s, u"Roamcase Corva"_s, {}, true};
        d.cdReadOnly = true;
        system->addDrive(d);
    }
    for (int n = 1; n <= 6; ++n) {
        const QString cd = u"hvsimcd%1"_s.arg(n);
        // The CDs are listed as already mounted, so the launch has no reason to ask for a mount.
        udisks->addBlock({cd, {}, u"iso9660"_s, u"Kestrove"_s, {system->mountPointOf(cd)}});
    }
    writeUnlockBundle(system->mountPointOf(u"hvsimcd1"_s), u"Latchwise"_s, marker);
    writeUnlockBundle(system->mountPointOf(u"hvsimcd2"_s), u"Latchwise"_s, marker);
    // Goes to the data volume of drive 3, not to its CD, which stays without a bundle.
    writeUnlockBundle(system->mountPointOf(u"hvsimdisk3s1"_s), u"Latchwise"_s, marker);
    const QString four = system->mountPointOf(u"hvsimcd4"_s);
    // A complete, working bundle outside the CDs. The links of cases 4 and 6 lead into it, so they
    // can fail only for being links, not for a missing target.
    writeUnlockBundle(tempPath(u"elsewhere"_s), u"Latchwise"_s, marker);
    ASSERT_TRUE(QDir().mkpath(four + u"/Latchwise.app/Contents/MacOS"_s));
    ASSERT_TRUE(platform::plist::writeFile(four + u"/Latchwise.app/Contents/Info.plist"_s,
                                           QVariantMap{{u"CFBundleExecutable"_s, u"Latchwise"_s}}));
    // Everything up to the MacOS folder is real here; only the last component is a link.
    ASSERT_TRUE(QFile::link(tempPath(u"elsewhere/Latchwise.app/Contents/MacOS/Latchwise"_s),
                            four + u"/Latchwise.app/Contents/MacOS/Latchwise"_s));
    writeUnlockBundle(system->mountPointOf(u"hvsimcd5"_s), u"../x"_s, marker);
    const QString six = system->mountPointOf(u"hvsimcd6"_s);
    // Here the bundle folder is real and the link comes one level down, before Info.plist is
    // reached.
    ASSERT_TRUE(QDir().mkpath(six + u"/Latchwise.app"_s));
    ASSERT_TRUE(QFile::link(tempPath(u"elsewhere/Latchwise.app/Contents"_s), six + u"/Latchwise.app/Contents"_s));

    makeController(diskSetup());
    for (int n = 2; n <= 6; ++n) {
        controller->launchUnlockUtility(u"hvsimcd%1"_s.arg(n));
        // Checked after each CD, so a failure names the one that was wrongly started.
        EXPECT_TRUE(started.isEmpty()) << "CD " << n << ": " << started.join(u", ").toStdString();
    }
    // CD 2 is turned down while its mount is looked up, before the bundle is opened. CD 3 passes
    // that step and fails for want of a bundle.
    EXPECT_TRUE(log.contains(u"Could not find a Volume mounted on hvsimcd2"_s)) << "a writable CD is not the drive's own";
    EXPECT_TRUE(log.contains(u"Could not find a Volume mounted on hvsimcd3"_s) == false) << "its empty CD was found";
    EXPECT_TRUE(log.contains(u"CFBundleExecutable \"../x\" is no plain name"_s));
    EXPECT_FALSE(QFile::exists(marker));

    // The good CD comes last because the list of starts and the marker file are shared; an earlier
    // start would hide in its result.
    controller->launchUnlockUtility(u"hvsimcd1"_s);
    const QString mountPoint = system->mountPointOf(u"hvsimcd1"_s);
    EXPECT_EQ(started, QStringList{mountPoint + u"/Latchwise.app/Contents/MacOS/Latchwise in "_s + mountPoint});
    // The shell creates the marker before pwd writes to it, so the wait is for content and not
    // just for the file.
    ASSERT_TRUE(testsupport::spinUntil([&] { QFile f(marker); return f.open(QIODevice::ReadOnly) && f.size() > 0; }, 10000));
    QFile ran(marker);
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    // The canonical path is compared because pwd may print the folder with links resolved.
    EXPECT_EQ(QString::fromUtf8(ran.readAll()).trimmed(), QFileInfo(mountPoint).canonicalFilePath()) << "its working folder";
    EXPECT_TRUE(udisks->calls().filter(u"Mount"_s).isEmpty()) << "the CDs were mounted already";
}

TEST_F(TraybeaconDisksTest, AMenuRebuiltWhileAMountWaitsOnTheDiskManagerLosesNothing)
{
    system->addDrive(Drive{u"hvsimdisk1"_s, {}, u"0B01"_s, u"Roamcase Corva"_s, {Volume{u"Data"_s, {}}}, false});
    system->unmount(u"hvsimdisk1s1"_s);
    listDrive(u"hvsimdisk1"_s, 1);
    testsupport::CaptureLogSink log;
    traybeacon::AppController::Setup s = diskSetup();
    s.diskCallMs = 2000;
    // A single attempt makes the first failure final, so no retry runs into the checks below.
    s.mountAttempts = 1;
    // Written before the controller is made, so the first menu already has the drive's line.
    writeStatus({{u"0"_s, drive(0, u"hvsimdisk1"_s, u"unknown"_s)}});
    makeController(std::move(s));
    QAction *mount = nullptr;
    // Finds the line by its command and device, which does not depend on the label.
    for (QAction *action : driveMenu()->actions())
        if (traybeacon::AppController::commandOf(action) == u"mountDevice: hvsimdisk1"_s)
            mount = action;
    ASSERT_NE(mount, nullptr) << lines(driveMenu()).join(u", ").toStdString();
    // The disk manager does not answer; meanwhile the service writes the file again, and the
    // menu, the chosen line with it, is rebuilt.
    udisks->setSilent(u"Mount"_s, true);
    // 300 ms falls well inside the 2000 ms allowed for the call. The added second drive makes the
    // rebuilt menu recognisable by its count.
    QTimer::singleShot(300, [this] { writeStatus({{u"0"_s, drive(0, u"hvsimdisk1"_s, u"unknown"_s)}, {u"1"_s, drive(7)}}); });
    // The rebuild may delete this action while its trigger is still running, so the pointer is not
    // used afterwards.
    mount->trigger();
    ASSERT_TRUE(testsupport::spinUntil([&] { return log.contains(u"Task udisks2 Filesystem.Mount /dev/hvsimdisk1 failed."_s); }, 20000));
    // A count of 2 shows that the status written during the wait was taken up and not lost.
    ASSERT_TRUE(testsupport::spinUntil([&] { return controller->previousCount() == 2; }, 10000));
    EXPECT_NE(driveMenu(1), nullptr);
    // NoReply is the D-Bus error for a call that ran out of time, so the failure came from the
    // silence and not from a refusal.
    EXPECT_TRUE(log.contains(u"org.freedesktop.DBus.Error.NoReply"_s));
}

} // namespace
