#pragma once

#include "daemon/backup/notifications/TLNotificationAudience.h"

#include <QString>
#include <QVariantMap>

#include <memory>

// The daemon's side of the bus. It owns the daemon's well-known name (asked for without
// queueing: a name another process holds means no server), runs its bus connection on a thread
// of its own with an event loop, exports the daemon object at the daemon's object path with the
// notification interface, and puts client notifications on the bus as the notification signal.
//
// The bus is the system bus as libdbus finds it (DBUS_SYSTEM_BUS_ADDRESS points development runs
// and tests at a private bus). Made once by the backup manager; stop() (or destruction) releases
// the name and ends the thread.
class TLDOServer {
public:
    // Connects, takes the name and starts serving; nothing (with the reason logged at error
    // level) when there is no bus or the name is taken. Returns once the object is exported, so
    // clients can reach the daemon from then on.
    static std::unique_ptr<TLDOServer> create();
    ~TLDOServer();
    TLDOServer(const TLDOServer &) = delete;
    TLDOServer &operator=(const TLDOServer &) = delete;

    // Emits the notification signal with the user information. Any thread; does not wait for a
    // client. A map that has no bus form is dropped (error log).
    void postNotification(const QVariantMap &userInfo, const TLNotificationAudience &audience) const;

    // Releases the name, closes the connection and joins the thread. Idempotent.
    void stop();

    // The daemon object's introspection data (its interfaces as D-Bus XML).
    static QString introspectionXml();

    struct State;

private:
    explicit TLDOServer(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};
