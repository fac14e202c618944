#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>

namespace platform {

// A new GUID in the 36-character upper-case form "6F9619FF-8B86-D011-B42D-00C04FC964FF",
// from the system's secure random source.
QString newGuid();
// True for exactly that form (upper- or lower-case hex accepted).
bool isGuid(const QString &s);

// `count` decimal digits drawn uniformly from the system's secure random source.
QString randomDigits(int count);
// `count` bytes from the system's secure random source (getrandom). Throws std::runtime_error
// only when the kernel refuses, which does not happen on a working system.
QByteArray secureRandomBytes(std::size_t count);

// Stored dates are seconds since 1 January 2001 00:00:00 UTC (the reference date).
constexpr qint64 kReferenceDateUnixSeconds = 978307200;
double secondsSinceReferenceDate(const QDateTime &date);
// Millisecond precision; the result is in UTC. NaN, infinities and values beyond any
// representable date answer an invalid QDateTime.
QDateTime dateFromSecondsSinceReferenceDate(double seconds);

} // namespace platform
