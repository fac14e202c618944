// The drive settings hub and its pages on a window, a drive client and runners of the test's own.

#include "DrivePagesFixture.h"

#include "app/settings/SettingsPages.h"
#include "app/views/ScreenState.h"
#include "uikit/HVStaticMethods.h"

#include <QApplication>

using namespace hvapp;
using namespace hvapp::testing;

namespace {

TEST_F(DrivePagesTest, TheButtonColumnFollowsTheModel)
{
    // The form's column (the label model's) until a model says otherwise; 4 and 8 keep it.
    const auto expectColumn = [this](bool label, double top, const char *what) {
        EXPECT_EQ(!window.column[0]->isHidden(), label) << what;
        for (int index = 1; index < 7; ++index) {
            EXPECT_EQ(xOf(window.column[index]), 19) << what << " button " << index;
            EXPECT_EQ(yOf(window.column[index]), top - 33 * (index - 1)) << what << " button " << index;
        }
    };
    expectColumn(true, 403, "the form");
    EXPECT_EQ(yOf(window.column[0]), 436);
    for (unsigned model : {4u, 8u}) {
        window.model = model;
        open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
        expectColumn(true, 403, "model 4 or 8 first");
    }
    for (unsigned model : {0u, 1u, 5u, 6u}) {
        window.model = model;
        open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
        expectColumn(false, 436, "no-label model");
    }
    // After a model without a label display, 8 moves, shows and hides nothing.
    window.model = 8;
    open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
    expectColumn(false, 436, "model 8 after a no-label model");
    for (unsigned model : {2u, 3u, 7u, 9u}) {
        window.model = model;
        window.labelField2->show();
        open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
        expectColumn(true, 403, "label model");
        EXPECT_TRUE(window.labelField2->isHidden()) << model;
    }
    // A model index out of the table counts as neither group.
    window.model = 12;
    window.column[0]->hide();
    open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
    EXPECT_TRUE(window.column[0]->isHidden());
    // The hub reaches up to the drive strip, and the column fits in it.
    EXPECT_EQ(platform::ui::YUpGeometry::frameOf(window.hub).maxY(), 478);
    EXPECT_LE(yOf(window.column[0]) + window.column[0]->height(), window.hub->height());
}

TEST_F(DrivePagesTest, TheFirstPageByModelAndTheRememberedPage)
{
    const struct {
        int remembered;
        unsigned model;
        int state;
    } rows[] = {
        {0, 2, 10}, {0, 3, 10}, {0, 7, 10}, {0, 9, 10}, {0, 0, 20}, {0, 1, 20}, {0, 5, 20}, {0, 6, 20},
        {0, 4, 20}, {0, 8, 20}, {4, 2, 10}, {4, 1, 20}, {11, 9, 10}, {12, 2, 10}, {13, 5, 20},
        {6, 2, 12}, {5, 2, 20}, {7, 1, 13}, {8, 3, 15}, {kSleepTimerDeviceSetting, 2, 14},
    };
    for (const auto &row : rows)
        EXPECT_EQ(DriveSettingsHub::firstPage(row.remembered, row.model), row.state)
            << "remembered " << row.remembered << " model " << row.model;
}

TEST_F(DrivePagesTest, APageShownLastIsUnhiddenAnotherFadesInAndRequestsDuringAFadeAreIgnored)
{
    const struct {
        int state;
        SettingsPage page;
        int button;
        int tag;
    } rows[] = {
        {10, SettingsPage::Label, 0, 4},      {12, SettingsPage::Register, 2, 6},
        {13, SettingsPage::Diagnostics, 3, 7}, {14, SettingsPage::SleepTimer, 4, kSleepTimerDeviceSetting},
        {15, SettingsPage::Erase, 5, 8},      {25, SettingsPage::HideVCD, 6, 11},
    };
    for (const auto &row : rows) {
        window.swapped.clear();
        open(row.state);
        ASSERT_EQ(window.swapped.size(), 1) << row.state;
        EXPECT_EQ(window.swapped.front(), window.views.at(row.page)) << row.state;
        EXPECT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), row.tag);
        EXPECT_EQ(window.hardwareButton, row.button);
        EXPECT_EQ(window.highlighted, row.button);
        for (const auto &[page, view] : window.views)
            if (page >= SettingsPage::Label)
                EXPECT_EQ(!view->isHidden(), page == row.page) << row.state << " page " << int(page);
        // Again: the same page, unhidden without a fade.
        window.views.at(row.page)->hide();
        open(row.state);
        EXPECT_EQ(window.swapped.size(), 1) << row.state;
        EXPECT_FALSE(window.views.at(row.page)->isHidden()) << row.state;
    }

    // During a fade nothing at all: no request, no page, no highlight, no runner.
    window.swapRunning = true;
    window.swapped.clear();
    client.requests.clear();
    window.calls.clear();
    window.highlighted = -1;
    for (int state : {10, 12, 13, 14, 15, 20, 25})
        open(state);
    EXPECT_TRUE(window.swapped.isEmpty());
    EXPECT_TRUE(client.requests.isEmpty());
    EXPECT_EQ(window.highlighted, -1);
    EXPECT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), 11);
    EXPECT_EQ(runnersMade, 1);
    EXPECT_FALSE(window.calls.contains(QStringLiteral("security")));
}

