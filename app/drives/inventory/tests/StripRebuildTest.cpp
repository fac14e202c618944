// The strip's rebuild by screen state: which items it makes and in what order, their pictures and
// pop-ups, the saved item, the arrow, the icon centres, the gauges' location ids, the delegate's
// calls and the main window's automatic click; the number of batteries that picks the source's
// picture.

#include "app/drives/inventory/BatteryCount.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/tests/InventoryTestDoubles.h"

#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/views/gauges/GaugeView.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/SystemSound.h"
#include "testsupport/Paths.h"
#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"
#include "uikit/DriveModelTable.h"
#include "uikit/HVStaticMethods.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace hvapp;
using namespace hvapp::testing;

namespace {

// Counts from one: pid(5) is the fifth key of the table, value(4) of the list. An index outside
// the table gives an empty string instead of stopping the test, so SetUp asserts the nine keys
// first.
QString pid(int index) { return hvui::DriveModelTable::built().keys().value(index - 1); }

// One record stands for one volume, not one drive. Two calls with the same disk and serial but
// different partitions describe two volumes of one drive: disk 1 with partition 2 gives the node
// hvsimdisk1s2 on the disk hvsimdisk1. The tests file the records under that disk name.
DriveRecordPtr volumeRecord(int disk, const QString &serial, const QString &name, int partition = 1, int model = 5)
{
    const QString whole = QStringLiteral("hvsimdisk%1").arg(disk);
    // The first arg puts the disk name in %1; as that name has no place marker of its own, the
    // second arg lands in %2.
    return DriveRecord::make(QVariantMap{{QStringLiteral("bsdnodename"), QStringLiteral("%1s%2").arg(whole).arg(partition)},
                                         {QStringLiteral("volume"), name},
                                         {QStringLiteral("mountpoint"), QString(QStringLiteral("/media/") + name)},
                                         {QStringLiteral("bsdname"), whole},
                                         {QStringLiteral("productid"), pid(model)},
                                         {QStringLiteral("deviceSerialNumber"), serial}});
}

// A maker drive without a mounted volume (locked), as the merge files it.
DriveRecordPtr lockedRecord(const QString &serial, int model = 5)
{
    // The record has no node, volume or mount point. The drive is known by its serial alone, which
    // is also the tail of the made-up disk name: HVSIM2 gives Unknown_HVSIM2.
    return DriveRecord::make(QVariantMap{{QStringLiteral("bsdname"), QString(QStringLiteral("Unknown_") + serial)},
                              {QStringLiteral("IsWholeMedia IOObjectGetClass"), QStringLiteral("IOMedia")},
                              {QStringLiteral("productid"), pid(model)},
                              {QStringLiteral("deviceSerialNumber"), serial}});
}

// An item without a record adds a dash, so the list keeps one entry per item and a missing record
// shows as a wrong value in its place.
QStringList serialsOf(const QList<EcoSystemItemController *> &items)
{
    QStringList serials;
    for (EcoSystemItemController *item : items)
        serials << (item->identifier() ? item->identifier()->string(QStringLiteral("deviceSerialNumber")) : QStringLiteral("-"));
    return serials;
}

// Reads the pop-up in its own order, so a comparison checks the order as well as the names. A
// drive without volumes gives the one title "empty".
QStringList titlesOf(const EcoSystemItemController *item)
{
    QStringList titles;
    for (int i = 0; i < item->popupVolumeButton()->count(); ++i)
        titles << item->popupVolumeButton()->itemText(i);
    return titles;
}

// Drives one controller by hand. A test fills inventory, and rebuild gives it to the controller
// and redraws at once; a refresh after a mount or unmount asks the passes instead, which return
// the same inventory. Disk notices come from the fake watcher and the delayed refresh from the
// manual scheduler, so the test decides when they happen. The controller stays the same between
// rebuilds: saved item, target and mount state carry over.
class StripRebuildTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        // pid() counts into this table, so a change in its size stops the test here and not later
        // in a comparison of empty product ids.
        ASSERT_EQ(hvui::DriveModelTable::built().keys().size(), 9);
        watcher = std::make_shared<testsupport::FakeDiskWatcher>();
        controller = std::make_unique<EcoSystemController>(scheduler, watcher);
        // The lambda reads the member when it is called, not now, and returns a copy. A drive
        // taken out of inventory later in a test is therefore gone for the next refresh too.
        controller->setPasses([this] { return inventory; });
        // The icon centres checked in the first-run test belong to this width: 307 and 493, each
        // 93 away from the middle at 400.
        controller->fEcoSystemView()->resize(800, 380);
        // Empty, not null, because addDrive inserts through the pointer. The dictionary of virtual
        // CDs is left unset; the test that needs one makes it.
        inventory.fKvDeviceDict = std::make_shared<DeviceDictionary>();
        inventory.fNonKvDeviceDict = std::make_shared<DeviceDictionary>();
        // The root's record has "/" as its volume and the drive's name in a field of its own. The
        // source item is expected to show the second.
        inventory.fBootVolumeDict = DriveRecord::make({{QStringLiteral("volume"), QStringLiteral("/")},
                                                      {QStringLiteral("bootdrivename"), QStringLiteral("System Disk")},
                                                      {QStringLiteral("mountpoint"), QStringLiteral("/")}});
        // setHook hands back the hook it replaces, which TearDown needs. The new hook captures
        // this fixture, so it must be taken out before the fixture goes.
        previousSound = platform::ui::SystemSound::setHook([this](const QString &name) { sounds << name; });
    }
    void TearDown() override
    {
        // The controller is ended here while the delegates still exist. They are declared after
        // it, so member destruction alone would end them first.
        platform::ui::SystemSound::setHook(previousSound);
        controller.reset();
        TempDirTest::TearDown();
    }
    // Several records in one call are the volumes of one drive. A drive without a mounted volume
    // goes under its Unknown_ name, as in the merged inventory.
    void addDrive(const QString &disk, const DriveRecordList &records) { inventory.fKvDeviceDict->insert(disk, records); }
    // Sets inventory, delegate and state before updateView, which works from them. It leaves the
    // delegate's recorded calls alone, so a test that compares the calls of a later rebuild clears
    // them first.
    void rebuild(int state, EcoSystemDelegate *delegate)
    {
        controller->setInventory(inventory);
        controller->setDelegate(delegate);
        controller->setFDelegateState(state);
        controller->updateView();
    }
    QList<EcoSystemItemController *> shown() const { return controller->fEcoSystemView()->fArrayOfDestinationDiskButtons(); }
    QImage buttonImage(const EcoSystemItemController *item) const { return item->fEcoItemButton()->cell()->image(); }

    ManualScheduler scheduler;
    std::shared_ptr<testsupport::FakeDiskWatcher> watcher;
    std::unique_ptr<EcoSystemController> controller;
    DriveInventory inventory;
    // The sound names the hook received, in order. Nothing clears the list within a test, so a
    // comparison covers the whole test up to that point.
    QStringList sounds;
    platform::ui::SystemSound::Hook previousSound;
    // One recorder per kind, since the kind changes what the strip does by itself: with a single
    // drive the main window gets an automatic click, this kind gets none.
    RecordingDelegate other{EcoSystemDelegate::Kind::Other};
    RecordingDelegate mainWindow{EcoSystemDelegate::Kind::MainWindow};
    RecordingDelegate firstRun{EcoSystemDelegate::Kind::FirstRun};
};

