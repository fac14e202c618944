#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace catalogue::storage {

// The names of a result's columns, shared by all rows of one result. A column that comes
// straight from a table column is named table + "." + column ("Files.Name", "Files.ROWID");
// any other (COUNT(*) AS Count, an expression) by the name SQLite gives it. Immutable.
class ResultColumns {
public:
    explicit ResultColumns(const QStringList &names);

    const QStringList &names() const { return _names; }
    int count() const { return _names.size(); }
    // The index of name: an exact match, else the first match ignoring ASCII letter case (SQL
    // names are case-insensitive); -1 when no column has that name. When two columns share a
    // name (a table joined with itself), the first one.
    int indexOf(const QString &name) const;

private:
    QStringList _names;
    QHash<QString, int> _index;
};

} // namespace catalogue::storage
