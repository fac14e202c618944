/*
 * Walks the restore flow through its three steps, choosing a backup, a destination and then the
 * files, and checks after each move the mode, the visible card, the buttons, the guidance line and
 * the help tag. The fixture supplies the surroundings: a drive folder with two backups, a settings
 * file, a window that records guidance and a fake disk watcher. The inventory, the settings and
 * the shared retrieve path belong to the whole process, so SetUp() fills them before a test builds
 * its flow. Further tests cover calls from another thread and showing the screen, at rest and
 * during a retrieve.
 */
#include "app/restore-browser/HVRestoreController.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/restore-browser/widgets/HVCardView.h"
#include "app/restore-browser/HVDestinationChooserController.h"
#include "app/restore-browser/HVOutlineBrowserController.h"
#include "app/restore-browser/HVRetrieveScreenHost.h"
#include "app/restore-browser/items/HVTolvaneFSItem.h"
#include "app/restore-browser/RetrieveScreen.h"
#include "app/views/RetrieveFolderSyncPath.h"
#include "platform/core/PathAlgebra.h"
#include "platform/fs/DiskWatcher.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FakeDiskWatcher.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"
#include "uikit/GradButton.h"
#include "uikit/HVHelpViewController.h"
#include "uikit/HVStaticMethods.h"

#include <QDir>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <thread>

using namespace hvapp;
using platform::ui::MainBundle;

namespace {

// Expected wording is looked up by key in the same string table that the application uses, so a
// changed text does not break the tests.
QString text(const char *key) { return MainBundle::localizedString(QString::fromLatin1(key)); }

// The drive strip's window: the main window or another one, with a guidance line it records.
class RecordingWindow : public EcoSystemDelegate, public HVRetrieveScreenHost {
public:
    Kind kind() const override { return windowKind; }
    void setGuidanceText(const QString &text) override { guidance << text; }
    // Writable, so that a test can turn the strip's window into another kind after the flow has
    // been built.
    Kind windowKind = Kind::MainWindow;
    // Grows by one entry for each call, repeats included; the count shows silence and the last
    // entry the current line.
    QStringList guidance;
};

// Prepares a target drive with two backups and two pairs of buttons. The flow is left to each
// test, because several change the target or the window before building one.
class HVRestoreControllerTest : public testsupport::TempDirTest {
protected:
    // Before the fixture's buttons are made.
    static void SetUpTestSuite() { testsupport::ensureWidgetApplication(); }
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::ensureWidgetApplication();
        // The string table is found through this folder, so it is set before text() is first used.
        MainBundle::setFolder(testsupport::buildPath(QStringLiteral("app")));
        // Points the settings at a file in the temporary folder, which keeps the tests out of the
        // user's own store.
        platform::ui::UserDefaults::standard().setStorePath(tempPath(QStringLiteral("UserDefaults.plist")));
        platform::ui::UserDefaults::standard().registerDefaults(
            {{QStringLiteral("KestroveRestoreFolderSettingKey"), QStringLiteral("~/Retrieved Contents")}});
        // This path and the filter are static, so values left by an earlier test are replaced
        // before a flow can read them.
        RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(QString());
        HVFileSystemItem::setFilter(QString());
        home = platform::path::stringByExpandingTildeInPath(QStringLiteral("~"));
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Retrieved Contents")));
        for (const char *user : {"Studio/ann", "Laptop/carl"})
            ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("Backup Drive/HV Arkfold/") + QLatin1StringView(user))));
        // The flow needs both entries: the mount point is where backups are listed, and the volume
        // name goes into the guidance of the last step.
        inventory().setFTargetVolumeDict(DriveRecord::make({{QStringLiteral("volume"), QStringLiteral("Backup Drive")},
                                                            {QStringLiteral("mountpoint"), tempPath(QStringLiteral("Backup Drive"))}}));
        inventory().setDelegate(&window);
        for (hvui::GradButton *button : {&left, &right, &otherLeft, &otherRight}) {
            hvui::HVStaticMethods::prepareButton(button);
            button->resize(120, 30);
        }
    }
    void TearDown() override
    {
        // The window is a member of the fixture while the inventory lives on, so the pointer is
        // withdrawn before the window is destroyed.
        inventory().setDelegate(nullptr);
        inventory().setFTargetVolumeDict(nullptr);
        RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(QString());
        TempDirTest::TearDown();
    }
    static EcoSystemController &inventory() { return EcoSystemController::sharedEcoSystemController(); }
    QString ann() const { return tempPath(QStringLiteral("Backup Drive/HV Arkfold/Studio/ann")); }
    // Returns the index of the one card not hidden, -1 if all are hidden and -2 if several show.
    // It asks isHidden() because most tests leave the flow's view off the screen, where
    // isVisible() is false for the current card too.
    static int visibleCard(HVRestoreController &flow)
    {
        const QList<QWidget *> cards = flow.cardView()->cards();
        int shown = -1;
        for (int i = 0; i < cards.size(); ++i) {
            if (!cards[i]->isHidden()) {
                if (shown >= 0)
                    return -2; // more than one
                shown = i;
            }
        }
        return shown;
    }
    // A failed ASSERT leaves only this helper and not the calling test, which then goes on with
    // the failure recorded.
    static void selectRow(HVRestoreController &flow, const QString &path)
    {
        flow.backupBrowserController()->selectEntryWithPath(path);
        ASSERT_EQ(flow.backupBrowserController()->selectedPath(), path);
    }
    // Gives an empty string while there is no help controller, so callers can compare tags without
    // checking for one.
    static QString flowTag() { return Util::helpViewController() ? Util::helpViewController()->flowTag() : QString(); }

    // As a member, the fake is in place before SetUp() runs and remains until after TearDown().
    platform::fs::ScopedDiskWatcher watcher{std::make_shared<testsupport::FakeDiskWatcher>()};
    RecordingWindow window;
    QString home;
    hvui::GradButton left, right, otherLeft, otherRight;
};

