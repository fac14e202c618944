/*
 * Drives the first-run settings screen as a state machine over one loaded form. construct() loads
 * the form, awakeFromNib() binds its widgets, builds the label, security and registration pages
 * and picks the target drive, and doStateChange() then moves between pages. The target's product
 * index decides which buttons, marks and first page apply. Callbacks from the pages set the three
 * completion flags, which updateMarks() turns into visible marks. Leaving through
 * doContinueToHome() waits a limited time for a running file tally before FirstRunHandOver takes
 * over.
 */
#include "app/settings/OB03Controller.h"

#include "app/drives/client/KVInfoController.h"
#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/strip/EcoSystemItemView.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLFileTally.h"
#include "app/settings/DriveInformationText.h"
#include "app/settings/DrivePageHelpers.h"
#include "app/settings/DriveSettingsClient.h"
#include "app/settings/DriveSettingsWindow.h"
#include "app/settings/FirstRunHandOver.h"
#include "app/settings/LabelPage.h"
#include "app/settings/Reachability.h"
#include "app/settings/RegistrationForm.h"
#include "app/settings/SecurityPages.h"
#include "app/settings/WebRequestWindow.h"
#include "app/views/ScreenState.h"
#include "app/views/windows/WindowLoading.h"
#include "platform/core/Logger.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/Checkmark.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/HVStaticMethods.h"
#include "uikit/HVStringCategory.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <string_view>

namespace hvapp {

using namespace drivepages;
using hvui::HVStaticMethods;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

namespace {

// Replaces the question to the shared tally when set; while it is empty, sharedTallyScans() asks
// the real one.
std::function<bool()> g_tallyScanning;
// Replaces kTallyPollMs when above zero.
int g_tallyPollMs = 0;

// A tally that does not exist counts as not scanning, so doContinueToHome() goes on without a
// wait.
bool sharedTallyScans()
{
    if (g_tallyScanning)
        return g_tallyScanning();
    const std::shared_ptr<TLFileTally> tally = BWCCat_Tolvane::sharedFileTally();
    return tally && tally->isScanning();
}

// Indexes 4 and 8 belong to neither group, as does anything above 9. Code that tests both groups
// leaves the form as it was loaded for them.
bool isLabelModel(unsigned index) { return index == 2 || index == 3 || index == 7 || index == 9; }
bool isPlainModel(unsigned index) { return index == 0 || index == 1 || index == 5 || index == 6; }

struct StateTexts {
    const char *help;
    const char *guidance;
};

// Both members are localization keys, and a null one leaves the text on screen as it is. The
// security gate needs no entry: doStateChange() replaces it with a password state before the texts
// are looked up.
StateTexts textsOf(int state)
{
    switch (state) {
    case OB03Controller::kNone: return {"SETTINGS_INFO_URL_SETS1A", nullptr};
    case OB03Controller::kLabel: return {"SETTINGS_INFO_URL_SETS1A", "SETTINGS_INFO_TOPIC_FP_SETS4A"};
    case OB03Controller::kSetPassword: return {"SETTINGS_INFO_URL_SETS1B", "SETTINGS_LABEL_SECUREYOURDRIVE"};
    case OB03Controller::kRegister: return {"SETTINGS_INFO_URL_SETS1C", "SETTINGS_NOTIFICATION_REGISTERDRIVE"};
    case OB03Controller::kChangePassword: return {"SETTINGS_INFO_URL_SETS2B", "SETTINGS_LABEL_SECUREYOURDRIVE"};
    default: return {nullptr, nullptr};
    }
}

// qobject_cast gives null for a null widget and for a foreign type, so a missing outlet is skipped
// without a message.
void setText(QWidget *widget, const char *key)
{
    const QString text = localized(key);
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        // Plain text keeps a translation that contains angle brackets from being read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        button->setText(text);
        // A GradButton carries its title in the cell as well, so the button's own text is not
        // enough.
        if (auto *grad = qobject_cast<hvui::GradButton *>(widget); grad && grad->cell())
            grad->cell()->setTitle(text);
    }
}

// Sets the checked flag and the kit's state together so the two cannot disagree. setChecked()
// emits toggled but not clicked, so marking a page button does not run its page action again.
void press(hvui::GradButton *button, bool on)
{
    if (!button)
        return;
    button->setCheckable(true);
    button->setChecked(on);
    button->enableState(on ? 2 : 0x20);
    button->update();
}

} // namespace

OB03Controller::OB03Controller(FirstRunHandOver &handOver) : _handOver(handOver) {}

OB03Controller::~OB03Controller()
{
    if (_tallyTimer)
        _tallyTimer->stop();
    // Cleared only while it still points here; a delegate set later by another object has to
    // survive this screen's end.
    if (EcoSystemController::sharedEcoSystemController().delegate() == this)
        EcoSystemController::sharedEcoSystemController().setDelegate(nullptr);
}

// Shared by all instances. Passing an empty function goes back to the shared tally.
void OB03Controller::useTallyScanning(std::function<bool()> scanning) { g_tallyScanning = std::move(scanning); }

// Shared by all instances and read when a wait begins, so a timer already running keeps its
// interval. Zero or less goes back to kTallyPollMs.
void OB03Controller::useTallyPollMs(int milliseconds) { g_tallyPollMs = milliseconds; }

