#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace platform::ipc {

// Follows who owns one well-known bus name: it appeared (a process took it), vanished (its owner
// left or released it) or was replaced at once (one owner to another). The current owner's unique
// name is read when the watcher is made and then followed through the bus's NameOwnerChanged.
//
// The callbacks run on the thread of the watcher's QObject context (the thread that made it),
// in the order the bus reported the changes. Not copyable.
class BusNameWatcher {
public:
    struct Callbacks {
        std::function<void(const QString &owner)> appeared;
        std::function<void(const QString &oldOwner)> vanished;
        std::function<void(const QString &oldOwner, const QString &newOwner)> replaced;
    };

    BusNameWatcher(const QDBusConnection &connection, const QString &name, Callbacks callbacks = {});
    ~BusNameWatcher();
    BusNameWatcher(const BusNameWatcher &) = delete;
    BusNameWatcher &operator=(const BusNameWatcher &) = delete;

    QString name() const;
    // The owner's unique name (":1.42"), empty while nobody owns the name.
    QString currentOwner() const;

private:
    struct State;
    std::unique_ptr<State> _state;
};

} // namespace platform::ipc
