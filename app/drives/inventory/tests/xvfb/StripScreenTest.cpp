// The drive strip as the inventory builds it from the real drive service's simulated drives
// (testsupport/SimulatedDriveSystem), in a real X window on an Xvfb server the test starts itself,
// 550 high as the main window places it. Home, Backup, Backup advanced, the pre-install screen, a
// settings screen and a value that names no screen, each kept as a screenshot in test-images
// (drive-strip-*.png); the pointer clicks an icon and the keys change a pop-up. The refresh
// spinner of a one-drive strip.

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/tests/InventoryServiceTest.h"
#include "app/drives/inventory/tests/InventoryTestDoubles.h"
#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/views/ScreenState.h"
#include "app/views/gauges/GaugeView.h"
#include "testsupport/XvfbApplication.h"
#include "uikit/GradButton.h"
#include "uikit/SpinningIndicator.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace hvapp;
using namespace hvapp::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int kStripTop = 20;
constexpr int kStripHeight = 550;

class StripScreenTest : public InventoryServiceTest {
protected:
    // One server and one application for the whole program: the application stays connected to
    // the display it started on.
    void SetUp() override
    {
        static testsupport::XvfbServer server(1024, 768);
        static char name[] = "app_drive_strip_xvfb_tests";
        static const bool started = testsupport::startXcbApplication(server, name);
        ASSERT_TRUE(started) << "Xvfb did not start";
        InventoryServiceTest::SetUp();
    }
    void TearDown() override
    {
        InventoryServiceTest::TearDown();
    }

    static QImage shoot(QWidget *window, const QString &name)
    {
        QTest::qWait(300);
        const QImage image = window->screen()
                                 ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        image.save(testsupport::imageOutputFolder() + u"/drive-strip-"_s + name + u".png"_s);
        return image;
    }
    // The centre of each item view, source first.
    static QList<int> centres(const EcoSystemController &controller)
    {
        QList<int> xs;
        for (EcoSystemItemController *item : controller.arrayOfSourceItems() + controller.fEcoSystemView()->fArrayOfDestinationDiskButtons())
            xs << qRound(item->view()->geometry().x() + item->view()->width() / 2.0);
        return xs;
    }
};

