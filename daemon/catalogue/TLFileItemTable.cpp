/*
 * Maps file items to column values and rows back to file items. Callers go through the base class,
 * whose public methods choose the attribute set and reach this code by its virtual methods. The
 * fork sizes, file type and creator code are handled here; other attributes go to the base's
 * shared helpers. One schema serves every file table.
 */
#include "daemon/catalogue/TLFileItemTable.h"

#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"

#include <bit>

TLFileItemTable::TLFileItemTable(const QString &name, const QString &type) : TLFSItemTable(name, type, schema()) {}

const TLFSItemTable::Schema &TLFileItemTable::schema()
{
    // The base keeps a reference to this object, so it has to outlive each table; a function-local
    // static is also built thread-safely on first use.
    static const Schema fileSchema(kColumnMask);
    return fileSchema;
}

std::unique_ptr<TLFileItemTable> TLFileItemTable::tableWithName(const QString &name, const QString &type)
{
    if (!isTableType(type))
        return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<TLFileItemTable>(new TLFileItemTable(name, type));
}

bool TLFileItemTable::holdsItem(const TLFSItem &item) const
{
    return dynamic_cast<const TLFileItem *>(&item) != nullptr;
}

QVariantList TLFileItemTable::valuesForAttributes(const TLFSItem &item, quint32 set) const
{
    const auto *file = dynamic_cast<const TLFileItem *>(&item);
    TL_PARAMETER_ASSERT_TEXT(file != nullptr, "item is a TLFileItem");
    QVariantList values;
    values.reserve(std::popcount(set));
    // Each round clears the lowest set bit, so values come out in ascending attribute order and
    // line up with the column list. For example 0x1800 gives attribute 11 (SizeLo), then 12
    // (SizeHi).
    for (quint32 bits = set; bits != 0; bits &= bits - 1) {
        const auto attribute = static_cast<quint32>(std::countr_zero(bits));
        switch (attribute) {
        case TLFSItemAttributeSizeLo:
            values.append(QVariant(static_cast<quint32>(file->size())));
            break;
        case TLFSItemAttributeSizeHi:
            // A size of 5368709120 is stored as Hi 1 and Lo 1073741824; wideValue joins the halves
            // again on reading.
            values.append(QVariant(static_cast<quint32>(file->size() >> 32)));
            break;
        case TLFSItemAttributeResForkSizeLo:
            values.append(QVariant(static_cast<quint32>(file->resForkSize())));
            break;
        case TLFSItemAttributeResForkSizeHi:
            values.append(QVariant(static_cast<quint32>(file->resForkSize() >> 32)));
            break;
        case TLFSItemAttributeFileType:
            values.append(QVariant(file->fileType()));
            break;
        case TLFSItemAttributeCreatorCode:
            values.append(QVariant(file->creatorCode()));
            break;
        default:
            appendSharedValue(values, item, attribute);
            break;
        }
    }
    return values;
}

TLFSItemPtr TLFileItemTable::newItem() const
{
    return std::make_unique<TLFileItem>();
}

void TLFileItemTable::setOwnFields(TLFSItem &item, const ResultRow &row) const
{
    // The cast is unchecked: the caller must pass a file item, as fileItemWithRow does.
    auto &file = static_cast<TLFileItem &>(item);
    file.setSize(wideValue(row, TLFSItemAttributeSizeLo, TLFSItemAttributeSizeHi));
    file.setResForkSize(wideValue(row, TLFSItemAttributeResForkSizeLo, TLFSItemAttributeResForkSizeHi));
    bool present = false;
    const quint64 fileType = unsignedValue(row, TLFSItemAttributeFileType, &present);
    if (present)
        file.setFileType(static_cast<quint32>(fileType));
    const quint64 creator = unsignedValue(row, TLFSItemAttributeCreatorCode, &present);
    if (present)
        file.setCreatorCode(static_cast<quint32>(creator));
}

TLFileItem TLFileItemTable::fileItemWithRow(const ResultRow &row, quint32 attributes) const
{
    TLFileItem item;
    setFSItem(item, row, attributes);
    setOwnFields(item, row);
    return item;
}
