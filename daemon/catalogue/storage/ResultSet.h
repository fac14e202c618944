#pragma once

#include "daemon/catalogue/storage/ResultRow.h"

#include <QList>

#include <memory>

namespace catalogue::storage {

// All rows of one statement's result, in the order the statement gave them, with the column
// names (known even when there are no rows). A value type; cheap to copy.
class ResultSet {
public:
    ResultSet() = default;
    ResultSet(std::shared_ptr<const ResultColumns> columns, QList<ResultRow> rows);

    int rowCount() const { return static_cast<int>(_rows.size()); }
    bool isEmpty() const { return _rows.isEmpty(); }
    // Precondition: 0 <= index < rowCount().
    const ResultRow &row(int index) const { return _rows.at(index); }
    const QList<ResultRow> &rows() const { return _rows; }
    QStringList columnNames() const;

    QList<ResultRow>::const_iterator begin() const { return _rows.cbegin(); }
    QList<ResultRow>::const_iterator end() const { return _rows.cend(); }

private:
    std::shared_ptr<const ResultColumns> _columns;
    QList<ResultRow> _rows;
};

} // namespace catalogue::storage
