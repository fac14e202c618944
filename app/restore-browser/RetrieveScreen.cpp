/*
 * Places the flow's view in the window once and, at each showing, refreshes it and picks the step
 * it opens on. wakeRetrieveScreen runs first, since showRetrieveScreen only unhides the view and
 * relies on its parent and frame being set. Both act through the flow passed in and keep no state.
 */
#include "app/restore-browser/RetrieveScreen.h"

#include "app/restore-browser/HVDestinationChooserController.h"
#include "app/restore-browser/HVRestoreController.h"
#include "platform/core/PathAlgebra.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/YUpGeometry.h"

#include <QWidget>

namespace hvapp {

void wakeRetrieveScreen(HVRestoreController &flow, QWidget *tabArea, hvui::GradButton *reselectDestinationButton,
                        hvui::GradButton *selectDestinationButton)
{
    flow.setLeftButton(reselectDestinationButton, selectDestinationButton);
    QWidget *view = flow.view();
    if (!view)
        return;
    view->setHidden(true);
    view->setParent(tabArea);
    view->setHidden(true);
    // y up is measured from the parent's bottom edge, so without a tab area only the size is set.
    if (tabArea)
        platform::ui::YUpGeometry::setFrame(view, platform::ui::CGRect{20, 60, 980, 460});
    else
        view->resize(980, 460);
}

void showRetrieveScreen(HVRestoreController &flow, const std::function<QString()> &pathOfConnectedPlans)
{
    flow.update();
    if (QWidget *view = flow.view())
        view->setHidden(false);
    const QString backup = pathOfConnectedPlans ? pathOfConnectedPlans() : QString();
    flow.synchronizeRetrievalFolderTextField();
    // Tested first, so showing the screen again during a retrieve returns to its file step instead
    // of switching to another.
    if (flow.isRestoreInProgress()) {
        flow.setMode(2);
    } else if (!backup.isEmpty()) {
        const QString setting = platform::ui::UserDefaults::standard()
                                    .valueForKeyPath(HVDestinationChooserController::kSettingKeyPath)
                                    .toString();
        flow.switchToFileBrowswerModeWithBackupPath(backup, platform::path::stringByExpandingTildeInPath(setting));
    } else {
        flow.setMode(0);
    }
}

} // namespace hvapp
