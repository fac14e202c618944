/*
 * Lays out the drive settings column and brings in one drive page at a time for the screen state
 * it is handed. A page button does not open its page itself: its action asks the window for a
 * state change, and doHardwareSettings does the work for the state passed to it. That method
 * places the column for the target's model, prepares the page, shows it in place of the other
 * drive pages and records its tag in the selection shared through BaseWindowController. The
 * recorded tag decides whether the next opening fades. Security takes another way, through the
 * window's password settings call.
 */
#include "app/settings/DriveSettingsHub.h"

#include "app/settings/SettingsPages.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/views/ScreenState.h"
#include "app/views/controls/TabView.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>

namespace hvapp {

namespace {

using platform::ui::CGRect;
using platform::ui::YUpGeometry;

// Both groups are bit sets indexed by product index: 0x28C is 0x200 + 0x80 + 0x8 + 0x4, so bits 9,
// 7, 3 and 2. Keep the two groups apart, because columnOf tests this one first and a shared bit
// would count as a label model.
constexpr std::uint32_t kLabelDisplayGroup = 0x28C; // product indexes 2, 3, 7, 9
constexpr std::uint32_t kNoLabelGroup = 0x63;       // 0, 1, 5, 6

// The page buttons in index order, and their actions.
constexpr const char *kButtons[] = {"_deviceSettingsBtnLabel",       "_deviceSettingsBtnSecurity",
                                    "_deviceSettingsBtnRegister",    "_deviceSettingsBtnDiagnostics",
                                    "_deviceSettingsBtnSleepTime",   "_deviceSettingsBtnDriveErase",
                                    "_deviceSettingsBtnHideVCD"};
// Read by the same index as kButtons, so the two lists must stay in step. The strings name this
// class's Q_INVOKABLE methods; when a method is renamed its string has to follow, and the compiler
// will not notice if it does not.
constexpr const char *kActions[] = {"doShowLabel",  "doShowSecurity", "doShowRegister", "doShowDiagnostics",
                                    "doSleepTimer", "doEraseDrive",   "doHideVCD"};

// What doHardwareSettings hides before showing a page. The three security pages are listed
// although entryOf never names them, so that one still on screen goes away when, say, Diagnostics
// comes in.
constexpr SettingsPage kDrivePages[] = {SettingsPage::Label,      SettingsPage::SetSecurity, SettingsPage::ChangeSecurity,
                                        SettingsPage::YourDriveIsSecure, SettingsPage::Register, SettingsPage::Diagnostics,
                                        SettingsPage::Erase,      SettingsPage::HideVCD,     SettingsPage::SleepTimer};

// The button is an index into kButtons, while the tag is stored as the remembered page. The two
// are numbered separately: Diagnostics has button 3 and tag 7.
struct Entry {
    SettingsPage page;
    int button;
    int tag; // the remembered page's number
};

// Fills entry and returns true for a state with a page of its own; otherwise returns false and
// leaves entry as it was. The security gate has no case, since doHardwareSettings deals with it
// before asking here.
bool entryOf(int state, Entry &entry)
{
    switch (state) {
    case kFPARLOR_SETTINGS_SCREEN_LABEL: entry = {SettingsPage::Label, 0, 4}; return true;
    case kFPARLOR_SETTINGS_SCREEN_REGISTER: entry = {SettingsPage::Register, 2, 6}; return true;
    case kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS: entry = {SettingsPage::Diagnostics, 3, 7}; return true;
    case kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME: entry = {SettingsPage::SleepTimer, 4, kSleepTimerDeviceSetting}; return true;
    case kFPARLOR_SETTINGS_SCREEN_ERASE_DRIVE: entry = {SettingsPage::Erase, 5, 8}; return true;
    case kFPARLOR_SETTINGS_SCREEN_HIDE_VCD: entry = {SettingsPage::HideVCD, 6, 11}; return true;
    default: return false;
    }
}

} // namespace

// Held by a hub made in forController. With the public constructor _owned stays null, and the
// caller's window and client must outlive the hub.
struct DriveSettingsHub::Owned {
    std::unique_ptr<DriveSettingsWindow> window;
    std::unique_ptr<DriveSettingsClient> client;
};

DriveSettingsHub::DriveSettingsHub(SettingsHost &host, DriveSettingsWindow &window, DriveSettingsClient &client,
                                   DiagnosticsRunnerFactory runners)
    : DriveSettingsHub(nullptr, host, window, client, std::move(runners))
{
}

DriveSettingsHub::DriveSettingsHub(std::unique_ptr<Owned> owned, SettingsHost &host, DriveSettingsWindow &window,
                                   DriveSettingsClient &client, DiagnosticsRunnerFactory runners)
    : _owned(std::move(owned)), _host(host), _window(window), _client(client)
{
    // Diagnostics is made before the erase page, which takes a reference to it.
    _diagnostics = std::make_unique<DiagnosticsPage>(host, window, std::move(runners));
    _erase = std::make_unique<ErasePage>(host, window, *_diagnostics);
    _sleepTimer = std::make_unique<SleepTimerPage>(host, window, client);
    _virtualCD = std::make_unique<VirtualCDPage>(host, window, client);
    _label = std::make_unique<LabelPage>(host, window, client);
    _security = std::make_unique<SecurityPages>(host, window, client);
    layOutForm();
}

// The pages go before the window and client they use.
DriveSettingsHub::~DriveSettingsHub()
{
    // The reverse of the construction order, so the erase page goes while the diagnostics page it
    // refers to still exists.
    _security.reset();
    _label.reset();
    _virtualCD.reset();
    _sleepTimer.reset();
    _erase.reset();
    _diagnostics.reset();
}

std::unique_ptr<DriveSettingsHub> DriveSettingsHub::forController(BaseWindowController &controller, SettingsHost &host,
                                                                   DriveSettingsWindowHooks hooks)
{
    auto owned = std::make_unique<Owned>();
    owned->window = makeDriveSettingsWindow(controller, std::move(hooks));
    owned->client = makeProcessDriveSettingsClient();
    // The references are taken before owned is moved away. Moving the unique_ptr leaves the window
    // and client at the same addresses, so the references stay good as long as the hub holds them.
    DriveSettingsWindow &window = *owned->window;
    DriveSettingsClient &client = *owned->client;
    return std::unique_ptr<DriveSettingsHub>(
        new DriveSettingsHub(std::move(owned), host, window, client, processDiagnosticsRunnerFactory()));
}

DriveSettingsHub::Column DriveSettingsHub::columnOf(unsigned productIndex)
{
    // The bound is tested before the shift, since shifting a 32-bit value by 32 or more is
    // undefined. Index 7 gives 0x80, which is in 0x28C, so Label; index 8 gives 0x100, found in
    // neither group, so Form; 10 and above also end as Form.
    const auto in = [productIndex](std::uint32_t group) {
        return productIndex <= 9 && ((std::uint32_t(1) << productIndex) & group) != 0;
    };
    if (in(kLabelDisplayGroup))
        return Column::Label;
    if (in(kNoLabelGroup))
        return Column::NoLabel;
    return Column::Form;
}

int DriveSettingsHub::firstPage(int rememberedPage, unsigned productIndex)
{
    switch (rememberedPage) {
    case 6: return kFPARLOR_SETTINGS_SCREEN_REGISTER;
    case 5: return kFPARLOR_SETTINGS_SET_SECURITY_GATE;
    case 7: return kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS;
    case 8: return kFPARLOR_SETTINGS_SCREEN_ERASE_DRIVE;
    case kSleepTimerDeviceSetting: return kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME;
    // The label page's own tag, 4, has no case and lands here: with product index 2 the label page
    // opens again, with index 1 the security gate.
    default:
        return columnOf(productIndex) == Column::Label ? kFPARLOR_SETTINGS_SCREEN_LABEL : kFPARLOR_SETTINGS_SET_SECURITY_GATE;
    }
}

void DriveSettingsHub::layOutForm()
{
    // The hub's area reaches from just above the tab view's foot to the drive strip (y 478), so
    // the column's places fit in it; the back button stays clickable in front of it.
    if (QWidget *hub = _window.settingsOutlet(QStringLiteral("fDeviceSettingsView"))) {
        YUpGeometry::setFrame(hub, CGRect(5, 10, hub->width(), 468));
        if (QWidget *back = _window.settingsOutlet(QStringLiteral("fBackToMainSettingsButton")))
            back->raise();
    }
    if (auto *advanced = qobject_cast<hvui::GradButton *>(_window.settingsOutlet(QStringLiteral("fAdvancedDeviceSettingsButton")));
        advanced && advanced->cell()) {
        advanced->cell()->setTarget(this);
        advanced->cell()->setAction("doAdvancedDeviceSettings");
    }
    // The form's column: the label model's, the label button at its top.
    for (int index = 0; index < 7; ++index) {
        auto *button = qobject_cast<hvui::GradButton *>(_window.settingsOutlet(QString::fromLatin1(kButtons[index])));
        if (!button)
            continue;
        // Index 0 sits at 436, index 1 at 403 and each further button 33 lower, down to 403 - 33 *
        // 5 = 238 for index 6.
        const double y = index == 0 ? kFormLabelButtonY : kLabelColumnTop - kSlot * (index - 1);
        YUpGeometry::setFrame(button, CGRect(kColumnX, y, 200, 30));
        if (button->cell()) {
            button->cell()->setTarget(this);
            button->cell()->setAction(kActions[index]);
        }
    }
}

void DriveSettingsHub::layOutColumn(unsigned productIndex)
{
    const Column column = columnOf(productIndex);
    // Leaves before any widget is touched, so neither positions nor the label button's visibility
    // change.
    if (column == Column::Form)
        return;
    const bool label = column == Column::Label;
    if (QWidget *labelButton = _window.settingsOutlet(QString::fromLatin1(kButtons[0])))
        labelButton->setVisible(label);
    if (label) {
        if (QWidget *second = _window.settingsOutlet(QStringLiteral("fEnterLabelTextField2")))
            second->hide();
    }
    // Without the label button the others stand one slot higher: security at 436 instead of 403,
    // index 6 at 271 instead of 238. The loop changes the origin and keeps the size each button
    // has.
    const double top = label ? kLabelColumnTop : kNoLabelColumnTop;
    for (int index = 1; index < 7; ++index) {
        if (QWidget *button = _window.settingsOutlet(QString::fromLatin1(kButtons[index]))) {
            CGRect frame = YUpGeometry::frameOf(button);
            frame.origin = {kColumnX, top - kSlot * (index - 1)};
            YUpGeometry::setFrame(button, frame);
        }
    }
}

void DriveSettingsHub::prepareLabelPage() { _label->prepare(); }

void DriveSettingsHub::doHardwareSettings(int state)
{
    // A request dropped here has changed nothing yet, not even the column.
    if (_host.pageSwapIsRunning() || !screenStateInMask(state, kDeviceSettingsStatesMask))
        return;
    // Read before the end of this method overwrites it; the choice between unhiding and fading
    // needs the previous page's tag.
    const int remembered = BaseWindowController::sharedSelectedDeviceSetting();
    layOutColumn(_window.productIndex());

    // States 0 (no password) and 7 (no key) go on to setting a password; the others, such as 1, 2,
    // 6 and -1, go to changing it. The state is recorded in the window before the password
    // settings are called. This branch returns without storing a tag or hiding a page itself.
    if (state == kFPARLOR_SETTINGS_SET_SECURITY_GATE) {
        const int security = _window.targetEncryptionStatus();
        _window.setSecurityState(security);
        _window.doPasswordSettings(security == 0 || security == 7 ? kFPARLOR_SETTINGS_SCREEN_SECURITY_SET_PASSWORD
                                                                  : kFPARLOR_SETTINGS_SET_SECURITY_SCREEN_CHANGE_PASSWORD);
        return;
    }
    Entry entry{};
    // A state that passes the mask but has no entry gets the column placed and nothing more.
    if (!entryOf(state, entry))
        return;
    if (auto *tabs = qobject_cast<TabView *>(_window.settingsOutlet(QStringLiteral("fTabView")))) {
        tabs->setDrawVerticalRule(true);
        tabs->update();
    }

    // The set-ups that come before the page is brought in.
    switch (state) {
    case kFPARLOR_SETTINGS_SCREEN_LABEL: prepareLabelPage(); break;
    case kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS:
        // The erase page uses the same progress display, so it has to be brought back to this page
        // on entry.
        _diagnostics->placeProgressOn(_host.settingsPageView(SettingsPage::Diagnostics));
        _diagnostics->prepare();
        break;
    case kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME: _sleepTimer->prepare(); break;
    case kFPARLOR_SETTINGS_SCREEN_HIDE_VCD: _virtualCD->prepare(); break;
    default: break;
    }

    // The page brought in: unhidden when it was the last one shown, else faded in.
    for (const SettingsPage page : kDrivePages)
        if (QWidget *view = _host.settingsPageView(page); view && page != entry.page)
            view->hide();
    if (QWidget *view = _host.settingsPageView(entry.page)) {
        view->show();
        // Opening Diagnostics (tag 7) with 7 remembered just shows the view again; with 4
        // remembered it is also raised and handed to the host's swap.
        if (entry.tag != remembered) {
            view->raise();
            _host.swapViews(view);
        }
    }

    // The set-ups that come after.
    if (state == kFPARLOR_SETTINGS_SCREEN_REGISTER) {
        if (auto *first = qobject_cast<QLineEdit *>(_window.settingsOutlet(QStringLiteral("fRegisterFirstNameTextField"))))
            first->selectAll();
    } else if (state == kFPARLOR_SETTINGS_SCREEN_ERASE_DRIVE) {
        // Moves the progress display over from wherever it was last placed, then clears the
        // confirmation box, so an earlier tick does not carry over to this visit.
        _diagnostics->placeProgressOn(_host.settingsPageView(SettingsPage::Erase));
        _erase->prepareAfterBringingIn();
    }

    // The tag is stored for the next call's comparison, while host and window are given the button
    // index for their highlights. Passing one for the other would mark the wrong button.
    BaseWindowController::setSharedSelectedDeviceSetting(entry.tag);
    _host.setHardwareSelectedButton(entry.button);
    _window.setDeviceSettingsSelectedButton(entry.button);
}

void DriveSettingsHub::doAdvancedDeviceSettings(QObject *)
{
    // The hub is raised first and the back button second; the other way round the hub could cover
    // the button.
    if (QWidget *hub = _window.settingsOutlet(QStringLiteral("fDeviceSettingsView")))
        hub->raise();
    if (QWidget *back = _window.settingsOutlet(QStringLiteral("fBackToMainSettingsButton")))
        back->raise();
    _window.doStateChange(kFPARLOR_SETTINGS_SCREEN_ADVANCED_DEVICE);
}

// These actions ask for a state and touch neither pages nor the remembered tag, so the checks in
// doHardwareSettings are not bypassed.
void DriveSettingsHub::doShowLabel(QObject *) { _window.doStateChange(kFPARLOR_SETTINGS_SCREEN_LABEL); }
void DriveSettingsHub::doShowSecurity(QObject *) { _window.doStateChange(kFPARLOR_SETTINGS_SET_SECURITY_GATE); }
void DriveSettingsHub::doShowRegister(QObject *) { _window.doStateChange(kFPARLOR_SETTINGS_SCREEN_REGISTER); }
void DriveSettingsHub::doShowDiagnostics(QObject *) { _window.doStateChange(kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS); }
void DriveSettingsHub::doSleepTimer(QObject *) { _window.doStateChange(kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME); }
void DriveSettingsHub::doEraseDrive(QObject *) { _window.doStateChange(kFPARLOR_SETTINGS_SCREEN_ERASE_DRIVE); }
void DriveSettingsHub::doHideVCD(QObject *) { _window.doStateChange(kFPARLOR_SETTINGS_SCREEN_HIDE_VCD); }

} // namespace hvapp
