#pragma once

#include <QString>

namespace hvdm {

// The drive status file the service keeps for the status menu: "HVKestrove/HVDMStatus.plist" in
// the system support folder (programs are read-only here, so it never sits beside the program).
QString statusFilePath();

} // namespace hvdm
