/*
 * Plays the drive, the window and the diagnostics runner so that the drive settings hub can be
 * tested without hardware. DrivePagesTest builds the hub over one FakeWindow, which is both host
 * and window, and one FakeDriveClient. A test sets the fakes' public fields, opens a page by its
 * state number, then reads what was recorded. State changes asked of the window go back to the hub
 * through hubOfWindow, which is set once the hub exists.
 */
#pragma once

// The drive settings hub and its pages on a window of the test's own: the form's elements the pages
// use (real kit buttons, labels, boxes and menus, offscreen), a drive client whose answers the test
// sets and which records every request, and runners that record what the page asks of them.

#include "app/settings/DriveSettingsHub.h"
#include "app/settings/SettingsHost.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/views/controls/TabView.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/YUpGeometry.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/Paths.h"
#include "uikit/GradButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <memory>

namespace hvapp::testing {

// The drive as the test sets it; every request a line in `requests` ("GSLT SN1", "SSLT SN1 3", ...).
class FakeDriveClient final : public DriveSettingsClient {
public:
    // Like isCDDisableSupported and getCDDeviceState, this writes the out value only on result 0;
    // on a failure `timer` keeps what the caller passed.
    int getSleepTimer(const QString &serial, int &timer, QVariantMap &error) override
    {
        note(QStringLiteral("GSLT %1").arg(serial), error);
        if (getResult == 0)
            timer = sleepIndex;
        return answer(getResult, 0, error);
    }
    int setSleepTimer(const QString &serial, int timer, QVariantMap &error) override
    {
        note(QStringLiteral("SSLT %1 %2").arg(serial).arg(timer), error);
        // Takes effect only when result and status are both 0 and the drive is attached. With
        // `attached` false and the other two 0, the call still reports success while a later read
        // gives the old index.
        if (setResult == 0 && setStatus == 0 && attached)
            sleepIndex = timer;
        return answer(setResult, setStatus, error);
    }
    int isCDDisableSupported(const QString &serial, int &state, QVariantMap &error) override
    {
        note(QStringLiteral("CDDS %1").arg(serial), error);
        if (supportResult == 0)
            state = supported;
        return answer(supportResult, 0, error);
    }
    int getCDDeviceState(const QString &serial, int &state, QVariantMap &error) override
    {
        note(QStringLiteral("GCDS %1").arg(serial), error);
        if (cdGetResult == 0)
            state = cdHidden;
        return answer(cdGetResult, 0, error);
    }
    int setCDDeviceState(const QString &serial, int state, QVariantMap &error) override
    {
        note(QStringLiteral("SCDS %1 %2").arg(serial).arg(state), error);
        // Sent and stored values run opposite ways: state 1 stores cdHidden 0, another value
        // stores 1. After "SCDS SN1 1" the next getCDDeviceState gives 0.
        if (setResult == 0 && setStatus == 0 && attached)
            cdHidden = state == 1 ? 0 : 1;
        return answer(setResult, setStatus, error);
    }
    int getStoredLabel(const QString &serial, QString &label) override
    {
        // This call has no error dictionary, so note gets an empty one and freshErrors stays as it
        // was.
        QVariantMap none;
        note(QStringLiteral("HSRD %1").arg(serial), none);
        label = storedLabel;
        return 0;
    }
    int getDisplayMode(const QString &serial, int &invert, QVariantMap &error) override
    {
        note(QStringLiteral("GDMO %1").arg(serial), error);
        invert = inverted;
        return answer(0, 0, error);
    }

    bool driveAttached(const QString &serial) override
    {
        requests << QStringLiteral("ADSK %1").arg(serial);
        return attached;
    }

