/*
 * Runs the pages on which a drive's password is set, changed or removed, for both the main window
 * and the first-run screen. doPasswordSettings refreshes both forms, asks the drive's encryption
 * status and brings in the page that fits it; that status stays in _securityState and later
 * decides whether saving may send a password. Edits and toggles switch fields and buttons on or
 * off, and the save and update actions check the input, call the drive client and report through
 * setGuidance. Controls are looked up by name on each use, and most code copes with a missing one.
 */
#include "app/settings/SecurityPages.h"

#include "app/settings/DiagnosticsPage.h"
#include "app/settings/DrivePageHelpers.h"
#include "app/settings/DriveSettingsClient.h"
#include "app/settings/DriveSettingsWindow.h"
#include "app/settings/SettingsHost.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/views/ScreenState.h"
#include "app/views/controls/SegmentControl.h"
#include "app/views/controls/TabView.h"
#include "platform/core/Logger.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextDocument>

namespace hvapp {

using namespace drivepages;
using hvui::HVStaticMethods;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

namespace {

// These two codes are stored as the selected device setting. bringIn compares the stored code with
// the new one to tell a fresh opening from a repeated one.
constexpr int kSetPageCode = 12;
constexpr int kChangePageCode = 13;

// The fields the 25-character limit keeps (not the change page's hint).
constexpr const char *kLimitedFields[] = {"fSetSecurityEnterPasswordTF", "fSetSecurityConfirmPasswordTF",
                                          "fSetSecurityHintTF",          "fChangeSecurityEnterOldPasswordTF",
                                          "fChangeSecurityChangeNewPasswordTF", "fChangeSecurityChangeVerifyPasswordTF"};
// Emptied and disabled as a group: emptySetFields and disableSetPage both walk this list.
constexpr const char *kSetFields[] = {"fSetSecurityEnterPasswordTF", "fSetSecurityConfirmPasswordTF", "fSetSecurityHintTF"};
constexpr const char *kSetLabels[] = {"_setSecurityEnterPasswordLabel", "_setSecurityConfirmPasswordLabel",
                                      "_setSecurityHintLabel"};
// The fields switched by the choice between removing and changing. The current password is left
// out because its content is what unlocks that choice.
constexpr const char *kChangeFields[] = {"fChangeSecurityChangeNewPasswordTF", "fChangeSecurityChangeVerifyPasswordTF",
                                         "fChangeSecurityChangeHintTF"};
constexpr const char *kChangeLabels[] = {"_changeSecurityNewPasswordLabel", "_changeSecurityVerifyPasswordLabel",
                                         "_changeSecurityNewHintLabel"};

// The pages bringIn hides before it shows its own. A page that shares this space but is missing
// here would stay visible beside the new one.
constexpr SettingsPage kSecurityColumnPages[] = {SettingsPage::Label,      SettingsPage::SetSecurity, SettingsPage::ChangeSecurity,
                                        SettingsPage::YourDriveIsSecure, SettingsPage::Register, SettingsPage::Diagnostics,
                                        SettingsPage::Erase,      SettingsPage::HideVCD,     SettingsPage::SleepTimer};

// Does nothing for a null widget or one that is not a button, and Qt ignores the click on a
// disabled button, so callers need no checks.
void performClick(QWidget *widget)
{
    if (auto *button = qobject_cast<QAbstractButton *>(widget))
        button->click();
}

} // namespace

// Binds the actions, places the controls and connects the signals once; texts and enabled states
// that depend on the drive are set at each opening by doPasswordSettings. The references to host,
// window and client are kept, so those objects must outlive this one.
SecurityPages::SecurityPages(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client, Window kind,
                             std::function<void(bool)> securityComplete)
    : _host(host), _window(window), _client(client), _kind(kind), _securityComplete(std::move(securityComplete))
{
    const struct {
        const char *name;
        const char *action;
    } actions[] = {{"fSetSecuritySaveSecuritySettingsButton", "doSaveSecuritySettings"},
                   {"fChangeSecurityUpdateSecuritySettingsButton", "doUpdateSecuritySettings"},
                   {"fYourDriveIsSecureChangeSecuritySettingsButton", "doChangeSecuritySettings"}};
    for (const auto &entry : actions)
        if (auto *button = element<hvui::GradButton>(entry.name); button && button->cell()) {
            button->cell()->setTarget(this);
            button->cell()->setAction(entry.action);
        }
    layOut();
    if (auto *reveal = element<hvui::GradButton>("fChangeSecurityRevealHintButton")) {
        // The button has to be checkable, since its checked state is the record of whether the
        // hint is showing: doChangeSecuritySettingsRevealHint reads it, and other code hides the
        // hint by clicking a checked button.
        reveal->setCheckable(true);
        if (reveal->text().isEmpty())
            reveal->setText(localized("GENERIC_LABEL_PASSWORDHINT"));
        connect(reveal, &QAbstractButton::toggled, this, [this] { doChangeSecuritySettingsRevealHint(); });
    }
    if (auto *understand = element<QAbstractButton>("fSetSecurityIUnderstandCB"))
        connect(understand, &QAbstractButton::toggled, this, [this] { doIUnderstand(); });
    // The two hint fields' labels and the stored hint's (the kit's hint key reads as its button).
    setLabelText("_setSecurityHintLabel", localized("SETTINGS_LABEL_PASSWORDHINT"));
    setLabelText("_changeSecurityNewHintLabel", localized("SETTINGS_LABEL_PASSWORDHINT"));
    setLabelText("fChangeSecurityHintLabel", localized("SETTINGS_LABEL_STOREDHINT"));
    if (QWidget *matrix = _window.settingsOutlet(QStringLiteral("fChangeSecurityRadioButtons"))) {
        const char *captions[] = {"SETTINGS_RADIOBUTTON_REMOVESECURITY", "SETTINGS_RADIOBUTTON_CHANGEPASSWORD"};
        for (int row = 0; row < 2; ++row)
            if (auto *cell = matrix->findChild<QRadioButton *>(QStringLiteral("cell%1").arg(row))) {
                if (cell->text().isEmpty())
                    cell->setText(localized(captions[row]));
                // Moving from one radio button to the other makes both emit toggled; acting just
                // on the one turned on runs the update once.
                connect(cell, &QRadioButton::toggled, this, [this](bool on) {
                    if (on)
                        toggleChangeSecuritySettings();
                });
            }
    }
    if (QLabel *hint = label("fChangeSecurityHintTF"))
        hint->setTextFormat(Qt::PlainText);
    // The person's edits (typing, pasting, cutting); the pages' own emptying of a field is none.
    for (const char *name : kLimitedFields)
        if (QLineEdit *entry = field(name))
            connect(entry, &QLineEdit::textEdited, this, [this, entry] { textDidChange(entry); });
}

void SecurityPages::layOut()
{
    // The pages' layout, y-up in their 650 × 450 views; the radio cells carry their captions, so the
    // form's separate caption labels stay hidden.
    const struct {
        const char *name;
        // Measured from the bottom edge: the heading at y 420 with height 20 ends at 440, which is
        // 10 below the top of a 450 high view. The set and change pages are separate views, so
        // their rows may use the same coordinates.
        CGRect frame;
    } frames[] = {
        {"fSetSecuritySubHeadingTF", CGRect(10, 420, 630, 20)},
        {"fSetSecuritySubHeadingGuidanceTF", CGRect(10, 398, 630, 18)},
        {"_setSecurityEnterPasswordLabel", CGRect(10, 368, 630, 18)},
        {"fSetSecurityEnterPasswordTF", CGRect(10, 344, 300, 22)},
        {"_setSecurityConfirmPasswordLabel", CGRect(10, 316, 630, 18)},
        {"fSetSecurityConfirmPasswordTF", CGRect(10, 292, 300, 22)},
        {"_setSecurityHintLabel", CGRect(10, 264, 630, 18)},
        {"fSetSecurityHintTF", CGRect(10, 240, 300, 22)},
        {"fSetSecurityWarningLabel", CGRect(10, 206, 630, 18)},
        {"fSetSecurityCannotRetrieveTF", CGRect(10, 166, 630, 36)},
        {"fSetSecurityIUnderstandCB", CGRect(10, 138, 22, 20)},
        {"fSetSecurityIUnderstandLabel", CGRect(34, 139, 600, 18)},
        {"fSetSecuritySaveSecuritySettingsButton", CGRect(10, 86, 200, 36)},
        {"fChangeSecuritySubHeadingTF", CGRect(10, 420, 630, 20)},
        {"fChangeSecuritySubHeadingGuidanceTF", CGRect(10, 398, 630, 18)},
        {"_changeSecurityOldPasswordLabel", CGRect(10, 370, 630, 18)},
        {"fChangeSecurityEnterOldPasswordTF", CGRect(10, 346, 300, 22)},
        {"fChangeSecurityHintLabel", CGRect(10, 318, 630, 18)},
        {"fChangeSecurityRevealHintButton", CGRect(10, 280, 200, 32)},
        {"fChangeSecurityHintTF", CGRect(220, 287, 420, 18)},
        {"fChangeSecurityRadioButtons", CGRect(10, 232, 400, 40)},
        {"_changeSecurityNewPasswordLabel", CGRect(10, 206, 630, 18)},
        {"fChangeSecurityChangeNewPasswordTF", CGRect(10, 182, 300, 22)},
        {"_changeSecurityVerifyPasswordLabel", CGRect(10, 158, 630, 18)},
        {"fChangeSecurityChangeVerifyPasswordTF", CGRect(10, 134, 300, 22)},
        {"_changeSecurityNewHintLabel", CGRect(10, 110, 630, 18)},
        {"fChangeSecurityChangeHintTF", CGRect(10, 86, 300, 22)},
        {"fChangeSecurityUpdateSecuritySettingsButton", CGRect(10, 44, 200, 36)},
    };
    for (const auto &entry : frames)
        if (QWidget *widget = _window.settingsOutlet(QString::fromLatin1(entry.name)))
            YUpGeometry::setFrame(widget, entry.frame);
    // The box is 22 wide and its caption is a separate label starting at x 34, so text of its own
    // would have no room.
    if (auto *understand = element<QAbstractButton>("fSetSecurityIUnderstandCB"))
        understand->setText(QString());
    if (QLabel *retrieve = label("fSetSecurityCannotRetrieveTF"))
        retrieve->setWordWrap(true);
    for (const char *name : {"fChangeSecurityRemoveSecurityLabel", "fChangeSecurityChangePasswordLabel"})
        setVisible(_window.settingsOutlet(QString::fromLatin1(name)), false);
}

// Callers test the result for null and skip a control that is not there. The template's body lives
// in this source file, so code elsewhere cannot instantiate it from a declaration alone.
template <class T>
T *SecurityPages::element(const char *name) const
{
    return outletOf<T>(_window, name);
}

QLineEdit *SecurityPages::field(const char *name) const { return element<QLineEdit>(name); }
QLabel *SecurityPages::label(const char *name) const { return element<QLabel>(name); }

// Asked anew on each call, so it follows the window's current target. The save and update actions
// keep one copy for their drive calls, so that a password and its hint are addressed to the same
// drive.
QString SecurityPages::serial() const { return DiagnosticsPage::runnerKey(_window.targetSerialNumber()); }

// Sets plain format along with the text, which also takes away the red error that setComposedError
// may have left on the label.
void SecurityPages::setLabelText(const char *name, const QString &text)
{
    if (QLabel *entry = label(name)) {
        entry->setTextFormat(Qt::PlainText);
        entry->setText(text);
    }
}

// Both texts are escaped and filled in by a single arg call, so markup or a "%2" in a translation
// is shown literally.
QString SecurityPages::composedError(const QString &label, const QString &error)
{
    const QColor grey = HVStaticMethods::gray70Color();
    return QStringLiteral("<span style=\"color:%1\">%2</span>&nbsp;&nbsp;<span style=\"color:%3\">%4</span>")
        .arg(grey.name(), label.toHtmlEscaped(), QColor(Qt::red).name(), error.toHtmlEscaped());
}

void SecurityPages::setComposedError(const char *name, const char *labelKey, const char *errorKey)
{
    if (QLabel *entry = label(name)) {
        entry->setTextFormat(Qt::RichText);
        entry->setText(composedError(localized(labelKey), localized(errorKey)));
    }
}

// Keeps a copy in _guidance, so an action can restore its message after a page change has written
// another. Red needs both an input check and the first-run window; in the main window the same
// message is grey.
void SecurityPages::setGuidance(const QString &text, bool inputCheck)
{
    _guidance = text;
    _host.setGuidanceText(text);
    const bool red = inputCheck && _kind == Window::FirstRun;
    setTextColor(_window.guidanceLine(), red ? QColor(Qt::red) : HVStaticMethods::gray70Color());
}

// Switches the new password, its repetition and the new hint together with their label colours;
// the current password field is untouched.
void SecurityPages::setChangeFieldsEnabled(bool enabled)
{
    for (const char *name : kChangeFields)
        if (QLineEdit *entry = field(name))
            entry->setEnabled(enabled);
    for (const char *name : kChangeLabels)
        setTextColor(label(name), enabled ? HVStaticMethods::gray70Color() : HVStaticMethods::lightGrayColor());
}

// The button's flag means disabled, hence the inversion, and it has to be repainted for the change
// to show.
void SecurityPages::setSaveEnabled(bool enabled)
{
    if (auto *save = element<hvui::GradButton>("fSetSecuritySaveSecuritySettingsButton")) {
        save->setFDisabledFlag(!enabled);
        save->update();
    }
}

// Row 0 removes the password and row 1 changes it. The answer is -1 when neither is chosen or the
// group is missing, and doUpdateSecuritySettings then sends nothing.
int SecurityPages::checkedRow() const
{
    QWidget *matrix = _window.settingsOutlet(QStringLiteral("fChangeSecurityRadioButtons"));
    for (int row = 0; matrix && row < 2; ++row)
        if (auto *cell = matrix->findChild<QRadioButton *>(QStringLiteral("cell%1").arg(row)); cell && cell->isChecked())
            return row;
    return -1;
}

// Needs an accepted answer and a drive that is still attached: after an unplugging, even a result
// that reports success is treated as a refusal.
bool SecurityPages::accepted(int result, const QVariantMap &error)
{
    return driveAccepted(result, error) && _client.driveAttached(serial());
}

// Hides the other pages first, so they are gone even when the wanted view does not exist. pageCode
// stands for what was asked for, not for the view shown: openChangePage passes 13 with the set
// page for a drive without a password.
void SecurityPages::bringIn(int previousPage, int pageCode, bool change)
{
    const SettingsPage page = change ? SettingsPage::ChangeSecurity : SettingsPage::SetSecurity;
    for (const SettingsPage each : kSecurityColumnPages)
        if (QWidget *view = _host.settingsPageView(each); view && each != page)
            view->hide();
    QWidget *view = _host.settingsPageView(page);
    if (!view)
        return;
    view->show();
    // A repeated opening, such as 12 after 12, just makes the view visible again; raising and
    // swapping are for a change of code.
    if (previousPage != pageCode) {
        view->raise();
        _host.swapViews(view);
    }
}

// The entry for both pages. The forms are refreshed before the state is examined, so a state that
// is neither of the two still resets them, but leaves the stored page code as it was.
void SecurityPages::doPasswordSettings(int state)
{
    // Read before anything else, because the new code overwrites it at the end and bringIn needs
    // the old one for its comparison.
    const int previousPage = BaseWindowController::sharedSelectedDeviceSetting();
    _host.setHardwareSelectedButton(1);
    const bool disabledForm = prepareBothPages();
    int pageCode = 0;
    if (state == kFPARLOR_SETTINGS_SCREEN_SECURITY_SET_PASSWORD) {
        pageCode = kSetPageCode;
        openSetPage(previousPage, disabledForm);
    } else if (state == kFPARLOR_SETTINGS_SET_SECURITY_SCREEN_CHANGE_PASSWORD) {
        pageCode = kChangePageCode;
        openChangePage(previousPage, disabledForm);
    } else {
        return;
    }
    BaseWindowController::setSharedSelectedDeviceSetting(pageCode);
    _window.setDeviceSettingsSelectedButton(1);
}

// Every opening, whatever the state: enablement, texts and colours afresh, and the form chosen by
// the virtual-CD test (a drive whose virtual CD is hidden gets the disabled form). Answers whether
// the form is the disabled one.
bool SecurityPages::prepareBothPages()
{
    if (auto *tabs = element<TabView>("fTabView")) {
        tabs->setDrawVerticalRule(true);
        tabs->update();
    }
    // Takes back what a disabled form did at an earlier opening; without this the fields would
    // stay locked after switching to a drive that allows a password.
    for (const char *name : {"fChangeSecurityEnterOldPasswordTF", "fSetSecurityEnterPasswordTF", "fSetSecurityConfirmPasswordTF",
                             "fSetSecurityHintTF"})
        if (QLineEdit *entry = field(name))
            entry->setEnabled(true);
    setLabelText("fSetSecuritySubHeadingGuidanceTF", localized("SETTINGS_LABEL_CREATEASECUREDRIVE"));
    if (auto *understand = element<QAbstractButton>("fSetSecurityIUnderstandCB"))
        understand->setEnabled(true);
    setLabelText("_changeSecurityNewPasswordLabel", localized("SETTINGS_LABEL_CHOOSEPASSWORD"));
    setLabelText("_changeSecurityOldPasswordLabel", localized("SETTINGS_LABEL_CURRENTPASSWORD"));
    setLabelText("_setSecurityEnterPasswordLabel", localized("SETTINGS_LABEL_CHOOSEPASSWORD"));
    setLabelText("_setSecurityConfirmPasswordLabel", localized("SETTINGS_LABEL_VERIFYPASSWORD"));
    setTextColor(label("fSetSecurityIUnderstandLabel"), HVStaticMethods::blueColor());
    setTextColor(label("fSetSecurityWarningLabel"), QColor(Qt::red));
    setTextColor(label("fSetSecurityCannotRetrieveTF"), HVStaticMethods::gray70Color());
    for (const char *name : kSetLabels)
        setTextColor(label(name), HVStaticMethods::gray70Color());

    // cdState stays 0 when the drive does not support the feature, so the state is not asked for
    // and the normal form is used. Any other value of it selects the disabled form.
    int supported = 0;
    int cdState = 0;
    QVariantMap error;
    _client.isCDDisableSupported(serial(), supported, error);
    if (supported != 0) {
        QVariantMap stateError;
        _client.getCDDeviceState(serial(), cdState, stateError);
    }
    if (cdState == 0)
        return false;
    // Just the texts and colours are changed here. The controls themselves are disabled by the
    // caller through disableSetPage, using the returned answer.
    setLabelText("fSetSecuritySubHeadingGuidanceTF", localized("SETTINGS_LABEL_SETSECURITYDISABLED"));
    setTextColor(label("fSetSecurityIUnderstandLabel"), HVStaticMethods::blueColor50Alpha());
    setTextColor(label("fSetSecurityWarningLabel"), HVStaticMethods::redColor50Alpha());
    setTextColor(label("fSetSecurityCannotRetrieveTF"), HVStaticMethods::gray50Color());
    for (const char *name : kSetLabels)
        setTextColor(label(name), HVStaticMethods::gray50Color());
    return true;
}

// The counterpart of the enabling in prepareBothPages, which frees the fields and the check box
// again but not the save button; that one comes back when the box is toggled on.
void SecurityPages::disableSetPage()
{
    setSaveEnabled(false);
    if (auto *understand = element<QAbstractButton>("fSetSecurityIUnderstandCB"))
        understand->setEnabled(false);
    for (const char *name : kSetFields)
        if (QLineEdit *entry = field(name))
            entry->setEnabled(false);
}

// Keeps passwords and hints from surviving into the next opening. clear does not emit textEdited,
// so textDidChange does not run.
void SecurityPages::emptySetFields()
{
    for (const char *name : kSetFields)
        if (QLineEdit *entry = field(name))
            entry->clear();
}

// State 11: the set page for a drive without a password (0, or 7 without a data key) and for an
// unlocked one; a locked drive only lights the lock indicator; 6 and -1 bring in nothing.
void SecurityPages::openSetPage(int previousPage, bool disabledForm)
{
    emptySetFields();
    if (disabledForm)
        disableSetPage();
    // Remembered beyond this method: doSaveSecuritySettings sends a password just for the values 0
    // and 7 found at the last opening.
    _securityState = _window.targetEncryptionStatus();
    auto *lock = element<SegmentControl>("fSettingsSecurityLockSegmentControl");
    const bool locked = _securityState == 1;
    // Segment 0 is pressed for a locked drive and segment 1 for the other three states; with any
    // further state the indicator keeps its last look.
    if (lock && (locked || _securityState == 0 || _securityState == 2 || _securityState == 7)) {
        lock->setState(locked ? SegmentControl::kStatePressed : SegmentControl::kStateNormal, 0);
        lock->setState(locked ? SegmentControl::kStateNormal : SegmentControl::kStatePressed, 1);
    }
    if (_securityState == 0 || _securityState == 2 || _securityState == 7)
        bringIn(previousPage, kSetPageCode, false);
    if (QLineEdit *entry = field("fSetSecurityEnterPasswordTF"))
        entry->setFocus();
}

// State 19: the change page for an unlocked drive, the set page for one without a password; any
// other state brings in nothing and is logged.
void SecurityPages::openChangePage(int previousPage, bool disabledForm)
{
    // The new-password fields and the radio buttons start disabled and wait for the current
    // password; textDidChange enables them once something is typed there.
    setChangeFieldsEnabled(false);
    if (QWidget *matrix = _window.settingsOutlet(QStringLiteral("fChangeSecurityRadioButtons")))
        matrix->setEnabled(false);
    QLineEdit *current = field("fChangeSecurityEnterOldPasswordTF");
    if (current)
        current->clear();
    emptySetFields();
    if (disabledForm) {
        disableSetPage();
        // disableSetPage covers the set page's controls alone, so the change page's current
        // password field has to be disabled separately.
        if (current)
            current->setEnabled(false);
    }
    _securityState = _window.targetEncryptionStatus();
    _window.setSecurityState(_securityState);
    // Without a password there is nothing to change, so the set page appears in place of the
    // change page, still under the change page's code.
    if (_securityState == 0) {
        if (auto *understand = element<QAbstractButton>("fSetSecurityIUnderstandCB"))
            understand->setChecked(false);
        // Needed besides unticking the box: a box that was already clear emits no toggled signal,
        // so doIUnderstand would not run and an enabled button would stay enabled.
        setSaveEnabled(false);
        bringIn(previousPage, kChangePageCode, false);
    } else if (_securityState == 2) {
        // A click, not a plain hide, so that the button's checked state and the visible hint stay
        // in step. The hint starts covered at each opening and is read again when revealed.
        if (auto *reveal = element<QAbstractButton>("fChangeSecurityRevealHintButton"); reveal && reveal->isChecked())
            reveal->click();
        bringIn(previousPage, kChangePageCode, true);
    } else {
        KLOG_WARN(QStringLiteral("<SecurityPages> doPasswordSettings> no page for the security state %1").arg(_securityState));
    }
    if (current)
        current->setFocus();
}

// Goes through the window's state change instead of calling doPasswordSettings directly, so the
// window learns of the new state as well.
void SecurityPages::doChangeSecuritySettings(QObject *)
{
    KLOG_INFO(QStringLiteral("<SecurityPages> doChangeSecuritySettings>"));
    _window.doStateChange(kFPARLOR_SETTINGS_SET_SECURITY_SCREEN_CHANGE_PASSWORD);
    _window.pickDiskImage();
    if (QWidget *hub = _window.settingsOutlet(QStringLiteral("fDeviceSettingsView")))
        hub->update();
}

// Saving is tied to the ticked box; without the box the button is disabled.
void SecurityPages::doIUnderstand(QObject *)
{
    const auto *understand = element<QAbstractButton>("fSetSecurityIUnderstandCB");
    setSaveEnabled(understand && understand->isChecked());
}

// Row 0 turns the new-password fields off, since removal needs just the current password. Row 1,
// or no choice (-1), turns them on.
void SecurityPages::toggleChangeSecuritySettings(QObject *) { setChangeFieldsEnabled(checkedRow() != 0); }

// The hint is fetched from the drive at each reveal, so one written in the meantime is shown, and
// covering it needs no drive access.
void SecurityPages::doChangeSecuritySettingsRevealHint(QObject *)
{
    QLabel *hintText = label("fChangeSecurityHintTF");
    const auto *reveal = element<QAbstractButton>("fChangeSecurityRevealHintButton");
    if (!hintText || !reveal)
        return;
    if (!reveal->isChecked()) {
        hintText->hide();
        return;
    }
    QString hint;
    _client.getPasswordHint(serial(), hint);
    // Shown as plain text because the hint is free text from the drive: "<b>dog</b>" appears with
    // its tags.
    hintText->setTextFormat(Qt::PlainText);
    hintText->setText(hint);
    // A tooltip has no format setting and guesses whether its text is markup, so the hint is
    // converted to escaped rich text first.
    hintText->setToolTip(Qt::convertFromPlainText(hint));
    hintText->show();
}

// Does two things in turn: an edit of the current password opens or closes the rest of the change
// page, and then the length limit is applied to the field that was edited.
void SecurityPages::textDidChange(QLineEdit *changed)
{
    if (!changed)
        return;
    if (changed == field("fChangeSecurityEnterOldPasswordTF")) {
        setLabelText("_changeSecurityOldPasswordLabel", localized("SETTINGS_LABEL_CURRENTPASSWORD"));
        // Clears the message of an earlier attempt together with the label's error, so neither
        // stands beside a new entry.
        setGuidance(QString());
        QWidget *matrix = _window.settingsOutlet(QStringLiteral("fChangeSecurityRadioButtons"));
        if (!changed->text().isEmpty()) {
            if (matrix)
                matrix->setEnabled(true);
            // Follows the selected row instead of enabling outright; with removal chosen the
            // new-password fields must stay off.
            toggleChangeSecuritySettings();
        } else {
            if (matrix)
                matrix->setEnabled(false);
            setChangeFieldsEnabled(false);
        }
    }
    for (const char *name : kLimitedFields) {
        if (changed != field(name))
            continue;
        const QString text = changed->text();
        // The size counts UTF-16 units, so an emoji outside the basic plane takes two of the 25. A
        // text of exactly 25 units is left alone.
        if (text.size() <= kPasswordLimit)
            break;
        // The whole surplus at once (a paste brings many), never half a surrogate pair.
        qsizetype cut = kPasswordLimit;
        // With a limit of 25 the last kept unit is at index 24. If that is the first half of a
        // pair, cut drops to 24 and the whole character goes.
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        platform::ui::SystemSound::play(QStringLiteral("Basso"));
        // setText does not emit textEdited, so this correction does not call textDidChange again.
        changed->setText(text.left(cut));
        break;
    }
}

// Puts the plain labels back, then runs both tests without stopping at the first. Because the
// empty test comes second, its message wins: "abc" against an empty repetition first reports a
// mismatch, then an invalid password. A missing field fails the check, which lets the caller use
// the password field without testing it again.
bool SecurityPages::verifyPasswordInput()
{
    setLabelText("_setSecurityEnterPasswordLabel", localized("SETTINGS_LABEL_CHOOSEPASSWORD"));
    setLabelText("_setSecurityConfirmPasswordLabel", localized("SETTINGS_LABEL_VERIFYPASSWORD"));
    const QLineEdit *password = field("fSetSecurityEnterPasswordTF");
    const QLineEdit *confirm = field("fSetSecurityConfirmPasswordTF");
    if (!password || !confirm)
        return false;
    bool passed = true;
    if (password->text() != confirm->text()) {
        setComposedError("_setSecurityConfirmPasswordLabel", "SETTINGS_LABEL_VERIFYPASSWORD", "SETTINGS_ERROR_PASSWORDMISMATCH");
        setGuidance(localized("SETTINGS_ERROR_PASSWORDSDONOTMATCH"), true);
        passed = false;
    }
    if (password->text().isEmpty() || confirm->text().isEmpty()) {
        setComposedError("_setSecurityConfirmPasswordLabel", "SETTINGS_LABEL_VERIFYPASSWORD", "GENERIC_ERROR_PASSWORDINVALID");
        setGuidance(localized("SETTINGS_ERROR_SETPASSWORDFAILED"), true);
        passed = false;
    }
    return passed;
}

// The same two tests in the same order for the change page. The new hint is not checked, so it may
// be empty or equal to the password.
bool SecurityPages::verifyPasswordInput2()
{
    setLabelText("_changeSecurityNewPasswordLabel", localized("SETTINGS_LABEL_CHOOSEPASSWORD"));
    setLabelText("_changeSecurityVerifyPasswordLabel", localized("SETTINGS_LABEL_VERIFYPASSWORD"));
    const QLineEdit *password = field("fChangeSecurityChangeNewPasswordTF");
    const QLineEdit *verify = field("fChangeSecurityChangeVerifyPasswordTF");
    if (!password || !verify)
        return false;
    bool passed = true;
    if (password->text() != verify->text()) {
        setComposedError("_changeSecurityVerifyPasswordLabel", "SETTINGS_LABEL_VERIFYPASSWORD", "SETTINGS_ERROR_PASSWORDMISMATCH");
        setGuidance(localized("SETTINGS_ERROR_PASSWORDSDONOTMATCH"), true);
        passed = false;
    }
    if (password->text().isEmpty() || verify->text().isEmpty()) {
        setComposedError("_changeSecurityVerifyPasswordLabel", "SETTINGS_LABEL_VERIFYPASSWORD", "GENERIC_ERROR_PASSWORDINVALID");
        setGuidance(localized("SETTINGS_ERROR_SETPASSWORDFAILED"), true);
        passed = false;
    }
    return passed;
}

// Called after the drive has accepted the password, so a failure here is reported but does not
// undo it. An empty hint is written too, and the log line leaves out the hint's text.
void SecurityPages::writeHint(const QString &drive, const QString &hint, bool &hintFailed)
{
    hintFailed = _client.setPasswordHint(drive, hint) != 0;
    if (hintFailed)
        KLOG_ERROR(QStringLiteral("<SecurityPages> the password hint was not written"));
}

// Checks the input, sends the password, then writes the hint, and leaves by a different route for
// each window: the first-run screen reports to _securityComplete and moves on, while the main
// window reopens its security page after a success.
void SecurityPages::doSaveSecuritySettings(QObject *)
{
    if (!verifyPasswordInput()) {
        // On the first-run screen a failed check is reported as not secured and the save button
        // goes off; in the main window the button stays on for another try.
        if (_kind == Window::FirstRun) {
            if (_securityComplete)
                _securityComplete(false);
            _window.pickDiskImage();
            setSaveEnabled(false);
        } else {
            setSaveEnabled(true);
            _window.pickDiskImage();
        }
        return;
    }
    bool done = false;
    // Uses the status from the last opening, not a fresh one. Of its possible values, 0 and 7
    // alone let a password be sent.
    if (_securityState != 0 && _securityState != 7) {
        // The drive has a password already (or its state is unknown): nothing is sent.
        platform::ui::SystemSound::play(QStringLiteral("Basso"));
        setGuidance(localized("SETTINGS_LABEL_DRIVESECURED"));
    } else {
        const QString drive = serial();
        QVariantMap error;
        const QLineEdit *password = field("fSetSecurityEnterPasswordTF");
        // password needs no null test, since verifyPasswordInput has already failed for a missing
        // field.
        const int result = _client.setPassword(drive, password->text(), error);
        if (!accepted(result, error)) {
            KLOG_ERROR(QStringLiteral("<SecurityPages> doSaveSecuritySettings> no password was set: %1 (%2)")
                           .arg(result)
                           .arg(errorText(error)));
            platform::ui::SystemSound::play(QStringLiteral("Basso"));
            setGuidance(localized("UNLOCK_NOTIFICATION_PASSWORDINVALID"));
        } else {
            bool hintFailed = false;
            const QLineEdit *hint = field("fSetSecurityHintTF");
            // Follows the accepted password, so a refused one leaves the drive's hint as it was.
            writeHint(drive, hint ? hint->text() : QString(), hintFailed);
            if (hintFailed) {
                platform::ui::SystemSound::play(QStringLiteral("Basso"));
                setGuidance(localized("SETTINGS_ERROR_HINTNOTSAVED"));
            } else {
                setGuidance(localized("SETTINGS_NOTIFICATION_PASSWORDCHANGED"));
            }
            // Set even when the hint failed, because the password is in force and the page must
            // change to match.
            done = true;
        }
    }
    if (_kind == Window::FirstRun) {
        if (_securityComplete) {
            // Asked again because _securityState dates from before the password was sent. 1
            // (locked) and 2 (unlocked) both mean the drive has a password, so a drive that was
            // secured earlier also reports true here.
            const int now = _window.targetEncryptionStatus();
            _securityComplete(now == 1 || now == 2);
        }
        // Leads on to registration whether or not a password was set, since this also runs after a
        // refusal.
        performClick(_window.settingsOutlet(QStringLiteral("_deviceSettingsBtnRegister")));
        _window.pickDiskImage();
        setSaveEnabled(false);
        return;
    }
    if (done) {
        // The guidance is kept over the state change, which writes the page's own.
        const QString guidance = _guidance;
        _window.doStateChange(kFPARLOR_SETTINGS_SET_SECURITY_GATE);
        setGuidance(guidance);
    }
    setSaveEnabled(false);
    _window.pickDiskImage();
}

// Removes or changes the password according to the chosen row. Success paths return from within
// their branch, so the code at the end is reached just by a refused removal or change.
void SecurityPages::doUpdateSecuritySettings(QObject *)
{
    const QLineEdit *current = field("fChangeSecurityEnterOldPasswordTF");
    // Every exit calls this to cover the hint again; the click reaches
    // doChangeSecuritySettingsRevealHint through the toggled signal.
    const auto finish = [this] {
        if (auto *reveal = element<QAbstractButton>("fChangeSecurityRevealHintButton"); reveal && reveal->isChecked())
            reveal->click();
        _window.pickDiskImage();
    };
    // Without the current password nothing is sent to the drive, whichever row is chosen.
    if (!current || current->text().isEmpty()) {
        setComposedError("_changeSecurityOldPasswordLabel", "SETTINGS_LABEL_CHOOSEPASSWORD", "GENERIC_ERROR_PASSWORDINVALID");
        setGuidance(localized("IDS_MESSAGE_UNLOCK"));
        finish();
        return;
    }
    const QString drive = serial();
    QVariantMap error;
    int result = 0;
    const int row = checkedRow();
    if (row == 0) {
        result = _client.clearPassword(drive, current->text(), error);
        // A refusal falls out of this branch to the shared error handling at the end, with result
        // and error still holding the drive's answer.
        if (accepted(result, error)) {
            field("fChangeSecurityEnterOldPasswordTF")->clear();
            setGuidance(localized("SETTINGS_NOTIFICATION_PASSWORDREMOVE"));
            // A copy, because opening the page again may write other guidance; the removal message
            // is put back afterwards.
            const QString guidance = _guidance;
            // The first-run screen reopens its page by way of its security button, the main window
            // by a state change. With the password gone, status 0 then brings in the set page.
            if (_kind == Window::FirstRun)
                performClick(_window.settingsOutlet(QStringLiteral("_deviceSettingsBtnSecurity")));
            else
                _window.doStateChange(kFPARLOR_SETTINGS_SET_SECURITY_SCREEN_CHANGE_PASSWORD);
            setGuidance(guidance);
            // The current password field is empty now, so what depends on it is switched off;
            // clearing a field in code does not trigger textDidChange.
            setChangeFieldsEnabled(false);
            if (QWidget *matrix = _window.settingsOutlet(QStringLiteral("fChangeSecurityRadioButtons")))
                matrix->setEnabled(false);
            finish();
            return;
        }
    } else if (row == 1) {
        // Checked before the drive is asked, so a mismatch costs no attempt with the current
        // password. It also guarantees that the new password field used below exists.
        if (!verifyPasswordInput2()) {
            finish();
            return;
        }
        result = _client.changePassword(drive, current->text(), field("fChangeSecurityChangeNewPasswordTF")->text(), error);
        if (accepted(result, error)) {
            bool hintFailed = false;
            const QLineEdit *hint = field("fChangeSecurityChangeHintTF");
            writeHint(drive, hint ? hint->text() : QString(), hintFailed);
            // Emptied whether or not the hint could be written, because the old password is no
            // longer valid. The field's empty state is then matched by switching off the rows
            // below it.
            for (const char *name : {"fChangeSecurityEnterOldPasswordTF", "fChangeSecurityChangeNewPasswordTF",
                                     "fChangeSecurityChangeVerifyPasswordTF", "fChangeSecurityChangeHintTF"})
                if (QLineEdit *entry = field(name))
                    entry->clear();
            if (hintFailed) {
                platform::ui::SystemSound::play(QStringLiteral("Basso"));
                setGuidance(localized("SETTINGS_ERROR_HINTNOTSAVED"));
            } else {
                setGuidance(localized("SETTINGS_NOTIFICATION_PASSWORDCHANGED"));
            }
            setLabelText("_changeSecurityNewPasswordLabel", localized("SETTINGS_LABEL_CHOOSEPASSWORD"));
            setLabelText("_changeSecurityOldPasswordLabel", localized("SETTINGS_LABEL_CURRENTPASSWORD"));
            setChangeFieldsEnabled(false);
            if (QWidget *matrix = _window.settingsOutlet(QStringLiteral("fChangeSecurityRadioButtons")))
                matrix->setEnabled(false);
            finish();
            return;
        }
    } else {
        // Neither radio button is chosen: no request, no sound and no new guidance.
        finish();
        return;
    }
    // A refused removal or change: the fields keep their text.
    KLOG_ERROR(QStringLiteral("<SecurityPages> doUpdateSecuritySettings> the drive refused: %1 (%2)").arg(result).arg(errorText(error)));
    platform::ui::SystemSound::play(QStringLiteral("Basso"));
    // This pair of codes puts the error on the current password's label. Any other refusal, say
    // with just one of the two matching, leaves the label alone and shows the guidance line only.
    if (error.value(QStringLiteral("SCSIASC")).toInt() == 0x74 && error.value(QStringLiteral("SCSIASCQ")).toInt() == 0x40)
        setComposedError("_changeSecurityOldPasswordLabel", "SETTINGS_LABEL_CURRENTPASSWORD", "GENERIC_ERROR_PASSWORDINVALID");
    setGuidance(localized("UNLOCK_NOTIFICATION_PASSWORDINVALID"));
    finish();
}

// Takes the text of the set page's password field. Opening either page empties that field, so this
// has to run before the next opening, while the typed password is still there.
void SecurityPages::unlockDrive(QObject *)
{
    QVariantMap error;
    if (const QLineEdit *password = field("fSetSecurityEnterPasswordTF"))
        _client.unlockDrive(serial(), password->text(), error);
}

} // namespace hvapp
