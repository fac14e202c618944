#pragma once

#include <QString>

namespace platform::fs {

// Where the volume and disk look-ups read the system's state: the mount table, the sysfs tree
// and udev's links of file-system labels. The process-wide value starts at the real locations; tests point it at fixture trees
// and restore it afterwards (ScopedSystemRoots). Thread-safe.
struct SystemRoots {
    QString mountInfoPath = QStringLiteral("/proc/self/mountinfo");
    QString sysfsRoot = QStringLiteral("/sys");
    QString labelLinksFolder = QStringLiteral("/dev/disk/by-label");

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
