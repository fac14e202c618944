#pragma once

#include "platform/ipc/BusMessageReceiver_p.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>

#include <memory>

// Names and small helpers shared by the bus layer's tests.
namespace platform::ipc::test {

inline QString daemonService() { return QStringLiteral("com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection"); }
inline QString daemonPath() { return QStringLiteral("/com/hvkestrove/TolvaneDaemon"); }
inline QString commandsInterface() { return QStringLiteral("com.hvkestrove.TLDaemonCommands"); }
inline QString notificationsInterface() { return QStringLiteral("com.hvkestrove.TLDaemonNotifications"); }
inline QString notificationMember() { return QStringLiteral("VUDozivaDOD_TolvaneDaemonNotification"); }

// One round trip to the bus daemon: everything this connection sent before is routed when it returns.
inline void syncWithBus(const QDBusConnection &connection)
{
    connection.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                   QStringLiteral("/org/freedesktop/DBus"),
                                                   QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
}

// Every signal of (path, interface, member) reaching a connection, whoever sent it.
class SignalInbox {
public:
    SignalInbox(QDBusConnection connection, const QString &path, const QString &interface, const QString &member)
        : _connection(std::move(connection)), _path(path), _interface(interface), _member(member),
          _receiver(std::make_unique<BusMessageReceiver>([this](const QDBusMessage &m) { messages.append(m); }))
    {
        _connection.connect(QString(), _path, _interface, _member, _receiver.get(), SLOT(receive(QDBusMessage)));
        syncWithBus(_connection);
    }
    ~SignalInbox()
    {
        _connection.disconnect(QString(), _path, _interface, _member, _receiver.get(), SLOT(receive(QDBusMessage)));
    }
    SignalInbox(const SignalInbox &) = delete;
    SignalInbox &operator=(const SignalInbox &) = delete;

    QList<QDBusMessage> messages;

private:
    QDBusConnection _connection;
    QString _path, _interface, _member;
    std::unique_ptr<BusMessageReceiver> _receiver;
};

} // namespace platform::ipc::test
