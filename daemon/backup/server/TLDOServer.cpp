#include "daemon/backup/server/TLDOServer.h"

#include "daemon/backup/server/TLCommandWorkers.h"
#include "daemon/backup/server/TLNotificationListeners.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "platform/core/Logger.h"
#include "platform/ipc/BusCodec.h"
#include "platform/ipc/BusAuthority.h"
#include "platform/ipc/BusPeerCredentials.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace {

using TLDaemonCommands::Method;

// The daemon's own state: every client hears it, whoever it is.
bool isStateNotification(const QString &selector)
{
    // Never destroyed: any thread may send a notification while the process exits.
    static const auto *selectors = new const QStringList{
        QStringLiteral("initializingNotification"), QStringLiteral("incompatibleBackupPlansNotification"),
        QStringLiteral("initializationDoneNotification"), QStringLiteral("pausedNotification"),
        QStringLiteral("resumedNotification")};
    return selectors->contains(selector);
}

// The reply to a call: the error, nothing for a one-way method, or the answer encoded for the bus.
// A QVariantList and a QVariantMap argument are marshalled by QtDBus as "av" and "a{sv}", empty
// or not; every other result type is a basic type.
QDBusMessage replyFor(const QDBusMessage &call, const Method &method, const TLCommandResult &result)
{
    if (result.isError())
        return call.createErrorReply(result.errorName(), result.errorMessage());
    if (method.isOneWay())
        return call.createReply();
    QString reason;
    std::optional<QVariant> encoded = platform::ipc::encodeValue(result.value(), &reason);
    if (encoded && encoded->typeId() != TLDaemonCommands::qtTypeOf(method.result)) {
        reason = QStringLiteral("an answer of type %1 for the signature \"%2\"")
                     .arg(QString::fromLatin1(result.value().metaType().name()), QString(method.result));
        encoded.reset();
    }
    if (!encoded) {
        KLOG_ERROR(QStringLiteral("Command %1 not answered: %2").arg(method.member(), reason));
        return call.createErrorReply(QString(TLDaemonCommands::kFailedError),
                                     QStringLiteral("The daemon could not answer %1").arg(method.member()));
    }
    return call.createReply(QVariantList{*encoded});
}

// Sends the reply when the caller asked for one; a refusal it will not see is only logged.
void answer(const QDBusConnection &connection, const QDBusMessage &call, const QDBusMessage &reply)
{
    if (!call.isReplyRequired()) {
        if (reply.type() == QDBusMessage::ErrorMessage)
            KLOG_DEBUG(QStringLiteral("Command %1 of %2 refused: %3: %4")
                           .arg(call.member(), call.service(), reply.errorName(), reply.errorMessage()));
        return;
    }
    if (!connection.send(reply))
        KLOG_WARN(QStringLiteral("No answer sent to %1 for %2: %3")
                      .arg(call.service(), call.member(), connection.lastError().message()));
}

void answerError(const QDBusConnection &connection, const QDBusMessage &call, QDBusError::ErrorType type,
                 const QString &text)
{
    answer(connection, call, call.createErrorReply(type, text));
}

TLCommandResult dispatchGuarded(const TLDOServer::Dispatch &dispatch, const Method &method,
                                const TLCommandCaller &caller, QVariantList arguments)
{
    try {
        return dispatch(method, caller, std::move(arguments));
    } catch (const std::exception &e) {
        KLOG_ERROR(QStringLiteral("Command %1 failed: %2").arg(method.member(), QString::fromUtf8(e.what())));
    } catch (...) {
        KLOG_ERROR(QStringLiteral("Command %1 failed").arg(method.member()));
    }
    return TLCommandResult::error(QString(TLDaemonCommands::kFailedError),
                                  QStringLiteral("The daemon could not carry out %1").arg(method.member()));
}

// What the daemon object serves commands with; all of it outlives the object.
struct CommandContext {
    TLDOServer::Dispatch dispatch;
    TLNotificationListeners *listeners = nullptr;
    platform::ipc::BusPeerCredentials *credentials = nullptr;
    platform::ipc::BusAuthority *authority = nullptr;
    TLCommandWorkers *workers = nullptr;
};

// The daemon object as the bus sees it. QtDBus hands it method calls one at a time, in arrival
// order, on its own dispatch thread.
class DaemonBusObject final : public QDBusVirtualObject {
public:
    explicit DaemonBusObject(CommandContext context) : _context(std::move(context)) {}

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
        serve(message, connection);
        return true;
    }

