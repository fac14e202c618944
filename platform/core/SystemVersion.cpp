/*
 * Keeps one process-wide set of version numbers, copied whole under a mutex so that no reader sees
 * a half-written update. displayName() is independent of it and takes its text from the file it is
 * given.
 */
#include "platform/core/SystemVersion.h"

#include "platform/core/EnvironmentFile.h"

#include <mutex>

namespace platform::core {

namespace {
std::mutex systemVersionMutex;
SystemVersionNumbers &systemVersionNumbers() // guarded by systemVersionMutex
{
    static SystemVersionNumbers numbers;
    return numbers;
}

} // namespace

SystemVersionNumbers SystemVersion::current()
{
    std::lock_guard<std::mutex> lock(systemVersionMutex);
    return systemVersionNumbers();
}

QString SystemVersion::productVersion()
{
    // Formats from a copy, so the three parts belong together and the lock is already released.
    const SystemVersionNumbers numbers = current();
    return QStringLiteral("%1.%2.%3").arg(numbers.major).arg(numbers.minor).arg(numbers.bugFix);
}

void SystemVersion::setCurrent(const SystemVersionNumbers &numbers)
{
    std::lock_guard<std::mutex> lock(systemVersionMutex);
    systemVersionNumbers() = numbers;
}

QString SystemVersion::displayName(const QString &osReleasePath)
{
    const QHash<QByteArray, QString> values = readEnvironmentFile(osReleasePath);
    const QString pretty = values.value("PRETTY_NAME").simplified();
    if (!pretty.isEmpty())
        return pretty;
    // With one value missing, simplified() trims the joining space; with both missing nothing
    // remains and "Linux" is answered.
    const QString named = QString(values.value("NAME") + QLatin1Char(' ') + values.value("VERSION_ID")).simplified();
    return named.isEmpty() ? QStringLiteral("Linux") : named;
}

} // namespace platform::core