TEST_F(StripRebuildTest, HomeShowsTheFirstThreeKeysSortedBySerialThenRotated)
{
    // Keys in order 1 2 3 4; serials so that the serial order differs from the keys'.
    addDrive(QStringLiteral("hvsimdisk1"), {volumeRecord(1, QStringLiteral("S3"), QStringLiteral("Gamma"))});
    addDrive(QStringLiteral("hvsimdisk2"), {volumeRecord(2, QStringLiteral("S1"), QStringLiteral("Alpha"))});
    addDrive(QStringLiteral("hvsimdisk3"), {volumeRecord(3, QStringLiteral("S2"), QStringLiteral("Beta"))});
    // The smallest serial sits under the fourth key. Taking three keys first leaves S3, S1, S2,
    // which sort to S1, S2, S3; sorting all four first would have put S0 into the strip.
    addDrive(QStringLiteral("hvsimdisk4"), {volumeRecord(4, QStringLiteral("S0"), QStringLiteral("Delta"))});

    rebuild(0, &other);
    EXPECT_EQ(serialsOf(shown()), (QStringList{QStringLiteral("S1"), QStringLiteral("S2"), QStringLiteral("S3")}));
    EXPECT_EQ(serialsOf(controller->arrayOfDestinationItems()), serialsOf(shown()));
    // Four maker drives and this computer make five centres, though the strip has only three
    // destination items.
    EXPECT_EQ(controller->fEcoSystemView()->fArrayOfImageCenterPoints().size(), 5) << "every maker drive counts";
    // Each drive other than the saved one became the saved item in turn: the last key's.
    ASSERT_TRUE(controller->fSavedItem());
    EXPECT_EQ(controller->fSavedItem()->identifier()->string(QStringLiteral("deviceSerialNumber")), QStringLiteral("S2"));
    for (EcoSystemItemController *item : shown()) {
        EXPECT_EQ(item->view()->parentWidget(), controller->fEcoSystemView());
        EXPECT_FALSE(item->view()->isHidden());
        EXPECT_EQ(buttonImage(item), EcoSystemController::ecoSystemDiskImageWithPID(pid(5), 0x20));
        EXPECT_EQ(item->deviceNameTF()->text(), hvui::HVStaticMethods::productNameByPID(pid(5)));
        EXPECT_EQ(item->visibleDestinationGauge()->uiLocationID(), 0);
    }
    EXPECT_TRUE(controller->arrowImageView()->isHidden());
    EXPECT_EQ(other.calls, QStringList{QStringLiteral("ecoSystemUpdate")});

    // Scrolled by one: C A B. The second rebuild's items hold the first's gauges.
    QMap<QString, GaugeView *> gauges;
    QMap<QString, GaugeDictionaryPtr> dictionaries;
    // A QPointer turns null when its item is destroyed, so the test can tell kept items from
    // deleted ones without touching freed memory.
    QList<QPointer<EcoSystemItemController>> first;
    for (EcoSystemItemController *item : shown()) {
        const QString serial = item->identifier()->string(QStringLiteral("deviceSerialNumber"));
        gauges.insert(serial, item->visibleDestinationGauge());
        dictionaries.insert(serial, item->dictOfDestinationGauges());
        first.append(item);
    }
    // Index 1 moves the last of the three to the front: S1, S2, S3 becomes S3, S1, S2. The drives
    // stay the same, so the gauges noted above can be looked up by serial.
    controller->setIndexOfFirstItem(1);
    rebuild(0, &other);
    EXPECT_EQ(serialsOf(shown()), (QStringList{QStringLiteral("S3"), QStringLiteral("S1"), QStringLiteral("S2")}));
    for (EcoSystemItemController *item : shown()) {
        const QString serial = item->identifier()->string(QStringLiteral("deviceSerialNumber"));
        // The old items still exist at this point, as the next loop asserts, so a new item cannot
        // sit at an old one's address and confuse this check.
        EXPECT_FALSE(first.contains(item)) << "new items";
        EXPECT_EQ(item->visibleDestinationGauge(), gauges.value(serial)) << serial.toStdString();
        EXPECT_EQ(item->dictOfDestinationGauges(), dictionaries.value(serial));
    }
    // The first rebuild's items left the strip; their gauges are hidden, not gone.
    for (const QPointer<EcoSystemItemController> &item : first) {
        ASSERT_TRUE(item) << "kept until the next rebuild";
        EXPECT_EQ(item->view()->parentWidget(), nullptr);
    }
    for (GaugeView *gauge : gauges)
        EXPECT_EQ(gauge->parentWidget(), controller->fEcoSystemView()) << "adopted again by the new items";
    rebuild(0, &other);
    for (const QPointer<EcoSystemItemController> &item : first)
        EXPECT_FALSE(item) << "gone two rebuilds later: none is the saved item";
}

