// The name of the target's large picture by model, label mode and password.

#include "app/drives/inventory/Util.h"

#include <gtest/gtest.h>

using namespace hvapp;

namespace {

// Runs a table of model index, label mode and password through the picture name lookup, then
// checks which security states count as a password being set.
TEST(LargeDiskImageTest, TheNameFollowsModelLabelModeAndPassword)
{
    struct Case {
        unsigned index;
        bool reversed, password;
        const char *name;
    };
    // The suffix depends on the pictures a model has. Model 9 with both flags gets
    // "_ReversedLocked", model 6 with both gets just "_Locked", and models 5 and 8 ignore both
    // flags.
    const Case cases[] = {
        {9, true, true, "ImageRoamcaseLumara425x321_ReversedLocked.png"},
        {9, false, false, "ImageRoamcaseLumara425x321.png"},
        {8, true, true, "ImageRoamcaseCorva425x321.png"},
        {8, false, false, "ImageRoamcaseCorva425x321.png"},
        {1, true, false, "ImageDeskvaultCorva425x321.png"}, // no reversed picture for that model
        {1, true, true, "ImageDeskvaultCorva425x321_Locked.png"},
        {2, true, false, "ImageDeskvaultZenthe425x321_Reversed.png"},
        {3, false, true, "ImageDeskvaultLumara425x321_Locked.png"},
        {6, true, true, "ImageRoamcaseZenthe425x321_Locked.png"},
        {5, true, true, "ImageRoamcaseCorva425x321.png"},
        {7, true, false, "ImageRoamcaseLumara425x321_Reversed.png"},
        {0, true, true, "generic-external.png"},
        {4, false, true, "generic-external.png"},
        {10, false, false, ""}, // the picture stays as it is
    };
    for (const Case &c : cases)
        EXPECT_EQ(Util::largeDiskImageName(c.index, c.reversed, c.password).toStdString(), c.name)
            << c.index << " " << c.reversed << " " << c.password;

    for (int state : {1, 2, 6})
        EXPECT_TRUE(Util::passwordSet(state)) << state;
    // State -1, the answer when no state is available, counts as no password, as does 7.
    for (int state : {-1, 0, 3, 7})
        EXPECT_FALSE(Util::passwordSet(state)) << state;
}

} // namespace
