#pragma once

#include <QString>

namespace platform::core {

// The computer's name for people: the pretty host name ("PRETTY_HOSTNAME" of the machine-info
// file), else the host name. Thread-safe.
class ComputerName {
public:
    static QString current(const QString &machineInfoPath = QStringLiteral("/etc/machine-info"));
};

} // namespace platform::core
