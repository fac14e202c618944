#pragma once

#include "daemon/catalogue/storage/Column.h"
#include "daemon/catalogue/storage/ResultRow.h"
#include "engine/model/plans/TLBackupPlanProperties.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

// The catalogue's "Statistics" table: one row (row identifier 1) of the plan's stored-file
// statistics. Columns, all numbers, in this order: "LastUpdateTime" (a real number of seconds
// since 2001-01-01 00:00:00 GMT), "StoredFilesCount" (unsigned 32-bit), "StoredFilesBytesLo"
// and "StoredFilesBytesHi" (the halves of the 64-bit stored byte count).
//
// Holds no rows and runs no statements. Immutable; usable from any thread.
class TLBackupPlanStatisticsTable {
public:
    using ColumnKind = catalogue::storage::ColumnKind;

    explicit TLBackupPlanStatisticsTable(const QString &name) : _name(name) {}
    static std::unique_ptr<TLBackupPlanStatisticsTable> tableWithName(const QString &name)
    {
        return std::make_unique<TLBackupPlanStatisticsTable>(name);
    }

    const QString &name() const { return _name; }
    static const QStringList &columns();
    static const QList<ColumnKind> &dataTypes();
    static QList<catalogue::storage::Column> columnDefinitions();

    // The four values of the row, in column order. A properties object without a last update
    // time gives the current time.
    QVariantList valuesForRow(const TLBackupPlanProperties &properties) const;
    // Sets the last update time and the stored file count when the row holds them (not null),
    // and the stored byte count always (a missing half counts as 0). Counters never read below
    // zero: a negative count or half reads as 0 (a negative high half makes the byte count 0),
    // and a value past 32 bits as 0xFFFFFFFF.
    void setupStatistics(TLBackupPlanProperties &properties, const catalogue::storage::ResultRow &row) const;

private:
    QString _name;
};