// Building is split from the constructor because loading the form can fail; the half-built
// controller is then destroyed here and the caller gets null.
std::unique_ptr<OB03Controller> OB03Controller::make(FirstRunHandOver &handOver)
{
    std::unique_ptr<OB03Controller> controller(new OB03Controller(handOver));
    if (!controller->construct())
        return nullptr;
    return controller;
}

bool OB03Controller::construct()
{
    // The static makes the form's registration happen once per process, however many controllers
    // are made, and before the first load needs it.
    static const bool registered = (registerOB03Form(), true);
    (void)registered;
    // The lambda reports a window only if the form delivered fOB03View, so a form without its
    // content view counts as not loaded.
    if (!loadWindowInterface(QStringLiteral("OB03"), this, [this] { return outlet(QStringLiteral("fOB03View")) ? window() : nullptr; },
                             QStringLiteral("OB03.xib not loaded!")))
        return false;
    // The flags are cleared before updateMarks(), which therefore hides all three marks.
    fLabelComplete = fSecurityComplete = fRegistrationComplete = false;
    updateMarks();
    window()->installEventFilter(this);
    showInFront(window());
    _handOver.setUserHasVisitedSettings(true);
    updateDiskInfoTextField();
    return true;
}

void OB03Controller::addOutlet(const QString &name, QWidget *widget)
{
    widget->setObjectName(name);
    // A second widget under a known name replaces the first in the lookup but keeps the first
    // one's place in the order list.
    if (!_outlets.contains(name))
        _outletOrder.append(name);
    _outlets.insert(name, widget);
}

// The order matters. The outlets are bound before the texts and pages use them, and
// configureTexts() prepares the buttons before attachPages() hangs targets on their cells.
// doStateChange() comes last because it uses _labelPage, _security and _registration without a
// null check, and the drive must be chosen before its product index can decide the column and the
// first page.
void OB03Controller::awakeFromNib()
{
    _guidanceText = outlet<QLabel>(QStringLiteral("_guidanceText"));
    fHeadingTextField = outlet<QLabel>(QStringLiteral("fHeadingTextField"));
    fDiskInfoLabel = outlet<QLabel>(QStringLiteral("fDiskInfoLabel"));
    fDiskInfoTextField = outlet<QLabel>(QStringLiteral("fDiskInfoTextField"));
    fEnterLabelTextField = outlet<QLineEdit>(QStringLiteral("fEnterLabelTextField"));
    fEnterLabelTextField2 = outlet<QLineEdit>(QStringLiteral("fEnterLabelTextField2"));
    _invertLabelCB = outlet<QAbstractButton>(QStringLiteral("_invertLabelCB"));
    _saveLabelButton = outlet<hvui::GradButton>(QStringLiteral("_saveLabelButton"));
    setFDiskImageView(dynamic_cast<DriveImageView *>(outlet(QStringLiteral("fDiskImageView"))));

    configureTexts();
    attachPages();

    // The drive: the service's table of attached drives afresh, the inventory's target chosen.
    if (KVInfoController *drives = sharedKVInfoController()) {
        QVariantMap attached;
        drives->GetAttachedDiskInfo(attached);
        drives->setFAttachedDiskInfo(attached);
    }
    EcoSystemController &inventory = sharedEcoSystemController();
    // This screen becomes the delegate before the selection, so it is already in place when the
    // inventory picks a target.
    inventory.setDelegate(this);
    inventory.autoSelectTargetVolume();
    pickDiskImage();

    layOutColumn();
    // A result of -1 means that neither the stored selection nor the model names a page; the form
    // then stays as loaded.
    const int first = firstState(sharedSelectedDeviceSetting(), fProductIndex());
    if (first >= 0)
        doStateChange(first);
}

