/*
 * Supplies the standard D-Bus error names as strings, and builds from one of them the refusal for
 * an unserved method, with that method's member name in the message.
 */
#include "daemon/backup/server/TLCommandTargets.h"

namespace TLCommandErrors {
QString invalidArgs() { return QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"); }
QString accessDenied() { return QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"); }
QString notSupported() { return QStringLiteral("org.freedesktop.DBus.Error.NotSupported"); }
TLCommandResult notSupported(const TLDaemonCommands::Method &method)
{
    return TLCommandResult::error(notSupported(), QStringLiteral("%1 is not supported").arg(method.member()));
}
} // namespace TLCommandErrors