TEST_F(StripRebuildTest, TheSavedDriveKeepsItsVolumeAndALockedOneShowsEmpty)
{
    // The saved drive's second volume: the selected picture and that volume in the pop-up.
    const DriveRecordPtr photos = volumeRecord(1, QStringLiteral("S1"), QStringLiteral("Photos"), 2, 2);
    // Photos is filed first yet comes second in the pop-up, so the titles do not follow the order
    // of the records.
    addDrive(QStringLiteral("hvsimdisk1"), {photos, volumeRecord(1, QStringLiteral("S1"), QStringLiteral("Backup"), 1, 2)});
    // The controller is given the address of an item on the test's stack. The last line therefore
    // clears the saved item before chosen and lockedItem go out of scope; TearDown would come too
    // late for that.
    EcoSystemItemController chosen(photos, EcoSystemItemController::Side::Destination);
    controller->setFSavedItem(&chosen);
    rebuild(0, &other);
    ASSERT_EQ(shown().size(), 1);
    EcoSystemItemController *item = shown().first();
    EXPECT_EQ(item->identifier(), photos);
    EXPECT_EQ(buttonImage(item), EcoSystemController::ecoSystemDiskImageWithPID(pid(2), 0x40));
    EXPECT_EQ(titlesOf(item), (QStringList{QStringLiteral("Backup"), QStringLiteral("Photos")}));
    EXPECT_EQ(item->popupVolumeButton()->currentText(), QStringLiteral("Photos"));
    EXPECT_EQ(controller->fSavedItem(), &chosen) << "the saved item is not changed";

    // A locked drive (no volume) as the saved item: the normal picture and "empty".
    inventory.fKvDeviceDict = std::make_shared<DeviceDictionary>();
    const DriveRecordPtr locked = lockedRecord(QStringLiteral("HVSIM2"), 6);
    addDrive(QStringLiteral("Unknown_HVSIM2"), {locked});
    EcoSystemItemController lockedItem(locked, EcoSystemItemController::Side::Destination);
    controller->setFSavedItem(&lockedItem);
    rebuild(0, &other);
    ASSERT_EQ(shown().size(), 1);
    item = shown().first();
    EXPECT_EQ(item->identifier(), locked);
    EXPECT_EQ(buttonImage(item), EcoSystemController::ecoSystemDiskImageWithPID(pid(6), 0x20));
    EXPECT_EQ(titlesOf(item), QStringList{QStringLiteral("empty")});
    EXPECT_EQ(item->volumeNameTF()->text(), QString());
    // Its gauges are filed under its serial, with no path to read.
    EXPECT_EQ(item->visibleDestinationGauge()->volumePath(), QStringLiteral("unknown"));
    controller->setFSavedItem(nullptr);
}