// Prepares every text and control that does not depend on the drive. It expects the outlets to be
// bound, and most steps tolerate a missing one.
void OB03Controller::configureTexts()
{
    const auto grad = [this](const char *name) { return outlet<hvui::GradButton>(QString::fromLatin1(name)); };
    const auto label = [this](const char *name) { return outlet<QLabel>(QString::fromLatin1(name)); };
    const QColor grey = HVStaticMethods::gray70Color();

    if (DriveImageView *image = fDiskImageView(); image && image->textField()) {
        image->textField()->setText(localized("SETTINGS_LABEL_LOCKICON"));
        setTextColor(image->textField(), grey);
    }
    if (fHeadingTextField) {
        QFont heading(QStringLiteral("Helvetica"));
        heading.setPixelSize(21);
        fHeadingTextField->setFont(heading);
        setText(fHeadingTextField, "GENERIC_LABEL_DRIVESETTINGS");
    }
    if (_guidanceText) {
        QFont guidance(QStringLiteral("Helvetica"));
        guidance.setPixelSize(12);
        _guidanceText->setFont(guidance);
        _guidanceText->setTextFormat(Qt::PlainText);
        _guidanceText->clear();
    }

    // The page buttons: scheme 5, rollover; a mouse click sends the cell's action, a click from
    // code (the pages' moves) the button's own signal.
    const struct {
        const char *name;
        const char *key;
        const char *action;
    } pageButtons[] = {{"_deviceSettingsBtnLabel", "SETTINGS_BUTTON_SETLABEL", "doSetLabel"},
                       {"_deviceSettingsBtnSecurity", "SETTINGS_BUTTON_SETSECURITY", "doSetSecurity"},
                       {"_deviceSettingsBtnRegister", "SETTINGS_BUTTON_REGISTRATION", "doRegister"}};
    for (const auto &entry : pageButtons)
        if (hvui::GradButton *button = grad(entry.name)) {
            HVStaticMethods::prepareButton(button);
            button->cell()->setFScheme(5);
            button->setFRolloverFlag(true);
            setText(button, entry.key);
            button->cell()->setTarget(this);
            button->cell()->setAction(entry.action);
            // The lambda outlives the loop, so it takes its own copy of the action name.
            const QByteArray action = entry.action;
            // The slot is looked up by name at run time with a QObject * argument. A slot that is
            // renamed or loses that parameter still compiles here, and the click then does nothing
            // but log a warning.
            connect(button, &QAbstractButton::clicked, this,
                    [this, action, button] { QMetaObject::invokeMethod(this, action.constData(), Q_ARG(QObject *, button)); });
        }
    const struct {
        const char *name;
        const char *key;
        const char *action;
    } windowButtons[] = {{"fBackToWelcomeButton", "GENERIC_BUTTON_BACKTOWELCOME", "backToWelcome"},
                         {"fContinueToOverviewButton", "SETTINGS_BUTTON_CONTINUETOHOME", "doContinueToHome"}};
    // These two get the cell's action alone; unlike the page buttons, nothing in this class clicks
    // them from code.
    for (const auto &entry : windowButtons)
        if (hvui::GradButton *button = grad(entry.name)) {
            HVStaticMethods::prepareButton(button);
            button->setFRolloverFlag(true);
            button->setFShadowFlag(true);
            setText(button, entry.key);
            button->cell()->setTarget(this);
            button->cell()->setAction(entry.action);
        }
    if (hvui::GradButton *info = grad("fInfoButton")) {
        HVStaticMethods::prepareButton(info);
        info->setFScheme(4);
        info->setFRolloverFlag(true);
        info->cell()->setTarget(this);
        info->cell()->setAction("doHelp");
    }

    // The pages' own buttons: scheme 1, rollover, shadow (prepared before they get their titles).
    for (const char *name : {"_saveLabelButton", "fSetSecuritySaveSecuritySettingsButton", "fChangeSecurityUpdateSecuritySettingsButton",
                             "fYourDriveIsSecureChangeSecuritySettingsButton", "fRegisterDriveButton"})
        if (hvui::GradButton *button = grad(name)) {
            HVStaticMethods::prepareButton(button);
            button->cell()->setFScheme(1);
            button->setFRolloverFlag(true);
            button->setFShadowFlag(true);
        }

    // The pages' texts.
    const struct {
        const char *name;
        const char *key;
    } texts[] = {{"_saveLabelButton", "SETTINGS_BUTTON_SAVELABEL"},
                 {"_invertLabelCB", "SETTINGS_CHECKBOX_INVERTLABEL"},
                 {"fLabelSubHeadingTF", "SETTINGS_BUTTON_SETLABEL"},
                 {"fLabelSubHeadingGuidance2TF", "SETTINGS_LABEL_TITLEDISPLAY"},
                 {"fSetSecuritySaveSecuritySettingsButton", "SETTINGS_BUTTON_SAVESECURITY"},
                 {"fSetSecuritySubHeadingTF", "SETTINGS_LABEL_SETSECURITY"},
                 {"fSetSecuritySubHeadingGuidanceTF", "SETTINGS_LABEL_CREATEASECUREDRIVE"},
                 {"_setSecurityEnterPasswordLabel", "SETTINGS_LABEL_CHOOSEPASSWORD"},
                 {"_changeSecurityNewPasswordLabel", "SETTINGS_LABEL_CHOOSEPASSWORD"},
                 {"_setSecurityConfirmPasswordLabel", "SETTINGS_LABEL_VERIFYPASSWORD"},
                 {"_changeSecurityVerifyPasswordLabel", "SETTINGS_LABEL_VERIFYPASSWORD"},
                 {"fSetSecurityIUnderstandLabel", "SETTINGS_CHECKBOX_IUNDERSTAND"},
                 {"fSetSecurityCannotRetrieveTF", "SETTINGS_LABEL_CANNOTRETRIEVEPASSWORD"},
                 {"fSetSecurityWarningLabel", "GENERIC_LABEL_WARNING"},
                 {"fChangeSecurityUpdateSecuritySettingsButton", "SETTINGS_BUTTON_UPDATESECURITY"},
                 {"fChangeSecuritySubHeadingTF", "SETTINGS_LABEL_DRIVESECURED"},
                 {"fYourDriveIsSecureSubHeadingTF", "SETTINGS_LABEL_DRIVESECURED"},
                 {"fChangeSecuritySubHeadingGuidanceTF", "SETTINGS_LABEL_IFYOUWANTTOCHANGE"},
                 {"fYourDriveIsSecureSubHeadingGuidanceTF", "SETTINGS_LABEL_IFYOUWANTTOCHANGE"},
                 {"_changeSecurityOldPasswordLabel", "SETTINGS_LABEL_CURRENTPASSWORD"},
                 {"fChangeSecurityRemoveSecurityLabel", "SETTINGS_RADIOBUTTON_REMOVESECURITY"},
                 {"fChangeSecurityChangePasswordLabel", "SETTINGS_RADIOBUTTON_CHANGEPASSWORD"},
                 {"fYourDriveIsSecureChangeSecuritySettingsButton", "SETTINGS_BUTTON_CHANGESECURITY"},
                 {"fRegisterDriveButton", "SETTINGS_BUTTON_REGISTERDRIVE"},
                 {"fRegisterSubHeadingTF", "SETTINGS_NOTIFICATION_REGISTERDRIVE"},
                 {"fRegisterSubHeadingGuidanceTF", "SETTINGS_LABEL_CUSTOMERPROFILE"},
                 {"fDiskInfoLabel", "SETTINGS_LABEL_ABOUTDRIVE"},
                 {"fLanguageLabel", "SETTINGS_LABEL_LANGUAGE"},
                 {"fRequiredTextField", "SETTINGS_LABEL_REQUIREDFIELD"},
                 {"fCommunicateTextField", "SETTINGS_CHECKBOX_HVCOMMUNICATIONS"},
                 {"_regDriveFirstNameLabel", "SETTINGS_LABEL_FIRSTNAME"},
                 {"_regDriveLastNameLabel", "SETTINGS_LABEL_LASTNAME"},
                 {"_regDriveEMailLabel", "SETTINGS_LABEL_EMAILADDRESS"}};
    // setText() skips names it cannot find, so a misspelt outlet in the table shows up only as a
    // text that never changes.
    for (const auto &entry : texts)
        setText(outlet(QString::fromLatin1(entry.name)), entry.key);
    // Kept out of the table because its text passes through fixLocalizedString() first and has to
    // wrap.
    if (QLabel *guidance = label("fLabelSubHeadingGuidanceTF")) {
        guidance->setTextFormat(Qt::PlainText);
        guidance->setText(hvui::HVStringCategory::fixLocalizedString(localized("SETTINGS_LABEL_ENTERATITLE")));
        guidance->setWordWrap(true);
    }
    for (const char *name : {"fRegisterSubHeadingGuidanceTF", "fCommunicateTextField", "fSetSecurityCannotRetrieveTF"})
        if (QLabel *wrapped = label(name))
            wrapped->setWordWrap(true);
    // Save starts disabled to match the unticked confirmation box below. Entering kChangePassword
    // puts the same pair back, so change both places together.
    if (hvui::GradButton *save = grad("fSetSecuritySaveSecuritySettingsButton"))
        save->setFDisabledFlag(true);
    if (auto *understand = outlet<QAbstractButton>(QStringLiteral("fSetSecurityIUnderstandCB"))) {
        // The words stand in the separate fSetSecurityIUnderstandLabel, so the box's own text is
        // emptied to avoid showing them twice.
        understand->setText(QString());
        understand->setChecked(false);
    }
    if (QWidget *radios = outlet(QStringLiteral("fChangeSecurityRadioButtons")))
        radios->setEnabled(false);
    if (QLabel *hint = label("fChangeSecurityHintTF")) {
        hint->clear();
        hint->hide();
    }
    // The change page's labels of the fields that start disabled.
    for (const char *name : {"_changeSecurityNewPasswordLabel", "_changeSecurityVerifyPasswordLabel", "_changeSecurityNewHintLabel"})
        setTextColor(label(name), hvui::HVStaticMethods::lightGrayColor());
    for (const char *name : {"fChangeSecurityChangeNewPasswordTF", "fChangeSecurityChangeVerifyPasswordTF", "fChangeSecurityChangeHintTF"})
        if (QWidget *entry = outlet(QString::fromLatin1(name)))
            entry->setEnabled(false);
    if (fDiskInfoTextField) {
        // Set before construct() fills the field: text that comes from the drive must appear
        // literally and not as rich text.
        fDiskInfoTextField->setTextFormat(Qt::PlainText);
        fDiskInfoTextField->setTextInteractionFlags(Qt::TextSelectableByMouse);
        fDiskInfoTextField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        fDiskInfoTextField->setWordWrap(true);
    }
    QFont small(QStringLiteral("Helvetica"));
    small.setPixelSize(11);
    for (const char *name : {"_regDriveFirstNameLabel", "_regDriveLastNameLabel", "_regDriveEMailLabel"})
        if (QLabel *nameLabel = label(name)) {
            nameLabel->setFont(small);
            nameLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            setTextColor(nameLabel, grey);
        }
    if (auto *languages = outlet<QComboBox>(QStringLiteral("fLanguagePopUp"))) {
        // Entries from the form are dropped first, otherwise the kit's languages would be added
        // after them. The first language is the default.
        languages->clear();
        languages->addItems(HVStaticMethods::languageLabels());
        languages->setCurrentIndex(0);
    }
    if (auto *privacy = outlet<QPushButton>(QStringLiteral("_regPrivacyPolicyBtn"))) {
        // A flat button styled as a link, so the click arrives through the ordinary clicked
        // signal.
        privacy->setFlat(true);
        privacy->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; color: %1; text-decoration: underline; }")
                                   .arg(HVStaticMethods::blueColor().name()));
        privacy->setText(localized("SETTINGS_HYPERLINK_PRIVACY"));
        connect(privacy, &QPushButton::clicked, this, [this] { doPrivacyPolicy(); });
    }
    if (QWidget *line = outlet(QStringLiteral("fVerticalLine"))) {
        // Position and height stay as the form has them; just the width is forced to 1.
        QRect frame = line->geometry();
        frame.setWidth(1);
        line->setGeometry(frame);
    }
}

