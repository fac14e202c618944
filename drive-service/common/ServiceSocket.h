#pragma once

#include <QString>

namespace hvdm {

// Where the drive service listens: "/var/tmp/com.HV.HVDMService/Socket" through the paths table,
// so a root prefix moves it (tests, ./dev run).
QString serviceSocketPath();

} // namespace hvdm
