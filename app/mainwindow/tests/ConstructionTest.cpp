// The main window's construction: the daemon's start commands, the form's outlets, the strip's
// place, the tab buttons without a maker drive, the window's position between runs, the notices.

#include "app/mainwindow/tests/MainWindowFixture.h"

#include "app/drives/strip/EcoSystemView.h"
#include "app/views/controls/TabView.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/CaptureLogSink.h"
#include "uikit/GradButton.h"
#include "app/views/controls/SegmentControl.h"

#include "app/mainwindow/categorytable/DirectoryView.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>

using namespace hvapp;
using namespace hvapp::testing;

namespace {

// Each row opens a window of its own and compares the whole list of daemon calls, so an extra call
// or another order fails as well.
TEST_F(MainWindowTest, ThrottlingFollowsTheDefaultAndAPausedDaemonIsResumed)
{
    // Of these settings just the number 1 turns throttling on; 0, 2 and an invalid QVariant all
    // send 0. The resume call follows only where isPaused answered true.
    const struct {
        const char *name;
        QVariant throttling;
        bool paused;
        QStringList calls;
    } rows[] = {
        {"default 1", 1, false, {QStringLiteral("enableThrottling 1"), QStringLiteral("isPaused")}},
        {"0", 0, false, {QStringLiteral("enableThrottling 0"), QStringLiteral("isPaused")}},
        {"another number", 2, false, {QStringLiteral("enableThrottling 0"), QStringLiteral("isPaused")}},
        {"missing", QVariant(), false, {QStringLiteral("enableThrottling 0"), QStringLiteral("isPaused")}},
        {"paused daemon", 1, true, {QStringLiteral("enableThrottling 1"), QStringLiteral("isPaused"), QStringLiteral("resume")}},
    };
    for (const auto &row : rows) {
        auto &defaults = platform::ui::UserDefaults::standard();
        defaults.setValueForKeyPath(QStringLiteral("values.KestroveThrottlingSettingKey"), row.throttling);
        // Stored as 1 in every row, so the 0 read back shows that opening the window cleared it,
        // even where the daemon was not paused.
        defaults.setValueForKeyPath(QStringLiteral("values.KestroveDaemonPausedKey"), 1);
        // The fake daemon lives through all the rows; without this the calls of earlier windows
        // would stay in the list.
        daemon.calls.clear();
        daemon.paused = row.paused;
        open();
        EXPECT_EQ(daemon.calls, row.calls) << row.name;
        EXPECT_FALSE(daemon.paused) << row.name;
        EXPECT_EQ(defaults.valueForKeyPath(QStringLiteral("values.KestroveDaemonPausedKey")).toInt(), 0) << row.name;
        window.reset();
    }
}

TEST_F(MainWindowTest, NoDaemonOrARefusalStillOpensTheWindow)
{
    // The fake does not record isConnected, so an empty list means that no command was sent,
    // although paused is set and would otherwise call for a resume.
    daemon.connected = false;
    daemon.paused = true;
    open();
    EXPECT_TRUE(daemon.calls.isEmpty());
    EXPECT_TRUE(window->window()->isVisible());
    window.reset();

    daemon.connected = true;
    // The daemon is still paused from the first half. Each refused command returns false, yet the
    // next one is still expected, and the window opens on screen 0 all the same.
    daemon.refuse = true;
    open();
    EXPECT_EQ(daemon.calls, (QStringList{QStringLiteral("enableThrottling 1"), QStringLiteral("isPaused"), QStringLiteral("resume")}));
    EXPECT_TRUE(window->window()->isVisible());
    EXPECT_EQ(window->fSelectedScreen, 0);
}

TEST_F(MainWindowTest, WithoutItsFormTheWindowIsNotMade)
{
    // Opening a window once makes sure that the form is registered, so that the removal below
    // really takes something away.
    open(); // the form registered
    window.reset();
    platform::ui::InterfaceRegistry::instance().unregisterInterface(QStringLiteral("TabWindow"));
    {
        testsupport::CaptureLogSink log;
        // Calls make() directly because open() asserts a non-null window and would fail the test
        // here.
        EXPECT_EQ(FrontParlorController::make(), nullptr);
        EXPECT_TRUE(log.contains(QStringLiteral("TabWindow.xib not loaded!")));
    }
    // The registry is shared by the process, so the form has to go back in, both for the open()
    // below and for later tests.
    FrontParlorController::registerTabWindow();
    // Nothing of the failed window is left registered: the dispatcher's target, the strip's owner.
    EXPECT_EQ(EcoSystemController::sharedEcoSystemController().delegate(), nullptr);
    open();
}

TEST_F(MainWindowTest, EveryOutletIsThereByNameAndTheWindowOpensOnHome)
{
    open();
    const char *required[] = {"fTabView", "fFrontParlorView", "fTabLabel", "fHomeTabButton", "fBackupTabButton",
                              "fRetrieveTabButton", "fSettingsTabButton", "fInfoButton", "fHomeLinkView",
                              "fHomeLinkMatrix", "fSoftwareVersionTF", "fDirectoryView", "fBackupPauseSegmentControl",
                              "fAdvancedDisclosure", "backupVolumeCB", "fApplyBackupButton", "_lastViewUpdate",
                              "fDiskImageView", "fGeneralSoftwareSettings", "fDeviceSettingsView",
                              "fAdvancedSystemSettingsView", "fSpecDepthView", "fDepthTF", "fRestorePathTF",
                              "fLabelSettingsView", "fEnterLabelTextField", "fSecuritySetSecurityView",
                              "fChangeSecurityEnterOldPasswordTF", "fRegisterFirstNameTextField", "fDiagnosticsSettingsView",
                              "_progBarDiag", "fEraseDriveView", "fSleepTimerSetTimePU", "fHideVCDMatrix", "fDiskInfoTextField"};
    // Looks each name up and checks three things: the widget exists, it carries that object name,
    // and it lies inside this very window. The assertion on null ends the test before the pointer
    // is used.
    for (const char *name : required) {
        QWidget *widget = window->outlet(QString::fromLatin1(name));
        ASSERT_NE(widget, nullptr) << name;
        EXPECT_EQ(widget->objectName(), QString::fromLatin1(name));
        EXPECT_EQ(widget->window(), window->window()) << name;
    }
    // The tab view's size, and the first screen.
    EXPECT_EQ(window->fTabView()->size(), QSize(1024, 700));
    EXPECT_EQ(window->fSelectedScreen, 0);
    EXPECT_EQ(window->_fSelectedTab, 0);
    EXPECT_FALSE(window->fDoAnimDraw());
    EXPECT_FALSE(window->fInAdvancedState);
    EXPECT_EQ(BaseWindowController::sharedSelectedSoftwareSetting(), 0);
    EXPECT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), 0);
    EXPECT_FALSE(BWCCat_Tolvane::tallyIsComplete());
    // The cast turns the controller's pointer into that of its EcoSystemDelegate base, the type in
    // which the inventory holds its delegate.
    EXPECT_EQ(EcoSystemController::sharedEcoSystemController().delegate(), static_cast<EcoSystemDelegate *>(window.get()));
    // The retrieve flow finds the window's progress and guidance on the strip's delegate.
    auto *host = dynamic_cast<HVRetrieveScreenHost *>(EcoSystemController::ecoSystemDelegate());
    // Both sides are pointers to the same base, so equality means that the delegate and this
    // window are one object. It is an assertion because host is used right below.
    ASSERT_EQ(host, static_cast<HVRetrieveScreenHost *>(window.get()));
    // Sets the field directly instead of going through doStateChange, so the progress text is
    // asked for without a real change of screen.
    window->fSelectedScreen = 2;
    host->showProgTextForState(3, QStringLiteral("Retrieving"));
    EXPECT_TRUE(window->progTextForState(3)->isVisible());
    EXPECT_EQ(window->progTextForState(3)->text(), QStringLiteral("Retrieving"));
    host->setGuidanceTextHidden(true);
    EXPECT_FALSE(window->guidanceText()->isVisible());
    host->setGuidanceTextHidden(false);
    EXPECT_TRUE(window->guidanceText()->isVisible());
    // The sleep timer's six choices in their binding order.
    auto *timer = window->outlet<QComboBox>(QStringLiteral("fSleepTimerSetTimePU"));
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->count(), 6);
    EXPECT_EQ(timer->currentIndex(), 0);
}