// Builds the drive client and window first, because LabelPage keeps references to both and reads
// the outlets in its constructor. The client and the window must therefore outlive the page.
void OB03Controller::attachPages()
{
    _client = makeProcessDriveSettingsClient();
    _driveWindow = makeDriveSettingsWindow(*this, {[this](int state) {
                                                       // The secure page's button: the set page here.
                                                       doStateChange(state == kFPARLOR_SETTINGS_SET_SECURITY_SCREEN_CHANGE_PASSWORD
                                                                         ? int(kSetPassword)
                                                                         : state);
                                                   },
                                                   nullptr, [this](int index) { setSoftwareSettingsSelectedButton(index); }});
    // The flag is set before doStateChange(kLabel), whose updateMarks() then shows the mark. That
    // state change also reloads the label from the drive, and the click afterwards moves on to
    // security; without that button the screen stays on the label page. All this runs inside
    // LabelPage::doSaveLabel(), so the callback must not destroy the page.
    _labelPage = std::make_unique<LabelPage>(*this, *_driveWindow, *_client, LabelPage::Window::FirstRun, [this] {
        fLabelComplete = true;
        doStateChange(kLabel);
        if (auto *security = outlet<QAbstractButton>(QStringLiteral("_deviceSettingsBtnSecurity")))
            security->click();
    });
    // The callback sets the flag alone; the mark follows at the next updateMarks(), which ends
    // each page change.
    _security = std::make_unique<SecurityPages>(*this, *_driveWindow, *_client, SecurityPages::Window::FirstRun,
                                                [this](bool done) { fSecurityComplete = done; });

    _webWindow = WebRequestWindow::forController(*this);
    RegistrationForm::Controls controls;
    controls.firstName = outlet<QLineEdit>(QStringLiteral("fFirstNameTextField"));
    controls.lastName = outlet<QLineEdit>(QStringLiteral("fLastNameTextField"));
    controls.email = outlet<QLineEdit>(QStringLiteral("fEmailTextField"));
    controls.language = outlet<QComboBox>(QStringLiteral("fLanguagePopUp"));
    controls.communicate = outlet<QCheckBox>(QStringLiteral("fCommunicateCB"));
    controls.firstNameLabel = outlet<QLabel>(QStringLiteral("_regDriveFirstNameLabel"));
    controls.lastNameLabel = outlet<QLabel>(QStringLiteral("_regDriveLastNameLabel"));
    controls.emailLabel = outlet<QLabel>(QStringLiteral("_regDriveEMailLabel"));
    auto *registerButton = outlet<hvui::GradButton>(QStringLiteral("fRegisterDriveButton"));
    controls.registerButton = registerButton;
    // The first-run screen: alerts of the reachability check; empty fields and "not connected" in red
    // and the kit's grey.
    _registration = std::make_unique<RegistrationForm>(*_webWindow, Reachability::system(), controls,
                                                       RegistrationForm::Options{true, QColor(Qt::red), HVStaticMethods::gray70Color()});
    if (registerButton) {
        // The click goes straight to the registration form, not to this controller; the result
        // comes back through registrationFinished.
        registerButton->cell()->setTarget(_registration.get());
        registerButton->cell()->setAction("doSaveRegister");
    }
    // Failed and FieldsMissing turn the guidance red and stay on the page. Registered and
    // AlreadyRegistered both count as complete and go on, while any other outcome changes nothing
    // here. The red lasts until the next page change, where preflightStateChange() sets grey
    // again.
    connect(_registration.get(), &RegistrationForm::registrationFinished, this, [this](RegistrationForm::Outcome outcome) {
        if (outcome == RegistrationForm::Outcome::Failed || outcome == RegistrationForm::Outcome::FieldsMissing) {
            // This screen shows a failed registration in red.
            setGuidanceTextColor(QColor(Qt::red));
            return;
        }
        if (outcome != RegistrationForm::Outcome::Registered && outcome != RegistrationForm::Outcome::AlreadyRegistered)
            return;
        fRegistrationComplete = true;
        // The message stays over the move to the next page.
        const QString message = _guidanceText ? _guidanceText->text() : QString();
        // Label models go on to the label page, models 1, 5 and 6 to security. For the rest, such
        // as 0 or 4, there is no next page, so the marks are refreshed directly instead of through
        // a page change.
        const unsigned index = fProductIndex();
        const char *next = isLabelModel(index) ? "_deviceSettingsBtnLabel"
                           : (index == 1 || index == 5 || index == 6) ? "_deviceSettingsBtnSecurity"
                                                                       : nullptr;
        if (auto *button = next ? outlet<QAbstractButton>(QString::fromLatin1(next)) : nullptr)
            button->click();
        else
            updateMarks();
        if (_guidanceText)
            _guidanceText->setText(message);
    });
}