TEST_F(StripRebuildTest, TheMainWindowClicksTheOneDriveUnlessAnUnlockWasRefused)
{
    const DriveRecordPtr backup = volumeRecord(1, QStringLiteral("S1"), QStringLiteral("Backup"));
    addDrive(QStringLiteral("hvsimdisk1"), {backup});
    rebuild(0, &mainWindow);
    // The first update ends the rebuild itself. The unlock question and the second update come
    // from the click that the controller then makes on the only icon.
    EXPECT_EQ(mainWindow.calls,
              (QStringList{QStringLiteral("ecoSystemUpdate"), QStringLiteral("unlockDeviceIfNeeded"), QStringLiteral("ecoSystemUpdate")}));
    EXPECT_EQ(controller->fTargetVolumeDict(), backup) << "the click chose the drive";
    EXPECT_EQ(buttonImage(shown().first()), EcoSystemController::ecoSystemDiskImageWithPID(pid(5), 0x40));

    // The user refuses the unlock of a click: no automatic click at the next rebuild, and the
    // flag is back afterwards.
    mainWindow.unlockAnswer = -1;
    // With -1 the delegate answers that the unlock was refused. The click goes through the
    // button's cell, so the controller handles it as it does a user's click and turns the
    // automatic selection off.
    shown().first()->fEcoItemButton()->cell()->performClick(shown().first()->fEcoItemButton());
    EXPECT_FALSE(controller->automaticallySelectItem());
    // Otherwise the calls of the first rebuild and of the click would mix with those of the
    // rebuild being checked.
    mainWindow.calls.clear();
    rebuild(0, &mainWindow);
    EXPECT_EQ(mainWindow.calls, QStringList{QStringLiteral("ecoSystemUpdate")});
    EXPECT_TRUE(controller->automaticallySelectItem());

    // Another window is never clicked for.
    rebuild(0, &other);
    EXPECT_EQ(other.calls, QStringList{QStringLiteral("ecoSystemUpdate")});
}

