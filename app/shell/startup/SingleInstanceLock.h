#pragma once

#include <QString>

namespace hvapp {

// The application's single-instance lock: the file "~/.hvkvlock" in the home root, opened without
// following a link (created 0600 when absent, never truncated at open) and held with an exclusive,
// non-blocking advisory lock for the life of the process. Its content is the holder's process id
// (ASCII digits, no line end), which decides at quit whether the file is removed. Main thread.
class SingleInstanceLock {
public:
    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    // "<home root>/.hvkvlock".
    static QString defaultPath();

    enum class Outcome { Locked, NotOpened, HeldElsewhere };
    // Opens the file and takes the lock. NotOpened: "Could not open file %s" logged, no lock held.
    // HeldElsewhere: another process holds it; the descriptor is closed and the file untouched.
    // Locked: the content is replaced by this process's id.
    Outcome acquire(const QString &path = defaultPath());

    bool isHeld() const { return _fd >= 0; }
    const QString &path() const { return _path; }
    // Lets go of the lock (the descriptor stays open until close); false when none is held or the
    // release fails.
    bool release();
    void close();

    // Removes the file at path when its whole content is this process's id; answers whether it did.
    static bool removeIfHeldByThisProcess(const QString &path);

private:
    int _fd = -1;
    QString _path;
};

} // namespace hvapp
