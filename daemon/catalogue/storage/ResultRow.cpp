/*
 * Looks up values in one result row. A column name is first turned into a position by the shared
 * column names, then goes through the bounds-checked lookup by index, so an unknown name (-1) and
 * a row without names both give an invalid QVariant.
 */
#include "daemon/catalogue/storage/ResultRow.h"

namespace catalogue::storage {

ResultRow::ResultRow(std::shared_ptr<const ResultColumns> columns, QVariantList values)
    : _columns(std::move(columns))
    , _values(std::move(values))
{
}

QStringList ResultRow::columnNames() const
{
    return _columns ? _columns->names() : QStringList();
}

bool ResultRow::contains(const QString &name) const
{
    return _columns && _columns->indexOf(name) >= 0;
}

QVariant ResultRow::value(const QString &name) const
{
    return _columns ? value(_columns->indexOf(name)) : QVariant();
}

QVariant ResultRow::value(int index) const
{
    if (index < 0 || index >= _values.size())
        return QVariant();
    return _values.at(index);
}

qint64 ResultRow::integer(const QString &name) const
{
    return value(name).toLongLong();
}

} // namespace catalogue::storage
