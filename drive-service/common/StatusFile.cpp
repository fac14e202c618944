/*
 * Appends a fixed relative path to the system support folder's path.
 */
#include "drive-service/common/StatusFile.h"

#include "platform/core/Paths.h"

namespace hvdm {

QString statusFilePath() { return platform::Paths::systemApplicationSupport() + QStringLiteral("/HVKestrove/HVDMStatus.plist"); }

} // namespace hvdm
