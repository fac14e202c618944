#pragma once

#include <QString>

namespace tlagent {

// Starts the client application by its bundle id (its desktop id); with `async` false it returns
// once the start has been handed over. Logs a failure; answers nothing.
void launchClientApplication(const QString &bundleId, bool async);

} // namespace tlagent