TEST_F(DrivePagesTest, TheSecurityGateOpensThePasswordPageByTheDrivesState)
{
    const std::pair<int, int> rows[] = {{0, 11}, {7, 11}, {1, 19}, {2, 19}, {6, 19}, {-1, 19}};
    for (const auto &[security, page] : rows) {
        window.calls.clear();
        window.swapped.clear();
        window.security = security;
        BaseWindowController::setSharedSelectedDeviceSetting(7);
        open(kFPARLOR_SETTINGS_SET_SECURITY_GATE);
        EXPECT_EQ(window.storedSecurity, security);
        EXPECT_EQ(window.calls, (QStringList{QStringLiteral("security"), QStringLiteral("password %1").arg(page)}));
        // The password pages do their own highlighting and tag.
        EXPECT_TRUE(window.swapped.isEmpty());
        EXPECT_EQ(BaseWindowController::sharedSelectedDeviceSetting(), 7);
    }
}

TEST_F(DrivePagesTest, TheLabelAndRegistrationPagesAreFilledOnEntry)
{
    window.serial = QStringLiteral("  SN1 \n");
    client.storedLabel = QStringLiteral("<b>MY&DRIVE</b>");
    client.inverted = 1;
    open(kFPARLOR_SETTINGS_SCREEN_LABEL);
    EXPECT_TRUE(window.calls.contains(QStringLiteral("picture")));
    // What the display can show of it: the characters it has, in upper case, its 12 positions.
    EXPECT_EQ(window.labelField->text(), QStringLiteral("<B>MYDRIVE</"));
    EXPECT_EQ(window.labelField->selectedText(), QStringLiteral("<B>MYDRIVE</"));
    EXPECT_TRUE(window.invert->isChecked());
    EXPECT_EQ(client.requests, (QStringList{QStringLiteral("HSRD SN1"), QStringLiteral("GDMO SN1")}));
    EXPECT_TRUE(client.freshErrors);
    client.inverted = 0;
    open(kFPARLOR_SETTINGS_SCREEN_LABEL);
    EXPECT_FALSE(window.invert->isChecked());

    window.firstName->setText(QStringLiteral("Ada"));
    open(kFPARLOR_SETTINGS_SCREEN_REGISTER);
    EXPECT_EQ(window.firstName->selectedText(), QStringLiteral("Ada"));
}

