/*
 * Maps folder items to table rows and back: the base class handles the shared attributes, while
 * this class splits the 64-bit directory id into two columns and joins it again. The attribute
 * numbers serve as bit positions in the masks that select columns.
 */
#include "daemon/catalogue/TLDirectoryItemTable.h"

#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"

#include <bit>

TLDirectoryItemTable::TLDirectoryItemTable(const QString &name, const QString &type)
    : TLFSItemTable(name, type, schema())
{
}

const TLFSItemTable::Schema &TLDirectoryItemTable::schema()
{
    // Built on first use and shared by all folder tables, so the reference handed to the base
    // class stays valid.
    static const Schema directorySchema(kColumnMask);
    return directorySchema;
}

std::unique_ptr<TLDirectoryItemTable> TLDirectoryItemTable::tableWithName(const QString &name, const QString &type)
{
    if (!isTableType(type))
        return nullptr;
    return std::unique_ptr<TLDirectoryItemTable>(new TLDirectoryItemTable(name, type));
}

bool TLDirectoryItemTable::holdsItem(const TLFSItem &item) const
{
    return dynamic_cast<const TLDirectoryItem *>(&item) != nullptr;
}

QVariantList TLDirectoryItemTable::valuesForAttributes(const TLFSItem &item, quint32 set) const
{
    const auto *directory = dynamic_cast<const TLDirectoryItem *>(&item);
    TL_PARAMETER_ASSERT_TEXT(directory != nullptr, "item is a TLDirectoryItem");
    QVariantList values;
    values.reserve(std::popcount(set));
    // Takes the lowest set bit and clears it, so values come out in ascending attribute order:
    // 0xc0001 gives 0, 18, 19.
    for (quint32 bits = set; bits != 0; bits &= bits - 1) {
        const auto attribute = static_cast<quint32>(std::countr_zero(bits));
        switch (attribute) {
        case TLFSItemAttributeDirectoryIdLo:
            // An id of 0x100000002 is stored as low half 2 and high half 1.
            values.append(QVariant(static_cast<quint32>(directory->directoryId())));
            break;
        case TLFSItemAttributeDirectoryIdHi:
            values.append(QVariant(static_cast<quint32>(directory->directoryId() >> 32)));
            break;
        default:
            appendSharedValue(values, item, attribute);
            break;
        }
    }
    return values;
}

TLFSItemPtr TLDirectoryItemTable::newItem() const
{
    return std::make_unique<TLDirectoryItem>();
}

void TLDirectoryItemTable::setOwnFields(TLFSItem &item, const ResultRow &row) const
{
    // The cast is unchecked, so the item must be a TLDirectoryItem, as newItem and
    // directoryItemWithRow create.
    static_cast<TLDirectoryItem &>(item).setDirectoryId(
        wideValue(row, TLFSItemAttributeDirectoryIdLo, TLFSItemAttributeDirectoryIdHi));
}

TLDirectoryItem TLDirectoryItemTable::directoryItemWithRow(const ResultRow &row, quint32 attributes) const
{
    TLDirectoryItem item;
    setFSItem(item, row, attributes);
    setOwnFields(item, row);
    return item;
}