TEST_F(HVRestoreControllerTest, AFreshFlowShowsTheBackupsOfTheTargetsMountPointWithOnlyTheForwardButton)
{
    HVRestoreController flow;
    flow.setLeftButton(&left, &right);
    EXPECT_EQ(flow.mode(), 0);
    EXPECT_EQ(visibleCard(flow), 0);
    EXPECT_TRUE(left.isHidden());
    EXPECT_FALSE(right.isHidden());
    EXPECT_EQ(right.text(), text("RETRIEVE_BUTTON_SELECTDESTINATION"));
    // Both sides of the comparison above come from the string table; this rules out a match of two
    // empty strings.
    EXPECT_FALSE(right.text().isEmpty());
    EXPECT_EQ(flow.backupBrowserController()->backupVolumePath(), tempPath(QStringLiteral("Backup Drive")));
    // Studio/ann and Laptop/carl, the two folders made in SetUp().
    EXPECT_EQ(flow.backupBrowserController()->backupItems().size(), 2);
    // Stops here if nothing was recorded, since last() must not be called on an empty list.
    ASSERT_FALSE(window.guidance.isEmpty());
    EXPECT_EQ(window.guidance.last(), text("RETRIEVE_NOTIFICATION_SELECTVOLUMETORETRIEVE"));
    EXPECT_EQ(flowTag(), text("RETRIEVE_INFO_URL_FP_RTRV1A"));
}

