#pragma once

#include <QByteArrayView>
#include <QString>

// Cheap structural checks run before bytes reach libplist, whose parsers report no error
// codes, recurse once per nesting level and expand shared binary objects into copies.
// Both functions answer false with *error set when the input must not be parsed; true means
// only that the input is within the limits, not that it is a valid property list.
// Thread-safe (no shared state).
namespace platform::plist::detail {

// XML: rejects NUL bytes, DOCTYPE internal subsets and other markup declarations (entities),
// unterminated comments, processing instructions and tags, elements nested deeper than the
// container limit allows, and more elements than the object limit.
bool scanXml(QByteArrayView bytes, QString *error);

// Binary ("bplist00"): checks the trailer and offset table, then walks the object graph from
// the root without recursion, rejecting references out of range, cycles, containers nested
// deeper than the limit, graphs that expand to more objects than the object limit, and
// strings holding NUL (libplist 2.2 aborts on such a dictionary key).
bool scanBinary(QByteArrayView bytes, QString *error);

} // namespace platform::plist::detail
