#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace catalogue::storage {

// The kind a column is declared with. Number holds integers (64-bit) and reals, Text UTF-8
// text, Bytes binary data. Any column may also hold null.
enum class ColumnKind { Number, Text, Bytes };

// One column of a table: its name and declared kind.
struct Column {
    QString name;
    ColumnKind kind = ColumnKind::Number;

    friend bool operator==(const Column &, const Column &) = default;
};

// Helpers for the kinds. Each kind has a stored name (kept in the layer's registry of kinds) and
// a declared SQL type (which sets SQLite's column affinity):
//   Number  "number"  NUMERIC  (an integral real such as 3.0 is stored and read back as 3)
//   Text    "text"    TEXT
//   Bytes   "bytes"   BLOB
namespace columnkind {

QString storedName(ColumnKind kind);
// The kind of a stored name, or nothing for an unknown name.
std::optional<ColumnKind> fromStoredName(const QString &name);
QString declaredType(ColumnKind kind);
// The kind for a column the registry does not know (a table made outside this layer), from its
// declared type by SQLite's affinity rules: text affinity gives Text, a "BLOB" or missing type
// gives Bytes, everything else Number.
ColumnKind fromDeclaredType(const QString &declaredType);

} // namespace columnkind

} // namespace catalogue::storage
