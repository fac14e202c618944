// The inventory controller: its notices and timers on a scheduler fired by hand, its clicks with
// items made in the test and a recording delegate, scrolling, gauge pairing, the virtual CD's
// version file and the pictures.

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/tests/InventoryTestDoubles.h"

#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/drives/strip/GaugeRegistry.h"
#include "app/views/ViewsHooks.h"
#include "app/views/gauges/GaugeElementView.h"
#include "app/views/gauges/GaugeView.h"
#include "platform/ui/MainBundle.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/StandInLogind.h"
#include "testsupport/TempDirTest.h"
#include "uikit/DriveModelTable.h"
#include "uikit/GradButton.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace hvapp;
using namespace hvapp::testing;

namespace {

// Runs the controller on a clock that moves only through scheduler.advance() and on a fake disk
// watcher, so the tests can state to the millisecond when a refresh happens. The scan and merge
// passes are replaced by a function that notes the time and hands back the fixture's inventory.
class EcoSystemControllerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        // Set again for each test, since one of them points the process-wide folder at a directory
        // it deletes.
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        ASSERT_TRUE(QFileInfo::exists(platform::ui::MainBundle::resourcePath()));
        watcher = std::make_shared<testsupport::FakeDiskWatcher>();
        controller = std::make_unique<EcoSystemController>(scheduler, watcher);
        // Returns the inventory by value: a dictionary assigned to it later reaches the controller
        // only through another refresh or setInventory().
        controller->setPasses([this] {
            refreshes.append(scheduler.now);
            return inventory;
        });
        controller->setQuitHandler([this] { ++quits; });
    }
    void TearDown() override
    {
        // Destroyed by hand while the fixture is whole: refreshes, inventory and quits are
        // declared after the controller and would otherwise go before it, although its callbacks
        // use them.
        controller.reset();
        TempDirTest::TearDown();
    }
    // Notices from the watcher arrive through the event loop.
    void deliver() { QCoreApplication::processEvents(); }
    void mountNotice()
    {
        watcher->appear({QStringLiteral("sdz%1").arg(++notices), QStringLiteral("/media/x"), {}});
        deliver();
    }
    void unmountNotice()
    {
        // Takes away the device that appeared last. Before any mountNotice() the name is sdz0,
        // which never appeared, and the tests count on a notice even so.
        watcher->disappear(QStringLiteral("sdz%1").arg(notices));
        deliver();
    }

    ManualScheduler scheduler;
    std::shared_ptr<testsupport::FakeDiskWatcher> watcher;
    std::unique_ptr<EcoSystemController> controller;
    DriveInventory inventory;
    QList<std::chrono::milliseconds> refreshes;
    int quits = 0;
    int notices = 0;
};

TEST_F(EcoSystemControllerTest, ABurstOfMountNoticesGivesOneRefreshTwoSecondsAfterTheLast)
{
    RecordingDelegate mainWindow(EcoSystemDelegate::Kind::DerivedFromMainWindow);
    controller->setDelegate(&mainWindow);
    // The notices at 0, 0.7 and 1.8 s each start the two-second wait again, so the single refresh
    // is due at 1.8 + 2 = 3.8 s.
    mountNotice();
    EXPECT_EQ(controller->mountState(), 1);
    EXPECT_TRUE(controller->fRefreshProgressIndicatorIsActive());
    EXPECT_TRUE(mainWindow.tabs[0]->fDisabledFlag() && mainWindow.tabs[1]->fDisabledFlag() && mainWindow.tabs[2]->fDisabledFlag());
    scheduler.advance(700ms);
    mountNotice();
    scheduler.advance(1100ms);
    mountNotice(); // at 1.8 s
    EXPECT_EQ(controller->refreshTimerCount(), 1);
    // Brings the clock to 3799 ms, one short of the refresh; the ten seconds after it leave room
    // for a second refresh that must not come.
    scheduler.advance(1999ms);
    EXPECT_TRUE(refreshes.isEmpty());
    scheduler.advance(10s);
    EXPECT_EQ(refreshes, QList<std::chrono::milliseconds>{3800ms});
    EXPECT_EQ(mainWindow.calls, QStringList{QStringLiteral("ecoSystemUpdate")}) << "not the main window itself: no tab laid out again";
}

