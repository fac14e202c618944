#pragma once

#include "daemon/catalogue/storage/Column.h"
#include "daemon/catalogue/storage/ResultRow.h"
#include "engine/model/files/TLFSItem.h"

#include <QHash>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Items as the catalogue's reads answer them: each a TLFileItem or a TLDirectoryItem, as the
// table that held it says. A list answered for several paths holds nullptr where a path has no
// row.
using TLFSItemPtr = std::unique_ptr<TLFSItem>;
using TLFSItemList = std::vector<TLFSItemPtr>;

// The three kinds of item tables: the catalogued items, the items gone from the source whose
// backups are kept, and the staging tables a scan fills.
inline constexpr QLatin1StringView kTLFSItemTableTypeBackup{"Backup"};
inline constexpr QLatin1StringView kTLFSItemTableTypeAux{"Aux"};
inline constexpr QLatin1StringView kTLFSItemTableTypeDeleted{"Deleted"};

// Base of the catalogue's item tables (TLFileItemTable, TLDirectoryItemTable): what one table
// is named, which columns and column kinds it has, which columns are indexed, how an item
// becomes a list of column values and how a row becomes an item. It holds no rows and runs no
// statements: the catalogue manager builds every statement from what it answers.
//
// Attribute i (TLFSItemAttribute, 0-19) is bit 1 << i of an item's changed-column flags and
// column i of the list below; each table class stores the attributes of its column mask, in
// attribute order:
//   0 ParentIdLo  1 ParentIdHi  2 Name  3 Path (never stored)  4 POSIXPermissions  5 OwnerUID
//   6 OwnerGID  7 BackupFlags  8 SpotlightComments  9 MacAttributes  10 LastModifiedDate
//   11 SizeLo  12 SizeHi  13 ResForkSizeLo  14 ResForkSizeHi  15 FileType  16 CreatorCode
//   17 Checksum (never stored)  18 DirectoryIdLo  19 DirectoryIdHi
// 64-bit values go into a Lo column (bits 0-31) and a Hi column (bits 32-63), each an unsigned
// 32-bit number; the date is a real number of seconds since 2001-01-01 00:00:00 GMT; texts are
// the item's own (values are bound, never written into statement text); a null text is null.
//
// A row's values are read under table name + "." + column, as the storage layer names them.
// A missing or null column leaves the item's field at its default; a conversion never fails.
//
// Thread-safety: a table object is immutable once made and may be used from any thread. The
// class-wide lists are built once per process; the cache of partial column lists is guarded by
// its class's mutex. Items of the wrong kind (a folder given to a file table) are a caller's
// error: TLException kTLInvalidParameterException.
class TLFSItemTable {
public:
    using ColumnKind = catalogue::storage::ColumnKind;
    using Column = catalogue::storage::Column;
    using ResultRow = catalogue::storage::ResultRow;

    static constexpr quint32 kAttributeCount = 20;
    static constexpr quint32 kAllAttributes = 0xFFFFFFFF;

    virtual ~TLFSItemTable();
    TLFSItemTable(const TLFSItemTable &) = delete;
    TLFSItemTable &operator=(const TLFSItemTable &) = delete;

    // True for "Backup", "Aux" and "Deleted", compared exactly (letter case included).
    static bool isTableType(const QString &type);

    const QString &name() const { return _name; }
    const QString &type() const { return _type; }
    // The attributes this class stores (0x1fff7 for files, 0xc07f7 for folders).
    quint32 columnMask() const { return _schema.mask; }

    // The full column list and kind list of the class, in attribute order.
    const QStringList &columns() const { return _schema.columns; }
    const QList<ColumnKind> &dataTypes() const { return _schema.kinds; }
    // columns() with dataTypes(), as the storage layer creates tables.
    QList<Column> columnDefinitions() const;
    // The index lists of the table's type ("Aux" has lists of its own).
    const QStringList &uniqueIndexColumns() const;
    const QStringList &nonuniqueIndexColumns() const;
    const QStringList &compositeIndexColumns() const;

    // The column of attribute 0-19 (every table knows all twenty); a null string above 19.
    static QString columnForFSItemAttribute(quint32 attribute);
    // table name + "." + column of attribute 0-19; a null string above 19.
    QString prefixedColumnForFSItemAttribute(quint32 attribute) const;
    // The columns (and their kinds) of (attributes AND columnMask()), in attribute order.
    QStringList columnsForFSItemAttributes(quint32 attributes) const;
    QList<ColumnKind> dataTypesForFSItemAttributes(quint32 attributes) const;
    // The same for the item's changed-column flags.
    QStringList columnsForRow(const TLFSItem &item) const { return columnsForFSItemAttributes(item.updateFlags()); }
    QList<ColumnKind> dataTypesForRow(const TLFSItem &item) const { return dataTypesForFSItemAttributes(item.updateFlags()); }
    // The values of every column of the class, in columns() order.
    QVariantList allValuesForRow(const TLFSItem &item) const { return valuesForAttributes(item, _schema.mask); }
    // The values of columnsForRow(item), in that order.
    QVariantList valuesForRow(const TLFSItem &item) const { return valuesForAttributes(item, item.updateFlags() & _schema.mask); }

