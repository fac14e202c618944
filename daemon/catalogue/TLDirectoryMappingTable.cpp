/*
 * Converts folder nodes to table rows and back, splitting each 64-bit id into two 32-bit halves on
 * the way out and joining them again on the way in. Column order ties the code together: the name
 * list, the kind list, the row values and the positions read back all use the same five places, so
 * a change to one has to be made in the others. The prefixed names are built in the constructor,
 * so reading a row needs no string joining.
 */
#include "daemon/catalogue/TLDirectoryMappingTable.h"

#include "daemon/catalogue/TLDirectoryNode.h"
#include "daemon/catalogue/TLIdHalves.h"
#include "engine/model/base/TLException.h"

using catalogue::storage::ColumnKind;

namespace {

const QStringList &columnNames()
{
    static const QStringList names = {QStringLiteral("DirectoryIdLo"), QStringLiteral("DirectoryIdHi"),
                                      QStringLiteral("DirectoryName"), QStringLiteral("ParentIdLo"),
                                      QStringLiteral("ParentIdHi")};
    return names;
}

const QList<ColumnKind> &columnKinds()
{
    static const QList<ColumnKind> kinds = {ColumnKind::Number, ColumnKind::Number, ColumnKind::Text,
                                            ColumnKind::Number, ColumnKind::Number};
    return kinds;
}

quint64 joinHalves(qint64 lo, qint64 hi)
{
    // Each half is cut to 32 bits first, so a negative low half cannot spill ones into the upper
    // bits: lo = -1 and hi = 1 give 0x1FFFFFFFF.
    return (static_cast<quint64>(static_cast<quint32>(hi)) << 32) | static_cast<quint32>(lo);
}

} // namespace

TLDirectoryMappingTable::TLDirectoryMappingTable(const QString &name)
    : _name(name), _prefixedRowId(name + QStringLiteral(".ROWID"))
{
    for (const QString &column : columnNames())
        _prefixedColumns.append(name + u'.' + column);
}

const QStringList &TLDirectoryMappingTable::columns() const
{
    return columnNames();
}

const QList<ColumnKind> &TLDirectoryMappingTable::dataTypes() const
{
    return columnKinds();
}

QVariantList TLDirectoryMappingTable::valuesForRow(const TLDirectoryNode *node) const
{
    TL_PARAMETER_ASSERT_TEXT(node != nullptr, "node != nil");
    const quint64 directoryId = node->directoryId();
    const quint64 parentId = node->parentId();
    return {TLIdHalves::low(directoryId), TLIdHalves::high(directoryId), node->directoryName(), TLIdHalves::low(parentId),
            TLIdHalves::high(parentId)};
}

std::unique_ptr<TLDirectoryNode> TLDirectoryMappingTable::directoryNodeWithRow(const catalogue::storage::ResultRow &row) const
{
    auto node = TLDirectoryNode::directoryNode();
    node->setDirectoryId(joinHalves(row.integer(_prefixedColumns.at(0)), row.integer(_prefixedColumns.at(1))));
    // The setter also fills in the prefixed name that nodePath() joins.
    node->setDirectoryName(row.value(_prefixedColumns.at(2)).toString());
    node->setParentId(joinHalves(row.integer(_prefixedColumns.at(3)), row.integer(_prefixedColumns.at(4))));
    return node;
}