// Chooses the opening page from the stored selection first and from the model second. The values
// 4, 5 and 6 are those doStateChange() stores for label, security and registration, and 0 leaves
// the choice to the model. For example, selection 6 gives kRegister on any model, selection 0
// gives kLabel for index 3 and kSecurityGate for index 5, and selection 0 with index 4 gives -1.
int OB03Controller::firstState(int selected, unsigned index)
{
    switch (selected) {
    case 5: return kSecurityGate;
    case 6: return kRegister;
    case 4: return kLabel;
    case 0: break;
    default: return -1;
    }
    if (isLabelModel(index))
        return kLabel;
    if (index == 1 || index == 5 || index == 6)
        return kSecurityGate;
    if (index == 0)
        return kNone;
    return -1;
}

// Fits the column of page buttons to the model; it needs the target to be chosen already.
void OB03Controller::layOutColumn()
{
    const unsigned index = fProductIndex();
    if (!isLabelModel(index) && !isPlainModel(index))
        return; // 4 and 8 keep the form's column
    const bool label = isLabelModel(index);
    for (const char *name : {"_deviceSettingsBtnLabel", "_deviceSettingsCBLabel"})
        if (QWidget *widget = outlet(QString::fromLatin1(name)); widget && !label)
            widget->hide();
    // Label models lose the second label field here, although LabelPage still reads its text when
    // saving.
    if (fEnterLabelTextField2 && label)
        fEnterLabelTextField2->hide();
    // Rows are 28 apart and y grows upward. Without a label row the other two move up one step:
    // security from 532 to 560, registration from 504 to 532.
    const double security = label ? 532 : 560;
    const double registration = label ? 504 : 532;
    // Moves a widget and keeps its size; a missing one is skipped.
    const auto place = [this](const char *name, double x, double y) {
        if (QWidget *widget = outlet(QString::fromLatin1(name))) {
            const CGRect frame = YUpGeometry::frameOf(widget);
            YUpGeometry::setFrame(widget, CGRect(x, y, frame.width(), frame.height()));
        }
    };
    place("_deviceSettingsCBSecurity", 9, security);
    place("_deviceSettingsCBRegister", 9, registration);
    place("_deviceSettingsBtnSecurity", 37, security);
    place("_deviceSettingsBtnRegister", 37, registration);
}