TEST_F(StripRebuildTest, ScreenStatesGiveTheirArrowItemsCentresAndGaugeLocations)
{
    const DriveRecordPtr backup = volumeRecord(1, QStringLiteral("S1"), QStringLiteral("Backup"));
    addDrive(QStringLiteral("hvsimdisk1"), {backup});
    // Screens that show a single drive start from the target, so it is set before the first case.
    controller->setFTargetVolumeDict(backup);
    struct Case {
        int state;
        const char *arrow; // null: hidden
        // Destination items only; the source is not counted.
        int items;
        // Counts the source's centre as well, so one drive gives 2. The screens with 0 have no
        // centres at all, not even for the source.
        int centres;
        // In these cases either the state's own number, as 18 for state 18, or -99.
        int location;
    } cases[] = {
        {0, nullptr, 1, 2, 0},
        {1, "ecosystem-arrow_backup_short.png", 1, 2, 1},
        {2, "ecosystem-arrow_retrieve_long.png", 1, 2, -99},
        {18, "ecosystem-arrow_backup_long.png", 1, 2, 18},
        {9, nullptr, 1, 2, -99},
        {21, nullptr, 1, 2, -99},
        {22, "ecosystem-arrow_backup_short.png", 1, 2, 22},
        {23, "ecosystem-arrow_backup_long.png", 1, 2, 23},
        {24, nullptr, 1, 2, -99},
        {16, nullptr, 0, 0, -99},
        {17, nullptr, 0, 0, -99},
        {26, nullptr, 0, 0, -99},
        {28, nullptr, 0, 0, -99},
    };
    for (const Case &c : cases) {
        QLabel *arrow = controller->arrowImageView();
        // Shown before each rebuild, so that a hidden arrow is this rebuild's doing and not left
        // over from an earlier case.
        arrow->show();
        rebuild(c.state, &other);
        EXPECT_EQ(shown().size(), c.items) << c.state;
        EXPECT_EQ(controller->fEcoSystemView()->fArrayOfImageCenterPoints().size(), c.centres) << c.state;
        if (c.arrow) {
            EXPECT_FALSE(arrow->isHidden()) << c.state;
            // Both sides go to one format before the comparison: a picture that went through a
            // pixmap may come back in another format, and images of different formats do not
            // compare equal.
            EXPECT_EQ(arrow->pixmap().toImage().convertToFormat(QImage::Format_ARGB32),
                      QImage(QStringLiteral(":/inventory/") + QLatin1String(c.arrow)).convertToFormat(QImage::Format_ARGB32))
                << c.state;
        } else {
            EXPECT_TRUE(arrow->isHidden()) << c.state;
        }
        // Collects from both dictionaries of each item and skips a null one. For states 16, 17, 26
        // and 28 no destination is shown, so there the source's gauges alone are checked.
        QList<GaugeView *> gauges;
        for (EcoSystemItemController *item : controller->arrayOfSourceItems() + shown())
            for (const GaugeDictionaryPtr &dictionary : {item->dictOfSourceGauges(), item->dictOfDestinationGauges()})
                gauges += dictionary ? dictionary->gauges() : QList<GaugeView *>();
        // With an empty list the loop below would pass without checking anything.
        ASSERT_FALSE(gauges.isEmpty()) << c.state;
        for (GaugeView *gauge : gauges)
            EXPECT_EQ(gauge->uiLocationID(), c.location) << c.state;
        if (c.state == 22) // the first-run item is the target's, in its selected look
            EXPECT_EQ(buttonImage(shown().first()), EcoSystemController::ecoSystemDiskImageWithPID(pid(5), 0x40));
    }
}

