#pragma once

#include <QString>

namespace hvdm {

// Where the drive service listens: "/var/tmp/com.HV.HVDMService/Socket" through the paths table,
// so a root prefix moves it (tests, ./dev run).
QString serviceSocketPath();
// The simulated bus's control socket, beside the service's: "SimulatedBus" in the same folder. It
// exists only while the service runs simulated drives.
QString simulatedBusSocketPath();

} // namespace hvdm