TEST_F(EcoSystemControllerTest, AMountBeforeTheUnmountsTimerGivesOneRefreshAfterTheMount)
{
    // The unmount first pauses for 2 s and then sets a 0.5 s timer, due at 2.5 s. The mount at 2.1
    // s replaces that timer with its own, due at 2.1 + 2 = 4.1 s.
    unmountNotice();
    EXPECT_EQ(controller->mountState(), -1);
    scheduler.advance(2100ms); // the pause is over, the 0.5 s timer runs
    mountNotice();             // at 2.1 s
    scheduler.advance(10s);
    EXPECT_EQ(refreshes, QList<std::chrono::milliseconds>{4100ms});

    // Alone, an unmount refreshes 0.5 s after its pause.
    refreshes.clear();
    // The clock runs on from the first half of the test, so the expected time is measured from
    // here: 2 s of pause plus 0.5 s.
    const std::chrono::milliseconds start = scheduler.now;
    unmountNotice();
    scheduler.advance(10s);
    EXPECT_EQ(refreshes, QList<std::chrono::milliseconds>{start + 2500ms});
    EXPECT_EQ(quits, 0);
}

TEST_F(EcoSystemControllerTest, AVolumeMountedOrUnmountedOnAKnownDeviceIsANoticeToo)
{
    // On a known device only the mount point tells the two apart: a path means mounted, an empty
    // string unmounted.
    watcher->change({QStringLiteral("sdy1"), QStringLiteral("/media/y"), {}});
    deliver();
    EXPECT_EQ(controller->mountState(), 1);
    watcher->change({QStringLiteral("sdy1"), QString(), {}});
    deliver();
    EXPECT_EQ(controller->mountState(), -1);
    scheduler.advance(10s);
    EXPECT_EQ(refreshes.size(), 1) << "the unmount's pause replaced the mount's timer";
}

TEST_F(EcoSystemControllerTest, AnUnmountDuringAnEraseWaitsForItsEnd)
{
    RecordingDelegate mainWindow(EcoSystemDelegate::Kind::MainWindow);
    controller->setDelegate(&mainWindow);
    // While the delegate reports an erase, the controller puts off the whole reaction and asks
    // again in 0.5 s steps, so not even the progress indicator starts.
    mainWindow.erasing = true;
    unmountNotice();
    scheduler.advance(6s);
    EXPECT_TRUE(refreshes.isEmpty());
    EXPECT_FALSE(controller->fRefreshProgressIndicatorIsActive()) << "the reaction has not begun";
    mainWindow.erasing = false; // ends at 6 s; noticed at the next 0.5 s step
    scheduler.advance(10s);
    // The erase is over at 6 s, just after that step's check, so its end is seen at 6.5 s. The
    // full unmount wait of 2 + 0.5 s begins only there, which gives 9 s.
    EXPECT_EQ(refreshes, QList<std::chrono::milliseconds>{6500ms + 2500ms});
}

TEST_F(EcoSystemControllerTest, RefreshesDuringADriveFlowRunOnceAfterItsEnd)
{
    {
        // Two refreshes fall into this flow, the mount's at 2 s and the direct call at 3 s. Both
        // are held back and become one.
        EcoSystemController::FlowGuard flow(*controller);
        mountNotice();
        scheduler.advance(3s);
        controller->refreshDriveInventoryAndUpdateView(); // as the service's "DRMV"
        {
            // Flows nest: the end of the inner guard must not let the held refresh go while the
            // outer one still lives.
            EcoSystemController::FlowGuard inner(*controller); // a flow inside the flow
        }
        scheduler.advance(3s);
        EXPECT_TRUE(refreshes.isEmpty()) << "nothing rebuilt under the flow";
        EXPECT_TRUE(controller->refreshIsHeldBack());
    }
    EXPECT_TRUE(refreshes.isEmpty()) << "not inside the flow's last step either";
    // The held refresh is left to the scheduler when the guard ends, so that it runs after the
    // flow's own code has returned.
    scheduler.advance(1ms);
    EXPECT_EQ(refreshes.size(), 1) << "once, after the flow";
    EXPECT_FALSE(controller->refreshIsHeldBack());
    {
        EcoSystemController::FlowGuard quiet(*controller);
    }
    scheduler.advance(10s);
    EXPECT_EQ(refreshes.size(), 1) << "a flow without a held refresh adds none";
}

TEST_F(EcoSystemControllerTest, AnUnmountOfTheApplicationsOwnVolumeQuits)
{
    const QString bundle = tempPath(QStringLiteral("Kestrove"));
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Resources")));
    platform::ui::MainBundle::setFolder(bundle);
    // The order matters: the folder is still there when the notice arrives and is gone before the
    // wait ends. The controller has to look for its own files after the wait, and then quits
    // instead of refreshing.
    unmountNotice();
    ASSERT_TRUE(QDir(bundle).removeRecursively());
    scheduler.advance(10s);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(refreshes.isEmpty());
}

