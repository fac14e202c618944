// The Home and Backup screens' answers that need no daemon: the start/pause control's other
// indexes, the inventory's callbacks with no drive of the maker, and the end of a tally by tab.

#include "app/mainwindow/tests/MainWindowFixture.h"

#include "app/views/ScreenState.h"
#include "app/views/controls/SegmentControl.h"
#include "platform/ui/ModalSession.h"
#include "uikit/GradButton.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace hvapp::testing {
namespace {

// Adds nothing to the fixture: it gives these tests a suite name of their own and inherits the
// set-up, the fake daemon and the tear-down.
class HomeBackupTest : public MainWindowTest {};

// Looks the expected text up in the bundle's strings, so a change of wording there does not break
// the tests.
QString homeBackupText(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

TEST_F(HomeBackupTest, AStartPauseIndexOtherThanPauseOrRunChangesNothing)
{
    // An assertion that fails inside open() returns from open() only. The wrapper ends the test as
    // well, before a null window is used.
    ASSERT_NO_FATAL_FAILURE(open());
    SegmentControl *control = window->fBackupPauseSegmentControl;
    ASSERT_NE(control, nullptr);
    // Copied once before the loop, so a change left by one index would also show in the checks of
    // the next.
    const QList<int> states = control->fArrayOfPressedState();
    for (const int index : {-1, 2, 7}) {
        SCOPED_TRACE(index);
        window->segmentControlDidChangeSelection(control, index);
        EXPECT_EQ(control->fArrayOfPressedState(), states);
        EXPECT_EQ(platform::ui::ModalSession::current(), nullptr);
    }
    // Looks for resume alone, because opening the window has already recorded enableThrottling and
    // isPaused.
    EXPECT_TRUE(daemon.calls.filter(QStringLiteral("resume")).isEmpty());
}

TEST_F(HomeBackupTest, WithNoDriveOfTheMakerBackupRetrieveAndDriveSettingsAreDisabledAndHomeAndSettingsKept)
{
    ASSERT_NO_FATAL_FAILURE(open());
    auto *advanced = window->outlet<hvui::GradButton>(QStringLiteral("fAdvancedDeviceSettingsButton"));
    ASSERT_NE(advanced, nullptr);
    // Home and Settings get opposite flags, swapped in the second pass. An update that forced
    // either button to a fixed state would pass once and fail the other time.
    for (const bool homeDisabled : {true, false}) {
        SCOPED_TRACE(homeDisabled);
        // Enabled beforehand, because opening without a drive has left the tab buttons disabled
        // and the update would have nothing to show.
        for (hvui::GradButton *button : {window->fBackupTabButton(), window->fRetrieveTabButton(), advanced})
            button->setFDisabledFlag(false);
        window->fHomeTabButton()->setFDisabledFlag(homeDisabled);
        window->fSettingsTabButton()->setFDisabledFlag(!homeDisabled);
        window->ecoSystemUpdate(nullptr);
        EXPECT_TRUE(window->fBackupTabButton()->fDisabledFlag());
        EXPECT_TRUE(window->fRetrieveTabButton()->fDisabledFlag());
        EXPECT_TRUE(advanced->fDisabledFlag());
        EXPECT_EQ(window->fHomeTabButton()->fDisabledFlag(), homeDisabled);
        EXPECT_EQ(window->fSettingsTabButton()->fDisabledFlag(), !homeDisabled);
    }
}

// The end of a tally writes the guidance of Home and Backup only.
TEST_F(HomeBackupTest, TheEndOfATallySpeaksOnlyOnHomeAndBackup)
{
    ASSERT_NO_FATAL_FAILURE(open());
    struct Case {
        int tab;
        const char *expected; // null: the guidance stays
    };
    const Case cases[] = {{0, "HOME_NOTIFICATION_WELCOME"}, {1, "BACKUP_NOTIFICATION_READYTOBACKUP"}, {2, nullptr}, {3, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tab);
        window->selectTabIndex(c.tab);
        // Written after the change of tab, so no text set by that change can be taken for the
        // tally's.
        window->setGuidanceText(QStringLiteral("before"));
        window->finishTally();
        EXPECT_EQ(window->guidanceText()->text(), c.expected ? homeBackupText(c.expected) : QStringLiteral("before"));
    }
}

// No destination left, told in the middle of a rebuild: Home follows once the rebuild is over.
TEST_F(HomeBackupTest, NoDestinationLeftShowsHomeWithBackupAndRetrieveDisabled)
{
    ASSERT_NO_FATAL_FAILURE(open());
    window->selectTabIndex(kFPARLOR_RESTORE_SCREEN);
    window->fBackupTabButton()->setFDisabledFlag(false);
    window->fRetrieveTabButton()->setFDisabledFlag(false);
    window->zeroDestinationDrives(nullptr);
    // The call itself leaves the tab at 2; the move to Home is put off to the event loop and
    // happens in processEvents below.
    EXPECT_EQ(window->fSelectedTab(), 2) << "not inside the inventory's rebuild";
    QCoreApplication::processEvents();
    EXPECT_EQ(window->fSelectedTab(), 0);
    EXPECT_EQ(window->selectedScreen(), kFPARLOR_HOME_SCREEN);
    EXPECT_TRUE(window->fHomeTabButton()->isHidden());
    EXPECT_TRUE(window->fBackupTabButton()->fDisabledFlag());
    EXPECT_TRUE(window->fRetrieveTabButton()->fDisabledFlag());
}

// The plan-state timer: one, whatever the number of Shift-clicks, and gone with the window.
TEST_F(HomeBackupTest, TheShiftClickStartsOneTimerThatGoesWithTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(open());
    window->debugStateOfPlans(Qt::NoModifier);
    EXPECT_EQ(window->planStateDebugTimer(), nullptr);
    EXPECT_TRUE(sounds.isEmpty());
    window->debugStateOfPlans(Qt::ShiftModifier);
    // A QPointer turns null when its object is deleted, which is how the last line sees that the
    // timer went with the window.
    QPointer<QTimer> timer = window->planStateDebugTimer();
    ASSERT_NE(timer, nullptr);
    // Shift counts together with other modifiers too. This second click keeps the same timer but
    // plays the sound again, hence two entries in the list.
    window->debugStateOfPlans(Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(window->planStateDebugTimer(), timer.data());
    EXPECT_EQ(timer->interval(), 60000);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(sounds, (QStringList{QStringLiteral("Glass"), QStringLiteral("Glass")}));
    window.reset();
    EXPECT_TRUE(timer.isNull());
}

} // namespace
} // namespace hvapp::testing
