#pragma once

#include <QString>

#include <cstdint>

namespace hvapp {

// What a window shows: the one numbering of every screen of the application. The drive strip
// arranges itself by it and the capacity gauges take it as their location id. 16 and 17 name no
// screen; 21 to 24 and 26 to 28 belong to the first-run windows.
enum ScreenState : int {
    kFPARLOR_HOME_SCREEN = 0,
    kFPARLOR_BACKUP_SCREEN = 1,
    kFPARLOR_RESTORE_SCREEN = 2,
    kFPARLOR_SETTINGS_SCREEN_MAIN = 3,
    kFPARLOR_SETTINGS_SCREEN_ADVANCED = 4,
    kFPARLOR_SETTINGS_SCREEN_DEPTH = 5,
    kFPARLOR_SETTINGS_SCREEN_SYSTEMTHROTTLING = 6,
    kFPARLOR_SETTINGS_SCREEN_RESTOREFOLDER = 7,
    kFPARLOR_SETTINGS_SCREEN_PREFERENCES = 8,
    kFPARLOR_SETTINGS_SCREEN_ADVANCED_DEVICE = 9,
    kFPARLOR_SETTINGS_SCREEN_LABEL = 10,
    kFPARLOR_SETTINGS_SCREEN_SECURITY_SET_PASSWORD = 11,
    kFPARLOR_SETTINGS_SCREEN_REGISTER = 12,
    kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS = 13,
    kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME = 14,
    kFPARLOR_SETTINGS_SCREEN_ERASE_DRIVE = 15,
    kFPARLOR_BACKUP_ADVANCED_SCREEN = 18,
    kFPARLOR_SETTINGS_SET_SECURITY_SCREEN_CHANGE_PASSWORD = 19,
    kFPARLOR_SETTINGS_SET_SECURITY_GATE = 20,
    kONBOARD_PRE_INSTALL = 21,
    kONBOARD_POST_INSTALL_BACKUP = 22,
    kONBOARD_POST_INSTALL_BACKUP_ADVANCED = 23,
    kONBOARD_POST_INSTALL_SETTINGS = 24,
    kFPARLOR_SETTINGS_SCREEN_HIDE_VCD = 25,
    kONBOARD_OB01_INVENTORY_SCREEN = 26,
    kONBOARD_OB01_READY_SCREEN = 27,
    kONBOARD_OB01_BACKUP_COMPLETE_SCREEN = 28,
};

// The three sets of settings pages, as masks of 1 shifted left by the state (states 0 to 25).
inline constexpr std::uint32_t kDeviceSettingsStatesMask = 0x0210F400;   // 10, 12, 13, 14, 15, 20, 25
inline constexpr std::uint32_t kPasswordSettingsStatesMask = 0x00080800; // 11, 19
inline constexpr std::uint32_t kSoftwareSettingsStatesMask = 0x000001E0; // 5, 6, 7, 8

// Whether `state` is one of the mask's states; no state outside 0 to 25 is.
constexpr bool screenStateInMask(int state, std::uint32_t mask)
{
    return state >= 0 && state <= 25 && ((std::uint32_t(1) << state) & mask) != 0;
}

// Whether the value names a screen (0 to 15, 18 to 28).
bool isScreenState(int value);
// The state's name ("kFPARLOR_HOME_SCREEN"), as debug windows show it; "unknown delegate screen"
// for a value that names no screen.
QString screenStateName(int value);

} // namespace hvapp