    // The label and security requests: each answers its entry of `results` (0 when none) with the
    // status and sense bytes of `refusals` when the result is 0 and the entry is there. The
    // passwords the drive got are kept for the test (the fake is the drive).
    struct Refusal {
        int status = 2;
        int asc = 0;
        int ascq = 0;
    };
    int setStoredLabel(const QString &serial, const QString &label) override
    {
        QVariantMap none;
        note(QStringLiteral("HSWR %1 [%2]").arg(serial, label), none);
        // Only `results` decides here; a Refusal entered for "HSWR" has no dictionary to be
        // reported in. After a result other than 0, getStoredLabel still gives the label from
        // before.
        if (results.value(QStringLiteral("HSWR")) == 0)
            storedLabel = label;
        return results.value(QStringLiteral("HSWR"));
    }
    int setDisplayMode(const QString &serial, bool invert, QVariantMap &error) override
    {
        // Records the mode and answers; `inverted` keeps the value the test gave it, and
        // getDisplayMode goes on reporting that.
        note(QStringLiteral("SDMO %1 %2").arg(serial).arg(invert ? 1 : 0), error);
        return answerRequest(QStringLiteral("SDMO"), error);
    }
    int setDriveLabel(const QString &serial, const QString &label1, const QString &label2, QVariantMap &error) override
    {
        note(QStringLiteral("DLBL %1 [%2] [%3]").arg(serial, label1, label2), error);
        return answerRequest(QStringLiteral("DLBL"), error);
    }
    int setPassword(const QString &serial, const QString &password, QVariantMap &error) override
    {
        // The line holds the serial only. The password goes to `passwords` whatever the answer, so
        // a refused attempt is there as well.
        note(QStringLiteral("EARM %1").arg(serial), error);
        passwords << password;
        return answerRequest(QStringLiteral("EARM"), error);
    }
    int changePassword(const QString &serial, const QString &oldPassword, const QString &newPassword, QVariantMap &error) override
    {
        note(QStringLiteral("ECPW %1").arg(serial), error);
        // Adds two entries, the old password first: after a change from "a" to "b" the list ends
        // in "a", "b".
        passwords << oldPassword << newPassword;
        return answerRequest(QStringLiteral("ECPW"), error);
    }
    int clearPassword(const QString &serial, const QString &password, QVariantMap &error) override
    {
        note(QStringLiteral("EDAR %1").arg(serial), error);
        passwords << password;
        return answerRequest(QStringLiteral("EDAR"), error);
    }
    int unlockDrive(const QString &serial, const QString &password, QVariantMap &error) override
    {
        note(QStringLiteral("EULC %1").arg(serial), error);
        passwords << password;
        return answerRequest(QStringLiteral("EULC"), error);
    }
    int setPasswordHint(const QString &serial, const QString &hint) override
    {
        QVariantMap none;
        note(QStringLiteral("HINT %1 [%2]").arg(serial, hint), none);
        if (results.value(QStringLiteral("HINT")) == 0)
            storedHint = hint;
        return results.value(QStringLiteral("HINT"));
    }
    int getPasswordHint(const QString &serial, QString &hint) override
    {
        QVariantMap none;
        note(QStringLiteral("GHNT %1").arg(serial), none);
        hint = storedHint;
        return 0;
    }
    // Keyed by the four-letter request code; a code without an entry answers 0. The sleep timer
    // and the virtual CD do not look here but have their own fields below.
    QMap<QString, int> results;
    QMap<QString, Refusal> refusals;
    QStringList passwords;
    QString storedHint;