TEST_F(DrivePagesTest, OneRunnerPerDriveKeyedByTheTrimmedSerialNumber)
{
    // No target serial number: nothing made, stored or asked; the buttons do nothing.
    window.serial.clear();
    open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
    hub->diagnostics().doDiagnosticsQuickTest();
    EXPECT_EQ(runnersMade, 0);
    EXPECT_TRUE(runnerLog.isEmpty());

    window.serial = QStringLiteral(" SN1 ");
    open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
    open(kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME);
    window.serial = QStringLiteral("SN1");
    open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
    EXPECT_EQ(runnersMade, 1);
    EXPECT_EQ(hub->diagnostics().runnerCount(), 1);
    EXPECT_NE(hub->diagnostics().runnerOf(QStringLiteral("\tSN1")), nullptr);
    window.serial = QStringLiteral("SN2");
    open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
    window.serial = QStringLiteral("SN1 ");
    open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
    EXPECT_EQ(runnersMade, 2);
    // Every entry asks the drive's runner for a running test.
    EXPECT_EQ(runnerLog, (QStringList{QStringLiteral("SN1 intercept"), QStringLiteral("SN1 intercept"),
                                      QStringLiteral("SN2 intercept"), QStringLiteral("SN1 intercept")}));

    // The buttons go to the target's runner, through the kit buttons' actions.
    runnerLog.clear();
    window.smart->cell()->performClick(window.smart);
    window.quick->cell()->performClick(window.quick);
    window.extended->cell()->performClick(window.extended);
    hub->diagnostics().doDiagnosticsAbortTest();
    runnerAnswer = -1; // logged only
    window.serial = QStringLiteral("SN2");
    hub->diagnostics().doDiagnosticsQuickTest();
    EXPECT_EQ(runnerLog, (QStringList{QStringLiteral("SN1 smart"), QStringLiteral("SN1 quick"), QStringLiteral("SN1 extended"),
                                      QStringLiteral("SN1 abort"), QStringLiteral("SN2 quick")}));
    // A drive whose page was never opened has no runner: nothing happens.
    runnerLog.clear();
    window.serial = QStringLiteral("SN3");
    hub->diagnostics().doDiagnosticsSmartStatus();
    EXPECT_TRUE(runnerLog.isEmpty());
}

TEST_F(DrivePagesTest, ProgressTextsCancelsAndTheCleanUp)
{
    open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
    DiagnosticsPage &page = hub->diagnostics();
    page.setupDeterminateProgressIndicatorForSettings();
    EXPECT_FALSE(window.bar->isHidden());
    EXPECT_FALSE(window.progressLine->isHidden());
    EXPECT_EQ(window.bar->maximum(), 100);
    EXPECT_EQ(window.bar->value(), 0);
    const struct {
        int test;
        int progress;
        const char *key;
    } rows[] = {{0, 40, "SETTINGS_NOTIFICATION_RUNNINGCOMPLETEDRIVETEST_MAC"},
                {1, 70, "SETTINGS_NOTIFICATION_RUNNINGQUICKDRIVETEST_MAC"},
                {3, 10, "SETTINGS_NOTIFICATION_RUNNINGQUICKDRIVETEST_MAC"}};
    for (const auto &row : rows) {
        page.setProgressForSettings({{QStringLiteral("test"), row.test}, {QStringLiteral("progress"), row.progress}});
        EXPECT_EQ(window.bar->value(), row.progress);
        EXPECT_EQ(window.progressLine->text(), text(row.key).replace(QStringLiteral("%@"), QString::number(row.progress)));
        EXPECT_TRUE(window.progressLine->text().contains(QString::number(row.progress))) << row.test;
    }

    // The cancels: the bar down, the cancelled text, the abort to the runner, the button disabled.
    runnerLog.clear();
    page.doCancelShortTest(nullptr);
    EXPECT_TRUE(window.bar->isHidden());
    EXPECT_TRUE(window.progressLine->isHidden());
    EXPECT_EQ(window.texts.last(), text("SETTINGS_NOTIFICATION_QUICKDRIVETESTCANCELED"));
    EXPECT_TRUE(window.quick->fDisabledFlag());
    EXPECT_FALSE(window.extended->fDisabledFlag());
    page.doCancelLongTest(nullptr);
    EXPECT_EQ(window.texts.last(), text("SETTINGS_NOTIFICATION_COMPLETEDRIVETESTCANCELED"));
    EXPECT_TRUE(window.extended->fDisabledFlag());
    EXPECT_EQ(runnerLog, (QStringList{QStringLiteral("SN1 abort"), QStringLiteral("SN1 abort")}));
    EXPECT_LT(window.quickInfo->palette().color(QPalette::WindowText).alphaF(), 0.6);

    // The clean-up: all at rest.
    window.quick->setText(text("GENERIC_BUTTON_CANCEL"));
    window.smart->setFDisabledFlag(true);
    page.setupDeterminateProgressIndicatorForSettings();
    page.cleanUpThreadedDriveTest(1);
    EXPECT_TRUE(window.bar->isHidden());
    EXPECT_EQ(window.quick->text(), text("SETTINGS_BUTTON_QUICKDRIVETEST"));
    EXPECT_EQ(window.extended->text(), text("SETTINGS_BUTTON_COMPLETEDRIVETEST"));
    for (hvui::GradButton *button : {window.smart, window.quick, window.extended})
        EXPECT_FALSE(button->fDisabledFlag());
    for (QLabel *info : {window.smartInfo, window.quickInfo, window.extendedInfo})
        EXPECT_EQ(info->palette().color(QPalette::WindowText), hvui::HVStaticMethods::gray70Color());

    // The erase's indicator: running without a value, then down at 0.
    page.setupIndeterminateDiagnosticsProgressIndicator();
    EXPECT_FALSE(window.bar->isHidden());
    EXPECT_EQ(window.bar->maximum(), 0);
    page.takeDownDiagnosticsProgressIndicator();
    EXPECT_TRUE(window.bar->isHidden());
    EXPECT_EQ(window.bar->value(), 0);
}

