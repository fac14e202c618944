// The main window's tabs and their refusals, the title rectangle, the page fade and its guard, the
// focus rules, and the screen state machine's cases.

#include "app/mainwindow/tests/MainWindowFixture.h"

#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/settings/SettingsPages.h"
#include "app/views/ScreenState.h"
#include "app/views/controls/TabView.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPropertyAnimation>

using namespace hvapp;
using namespace hvapp::testing;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

namespace {

// Fixture for the tabs and the screen states. Its tests call openWithDrive() first, then drive the
// window by direct calls such as selectTab() and doStateChange() and read the result from the
// window, its tab view and the shared EcoSystemController. That controller outlives a single test,
// so what a test chooses there has to be considered in the tear-down as well.
class TabsTest : public MainWindowTest {
protected:
    // A window with one maker drive chosen in the strip.
    void openWithDrive()
    {
        drive = makerVolume(QStringLiteral("sdx"), QStringLiteral("KESTROVE"), QStringLiteral("SN1"));
        setDrives({drive});
        open();
        chosen = std::make_unique<EcoSystemItemController>(drive, EcoSystemItemController::Side::Destination);
        // The controller receives a bare pointer while `chosen` keeps the ownership, so the item
        // has to stay alive for as long as the controller can be asked for it.
        EcoSystemController::sharedEcoSystemController().setFSavedItem(chosen.get());
        // Activation is only requested here. The window system may grant it later, so a test that
        // depends on it waits for isActiveWindow().
        window->window()->activateWindow();
    }
    void TearDown() override
    {
        // The base tear-down runs while the chosen item still exists, because the shared
        // controller may still point to it. Releasing `chosen` first would leave that pointer
        // dangling during the tear-down.
        MainWindowTest::TearDown();
        chosen.reset();
    }

    // What a refused tab change must leave as it was.
    struct Snapshot {
        // The window's tab, its screen state and the tab view's own tab are kept apart because
        // they can differ: a page state can be the screen while the tab stays the same.
        int tab, screen, headerTab;
        CGRect title;
        QList<bool> buttonsHidden;
        // The defaulted comparison goes member by member, so a field added to the struct is
        // compared without further work, provided snapshot() fills it.
        bool operator==(const Snapshot &) const = default;
    };
    Snapshot snapshot() const
    {
        // The values follow the declaration order of Snapshot. The first three are all int, so
        // swapping two of them would still compile.
        Snapshot s{window->_fSelectedTab, window->fSelectedScreen, window->fTabView()->fSelectedTab(),
                   window->fTabView()->fTabRect(), {}};
        // isHidden() tells whether the button itself was hidden, whereas isVisible() would also
        // depend on its parents being shown. The flags are stored in the order of the button
        // array.
        for (hvui::GradButton *button : window->fTabButtonArray())
            s.buttonsHidden.append(button->isHidden());
        return s;
    }

    // Waits for the running fade's end.
    bool fadeEnds() { return testsupport::spinUntil([this] { return !window->fDoAnimDraw(); }, 10000); }

