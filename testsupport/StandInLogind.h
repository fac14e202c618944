#pragma once

#include "testsupport/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <mutex>
#include <sys/types.h>

namespace testsupport {

// logind as far as the drive service uses it, for a private bus (no logind runs there): the
// manager at /org/freedesktop/login1 under the name org.freedesktop.login1, with a sleep inhibitor
// (a pipe whose read end the stand-in keeps, so it sees when the holder lets go), seat0's active
// session and that session's user. Every call is recorded.
//
// QtDBus calls handleMessage() on a thread of its own; every touch of the fields is under the lock.
class StandInLogindManager : public QDBusVirtualObject {
public:
    explicit StandInLogindManager(uid_t consoleUid);
    ~StandInLogindManager() override;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &) const override { return {}; }

    // The calls so far: "Inhibit <what> <mode>" and "Get <property>".
    QStringList asked() const;
    // Whether the holder still holds the inhibitor it was given n-th (0 first).
    bool inhibitorHeld(int n) const;

private:
    const uid_t _consoleUid;
    mutable std::mutex _mutex;
    QStringList _asked;       // guarded by _mutex
    QList<int> _inhibitors;   // read ends, guarded by _mutex
};

// A stand-in manager on its own thread and connection, owning logind's name on `bus` until
// destroyed, so a test may block its main thread while the service asks logind. Fails the current
// test (EXPECT) when it cannot take the name. Use from the main thread; `bus` must outlive it.
class StandInLogind {
public:
    StandInLogind(const PrivateBus &bus, uid_t consoleUid);
    ~StandInLogind();
    StandInLogind(const StandInLogind &) = delete;
    StandInLogind &operator=(const StandInLogind &) = delete;

    QStringList asked() const { return _manager->asked(); }
    bool inhibitorHeld(int n) const { return _manager->inhibitorHeld(n); }
    // Sends the manager's PrepareForSleep signal: true before sleep, false after waking.
    void prepareForSleep(bool sleeping);

private:
    std::unique_ptr<StandInLogindManager> _manager;
    QThread _thread;
    QDBusConnection _connection{QString()};
};

} // namespace testsupport
