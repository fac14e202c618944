#pragma once

#include <QDBusConnection>
#include <QString>

#include <QObject>

#include <memory>

namespace platform::ipc {
class DistributedNotifications;
} // namespace platform::ipc

namespace hvapp {

// The application's side of the menu-bar agent's link on the session bus. While the application
// runs it owns its bus name (its desktop id, the agent's "TLClientBundleId"), which the agent
// takes as its launch and end. It tells the agent when it becomes active and inactive, answers the
// agent's focus query with its current state, and tells it of its closing at quit. There is no
// restore window yet: the restore window's query is answered "not in front". Main thread only.
class AgentLink {
public:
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

private:
    void postFocus(bool active) const;

    QDBusConnection _bus;
    QObject _context; // ends the state connection with the link
    std::unique_ptr<platform::ipc::DistributedNotifications> _notifications;
    bool _ownsName = false;
    bool _active = false;
    bool _closed = false;
};

} // namespace hvapp