    DriveRecordPtr drive;
    // Owns the strip item whose bare pointer the shared controller holds. Replacing it destroys
    // the old item, so the controller must be given the new pointer or null.
    std::unique_ptr<EcoSystemItemController> chosen;
};

TEST_F(TabsTest, EachTabShowsTheOtherThreeButtonsAndItsTitle)
{
    openWithDrive();
    // Home comes last so that it is reached by a real change from tab 3. For 0 to 3 the tab number
    // is also the screen state, which is why one number is expected in all four places below.
    for (int tab : {1, 2, 3, 0}) {
        window->selectTab(window->fTabButtonArray().at(tab));
        EXPECT_EQ(window->_fSelectedTab, tab);
        EXPECT_EQ(window->fSelectedScreen, tab);
        EXPECT_EQ(window->fTabView()->fSelectedTab(), tab);
        EXPECT_EQ(EcoSystemController::sharedEcoSystemController().fFrontParlorTab(), tab);
        // The selected tab's own button is the hidden one, matched by tag and not by its position
        // in the array.
        for (hvui::GradButton *button : window->fTabButtonArray())
            EXPECT_EQ(button->isHidden(), button->tag() == tab) << "tab " << tab << " button " << button->tag();
        EXPECT_EQ(window->fTabView()->fTabTitle(), window->fTabLabelArray().at(tab));
        // Centred over the tab, 36 below the top: the Backup title 52 wide starts at (236, 664).
        const CGRect title = window->fTabView()->fTabRect();
        // Tabs are 132 apart from x 66 and the centre lies 64 into each: tab 1 gives 66 + 132 + 64
        // = 262, tab 2 gives 394.
        EXPECT_DOUBLE_EQ(title.minX() + title.width() / 2, 66 + 132 * tab + 64) << "tab " << tab;
        // The y axis points upward, so a distance below the top is subtracted: 700 - 36 = 664.
        EXPECT_DOUBLE_EQ(title.minY(), 700 - 36);
        // An empty rectangle could also be centred correctly, so the width is checked separately.
        EXPECT_GT(title.width(), 0);
    }
    // The figures for the Backup title: the centre 262 less half of the width 52, which is 26,
    // leaves 236.
    EXPECT_DOUBLE_EQ(66 + 132 * 1 + 64 - 52 / 2.0, 236);
    EXPECT_TRUE(sounds.isEmpty());
}

// Each case starts on Home, spoils the choice in its own way and presses both refused tabs. A
// refusal has to leave the whole snapshot unchanged and play one sound.
TEST_F(TabsTest, BackupAndRetrieveAreRefusedWithoutAChosenDriveOrItsVolume)
{
    openWithDrive();
    const struct {
        const char *name;
        std::function<void()> arrange;
    } cases[] = {
        {"no drive chosen", [] { EcoSystemController::sharedEcoSystemController().setFSavedItem(nullptr); }},
        {"its volume gone",
         [this] {
             auto gone = makerVolume(QStringLiteral("sdy"), QStringLiteral("GONE"), QStringLiteral("SN2"));
             // The record still describes a drive, but its volume name matches nothing mounted.
             // The refusal therefore comes from the missing volume and not from a missing choice.
             gone->set(RecordKey::volume(), QStringLiteral("NOT-MOUNTED"));
             // This assignment destroys the item chosen before. The preceding case has already set
             // the controller's pointer to null, so the order of the cases matters: run first,
             // this one would leave the controller with a dangling pointer until the next
             // statement.
             chosen = std::make_unique<EcoSystemItemController>(gone, EcoSystemItemController::Side::Destination);
             EcoSystemController::sharedEcoSystemController().setFSavedItem(chosen.get());
         }},
    };
    for (const auto &c : cases) {
        // Going Home before the choice is spoiled gives both cases the same start and makes sure
        // that neither refused button belongs to the current tab.
        window->selectTab(window->fHomeTabButton());
        c.arrange();
        sounds.clear();
        // Taken once for both presses, so a change left behind by the first refusal would also
        // show up after the second.
        const Snapshot before = snapshot();
        for (hvui::GradButton *button : {window->fBackupTabButton(), window->fRetrieveTabButton()}) {
            window->selectTab(button);
            EXPECT_EQ(snapshot(), before) << c.name << " tab " << button->tag();
        }
        // One "Frog" for each of the two refused buttons; the list was cleared after the case was
        // arranged.
        EXPECT_EQ(sounds, (QStringList{QStringLiteral("Frog"), QStringLiteral("Frog")})) << c.name;
        // Home and Settings still switch, silently.
        sounds.clear();
        // Settings goes first because the window is already on Home, so both selections are real
        // changes.
        window->selectTab(window->fSettingsTabButton());
        EXPECT_EQ(window->fSelectedScreen, 3) << c.name;
        window->selectTab(window->fHomeTabButton());
        EXPECT_EQ(window->fSelectedScreen, 0) << c.name;
        EXPECT_TRUE(sounds.isEmpty()) << c.name;
    }
}

// The restore window the agent asks for is the Retrieve screen: in front only while its tab shows
// in the active window; opened as a click on its tab button would, never past a refusal.
TEST_F(TabsTest, TheRetrieveScreenIsInFrontOnlyInTheActiveWindowAndOpensAsItsButtonWould)
{
    openWithDrive();
    QList<int> told;
    // Records the tab numbers announced by the shared controller. The window is the context
    // object, so the connection ends with it.
    QObject::connect(&EcoSystemController::sharedEcoSystemController(), &EcoSystemController::frontParlorTabChanged, window.get(),
                     [&told](int tab) { told << tab; });
    ASSERT_TRUE(testsupport::spinUntil([this] { return window->window()->isActiveWindow(); }, 10000));
    // The window is active but shows Home: being active is not enough without the Retrieve tab.
    EXPECT_FALSE(window->retrieveScreenInFront());
    window->openRetrieveScreen();
    EXPECT_EQ(window->_fSelectedTab, 2);
    EXPECT_TRUE(window->retrieveScreenInFront());
    EXPECT_EQ(told, QList<int>{2});
    // Opened again: nothing changes.
    window->openRetrieveScreen();
    EXPECT_EQ(told, QList<int>{2});

    // Another window in front.
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(testsupport::spinUntil([&other] { return other.isActiveWindow(); }, 10000));
    // The Retrieve tab is still selected, so this answer depends on the other window being active.
    EXPECT_FALSE(window->retrieveScreenInFront());
    // The tab needs no change here; what the call has to do is bring the window back to the front,
    // which the next line waits for.
    window->openRetrieveScreen();
    ASSERT_TRUE(testsupport::spinUntil([this] { return window->window()->isActiveWindow(); }, 10000));
    EXPECT_TRUE(window->retrieveScreenInFront());
    other.hide();

    // Back on Home: the tab buttons disabled, or no drive chosen, keep it there.
    window->selectTab(window->fHomeTabButton());
    EXPECT_FALSE(window->retrieveScreenInFront());
    // Disabled buttons make the request end silently, while a missing drive further down makes it
    // end with a "Frog". The two refusals are told apart by the sound list.
    window->enableTabButtons(false);
    sounds.clear();
    window->openRetrieveScreen();
    EXPECT_EQ(window->_fSelectedTab, 0);
    EXPECT_TRUE(sounds.isEmpty());
    window->enableTabButtons(true);
    EcoSystemController::sharedEcoSystemController().setFSavedItem(nullptr);
    window->openRetrieveScreen();
    EXPECT_EQ(window->_fSelectedTab, 0);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("Frog")});
    // The 2 comes from the first opening and the 0 from the return to Home. Opening again and the
    // two refused requests announced nothing.
    EXPECT_EQ(told, (QList<int>{2, 0}));
}

