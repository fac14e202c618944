#pragma once

#include "daemon/catalogue/storage/Column.h"
#include "daemon/catalogue/storage/ResultRow.h"
#include "engine/model/base/TLErrorInfo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

// The catalogue's "FailedTransfers" table: one row per source file whose transfer failed.
// Columns, both text, in this order: "Path" (the absolute source path) and "ErrInfo" (the error
// record without its path, as an XML property list of its dictionary form).
//
// Holds no rows and runs no statements. Immutable; usable from any thread. Failures to write
// or read the property list are logged and raised as kTLFailedTransfersTableException.
class TLFailedTransfersTable {
public:
    using ColumnKind = catalogue::storage::ColumnKind;

    explicit TLFailedTransfersTable(const QString &name) : _name(name) {}
    static std::unique_ptr<TLFailedTransfersTable> tableWithName(const QString &name)
    {
        return std::make_unique<TLFailedTransfersTable>(name);
    }

    const QString &name() const { return _name; }
    static const QStringList &columns();
    static const QList<ColumnKind> &dataTypes();
    static QList<catalogue::storage::Column> columnDefinitions();
    static QString errInfoColumnName() { return QStringLiteral("ErrInfo"); }
    static QString pathColumnName() { return QStringLiteral("Path"); }

    // The two values of a record's row: its path (null when it has none) and the XML text of
    // its dictionary form without the path. The record is left as it was.
    QVariantList valuesForRow(const TLErrorInfo &errInfo) const;
    // The record a row holds, its path set from "Path".
    TLErrorInfo errInfoWithRow(const catalogue::storage::ResultRow &row) const;

private:
    QString _name;
};