TEST_F(DrivePagesTest, TheEraseBoxGatesTheButtonAndEachVisitStartsUnconfirmed)
{
    open(kFPARLOR_SETTINGS_SCREEN_ERASE_DRIVE);
    EXPECT_TRUE(window.eraseButton->fDisabledFlag());
    window.understand->click();
    EXPECT_FALSE(window.eraseButton->fDisabledFlag());
    window.understand->click();
    EXPECT_TRUE(window.eraseButton->fDisabledFlag());
    window.understand->click();
    // Leaving and coming back: the box off, the button disabled.
    open(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS);
    open(kFPARLOR_SETTINGS_SCREEN_ERASE_DRIVE);
    EXPECT_FALSE(window.understand->isChecked());
    EXPECT_TRUE(window.eraseButton->fDisabledFlag());
    // The progress bar and its line stand on the erase page.
    EXPECT_EQ(window.bar->parentWidget(), window.views.at(SettingsPage::Erase));
    EXPECT_EQ(window.progressLine->parentWidget(), window.views.at(SettingsPage::Erase));
}

TEST_F(DrivePagesTest, TheEraseHandOverDisablesTheWindowAndEnablesItWhateverTheOutcome)
{
    open(kFPARLOR_SETTINGS_SCREEN_ERASE_DRIVE);
    window.understand->click();
    for (int outcome : {0, -3, -101, -102, 5}) {
        QStringList during;
        window.erase = [&](EraseSender &sender) {
            for (hvui::GradButton *button : window.tabButtons)
                if (!button->fDisabledFlag())
                    during << button->objectName();
            for (hvui::GradButton *button : {window.eraseButton, window.back})
                if (!button->fDisabledFlag())
                    during << button->objectName();
            // The sender is the page: its label, status line and indicator.
            EXPECT_EQ(sender.progressLabel(), window.progressLine);
            EXPECT_EQ(sender.statusLine(), window.guidance);
            sender.setupIndeterminateDiagnosticsProgressIndicator();
            EXPECT_FALSE(window.bar->isHidden());
            sender.setGuidanceText(QStringLiteral("step"));
            sender.takeDownDiagnosticsProgressIndicator();
            return outcome;
        };
        window.calls.clear();
        window.eraseButton->cell()->performClick(window.eraseButton);
        EXPECT_TRUE(during.isEmpty()) << during.join(u' ').toStdString();
        EXPECT_EQ(window.texts.last(), QStringLiteral("step"));
        EXPECT_FALSE(window.eraseButton->fDisabledFlag()) << outcome;
        EXPECT_FALSE(window.back->fDisabledFlag()) << outcome;
        EXPECT_EQ(window.calls, QStringList{QStringLiteral("tabs 1")}) << outcome;
        for (hvui::GradButton *button : window.tabButtons)
            EXPECT_FALSE(button->fDisabledFlag()) << outcome;
    }
}