TEST_F(EcoSystemControllerTest, WakingFromSleepRefreshesTwoSecondsLaterAndTheMainWindowsTabIsLaidOutAgain)
{
    testsupport::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    testsupport::StandInLogind logind(bus, 0);
    const QDBusConnection connection = bus.connect(QStringLiteral("inventory-wake"));
    ASSERT_TRUE(connection.isConnected());
    controller->watchWake(connection);
    RecordingDelegate mainWindow(EcoSystemDelegate::Kind::MainWindow);
    controller->setDelegate(&mainWindow);
    controller->setFFrontParlorTab(3);

    // logind sends true before sleeping and false after waking; the pair must leave exactly one
    // pending timer.
    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    // The signal crosses a real bus, so its arrival is awaited in real time. Once the timer is
    // set, the hand-moved clock counts again.
    ASSERT_TRUE(testsupport::spinUntil([&] { return scheduler.pending() == 1; }, 20000)) << "the wake notice";
    scheduler.advance(1900ms);
    EXPECT_TRUE(refreshes.isEmpty());
    scheduler.advance(100ms);
    EXPECT_EQ(refreshes.size(), 1);
    // A delegate of kind MainWindow also gets selectTab with the front tab; the derived kind in
    // the burst test gets the update alone.
    EXPECT_EQ(mainWindow.calls, (QStringList{QStringLiteral("ecoSystemUpdate"), QStringLiteral("selectTab 3")}))
        << "the rebuild's news, then the tab laid out again";
    EXPECT_EQ(controller->tag(), 3);
}

// Adds a strip with one source and three destinations, two maker drives and a virtual CD, and
// starts with drive1 as the target, so that a click on another item shows whether the target
// moved.
class EcoSystemClickTest : public EcoSystemControllerTest {
protected:
    void SetUp() override
    {
        EcoSystemControllerTest::SetUp();
        inventory.fKvDeviceDict = std::make_shared<DeviceDictionary>();
        inventory.fKvDeviceDict->insert(QStringLiteral("hvsimdisk1"), {drive1});
        inventory.fKvDeviceDict->insert(QStringLiteral("hvsimdisk2"), {drive2});
        inventory.fKvVCDDeviceDict = std::make_shared<DeviceDictionary>();
        inventory.fKvVCDDeviceDict->insert(QStringLiteral("hvsimcd3"), {cd3});
        controller->setInventory(inventory);
        source = std::make_unique<EcoSystemItemController>(record({{"volume", "/"}}), EcoSystemItemController::Side::Source);
        for (const DriveRecordPtr &r : {drive1, drive2, cd3})
            destinations.push_back(std::make_unique<EcoSystemItemController>(r, EcoSystemItemController::Side::Destination));
        // The controller gets bare pointers; the items stay owned by the fixture, whose members
        // outlive the controller destroyed in TearDown().
        controller->setArrayOfSourceItems({source.get()});
        controller->setArrayOfDestinationItems({destinations[0].get(), destinations[1].get(), destinations[2].get()});
        controller->setDelegate(&delegate);
        controller->setFTargetVolumeDict(drive1);
    }
    // A real click: the icon button's action goes through the item's signal.
    static void click(EcoSystemItemController &item) { item.iconButtonClicked(item.fEcoItemButton()); }

    DriveRecordPtr drive1 = record({{"bsdnodename", "hvsimdisk1s1"}, {"volume", "Backup"}, {"bsdname", "hvsimdisk1"},
                                    {"productid", "0A01"}, {"deviceSerialNumber", "HVSIM1"}});
    // Has the form VolumeScan::merge() gives a drive without a mounted volume: no node name, no
    // volume, and a disk name made from "Unknown" and the serial.
    DriveRecordPtr drive2 = record({{"bsdname", "Unknown_HVSIM2"}, {"productid", "0B02"}, {"deviceSerialNumber", "HVSIM2"}});
    DriveRecordPtr cd3 = record({{"bsdnodename", "hvsimcd3"}, {"volume", "Kestrove"}, {"bsdname", "hvsimcd3"},
                                 {"IsWholeMedia IOObjectConformsTo", "CD"}, {"productid", "0B03"}});
    RecordingDelegate delegate{EcoSystemDelegate::Kind::MainWindow};
    std::unique_ptr<EcoSystemItemController> source;
    std::vector<std::unique_ptr<EcoSystemItemController>> destinations;
};

