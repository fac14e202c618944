/*
 * Carries named notices over D-Bus as one signal with a single string argument. The constructor
 * connects a receiver to that signal from any sender, and its lambda looks up the callbacks held
 * in State. Both directions pass the same filter, _names: post refuses a name outside it before
 * sending, and the receiver drops one on arrival.
 */
#include "platform/ipc/DistributedNotifications.h"

#include "platform/ipc/BusMessageReceiver_p.h"

#include <QDBusMessage>
#include <QMultiHash>

namespace platform::ipc {

struct DistributedNotifications::State {
    std::unique_ptr<BusMessageReceiver> receiver;
    QMultiHash<QString, std::function<void()>> observers;
};

DistributedNotifications::DistributedNotifications(const QDBusConnection &sessionBus, const QStringList &names)
    : _bus(sessionBus), _names(names.cbegin(), names.cend()), _state(std::make_unique<State>())
{
    State *state = _state.get();
    const QSet<QString> *taken = &_names;
    // The lambda keeps raw pointers to the heap-held State and to the member _names; they stay
    // valid because the class can't be copied and the receiver dies with State.
    _state->receiver = std::make_unique<BusMessageReceiver>([state, taken](const QDBusMessage &message) {
        if (message.arguments().size() != 1)
            return;
        const QString name = message.arguments().constFirst().toString();
        if (!taken->contains(name))
            return;
        // values() returns a separate list, so a callback may add an observer while this one is
        // walked. Observers added as A, B are listed B, A and run A, B.
        const QList<std::function<void()>> callbacks = state->observers.values(name);
        for (auto it = callbacks.crbegin(); it != callbacks.crend(); ++it) // values() lists the newest first
            (*it)();
    });
    _subscribed = _bus.connect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                               QString::fromLatin1(kMember), QStringLiteral("s"), _state->receiver.get(),
                               SLOT(receive(QDBusMessage)));
}

DistributedNotifications::~DistributedNotifications()
{
    if (_subscribed)
        _bus.disconnect(QString(), QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QString::fromLatin1(kMember),
                        QStringLiteral("s"), _state->receiver.get(), SLOT(receive(QDBusMessage)));
}

bool DistributedNotifications::post(const QString &name) const
{
    if (!_names.contains(name))
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                     QString::fromLatin1(kMember));
    signal << name;
    return _bus.send(signal);
}

void DistributedNotifications::addObserver(const QString &name, std::function<void()> callback)
{
    _state->observers.insert(name, std::move(callback));
}

} // namespace platform::ipc
