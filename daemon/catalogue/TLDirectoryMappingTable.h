#pragma once

#include "daemon/catalogue/storage/Column.h"
#include "daemon/catalogue/storage/ResultRow.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

class TLDirectoryNode;

// The one table of the directory-mapping database, one row per folder node:
//   DirectoryIdLo, DirectoryIdHi  number  the directory id, bits 0-31 and 32-63, unsigned
//   DirectoryName                 text    the folder's last path component
//   ParentIdLo, ParentIdHi        number  the parent's id, bits 0-31 and 32-63, unsigned
// plus the storage layer's "ROWID". Rows are only ever appended; there is no index. This object
// turns nodes into rows and rows into nodes. Immutable; thread-safe.
class TLDirectoryMappingTable {
public:
    explicit TLDirectoryMappingTable(const QString &name);
    static std::unique_ptr<TLDirectoryMappingTable> tableWithName(const QString &name)
    {
        return std::make_unique<TLDirectoryMappingTable>(name);
    }

    const QString &name() const { return _name; }
    // The five column names, in table order.
    const QStringList &columns() const;
    // Their kinds, in the same order.
    const QList<catalogue::storage::ColumnKind> &dataTypes() const;
    // The five columns as a result names them: name + "." + column.
    const QStringList &prefixedColumns() const { return _prefixedColumns; }
    // name + ".ROWID", the row identifier in a result.
    const QString &prefixedRowId() const { return _prefixedRowId; }

    // The values of columns() for node (which must not be null: kTLInvalidParameterException):
    // the id halves and parent-id halves as unsigned 32-bit numbers and the name as it is (the
    // storage layer binds it, so no quoting is needed or wanted).
    QVariantList valuesForRow(const TLDirectoryNode *node) const;
    // A new, unlinked node from a row read with prefixedColumns(); a missing or null half counts
    // as 0 and a missing name as the empty text.
    std::unique_ptr<TLDirectoryNode> directoryNodeWithRow(const catalogue::storage::ResultRow &row) const;

private:
    QString _name;
    QStringList _prefixedColumns;
    QString _prefixedRowId;
};
