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
// Dates are seconds since 1 January 2001 inside the format; XML keeps whole seconds (the
// fraction is dropped, rounding towards the past), binary keeps millisecond precision. Only
// years 1 to 9999 have a property-list form. Reals keep NaN and the infinities.
// A keyed-archive UID (binary only) reads as the dictionary {"CF$UID": integer}, which is
// also how it is written back.
//
// Reading never crashes on malformed or hostile input: it answers an invalid QVariant and
// sets *error. Input is refused before parsing when it is larger than kMaxInputBytes, nests
// containers deeper than kMaxDepth, holds (or, through shared binary objects, expands to)
// more than kMaxObjects objects, or declares a DOCTYPE internal subset or entities (the
// standard one-line DOCTYPE is accepted). Strings and keys that are not valid UTF-8 or that
// hold NUL, and dates outside the range above, are errors too.
// Thread-safe (no shared state).
namespace platform::plist {

enum class Format { Xml, Binary };

inline constexpr qsizetype kMaxInputBytes = 64 * 1024 * 1024;
inline constexpr int kMaxDepth = 512;           // arrays and dictionaries inside each other
inline constexpr qint64 kMaxObjects = 1 << 20;  // values, keys included, after expansion

// Reads an XML or binary property list (detected from the bytes). Any root type is accepted.
QVariant read(const QByteArray &bytes, QString *error = nullptr);
// Like read(), but the root must be a dictionary; anything else is an error.
QVariantMap readDictionary(const QByteArray &bytes, QString *error = nullptr);

// Serialises a value. Fails (empty result, *error set) for types with no property-list form:
// an invalid QVariant, a string holding NUL or a lone UTF-16 surrogate, an invalid date or
// one outside years 1-9999, containers nested deeper than kMaxDepth, or any other Qt type.
QByteArray write(const QVariant &value, Format format = Format::Xml, QString *error = nullptr);

// Reads a file; errors as read(), plus a missing or unreadable file.
QVariant readFile(const QString &path, QString *error = nullptr);
QVariantMap readDictionaryFile(const QString &path, QString *error = nullptr);
// Writes XML atomically: a temporary file beside the target, then a rename. The target is
// never left half-written; on failure it is left as it was and no temporary file remains.
// Answers false with *error set on failure.
bool writeFile(const QString &path, const QVariant &value, QString *error = nullptr);

} // namespace platform::plist
