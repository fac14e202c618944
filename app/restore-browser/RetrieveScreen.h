#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace hvui {
class GradButton;
}

namespace hvapp {

class HVRestoreController;

// The Retrieve screen's part of the main window, in the order the window makes its calls. Main
// thread only.
//
// Once, when the window wakes: the flow's navigation buttons are the window's reselect-destination
// button (left) and its select-destination button (right), and the flow's view goes into the tab
// area, hidden, at (20, 60) y up, 980 × 460.
void wakeRetrieveScreen(HVRestoreController &flow, QWidget *tabArea, hvui::GradButton *reselectDestinationButton,
                        hvui::GradButton *selectDestinationButton);

// Each time the screen is shown: the file browser refreshes, the view is shown, the engine client
// is asked for the user's own backup folder on the target volume (`pathOfConnectedPlans`: empty
// when there is none), the folder field takes the shared retrieve-folder text; then the file step
// while a retrieve runs, else the destination step with that backup chosen when it is known, else
// the backup list.
void showRetrieveScreen(HVRestoreController &flow, const std::function<QString()> &pathOfConnectedPlans);

} // namespace hvapp