TEST_F(TabsTest, AnySenderWithATagSelectsAndTheCurrentTabIsLaidOutAgain)
{
    openWithDrive();
    // This button is not one of the window's own; the selection goes by the sender's tag alone.
    hvui::GradButton other;
    other.setTag(3);
    window->selectTab(&other);
    EXPECT_EQ(window->fSelectedScreen, 3);
    // The current tab again runs the whole switch.
    window->fSelectedScreen = 16;
    window->selectTab(&other);
    // The field was overwritten with 16 while tab 3 stayed selected, so reading 3 again shows that
    // the switch is not skipped for the current tab.
    EXPECT_EQ(window->fSelectedScreen, 3);
    // A sender without a tab's tag does nothing.
    QObject plain;
    window->selectTab(&plain);
    // Tags 0 to 3 name tabs, so 7 is out of range. The check below covers this sender and the
    // plain object, which has no tag.
    other.setTag(7);
    window->selectTab(&other);
    EXPECT_EQ(window->_fSelectedTab, 3);
}

TEST_F(TabsTest, DisablingTheTabButtonsDisablesAllFour)
{
    openWithDrive();
    // The state is read from the button's own fDisabledFlag, and switching back on is checked too,
    // so that a disabling that cannot be undone would fail.
    window->enableTabButtons(false);
    for (hvui::GradButton *button : window->fTabButtonArray())
        EXPECT_TRUE(button->fDisabledFlag()) << button->tag();
    window->enableTabButtons(true);
    for (hvui::GradButton *button : window->fTabButtonArray())
        EXPECT_FALSE(button->fDisabledFlag()) << button->tag();
}

