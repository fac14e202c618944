#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QStringList>
#include <QVariant>

#include <cstdint>

// Typed reading of the values found in dictionary and coder forms, shared by every value
// object and filter. A dictionary may come from a file or another process, so each reader
// takes only the kinds it expects and answers the empty value (null string, invalid date,
// empty list, 0, false) for anything else, which is also what a missing key gives.
// Pure functions, thread-safe.
namespace TLPropertyListValues {

QString stringValue(const QVariant &value);      // a string; else null
QDateTime dateValue(const QVariant &value);      // a valid date, in UTC; else invalid
QByteArray dataValue(const QVariant &value);     // bytes; else null
QVariantMap dictionaryValue(const QVariant &value);
QVariantList arrayValue(const QVariant &value);  // a list (a string list is one too); else empty
// The elements of a list as strings: strings as they are, numbers and booleans as their
// decimal text, anything else as an empty string, so positions are kept.
QStringList stringArrayValue(const QVariant &value);

// Numbers: booleans and every integer and floating kind are accepted. Integers narrow as C
// casts do (so a stored -1 reads as 0xFFFFFFFF unsigned); floating values are truncated and
// clamped to the target's range. Anything else reads as 0.
bool boolValue(const QVariant &value);
std::int32_t int32Value(const QVariant &value);
std::uint32_t uint32Value(const QVariant &value);
std::int64_t int64Value(const QVariant &value);
std::uint64_t uint64Value(const QVariant &value);
double doubleValue(const QVariant &value);

// A field that holds a number object as it is: booleans and numbers come back with their
// signedness, the narrow kinds widened to the ones every form carries (short and char kinds to
// int or uint, long to qlonglong or qulonglong, float to double); anything else, a missing
// value included, comes back invalid (no number).
QVariant numberValue(const QVariant &value);

// True for what stands for "no object": an invalid QVariant, the coder's null placeholder, a
// null string, null bytes and an invalid date. Empty lists and dictionaries are objects.
bool isEmptyObject(const QVariant &value);

} // namespace TLPropertyListValues