    // A new item of the class's kind with every stored column the row holds.
    TLFSItemPtr fsItemWithRow(const ResultRow &row) const { return fsItemWithRow(row, kAllAttributes); }
    // The same, reading of the shared attributes 0-10 only those in attributes; the parent id
    // is always set (0 for a half not read), and the class's own columns are read whenever the
    // row holds them.
    TLFSItemPtr fsItemWithRow(const ResultRow &row, quint32 attributes) const;
    // True when the item is of the class's kind.
    virtual bool holdsItem(const TLFSItem &item) const = 0;

    // The difference between a table as it stands in a database and the class: every column of
    // columns() that crtColumns lacks goes to *columnsToAdd with its kind to *dataTypesToAdd,
    // in columns() order; every column of crtColumns that columns() lacks goes to *columnsToDrop,
    // except "ROWID". Names compare without ASCII letter case, as SQL names do. Kinds of columns
    // on both sides are not compared. Any out-list may be null.
    void updateStructInfo(const QStringList &crtColumns, const QList<ColumnKind> &crtDataTypes, QStringList *columnsToAdd,
                          QList<ColumnKind> *dataTypesToAdd, QStringList *columnsToDrop) const;
    // The value that fills a newly added column: the real 0 for "LastModifiedDate", null (an
    // invalid QVariant) for every other column.
    static QVariant defaultColumnValue(const QString &column);

protected:
    using ColumnLists = std::pair<QStringList, QList<ColumnKind>>;
    // The class-wide data of one table class, built once per process.
    struct Schema {
        explicit Schema(quint32 columnMask);
        quint32 mask;
        QStringList columns;
        QList<ColumnKind> kinds;
        // [0] the "Backup" and "Deleted" lists, [1] the "Aux" lists.
        std::array<QStringList, 2> unique, nonunique, composite;
        // Partial lists by reduced attribute set; only grows.
        mutable std::mutex mutex;
        mutable QHash<quint32, ColumnLists> cache; // guarded by mutex
    };

    // Precondition: isTableType(type); the factories of the subclasses check it.
    TLFSItemTable(const QString &name, const QString &type, const Schema &schema);

    static ColumnKind kindForFSItemAttribute(quint32 attribute);
    // The values of the attributes of set (already reduced to the mask), in attribute order.
    virtual QVariantList valuesForAttributes(const TLFSItem &item, quint32 set) const = 0;
    virtual TLFSItemPtr newItem() const = 0;
    // Reads the class's own columns into an item of the class's kind.
    virtual void setOwnFields(TLFSItem &item, const ResultRow &row) const = 0;

    // Appends the value of a shared attribute 0-10 (3 excepted) of item.
    static void appendSharedValue(QVariantList &values, const TLFSItem &item, quint32 attribute);
    static QVariant textValue(const QString &text) { return text.isNull() ? QVariant() : QVariant(text); }
    // Sets the shared attributes of set (reduced to the mask) and the parent id.
    void setFSItem(TLFSItem &item, const ResultRow &row, quint32 set) const;
    // The row's value of attribute as an unsigned number; *present tells whether it held one.
    quint64 unsignedValue(const ResultRow &row, quint32 attribute, bool *present = nullptr) const;
    // Hi * 2^32 + Lo of two attributes; 0 for a half the row lacks.
    quint64 wideValue(const ResultRow &row, quint32 loAttribute, quint32 hiAttribute) const;
    // The row's value of attribute's column; an invalid QVariant when null or absent.
    const QVariant &attributeValue(const ResultRow &row, quint32 attribute) const;

private:
    // The row's index of each attribute's column (-1: absent). All rows of one result share their
    // column names, so the names are looked up once per result and table, not once per value.
    const std::array<int, kAttributeCount> &columnIndexes(const ResultRow &row) const;
    // Implicitly shared copies: cheap.
    ColumnLists listsForAttributes(quint32 attributes) const;

    QString _name;
    QString _type;
    bool _isAux;
    const Schema &_schema;
    QStringList _allColumnsPrefixed;
};
