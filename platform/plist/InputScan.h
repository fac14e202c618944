#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <limits>
#include <vector>

// Cheap checks run before bytes reach libplist, whose parsers report no error codes, recurse
// once per nesting level, expand shared binary objects into copies and read numbers and dates
// they cannot represent as some other value. Both functions answer false with *error set when
// the input must not be parsed; true means only that the input is within the limits and its
// numbers and dates are exact, not that it is a valid property list.
// Thread-safe (no shared state).
namespace platform::plist::detail {

// The largest qint64, as the unsigned number readers and writers compare magnitudes with.
inline constexpr quint64 kInt64Max = static_cast<quint64>(std::numeric_limits<qint64>::max());

// A change to the reader's copy of the input: `bytes` written over as many bytes at `at`, so
// that libplist reads a value as it is meant (it reads the integer "010" as octal, for one).
struct Patch {
    qsizetype at;
    QByteArray bytes;
};
using Patches = std::vector<Patch>;

// XML: rejects NUL bytes, DOCTYPE internal subsets and other markup declarations (entities),
// unterminated comments, processing instructions and tags, elements nested deeper than the
// container limit allows, and more elements than the object limit. The text of every
// <integer>, <real> and <date> must be plain text of the property-list form (an integer in
// decimal or 0x hexadecimal that fits qint64 or quint64, a decimal real, nan or inf[inity], a
// date YYYY-MM-DDTHH:MM:SSZ of years 1-9999), white space around it allowed. Appends to
// *patches what libplist needs to read those exactly.
bool scanXml(QByteArrayView bytes, QString *error, Patches *patches);

// Binary ("bplist00"): checks the trailer and offset table, then walks the object graph from
// the root without recursion, rejecting references out of range, cycles, containers nested
// deeper than the limit, graphs that expand to more objects than the object limit, strings
// holding NUL (libplist 2.2 aborts on such a dictionary key), and 16-byte integers that fit
// neither qint64 nor quint64. Appends to *patches what libplist needs to read the others
// exactly (it keeps only the low 8 bytes, and takes them as unsigned).
bool scanBinary(QByteArrayView bytes, QString *error, Patches *patches);

// The input with the patches applied: a copy when there are any, else the bytes themselves.
QByteArray patched(QByteArrayView bytes, const Patches &patches);

} // namespace platform::plist::detail