TEST_F(EcoSystemClickTest, ASourceIconChangesNothing)
{
    click(*source);
    EXPECT_EQ(controller->fTargetVolumeDict(), drive1);
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(controller->fSavedItem(), nullptr);
}

TEST_F(EcoSystemClickTest, ARefusedUnlockRestoresTheTargetAndStopsTheNextAutomaticClick)
{
    // A refusal ends the click after the question: no update is sent, and the target that was set
    // before the click is drive1 again.
    delegate.unlockAnswer = -1;
    click(*destinations[1]);
    EXPECT_EQ(controller->fTargetVolumeDict(), drive1);
    EXPECT_FALSE(controller->automaticallySelectItem());
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("unlockDeviceIfNeeded")});
    EXPECT_EQ(controller->fSavedItem(), nullptr);
}

TEST_F(EcoSystemClickTest, ADriveTargetIsAnnouncedAtOnceAVirtualCDFourSecondsLater)
{
    click(*destinations[1]);
    EXPECT_EQ(controller->fTargetVolumeDict(), drive2);
    EXPECT_EQ(controller->fSavedItem(), destinations[1].get());
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("unlockDeviceIfNeeded"), QStringLiteral("ecoSystemUpdate")}));
    EXPECT_EQ(controller->indexOfTargetVolume(), 1u);
    EXPECT_EQ(controller->itemOfTargetVolume(), destinations[1].get());
    // The clicked drive's selected picture; the others' normal ones.
    EXPECT_EQ(destinations[1]->fEcoItemButton()->cell()->image(),
              EcoSystemController::ecoSystemDiskImageWithPID(QStringLiteral("0B02"), 0x40));
    // 0x20 asks for the normal picture and 0x40 for the selected one; the former target has to be
    // set back as well.
    EXPECT_EQ(destinations[0]->fEcoItemButton()->cell()->image(),
              EcoSystemController::ecoSystemDiskImageWithPID(QStringLiteral("0A01"), 0x20));

    delegate.calls.clear();
    click(*destinations[2]);
    EXPECT_EQ(controller->fTargetVolumeDict(), cd3);
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("unlockDeviceIfNeeded")});
    scheduler.advance(3999ms);
    EXPECT_EQ(delegate.calls.size(), 1);
    scheduler.advance(1ms);
    EXPECT_EQ(delegate.calls.last(), QStringLiteral("ecoSystemUpdate"));
    EXPECT_EQ(controller->indexOfTargetVolume(), EcoSystemController::kNotFound) << "a virtual CD has no serial here";

    // Unlocked: the first destination becomes the saved item, no update yet (a mount follows).
    delegate.calls.clear();
    delegate.unlockAnswer = 1;
    click(*destinations[1]);
    EXPECT_EQ(controller->fSavedItem(), destinations[0].get());
    EXPECT_EQ(delegate.calls, QStringList{QStringLiteral("unlockDeviceIfNeeded")});
}

TEST_F(EcoSystemClickTest, TheSingleDestinationIsClickedAfterAnUnmountOnTheHomeScreen)
{
    controller->setArrayOfDestinationItems({destinations[1].get()});
    unmountNotice();
    // Exactly the length of the pause: the automatic click comes at its end and moves the target
    // from drive1 to drive2, the only destination left in the strip.
    scheduler.advance(2000ms);
    EXPECT_EQ(controller->fTargetVolumeDict(), drive2);
    EXPECT_EQ(delegate.calls, (QStringList{QStringLiteral("unlockDeviceIfNeeded"), QStringLiteral("ecoSystemUpdate")}));
}

