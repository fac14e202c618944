#pragma once

#include <QDBusMessage>
#include <QObject>

#include <functional>
#include <utility>

namespace platform::ipc {

// The slot QDBusConnection::connect() needs for a bus signal, handing each message to a function
// on the receiver's thread. Private to the bus layer.
class BusMessageReceiver : public QObject {
    Q_OBJECT
public:
    explicit BusMessageReceiver(std::function<void(const QDBusMessage &)> onMessage, QObject *parent = nullptr)
        : QObject(parent), _onMessage(std::move(onMessage))
    {
    }

public Q_SLOTS:
    void receive(const QDBusMessage &message) { _onMessage(message); }

private:
    std::function<void(const QDBusMessage &)> _onMessage;
};

} // namespace platform::ipc