// Clears the stage for the next page: all pages and the drive information are hidden, so each
// state has to show again what it needs. The colour is reset because a failed registration leaves
// the guidance red.
void OB03Controller::preflightStateChange(int state)
{
    setGuidanceTextColor(HVStaticMethods::gray70Color());
    for (const char *name : {"fLabelView", "fSecuritySetSecurityView", "fSecurityChangeSecurityView", "fSecurityYourDriveIsSecureView",
                             "fRegisterView", "fDiskInfoLabel", "fDiskInfoTextField"})
        if (QWidget *widget = outlet(QString::fromLatin1(name)))
            widget->hide();
    const StateTexts texts = textsOf(state);
    if (texts.help)
        setHelpFlowTag(localized(texts.help));
    if (texts.guidance)
        setGuidanceText(localized(texts.guidance));
}

void OB03Controller::showDriveInformation()
{
    for (QWidget *widget : {static_cast<QWidget *>(fDiskInfoLabel), static_cast<QWidget *>(fDiskInfoTextField)})
        if (widget)
            widget->show();
}

// Raising is needed because the pages are siblings that may overlap. It does not hide the page
// shown before; preflightStateChange() does that.
void OB03Controller::showPage(QWidget *page)
{
    if (!page)
        return;
    page->show();
    page->raise();
}

