#pragma once

#include "daemon/backup/notifications/TLNotificationAudience.h"
#include "daemon/backup/server/TLCommandCaller.h"
#include "daemon/backup/server/TLCommandResult.h"
#include "daemon/backup/server/TLCommandTargets.h"
#include "engine/model/commands/TLDaemonCommands.h"

#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <sys/types.h>

class TLDevicesFactory;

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
// A non-root caller's destination must be a folder it may write (or read, for a destination
// read) when its device is a folder on a mounted volume, or when the devices factory cannot make
// its device. The caller must also reach that folder: it and every folder above it let the
// caller pass. Another device's "destinationDirectory" (an FTP server's folder) is not a folder of
// this computer and is not checked.
//
// A refused one-way restore request still ends as its caller expects: its completion
// notification, listing the refusal as the failure, goes to the calling connection alone (when a
// notifier is set), so a client never waits for nothing.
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

    // devices: the factory that tells which device dictionaries are folders of this computer
    // (the process's shared one when null); it outlives the dispatcher.
    TLCommandDispatcher(TLBackupManagerFace &manager, TLRestoreServiceFace &restore, Authorizer authorizer,
                        AccountLookup accounts = systemAccounts(), const TLDevicesFactory *devices = nullptr);

    TLCommandResult dispatch(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                             QVariantList arguments);

    // Accounts from the system's user database (getpwuid_r).
    static AccountLookup systemAccounts();

    // Where notifications to one caller go (the client proxy's sender).
    using Notifier = std::function<void(const QVariantMap &userInfo, const TLNotificationAudience &audience)>;
    void setNotifier(Notifier notifier) { _notifier = std::move(notifier); }

private:
    std::optional<TLCommandResult> checkArguments(const TLDaemonCommands::Method &method,
                                                  const QVariantList &arguments) const;
    std::optional<TLCommandResult> checkAccess(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                                               QVariantList &arguments) const;
    TLCommandResult forward(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                            const QVariantList &arguments);
    // The refused restore request's completion notification, to the caller's connection.
    void notifyRefusedRestore(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                              const QVariantList &arguments, const TLCommandResult &refusal) const;

    TLBackupManagerFace &_manager;
    TLRestoreServiceFace &_restore;
    Authorizer _authorizer;
    AccountLookup _accounts;
    const TLDevicesFactory &_devices;
    Notifier _notifier; // set before the server starts
};
