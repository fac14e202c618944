#include "app/settings/FirstRunDriveSettings.h"

#include "app/shell/base/BaseWindowController.h"

namespace hvapp {

std::unique_ptr<BaseWindowController> makeFirstRunDriveSettings(FirstRunHandOver &)
{
    // The screen is not built yet.
    return nullptr;
}

} // namespace hvapp
