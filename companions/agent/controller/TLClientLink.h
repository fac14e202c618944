#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

class TLAgentController;

namespace platform::ipc {
class BusNameWatcher;
class DistributedNotifications;
} // namespace platform::ipc

// The agent's link to its client application on the session bus: the client's launch and end are
// its bus name (its bundle id) appearing and leaving; the client's six notices reach the
// controller's handlers and the controller's three go to the client, as distributed notices of
// the nine names the engine gives. Main thread.
class TLClientLink {
public:
    TLClientLink(const QDBusConnection &sessionBus, const QString &clientBundleId);
    ~TLClientLink();
    TLClientLink(const TLClientLink &) = delete;
    TLClientLink &operator=(const TLClientLink &) = delete;

    // The client owns its bus name now.
    bool clientIsRunning() const;
    // Hands the client's notices and its name's coming and going to the controller, and the
    // controller's posts to the client.
    void attach(TLAgentController &controller);

    platform::ipc::DistributedNotifications &notifications() { return *_notifications; }

private:
    std::unique_ptr<platform::ipc::DistributedNotifications> _notifications;
    std::unique_ptr<platform::ipc::BusNameWatcher> _watcher;
    TLAgentController *_controller = nullptr;
};
