#pragma once

#include <QString>

namespace platform::fs {

// Where the volume and disk look-ups read the system's state: the mount table and the sysfs
// tree. The process-wide value starts at the real locations; tests point it at fixture trees
// and restore it afterwards (ScopedSystemRoots). Thread-safe.
struct SystemRoots {
    QString mountInfoPath = QStringLiteral("/proc/self/mountinfo");
    QString sysfsRoot = QStringLiteral("/sys");

    static SystemRoots current();
    static void setCurrent(const SystemRoots &roots);
};

// Sets the process-wide roots for its lifetime and puts the previous ones back.
class ScopedSystemRoots {
public:
    explicit ScopedSystemRoots(const SystemRoots &roots);
    ~ScopedSystemRoots();
    ScopedSystemRoots(const ScopedSystemRoots &) = delete;
    ScopedSystemRoots &operator=(const ScopedSystemRoots &) = delete;

private:
    SystemRoots _previous;
};

} // namespace platform::fs
