/*
 * Gives fixed answers and keeps no state: handle, caller and arguments are ignored, and the method
 * alone goes into the NotSupported result.
 */
#include "daemon/backup/manager/TLUnavailableRestoreService.h"

std::optional<uid_t> TLUnavailableRestoreService::ownerOfHandle(const QString &handle) const
{
    Q_UNUSED(handle);
    return std::nullopt;
}

TLCommandResult TLUnavailableRestoreService::forward(const TLDaemonCommands::Method &method,
                                                     const TLCommandCaller &caller, const QVariantList &arguments)
{
    Q_UNUSED(caller);
    Q_UNUSED(arguments);
    return TLCommandErrors::notSupported(method);
}
