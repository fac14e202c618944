/*
 * Pins the numeric screen states, their names and the bit masks that group settings pages. The
 * first test walks a table of literal numbers, so renumbering an enumerator or changing a name
 * shows up as a failure. The second compares mask membership with plain sets of states, then fixes
 * the mask values themselves.
 */
#include "app/views/ScreenState.h"

#include <gtest/gtest.h>

#include <set>

using namespace hvapp;

// Every value of the screen table, its name, and the values that name no screen.
TEST(ScreenStateTest, NamesEveryStateOfTheTableAndNoOther)
{
    const struct {
        int value;
        const char *name;
    } table[] = {
        {0, "kFPARLOR_HOME_SCREEN"},
        {1, "kFPARLOR_BACKUP_SCREEN"},
        {2, "kFPARLOR_RESTORE_SCREEN"},
        {3, "kFPARLOR_SETTINGS_SCREEN_MAIN"},
        {4, "kFPARLOR_SETTINGS_SCREEN_ADVANCED"},
        {5, "kFPARLOR_SETTINGS_SCREEN_DEPTH"},
        {6, "kFPARLOR_SETTINGS_SCREEN_SYSTEMTHROTTLING"},
        {7, "kFPARLOR_SETTINGS_SCREEN_RESTOREFOLDER"},
        {8, "kFPARLOR_SETTINGS_SCREEN_PREFERENCES"},
        {9, "kFPARLOR_SETTINGS_SCREEN_ADVANCED_DEVICE"},
        {10, "kFPARLOR_SETTINGS_SCREEN_LABEL"},
        {11, "kFPARLOR_SETTINGS_SCREEN_SECURITY_SET_PASSWORD"},
        {12, "kFPARLOR_SETTINGS_SCREEN_REGISTER"},
        {13, "kFPARLOR_SETTINGS_SCREEN_DIAGNOSTICS"},
        {14, "kFPARLOR_SETTINGS_SCREEN_SET_SLEEP_TIME"},
        {15, "kFPARLOR_SETTINGS_SCREEN_ERASE_DRIVE"},
        {18, "kFPARLOR_BACKUP_ADVANCED_SCREEN"},
        {19, "kFPARLOR_SETTINGS_SET_SECURITY_SCREEN_CHANGE_PASSWORD"},
        {20, "kFPARLOR_SETTINGS_SET_SECURITY_GATE"},
        {21, "kONBOARD_PRE_INSTALL"},
        {22, "kONBOARD_POST_INSTALL_BACKUP"},
        {23, "kONBOARD_POST_INSTALL_BACKUP_ADVANCED"},
        {24, "kONBOARD_POST_INSTALL_SETTINGS"},
        {25, "kFPARLOR_SETTINGS_SCREEN_HIDE_VCD"},
        {26, "kONBOARD_OB01_INVENTORY_SCREEN"},
        {27, "kONBOARD_OB01_READY_SCREEN"},
        {28, "kONBOARD_OB01_BACKUP_COMPLETE_SCREEN"},
    };
    for (const auto &row : table) {
        EXPECT_TRUE(isScreenState(row.value)) << row.value;
        EXPECT_EQ(screenStateName(row.value), QString::fromLatin1(row.name)) << row.value;
    }
    // 16 and 17 are gaps inside the table and 29 is the first value past its end, so a plain range
    // check from 0 to 28 would fail here.
    for (int value : {-99, -1, 16, 17, 29, 32, 1000}) {
        EXPECT_FALSE(isScreenState(value)) << value;
        EXPECT_EQ(screenStateName(value), QStringLiteral("unknown delegate screen")) << value;
    }
    EXPECT_EQ(kONBOARD_OB01_BACKUP_COMPLETE_SCREEN, 28);
    EXPECT_EQ(kFPARLOR_BACKUP_ADVANCED_SCREEN, 18);
}

// The three masks hold exactly their pages' states, and nothing outside 0 to 25 is in any.
TEST(ScreenStateTest, MasksHoldTheirSettingsPagesOnly)
{
    const struct {
        std::uint32_t mask;
        std::set<int> states;
    } masks[] = {
        {kDeviceSettingsStatesMask, {10, 12, 13, 14, 15, 20, 25}},
        {kPasswordSettingsStatesMask, {11, 19}},
        {kSoftwareSettingsStatesMask, {5, 6, 7, 8}},
    };
    for (const auto &m : masks) {
        // The range runs past both ends of a 32-bit mask on purpose. A bare shift by a negative
        // count or by 32 and more is undefined; where the count wraps at 32, states 37 to 40 would
        // pass for 5 to 8 and match the software mask.
        for (int state = -2; state <= 40; ++state)
            EXPECT_EQ(screenStateInMask(state, m.mask), m.states.count(state) == 1) << "state " << state;
    }
    // One bit per state: 0x0210F400 is bits 10, 12 to 15, 20 and 25, and 0x1E0 is 32 + 64 + 128 +
    // 256, bits 5 to 8.
    EXPECT_EQ(kDeviceSettingsStatesMask, 0x0210F400u);
    EXPECT_EQ(kPasswordSettingsStatesMask, 0x00080800u);
    EXPECT_EQ(kSoftwareSettingsStatesMask, 0x000001E0u);
}