TEST_F(StripRebuildTest, TheSourceIsThisComputerWithItsBootVolumesName)
{
    testsupport::SysfsFixture sysfs(tempPath(QStringLiteral("sys")));
    platform::fs::SystemRoots roots;
    roots.sysfsRoot = sysfs.root();
    EXPECT_EQ(BatteryCount(roots), 0) << "no power-supply folder";
    // Until the end of the test the default roots are the fixture's, so BatteryCount without an
    // argument and the rebuild count these supplies and not those of the machine that runs the
    // test.
    const platform::fs::ScopedSystemRoots scoped(roots);
    // Builds a supply the way sysfs lays it out: a device folder with a type attribute, and a link
    // to it under class/power_supply, where supplies are listed.
    const auto supply = [&](const QString &name, const QString &type) {
        const QString device = sysfs.device(QStringLiteral("platform/supply/power_supply/") + name);
        sysfs.attribute(device, QStringLiteral("type"), type);
        sysfs.link(sysfs.root() + QStringLiteral("/class/power_supply/") + name, device);
    };
    supply(QStringLiteral("AC"), QStringLiteral("Mains"));
    // A mains adapter is listed as a power supply too, but it must not count as a battery.
    EXPECT_EQ(BatteryCount(), 0);
    rebuild(0, &other);
    ASSERT_EQ(controller->arrayOfSourceItems().size(), 1);
    EcoSystemItemController *source = controller->arrayOfSourceItems().first();
    // A count of 0 gives the workstation picture; the two batteries added below turn it into the
    // laptop one.
    EXPECT_EQ(buttonImage(source), QImage(QStringLiteral(":/inventory/ImageWorkstation138x105_Selected.png")));
    EXPECT_EQ(source->deviceNameTF()->text(), hvui::HVStaticMethods::computerName());
    EXPECT_EQ(source->volumeNameTF()->text(), QStringLiteral("System Disk")) << "\"/\" shows as its drive's name";
    EXPECT_EQ(source->identifier(), inventory.fBootVolumeDict);
    EXPECT_EQ(controller->fSourceVolumeDict(), inventory.fBootVolumeDict);
    EXPECT_EQ(controller->fEcoSystemView()->fSourceGaugeArray().size(), 1) << "the boot volume's source gauge";

    supply(QStringLiteral("BAT0"), QStringLiteral("Battery"));
    // Sysfs attributes commonly end in a newline, so the type has to match with one as well. Of
    // the three supplies now listed, two count.
    supply(QStringLiteral("BAT1"), QStringLiteral("Battery\n"));
    EXPECT_EQ(BatteryCount(), 2);
    rebuild(0, &other);
    EXPECT_EQ(buttonImage(controller->arrayOfSourceItems().first()), QImage(QStringLiteral(":/inventory/ImageLaptop138x105_Selected.png")));
}