    QStringList requests;
    bool attached = true;
    // Once false it stays so until the test sets it again, so one check at the end covers the
    // requests before it.
    bool freshErrors = true; // every request was given an empty dictionary
    int sleepIndex = 0;
    int getResult = 0;
    int setResult = 0; // the sleep timer's and the virtual CD's writes
    int setStatus = 0;
    int supportResult = 0;
    int supported = 1;
    int cdHidden = 0;
    int cdGetResult = 0;
    QString storedLabel;
    int inverted = 0;

private:
    // Fills in the plain answer first, then lays the refusal over it, so SCSISenseKey stays 0.
    // With no `results` entry and a Refusal of 2, 5, 1 for "EARM", setPassword returns 0 with
    // SCSIStatus 2, SCSIASC 5 and SCSIASCQ 1. With a result of 1 the refusal is passed over and
    // all four keys hold 0xFF.
    int answerRequest(const QString &code, QVariantMap &error)
    {
        const int result = results.value(code);
        answer(result, 0, error);
        if (result == 0 && refusals.contains(code)) {
            const Refusal refusal = refusals.value(code);
            error.insert(QStringLiteral("SCSIStatus"), refusal.status);
            error.insert(QStringLiteral("SCSIASC"), refusal.asc);
            error.insert(QStringLiteral("SCSIASCQ"), refusal.ascq);
        }
        return result;
    }
    // Must run before the answer is filled in, since it judges the dictionary as the caller handed
    // it over.
    void note(const QString &line, const QVariantMap &error)
    {
        requests << line;
        if (!error.isEmpty())
            freshErrors = false;
    }
    // Keeps two kinds of failure apart. A result other than 0 puts 0xFF into all four keys and
    // ignores `status`; result 0 with status 2 gives SCSIStatus 2 and 0 in the other three, a call
    // that went through but was refused.
    static int answer(int result, int status, QVariantMap &error)
    {
        const int value = result == 0 ? status : 0xFF;
        error.insert(QStringLiteral("SCSIStatus"), value);
        for (const char *key : {"SCSISenseKey", "SCSIASC", "SCSIASCQ"})
            error.insert(QString::fromLatin1(key), result == 0 ? 0 : 0xFF);
        return result;
    }
};

// A runner that records what the page asked ("<serial> quick", ...) in the test's log.
class FakeRunner final : public DiagnosticsRunner {
public:
    // The log and the answer are references to the test's own objects, which must outlive the
    // runner. An answer changed after the runner was made counts from its next call on.
    FakeRunner(QString serial, QStringList &log, int &answer) : _serial(std::move(serial)), _log(log), _answer(answer) {}
    int doDiagnosticsSmartStatus() override { return note("smart"); }
    int doDiagnosticsQuickTest() override { return note("quick"); }
    int doDiagnosticsExtendedTest() override { return note("extended"); }
    int doDiagnosticsAbortTest() override { return note("abort"); }
    void interceptRunningTests() override { note("intercept"); }

private:
    int note(const char *what)
    {
        _log << QStringLiteral("%1 %2").arg(_serial, QString::fromLatin1(what));
        return _answer;
    }
    QString _serial;
    QStringList &_log;
    int &_answer;
};

// The window: the form's drive settings elements by their names, the host's and the window's calls
// recorded.
class FakeWindow final : public SettingsHost, public DriveSettingsWindow {
public:
    // Builds the whole form under `root`, which owns the widgets by Qt's parent rule; the pointers
    // in the fields own nothing. The object names are the contract with the pages, since
    // settingsOutlet looks elements up by them. Many elements share one frame where their position
    // is not used.
    FakeWindow()
    {
        root.resize(1024, 700);
        tabs = add(new TabView, "fTabView", &root, 0, 0, 1024, 700);
        hub = add(new QWidget, "fDeviceSettingsView", tabs, 5, 60, 340, 400);
        // The order here is the index into `column`. The origins fall by 40 from 354 to 114, which
        // puts entry 0 at the top in y-up coordinates.
        const char *buttons[] = {"_deviceSettingsBtnLabel",     "_deviceSettingsBtnSecurity", "_deviceSettingsBtnRegister",
                                 "_deviceSettingsBtnDiagnostics", "_deviceSettingsBtnSleepTime", "_deviceSettingsBtnDriveErase",
                                 "_deviceSettingsBtnHideVCD"};
        for (int i = 0; i < 7; ++i)
            column[i] = add(new hvui::GradButton, buttons[i], hub, 10, 354 - 40 * i, 200, 36);
        back = add(new hvui::GradButton, "fBackToMainSettingsButton", tabs, 20, 22, 220, 36);
        for (const char *name : {"fHomeTabButton", "fBackupTabButton", "fRetrieveTabButton", "fSettingsTabButton"})
            tabButtons << add(new hvui::GradButton, name, tabs, 0, 659, 124, 29);
        // Must follow the numeric order of SettingsPage, because the loop casts its counter to the
        // enum. A page added before SleepTimer needs its name at the same place, or the views
        // after it carry wrong names.
        const char *pages[] = {"fSpecDepthView", "fSpecThrottlingView", "fSpecFolderView", "fSpecPreferencesView",
                               "fLabelSettingsView", "fSecuritySetSecurityView", "fSecurityChangeSecurityView",
                               "fSecurityYourDriveIsSecureView", "fRegisterSettingsView", "fDiagnosticsSettingsView",
                               "fEraseDriveView", "fHideVCDView", "fSleepTimerView"};
        for (int page = 0; page <= int(SettingsPage::SleepTimer); ++page) {
            views[SettingsPage(page)] = add(new QWidget, pages[page], tabs, 356, 10, 650, 450);
            // Hidden explicitly, so that root.show() at the end does not bring all pages up
            // together.
            views[SettingsPage(page)]->hide();
        }
        QWidget *label = views[SettingsPage::Label];
        labelField = add(new QLineEdit, "fEnterLabelTextField", label, 10, 400, 300, 18);
        labelField2 = add(new QLineEdit, "fEnterLabelTextField2", label, 10, 380, 300, 18);
        invert = add(new QCheckBox, "_invertLabelCB", label, 10, 360, 160, 18);
        saveLabel = add(new hvui::GradButton, "_saveLabelButton", label, 10, 300, 200, 36);
        // The security pages' elements.
        QWidget *set = views[SettingsPage::SetSecurity];
        for (const char *name : {"fSetSecuritySubHeadingGuidanceTF", "_setSecurityEnterPasswordLabel", "_setSecurityConfirmPasswordLabel",
                                 "_setSecurityHintLabel", "fSetSecurityIUnderstandLabel", "fSetSecurityWarningLabel",
                                 "fSetSecurityCannotRetrieveTF"})
            securityLabels[name] = add(new QLabel, name, set, 10, 10, 300, 18);
        for (const char *name : {"fSetSecurityEnterPasswordTF", "fSetSecurityConfirmPasswordTF"}) {
            securityFields[name] = add(new QLineEdit, name, set, 10, 10, 300, 18);
            securityFields[name]->setEchoMode(QLineEdit::Password);
        }
        securityFields["fSetSecurityHintTF"] = add(new QLineEdit, "fSetSecurityHintTF", set, 10, 10, 300, 18);
        acknowledge = add(new QCheckBox, "fSetSecurityIUnderstandCB", set, 10, 10, 160, 18);
        save = add(new hvui::GradButton, "fSetSecuritySaveSecuritySettingsButton", set, 10, 10, 200, 36);
        save->setFDisabledFlag(true);
        QWidget *change = views[SettingsPage::ChangeSecurity];
        for (const char *name : {"_changeSecurityOldPasswordLabel", "fChangeSecurityHintLabel", "fChangeSecurityHintTF",
                                 "_changeSecurityNewPasswordLabel", "_changeSecurityVerifyPasswordLabel", "_changeSecurityNewHintLabel"})
            securityLabels[name] = add(new QLabel, name, change, 10, 10, 300, 18);
        // Hidden on its own and not just with its page, so isHidden() is true until something
        // shows it.
        securityLabels["fChangeSecurityHintTF"]->hide();
        for (const char *name : {"fChangeSecurityEnterOldPasswordTF", "fChangeSecurityChangeNewPasswordTF",
                                 "fChangeSecurityChangeVerifyPasswordTF"}) {
            securityFields[name] = add(new QLineEdit, name, change, 10, 10, 300, 18);
            securityFields[name]->setEchoMode(QLineEdit::Password);
        }
        securityFields["fChangeSecurityChangeHintTF"] = add(new QLineEdit, "fChangeSecurityChangeHintTF", change, 10, 10, 300, 18);
        reveal = add(new hvui::GradButton, "fChangeSecurityRevealHintButton", change, 10, 10, 200, 36);
        radios = add(new QWidget, "fChangeSecurityRadioButtons", change, 10, 10, 300, 40);
        // Plain Qt geometry, y-down: cell1 lies 20 below cell0. The virtual CD matrix uses the
        // same two names, so a cell must be looked up from its own container and not from `root`.
        // Radio buttons exclude each other among siblings, which keeps the two pairs independent.
        for (int row = 0; row < 2; ++row) {
            radioCells[row] = new QRadioButton(radios);
            radioCells[row]->setObjectName(QStringLiteral("cell%1").arg(row));
            radioCells[row]->setGeometry(0, row * 20, 300, 18);
        }
        update = add(new hvui::GradButton, "fChangeSecurityUpdateSecuritySettingsButton", change, 10, 10, 200, 36);
        firstName = add(new QLineEdit, "fRegisterFirstNameTextField", views[SettingsPage::Register], 10, 400, 300, 18);
        QWidget *diag = views[SettingsPage::Diagnostics];
        smartInfo = add(new QLabel, "fDiagnosticsSMARTTestInfoTF", diag, 10, 400, 600, 18);
        smart = add(new hvui::GradButton, "fDiagnosticsSmartStatusButton", diag, 10, 360, 200, 36);
        quickInfo = add(new QLabel, "fDiagnosticsQuickTestInfoTF", diag, 10, 320, 600, 18);
        quick = add(new hvui::GradButton, "fDiagnosticsTestDriveQuickButton", diag, 10, 280, 200, 36);
        extendedInfo = add(new QLabel, "fDiagnosticsExtendedTestInfoTF", diag, 10, 240, 600, 18);
        extended = add(new hvui::GradButton, "fDiagnosticsTestDriveExtendedButton", diag, 10, 200, 200, 36);
        progressLine = add(new QLabel, "fDiagnosticsProgressLabelTF", diag, 10, 170, 600, 18);
        bar = add(new QProgressBar, "_progBarDiag", diag, 10, 150, 600, 12);
        QWidget *erasePage = views[SettingsPage::Erase];
        understand = add(new QCheckBox, "fEraseDriveIUnderstandCB", erasePage, 10, 300, 160, 18);
        eraseButton = add(new hvui::GradButton, "fEraseDriveButton", erasePage, 10, 250, 200, 36);
        eraseButton->setFDisabledFlag(true);
        QWidget *sleep = views[SettingsPage::SleepTimer];
        timer = add(new QComboBox, "fSleepTimerSetTimePU", sleep, 10, 300, 200, 18);
        for (const char *item : {"10", "15", "30", "45", "90", "never"})
            timer->addItem(QString::fromLatin1(item));
        setTimer = add(new hvui::GradButton, "fSleepTimerSetTimeButton", sleep, 10, 250, 200, 36);
        QWidget *vcd = views[SettingsPage::HideVCD];
        add(new QLabel, "_hideVCDTitleField", vcd, 10, 422, 630, 18);
        add(new QLabel, "_hideVCDInfoTF", vcd, 10, 400, 630, 18);
        instructions = add(new QLabel, "_hideVCDInfo2TF", vcd, 10, 378, 630, 18);
        // The matrix, rule, power-cycle line and Apply button start at 334, 328, 306 and 244.
        // VirtualCDPage::kUpper (382, 434, 296, 336) and kLower (156, 208, 70, 110) differ from
        // these in each place, so a test that finds a layout's numbers knows the page was laid
        // out.
        matrix = add(new QWidget, "fHideVCDMatrix", vcd, 10, 334, 630, 40);
        for (int row = 0; row < 2; ++row) {
            cells[row] = new QRadioButton(matrix);
            cells[row]->setObjectName(QStringLiteral("cell%1").arg(row));
            cells[row]->setGeometry(0, row * 20, 300, 18);
        }
        rule = add(new QFrame, "_hideVCDHorizontalRule", vcd, 10, 328, 630, 2);
        powerCycle = add(new QLabel, "_hideVCDPowerCycleTF", vcd, 10, 306, 630, 18);
        link = add(new QPushButton, "_hideVCDDownloadFirmwareButton", vcd, 10, 284, 630, 18);
        apply = add(new hvui::GradButton, "fHideVCDApplyButton", vcd, 10, 244, 200, 36);
        guidance = add(new QLabel, "_guidanceText", &root, 17, 7, 842, 17);
        root.show();
    }

