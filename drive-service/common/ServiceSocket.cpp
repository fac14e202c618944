/*
 * Names the two sockets by passing fixed absolute paths through Paths::fromSystemPath, worked out
 * anew on each call.
 */
#include "drive-service/common/ServiceSocket.h"

#include "platform/core/Paths.h"

namespace hvdm {

QString serviceSocketPath()
{
    return platform::Paths::fromSystemPath(QStringLiteral("/var/tmp/com.HV.HVDMService/Socket"));
}

QString simulatedBusSocketPath()
{
    return platform::Paths::fromSystemPath(QStringLiteral("/var/tmp/com.HV.HVDMService/SimulatedBus"));
}

} // namespace hvdm