// The single way from page to page: it hides everything, shows the state's page, marks its button
// and refreshes the completion marks. A number it does not know still hides the pages but leaves
// _state unchanged.
void OB03Controller::doStateChange(int state)
{
    if (state == kSecurityGate) {
        // The gate: no page of its own, the set page or the change page by the security state.
        setSharedSelectedDeviceSetting(5);
        // The encryption status is read anew on each pass through the gate, so the choice follows
        // the drive and not an earlier visit. Status 0 or 7 leads to the set page and any other
        // value to the change page. The nested call ends there, as neither of those states is the
        // gate.
        setFSecurityState(targetEncryptionStatus());
        doStateChange(fSecurityState() == 0 || fSecurityState() == 7 ? kSetPassword : kChangePassword);
        return;
    }
    preflightStateChange(state);
    // Read before the switch because opening a security page can change the selection; both
    // password states write it back. After the gate the value is 5.
    const int selected = sharedSelectedDeviceSetting();
    switch (state) {
    case kNone:
        // An index of -1 matches no button, so every button the model uses is released.
        setSoftwareSettingsSelectedButton(-1);
        break;
    case kLabel:
        setSoftwareSettingsSelectedButton(0);
        setSharedSelectedDeviceSetting(4);
        showDriveInformation();
        showPage(outlet(QStringLiteral("fLabelView")));
        // Reloads label, invert box and preview on every entry, so unsaved typing is replaced by
        // what the drive holds.
        _labelPage->prepare();
        break;
    case kSetPassword:
        showDriveInformation();
        // The security pages open the set page (the state read afresh, the fields emptied); the
        // selected device page stays this screen's.
        _security->doPasswordSettings(kFPARLOR_SETTINGS_SCREEN_SECURITY_SET_PASSWORD);
        setSharedSelectedDeviceSetting(selected);
        showPage(outlet(QStringLiteral("fSecuritySetSecurityView")));
        setFSecurityState(targetEncryptionStatus());
        // click() instead of setChecked(), so that whatever listens to clicked also runs and the
        // revealed hint is put away.
        if (auto *reveal = outlet<QAbstractButton>(QStringLiteral("fChangeSecurityRevealHintButton")); reveal && reveal->isChecked())
            reveal->click();
        setSoftwareSettingsSelectedButton(1);
        if (auto *entry = outlet<QLineEdit>(QStringLiteral("fSetSecurityEnterPasswordTF"))) {
            entry->selectAll();
            entry->setFocus();
        }
        break;
    // Every entry starts with three empty fields and the focus on the first name; the language and
    // the communication box are not reset here.
    case kRegister:
        setSoftwareSettingsSelectedButton(2);
        setSharedSelectedDeviceSetting(6);
        showPage(outlet(QStringLiteral("fRegisterView")));
        showDriveInformation();
        _registration->resetFieldLabels();
        setText(outlet(QStringLiteral("fRegisterSubHeadingGuidanceTF")), "SETTINGS_LABEL_CUSTOMERPROFILE");
        for (const char *name : {"fFirstNameTextField", "fLastNameTextField", "fEmailTextField"})
            if (auto *entry = outlet<QLineEdit>(QString::fromLatin1(name)))
                entry->clear();
        if (auto *first = outlet<QLineEdit>(QStringLiteral("fFirstNameTextField")))
            first->setFocus();
        break;
    // preflightStateChange() has hidden the set page by now. If it is visible after
    // doPasswordSettings(), that call opened it and it stays; otherwise the change page is shown
    // below.
    case kChangePassword:
        showDriveInformation();
        _security->doPasswordSettings(kFPARLOR_SETTINGS_SET_SECURITY_SCREEN_CHANGE_PASSWORD);
        setSharedSelectedDeviceSetting(selected);
        // Puts the set page's confirmation box and Save back to their starting pair, so an earlier
        // tick does not carry over.
        if (auto *understand = outlet<QAbstractButton>(QStringLiteral("fSetSecurityIUnderstandCB")))
            understand->setChecked(false);
        if (auto *save = outlet<hvui::GradButton>(QStringLiteral("fSetSecuritySaveSecuritySettingsButton")))
            save->setFDisabledFlag(true);
        for (const char *name : {"_changeSecurityNewPasswordLabel", "_changeSecurityVerifyPasswordLabel", "_changeSecurityNewHintLabel"})
            setTextColor(outlet<QLabel>(QString::fromLatin1(name)), hvui::HVStaticMethods::lightGrayColor());
        // Whatever the drive answered, the change page is this state's page.
        if (QWidget *set = outlet(QStringLiteral("fSecuritySetSecurityView")); set && set->isHidden())
            showPage(outlet(QStringLiteral("fSecurityChangeSecurityView")));
        setSoftwareSettingsSelectedButton(1);
        break;
    default:
        break;
    }
    // Only real pages are remembered; an unknown number must not replace the last valid state.
    if (state == kNone || state == kLabel || state == kSetPassword || state == kRegister || state == kChangePassword)
        _state = state;
    updateMarks();
}

// Shows a mark when its step is complete. The label mark also needs a model with a label row,
// which includes 4 and 8 because they keep the form's column; on index 1 it stays hidden even if
// fLabelComplete is set. The string_view makes the name test compare characters, not pointers.
void OB03Controller::updateMarks()
{
    const struct {
        const char *name;
        bool on;
    } marks[] = {{"_deviceSettingsCBLabel", fLabelComplete},
                 {"_deviceSettingsCBSecurity", fSecurityComplete},
                 {"_deviceSettingsCBRegister", fRegistrationComplete}};
    for (const auto &mark : marks)
        if (QWidget *widget = outlet(QString::fromLatin1(mark.name)))
            widget->setVisible(mark.on && (mark.name != std::string_view("_deviceSettingsCBLabel") || isLabelModel(fProductIndex())
                                           || fProductIndex() == 4 || fProductIndex() == 8));
}

// Presses one page button and releases the others: 0 is label, 1 security, 2 registration. Label
// models ignore an index outside -1 to 2. On models 1, 5 and 6 the label button is left alone, so
// index 0 releases both remaining buttons. Other models, such as 0, 4 and 8, are not changed at
// all.
void OB03Controller::setSoftwareSettingsSelectedButton(int index)
{
    const unsigned product = fProductIndex();
    auto *label = outlet<hvui::GradButton>(QStringLiteral("_deviceSettingsBtnLabel"));
    auto *security = outlet<hvui::GradButton>(QStringLiteral("_deviceSettingsBtnSecurity"));
    auto *registration = outlet<hvui::GradButton>(QStringLiteral("_deviceSettingsBtnRegister"));
    if (isLabelModel(product)) {
        if (index < -1 || index > 2)
            return;
        press(label, index == 0);
        press(security, index == 1);
        press(registration, index == 2);
    } else if (product == 1 || product == 5 || product == 6) {
        press(security, index == 1);
        press(registration, index == 2);
    }
}

