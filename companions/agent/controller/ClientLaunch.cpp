#include "companions/agent/controller/ClientLaunch.h"

#include "platform/core/Logger.h"
#include "platform/ui/Workspace.h"

namespace tlagent {

// The application starts detached through its desktop entry, so both forms return once the start
// has been handed over.
void launchClientApplication(const QString &bundleId, bool async)
{
    (void)async;
    if (!platform::ui::Workspace::launchAppWithBundleIdentifier(bundleId))
        KLOG_ERROR(QStringLiteral("Could not start %1: no desktop entry of it, or its command cannot be read").arg(bundleId));
}

} // namespace tlagent