TEST_F(EcoSystemClickTest, ScrollingWrapsOverTheMakerDrives)
{
    auto four = std::make_shared<DeviceDictionary>();
    for (int i = 1; i <= 4; ++i)
        four->insert(QStringLiteral("hvsimdisk%1").arg(i), {record({{"volume", "V"}})});
    inventory.fKvDeviceDict = four;
    controller->setInventory(inventory);
    // With four drives the index runs 1, 2, 3 and back to 0; one step left from there gives 3.
    for (int i = 0; i < 4; ++i)
        controller->doScrollRightAction(nullptr);
    EXPECT_EQ(controller->indexOfFirstItem(), 0u);
    controller->doScrollLeftAction(nullptr);
    EXPECT_EQ(controller->indexOfFirstItem(), 3u);
    EXPECT_EQ(controller->fEcoSystemView()->slides(), (QList<int>{0, 0, 0, 0, 1}));

    // The scroll buttons reach the controller through their action.
    controller->setIndexOfFirstItem(0);
    // Calls the slot by name on the button's target, so a renamed slot or a missing target shows
    // up here and not at compile time.
    QMetaObject::invokeMethod(controller->scrollRightButton()->cell()->target(), "doScrollRightAction", Q_ARG(QObject *, nullptr));
    EXPECT_EQ(controller->indexOfFirstItem(), 1u);

    // No maker drive: the index stays 0 both ways.
    inventory.fKvDeviceDict = std::make_shared<DeviceDictionary>();
    controller->setInventory(inventory);
    // With no drives there is no range to wrap in, and the index must not become negative or 1.
    controller->bumpIndexOfFirstItemUp();
    EXPECT_EQ(controller->indexOfFirstItem(), 0u);
    controller->bumpIndexOfFirstItemDown();
    EXPECT_EQ(controller->indexOfFirstItem(), 0u);
}

TEST_F(EcoSystemClickTest, LookUpsBySerialAndSavedItem)
{
    EXPECT_EQ(controller->volumeDictWithSerialNumber(QStringLiteral("HVSIM2")), drive2);
    EXPECT_EQ(controller->volumeDictWithSerialNumber(QString()), nullptr);
    EXPECT_EQ(controller->indexOfSavedItem(), EcoSystemController::kNotFound);
    controller->setFSavedItem(destinations[0].get());
    EXPECT_EQ(controller->indexOfSavedItem(), 0u);
    EXPECT_TRUE(controller->savedButtonVolumeStillMounted());
    EXPECT_TRUE(controller->savedButtonDeviceStillMounted());
    EXPECT_EQ(controller->unlockedAssociatedVolumeOfVCD(drive1), nullptr) << "not a virtual CD";
    EXPECT_EQ(controller->buttonOfTargetVolume(), destinations[0]->fEcoItemButton());
}

TEST_F(EcoSystemControllerTest, ThePartnerGaugeIsTheOtherRegistrysUnderTheSameKeys)
{
    // Installs the controller's lookup as the partner hook. The hook is static and captures this
    // fixture, so it is cleared at the end of the test.
    ViewsHooks::partnerGauge = [this](const GaugeView *gauge) { return controller->findAssociatedGaugeView(gauge); };
    GaugeView *destination = GaugeRegistry::sharedDictOfDestinationGaugeViews().gaugeFor(QStringLiteral("HVSIM1"), QStringLiteral("Backup"));
    GaugeView *source = GaugeRegistry::sharedDictOfSourceGaugeViews().gaugeFor(QStringLiteral("HVSIM1"), QStringLiteral("Backup"));
    GaugeView *lone = GaugeRegistry::sharedDictOfDestinationGaugeViews().gaugeFor(QStringLiteral("HVSIM2"), QStringLiteral("Photos"));
    EXPECT_EQ(GaugeRegistry::sharedDictOfDestinationGaugeViews().gaugeFor(QStringLiteral("HVSIM1"), QStringLiteral("Backup")), destination)
        << "the same gauge every time";
    EXPECT_EQ(ViewsHooks::partnerGaugeOf(destination), source);
    EXPECT_EQ(ViewsHooks::partnerGaugeOf(source), destination);
    EXPECT_EQ(ViewsHooks::partnerGaugeOf(lone), nullptr);
    // Belongs to neither registry and so has no keys to look up.
    GaugeView stranger;
    EXPECT_EQ(ViewsHooks::partnerGaugeOf(&stranger), nullptr);
    ViewsHooks::partnerGauge = nullptr;
}

