#pragma once

#include "drive-service/server/PeerPolicy.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace hvdm {

// The polkit actions of the drive service, declared in packaging/polkit/.
inline QString resetDataKeyAction() { return QStringLiteral("com.hvkestrove.hvdmservice.reset-data-key"); }
inline QString eraseDriveAction() { return QStringLiteral("com.hvkestrove.hvdmservice.erase-drive"); }

// Decides whether a socket peer may do a destructive drive operation (reset a drive's data key,
// erase a drive). The answer comes later, on the main thread, exactly once; every failure is a
// refusal.
class DriveAuthority {
public:
    using Answer = std::function<void(bool authorized)>;
    virtual ~DriveAuthority() = default;
    virtual void checkAuthorization(const PeerIdentity &peer, const QString &actionId, Answer answer) = 0;
};

// Asks polkit on the system bus (CheckAuthorization) about the peer's process, as a
// "unix-process" subject (pid, start time, uid), letting polkit ask the person for a password.
// Asynchronous: the main thread goes on serving other connections. No polkit on the bus, an
// error, a malformed reply or no answer within the bound: refused, with the reason logged.
class PolkitDriveAuthority final : public QObject, public DriveAuthority {
public:
    explicit PolkitDriveAuthority(QDBusConnection systemBus, QObject *parent = nullptr);
    void checkAuthorization(const PeerIdentity &peer, const QString &actionId, Answer answer) override;

    // The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat); 0 when
    // it cannot be read. polkit tells a process from a later one with the same pid by it.
    static quint64 processStartTime(pid_t pid);

private:
    QDBusConnection _bus;
};

} // namespace hvdm
