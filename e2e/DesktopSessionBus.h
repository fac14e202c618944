#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>

#include <memory>
#include <sys/types.h>

namespace e2e {

// The desktop session's bus as the walk's programs meet it: a dbus-daemon with the session bus's
// own configuration, which dies with the test. It is its own accessibility bus too: the test
// stands in for the accessibility bus launcher (org.a11y.Bus at /org/a11y/bus), whose
// GetAddress answers this bus's address and whose org.a11y.Status says accessibility is on, so a
// Qt program started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 publishes its accessibility tree here.
class DesktopSessionBus {
public:
    DesktopSessionBus();
    ~DesktopSessionBus();
    DesktopSessionBus(const DesktopSessionBus &) = delete;
    DesktopSessionBus &operator=(const DesktopSessionBus &) = delete;

    bool isRunning() const { return !_address.isEmpty(); }
    QString address() const { return _address; }
    // The test's own connection (the launcher's stand-in answers on it).
    QDBusConnection connection() const { return *_connection; }

private:
    class Launcher;
    pid_t _pid = -1;
    QString _address;
    std::unique_ptr<QDBusConnection> _connection;
    std::unique_ptr<Launcher> _launcher;
};

} // namespace e2e
