/*
 * Keeps one three-state record of whether the daemon can be reached and hands out the connection
 * only while that state is Connected. The commands client's two callbacks drive it from the bus
 * side, connectToDaemon and tryConnect from the caller's side. Passing through Retrying is what
 * makes a later success be announced. The start-up wait polls the same state from a nested event
 * loop.
 */
#include "app/engine-client/daemon/TLDaemonProxy.h"

#include "engine/model/base/TLException.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "engine/model/notifications/TLDaemonNotificationsSubscription.h"
#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

TLDaemonProxy &TLDaemonProxy::sharedInstance()
{
    static TLDaemonProxy *const instance =
        new TLDaemonProxy(QDBusConnection::systemBus(), platform::NotificationCenter::defaultCenter(),
                          TLDaemonNotificationsDispatcher::sharedDaemonNotificationsDispatcher());
    return *instance;
}

TLDaemonProxy::TLDaemonProxy(const QDBusConnection &connection, platform::NotificationCenter &center,
                             TLDaemonNotificationsDispatcher &dispatcher)
    : _center(center)
{
    // Both callbacks capture this, so the object must stay at one address. The client comes first
    // because the connection below keeps working through it.
    _client = std::make_unique<TLDaemonCommandsClient>(connection, [this] { onDied(); }, [this] { onReturned(); });
    _daemonProxy = std::make_unique<TLDaemonConnection>(*_client);
    _subscription = std::make_unique<TLDaemonNotificationsSubscription>(dispatcher, connection);
}

// Defaulted here, not in the header, because the unique_ptr members need the complete types that
// the header only forward-declares.
TLDaemonProxy::~TLDaemonProxy() = default;

bool TLDaemonProxy::connectToDaemon()
{
    // Only the first call looks at the bus; in Retrying it returns false and leaves recovery to
    // tryConnect.
    if (_state == State::NotYetConnected)
        _state = _client->isDaemonPresent() ? State::Connected : State::Retrying;
    return _state == State::Connected;
}

void TLDaemonProxy::tryConnect()
{
    if (_state == State::Connected)
        return;
    if (!_client->isDaemonPresent()) {
        _state = State::Retrying;
        return;
    }
    // Read before the state changes, and the state changes before the post, so an observer that
    // calls daemonProxy() gets the connection.
    const bool announce = _state == State::Retrying;
    _state = State::Connected;
    if (announce)
        _center.post(QString(kConnectedToTolvanedNotification));
}

TLDaemonConnection *TLDaemonProxy::daemonProxy()
{
    return _state == State::Connected ? _daemonProxy.get() : nullptr;
}

void TLDaemonProxy::onDied()
{
    // A loss before any connection posts nothing, but it still moves to Retrying, so the daemon's
    // return is announced.
    if (_state != State::Connected) {
        _state = State::Retrying;
        return;
    }
    _state = State::Retrying;
    KLOG_INFO(QStringLiteral("The connection to HVKestroveD died"));
    _center.post(QString(kTolvanedDidDieNotification));
}

void TLDaemonProxy::onReturned()
{
    // Before the first attempt the first call finds the daemon itself, without a notice.
    if (_state == State::Retrying)
        tryConnect();
}

TLDaemonConnection *TLDaemonProxy::connectionAfterStartupWait(std::chrono::milliseconds bound,
                                                              std::chrono::milliseconds step)
{
    if (_startupWaitMade)
        return daemonProxy();
    // Set before the nested loop turns, so a call made from inside that loop returns at once
    // instead of starting a second wait.
    _startupWaitMade = true;
    if (!daemonProxy())
        connectToDaemon();

    // One question; true once the daemon is up. A connection lost meanwhile is asked again.
    const auto ready = [this] {
        if (!daemonProxy())
            tryConnect();
        TLDaemonConnection *proxy = daemonProxy();
        if (!proxy)
            return false;
        // This also runs in a timer slot, and an exception must not pass through Qt's event loop.
        try {
            return proxy->isInitializationDone();
        } catch (const TLException &exception) {
            KLOG_WARN(QStringLiteral("Waiting for HVKestroveD: %1").arg(exception.reason()));
            return false;
        }
    };
    if (ready())
        return daemonProxy();

    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer timer;
    timer.setInterval(step);
    bool up = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        up = ready();
        if (up || elapsed.elapsed() >= bound.count())
            loop.quit();
    });
    timer.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!up)
        KLOG_ERROR(QStringLiteral("HVKestroveD did not finish its start-up within %1 seconds").arg(bound.count() / 1000.0));
    return up ? daemonProxy() : nullptr;
}
