#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <functional>
#include <memory>

namespace platform::ipc {

// Receives one signal (object path, interface, member) sent by whoever owns a well-known name
// at the time, and follows that name across owners: after the owner leaves and another process
// takes the name, the new owner's signals arrive. A signal from any other connection (a
// look-alike broadcast, or one sent straight to this connection) is dropped.
//
// The handler gets the message (its arguments as QtDBus demarshalled them; decode them with
// BusCodec) on the thread that made the subscription, which needs an event loop. The owner
// callbacks tell the handler's thread when the name's owner changes (optional).
class BusSignalSubscription {
public:
    using Handler = std::function<void(const QDBusMessage &message)>;
    using OwnerChanged = std::function<void(const QString &oldOwner, const QString &newOwner)>;

    BusSignalSubscription(const QDBusConnection &connection, const QString &serviceName, const QString &path,
                          const QString &interface, const QString &member, Handler handler,
                          OwnerChanged ownerChanged = {});
    ~BusSignalSubscription();
    BusSignalSubscription(const BusSignalSubscription &) = delete;
    BusSignalSubscription &operator=(const BusSignalSubscription &) = delete;

    // False when the bus refused the subscription (no connection).
    bool isSubscribed() const;
    // The unique name whose signals are taken now, empty while nobody owns the service name.
    QString currentOwner() const;

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace platform::ipc