TEST_F(TabsTest, APageRequestDuringAFadeIsIgnoredAndOneAfterItIsServed)
{
    openWithDrive();
    window->selectTab(window->fSettingsTabButton());
    window->doStateChange(kFPARLOR_SETTINGS_SCREEN_ADVANCED); // the software hub: its first page fades in
    QWidget *depth = window->settingsPageView(SettingsPage::Depth);
    QWidget *throttling = window->settingsPageView(SettingsPage::Throttling);
    // The rest relies on a fade being under way: without one, the next page request would be
    // served instead of ignored.
    ASSERT_TRUE(window->fDoAnimDraw());
    ASSERT_NE(window->theAnimation(), nullptr);
    EXPECT_EQ(window->theAnimation()->duration(), 500);
    EXPECT_EQ(window->theAnimation()->easingCurve().type(), QEasingCurve::InQuad);
    EXPECT_TRUE(depth->isVisible());

    window->doSoftwareSettings(kFPARLOR_SETTINGS_SCREEN_SYSTEMTHROTTLING);
    EXPECT_TRUE(depth->isVisible());
    EXPECT_FALSE(throttling->isVisible());
    // The shared setting must stay at 1 along with the page. Had the ignored request stored 10,
    // the hub would open the throttling page next time.
    EXPECT_EQ(BaseWindowController::sharedSelectedSoftwareSetting(), 1);

    ASSERT_TRUE(fadeEnds());
    // The same call as before, now accepted because the fade has ended: it changes both the
    // visible page and the stored setting, 1 to 10.
    window->doSoftwareSettings(kFPARLOR_SETTINGS_SCREEN_SYSTEMTHROTTLING);
    EXPECT_TRUE(throttling->isVisible());
    EXPECT_FALSE(depth->isVisible());
    EXPECT_EQ(BaseWindowController::sharedSelectedSoftwareSetting(), 10);
    ASSERT_TRUE(fadeEnds());
    // The column shows the page's button pressed and on.
    auto *button = window->outlet<hvui::GradButton>(QStringLiteral("fSysSettingsThrottlingButton"));
    EXPECT_TRUE(button->isChecked());
    EXPECT_FALSE(window->outlet<hvui::GradButton>(QStringLiteral("fSysSettingsDepthButton"))->isChecked());
}

TEST_F(TabsTest, AFadesEndFocusesThePagesFirstField)
{
    openWithDrive();
    window->selectTab(window->fSettingsTabButton());
    // QApplication::focusWidget() reports a widget of the active window, so the window has to be
    // active before the focus checks mean anything.
    QApplication::setActiveWindow(window->window());
    // The label page: its entry field, its text selected (the page's set-up fills it from the
    // drive, which is not there: the text is given while the page fades in).
    window->doStateChange(kFPARLOR_SETTINGS_SCREEN_LABEL);
    window->fEnterLabelTextField->setText(QStringLiteral("MYDRIVE"));
    ASSERT_TRUE(fadeEnds());
    EXPECT_EQ(QApplication::focusWidget(), window->fEnterLabelTextField);
    EXPECT_EQ(window->fEnterLabelTextField->selectedText(), QStringLiteral("MYDRIVE"));

    // The number-of-versions page, then registration: both rules run, the drive page's field last.
    window->doStateChange(kFPARLOR_SETTINGS_SCREEN_DEPTH);
    // Each fade has to end before the next state is requested, since a page request during a fade
    // is ignored.
    ASSERT_TRUE(fadeEnds());
    window->doStateChange(kFPARLOR_SETTINGS_SCREEN_REGISTER);
    ASSERT_TRUE(fadeEnds());
    EXPECT_EQ(QApplication::focusWidget(), window->outlet(QStringLiteral("fRegisterFirstNameTextField")));

    // The software page alone: its field.
    BaseWindowController::setSharedSelectedDeviceSetting(0);
    // With the device setting cleared to 0 the registration page's rule no longer applies, so the
    // depth field keeps the focus instead of losing it to the first-name field.
    window->doStateChange(kFPARLOR_SETTINGS_SCREEN_DEPTH);
    ASSERT_TRUE(fadeEnds());
    EXPECT_EQ(QApplication::focusWidget(), window->outlet(QStringLiteral("fDepthTF")));
}