TEST_F(HVRestoreControllerTest, TheButtonsWalkTheStepsAndStopAtBothEnds)
{
    HVRestoreController flow;
    flow.setLeftButton(&left, &right);
    // Going back from the first step has to leave the mode alone.
    flow.prevMode();
    EXPECT_EQ(flow.mode(), 0);

    // The count is compared instead of the last line, because the same sentence said again would
    // otherwise go unnoticed.
    const qsizetype guidanceBefore = window.guidance.size();
    QTest::mouseClick(&right, Qt::LeftButton);
    EXPECT_EQ(flow.mode(), 0) << "no backup selected";
    EXPECT_EQ(visibleCard(flow), 0);
    EXPECT_EQ(window.guidance.size(), guidanceBefore) << "nothing said";

    selectRow(flow, ann());
    // Plants a path that differs from the default, so that the check after the click proves the
    // chooser was reset on entering its step.
    flow.destinationChooserController()->setRestorePath(QStringLiteral("/left over"));
    QTest::mouseClick(&right, Qt::LeftButton);
    EXPECT_EQ(flow.mode(), 1);
    EXPECT_EQ(visibleCard(flow), 1);
    EXPECT_EQ(flow.fileBrowserPathToBackup(), ann());
    EXPECT_EQ(flow.destinationChooserController()->restorePath(), home) << "the chooser was reset";
    EXPECT_EQ(left.text(), text("RETRIEVE_BUTTON_CHANGERETRIEVEVOLUME"));
    EXPECT_EQ(right.text(), text("RETRIEVE_BUTTON_SELECTFILES"));
    EXPECT_FALSE(left.isHidden());
    EXPECT_EQ(window.guidance.last(), text("RETRIEVE_NOTIFICATION_SELECTDESTINATION"));
    EXPECT_EQ(flowTag(), text("RETRIEVE_INFO_URL_FP_RTRV3A"));

    QTest::mouseClick(&right, Qt::LeftButton);
    EXPECT_EQ(flow.mode(), 2);
    EXPECT_EQ(visibleCard(flow), 2);
    // Entering the last step hands the chooser's path on to the file browser.
    EXPECT_EQ(flow.fileBrowserRestorePath(), home);
    EXPECT_EQ(left.text(), text("RETRIEVE_BUTTON_RESELECTDESTINATION"));
    EXPECT_TRUE(right.isHidden());
    // Only the placeholder %@ is replaced, here by the volume name from the target's record.
    EXPECT_EQ(window.guidance.last(), text("RETRIEVE_NOTIFICATION_SELECTCONTENTTORETRIEVE").replace(QStringLiteral("%@"), QStringLiteral("Backup Drive")));
    // If the string had no placeholder, the comparison above would pass without the name; this
    // check would not.
    EXPECT_TRUE(window.guidance.last().contains(QStringLiteral("Backup Drive")));
    EXPECT_EQ(flowTag(), text("RETRIEVE_INFO_URL_FP_RTRV4A"));
    // The right button is hidden on the last step, so the upper end is tried by a direct call.
    flow.nextMode();
    EXPECT_EQ(flow.mode(), 2);

    QTest::mouseClick(&left, Qt::LeftButton);
    EXPECT_EQ(flow.mode(), 1);
    EXPECT_FALSE(right.isHidden()) << "a title again shows the button again";
    QTest::mouseClick(&left, Qt::LeftButton);
    EXPECT_EQ(flow.mode(), 0);
    EXPECT_TRUE(left.isHidden());

    // The valid modes are 0 to 2; the nearest value on either side is ignored and the flow stays
    // where it was.
    for (int outside : {-1, 3})
        flow.setMode(outside);
    EXPECT_EQ(flow.mode(), 0);
}

TEST_F(HVRestoreControllerTest, ADoubleClickedBackupMovesToTheDestinationStep)
{
    HVRestoreController flow;
    flow.setLeftButton(&left, &right);
    // Puts the chooser in its other mode beforehand. The reset must keep that mode and fall back
    // to the folder from the settings, where mode 0 falls back to the home folder.
    flow.destinationChooserController()->setMode(1);
    const QList<QVariantMap> rows = flow.backupBrowserController()->backupItems();
    // The order of the list is not assumed. With exactly two backups, ann is in row 1 whenever it
    // is not in row 0.
    const int annRow = rows.first().value(QStringLiteral("path")).toString() == ann() ? 0 : 1;
    flow.backupBrowserController()->tableView()->selectRow(annRow);
    flow.backupBrowserController()->tableDoubleAction(annRow);
    EXPECT_EQ(flow.mode(), 1);
    EXPECT_EQ(flow.fileBrowserPathToBackup(), ann());
    EXPECT_EQ(flow.destinationChooserController()->mode(), 1);
    EXPECT_EQ(flow.destinationChooserController()->restorePath(), QStringLiteral("~/Retrieved Contents")) << "reset in its own mode";
}

TEST_F(HVRestoreControllerTest, ReplacedButtonsNoLongerActOnTheFlow)
{
    HVRestoreController flow;
    flow.setLeftButton(&left, &right);
    flow.setLeftButton(&otherLeft, &otherRight);
    // Handing over a new pair must also detach the old one, or two pairs would drive the same
    // flow.
    EXPECT_EQ(right.cell()->target(), nullptr);
    EXPECT_EQ(left.cell()->target(), nullptr);
    EXPECT_TRUE(otherLeft.isHidden()) << "the new buttons took the current mode at once";
    // With a backup selected a live button would move on, so the old button's click staying at
    // mode 0 can only mean that it is detached.
    selectRow(flow, ann());
    QTest::mouseClick(&right, Qt::LeftButton);
    EXPECT_EQ(flow.mode(), 0);
    QTest::mouseClick(&otherRight, Qt::LeftButton);
    EXPECT_EQ(flow.mode(), 1);

    // A button that goes away first leaves nothing behind in the flow.
    {
        // Destroyed at the end of the block while the flow still has it as its left button; the
        // flow must notice and drop its pointer.
        hvui::GradButton gone;
        hvui::HVStaticMethods::prepareButton(&gone);
        flow.setLeftButton(&gone, &otherRight);
    }
    EXPECT_EQ(flow.leftButton(), nullptr);
    QTest::mouseClick(&otherRight, Qt::LeftButton);
    EXPECT_EQ(flow.mode(), 2);
    // This call normally disables the left button, so it has to cope with there being none.
    flow.restoreStarted();
}

