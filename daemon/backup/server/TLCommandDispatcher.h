#pragma once

#include "daemon/backup/server/TLCommandCaller.h"
#include "daemon/backup/server/TLCommandResult.h"
#include "daemon/backup/server/TLCommandTargets.h"
#include "engine/model/commands/TLDaemonCommands.h"

#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <sys/types.h>

// The caller policy and argument checks of the daemon's commands, apart from the bus: given a
// method, its caller and its arguments (decoded from the bus into plain Qt values, in declaration
// order), it checks every argument, decides whether this caller may make this call, forces the
// values a non-root caller may not choose to its own, and forwards to the face that serves the
// method. Root may do all. Nothing is forwarded when a check fails.
//
// Order: argument kinds and checks (InvalidArgs), then root-only and control methods
// (AccessDenied), then the start-up guard (NotReady), then ownership of plans, handles and
// destinations (UnknownBackupPlan, UnknownHandle, AccessDenied), then the forward. An exception
// raised by a face is caught and logged and answers Failed (its reason only to root).
//
// The log methods (setLogLevel_, logLevel, logFilePath) are served here from the process's logger.
// Thread-safe when the faces and the functions given are.
class TLCommandDispatcher {
public:
    // Whether the caller may do an action that touches every user's plans (the polkit action
    // "com.hvkestrove.daemon.control").
    using Authorizer = std::function<bool(const TLCommandCaller &caller, const QString &actionId)>;
    // The account of a uid: its user name and primary group, or nothing for an unknown uid.
    struct Account {
        QString userName;
        gid_t gid = 0;
    };
    using AccountLookup = std::function<std::optional<Account>(uid_t uid)>;

    static constexpr const char *kControlAction = "com.hvkestrove.daemon.control";

    TLCommandDispatcher(TLBackupManagerFace &manager, TLRestoreServiceFace &restore, Authorizer authorizer,
                        AccountLookup accounts = systemAccounts());

    TLCommandResult dispatch(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                             QVariantList arguments);

    // Accounts from the system's user database (getpwuid_r).
    static AccountLookup systemAccounts();

private:
    std::optional<TLCommandResult> checkArguments(const TLDaemonCommands::Method &method,
                                                  const QVariantList &arguments) const;
    std::optional<TLCommandResult> checkAccess(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                                               QVariantList &arguments) const;
    TLCommandResult forward(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                            const QVariantList &arguments);

    TLBackupManagerFace &_manager;
    TLRestoreServiceFace &_restore;
    Authorizer _authorizer;
    AccountLookup _accounts;
};