TEST_F(TabsTest, PageStatesKeepTheHubOrFirstPageAsTheScreen)
{
    openWithDrive();
    // Each row holds a starting screen and the page states opened from it; fSelectedScreen has to
    // keep the first number whichever page is shown.
    const std::pair<int, QList<int>> rows[] = {
        {kFPARLOR_SETTINGS_SCREEN_MAIN, {5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 19, 20, 25}},
        {kFPARLOR_SETTINGS_SCREEN_ADVANCED, {5, 6, 7, 8}},
        {kFPARLOR_SETTINGS_SCREEN_ADVANCED_DEVICE, {10, 19}},
    };
    for (const auto &[from, pages] : rows) {
        for (int page : pages) {
            window->doStateChange(from);
            // The starting screen may fade in a page of its own, and the page request that follows
            // would be ignored during that fade.
            ASSERT_TRUE(fadeEnds());
            window->doStateChange(page);
            EXPECT_EQ(window->fSelectedScreen, from) << "page " << page;
            ASSERT_TRUE(fadeEnds());
        }
    }
    // States that name no screen run the common part only: they are the screen, guidance as it was.
    for (int state : {16, 17, 26}) {
        window->doStateChange(kFPARLOR_HOME_SCREEN);
        // Read afresh after each return to Home, so every state is compared with the text that
        // stood just before it.
        const QString guidance = window->guidanceText()->text();
        window->doStateChange(state);
        EXPECT_EQ(window->fSelectedScreen, state);
        EXPECT_EQ(window->guidanceText()->text(), guidance) << state;
        EXPECT_EQ(EcoSystemController::sharedEcoSystemController().fDelegateState(), state);
    }
}

TEST_F(TabsTest, TheHubsChooseTheirPageBySettingAndProduct)
{
    // Settings 1, 10, 2 and 3 have pages 5, 6, 7 and 8; values without a page, such as 0, 4 or -1,
    // fall back to page 5.
    const std::pair<int, int> software[] = {{1, 5}, {10, 6}, {2, 7}, {3, 8}, {0, 5}, {4, 5}, {-1, 5}};
    for (const auto &[setting, page] : software)
        EXPECT_EQ(FrontParlorController::softwareHubPage(setting), page) << setting;
    // For setting 0 the product decides: 2, 3, 7 and 9 give the label page 10, the others listed
    // give 20. Setting 4 with product 5 also gives 20, while settings 6, 7 and 8 and the sleep
    // timer have pages of their own.
    const struct {
        int setting;
        unsigned product;
        int page;
    } drive[] = {
        {0, 2, 10},  {0, 3, 10},  {0, 7, 10},  {0, 9, 10},  {0, 0, 20},  {0, 1, 20}, {0, 4, 20}, {0, 8, 20},
        {0, 12, 20}, {4, 2, 10},  {4, 5, 20},  {5, 2, 20},  {6, 2, 12},  {7, 0, 13}, {8, 2, 15},
        {kSleepTimerDeviceSetting, 2, 14}, {kSleepTimerDeviceSetting, 0, 14}, {11, 3, 10},
    };
    for (const auto &row : drive)
        EXPECT_EQ(FrontParlorController::driveHubPage(row.setting, row.product), row.page)
            << "setting " << row.setting << " product " << row.product;

    // The software hub opens the page of the setting.
    openWithDrive();
    // Set before the state change, because the hub picks its page from this value on opening:
    // setting 2 leads to page 7, the folder page.
    BaseWindowController::setSharedSelectedSoftwareSetting(2);
    window->doStateChange(kFPARLOR_SETTINGS_SCREEN_ADVANCED);
    EXPECT_TRUE(window->settingsPageView(SettingsPage::Folder)->isVisible());
    EXPECT_TRUE(window->outlet(QStringLiteral("fAdvancedSystemSettingsView"))->isVisible());
    EXPECT_TRUE(window->outlet(QStringLiteral("fBackToMainSettingsButton"))->isVisible());
    EXPECT_EQ(window->fSelectedScreen, kFPARLOR_SETTINGS_SCREEN_ADVANCED);
}