TEST_F(StripScreenTest, EveryScreenAsAPersonSeesIt)
{
    using Volume = testsupport::SimulatedDriveSystem::Volume;
    ASSERT_TRUE(attach(1, {Volume{u"<b>x"_s, {}}}));
    ASSERT_TRUE(attach(2, {Volume{u"Photos"_s, {}}, Volume{u"Music"_s, {}}}));
    ASSERT_TRUE(attach(3, {Volume{u"Archive"_s, {}}}));

    QWidget window;
    window.resize(800, kStripTop + kStripHeight + 10);
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(226, 228, 231));
    window.setPalette(palette);
    // The window's delegate answers the unlock flow with "nothing to unlock".
    RecordingDelegate mainWindow(EcoSystemDelegate::Kind::MainWindow);
    EcoSystemController controller(InventoryScheduler::qtScheduler(), nullptr);
    EcoSystemView *strip = controller.fEcoSystemView();
    strip->setParent(&window);
    strip->setGeometry(0, kStripTop, 800, kStripHeight);
    controller.setDelegate(&mainWindow);

    // Home: the source and the three drives, the target's icon clicked by the rebuild.
    controller.setFDelegateState(kFPARLOR_HOME_SCREEN);
    controller.refreshDriveInventoryAndUpdateView();
    strip->drawRect();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    shoot(&window, u"home"_s);
    ASSERT_EQ(controller.fEcoSystemView()->fArrayOfDestinationDiskButtons().size(), 3);
    EXPECT_EQ(centres(controller), (QList<int>{106, 296, 486, 676}));
    const QList<EcoSystemItemController *> drives = strip->fArrayOfDestinationDiskButtons();
    EXPECT_EQ(drives[0]->volumeNameTF()->text(), u"<b>x"_s) << "a label is shown as its characters";
    EXPECT_TRUE(drives[0]->volumeNameTF()->isVisible());
    EXPECT_TRUE(drives[1]->popupVolumeButton()->isVisible()) << "two volumes: the pop-up";
    EXPECT_FALSE(drives[1]->volumeNameTF()->isVisible());
    EXPECT_FALSE(controller.arrowImageView()->isVisible());
    // Each icon stands above its gauge, not over it.
    for (EcoSystemItemController *item : drives) {
        GaugeView *gauge = item->visibleDestinationGauge();
        ASSERT_TRUE(gauge && gauge->isVisible());
        EXPECT_EQ(gauge->uiLocationID(), 0);
        EXPECT_LE(item->view()->geometry().bottom(), gauge->geometry().top());
        EXPECT_EQ(gauge->volumePath(), machine->mountPointOf(item->identifier()->string(u"bsdnodename"_s)));
    }
    ASSERT_TRUE(controller.fTargetVolumeDict());
    EXPECT_EQ(controller.fTargetVolumeDict()->string(u"volume"_s), u"<b>x"_s) << "the first unlocked drive";

    // The real pointer on the second drive's icon, then its pop-up by keys: the target follows.
    hvui::GradButton *button = drives[1]->deviceImageButton();
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(69, 52));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.fTargetVolumeDict()->string(u"deviceSerialNumber"_s) == u"HVSIM2"_s; }, 5000));
    EXPECT_EQ(controller.fSavedItem(), drives[1]);
    QComboBox *popup = drives[1]->popupVolumeButton();
    ASSERT_EQ(popup->currentText(), u"Music"_s) << "volumes in name order";
    popup->setFocus();
    QTest::keyClick(popup, Qt::Key_Down);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.fTargetVolumeDict()->string(u"volume"_s) == u"Photos"_s; }, 5000));

    // Backup: the chosen drive with its volume's name, the short arrow between.
    controller.setFDelegateState(kFPARLOR_BACKUP_SCREEN);
    controller.updateView();
    strip->drawRect();
    const QImage backup = shoot(&window, u"backup"_s);
    ASSERT_EQ(strip->fArrayOfDestinationDiskButtons().size(), 1);
    EcoSystemItemController *chosen = strip->fArrayOfDestinationDiskButtons().first();
    EXPECT_EQ(chosen->identifier()->string(u"volume"_s), u"Photos"_s);
    EXPECT_EQ(centres(controller), (QList<int>{190, 461}));
    EXPECT_TRUE(chosen->volumeNameTF()->isVisible());
    EXPECT_FALSE(chosen->popupVolumeButton()->isVisible());
    QLabel *arrow = controller.arrowImageView();
    ASSERT_TRUE(arrow->isVisible());
    EXPECT_EQ(arrow->width(), 90) << "the short arrow";
    EXPECT_GT(arrow->geometry().left(), controller.arrayOfSourceItems().first()->view()->geometry().right());
    EXPECT_LT(arrow->geometry().right(), chosen->view()->geometry().left());
    // The arrow's grey is on the screen where it stands.
    const QPoint shaft = strip->mapTo(&window, QPoint(arrow->geometry().center().x() - 20, arrow->geometry().top() + 17));
    EXPECT_EQ(QColor(backup.pixel(shaft)), QColor(90, 90, 90));
    EXPECT_EQ(chosen->visibleDestinationGauge()->uiLocationID(), 1);
    EXPECT_LE(chosen->view()->geometry().bottom(), chosen->visibleDestinationGauge()->geometry().top());
    for (EcoSystemItemController *old : drives)
        EXPECT_FALSE(old->view()->isVisible()) << "the home screen's items left the strip";

    // Backup advanced: the long arrow.
    controller.setFDelegateState(kFPARLOR_BACKUP_ADVANCED_SCREEN);
    controller.updateView();
    strip->drawRect();
    shoot(&window, u"backup-advanced"_s);
    EXPECT_EQ(centres(controller), (QList<int>{190, 690}));
    EXPECT_TRUE(arrow->isVisible());
    EXPECT_EQ(arrow->width(), 300) << "the long arrow";

    // The pre-install screen on a strip 800 wide.
    controller.setFDelegateState(kONBOARD_PRE_INSTALL);
    controller.updateView();
    strip->drawRect();
    shoot(&window, u"pre-install"_s);
    EXPECT_EQ(centres(controller), (QList<int>{307, 493}));
    EXPECT_FALSE(arrow->isVisible());

    // A settings screen: no pop-up, no volume name, no arrow; the gauges report nowhere.
    controller.setFDelegateState(kFPARLOR_SETTINGS_SCREEN_ADVANCED_DEVICE);
    controller.updateView();
    strip->drawRect();
    shoot(&window, u"settings"_s);
    EXPECT_EQ(centres(controller), (QList<int>{178, 435}));
    for (EcoSystemItemController *item : controller.arrayOfSourceItems() + strip->fArrayOfDestinationDiskButtons()) {
        EXPECT_FALSE(item->popupVolumeButton()->isVisible());
        EXPECT_FALSE(item->volumeNameTF()->isVisible());
        EXPECT_TRUE(item->deviceNameTF()->isVisible());
        EXPECT_EQ(item->visibleDestinationGauge()->uiLocationID(), -99);
    }
    EXPECT_FALSE(arrow->isVisible());

    // 16 names no screen: no destination, no centre, the gauges report nowhere.
    controller.setFDelegateState(16);
    controller.updateView();
    strip->drawRect();
    shoot(&window, u"no-screen"_s);
    EXPECT_TRUE(strip->fArrayOfDestinationDiskButtons().isEmpty());
    EXPECT_TRUE(strip->fArrayOfImageCenterPoints().isEmpty());
    EXPECT_FALSE(arrow->isVisible());
    for (EcoSystemItemController *item : controller.arrayOfSourceItems()) {
        EXPECT_FALSE(item->view()->isVisible()) << "no centre, no place: not half outside the strip";
        EXPECT_FALSE(item->visibleSourceGauge()->isVisible());
    }
    for (EcoSystemItemController *item : controller.arrayOfSourceItems())
        for (GaugeView *gauge : item->dictOfSourceGauges()->gauges() + item->dictOfDestinationGauges()->gauges())
            EXPECT_EQ(gauge->uiLocationID(), -99);
}