// Lays out a virtual CD in the temporary folder. The target names the CD's disk, hvsimcd1; under
// that key the inventory holds the CD's record, and its mount point leads to
// extras/VCDVersion.xml.
class VcdVersionTest : public EcoSystemControllerTest {
protected:
    void SetUp() override
    {
        EcoSystemControllerTest::SetUp();
        cdFolder = tempPath(QStringLiteral("media/Kestrove"));
        ASSERT_TRUE(QDir().mkpath(cdFolder + QStringLiteral("/extras")));
        inventory.fKvVCDDeviceDict = std::make_shared<DeviceDictionary>();
        inventory.fKvVCDDeviceDict->insert(QStringLiteral("hvsimcd1"),
                                           {DriveRecord::make({{QStringLiteral("mountpoint"), cdFolder}})});
        controller->setInventory(inventory);
        controller->setFTargetVolumeDict(DriveRecord::make({{QStringLiteral("cdbsdname"), QStringLiteral("hvsimcd1")}}));
    }
    void write(const QByteArray &bytes, const QString &name = QStringLiteral("extras/VCDVersion.xml"))
    {
        QFile file(cdFolder + QLatin1Char('/') + name);
        // Truncate makes each call replace the earlier file, so a test can try one content after
        // another.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QString cdFolder;
};

TEST_F(VcdVersionTest, TheVersionOfTheFirstVersionElementUnderTheRoot)
{
    EXPECT_EQ(controller->vcdVersion(), QString()) << "no file";
    write("<?xml version=\"1.0\"?><vcd><version Value=\"2.1.7\"/><version Value=\"9\"/></vcd>");
    EXPECT_EQ(controller->vcdVersion(), QStringLiteral("2.1.7"));
    write("<vcd><other><version Value=\"1\"/></other></vcd>");
    EXPECT_EQ(controller->vcdVersion(), QString()) << "not under the root";
    write("<vcd><version/></vcd>");
    EXPECT_EQ(controller->vcdVersion(), QString());
    // The Value is readable before the text breaks off, but a document that does not end properly
    // gives no version.
    write("<vcd><version Value=\"1\">");
    EXPECT_EQ(controller->vcdVersion(), QString()) << "malformed";
    controller->setFTargetVolumeDict(DriveRecord::make());
    EXPECT_EQ(controller->vcdVersion(), QString()) << "a target without a virtual CD";
}

TEST_F(VcdVersionTest, HostileFilesGiveNothing)
{
    // Entities.
    write("<?xml version=\"1.0\"?><!DOCTYPE vcd [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
          "<vcd><version Value=\"&b;\"/></vcd>");
    // Expanded, the entity would read as 5 × 10 = 50 letters; the file yields an empty version
    // instead.
    EXPECT_EQ(controller->vcdVersion(), QString());
    write("<!DOCTYPE vcd SYSTEM \"file:///etc/passwd\"><vcd><version Value=\"1\"/></vcd>");
    EXPECT_EQ(controller->vcdVersion(), QString());
    // 10 MB.
    write("<vcd><version Value=\"1\"/>" + QByteArray(10 * 1024 * 1024, ' ') + "</vcd>");
    // The content is well formed and the version stands at the start, so it is the size of the
    // padding that makes the answer empty.
    EXPECT_EQ(controller->vcdVersion(), QString());
    // A link as the file, and as its folder.
    write("<vcd><version Value=\"3\"/></vcd>", QStringLiteral("real.xml"));
    // QFile::link() does not replace an existing file, so the ordinary one has to go first.
    QFile::remove(cdFolder + QStringLiteral("/extras/VCDVersion.xml"));
    ASSERT_TRUE(QFile::link(cdFolder + QStringLiteral("/real.xml"), cdFolder + QStringLiteral("/extras/VCDVersion.xml")));
    EXPECT_EQ(controller->vcdVersion(), QString());
    ASSERT_TRUE(QDir(cdFolder + QStringLiteral("/extras")).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(cdFolder + QStringLiteral("/elsewhere")));
    write("<vcd><version Value=\"3\"/></vcd>", QStringLiteral("elsewhere/VCDVersion.xml"));
    ASSERT_TRUE(QFile::link(cdFolder + QStringLiteral("/elsewhere"), cdFolder + QStringLiteral("/extras")));
    // Here the file is an ordinary one and only its folder is a link, so the folder has to be
    // checked as well.
    EXPECT_EQ(controller->vcdVersion(), QString());
}

TEST(EcoSystemPicturesTest, EachModelHasItsPictureAtItsSize)
{
    testsupport::ensureWidgetApplication();
    // The state picks the picture: 0x20 the normal one, 0x40 and 2 the selected one. "FFFF" with
    // 0x40 shows that the generic picture has no selected form.
    struct Case {
        const char *pid;
        int state;
        const char *name;
    } cases[] = {
        {"0A01", 0x20, "ImageDeskvaultCorva138x105.png"},   {"0A01", 0x40, "ImageDeskvaultCorva138x105_Selected.png"},
        {"0A02", 0x20, "ImageDeskvaultZenthe138x105.png"},  {"0A03", 2, "ImageDeskvaultLumara138x105_Selected.png"},
        {"0B01", 0x20, "ImageRoamcaseCorva138x105.png"},    {"0B02", 0x20, "ImageRoamcaseZenthe138x105.png"},
        {"0B03", 0x40, "ImageRoamcaseLumara138x105_Selected.png"}, {"0C01", 0x20, "ImageRoamcaseCorva138x105.png"},
        {"FFFF", 0x40, "generic-external.png"},             {"", 0x20, "generic-external.png"},
    };
    for (const Case &c : cases) {
        const QString pid = QString::fromLatin1(c.pid);
        const unsigned index = hvui::DriveModelTable::built().productIndex(pid);
        // An id missing from this build's table is skipped, apart from the two that stand for an
        // unknown drive and must give the generic picture.
        if (index == 0 && !pid.isEmpty() && pid != QStringLiteral("FFFF"))
            continue; // a build with other ids
        EXPECT_EQ(EcoSystemController::ecoSystemDiskImageNameWithPID(pid, c.state), QString::fromLatin1(c.name)) << c.pid;
        EXPECT_EQ(EcoSystemController::ecoSystemDiskImageWithPID(pid, c.state).size(), QSize(138, 105)) << c.pid;
    }
    // The table's two words: index 4 has the generic picture, index 9 a portable one.
    const QStringList keys = hvui::DriveModelTable::built().keys();
    // Stops the test unless there are nine keys, since at(8) needs them. Position n holds the key
    // of model n + 1, so at(3) is model 4 and at(8) model 9; Util::largeDiskImageName() gives
    // these two the generic and the Lumara picture as well.
    ASSERT_EQ(keys.size(), 9);
    EXPECT_EQ(EcoSystemController::ecoSystemDiskImageNameWithPID(keys.at(3), 0x40), QStringLiteral("generic-external.png"));
    EXPECT_EQ(EcoSystemController::ecoSystemDiskImageNameWithPID(keys.at(8), 0x20), QStringLiteral("ImageRoamcaseLumara138x105.png"));
    const QImage arrow(QStringLiteral(":/inventory/ecosystem-arrow.png"));
    EXPECT_EQ(arrow.size(), QSize(40, 35));
}

} // namespace