TEST_F(StripRebuildTest, AFirstRunScreenWhoseLastDriveWentAwayEndsWithTheSpinnerStopped)
{
    const DriveRecordPtr backup = volumeRecord(1, QStringLiteral("S1"), QStringLiteral("Backup"));
    addDrive(QStringLiteral("hvsimdisk1"), {backup});
    controller->setFTargetVolumeDict(backup);
    rebuild(22, &firstRun);
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(titlesOf(shown().first()), QStringList{QStringLiteral("Backup")});

    // The drive goes: the unmount's refresh.
    inventory.fKvDeviceDict = std::make_shared<DeviceDictionary>();
    controller->setInventory(inventory);
    firstRun.calls.clear();
    watcher->disappear(QStringLiteral("hvsimdisk1s1"));
    // Once events have run, the notice is taken up: the mount state is -1, while the refresh
    // itself still waits for the scheduler.
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->mountState(), -1);
    // Moves the test's clock past the refresh's delay without waiting. The refresh finds no
    // destination, reports just that and sends no ecoSystemUpdate, but still has to reset the
    // mount state and the spinner.
    scheduler.advance(3s);
    EXPECT_EQ(firstRun.calls, QStringList{QStringLiteral("zeroDestinationDrives")});
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(controller->mountState(), 0);
    EXPECT_FALSE(controller->fRefreshProgressIndicatorIsActive()) << "else the unlock flow refuses at once";
    EXPECT_EQ(controller->fEcoSystemView()->fArrayOfImageCenterPoints().size(), 1) << "the source alone";
}

TEST_F(StripRebuildTest, TheFirstRunItemIsTheTargetsAVirtualCDWithItsOwnVolume)
{
    // SetUp makes no dictionary for virtual CDs. The one for maker drives stays empty here, so the
    // item can only come from the target and not from the list of drives.
    inventory.fKvVCDDeviceDict = std::make_shared<DeviceDictionary>();
    const DriveRecordPtr cd = DriveRecord::make({{QStringLiteral("bsdnodename"), QStringLiteral("hvsimcd1")},
                                                 {QStringLiteral("volume"), QStringLiteral("Kestrove")},
                                                 {QStringLiteral("bsdname"), QStringLiteral("hvsimcd1")},
                                                 {QStringLiteral("IsWholeMedia IOObjectConformsTo"), QStringLiteral("CD")},
                                                 {QStringLiteral("productid"), pid(7)}});
    inventory.fKvVCDDeviceDict->insert(QStringLiteral("hvsimcd1"), {cd});
    controller->setFTargetVolumeDict(cd);
    rebuild(21, &firstRun);
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown().first()->identifier(), cd);
    EXPECT_EQ(titlesOf(shown().first()), QStringList{QStringLiteral("Kestrove")});
    EXPECT_EQ(controller->fEcoSystemView()->fArrayOfImageCenterPoints(), (QList<QPointF>{{307, 0}, {493, 0}}));
    EXPECT_EQ(controller->fSavedItem(), nullptr) << "the first-run item is never saved";
}

TEST_F(StripRebuildTest, SettingsMainAsksForTheUnlockAndWaitsAfterARefusal)
{
    const DriveRecordPtr backup = volumeRecord(1, QStringLiteral("S1"), QStringLiteral("Backup"));
    addDrive(QStringLiteral("hvsimdisk1"), {backup});
    controller->setFTargetVolumeDict(backup);

    // Unlocked now: the rebuild ends, the strip without destinations; the mount's refresh follows.
    watcher->appear({QStringLiteral("hvsimdisk1s1"), QStringLiteral("/media/Backup"), {}});
    QCoreApplication::processEvents();
    ASSERT_EQ(controller->mountState(), 1);
    // An answer of 1 means the drive was unlocked just now and its volume is still to mount. The
    // rebuild stops after the source, without an ecoSystemUpdate, and leaves mount state and
    // spinner as they are for the coming refresh.
    other.unlockAnswer = 1;
    rebuild(3, &other);
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(controller->arrayOfSourceItems().size(), 1);
    EXPECT_EQ(controller->mountState(), 1);
    EXPECT_TRUE(controller->fRefreshProgressIndicatorIsActive());
    EXPECT_EQ(other.calls, QStringList{QStringLiteral("unlockDeviceIfNeeded")});

    // Refused: a two-second wait, then the item.
    other.unlockAnswer = -1;
    // Real time, because this wait does not run on the manual scheduler. The bound of 1900 leaves
    // 100 ms for a timer that fires a little early.
    QElapsedTimer clock;
    clock.start();
    rebuild(3, &other);
    EXPECT_GE(clock.elapsed(), 1900);
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown().first()->identifier(), backup);
    EXPECT_EQ(controller->fSavedItem(), shown().first());
    // Unlike the rebuild after the unlock, this one runs to its end and so settles the pending
    // mount: state back to 0, spinner off.
    EXPECT_EQ(controller->mountState(), 0);
    EXPECT_FALSE(controller->fRefreshProgressIndicatorIsActive());
}