TEST_F(HVRestoreControllerTest, GuidanceAndHelpChangeOnlyWhileTheStripBelongsToTheMainWindow)
{
    for (EcoSystemDelegate::Kind kind : {EcoSystemDelegate::Kind::FirstRun, EcoSystemDelegate::Kind::FirstRunSettings,
                                         EcoSystemDelegate::Kind::Other}) {
        // Each round starts with the main window again, since the round before left another kind.
        // The flow thus sets its help tag once, and the change of kind afterwards must freeze it.
        window.windowKind = EcoSystemDelegate::Kind::MainWindow;
        HVRestoreController flow;
        flow.setLeftButton(&left, &right);
        window.windowKind = kind;
        window.guidance.clear();
        const QString tag = flowTag();
        selectRow(flow, ann());
        flow.nextMode();
        EXPECT_EQ(flow.mode(), 1) << "the steps still change";
        EXPECT_EQ(visibleCard(flow), 1);
        EXPECT_TRUE(window.guidance.isEmpty());
        EXPECT_EQ(flowTag(), tag);
    }
    // With no delegate there is no window to ask for its kind or to give guidance to; building the
    // flow and setting its buttons must still work.
    inventory().setDelegate(nullptr);
    HVRestoreController flow;
    flow.setLeftButton(&left, &right);
    EXPECT_EQ(flow.mode(), 0);
}

TEST_F(HVRestoreControllerTest, WithoutATargetMountPointTheBackupListIsEmpty)
{
    // Two ways of lacking a mount point: no record at all, and a record that has only the volume's
    // name.
    for (DriveRecordPtr target : {DriveRecordPtr(), DriveRecord::make({{QStringLiteral("volume"), QStringLiteral("Backup Drive")}})}) {
        inventory().setFTargetVolumeDict(target);
        HVRestoreController flow;
        flow.setLeftButton(&left, &right);
        EXPECT_TRUE(flow.backupBrowserController()->backupItems().isEmpty());
        // The path must not be made up from the volume's name when the mount point is absent.
        EXPECT_FALSE(flow.backupBrowserController()->backupVolumePath().startsWith(QStringLiteral("/Volumes")));
        // An empty list offers nothing to select, so the flow cannot leave the first step.
        flow.nextMode();
        EXPECT_EQ(flow.mode(), 0);
    }
}

TEST_F(HVRestoreControllerTest, RetrieveStartAndEndFromAnotherThreadReachTheButtonOnTheMainThread)
{
    HVRestoreController flow;
    flow.setLeftButton(&left, &right);
    // Joined at once, so restoreStarted() has returned before the check. The flag is still clear
    // because the main thread has not run its event loop since.
    std::thread([&flow] { flow.restoreStarted(); }).join();
    EXPECT_FALSE(left.fDisabledFlag()) << "not yet: the main thread applies it";
    // Spinning lets the main thread handle the pending change; after 10 seconds the test gives up.
    ASSERT_TRUE(testsupport::spinUntil([&] { return left.fDisabledFlag(); }, 10000));
    std::thread([&flow] { flow.restoreFinished(); }).join();
    ASSERT_TRUE(testsupport::spinUntil([&] { return !left.fDisabledFlag(); }, 10000));
}

TEST_F(HVRestoreControllerTest, WakingPlacesTheHiddenViewInTheTabArea)
{
    QWidget tabArea;
    tabArea.resize(1020, 580);
    HVRestoreController flow;
    wakeRetrieveScreen(flow, &tabArea, &left, &right);
    EXPECT_EQ(flow.view()->parentWidget(), &tabArea);
    EXPECT_TRUE(flow.view()->isHidden());
    // In an area of 1020 × 580 this leaves 20 on either side, and 580 - 60 - 460 = 60 above as
    // well as 60 below.
    EXPECT_EQ(platform::ui::YUpGeometry::frameOf(flow.view()), (platform::ui::CGRect{20, 60, 980, 460}));
    EXPECT_EQ(flow.rightButton(), &right);
    tabArea.show();
    // Showing a parent does not show a child that was hidden explicitly, so the flow stays out of
    // sight until asked for.
    EXPECT_FALSE(flow.view()->isVisible());
    flow.view()->show();
    // Holds for the hidden cards too, so that a later step does not appear at a stale size.
    for (QWidget *card : flow.cardView()->cards())
        EXPECT_EQ(card->size(), QSize(980, 460));
}

