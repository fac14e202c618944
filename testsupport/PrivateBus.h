#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

namespace testsupport {

// A private message bus for one test: dbus-daemon started from
// packaging/dbus/development-bus.conf.in (the daemon's own policy file included, the current user
// as the developer) and listening on a socket in a fresh temporary folder that every user may
// reach, so a child run as another uid can connect too.
//
// The bus dies with the test process (PR_SET_PDEATHSIG) and is stopped by the destructor, which
// first disconnects every connection made through connect(). Code under test takes a
// QDBusConnection: QDBusConnection::systemBus() is made once per process and cannot be pointed
// here; a child process is pointed here through DBUS_SYSTEM_BUS_ADDRESS=address().
//
// Construction fails the current test (ADD_FAILURE) when the bus does not start within a bounded
// wait; isRunning() then answers false. Use from the main thread.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isRunning() const { return !_address.isEmpty(); }
    // The bus's address ("unix:path=...,guid=..."), empty when it did not start.
    QString address() const { return _address; }
    // A new connection to the bus under a name unique in the process; check isConnected().
    QDBusConnection connect(const QString &connectionName) const;
    // Absolute path of the daemon's policy file the bus includes.
    QString policyFile() const;

private:
    QTemporaryDir _dir;
    pid_t _pid = -1;
    QString _address;
    mutable QStringList _connectionNames;
};

} // namespace testsupport