// One drive on a settings screen and a mount notice: the refresh spinner turns at the strip's
// left end in grey spokes, not a block of the highlight colour, and no scroll button comes with
// it. The refresh hides it again.
TEST_F(StripScreenTest, TheRefreshSpinnerOfAOneDriveStripIsGreySpokesWithoutScrollButtons)
{
    using Volume = testsupport::SimulatedDriveSystem::Volume;
    ASSERT_TRUE(attach(1, {Volume{u"Photos"_s, {}}}));
    QWidget window;
    window.resize(800, kStripTop + kStripHeight + 10);
    RecordingDelegate mainWindow(EcoSystemDelegate::Kind::MainWindow);
    EcoSystemController controller(InventoryScheduler::qtScheduler(), nullptr);
    EcoSystemView *strip = controller.fEcoSystemView();
    strip->setParent(&window);
    strip->setGeometry(0, kStripTop, 800, kStripHeight);
    // Where the main window places it: (20, height - 60) from the strip's foot, 16 square.
    QProgressBar *spinner = controller.fRefreshProgressIndicator();
    spinner->setGeometry(20, 44, 16, 16);
    controller.setDelegate(&mainWindow);
    controller.setFDelegateState(kFPARLOR_SETTINGS_SCREEN_ADVANCED_DEVICE);
    controller.refreshDriveInventoryAndUpdateView();
    strip->drawRect();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_EQ(strip->fArrayOfDestinationDiskButtons().size(), 1);
    EXPECT_FALSE(spinner->isVisible());

    controller.volumeMounted(nullptr);
    strip->drawRect();
    const QImage busy = shoot(&window, u"settings-refreshing"_s);
    ASSERT_TRUE(spinner->isVisible());
    EXPECT_FALSE(controller.scrollLeftButton()->isVisible());
    EXPECT_FALSE(controller.scrollRightButton()->isVisible());
    const QRect place(strip->mapTo(&window, spinner->geometry().topLeft()), spinner->size());
    int ink = 0, blue = 0;
    for (int y = place.top(); y <= place.bottom(); ++y)
        for (int x = place.left(); x <= place.right(); ++x) {
            const QColor c(busy.pixel(x, y));
            ink += qGray(c.rgb()) < 170;
            blue += c.blue() > c.red() + 40;
        }
    EXPECT_GT(ink, 12) << "the spokes show";
    EXPECT_EQ(blue, 0) << "no highlight-coloured block";
    auto *spinning = dynamic_cast<hvui::SpinningIndicator *>(spinner);
    ASSERT_TRUE(spinning) << "a spinning indicator, not a bar";
    EXPECT_TRUE(spinning->animating());

    controller.refreshDriveInventoryAndUpdateView();
    strip->drawRect();
    EXPECT_FALSE(spinner->isVisible());
    EXPECT_FALSE(spinning->animating());
    EXPECT_FALSE(controller.scrollLeftButton()->isVisible());
    EXPECT_FALSE(controller.scrollRightButton()->isVisible());
}

} // namespace