TEST_F(TabsTest, ProgressSlotsPerScreen)
{
    openWithDrive();
    window->doStateChange(kFPARLOR_HOME_SCREEN);
    // After the tally (not scanning) the Home bar is hidden and recorded so.
    EXPECT_FALSE(window->progbarisvisibleforstate(2));
    EXPECT_FALSE(window->progressBarForState(2)->isVisible());

    // The Settings screen hides the views only; Retrieve records slots 0, 1 and 2 hidden, not 3.
    window->fSelectedScreen = 1;
    // The second argument does not mean hidden: after this call with false, slot 0 is expected to
    // be recorded as visible.
    window->showProgBarForState(0, false);
    window->showProgTextForState(0);
    window->showProgBarForState(3, false);
    ASSERT_TRUE(window->progbarisvisibleforstate(0));
    window->doStateChange(kFPARLOR_SETTINGS_SCREEN_MAIN);
    // The view and its record are separate: Settings hides the bar but keeps the record true,
    // while Retrieve clears the record as well.
    EXPECT_FALSE(window->progressBarForState(0)->isVisible());
    EXPECT_TRUE(window->progbarisvisibleforstate(0));
    EXPECT_TRUE(window->progtextisvisibleforstate(0));
    window->doStateChange(kFPARLOR_RESTORE_SCREEN);
    EXPECT_FALSE(window->progbarisvisibleforstate(0));
    EXPECT_FALSE(window->progtextisvisibleforstate(0));
    // Slot 3 was recorded as visible along with slot 0 and keeps its record, because Retrieve
    // clears slots 0 to 2.
    EXPECT_TRUE(window->progbarisvisibleforstate(3));
}

TEST_F(TabsTest, TheStripFollowsTheScreen)
{
    openWithDrive();
    EcoSystemView *strip = EcoSystemController::sharedEcoSystemController().fEcoSystemView();
    const struct {
        int state;
        // With y counted upward the top edge is the same in both layouts, 68 + 550 = 618 and 478 +
        // 140 = 618; only the lower edge moves.
        double y, height;
    } rows[] = {{0, 68, 550}, {1, 68, 550}, {2, 478, 140}, {3, 478, 140}, {4, 478, 140}, {9, 478, 140}};
    for (const auto &row : rows) {
        window->doStateChange(row.state);
        ASSERT_TRUE(fadeEnds());
        EXPECT_EQ(YUpGeometry::frameOf(strip), CGRect(0, row.y, 1024, row.height)) << row.state;
    }
    // Home shows the link view and no settings; the first Settings page its general view.
    window->doStateChange(kFPARLOR_HOME_SCREEN);
    EXPECT_TRUE(window->outlet(QStringLiteral("fHomeLinkView"))->isVisible());
    EXPECT_FALSE(window->outlet(QStringLiteral("fGeneralSoftwareSettings"))->isVisible());
    window->doStateChange(kFPARLOR_SETTINGS_SCREEN_MAIN);
    EXPECT_FALSE(window->outlet(QStringLiteral("fHomeLinkView"))->isVisible());
    EXPECT_TRUE(window->outlet(QStringLiteral("fGeneralSoftwareSettings"))->isVisible());
}

TEST_F(TabsTest, TheSettingsScreenShowsTheTargetsTextAsPlainText)
{
    openWithDrive();
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    inventory.setFTargetVolumeDict(nullptr);
    // A marker text, so that a label left alone can be told from one that was cleared or filled.
    window->fDiskInfoTextField->setText(QStringLiteral("before"));
    window->doStateChange(kFPARLOR_SETTINGS_SCREEN_MAIN);
    EXPECT_EQ(window->fDiskInfoTextField->text(), QStringLiteral("before")) << "no target: unchanged";

    // The serial number carries markup on purpose: a label that detects rich text would show it in
    // bold and swallow the tags.
    auto target = makerVolume(QStringLiteral("sdx"), QStringLiteral("KESTROVE"), QStringLiteral("<b>SN1</b>"));
    // The version is shown in hexadecimal: 0x107 has to appear as 107, where decimal would give
    // 263.
    target->set(RecordKey::firmware(), 0x107);
    inventory.setFTargetVolumeDict(target);
    window->doStateChange(kFPARLOR_SETTINGS_SCREEN_MAIN);
    const QStringList lines = window->fDiskInfoTextField->text().split(u'\n');
    ASSERT_EQ(lines.size(), 5);
    // Only the line endings are compared, which leaves the localized words before the values free.
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("<b>SN1</b>")));
    EXPECT_TRUE(lines[3].endsWith(QStringLiteral(" .107")));
    EXPECT_EQ(window->fDiskInfoTextField->textFormat(), Qt::PlainText);
    EXPECT_TRUE(window->fDiskInfoTextField->textInteractionFlags() & Qt::TextSelectableByMouse);
}

} // namespace
