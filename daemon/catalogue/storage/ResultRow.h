#pragma once

#include "daemon/catalogue/storage/ResultColumns.h"

#include <QVariant>
#include <QVariantList>

#include <memory>

namespace catalogue::storage {

// One row of a result: its values with the result's column names. Values keep the kind SQLite
// holds them in: an integer is a qlonglong, a real a double, text a QString, bytes a QByteArray,
// and null an invalid QVariant. Cheap to copy (the names are shared, the values implicitly).
class ResultRow {
public:
    ResultRow() = default;
    ResultRow(std::shared_ptr<const ResultColumns> columns, QVariantList values);

    int columnCount() const { return static_cast<int>(_values.size()); }
    QStringList columnNames() const;
    bool contains(const QString &name) const;
    // The value under name (see ResultColumns::indexOf); an invalid QVariant when the column is
    // null or there is no such column.
    QVariant value(const QString &name) const;
    // The value at index; an invalid QVariant when out of range.
    QVariant value(int index) const;
    // True when the column is null or absent.
    bool isNull(const QString &name) const { return !value(name).isValid(); }
    // The value as a signed 64-bit integer (a real is truncated, text converted as a number);
    // 0 when null, absent or not a number.
    qint64 integer(const QString &name) const;
    const QVariantList &values() const { return _values; }
    // The result's column names, shared by its rows (null for a row made without them).
    const std::shared_ptr<const ResultColumns> &columns() const { return _columns; }

private:
    std::shared_ptr<const ResultColumns> _columns;
    QVariantList _values;
};

} // namespace catalogue::storage