TEST_F(StripRebuildTest, SingleItemScreensAndTheMainWindowAfterANotice)
{
    // Nothing to show on Backup: the window goes back.
    rebuild(1, &other);
    // This screen reports the missing drive and still ends with the usual update; the first-run
    // refresh after an unmount sent the report alone.
    EXPECT_EQ(other.calls, (QStringList{QStringLiteral("zeroDestinationDrives"), QStringLiteral("ecoSystemUpdate")}));
    EXPECT_TRUE(shown().isEmpty());

    // The target's disk, sorted by volume: its first record; then the saved item's volume.
    const DriveRecordPtr photos = volumeRecord(1, QStringLiteral("S1"), QStringLiteral("Photos"), 1);
    // Archive is the second partition, is filed second and is not the target. That it is shown all
    // the same means the sorting by volume name decides.
    const DriveRecordPtr archive = volumeRecord(1, QStringLiteral("S1"), QStringLiteral("Archive"), 2);
    addDrive(QStringLiteral("hvsimdisk1"), {photos, archive});
    controller->setFTargetVolumeDict(photos);
    rebuild(1, &other);
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown().first()->identifier(), archive);
    EXPECT_EQ(controller->fSavedItem(), shown().first());
    EXPECT_EQ(shown().first()->volumeNameTF()->text(), QStringLiteral("Archive"));
    EXPECT_EQ(shown().first()->visibleDestinationGauge()->volumePath(), QStringLiteral("/media/Archive"));

    // Another volume of the computer unmounted, the saved drive's still there: the screen stays.
    watcher->appear({QStringLiteral("sdc1"), QStringLiteral("/media/Stick"), {}});
    // The later notice wins: after appearing and vanishing again, the stick leaves the mount state
    // at -1.
    watcher->disappear(QStringLiteral("sdc1"));
    QCoreApplication::processEvents();
    ASSERT_EQ(controller->mountState(), -1);
    other.calls.clear();
    rebuild(1, &other);
    EXPECT_FALSE(other.calls.contains(QStringLiteral("zeroDestinationDrives"))) << other.calls.join(u' ').toStdString();
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown().first()->identifier(), archive);

    // The main window after a mount: tabs enabled, a sound for a saved volume still there, the
    // saved item cleared (no virtual CD), and the target's icon clicked.
    watcher->appear({QStringLiteral("hvsimdisk1s3"), QStringLiteral("/media/New"), {}});
    QCoreApplication::processEvents();
    controller->setFTargetVolumeDict(photos);
    rebuild(1, &mainWindow);
    // The list has been filling since SetUp, so a single entry also shows that the rebuild after
    // the stick's unmount made no sound.
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Sosumi")});
    // The list is compared whole, so the order counts: the tabs are enabled before the first
    // unlock question, and an update follows each question.
    EXPECT_EQ(mainWindow.calls, (QStringList{QStringLiteral("enableTabButtons 1"), QStringLiteral("unlockDeviceIfNeeded"),
                                             QStringLiteral("ecoSystemUpdate"), QStringLiteral("unlockDeviceIfNeeded"),
                                             QStringLiteral("ecoSystemUpdate")}));
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(shown().first()->identifier(), archive) << "the saved item was cleared: the sorted first record";
    EXPECT_EQ(controller->mountState(), 0);
}

} // namespace