    template <class T>
    T *add(T *widget, const char *name, QWidget *parent, double x, double y, double w, double h)
    {
        // The parent is set before the frame because the y-up origin counts from the parent's
        // bottom edge. In `hub`, 400 high, the first column button with y 354 and height 36 gets a
        // Qt top of 400 - 354 - 36 = 10.
        widget->setParent(parent);
        widget->setObjectName(QString::fromLatin1(name));
        platform::ui::YUpGeometry::setFrame(widget, platform::ui::CGRect(x, y, w, h));
        return widget;
    }

    // SettingsHost
    QWidget *settingsPageView(SettingsPage page) const override { return views.at(page); }
    // Only records the request: no view is shown or hidden, and a test plays a running swap by
    // setting swapRunning itself.
    void swapViews(QWidget *page) override { swapped.append(page); }
    bool pageSwapIsRunning() const override { return swapRunning; }
    void setSoftwareSelectedButton(int) override {}
    void setHardwareSelectedButton(int index) override { hardwareButton = index; }
    void setGuidanceText(const QString &text) override { texts << text; }

    // DriveSettingsWindow
    QWidget *settingsOutlet(const QString &name) const override { return root.findChild<QWidget *>(name); }
    unsigned productIndex() const override { return model; }
    QString productId() const override { return pid; }
    QString targetSerialNumber() const override { return serial; }
    int targetEncryptionStatus() override
    {
        calls << QStringLiteral("security");
        return security;
    }
    void setSecurityState(int state) override { storedSecurity = state; }
    void pickDiskImage() override { calls << QStringLiteral("picture"); }
    // Recorded in each case, but sent on to the hub's security pages only with passwordPagesOfHub
    // set; otherwise the line in `calls` is all that happens.
    void doPasswordSettings(int state) override
    {
        calls << QStringLiteral("password %1").arg(state);
        if (passwordPagesOfHub && hubOfWindow)
            hubOfWindow->security().doPasswordSettings(state);
    }
    // The line is written before the hub is called, so nested changes stand in `calls` in the
    // order they were asked. While hubOfWindow is null, as during the hub's construction, the
    // change is only recorded.
    void doStateChange(int state) override
    {
        calls << QStringLiteral("state %1").arg(state);
        if (hubOfWindow)
            hubOfWindow->doHardwareSettings(state);
    }
    void setDeviceSettingsSelectedButton(int index) override { highlighted = index; }
    // Keeps the first argument alone, in the same list as setGuidanceText; an empty list adds an
    // empty string.
    void setGuidanceTextArgs(const QVariantList &args) override { texts << args.value(0).toString(); }
    QLabel *guidanceLine() const override { return guidance; }
    // Runs what the test put into `erase` and returns its number; with nothing set the answer is 0
    // and `sender` is not touched.
    int doEraseDriveApply(EraseSender &sender) override
    {
        if (erase)
            return erase(sender);
        return 0;
    }
    void enableTabButtons(bool enable) override
    {
        calls << QStringLiteral("tabs %1").arg(enable ? 1 : 0);
        for (hvui::GradButton *tab : tabButtons)
            tab->setFDisabledFlag(!enable);
    }

