#pragma once

#include <QDBusConnection>
#include <QString>

#include <QObject>

#include <functional>
#include <memory>

namespace platform::ipc {
class DistributedNotifications;
} // namespace platform::ipc

namespace hvapp {

// The application's side of the menu-bar agent's link on the session bus. While the application
// runs it owns its bus name (its desktop id, the agent's "TLClientBundleId"), which the agent
// takes as its launch and end. It tells the agent when it becomes active and inactive, answers the
// agent's focus query with its current state, and tells it of its closing at quit. The same for
// the restore window (the main window's Retrieve screen), which it opens at the agent's request.
// Main thread only.
class AgentLink {
public:
    // The restore window as the link sees it: whether it is in front, and its opening.
    struct RestoreWindow {
        std::function<bool()> inFront;
        std::function<void()> open;
    };

    // The application's bus name.
    static constexpr const char *kBusName = "com.hvn.kestrove";

    // Takes the name (queued behind an instance that still holds it) and follows the application's
    // active state. Without a session bus, or when the bus refuses the name, it logs once and stays
    // silent.
    explicit AgentLink(const QDBusConnection &sessionBus);
    ~AgentLink();
    AgentLink(const AgentLink &) = delete;
    AgentLink &operator=(const AgentLink &) = delete;

    // The name is this process's, or will be once the instance ahead of it in the bus's queue quits.
    bool ownsBusName() const { return _ownsName; }
    // At quit: the closing notice, then the name given up. Once; later calls do nothing.
    void applicationWillTerminate();

    // Follows the restore window from now on. Without one it is never in front.
    void setRestoreWindow(RestoreWindow window);
    // Looks again whether the restore window is in front (the tab shown changed, say), and tells
    // the agent when that changed. The application's active state and focus window are followed
    // without it.
    void restoreWindowMayHaveChanged();

private:
    void postFocus(bool active) const;
    bool restoreWindowInFront() const;
    void postRestoreFocus(bool inFront) const;

    QDBusConnection _bus;
    QObject _context; // ends the state connection with the link
    std::unique_ptr<platform::ipc::DistributedNotifications> _notifications;
    bool _ownsName = false;
    bool _active = false;
    bool _closed = false;
    RestoreWindow _restoreWindow;
    bool _restoreInFront = false;
};

} // namespace hvapp
