#pragma once

#include "daemon/catalogue/TLFSItemTable.h"
#include "engine/model/files/TLDirectoryItem.h"

// A table of folder rows: "Directories", "DeletedDirectories" and "AuxDirectories". Stores the
// attributes of mask 0xc07f7: the shared ones (0-2, 4-10) and the folder's own directory id
// (18, 19). See TLFSItemTable for the contract.
class TLDirectoryItemTable : public TLFSItemTable {
public:
    static constexpr quint32 kColumnMask = 0xc07f7;

    // The table, or nullptr when type is none of "Backup", "Aux" and "Deleted".
    static std::unique_ptr<TLDirectoryItemTable> tableWithName(const QString &name, const QString &type);

    bool holdsItem(const TLFSItem &item) const override;

    // A folder item with every stored column the row holds.
    TLDirectoryItem directoryItemWithRow(const ResultRow &row) const { return directoryItemWithRow(row, kAllAttributes); }
    // Of the shared attributes only those of attributes; the directory id always set (0 for a
    // half the row lacks).
    TLDirectoryItem directoryItemWithRow(const ResultRow &row, quint32 attributes) const;

protected:
    QVariantList valuesForAttributes(const TLFSItem &item, quint32 set) const override;
    TLFSItemPtr newItem() const override;
    void setOwnFields(TLFSItem &item, const ResultRow &row) const override;

private:
    TLDirectoryItemTable(const QString &name, const QString &type);
    static const Schema &schema();
};
