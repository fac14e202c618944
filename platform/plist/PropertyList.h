#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// Property lists as Qt values: read through libplist, except XML in the writer's own layout,
// which a quick reader takes as libplist would (OwnLayout.h); XML written directly (in libplist's
// own layout), binary written through libplist.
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
// also how it is written back. XML is written so that any conforming reader reads the same
// values: a carriage return as "&#13;", years with four digits, -0.0 with its sign.
//
// Reading never crashes on malformed or hostile input: it answers an invalid QVariant and
// sets *error. Input is refused before parsing when it is larger than kMaxInputBytes, nests
// containers deeper than kMaxDepth, holds (or, through shared binary objects, expands to)
// more than kMaxObjects objects, or declares a DOCTYPE internal subset or entities (the
// standard one-line DOCTYPE is accepted). Strings and keys that are not valid UTF-8 or that
// hold NUL, dates outside the range above, integers that fit neither qlonglong nor qulonglong,
// and XML number or date text not of the property-list form (decimal or 0x integers, decimal
// reals, nan, inf[inity], YYYY-MM-DDTHH:MM:SSZ naming a real day and time) are errors too.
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
// Writes XML atomically: a new, randomly named file beside the target (O_EXCL, O_NOFOLLOW),
// synced, then renamed over the target's own name, so a symbolic link there is replaced and
// never followed. A regular file it replaces hands on its permission bits, owner (where the
// writer may set it) and user.* extended attributes. The target is never left half-written;
// on failure it is left as it was and no temporary file remains. Answers false with *error
// set on failure.
bool writeFile(const QString &path, const QVariant &value, QString *error = nullptr);

} // namespace platform::plist