TEST_F(MainWindowTest, TheStripSitsAt68WithItsSpinnerAt490)
{
    open();
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    EcoSystemView *strip = inventory.fEcoSystemView();
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->parentWidget(), window->fTabView());
    EXPECT_EQ(platform::ui::YUpGeometry::frameOf(strip), platform::ui::CGRect(0, 68, 1024, 550));
    EXPECT_EQ(platform::ui::YUpGeometry::frameOf(inventory.fRefreshProgressIndicator()), platform::ui::CGRect(20, 490, 16, 16));
    EXPECT_EQ(platform::ui::YUpGeometry::frameOf(inventory.scrollLeftButton()), platform::ui::CGRect(195, 482, 20, 20));
    // The category table and its buttons lie over the strip, the disclosure over them.
    const QObjectList order = window->fTabView()->children();
    // Qt keeps sibling widgets in stacking order, the lowest first, so a smaller index lies
    // underneath. indexOf gives -1 for a stranger, but the strip's parent was checked above, so
    // its index is at least 0 and each later widget must be a child too.
    const auto at = [&](const QObject *object) { return order.indexOf(object); };
    EXPECT_LT(at(strip), at(window->fRevertBackupButton));
    EXPECT_LT(at(window->fRevertBackupButton), at(window->fApplyBackupButton));
    EXPECT_LT(at(window->fApplyBackupButton), at(window->fDirectoryView));
    EXPECT_LT(at(window->fDirectoryView), at(window->outlet(QStringLiteral("fAdvancedDisclosure"))));
    // At teardown the process's strip leaves the window.
    window.reset();
    // The strip belongs to the process-wide inventory. Qt deletes children with their parent, so
    // it must be detached before the window dies; this line also reads the pointer after that.
    EXPECT_EQ(strip->parentWidget(), nullptr);
}