private:
    static const Method *methodOf(const QDBusMessage &message)
    {
        const QString interface = message.interface();
        if (!interface.isEmpty() && interface != NSTolvaneIPC::daemonCommandsInterface())
            return nullptr;
        return TLDaemonCommands::methodForMember(message.member());
    }

    void serve(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const Method *method = methodOf(message);
        if (!method) {
            answerError(connection, message, QDBusError::UnknownMethod,
                        QStringLiteral("No method %1 on interface %2").arg(message.member(), message.interface()));
            return;
        }
        if (message.signature() != method->inSignature()) {
            answerError(connection, message, QDBusError::InvalidArgs,
                        QStringLiteral("%1 takes arguments of signature \"%2\", not \"%3\"")
                            .arg(method->member(), method->inSignature(), message.signature()));
            return;
        }
        QString reason;
        const std::optional<platform::ipc::PeerCredentials> peer =
            _context.credentials->credentials(message.service(), &reason);
        if (!peer) {
            KLOG_WARN(QStringLiteral("Command %1 refused: %2").arg(method->member(), reason));
            answerError(connection, message, QDBusError::AccessDenied, QStringLiteral("The caller is not known to the bus"));
            return;
        }
        TLCommandCaller caller{message.service(), peer->uid, peer->groups, {}};
        // polkit may ask the person only when the caller's message says it waits for that.
        const bool interactive = message.isInteractiveAuthorizationAllowed();
        if (platform::ipc::BusAuthority *authority = _context.authority)
            caller.mayDo = [authority, name = caller.uniqueName, interactive](const QString &actionId) {
                return authority->isAuthorized(name, actionId,
                                               interactive ? platform::ipc::BusAuthority::Interaction::Allowed
                                                           : platform::ipc::BusAuthority::Interaction::None);
            };
        if (const std::optional<QString> dropped = _context.listeners->add(caller.uniqueName, caller.uid))
            KLOG_DEBUG(QStringLiteral("Connection %1 of uid %2 no longer hears notifications")
                           .arg(*dropped)
                           .arg(caller.uid));

        std::optional<QVariantList> arguments = decodedArguments(*method, message, connection);
        if (!arguments)
            return;
        // A control command that lets polkit ask its (non-root) caller may wait for a password
        // typed in a dialog: it runs on the workers, as slow commands do.
        const bool mayWaitForPerson =
            interactive && method->access == TLDaemonCommands::Access::Control && !caller.isRoot();
        if (!TLDOServer::isSlowCommand(*method) && !mayWaitForPerson) {
            answer(connection, message,
                   replyFor(message, *method, dispatchGuarded(_context.dispatch, *method, caller, std::move(*arguments))));
            return;
        }
        QDBusMessage call = message;
        call.setDelayedReply(true);
        const bool queued = _context.workers->submit(
            caller.uid, [dispatch = _context.dispatch, method, caller, arguments = std::move(*arguments), call,
                         connection]() mutable {
                answer(connection, call, replyFor(call, *method, dispatchGuarded(dispatch, *method, caller, std::move(arguments))));
            });
        if (!queued)
            answerError(connection, message, QDBusError::LimitsExceeded,
                        QStringLiteral("Too many calls of %1 are waiting").arg(method->member()));
    }

    // The arguments as plain Qt values; nothing (the caller answered) when one has no such form.
    static std::optional<QVariantList> decodedArguments(const Method &method, const QDBusMessage &message,
                                                        const QDBusConnection &connection)
    {
        const QVariantList received = message.arguments();
        const QStringList names = method.argumentNames();
        QVariantList arguments;
        arguments.reserve(received.size());
        for (qsizetype i = 0; i < received.size(); ++i) {
            QString reason;
            std::optional<QVariant> value;
            // A map argument stays a map even when it looks like a tag: a snapshot date is
            // {"$date": seconds}, which the dispatcher checks as such.
            if (TLDaemonCommands::signatureOf(method.arguments.value(i)) == QLatin1StringView("a{sv}")) {
                if (std::optional<QVariantMap> map = platform::ipc::decodeMap(received.at(i), &reason))
                    value = QVariant(std::move(*map));
            } else {
                value = platform::ipc::decodeValue(received.at(i), &reason);
            }
            if (!value) {
                answerError(connection, message, QDBusError::InvalidArgs,
                            QStringLiteral("Argument %1 (%2) of %3: %4")
                                .arg(i + 1)
                                .arg(names.value(i), method.member(), reason));
                return std::nullopt;
            }
            arguments.append(std::move(*value));
        }
        return arguments;
    }

    CommandContext _context;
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
    ServerThread(QString connectionName, QString busAddress, TLDOServer::Dispatch dispatch,
                 std::shared_ptr<TLNotificationListeners> listeners)
        : _connectionName(std::move(connectionName)), _busAddress(std::move(busAddress)),
          _dispatch(std::move(dispatch)), _listeners(std::move(listeners))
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
        QDBusConnection connection = _busAddress.isEmpty()
                                         ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, _connectionName)
                                         : QDBusConnection::connectToBus(_busAddress, _connectionName);
        if (connection.isConnected())
            serve(connection);
        else
            report(QStringLiteral("Cannot connect to the bus: %1").arg(connection.lastError().message()));
        QDBusConnection::disconnectFromBus(_connectionName);
    }

