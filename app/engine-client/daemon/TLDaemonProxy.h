#pragma once

#include "app/engine-client/daemon/TLDaemonConnection.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <memory>

class TLDaemonCommandsClient;
class TLDaemonNotificationsDispatcher;
class TLDaemonNotificationsSubscription;

namespace platform {
class NotificationCenter;
}

// The process's one connection to the backup daemon HVKestroveD on the bus. It follows the
// daemon's bus name (no retry timer): when the owner goes it posts "TolvanedDidDie", when one
// returns after that (or after a first attempt that found none) "ConnectedToTolvaned"; the first
// connection posts nothing. Both on platform/core's notification centre, sender none. It also
// holds the process's subscription to the daemon's notifications, which hands them to the shared
// dispatcher.
//
// daemonProxy() answers the current connection, or null while no daemon runs: a caller's
// request then gets the empty answer of its kind and a command is dropped. Callers fetch it
// afresh for every call. Main thread (its callbacks need the main event loop).
class TLDaemonProxy {
public:
    static constexpr std::chrono::milliseconds kStartupWaitBound{30000};
    static constexpr std::chrono::milliseconds kStartupWaitStep{100};

    // The process's instance on the system bus; made at the first call, never destroyed.
    static TLDaemonProxy &sharedInstance();

    // An instance on another bus (tests); notices go to `center`, daemon notifications to
    // `dispatcher`.
    TLDaemonProxy(const QDBusConnection &connection, platform::NotificationCenter &center,
                  TLDaemonNotificationsDispatcher &dispatcher);
    ~TLDaemonProxy();
    TLDaemonProxy(const TLDaemonProxy &) = delete;
    TLDaemonProxy &operator=(const TLDaemonProxy &) = delete;

    // The first attempt: true when a daemon owns its name. Posts nothing.
    bool connectToDaemon();
    // One reconnection attempt; posts "ConnectedToTolvaned" when it finds a daemon after none.
    void tryConnect();
    // The current connection, or null.
    TLDaemonConnection *daemonProxy();

    // The accessor's start-up wait, made once (later calls return daemonProxy() at once): a nested
    // event loop that takes no user input asks isInitializationDone every `step` until the
    // daemon answers yes, for at most `bound`. The current connection, or null when the daemon
    // did not come up in time.
    TLDaemonConnection *connectionAfterStartupWait(std::chrono::milliseconds bound = kStartupWaitBound,
                                                   std::chrono::milliseconds step = kStartupWaitStep);
    bool startupWaitMade() const { return _startupWaitMade; }

private:
    enum class State { NotYetConnected, Connected, Retrying };

    void onDied();
    void onReturned();

    platform::NotificationCenter &_center;
    std::unique_ptr<TLDaemonCommandsClient> _client;
    std::unique_ptr<TLDaemonConnection> _daemonProxy;
    std::unique_ptr<TLDaemonNotificationsSubscription> _subscription;
    State _state = State::NotYetConnected;
    bool _startupWaitMade = false;
};

// The two notices' names.
inline constexpr QLatin1StringView kTolvanedDidDieNotification{"TolvanedDidDie"};
inline constexpr QLatin1StringView kConnectedToTolvanedNotification{"ConnectedToTolvaned"};
