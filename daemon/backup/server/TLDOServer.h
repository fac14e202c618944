#pragma once

#include "daemon/backup/notifications/TLNotificationAudience.h"
#include "daemon/backup/server/TLCommandCaller.h"
#include "daemon/backup/server/TLCommandResult.h"
#include "engine/model/commands/TLDaemonCommands.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class TLNotificationListeners;

// The daemon's side of the bus. It owns the daemon's well-known name (asked for without
// queueing: a name another process holds means no server), runs its bus connection on a thread
// of its own with an event loop, exports the daemon object at the daemon's object path with the
// command and notification interfaces, serves the commands and puts client notifications on the
// bus as the notification signal.
//
// A command call is checked against the protocol table (TLDaemonCommands): its member (on the
// command interface, or on none), its signature exactly, the caller's identity from the bus
// daemon, every argument through the bus codec; then the dispatch function decides and acts, and
// its answer goes back with the method's result signature, or as the named error. A caller that
// asked for no reply gets none (one-way methods are sent that way); a refusal it will not see is
// logged at debug level. Slow commands (those that may wait on a destination or a drive, and a
// plan's removal, which waits for the plan's threads) answer later from a few worker threads, one
// at a time per caller uid; every other command runs on the server's thread, one at a time, in
// arrival order.
//
// Notifications: a connection listens from its first command until it leaves the bus (at most
// TLNotificationListeners::kMaxPerUid per uid). The daemon's state notifications go to everyone;
// any other notification meant for one user goes only to the listening connections of that user
// and of root.
//
// The bus is the system bus as libdbus finds it (DBUS_SYSTEM_BUS_ADDRESS points development runs
// at a private bus), or the bus at an address given (tests). Made once by the backup manager;
// stop() (or destruction) releases the name and ends the thread.
class TLDOServer {
public:
    // Decides a command and acts on it: called on the server's thread or a worker thread, with
    // the arguments decoded into plain Qt values in declaration order. Must be thread-safe.
    using Dispatch = std::function<TLCommandResult(const TLDaemonCommands::Method &method,
                                                   const TLCommandCaller &caller, QVariantList arguments)>;

    // Connects, takes the name and starts serving; nothing (with the reason logged at error
    // level) when there is no bus or the name is taken. Returns once the object is exported, so
    // clients can reach the daemon from then on. An empty busAddress means the system bus.
    static std::unique_ptr<TLDOServer> create(Dispatch dispatch, const QString &busAddress = QString());
    ~TLDOServer();
    TLDOServer(const TLDOServer &) = delete;
    TLDOServer &operator=(const TLDOServer &) = delete;

    // Sends a notification to its audience: the notification signal, broadcast or to each
    // listening connection of the audience's user and of root. Any thread; does not wait for a
    // client. Signals go out in the order posted, a burst of them for one wake of the bus
    // connection's thread. A map that has no bus form is dropped (error log).
    void postNotification(const QVariantMap &userInfo, const TLNotificationAudience &audience) const;

    // The connections listening now (tests register listeners here directly).
    TLNotificationListeners &listeners() const;

    // Releases the name, closes the connection and joins the thread (running slow commands are
    // waited for, waiting ones dropped). Idempotent.
    void stop();

    // The daemon object's introspection data (its interfaces as D-Bus XML).
    static QString introspectionXml();
    // Whether a command runs on the worker threads and answers later.
    static bool isSlowCommand(const TLDaemonCommands::Method &method);

    struct State;

private:
    explicit TLDOServer(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};