private:
    void report(const QString &failure)
    {
        // Notified under the lock: the waiter takes the lock after this thread's last touch of
        // the condition variable, so the server may be destroyed as soon as it has its answer.
        std::lock_guard lock(_mutex);
        _failure = failure;
        _reported = true;
        _ready.notify_all();
    }

    void serve(QDBusConnection &connection)
    {
        TLCommandWorkers workers;
        // A connection that leaves the bus is forgotten with its credentials and stops listening.
        platform::ipc::BusPeerCredentials credentials(
            connection, [listeners = _listeners](const QString &name) { listeners->remove(name); });
        // polkit where the bus has it; otherwise (a private bus) an authority that allows root only.
        const std::unique_ptr<platform::ipc::BusAuthority> authority =
            platform::ipc::BusAuthority::forConnection(connection, credentials);
        DaemonBusObject object(CommandContext{_dispatch, _listeners.get(), &credentials, authority.get(), &workers});
        const QString failure = credentials.followsDepartures() ? setUp(connection, &object)
                                                                 : QStringLiteral("Cannot follow connections leaving the bus");
        report(failure);
        if (failure.isEmpty()) {
            exec();
            connection.unregisterObject(NSTolvaneIPC::daemonObjectPath());
            if (connection.isConnected())
                connection.interface()->unregisterService(NSTolvaneIPC::daemonBusName());
        }
        workers.stop();
    }

    static QString setUp(QDBusConnection &connection, DaemonBusObject *object)
    {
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
    const QString _busAddress;
    const TLDOServer::Dispatch _dispatch;
    const std::shared_ptr<TLNotificationListeners> _listeners;
    std::mutex _mutex;
    std::condition_variable _ready;
    bool _reported = false; // guarded by _mutex
    QString _failure;       // guarded by _mutex
};

} // namespace

struct TLDOServer::State {
    struct Outgoing {
        QDBusMessage signal;
        QString selector;
    };
    std::shared_ptr<TLNotificationListeners> listeners = std::make_shared<TLNotificationListeners>();
    std::unique_ptr<ServerThread> thread;
    mutable std::mutex mutex;
    QDBusConnection connection{QString()}; // guarded by mutex; disconnected once stopped
    bool stopped = false;                  // guarded by mutex
    std::vector<Outgoing> outgoing;        // guarded by mutex; in the order posted
    bool drainPosted = false;              // a drain of outgoing is on its way; guarded by mutex
};

namespace {

// Sends the signals, logging each that the connection refuses.
void sendSignals(const QDBusConnection &connection, const std::vector<TLDOServer::State::Outgoing> &messages)
{
    for (const TLDOServer::State::Outgoing &out : messages)
        if (!connection.send(out.signal))
            KLOG_ERROR(QStringLiteral("Notification %1 not sent: %2").arg(out.selector, connection.lastError().message()));
}

// On the connection's dispatch thread: sends what was posted until now. A signal posted after
// the hand-over posts a drain of its own, behind anything else queued for that thread meanwhile.
void drainOutgoing(const std::weak_ptr<TLDOServer::State> &weak)
{
    const std::shared_ptr<TLDOServer::State> state = weak.lock();
    if (!state)
        return;
    std::vector<TLDOServer::State::Outgoing> messages;
    QDBusConnection connection{QString()};
    {
        std::lock_guard lock(state->mutex);
        messages.swap(state->outgoing);
        state->drainPosted = false;
        if (state->stopped)
            return;
        connection = state->connection;
    }
    sendSignals(connection, messages);
}

} // namespace

