/*
 * Converts between QDateTime and a fixed-point count of seconds since 1904, split into 16 high
 * bits, 32 low bits and a 16-bit fraction.
 */
#include "engine/model/base/TLDateUtilities.h"

using platform::fs::UTCDateTime;

const QDateTime &dateForJan1904()
{
    static const QDateTime reference(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC);
    return reference;
}

namespace TLDateUtilities {

QDateTime dateWithUTCDateTime(const UTCDateTime &dateTime)
{
    if (dateTime.isZero())
        return QDateTime();
    const qint64 seconds = qint64(dateTime.highSeconds) << 32 | dateTime.lowSeconds;
    return dateForJan1904().addSecs(seconds);
}

UTCDateTime toUTCDateTime(const QDateTime &date)
{
    UTCDateTime record;
    if (!date.isValid())
        return record;
    const qint64 ms = date.toMSecsSinceEpoch() - dateForJan1904().toMSecsSinceEpoch();
    if (ms < 0)
        return record;
    // Milliseconds to 1/65536 s, truncated; seconds beyond 48 bits do not fit the record.
    const qint64 whole = ms / 1000;
    if (whole >= (qint64(1) << 48)) {
        record.highSeconds = 0xFFFF;
        record.lowSeconds = 0xFFFFFFFF;
        record.fraction = 0xFFFF;
        return record;
    }
    // 1500 ms gives whole 1 and fraction 500 * 65536 / 1000 = 32768, so fixed is 0x18000:
    // highSeconds 0, lowSeconds 1, fraction 0x8000. The range check above keeps the shift from
    // losing bits, and the fraction tops out at 65470, so it cannot spill into the seconds.
    const quint64 fixed = quint64(whole) << 16 | quint64((ms % 1000) * 65536 / 1000);
    record.highSeconds = static_cast<quint16>(fixed >> 48);
    record.lowSeconds = static_cast<quint32>(fixed >> 16);
    record.fraction = static_cast<quint16>(fixed);
    return record;
}

} // namespace TLDateUtilities