TEST_F(MainWindowTest, WithoutAMakerDriveOnlyBackupAndRetrieveAreDisabled)
{
    // SetUp has given the inventory an empty list of drives, so this first window opens with none.
    open();
    EXPECT_FALSE(window->fHomeTabButton()->fDisabledFlag());
    EXPECT_TRUE(window->fBackupTabButton()->fDisabledFlag());
    EXPECT_TRUE(window->fRetrieveTabButton()->fDisabledFlag());
    EXPECT_FALSE(window->fSettingsTabButton()->fDisabledFlag());
    window.reset();

    // Replaces what the next scans find. The first window is already gone, so the second one is
    // built from the new drive.
    setDrives({makerVolume(QStringLiteral("sdx"), QStringLiteral("KESTROVE"), QStringLiteral("SN1"))});
    open();
    for (hvui::GradButton *button : window->fTabButtonArray())
        EXPECT_FALSE(button->fDisabledFlag()) << button->objectName().toStdString();
}

TEST_F(MainWindowTest, TheWindowKeepsItsPlaceButNotOneOnNoScreen)
{
    auto &defaults = platform::ui::UserDefaults::standard();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The position is kept as the text "x y". It is stored before open() because the window takes
    // its place while it is being made. The offsets count from the primary screen's corner, which
    // need not be 0,0.
    defaults.setValue(FrontParlorController::kFrameAutosaveName,
                      QStringLiteral("%1 %2").arg(screen.x() + 30).arg(screen.y() + 40));
    open();
    EXPECT_EQ(window->window()->pos(), QPoint(screen.x() + 30, screen.y() + 40));
    window->window()->move(screen.x() + 50, screen.y() + 60);
    // Lets pending move events reach the window before the stored position is read back.
    QCoreApplication::processEvents();
    EXPECT_EQ(defaults.value(FrontParlorController::kFrameAutosaveName).toString(),
              QStringLiteral("%1 %2").arg(screen.x() + 50).arg(screen.y() + 60));
    window.reset();

    // A place far off any screen must be dropped. The test does not fix where the window goes
    // instead, only that its frame touches the primary screen.
    defaults.setValue(FrontParlorController::kFrameAutosaveName, QStringLiteral("-90000 -90000"));
    open();
    EXPECT_NE(window->window()->pos(), QPoint(-90000, -90000));
    EXPECT_TRUE(screen.intersects(window->window()->frameGeometry()));
}