namespace {

// The gauges the screens ask the inventory for: the target's visible pair, a volume's first gauge
// in sorted drive order, and the hover areas of the gauges the strip shows.
TEST_F(EcoSystemClickTest, TheTargetsGaugesAndAVolumesFirstGaugeComeFromTheItemsAndRegistries)
{
    EXPECT_EQ(controller->visibleTargetDestinationGauge(), destinations[0]->visibleDestinationGauge());
    EXPECT_EQ(controller->visibleTargetSourceGauge(), destinations[0]->visibleSourceGauge());
    controller->setFTargetVolumeDict(drive2);
    EXPECT_EQ(controller->visibleTargetDestinationGauge(), destinations[1]->visibleDestinationGauge());
    controller->setFTargetVolumeDict(nullptr);
    EXPECT_EQ(controller->visibleTargetDestinationGauge(), nullptr);

    // "Shared" under two drives: the first in sorted order of the drive keys.
    auto later = std::make_unique<EcoSystemItemController>(
        record({{"deviceSerialNumber", "ZZ-GAUGE-2"}, {"volume", "SharedName"}}), EcoSystemItemController::Side::Destination);
    // Made second although its serial sorts first, so an answer in order of creation would fail.
    auto earlier = std::make_unique<EcoSystemItemController>(
        record({{"deviceSerialNumber", "AA-GAUGE-1"}, {"volume", "SharedName"}}), EcoSystemItemController::Side::Destination);
    EXPECT_EQ(EcoSystemController::destinationGaugeOfVolume(QStringLiteral("SharedName")), earlier->visibleDestinationGauge());
    EXPECT_EQ(EcoSystemController::sourceGaugeOfVolume(QStringLiteral("SharedName")), earlier->visibleSourceGauge());
    EXPECT_EQ(EcoSystemController::destinationGaugeOfVolume(QStringLiteral("NoSuchVolume")), nullptr);

    // Tracking areas: only the strip's shown gauges.
    EcoSystemView *strip = controller->fEcoSystemView();
    // Both items stand in the strip, so only shown or hidden decides which gauge gets its tracking
    // areas.
    strip->setFArrayOfDestinationDiskButtons({later.get(), earlier.get()});
    GaugeView *shown = later->visibleDestinationGauge();
    GaugeView *hidden = earlier->visibleDestinationGauge();
    shown->show();
    hidden->hide();
    // Tracking is switched off first, so a tag other than 0 afterwards can only come from the
    // reset.
    for (GaugeElementView *element : shown->gaugeElement())
        element->enableTracking(false);
    for (GaugeElementView *element : hidden->gaugeElement())
        element->enableTracking(false);
    EcoSystemController::resetGaugeTrackingRectsOf(strip);
    for (GaugeElementView *element : shown->gaugeElement())
        EXPECT_NE(element->trackingTag(), 0);
    for (GaugeElementView *element : hidden->gaugeElement())
        EXPECT_EQ(element->trackingTag(), 0);
    // The strip holds bare pointers to two local items and is emptied before they are destroyed.
    strip->setFArrayOfDestinationDiskButtons({});
    // A widget deletes its children with itself. The registries keep handing out these gauges, so
    // they are taken out of their parents before the items go.
    for (GaugeView *gauge : {shown, hidden, destinations[0]->visibleSourceGauge()})
        if (gauge)
            gauge->setParent(nullptr);
}

} // namespace

