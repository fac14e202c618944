/*
 * Looks the name up afresh on each call; a failed gethostname gives an empty string.
 */
#include "platform/core/ComputerName.h"

#include "platform/core/EnvironmentFile.h"

#include <unistd.h>

namespace platform::core {

QString ComputerName::current(const QString &machineInfoPath)
{
    const QString pretty = readEnvironmentFile(machineInfoPath).value("PRETTY_HOSTNAME").trimmed();
    if (!pretty.isEmpty())
        return pretty;
    // The spare zero byte keeps a name that fills the buffer terminated.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromUtf8(name);
}

} // namespace platform::core
