#pragma once

#include <QString>

// Appending to strings that are being built: URL query pairs and "name: value" lines. A
// mutable-string extension written as a namespace of free functions; the receiver is the
// first argument and is answered back. A null name or value (QString()) stands for a missing
// one and appends nothing; an empty but non-null string is appended as it is.
// Not thread-safe for one receiver, like any QString.
namespace NSCatMutableString {

// Appends "&" (unless the receiver is empty or ends with "?"), then the URL-encoded name, "="
// and the URL-encoded value.
QString &appendURLQueryProperty(QString &receiver, const QString &name, const QString &value);

// Appends name, ": ", value and, when newLine is true, a line feed.
QString &appendProperty(QString &receiver, const QString &name, const QString &value, bool newLine);

} // namespace NSCatMutableString
