/*
 * Hands one D-Bus signal to a handler, but only when its sender owns the given service name at
 * that moment. The name watcher keeps the current owner, the receiver brings in the messages, and
 * deliver() compares the two. Changes of owner go to a separate callback.
 */
#include "platform/ipc/BusSignalSubscription.h"

#include "platform/ipc/BusMessageReceiver_p.h"
#include "platform/ipc/BusNameWatcher.h"

#include <optional>

namespace platform::ipc {

// The watcher's and receiver's callbacks hold a raw pointer to this object, so it must stay at one
// address; it owns both of them.
struct BusSignalSubscription::State {
    QDBusConnection connection;
    QString serviceName;
    QString path;
    QString interface;
    QString member;
    // Must hold a function, as it is called unchecked; ownerChanged may be empty.
    Handler handler;
    OwnerChanged ownerChanged;
    // Filled in after construction, because its callbacks need the finished State. Declared before
    // the receiver, so it is destroyed after it.
    std::optional<BusNameWatcher> watcher;
    std::unique_ptr<BusMessageReceiver> receiver;
    bool subscribed = false;

    State(const QDBusConnection &c, const QString &service, const QString &p, const QString &i, const QString &m,
          Handler h, OwnerChanged oc)
        : connection(c), serviceName(service), path(p), interface(i), member(m), handler(std::move(h)),
          ownerChanged(std::move(oc))
    {
    }

    void deliver(const QDBusMessage &message)
    {
        // QtDBus matches on the sender too, but a signal addressed straight to this connection
        // reaches it whatever its match rules say: only the name's current owner is believed.
        const QString owner = watcher->currentOwner();
        // The service of a received message is the sender's unique name, such as ":1.42", so it is
        // compared with the owner and not with serviceName. The empty check keeps a message
        // without a sender from matching a name without an owner.
        if (owner.isEmpty() || message.service() != owner || message.type() != QDBusMessage::SignalMessage
            || message.path() != path || message.interface() != interface || message.member() != member)
            return;
        handler(message);
    }
};

BusSignalSubscription::BusSignalSubscription(const QDBusConnection &connection, const QString &serviceName,
                                             const QString &path, const QString &interface, const QString &member,
                                             Handler handler, OwnerChanged ownerChanged)
    : _state(std::make_unique<State>(connection, serviceName, path, interface, member, std::move(handler),
                                     std::move(ownerChanged)))
{
    State *state = _state.get();
    // Folds three events into one callback: appearing gives ("", ":1.42"), vanishing (":1.42",
    // ""), replacement both names. An owner found while the watcher is being made is not reported;
    // currentOwner() gives it.
    auto report = [state](const QString &oldOwner, const QString &newOwner) {
        if (state->ownerChanged)
            state->ownerChanged(oldOwner, newOwner);
    };
    // The owner is followed before the signal is connected, so the first signal already finds it.
    state->watcher.emplace(connection, serviceName,
                           BusNameWatcher::Callbacks{
                               [report](const QString &owner) { report(QString(), owner); },
                               [report](const QString &oldOwner) { report(oldOwner, QString()); },
                               report,
                           });
    state->receiver = std::make_unique<BusMessageReceiver>([state](const QDBusMessage &message) {
        state->deliver(message);
    });
    state->subscribed = state->connection.connect(serviceName, path, interface, member, state->receiver.get(),
                                                  SLOT(receive(QDBusMessage)));
}

BusSignalSubscription::~BusSignalSubscription()
{
    // The arguments must equal those given to connect(), or the subscription is not found.
    if (_state->subscribed)
        _state->connection.disconnect(_state->serviceName, _state->path, _state->interface, _state->member,
                                      _state->receiver.get(), SLOT(receive(QDBusMessage)));
}

bool BusSignalSubscription::isSubscribed() const
{
    return _state->subscribed;
}

QString BusSignalSubscription::currentOwner() const
{
    return _state->watcher->currentOwner();
}

} // namespace platform::ipc
