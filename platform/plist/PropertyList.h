#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Property lists as Qt values, through libplist.
//
// Types, both ways:
//   dict <-> QVariantMap (QVariantHash is written too)   array <-> QVariantList (QStringList too)
//   string <-> QString   data <-> QByteArray   date <-> QDateTime (UTC)   real <-> double
//   true/false <-> bool (a boolean never turns into an integer)
//   integer <-> int, uint, qlonglong, qulonglong when written; read back as qlonglong, or as
//   qulonglong when the value is above INT64_MAX (so every unsigned 64-bit value survives).
// Dates are seconds since 1 January 2001 inside the format; XML keeps whole seconds, binary
// keeps sub-second precision.
//
// Reading never crashes on malformed or hostile input: it answers an invalid QVariant and
// sets *error. Thread-safe (no shared state).
namespace platform::plist {

enum class Format { Xml, Binary };

// Reads an XML or binary property list (detected from the bytes). Any root type is accepted.
QVariant read(const QByteArray &bytes, QString *error = nullptr);
// Like read(), but the root must be a dictionary; anything else is an error.
QVariantMap readDictionary(const QByteArray &bytes, QString *error = nullptr);

// Serialises a value. Fails (empty result, *error set) for types with no property-list form:
// an invalid QVariant, a string holding NUL, an invalid date, or any other Qt type.
QByteArray write(const QVariant &value, Format format = Format::Xml, QString *error = nullptr);

// Reads a file; errors as read(), plus a missing or unreadable file.
QVariant readFile(const QString &path, QString *error = nullptr);
QVariantMap readDictionaryFile(const QString &path, QString *error = nullptr);
// Writes XML atomically: a temporary file beside the target, then a rename. The target is
// never left half-written. Answers false with *error set on failure.
bool writeFile(const QString &path, const QVariant &value, QString *error = nullptr);

} // namespace platform::plist
