/*
 * Builds the first-run settings screen through OB03Controller, passing handOver on.
 */
#include "app/settings/FirstRunDriveSettings.h"

#include "app/settings/OB03Controller.h"

namespace hvapp {

std::unique_ptr<BaseWindowController> makeFirstRunDriveSettings(FirstRunHandOver &handOver)
{
    return OB03Controller::make(handOver);
}

} // namespace hvapp
