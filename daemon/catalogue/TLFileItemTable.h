#pragma once

#include "daemon/catalogue/TLFSItemTable.h"
#include "engine/model/files/TLFileItem.h"

// A table of file rows: "Files", "DeletedFiles" and "AuxFiles". Stores the attributes of mask
// 0x1fff7: the shared ones (0-2, 4-10) and the fork sizes, file type and creator code (11-16).
// See TLFSItemTable for the contract.
class TLFileItemTable : public TLFSItemTable {
public:
    static constexpr quint32 kColumnMask = 0x1fff7;

    // The table, or nullptr when type is none of "Backup", "Aux" and "Deleted".
    static std::unique_ptr<TLFileItemTable> tableWithName(const QString &name, const QString &type);

    bool holdsItem(const TLFSItem &item) const override;

    // A file item with every stored column the row holds.
    TLFileItem fileItemWithRow(const ResultRow &row) const { return fileItemWithRow(row, kAllAttributes); }
    // Of the shared attributes only those of attributes; sizes always set (0 for what the row
    // lacks), type and creator when the row holds them.
    TLFileItem fileItemWithRow(const ResultRow &row, quint32 attributes) const;

protected:
    QVariantList valuesForAttributes(const TLFSItem &item, quint32 set) const override;
    TLFSItemPtr newItem() const override;
    void setOwnFields(TLFSItem &item, const ResultRow &row) const override;

private:
    TLFileItemTable(const QString &name, const QString &type);
    static const Schema &schema();
};
