#pragma once

#include <QString>

namespace platform::core {

// The system version the suite compares against. Its code takes decisions by version numbers
// ("base 10 sizes from 10.6 on", "not the oldest system"); on this platform the provider answers as
// a current system, 10.6.8, unless a test sets another answer. Text shown to a person names the real
// system instead (displayName). Thread-safe.
struct SystemVersionNumbers {
    unsigned major = 10;
    unsigned minor = 6;
    unsigned bugFix = 8;
};

class SystemVersion {
public:
    static SystemVersionNumbers current();
    // "10.6.8": the numbers joined with dots.
    static QString productVersion();
    // Sets the answer of current() for the whole process (tests).
    static void setCurrent(const SystemVersionNumbers &numbers);

    // The running system's name for people, from an os-release file ("PRETTY_NAME", else "NAME" and
    // "VERSION_ID"); "Linux" when the file cannot be read or names nothing.
    static QString displayName(const QString &osReleasePath = QStringLiteral("/etc/os-release"));
};

} // namespace platform::core
