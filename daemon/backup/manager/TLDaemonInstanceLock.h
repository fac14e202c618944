#pragma once

#include <QString>

// Keeps a second daemon off the state one daemon already runs on: an exclusive flock on
// "Daemons/HVKestroveD.lock" in the engine's support folder, taken before any database is
// opened and held until the process ends (the kernel drops it when the process dies, however it
// dies). The lock file lies outside the database folder, whose entries may be moved away.
class TLDaemonInstanceLock {
public:
    TLDaemonInstanceLock() = default;
    ~TLDaemonInstanceLock();
    TLDaemonInstanceLock(const TLDaemonInstanceLock &) = delete;
    TLDaemonInstanceLock &operator=(const TLDaemonInstanceLock &) = delete;

    static QString defaultPath();

    // Creates the folders (0700) and the file (0600) when missing, without following a link at
    // its end, and takes the lock without waiting. False, with the reason in *error, when another
    // process holds it or the file cannot be opened.
    bool acquire(const QString &path, QString *error);
    bool isHeld() const { return _fd >= 0; }

private:
    int _fd = -1;
};