TEST_F(DrivePagesTest, TheSleepTimerIndexBothWays)
{
    window.serial = QStringLiteral(" SN1 ");
    for (int index : {0, 1, 2, 3, 4, 5}) {
        client.sleepIndex = index;
        open(kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME);
        EXPECT_EQ(window.timer->currentIndex(), index);
    }
    // A failed read, or an index out of the menu, selects the first item.
    window.timer->setCurrentIndex(3);
    client.getResult = -1;
    open(kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME);
    EXPECT_EQ(window.timer->currentIndex(), 0);
    client.getResult = 0;
    client.sleepIndex = 9;
    open(kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME);
    EXPECT_EQ(window.timer->currentIndex(), 0);

    // Set: the chosen index goes to the drive; the confirmation follows the drive's acceptance.
    client.requests.clear();
    window.timer->setCurrentIndex(5);
    window.setTimer->cell()->performClick(window.setTimer);
    EXPECT_EQ(client.requests, (QStringList{QStringLiteral("SSLT SN1 5"), QStringLiteral("ADSK SN1")}));
    EXPECT_EQ(window.texts.last(), text("SETTINGS_NOTIFICATION_TIMERHASBEENSET"));
    EXPECT_TRUE(sounds.isEmpty());
    EXPECT_TRUE(client.freshErrors);
}

TEST_F(DrivePagesTest, ASleepTimerTheDriveDidNotTakeIsNoSuccess)
{
    // Refused by the exchange, the service, the drive, or answered for a drive no longer listed
    // (the service answers those with zeros).
    const struct {
        int result;
        int status;
        bool attached;
    } failures[] = {{-1, 0, true}, {-2, 0, true}, {0, 2, true}, {0, 0, false}};
    for (const auto &failure : failures) {
        client.sleepIndex = 2;
        client.attached = true;
        open(kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME);
        client.setResult = failure.result;
        client.setStatus = failure.status;
        client.attached = failure.attached;
        client.requests.clear();
        sounds.clear();
        window.texts.clear();
        window.timer->setCurrentIndex(3);
        hub->sleepTimer().doSleepTimeApply();
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")}) << failure.result << " " << failure.status;
        EXPECT_EQ(window.texts, QStringList{text("SETTINGS_ERROR_TIMERNOTSET")});
        EXPECT_FALSE(window.texts.contains(text("SETTINGS_NOTIFICATION_TIMERHASBEENSET")));
        // The drive's own value read again and shown.
        EXPECT_EQ(client.requests.first(), QStringLiteral("SSLT SN1 3"));
        EXPECT_EQ(client.requests.last(), QStringLiteral("GSLT SN1"));
        EXPECT_EQ(window.timer->currentIndex(), 2);
    }
    EXPECT_NE(text("SETTINGS_ERROR_TIMERNOTSET"), QStringLiteral("SETTINGS_ERROR_TIMERNOTSET"));
}

