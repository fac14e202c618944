#include "daemon/catalogue/TLBackupPlanStatisticsTable.h"

#include "platform/core/Clock.h"
#include "platform/core/Identifiers.h"

#include <algorithm>

namespace {

// A stored counter as an unsigned 32-bit number. A value below zero (written by hand or by an
// older build that stored a difference) reads as 0 and one past 32 bits as the largest, instead
// of wrapping around into a huge or a tiny count.
quint32 counterValue(const QVariant &value)
{
    constexpr qint64 kMax = 0xFFFFFFFF;
    if (value.typeId() == QMetaType::Double) {
        const double number = value.toDouble();
        if (!(number > 0)) // also NaN
            return 0;
        return number >= static_cast<double>(kMax) ? static_cast<quint32>(kMax) : static_cast<quint32>(number);
    }
    return static_cast<quint32>(std::clamp<qint64>(value.toLongLong(), 0, kMax));
}

} // namespace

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
        properties.setStoredFilesCount(counterValue(count));
    // A byte count below zero reads as 0 as a whole, not as a huge high half.
    const QVariant loValue = row.value(prefix + columns().at(2));
    const QVariant hiValue = row.value(prefix + columns().at(3));
    if (hiValue.toDouble() < 0) {
        properties.setStoredFilesBytes(0);
        return;
    }
    const quint32 lo = counterValue(loValue);
    const quint32 hi = counterValue(hiValue);
    properties.setStoredFilesBytes((static_cast<quint64>(hi) << 32) | lo);
}