QString TLDOServer::introspectionXml()
{
    return TLDaemonCommands::interfaceXml()
        + QStringLiteral("  <interface name=\"%1\">\n"
                         "    <signal name=\"%2\">\n"
                         "      <arg name=\"userInfo\" type=\"a{sv}\"/>\n"
                         "    </signal>\n"
                         "  </interface>\n")
              .arg(NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN());
}

bool TLDOServer::isSlowCommand(const TLDaemonCommands::Method &method)
{
    // Registering a device, asking whether a destination is connected or what it holds, and
    // listing a destination's folders may wait on a drive or a network; removing a plan waits
    // for its threads (within their bounds), which may be waiting on its destination.
    switch (method.number) {
    case 22:
    case 28:
    case 45:
    case 46:
    case 47:
    case 48:
        return true;
    default:
        return false;
    }
}

TLDOServer::TLDOServer(std::shared_ptr<State> state) : _state(std::move(state)) {}

std::unique_ptr<TLDOServer> TLDOServer::create(Dispatch dispatch, const QString &busAddress)
{
    auto state = std::make_shared<State>();
    state->thread = std::make_unique<ServerThread>(nextConnectionName(), busAddress, std::move(dispatch), state->listeners);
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

TLNotificationListeners &TLDOServer::listeners() const
{
    return *_state->listeners;
}

void TLDOServer::postNotification(const QVariantMap &userInfo, const TLNotificationAudience &audience) const
{
    const QString selector = userInfo.value(QStringLiteral("selector")).toString();
    QString error;
    std::optional<QVariantMap> busForm = platform::ipc::encodeMap(userInfo, &error);
    if (!busForm) {
        KLOG_ERROR(QStringLiteral("Notification %1 not sent: %2").arg(selector, error));
        return;
    }
    const bool toEveryone = audience.isEveryone() || isStateNotification(selector);
    // Broadcast: one signal with no destination. Otherwise one signal for each listening
    // connection of the audience's user and of root.
    const QStringList destinations = toEveryone                               ? QStringList{QString()}
                                     : !audience.connectionName().isEmpty() ? QStringList{audience.connectionName()}
                                                                            : _state->listeners->recipients(audience.uid());
    std::vector<State::Outgoing> messages;
    messages.reserve(size_t(destinations.size()));
    for (const QString &destination : destinations) {
        QDBusMessage signal =
            destination.isEmpty()
                ? QDBusMessage::createSignal(NSTolvaneIPC::daemonObjectPath(), NSTolvaneIPC::daemonNotificationsInterface(),
                                             NSTolvaneIPC::daemonDN())
                : QDBusMessage::createTargetedSignal(destination, NSTolvaneIPC::daemonObjectPath(),
                                                     NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN());
        signal.setArguments({QVariant::fromValue(*busForm)});
        messages.push_back(State::Outgoing{std::move(signal), selector});
    }
    if (messages.empty())
        return;
    // The signals wait in order for the connection's dispatch thread, which a send from any other
    // thread wakes once per message: one wake there drains every signal posted until it runs. The
    // connection held here keeps that thread's objects alive until the drain is posted.
    QDBusConnection connection{QString()};
    QObject *dispatcher = nullptr;
    {
        std::lock_guard lock(_state->mutex);
        if (_state->stopped)
            return;
        connection = _state->connection;
        dispatcher = connection.interface();
        if (dispatcher) {
            for (State::Outgoing &out : messages)
                _state->outgoing.push_back(std::move(out));
            if (_state->drainPosted)
                return;
            _state->drainPosted = true;
        }
    }
    if (!dispatcher) {
        sendSignals(connection, messages);
        return;
    }
    QMetaObject::invokeMethod(dispatcher, [weak = std::weak_ptr<State>(_state)] { drainOutgoing(weak); }, Qt::QueuedConnection);
}

void TLDOServer::stop()
{
    {
        std::lock_guard lock(_state->mutex);
        if (_state->stopped)
            return;
        _state->stopped = true;
        // What waits for a drain goes out as it would have without one.
        sendSignals(_state->connection, _state->outgoing);
        _state->outgoing.clear();
        _state->connection = QDBusConnection(QString());
    }
    // The thread gives the name back and disconnects once its loop ends.
    _state->thread->quit();
    _state->thread->wait();
}