TEST_F(HVRestoreControllerTest, ShowingTheScreenOpensTheKnownBackupOnTheDestinationStep)
{
    QWidget tabArea;
    tabArea.resize(1020, 580);
    HVRestoreController flow;
    QStringList calls;
    // Only the third hook is given; it notes when the file browser is told to update.
    flow.setFileBrowserHooks({nullptr, nullptr, [&] { calls << QStringLiteral("update"); }});
    wakeRetrieveScreen(flow, &tabArea, &left, &right);
    // The callback stands for asking the plans. It records whether the view is shown by then, and
    // changes the retrieve folder midway to prove that the field is read afterwards.
    showRetrieveScreen(flow, [&] {
        calls << (flow.view()->isHidden() ? QStringLiteral("plans, hidden") : QStringLiteral("plans, shown"));
        RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(QStringLiteral("~/Retrieved Contents"));
        return ann();
    });
    // The order matters: the update comes first, then the plans are asked with the view already on
    // show.
    EXPECT_EQ(calls, (QStringList{QStringLiteral("update"), QStringLiteral("plans, shown")}));
    EXPECT_EQ(flow.destinationChooserController()->retrievalFolderTextField()->text(), QStringLiteral("~/Retrieved Contents"))
        << "the field synchronized after the plans were asked";
    EXPECT_FALSE(flow.view()->isHidden());
    EXPECT_EQ(flow.mode(), 1);
    EXPECT_EQ(visibleCard(flow), 1);
    EXPECT_EQ(flow.backupBrowserController()->selectedPath(), ann()) << "selected on the hidden card";
    EXPECT_EQ(flow.fileBrowserPathToBackup(), ann());
    EXPECT_EQ(flow.fileBrowserRestorePath(), home + QStringLiteral("/Retrieved Contents")) << "the setting expanded";

    // Moving on replaces that restore path by the chooser's.
    flow.nextMode();
    // The chooser is in mode 0, so its own path is the home folder and not the retrieve folder set
    // above.
    EXPECT_EQ(flow.mode(), 2);
    EXPECT_EQ(flow.fileBrowserRestorePath(), home);

    // No known backup: the list.
    showRetrieveScreen(flow, [] { return QString(); });
    EXPECT_EQ(flow.mode(), 0);
    EXPECT_EQ(visibleCard(flow), 0);
}

TEST_F(HVRestoreControllerTest, ShowingTheScreenWhileARetrieveRunsGoesStraightToTheFiles)
{
    // The same relative path exists in the source and in the destination with different contents,
    // which forces the overwrite prompt.
    writeFile(QStringLiteral("tree/docs/one.txt"), "stored");
    writeFile(QStringLiteral("out/docs/one.txt"), "kept");
    HVRestoreController flow;
    flow.setLeftButton(&left, &right);
    selectRow(flow, ann());
    flow.nextMode();
    // Starting from step 1 makes sure that mode 2 further down is the work of
    // showRetrieveScreen().
    ASSERT_EQ(flow.mode(), 1);

    bool leftDisabledDuringPrompt = false;
    // The lambda refers to a local variable and to the button, so the retrieve has to end before
    // the test does; the waits below see to that.
    flow.fileBrowserController()->setOverwritePrompt([&](const QString &) {
        leftDisabledDuringPrompt = left.fDisabledFlag();
        return HVOutlineBrowserController::OverwriteAnswer{3, false};
    });
    std::vector<std::unique_ptr<HVFileSystemItem>> items;
    items.push_back(std::make_unique<HVTolvaneFSItem>(tempPath(QStringLiteral("tree"))));
    items.back()->setState(1);
    // Ownership of the items passes to the file browser, and the vector is not used again here.
    ASSERT_TRUE(flow.fileBrowserController()->threadedRestoreTo(tempPath(QStringLiteral("out")), std::move(items)));
    // A known backup would lead to step 1 if the flow were idle; a running retrieve takes
    // precedence.
    showRetrieveScreen(flow, [this] { return ann(); });
    EXPECT_EQ(flow.mode(), 2);
    EXPECT_EQ(visibleCard(flow), 2);

    ASSERT_TRUE(testsupport::spinUntil([&] { return !flow.isRestoreInProgress(); }, 60000));
    // A second wait, because the button is released through the main thread and may lag behind the
    // end of the retrieve.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !left.fDisabledFlag(); }, 10000));
    EXPECT_TRUE(leftDisabledDuringPrompt);
    EXPECT_TRUE(flow.failedFiles().isEmpty());
    // The answer given at the prompt must leave the existing file with its own bytes.
    EXPECT_EQ(testsupport::fileContents(tempPath(QStringLiteral("out/docs/one.txt"))), QByteArray("kept"));
}

} // namespace