TEST_F(DrivePagesTest, TheVirtualCDPageByTheDrivesAnswers)
{
    const auto layoutIs = [this](const VirtualCDPage::Layout &layout) {
        return yOf(window.matrix) == layout.matrix && yOf(window.powerCycle) == layout.powerCycle &&
               yOf(window.apply) == layout.apply && yOf(window.rule) == layout.rule;
    };
    // Supported, no password, shown: row 0, Apply disabled; row 1 enables it, row 0 disables it.
    client.supported = 1;
    client.cdHidden = 0;
    window.security = 0;
    open(kFPARLOR_SETTINGS_SCREEN_HIDE_VCD);
    EXPECT_TRUE(layoutIs(VirtualCDPage::kUpper));
    EXPECT_TRUE(window.instructions->isHidden());
    EXPECT_TRUE(window.link->isHidden());
    EXPECT_TRUE(window.matrix->isEnabled());
    EXPECT_TRUE(window.cells[0]->isChecked());
    EXPECT_TRUE(window.apply->fDisabledFlag());
    window.cells[1]->click();
    EXPECT_FALSE(window.apply->fDisabledFlag());
    window.cells[0]->click();
    EXPECT_TRUE(window.apply->fDisabledFlag());

    // Apply on row 1 hides it (0 sent); the page comes back with row 1 and Apply disabled.
    window.cells[1]->click();
    client.requests.clear();
    window.calls.clear();
    window.apply->cell()->performClick(window.apply);
    EXPECT_EQ(client.requests.first(), QStringLiteral("SCDS SN1 0"));
    EXPECT_TRUE(window.calls.contains(QStringLiteral("state 25")));
    EXPECT_TRUE(window.cells[1]->isChecked());
    EXPECT_TRUE(window.apply->fDisabledFlag());
    EXPECT_TRUE(sounds.isEmpty());
    // Hidden, row 0 chosen: Apply shows it again (1 sent).
    window.cells[0]->click();
    EXPECT_FALSE(window.apply->fDisabledFlag());
    client.requests.clear();
    hub->virtualCD().doApplyHideVCD();
    EXPECT_EQ(client.requests.first(), QStringLiteral("SCDS SN1 1"));
    EXPECT_EQ(client.cdHidden, 0);
    EXPECT_TRUE(window.cells[0]->isChecked());

    // A password on the drive: the state is not read, matrix and Apply disabled whatever was chosen.
    for (int security : {1, 2, 6, 7, -1}) {
        window.security = security;
        window.cells[1]->setChecked(true);
        window.matrix->setEnabled(true);
        client.requests.clear();
        open(kFPARLOR_SETTINGS_SCREEN_HIDE_VCD);
        EXPECT_EQ(client.requests, QStringList{QStringLiteral("CDDS SN1")}) << security;
        EXPECT_FALSE(window.matrix->isEnabled());
        EXPECT_TRUE(window.apply->fDisabledFlag());
        EXPECT_TRUE(layoutIs(VirtualCDPage::kUpper));
    }

    // A drive that cannot hide it, right after one that can: lower layout, instructions and link.
    window.security = 0;
    client.supported = 0;
    open(kFPARLOR_SETTINGS_SCREEN_HIDE_VCD);
    EXPECT_TRUE(layoutIs(VirtualCDPage::kLower));
    EXPECT_FALSE(window.instructions->isHidden());
    EXPECT_FALSE(window.link->isHidden());
    EXPECT_FALSE(window.matrix->isEnabled());
    EXPECT_TRUE(window.apply->fDisabledFlag());

    // No service: upper layout, no instructions or link, nothing to apply.
    client.supportResult = -1;
    open(kFPARLOR_SETTINGS_SCREEN_HIDE_VCD);
    EXPECT_TRUE(layoutIs(VirtualCDPage::kUpper));
    EXPECT_TRUE(window.instructions->isHidden());
    EXPECT_TRUE(window.link->isHidden());
    EXPECT_FALSE(window.matrix->isEnabled());
    EXPECT_TRUE(window.apply->fDisabledFlag());
    // Another failure of the query reads as unsupported.
    client.supportResult = -2;
    open(kFPARLOR_SETTINGS_SCREEN_HIDE_VCD);
    EXPECT_TRUE(layoutIs(VirtualCDPage::kLower));
    EXPECT_TRUE(client.freshErrors);
}

TEST_F(DrivePagesTest, AVirtualCDChangeTheDriveRefusedIsReported)
{
    const struct {
        int result;
        int status;
        bool attached;
    } failures[] = {{-1, 0, true}, {-2, 0, true}, {0, 2, true}, {0, 0, false}};
    for (const auto &failure : failures) {
        client.supported = 1;
        client.cdHidden = 0;
        client.setResult = 0;
        client.setStatus = 0;
        client.attached = true;
        open(kFPARLOR_SETTINGS_SCREEN_HIDE_VCD);
        window.cells[1]->click();
        client.setResult = failure.result;
        client.setStatus = failure.status;
        client.attached = failure.attached;
        sounds.clear();
        window.calls.clear();
        hub->virtualCD().doApplyHideVCD();
        EXPECT_EQ(sounds, QStringList{QStringLiteral("Basso")}) << failure.result << " " << failure.status;
        EXPECT_EQ(window.texts.last(), text("SETTINGS_ERROR_VCDNOTCHANGED"));
        EXPECT_TRUE(window.calls.contains(QStringLiteral("state 25")));
        // Prepared again from the drive: still shown, row 0.
        EXPECT_TRUE(window.cells[0]->isChecked());
        EXPECT_TRUE(window.apply->fDisabledFlag());
    }
}

} // namespace
