#pragma once

#include <QString>
#include <QVariant>

// The readable text of a property-list value, as value objects and filters show themselves in
// logs (`description`): dictionaries as "{ key = value; }" with keys in sorted order, arrays as
// "( a, b )", strings quoted when they hold anything but letters, digits and "_.-/:$",
// booleans as 1 and 0, dates as "yyyy-MM-dd HH:mm:ss +0000" (UTC), bytes as "<0102abcd ...>",
// the coder's null placeholder as "<null>". Nested values are indented by four spaces.
// Control characters are escaped, so a value can never forge a line of its own in a log.
// Pure function, thread-safe.
namespace TLPropertyListDescription {

QString text(const QVariant &value);

} // namespace TLPropertyListDescription