    QWidget root;
    TabView *tabs = nullptr;
    QWidget *hub = nullptr;
    std::array<hvui::GradButton *, 7> column{};
    hvui::GradButton *back = nullptr;
    QList<hvui::GradButton *> tabButtons;
    std::map<SettingsPage, QWidget *> views;
    QLineEdit *labelField = nullptr, *labelField2 = nullptr;
    QCheckBox *invert = nullptr;
    hvui::GradButton *saveLabel = nullptr;
    std::map<std::string, QLabel *> securityLabels;
    std::map<std::string, QLineEdit *> securityFields;
    QCheckBox *acknowledge = nullptr;
    hvui::GradButton *save = nullptr, *reveal = nullptr, *update = nullptr;
    QWidget *radios = nullptr;
    std::array<QRadioButton *, 2> radioCells{};
    QLineEdit *firstName = nullptr;
    QLabel *smartInfo = nullptr, *quickInfo = nullptr, *extendedInfo = nullptr, *progressLine = nullptr;
    hvui::GradButton *smart = nullptr, *quick = nullptr, *extended = nullptr;
    QProgressBar *bar = nullptr;
    QCheckBox *understand = nullptr;
    hvui::GradButton *eraseButton = nullptr;
    QComboBox *timer = nullptr;
    hvui::GradButton *setTimer = nullptr;
    QLabel *instructions = nullptr, *powerCycle = nullptr, *guidance = nullptr;
    QWidget *matrix = nullptr;
    std::array<QRadioButton *, 2> cells{};
    QFrame *rule = nullptr;
    QPushButton *link = nullptr;
    hvui::GradButton *apply = nullptr;

