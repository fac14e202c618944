#include "daemon/backup/server/TLDOServer.h"

#include "engine/model/notifications/NSTolvaneIPC.h"
#include "platform/core/Logger.h"
#include "platform/ipc/BusCodec.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

// The daemon object as the bus sees it. Method calls arrive on the server's thread; until the
// command protocol is served, every call is answered with the bus's unknown-method error.
class DaemonBusObject final : public QDBusVirtualObject {
public:
    QString introspect(const QString &path) const override
    {
        Q_UNUSED(path);
        return TLDOServer::introspectionXml();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        // Introspection and the peer interface are answered by QtDBus (introspect() above).
        if (message.interface().startsWith(QLatin1String("org.freedesktop.DBus.")))
            return false;
        connection.send(message.createErrorReply(QDBusError::UnknownMethod,
                                                 QStringLiteral("No method %1 on interface %2")
                                                     .arg(message.member(), message.interface())));
        return true;
    }
};

// Connections of this process get distinct names, so a server made after another stopped never
// reuses a connection QtDBus still tears down.
QString nextConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("HVKestroveD-server-%1").arg(++counter);
}

// The server's thread: it connects, exports the object and takes the name, reports how that went,
// runs its event loop until asked to quit, then gives the name back and disconnects. Setting up and
// tearing down on the thread itself keeps every use of the connection's objects on one thread.
class ServerThread final : public QThread {
public:
    explicit ServerThread(QString connectionName) : _connectionName(std::move(connectionName))
    {
        setObjectName(QStringLiteral("TLDOServer"));
    }

    // Waits for the set-up: the connection when it succeeded, else nothing with the reason.
    std::optional<QDBusConnection> started(QString *failure)
    {
        std::unique_lock lock(_mutex);
        _ready.wait(lock, [this] { return _reported; });
        *failure = _failure;
        if (!_failure.isEmpty())
            return std::nullopt;
        return QDBusConnection(_connectionName);
    }

protected:
    void run() override
    {
        DaemonBusObject object;
        const QString failure = setUp(&object);
        {
            std::lock_guard lock(_mutex);
            _failure = failure;
            _reported = true;
        }
        _ready.notify_all();
        if (failure.isEmpty()) {
            exec();
            QDBusConnection connection(_connectionName);
            connection.unregisterObject(NSTolvaneIPC::daemonObjectPath());
            if (connection.isConnected())
                connection.interface()->unregisterService(NSTolvaneIPC::daemonBusName());
        }
        QDBusConnection::disconnectFromBus(_connectionName);
    }

private:
    QString setUp(DaemonBusObject *object)
    {
        QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SystemBus, _connectionName);
        if (!connection.isConnected())
            return QStringLiteral("Cannot connect to the system bus: %1").arg(connection.lastError().message());
        if (!connection.registerVirtualObject(NSTolvaneIPC::daemonObjectPath(), object, QDBusConnection::SingleNode))
            return QStringLiteral("Cannot export the daemon object at %1").arg(NSTolvaneIPC::daemonObjectPath());
        QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection.interface()->registerService(
            NSTolvaneIPC::daemonBusName(), QDBusConnectionInterface::DontQueueService,
            QDBusConnectionInterface::DontAllowReplacement);
        QString failure;
        if (!reply.isValid())
            failure = QStringLiteral("Cannot take the bus name %1: %2").arg(NSTolvaneIPC::daemonBusName(), reply.error().message());
        else if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
            failure = QStringLiteral("The bus name %1 is taken by another process").arg(NSTolvaneIPC::daemonBusName());
        if (!failure.isEmpty())
            connection.unregisterObject(NSTolvaneIPC::daemonObjectPath());
        return failure;
    }

    const QString _connectionName;
    std::mutex _mutex;
    std::condition_variable _ready;
    bool _reported = false; // guarded by _mutex
    QString _failure;       // guarded by _mutex
};

} // namespace

struct TLDOServer::State {
    std::unique_ptr<ServerThread> thread;
    mutable std::mutex mutex;
    QDBusConnection connection{QString()}; // guarded by mutex; disconnected once stopped
    bool stopped = false;                  // guarded by mutex
};

QString TLDOServer::introspectionXml()
{
    return QStringLiteral("  <interface name=\"%1\">\n"
                          "    <signal name=\"%2\">\n"
                          "      <arg name=\"userInfo\" type=\"a{sv}\"/>\n"
                          "    </signal>\n"
                          "  </interface>\n")
        .arg(NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN());
}

TLDOServer::TLDOServer(std::shared_ptr<State> state) : _state(std::move(state)) {}

std::unique_ptr<TLDOServer> TLDOServer::create()
{
    auto state = std::make_shared<State>();
    state->thread = std::make_unique<ServerThread>(nextConnectionName());
    state->thread->start();
    QString failure;
    std::optional<QDBusConnection> connection = state->thread->started(&failure);
    std::unique_ptr<TLDOServer> server(new TLDOServer(state));
    if (!connection) {
        KLOG_ERROR(QStringLiteral("The command server is not running: %1").arg(failure));
        server->stop();
        return nullptr;
    }
    {
        std::lock_guard lock(state->mutex);
        state->connection = *connection;
    }
    KLOG_INFO(QStringLiteral("Serving on the bus as %1").arg(NSTolvaneIPC::daemonBusName()));
    return server;
}

TLDOServer::~TLDOServer()
{
    stop();
}

void TLDOServer::postNotification(const QVariantMap &userInfo, const TLNotificationAudience &audience) const
{
    // Every notification is broadcast for now; the audience is carried so callers name it.
    Q_UNUSED(audience);
    QDBusConnection connection{QString()};
    {
        std::lock_guard lock(_state->mutex);
        if (_state->stopped)
            return;
        connection = _state->connection;
    }
    QString error;
    std::optional<QVariantMap> busForm = platform::ipc::encodeMap(userInfo, &error);
    if (!busForm) {
        KLOG_ERROR(QStringLiteral("Notification %1 not sent: %2")
                       .arg(userInfo.value(QStringLiteral("selector")).toString(), error));
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(NSTolvaneIPC::daemonObjectPath(),
                                                     NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN());
    signal.setArguments({QVariant::fromValue(*busForm)});
    if (!connection.send(signal))
        KLOG_ERROR(QStringLiteral("Notification %1 not sent: %2")
                       .arg(userInfo.value(QStringLiteral("selector")).toString(), connection.lastError().message()));
}

void TLDOServer::stop()
{
    {
        std::lock_guard lock(_state->mutex);
        if (_state->stopped)
            return;
        _state->stopped = true;
        _state->connection = QDBusConnection(QString());
    }
    // The thread gives the name back and disconnects once its loop ends.
    _state->thread->quit();
    _state->thread->wait();
}