// Lets the page objects find their views without knowing the outlet names; LabelPage hangs its
// preview row on the result. Null stands for a page this screen does not have or a view the form
// did not deliver.
QWidget *OB03Controller::settingsPageView(SettingsPage page) const
{
    switch (page) {
    case SettingsPage::Label: return outlet(QStringLiteral("fLabelView"));
    case SettingsPage::SetSecurity: return outlet(QStringLiteral("fSecuritySetSecurityView"));
    case SettingsPage::ChangeSecurity: return outlet(QStringLiteral("fSecurityChangeSecurityView"));
    case SettingsPage::YourDriveIsSecure: return outlet(QStringLiteral("fSecurityYourDriveIsSecureView"));
    case SettingsPage::Register: return outlet(QStringLiteral("fRegisterView"));
    default: return nullptr;
    }
}

// Despite the name, the earlier page is not hidden; the new one is raised above it.
void OB03Controller::swapViews(QWidget *page) { showPage(page); }

void OB03Controller::updateDiskInfoTextField()
{
    if (!fDiskInfoTextField)
        return;
    const DriveRecordPtr target = targetDict();
    // Without a target the field is emptied, so details of a drive that is gone do not linger.
    fDiskInfoTextField->setText(target ? driveInformationText(*target) : QString());
}

void OB03Controller::backToWelcome(QObject *) { _handOver.doBackToWelcome(this); }

// Starts the hand-over at once when no tally runs or it is already complete; otherwise it polls
// with a timer, so the event loop stays free.
void OB03Controller::doContinueToHome(QObject *)
{
    // The timer covers the wait and _handingOver the time after it, so a second click cannot start
    // a second hand-over.
    if (_tallyTimer || _handingOver)
        return;
    auto *button = outlet<hvui::GradButton>(QStringLiteral("fContinueToOverviewButton"));
    if (button) {
        button->setFDisabledFlag(true);
        // repaint() draws immediately, so the disabled look appears before the work below, where
        // update() would wait for the event loop.
        button->repaint();
    }
    _tallyPolls = 0;
    if (!sharedTallyScans() || BWCCat_Tolvane::tallyIsComplete()) {
        handOver();
        return;
    }
    // The window keeps answering while the tally runs on: a look every second.
    countTallyLook();
    _tallyTimer = new QTimer(this);
    _tallyTimer->setInterval(g_tallyPollMs > 0 ? g_tallyPollMs : kTallyPollMs);
    connect(_tallyTimer, &QTimer::timeout, this, &OB03Controller::pollTally);
    _tallyTimer->start();
}

// Completion is tested before the look is counted, so a tally that ends on the last tick is not
// reported as late. The first look was counted at the click: with a limit of 3 the count is 1
// then, and 2, 3 and 4 on the ticks, so the third tick gives up and hands over anyway.
void OB03Controller::pollTally()
{
    if (BWCCat_Tolvane::tallyIsComplete()) {
        handOver();
        return;
    }
    countTallyLook();
    if (_tallyPolls > kTallyWaitPolls) {
        KLOG_WARN(QStringLiteral("<OB03Controller> doContinueToHome> the tally did not complete in %1 steps of the wait; the "
                                 "main window shows the rest")
                      .arg(kTallyWaitPolls));
        handOver();
    }
}

// A look that found the tally running: the first at once, then one a second; the seventh (about six
// seconds into the wait) starts the drive strip's spinner.
void OB03Controller::countTallyLook()
{
    ++_tallyPolls;
    // Tested for equality, so the spinner is started once and not again on later looks.
    if (_tallyPolls == kSpinnerPoll)
        animateProgressIndeterminateProgress();
}

// Reached from the click or from the timer's own signal, and ends the wait in both cases.
void OB03Controller::handOver()
{
    if (_tallyTimer) {
        _tallyTimer->stop();
        // deleteLater() because the timer may be the sender of the signal being handled; deleting
        // it here would destroy it in the middle of its own emission.
        _tallyTimer->deleteLater();
        _tallyTimer = nullptr;
    }
    // With _tallyTimer now null, this flag alone keeps doContinueToHome() from starting again
    // before the queued call runs.
    _handingOver = true;
    deanimateProgressIndeterminateProgress();
    doClose();
    // The first-run controller releases this screen while building the main window, so the call
    // comes from the event loop, never from inside the button's click or the timer's signal.
    QTimer::singleShot(0, [screen = QPointer<OB03Controller>(this)] {
        // The QPointer is null if the screen was destroyed before the event loop got here, and the
        // hand-over is then dropped.
        if (screen)
            screen->_handOver.doFrontParlor(screen.data());
    });
}

bool OB03Controller::eventFilter(QObject *watched, QEvent *event)
{
    // The content is redrawn when the window gains or loses activation, so drawing that depends on
    // it stays current. The event is not consumed; the base class still receives it.
    if (watched == window() && (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate))
        if (QWidget *content = outlet(QStringLiteral("fOB03View")))
            content->update();
    return BaseWindowController::eventFilter(watched, event);
}

} // namespace hvapp
