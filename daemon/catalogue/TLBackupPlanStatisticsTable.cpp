#include "daemon/catalogue/TLBackupPlanStatisticsTable.h"

#include "platform/core/Clock.h"
#include "platform/core/Identifiers.h"

const QStringList &TLBackupPlanStatisticsTable::columns()
{
    static const QStringList names = {QStringLiteral("LastUpdateTime"), QStringLiteral("StoredFilesCount"),
                                      QStringLiteral("StoredFilesBytesLo"), QStringLiteral("StoredFilesBytesHi")};
    return names;
}

const QList<TLBackupPlanStatisticsTable::ColumnKind> &TLBackupPlanStatisticsTable::dataTypes()
{
    static const QList<ColumnKind> kinds(4, ColumnKind::Number);
    return kinds;
}

QList<catalogue::storage::Column> TLBackupPlanStatisticsTable::columnDefinitions()
{
    QList<catalogue::storage::Column> definitions;
    for (const QString &column : columns())
        definitions.append({column, ColumnKind::Number});
    return definitions;
}

QVariantList TLBackupPlanStatisticsTable::valuesForRow(const TLBackupPlanProperties &properties) const
{
    const QDateTime lastUpdate =
        properties.lastUpdateTime().isValid() ? properties.lastUpdateTime() : platform::systemClock().now();
    const quint64 bytes = properties.storedFilesBytes();
    return {QVariant(platform::secondsSinceReferenceDate(lastUpdate)), QVariant(properties.storedFilesCount()),
            QVariant(static_cast<quint32>(bytes)), QVariant(static_cast<quint32>(bytes >> 32))};
}

void TLBackupPlanStatisticsTable::setupStatistics(TLBackupPlanProperties &properties,
                                                  const catalogue::storage::ResultRow &row) const
{
    const QString prefix = _name + u'.';
    const QVariant lastUpdate = row.value(prefix + columns().at(0));
    if (lastUpdate.isValid())
        properties.setLastUpdateTime(platform::dateFromSecondsSinceReferenceDate(lastUpdate.toDouble()));
    const QVariant count = row.value(prefix + columns().at(1));
    if (count.isValid())
        properties.setStoredFilesCount(static_cast<quint32>(count.toLongLong()));
    const auto lo = static_cast<quint32>(row.value(prefix + columns().at(2)).toLongLong());
    const auto hi = static_cast<quint32>(row.value(prefix + columns().at(3)).toLongLong());
    properties.setStoredFilesBytes((static_cast<quint64>(hi) << 32) | lo);
}
