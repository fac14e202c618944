/*
 * Holds a result's rows beside their column names; a default-constructed set has no names and
 * answers an empty list.
 */
#include "daemon/catalogue/storage/ResultSet.h"

namespace catalogue::storage {

ResultSet::ResultSet(std::shared_ptr<const ResultColumns> columns, QList<ResultRow> rows)
    : _columns(std::move(columns))
    , _rows(std::move(rows))
{
}

QStringList ResultSet::columnNames() const
{
    return _columns ? _columns->names() : QStringList();
}

} // namespace catalogue::storage
