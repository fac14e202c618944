/*
 * Answers the few logind calls a client makes, on a private bus. Requests arrive in
 * handleMessage(), which replies by hand and records what it answered, while the test thread reads
 * the record through asked() and inhibitorHeld(); a mutex guards the lists they share. An
 * inhibitor is the write end of a pipe, and its state is read from the end kept here. The outer
 * class owns the connection and the thread, and registers the object before it claims the service
 * name.
 */
#include "testsupport/StandInLogind.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace testsupport {

namespace {

QString logindService() { return QStringLiteral("org.freedesktop.login1"); }
QString logindPath() { return QStringLiteral("/org/freedesktop/login1"); }

} // namespace

StandInLogindManager::StandInLogindManager(uid_t consoleUid)
    : _consoleUid(consoleUid)
{
}

StandInLogindManager::~StandInLogindManager()
{
    std::lock_guard lock(_mutex);
    for (int fd : _inhibitors)
        ::close(fd);
    _inhibitors.clear();
}

bool StandInLogindManager::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.member() == QLatin1String("Inhibit")) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        const QDBusUnixFileDescriptor handed(ends[1]); // a copy of its own
        ::close(ends[1]);
        {
            std::lock_guard lock(_mutex);
            _inhibitors.append(ends[0]);
            // Arguments 0 and 3 of Inhibit are what is inhibited and the mode. The record grows
            // together with _inhibitors, so the n-th Inhibit answered is inhibitor n.
            _asked.append(QStringLiteral("Inhibit ") + message.arguments().value(0).toString() + QLatin1Char(' ')
                          + message.arguments().value(3).toString());
        }
        connection.send(message.createReply(QVariantList{QVariant::fromValue(handed)}));
        return true;
    }
    if (message.member() != QLatin1String("Get"))
        return false;
    // Get takes an interface name and then a property name; the interface is not looked at.
    const QString property = message.arguments().value(1).toString();
    QDBusArgument value;
    value.beginStructure();
    if (property == QLatin1String("ActiveSession"))
        value << QStringLiteral("c1") << QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/c1"));
    else if (property == QLatin1String("User"))
        value << uint(_consoleUid) << QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/user/_1"));
    else
        return false;
    value.endStructure();
    {
        // Recorded before the reply goes out, so a caller that has its answer will find the call
        // in asked(). Properties refused above are not recorded.
        std::lock_guard lock(_mutex);
        _asked.append(QStringLiteral("Get ") + property);
    }
    // Get returns a D-Bus variant, so the structure is wrapped in a QDBusVariant and not sent
    // bare.
    connection.send(message.createReply(QVariantList{QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)))}));
    return true;
}

QStringList StandInLogindManager::asked() const
{
    std::lock_guard lock(_mutex);
    return _asked;
}

bool StandInLogindManager::inhibitorHeld(int n) const
{
    std::lock_guard lock(_mutex);
    // The read end sees an end of file once every copy of the write end is closed.
    pollfd ready{_inhibitors.value(n, -1), POLLIN, 0};
    // With a timeout of 0, poll() returns 0 while a write end is open and 1 after the last one
    // closes. An n out of range gives descriptor -1, which poll() skips and also answers with 0,
    // hence the separate check.
    return ready.fd >= 0 && ::poll(&ready, 1, 0) == 0;
}

StandInLogind::StandInLogind(const PrivateBus &bus, uid_t consoleUid)
    : _manager(std::make_unique<StandInLogindManager>(consoleUid))
{
    static std::atomic<int> counter{0};
    _connection = bus.connect(QStringLiteral("stand-in-logind-%1").arg(++counter));
    // The seat and session objects below the manager's path answer too. Registered before the
    // manager moves to its thread: QtDBus gives a sub-path object a child, made on this thread.
    EXPECT_TRUE(_connection.registerVirtualObject(logindPath(), _manager.get(),
                                                  QDBusConnection::VirtualObjectRegisterOption::SubPath));
    _manager->moveToThread(&_thread);
    // Started after the stand-in is made, so its thread sees it whole.
    _thread.start();
    EXPECT_TRUE(_connection.registerService(logindService())) << qPrintable(_connection.lastError().message());
}

StandInLogind::~StandInLogind()
{
    // The name and the object go first so that no new calls are directed here. The thread is then
    // stopped and waited for, because _manager lives on it and is destroyed after this body.
    _connection.unregisterService(logindService());
    _connection.unregisterObject(logindPath());
    _thread.quit();
    _thread.wait();
}

void StandInLogind::prepareForSleep(bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(logindPath(), QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    _connection.send(signal);
}

} // namespace testsupport
