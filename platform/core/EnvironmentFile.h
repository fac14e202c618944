#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace platform::core {

// Reads a file of KEY=value lines as systemd and os-release(5) write them (/etc/os-release,
// /etc/machine-info): comments and lines without '=' skipped, one level of quotes removed,
// backslash escapes read. Empty when the file cannot be read; at most 64 KiB is read.
QHash<QByteArray, QString> readEnvironmentFile(const QString &path);

} // namespace platform::core
