#include "platform/ipc/BusNameWatcher.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>

namespace platform::ipc {

struct BusNameWatcher::State {
    QString name;
    Callbacks callbacks;
    QString owner;
    // Lives on the thread that made the watcher, so its signal (and the callbacks) run there.
    QDBusServiceWatcher watcher;

    State(const QDBusConnection &connection, const QString &watchedName, Callbacks cbs)
        : name(watchedName), callbacks(std::move(cbs)),
          watcher(watchedName, connection, QDBusServiceWatcher::WatchForOwnerChange)
    {
    }

    // The bus's own old owner is not trusted for the order of events: a change reported before
    // the first reading of the owner repeats what that reading already holds, so each report is
    // measured against the owner known here.
    void ownerChanged(const QString &newOwner)
    {
        if (newOwner == owner)
            return;
        const QString oldOwner = std::exchange(owner, newOwner);
        if (oldOwner.isEmpty()) {
            if (callbacks.appeared)
                callbacks.appeared(newOwner);
        } else if (newOwner.isEmpty()) {
            if (callbacks.vanished)
                callbacks.vanished(oldOwner);
        } else if (callbacks.replaced) {
            callbacks.replaced(oldOwner, newOwner);
        }
    }
};

BusNameWatcher::BusNameWatcher(const QDBusConnection &connection, const QString &name, Callbacks callbacks)
    : _state(std::make_unique<State>(connection, name, std::move(callbacks)))
{
    State *state = _state.get();
    QObject::connect(&state->watcher, &QDBusServiceWatcher::serviceOwnerChanged, &state->watcher,
                     [state](const QString &changedName, const QString &, const QString &newOwner) {
                         if (changedName == state->name)
                             state->ownerChanged(newOwner);
                     });
    // Read after the watch is in place, so no change falls between the two.
    if (connection.isConnected()) {
        const QDBusReply<QString> reply = connection.interface()->serviceOwner(name);
        if (reply.isValid())
            state->owner = reply.value();
    }
}

BusNameWatcher::~BusNameWatcher() = default;

QString BusNameWatcher::name() const
{
    return _state->name;
}

QString BusNameWatcher::currentOwner() const
{
    return _state->owner;
}

} // namespace platform::ipc
