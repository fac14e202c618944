#pragma once

#include "daemon/backup/server/TLCommandCaller.h"
#include "daemon/backup/server/TLCommandResult.h"
#include "engine/model/commands/TLDaemonCommands.h"

#include <QVariantList>

#include <optional>
#include <sys/types.h>

// The two narrow faces through which the command server reaches what it serves: the backup
// manager (plans, global state, settings) and the restore service (handles and requests). The
// server checks the caller and every argument before it forwards, so a face sees only calls it may
// act on, with the values the caller may not choose already forced to the caller's own.
//
// forward() takes the method and its arguments as plain Qt values in declaration order (coder forms
// still as maps; the face rebuilds what it needs) and answers the value or an error. A face that
// does not serve a method yet answers NotSupported (see notSupported()). Faces are called on the
// server's thread or its worker threads and must be thread-safe.
class TLBackupManagerFace {
public:
    virtual ~TLBackupManagerFace() = default;

    virtual bool isInitializationDone() const = 0;
    // The uid that owns the plan, or nothing when no plan has this identifier.
    virtual std::optional<uid_t> ownerOfPlan(const QString &planId) const = 0;
    virtual TLCommandResult forward(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                                    const QVariantList &arguments) = 0;
};

class TLRestoreServiceFace {
public:
    virtual ~TLRestoreServiceFace() = default;

    // The uid that registered the handle, or nothing when no such handle is registered.
    virtual std::optional<uid_t> ownerOfHandle(const QString &handle) const = 0;
    // Requests are keyed by (caller uid, request identifier): forward() gets the caller.
    virtual TLCommandResult forward(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                                    const QVariantList &arguments) = 0;
};

namespace TLCommandErrors {
QString invalidArgs();     // org.freedesktop.DBus.Error.InvalidArgs
QString accessDenied();    // org.freedesktop.DBus.Error.AccessDenied
QString notSupported();    // org.freedesktop.DBus.Error.NotSupported
TLCommandResult notSupported(const TLDaemonCommands::Method &method);
} // namespace TLCommandErrors
