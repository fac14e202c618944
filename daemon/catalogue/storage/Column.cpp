/*
 * Maps column kinds to their registry names and SQL types, and back again. Reading a stored name
 * goes through storedName() itself, so the two directions cannot drift apart.
 */
#include "daemon/catalogue/storage/Column.h"

namespace catalogue::storage::columnkind {

QString storedName(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Number:
        return QStringLiteral("number");
    case ColumnKind::Text:
        return QStringLiteral("text");
    case ColumnKind::Bytes:
        return QStringLiteral("bytes");
    }
    // Reached only by a value outside the enumerators.
    return QString();
}

std::optional<ColumnKind> fromStoredName(const QString &name)
{
    for (ColumnKind kind : {ColumnKind::Number, ColumnKind::Text, ColumnKind::Bytes}) {
        if (name == storedName(kind))
            return kind;
    }
    return std::nullopt;
}

QString declaredType(ColumnKind kind)
{
    switch (kind) {
    case ColumnKind::Number:
        return QStringLiteral("NUMERIC");
    case ColumnKind::Text:
        return QStringLiteral("TEXT");
    case ColumnKind::Bytes:
        return QStringLiteral("BLOB");
    }
    return QString();
}

ColumnKind fromDeclaredType(const QString &declaredType)
{
    // SQLite's order of rules: INT first (integer affinity), then text, then blob.
    const QString type = declaredType.toUpper();
    // The order decides mixed names: "CHARINT" contains both CHAR and INT and gives Number,
    // because INT is tested first.
    if (type.contains(QLatin1String("INT")))
        return ColumnKind::Number;
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) || type.contains(QLatin1String("TEXT")))
        return ColumnKind::Text;
    if (type.isEmpty() || type.contains(QLatin1String("BLOB")))
        return ColumnKind::Bytes;
    // "REAL", "NUMERIC" and names SQLite does not know, such as "DATE", end up here.
    return ColumnKind::Number;
}

} // namespace catalogue::storage::columnkind