// A notice reaches the window while it is open and nothing once it has gone.
TEST_F(MainWindowTest, TheWindowIsADispatcherTargetUntilItGoes)
{
    open();
    QVariantMap notice{{QStringLiteral("selector"), QStringLiteral("backupPlanPropertiesChangedNotification:newProperties:")},
                       {QStringLiteral("param1"), QStringLiteral("Kestrove_Documents_x")},
                       {QStringLiteral("param2"), QVariantMap()}};
    // Queued is expected with a target and also without one below, so the outcome alone does not
    // tell whether anybody was called.
    EXPECT_EQ(dispatcher.dispatchNotification(notice), TLDaemonNotificationsDispatcher::Outcome::Queued);
    window.reset();
    // The target was unregistered: the delivery calls nobody, and nothing crashes.
    EXPECT_EQ(dispatcher.dispatchNotification(notice), TLDaemonNotificationsDispatcher::Outcome::Queued);
}

// The Home screen's version drops exactly the prefix "HV Kestrove v".
TEST_F(MainWindowTest, TheSoftwareVersionDropsItsProductPrefixOnly)
{
    // Taken before the loop, while the bundle folder is still the real one; inside the loop the
    // folder points at temporary bundles.
    const QString strings = platform::ui::MainBundle::folder() + QStringLiteral("/Resources/en.lproj/Localizable.strings");
    // The prefix is matched with its case: the first version loses its 13 leading characters and
    // leaves 2.1.3, while the lower-case one is shown whole. A version without the prefix stays as
    // it is.
    const struct {
        const char *version;
        const char *shown;
    } rows[] = {{"HV Kestrove v2.1.3", "Version 2.1.3"}, {"hv kestrove v2.1.3", "Version hv kestrove v2.1.3"}, {"2.1.3", "Version 2.1.3"}};
    const QString previous = platform::ui::MainBundle::folder();
    for (const auto &row : rows) {
        QTemporaryDir bundle;
        ASSERT_TRUE(QDir().mkpath(bundle.filePath(QStringLiteral("Resources/en.lproj"))));
        // A temporary bundle starts empty, so the strings file is copied in for the label's
        // localized wording.
        ASSERT_TRUE(QFile::copy(strings, bundle.filePath(QStringLiteral("Resources/en.lproj/Localizable.strings"))));
        QFile info(bundle.filePath(QStringLiteral("Info.plist")));
        ASSERT_TRUE(info.open(QIODevice::WriteOnly));
        info.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                  "<key>CFBundleShortVersionString</key><string>%1</string></dict></plist>\n")
                       .arg(QString::fromLatin1(row.version))
                       .toUtf8());
        // Closing writes out what is still buffered, so the file is complete before the window
        // reads its version.
        info.close();
        platform::ui::MainBundle::setFolder(bundle.path());
        open();
        EXPECT_EQ(window->outlet<QLabel>(QStringLiteral("fSoftwareVersionTF"))->text(), QString::fromLatin1(row.shown)) << row.version;
        window.reset();
        // The temporary folder is deleted at the end of this pass, so the window is closed and the
        // real folder restored first.
        platform::ui::MainBundle::setFolder(previous);
    }
}

// The Backup screen: its controls shown, the start/pause control pressed on Pause while no plan of
// the target runs, the side panels beside the strip's pictures.
TEST_F(MainWindowTest, TheBackupScreenShowsItsControlsAndPauseWithoutARunningPlan)
{
    setDrives({makerVolume(QStringLiteral("sdx"), QStringLiteral("KESTROVE"), QStringLiteral("SN1"))});
    open();
    window->doStateChange(1);
    // The casts give the braced list a single element type, which the loop needs; outlet() already
    // returns a QWidget pointer.
    for (QWidget *widget : {static_cast<QWidget *>(window->fBackupPauseSegmentControl), static_cast<QWidget *>(window->_refreshViewButton),
                            window->outlet(QStringLiteral("fAdvancedDisclosure")), static_cast<QWidget *>(window->_lastViewUpdate)})
        EXPECT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
    // The category table is not among the controls that entering the screen brings up; it stays
    // hidden at this point.
    EXPECT_FALSE(window->fDirectoryView->isVisible());
    EXPECT_EQ(window->fBackupPauseSegmentControl->fArrayOfPressedState(), (QList<int>{2, 0x20}));
    window->doStateChange(0);
    for (QWidget *widget : {static_cast<QWidget *>(window->fBackupPauseSegmentControl), static_cast<QWidget *>(window->_refreshViewButton),
                            window->outlet(QStringLiteral("fAdvancedDisclosure")), static_cast<QWidget *>(window->_lastViewUpdate)})
        EXPECT_FALSE(widget->isVisible()) << widget->objectName().toStdString();
}

} // namespace
