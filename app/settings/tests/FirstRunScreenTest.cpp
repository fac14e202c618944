// The first-run drive settings screen's first state, by the drive page chosen last and the model.

#include "app/settings/OB03Controller.h"

#include <gtest/gtest.h>

namespace {

using hvapp::OB03Controller;

TEST(FirstRunScreenTest, TheFirstStateFollowsTheChosenPageThenTheModel)
{
    const struct {
        int selected;
        unsigned productIndex;
        int state;
    } cases[] = {
        // A page chosen before: its state whatever the model; another page chosen: none.
        {5, 2, OB03Controller::kSecurityGate}, {6, 1, OB03Controller::kRegister}, {4, 0, OB03Controller::kLabel},
        {12, 2, -1}, {13, 1, -1}, {7, 0, -1},
        // Nothing chosen: label models the label page, models without a label the security gate,
        // a model not in the table no page, the other two models no state at all.
        {0, 2, OB03Controller::kLabel}, {0, 3, OB03Controller::kLabel}, {0, 7, OB03Controller::kLabel}, {0, 9, OB03Controller::kLabel},
        {0, 1, OB03Controller::kSecurityGate}, {0, 5, OB03Controller::kSecurityGate}, {0, 6, OB03Controller::kSecurityGate},
        {0, 0, OB03Controller::kNone}, {0, 4, -1}, {0, 8, -1},
    };
    for (const auto &row : cases)
        EXPECT_EQ(OB03Controller::firstState(row.selected, row.productIndex), row.state)
            << "page " << row.selected << ", model " << row.productIndex;
}

} // namespace
