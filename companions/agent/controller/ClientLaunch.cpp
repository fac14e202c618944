#include "companions/agent/controller/ClientLaunch.h"

#include "platform/core/Logger.h"

namespace tlagent {

// Goes through the workspace layer (platform/ui: starting an application by bundle id) once that
// has landed; until then the start is only logged.
void launchClientApplication(const QString &bundleId, bool async)
{
    KLOG_INFO(QStringLiteral("Start of %1 asked (%2); the workspace layer is not there yet")
                  .arg(bundleId, async ? QStringLiteral("async") : QStringLiteral("waiting")));
}

} // namespace tlagent