namespace {

// Icon centres by screen state, and how many icons the inventory counts.
TEST_F(EcoSystemControllerTest, IconCentresFollowTheScreenState)
{
    struct Case {
        int state;
        qreal width;
        int destinations;
        QList<qreal> xs;
    };
    // State 0 gives one point more than there are destinations, 190 apart: 106, 296, 486, 676.
    // States 21 and 24 place two icons 93 to each side of the middle, at counts of 3 and 0: 400 ±
    // 93 for a width of 800, 300 ± 93 for 600. States with an empty list, -1 among them, show no
    // icons.
    const Case cases[] = {
        {0, 800, 3, {106, 296, 486, 676}},
        {1, 800, 1, {190, 461}},
        {18, 800, 1, {190, 690}},
        {2, 800, 1, {170, 630}},
        {3, 800, 1, {178, 696}},
        {9, 800, 1, {178, 435}},
        {21, 800, 3, {307, 493}},
        {24, 600, 0, {207, 393}},
        {23, 800, 2, {185, 676}},
        {22, 800, 1, {185, 442}},
        {16, 800, 3, {}},
        {17, 800, 3, {}},
        {26, 800, 3, {}},
        {-1, 800, 3, {}},
    };
    for (const Case &c : cases) {
        QList<qreal> xs;
        for (const QPointF &p : EcoSystemController::imageCenterPoints(c.state, c.width, c.destinations)) {
            xs.append(p.x());
            EXPECT_EQ(p.y(), 0);
        }
        EXPECT_EQ(xs, c.xs) << "state " << c.state;
    }

    // Every maker drive counts, also beyond the three shown; on the first-run window a virtual CD
    // alone counts as one.
    inventory.fKvDeviceDict = std::make_shared<DeviceDictionary>();
    for (const char *serial : {"C0", "C1", "C2", "C3"})
        inventory.fKvDeviceDict->insert(QStringLiteral("hvsimdisk") + QLatin1String(serial), {record({{"deviceSerialNumber", serial}})});
    controller->setInventory(inventory);
    // Sets the width that most of the cases above use; state 0 is chosen next because its point
    // count follows the number of drives.
    controller->fEcoSystemView()->resize(800, 380);
    controller->setFDelegateState(0);
    controller->setImagePlacement();
    EXPECT_EQ(controller->fEcoSystemView()->fArrayOfImageCenterPoints().size(), 5);

    inventory.fKvDeviceDict = std::make_shared<DeviceDictionary>();
    inventory.fKvVCDDeviceDict = std::make_shared<DeviceDictionary>();
    inventory.fKvVCDDeviceDict->insert(QStringLiteral("hvsimcd1"), {record({{"volume", "Kestrove"}})});
    controller->setInventory(inventory);
    RecordingDelegate firstRun{EcoSystemDelegate::Kind::FirstRun};
    RecordingDelegate mainWindow{EcoSystemDelegate::Kind::MainWindow};
    controller->setDelegate(&firstRun);
    controller->setImagePlacement();
    // The source and the one virtual CD; with the main window as delegate the same inventory gives
    // the source alone.
    EXPECT_EQ(controller->fEcoSystemView()->fArrayOfImageCenterPoints().size(), 2);
    controller->setDelegate(&mainWindow);
    controller->setImagePlacement();
    EXPECT_EQ(controller->fEcoSystemView()->fArrayOfImageCenterPoints().size(), 1);
    // Both delegates are locals, and the controller lives on until TearDown(), so its pointer is
    // cleared here.
    controller->setDelegate(nullptr);
}

} // namespace
