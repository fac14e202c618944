#pragma once

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>

class TLDaemonNotificationsDispatcher;

namespace platform::ipc {
class BusSignalSubscription;
}

// A client's line to the daemon's notifications: takes the notification signal from whoever owns
// the daemon's bus name at the time (and from no other connection), decodes its user information
// and hands it to a dispatcher. It follows the daemon across restarts: once a new daemon takes
// the name, its notifications arrive. Nothing is queued for a client while no daemon runs; a
// client learns the state by asking once the daemon is back (the owner callback tells it when).
// A daemon sends its notifications to the connections that called it: the subscription asks
// isInitializationDone (not waiting, the answer dropped) when it is made while a daemon runs and
// each time a daemon takes the name.
//
// Made and used on one thread with an event loop; the dispatcher must outlive it. A notification
// whose user information cannot be decoded is dropped with a warning.
class TLDaemonNotificationsSubscription {
public:
    // oldOwner empty: the daemon appeared; newOwner empty: it went away.
    using OwnerChanged = std::function<void(const QString &oldOwner, const QString &newOwner)>;

    explicit TLDaemonNotificationsSubscription(TLDaemonNotificationsDispatcher &dispatcher,
                                               const QDBusConnection &connection = QDBusConnection::systemBus(),
                                               OwnerChanged ownerChanged = {});
    ~TLDaemonNotificationsSubscription();
    TLDaemonNotificationsSubscription(const TLDaemonNotificationsSubscription &) = delete;
    TLDaemonNotificationsSubscription &operator=(const TLDaemonNotificationsSubscription &) = delete;

    bool isSubscribed() const;
    // The daemon's unique bus name, empty while no daemon runs.
    QString daemonOwner() const;

private:
    std::unique_ptr<platform::ipc::BusSignalSubscription> _subscription;
};
