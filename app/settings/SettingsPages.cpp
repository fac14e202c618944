/*
 * Turns a settings state into a visible page of the drive column. Each handler maps the state to a
 * page, a button and a shared setting number, then calls bringIn, which clears the column before
 * the host fades the page in. Both handlers work on the same column, so a password page replaces a
 * drive page and the reverse.
 */
#include "app/settings/SettingsPages.h"

#include "app/shell/base/BaseWindowController.h"
#include "app/views/ScreenState.h"

#include <QWidget>

#include <initializer_list>

namespace hvapp {

namespace {

// The column's page views hidden, the chosen one shown and faded in.
void bringIn(SettingsHost &host, std::initializer_list<SettingsPage> column, SettingsPage page)
{
    for (const SettingsPage each : column) {
        if (QWidget *view = host.settingsPageView(each); view && each != page)
            view->hide();
    }
    // A page without a view fades nothing in, yet its column stays hidden and the callers still
    // record the button and the setting.
    if (QWidget *view = host.settingsPageView(page)) {
        view->show();
        view->raise();
        host.swapViews(view);
    }
}

constexpr std::initializer_list<SettingsPage> kDriveColumn = {
    SettingsPage::Label,      SettingsPage::SetSecurity, SettingsPage::ChangeSecurity, SettingsPage::YourDriveIsSecure,
    SettingsPage::Register,   SettingsPage::Diagnostics, SettingsPage::Erase,          SettingsPage::HideVCD,
    SettingsPage::SleepTimer};

struct PageChoice {
    SettingsPage page;
    int button;  // the column's button index
    int setting; // the class-wide selected setting
};

} // namespace

void DriveSettingsPages::doHardwareSettings(int state)
{
    if (_host.pageSwapIsRunning() || !screenStateInMask(state, kDeviceSettingsStatesMask))
        return;
    // Starts as the security entry, which the switch leaves alone; state 15, for example, becomes
    // the erase page with button 5 and setting 8.
    PageChoice choice{SettingsPage::SetSecurity, 1, 5};
    switch (state) {
    case kFPARLOR_SETTINGS_SCREEN_LABEL: choice = {SettingsPage::Label, 0, 4}; break;
    case kFPARLOR_SETTINGS_SCREEN_REGISTER: choice = {SettingsPage::Register, 2, 6}; break;
    case kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS: choice = {SettingsPage::Diagnostics, 3, 7}; break;
    case kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME: choice = {SettingsPage::SleepTimer, 4, kSleepTimerDeviceSetting}; break;
    case kFPARLOR_SETTINGS_SCREEN_ERASE_DRIVE: choice = {SettingsPage::Erase, 5, 8}; break;
    case kFPARLOR_SETTINGS_SCREEN_HIDE_VCD: choice = {SettingsPage::HideVCD, 6, 11}; break;
    default: break; // 20, the security entry
    }
    bringIn(_host, kDriveColumn, choice.page);
    _host.setHardwareSelectedButton(choice.button);
    BaseWindowController::setSharedSelectedDeviceSetting(choice.setting);
}

void PasswordSettingsPages::doPasswordSettings(int state)
{
    if (!screenStateInMask(state, kPasswordSettingsStatesMask))
        return;
    // The mask has let through only 11 and 19, so whatever is not the change state is the set
    // state.
    const bool change = state == kFPARLOR_SETTINGS_SET_SECURITY_SCREEN_CHANGE_PASSWORD;
    bringIn(_host, kDriveColumn, change ? SettingsPage::ChangeSecurity : SettingsPage::SetSecurity);
    _host.setHardwareSelectedButton(1);
    BaseWindowController::setSharedSelectedDeviceSetting(change ? 13 : 12);
}

} // namespace hvapp