    QList<QWidget *> swapped;
    bool swapRunning = false;
    int hardwareButton = -1;
    int highlighted = -1;
    QStringList texts;
    QStringList calls;
    unsigned model = 2;
    QString pid = QStringLiteral("0A02"); // a model with a 12-character display
    QString serial = QStringLiteral("SN1");
    int security = 0;
    int storedSecurity = -100;
    std::function<int(EraseSender &)> erase;
    DriveSettingsHub *hubOfWindow = nullptr;
    bool passwordPagesOfHub = false; // the password states go on to the hub's security pages
};

// Gives each test a new window, client and hub. The fakes are members and exist before SetUp,
// which then builds the hub over them. The hub is declared after the fakes it refers to, so member
// destruction would also take it first.
class DrivePagesTest : public ::testing::Test {
protected:
    // Runs before the first fixture object is made. FakeWindow holds a QWidget as a member, and Qt
    // needs the application object before any widget, so SetUp would be too late.
    static void SetUpTestSuite() { testsupport::ensureWidgetApplication(); }
    void SetUp() override
    {
        platform::ui::MainBundle::setFolder(testsupport::buildPath(QStringLiteral(HV_APP_BUNDLE_FOLDER)));
        // This selection is shared and outlives a test; without the reset a test would start from
        // what the one before it left.
        BaseWindowController::setSharedSelectedDeviceSetting(0);
        // The hook captures this fixture, so the one returned here must be put back before the
        // fixture goes.
        _previousSound = platform::ui::SystemSound::setHook([this](const QString &name) { sounds << name; });
        // FakeWindow is passed twice, as host and as window. The factory makes a new FakeRunner
        // for each call and counts it in runnersMade; the runners share runnerLog and
        // runnerAnswer.
        hub = std::make_unique<DriveSettingsHub>(window, window, client,
                                                 [this](const QString &serial, HVDiagnosticsPage &) -> std::unique_ptr<DiagnosticsRunner> {
                                                     ++runnersMade;
                                                     return std::make_unique<FakeRunner>(serial, runnerLog, runnerAnswer);
                                                 });
        window.hubOfWindow = hub.get();
    }
    void TearDown() override
    {
        // The hub goes while the sound hook is still in place, so a sound made during its
        // destruction would land in `sounds`.
        hub.reset();
        platform::ui::SystemSound::setHook(_previousSound);
    }

    static QString text(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }
    // The same y-up coordinates as in VirtualCDPage::Layout, so the value compares directly with
    // kUpper and kLower.
    static double yOf(const QWidget *widget) { return platform::ui::YUpGeometry::frameOf(widget).origin.y; }
    static double xOf(const QWidget *widget) { return platform::ui::YUpGeometry::frameOf(widget).origin.x; }
    // Opens the page of the state as the last page shown, its fade over.
    void open(int state)
    {
        // Goes to the hub directly, so this step itself adds no "state" line to `calls`, unlike a
        // change that comes through doStateChange.
        hub->doHardwareSettings(state);
    }

    FakeWindow window;
    FakeDriveClient client;
    QStringList runnerLog;
    int runnerAnswer = 0;
    int runnersMade = 0;
    QStringList sounds;
    std::unique_ptr<DriveSettingsHub> hub;

private:
    platform::ui::SystemSound::Hook _previousSound;
};

} // namespace hvapp::testing
