// The target's large picture and where its backups go (BWCCat_Device), against the real drive
// service with simulated drives: their label display mode and security state, and the mount table
// and sysfs of a machine in the test (testsupport/SimulatedDriveSystem).

#include "app/drives/flows/BWCCat_Device.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/drives/inventory/tests/InventoryServiceTest.h"
#include "app/drives/strip/EcoSystemItemView.h"
#include "uikit/DriveModelTable.h"
#include "uikit/HVHelpViewController.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>

#include <gtest/gtest.h>

using namespace hvapp;
using namespace Qt::StringLiterals;

namespace {

class Window final : public BWCCat_Device {};

class DrivePictureAndLocationTest : public InventoryServiceTest {
protected:
    void SetUp() override
    {
        InventoryServiceTest::SetUp();
        ASSERT_EQ(hvui::DriveModelTable::built().keys().size(), 9);
        view.emplace();
        view->setImageView(new QLabel(&*view));
        view->setTextField(new QLabel(&*view));
        view->imageView()->setFrameStyle(QFrame::Box);
        view->textField()->show();
        window.setFDiskImageView(&*view);
    }
    void TearDown() override
    {
        inventory().setFTargetVolumeDict(nullptr);
        inventory().setInventory({});
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        view.reset();
        InventoryServiceTest::TearDown();
    }
    static EcoSystemController &inventory() { return EcoSystemController::sharedEcoSystemController(); }
    // The target: the drive of that serial, of the model at that index of the table.
    static void target(const QString &serial, int index)
    {
        inventory().setFTargetVolumeDict(DriveRecord::make(
            {{u"deviceSerialNumber"_s, serial},
             {u"productid"_s, index == 0 ? u"FFFF"_s : hvui::DriveModelTable::built().keys().at(index - 1)}}));
    }
    QImage shown() const { return view->imageView()->pixmap().toImage(); }
    static QImage large(const char *name)
    {
        return Util::largeDiskImage(QString::fromLatin1(name)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    bool shows(const char *name) const { return shown().convertToFormat(QImage::Format_ARGB32_Premultiplied) == large(name); }

    std::optional<DriveImageView> view; // made once the application is
    Window window;
};

TEST_F(DrivePictureAndLocationTest, ThePictureFollowsModelLabelModeAndPassword)
{
    ASSERT_TRUE(attach(1, {}, false));
    ASSERT_TRUE(attach(2, {}, false));

    // No target: nothing changes.
    window.pickDiskImage();
    EXPECT_TRUE(view->imageView()->pixmap().isNull());
    EXPECT_EQ(window.fPid(), QString());
    EXPECT_FALSE(view->textField()->isHidden());

    // Drive 1: no password, normal label.
    target(u"HVSIM1"_s, 9);
    window.pickDiskImage();
    EXPECT_TRUE(shows("ImageRoamcaseLumara425x321.png"));
    EXPECT_EQ(window.fProductIndex(), 9u);
    EXPECT_EQ(window.fPid(), u"RCOndrix"_s);
    EXPECT_TRUE(view->textField()->isHidden());
    EXPECT_EQ(view->imageView()->frameStyle(), int(QFrame::NoFrame));
    EXPECT_EQ(shown().size(), QSize(425, 321));

    // Reversed on the drive and a password: the reversed locked view->
    QVariantMap error;
    ASSERT_EQ(KVInfoController::shared()->SetDisplayModeforBSDName(u"HVSIM1"_s, true, error), 0);
    ASSERT_EQ(KVInfoController::shared()->SetPasswordforBSDName(u"HVSIM1"_s, u"hunter2"_s, error), 0);
    ASSERT_TRUE(Util::passwordSet(window.targetEncryptionStatus()));
    window.pickDiskImage();
    EXPECT_TRUE(shows("ImageRoamcaseLumara425x321_ReversedLocked.png"));
    // Index 8 is the one picture whatever the drive says.
    target(u"HVSIM1"_s, 8);
    window.pickDiskImage();
    EXPECT_TRUE(shows("ImageRoamcaseCorva425x321.png"));

    // Drive 2 reversed, no password: index 1 has no reversed view->
    ASSERT_EQ(KVInfoController::shared()->SetDisplayModeforBSDName(u"HVSIM2"_s, true, error), 0);
    target(u"HVSIM2"_s, 1);
    window.pickDiskImage();
    EXPECT_TRUE(shows("ImageDeskvaultCorva425x321.png"));
    // An id the table does not know: the generic picture, at the large size.
    target(u"HVSIM2"_s, 0);
    window.pickDiskImage();
    EXPECT_TRUE(shows("generic-external.png"));
    EXPECT_EQ(window.fProductIndex(), 0u);
    EXPECT_EQ(shown().size(), QSize(425, 321));

    // The label page's box previews without asking the drive's mode: index 2 on drive 2.
    target(u"HVSIM2"_s, 2);
    window.pickDiskImage();
    EXPECT_TRUE(shows("ImageDeskvaultZenthe425x321_Reversed.png"));
    QCheckBox box;
    window.setInvertLabelCB(&box);
    view->textField()->show();
    view->imageView()->setFrameStyle(QFrame::Box);
    window.doInvertLabel(&box);
    EXPECT_TRUE(shows("ImageDeskvaultZenthe425x321.png")) << "the box is off";
    box.setChecked(true);
    window.doInvertLabel(&box);
    EXPECT_TRUE(shows("ImageDeskvaultZenthe425x321_Reversed.png"));
    EXPECT_FALSE(view->textField()->isHidden()) << "the preview leaves the text";
    EXPECT_EQ(view->imageView()->frameStyle(), int(QFrame::Box)) << "and the frame";
    EXPECT_EQ(window.fProductIndex(), 2u);

    // A drive the service does not know: its mode reads as normal, its state as none.
    target(u"HVSIM9"_s, 3);
    window.pickDiskImage();
    EXPECT_TRUE(shows("ImageDeskvaultLumara425x321.png"));
}

TEST_F(DrivePictureAndLocationTest, TheBackupLocationFollowsHowTheApplicationWasStarted)
{
    using Volume = testsupport::SimulatedDriveSystem::Volume;
    const auto startFrom = [](const QString &appFolder) {
        ASSERT_TRUE(QDir().mkpath(appFolder + u"/Kestrove"_s));
        platform::ui::MainBundle::setFolder(appFolder + u"/Kestrove"_s);
    };
    const auto rescan = [] {
        inventory().setInventory(scanAndMerge());
        inventory().setFTargetVolumeDict(nullptr);
    };

    // From the root file system, no maker drive: "/" and the application's folder.
    const QString applications = tempPath(u"Applications"_s);
    startFrom(applications);
    rescan();
    EXPECT_EQ(window.selectBackupLocation(), (QStringList{u"/"_s, applications}));
    EXPECT_EQ(inventory().fTargetVolumeDict(), nullptr);

    // From a stick, with the only maker drive locked: the stick's root and the folder.
    machine->addOtherUsbDisk(u"sdc"_s, u"Stick"_s);
    const QString stick = machine->mountPointOf(u"sdc1"_s);
    ASSERT_FALSE(stick.isEmpty());
    startFrom(stick + u"/Apps"_s);
    ASSERT_TRUE(attach(1, {}, false));
    QVariantMap error;
    ASSERT_EQ(KVInfoController::shared()->SetPasswordforBSDName(u"HVSIM1"_s, u"hunter2"_s, error), 0);
    ASSERT_TRUE(service->detach(u"HVSIM1"_s));
    ASSERT_TRUE(attach(1, {}));
    rescan();
    ASSERT_EQ(inventory().fKvDeviceDict()->keys(), QStringList{u"Unknown_HVSIM1"_s});
    EXPECT_EQ(window.selectBackupLocation(), (QStringList{stick, stick + u"/Apps"_s}));
    EXPECT_EQ(inventory().fTargetVolumeDict(), nullptr);

    // An unlocked drive whose volume is "Backup": its mount point twice, and it is the target.
    ASSERT_TRUE(attach(2, {Volume{u"Backup"_s, {}}}));
    rescan();
    const QString backup = machine->mountPointOf(u"hvsimdisk2s1"_s);
    EXPECT_EQ(window.selectBackupLocation(), (QStringList{backup, backup}));
    ASSERT_TRUE(inventory().fTargetVolumeDict());
    EXPECT_EQ(inventory().fTargetVolumeDict()->string(u"volume"_s), u"Backup"_s);
    // With a target, the target's.
    EXPECT_EQ(window.selectBackupLocation(), (QStringList{backup, backup}));

    // From the root file system with that drive: the same.
    startFrom(applications);
    rescan();
    EXPECT_EQ(window.selectBackupLocation(), (QStringList{backup, backup}));

    // From the drive's virtual CD: its drive's volume, whatever the target was.
    DriveInventory launched = scanAndMerge();
    launched.fLaunchAssociatedDriveDict = launched.fKvDeviceDict->partitionDictFromVolumeName(u"Backup"_s);
    inventory().setInventory(launched);
    inventory().setFTargetVolumeDict(launched.fKvDeviceDict->deviceDictFromDeviceBSDName(u"Unknown_HVSIM1"_s));
    EXPECT_EQ(window.selectBackupLocation(), (QStringList{backup, backup}));
    EXPECT_EQ(inventory().fTargetVolumeDict(), launched.fLaunchAssociatedDriveDict);

    // A target with no mounted volume (the locked drive) gives no location, not a path that
    // does not exist.
    inventory().setInventory(scanAndMerge());
    inventory().setFTargetVolumeDict(inventory().fKvDeviceDict()->deviceDictFromDeviceBSDName(u"Unknown_HVSIM1"_s));
    EXPECT_EQ(window.selectBackupLocation(), QStringList());
}

TEST_F(DrivePictureAndLocationTest, TheHelpWindowIsMadeOnceWithTheTargetOfThatMoment)
{
    target(u"HVSIM1"_s, 5);
    hvui::HVHelpViewController *help = Util::helpViewController();
    ASSERT_TRUE(help);
    EXPECT_EQ(help->volumeDict().value(u"deviceSerialNumber"_s).toString(), u"HVSIM1"_s);
    target(u"HVSIM2"_s, 5);
    EXPECT_EQ(Util::helpViewController(), help);
    EXPECT_EQ(help->volumeDict().value(u"deviceSerialNumber"_s).toString(), u"HVSIM1"_s) << "not made again";
}

} // namespace
