/*
 * Splits a drive's packed result word into the entries of an error dictionary and into a log line,
 * both through resultByte.
 */
#include "app/drives/client/DriveErrors.h"

namespace hvapp {

namespace {

// For 0x00240502 the indexes 0 to 3 give 0x02, 0x05, 0x24 and 0x00.
unsigned resultByte(std::int32_t result, int index) { return (std::uint32_t(result) >> (8 * index)) & 0xFF; }

} // namespace

void setDriveErrorEntries(QVariantMap &error, std::int32_t result)
{
    error.insert(scsiStatusKey(), resultByte(result, 0));
    error.insert(scsiSenseKeyKey(), resultByte(result, 1));
    error.insert(scsiASCKey(), resultByte(result, 2));
    error.insert(scsiASCQKey(), resultByte(result, 3));
    // A dictionary used again would otherwise keep the socket error of an earlier exchange.
    error.remove(exchangeErrorKey());
}

void setExchangeFailure(QVariantMap &error, int systemError)
{
    // This must come first, since it removes the entry inserted next.
    setDriveErrorEntries(error, -1);
    error.insert(exchangeErrorKey(), systemError);
}

QString scsiErrorLine(const QString &operation, int exchangeResult, std::int32_t result)
{
    const auto hex = [result](int index) { return QString::number(resultByte(result, index), 16).toUpper(); };
    // One arg call fills all places in a single pass, so a "%2" inside operation stays as it is.
    return QStringLiteral("SCSI Error during %1\n\tResult = %2 SCSI Status = %3 SCSI Sense Key = %4 ASC = %5 ASCQ = %6")
        .arg(operation, QString::number(exchangeResult), hex(0), hex(1), hex(2), hex(3));
}

} // namespace hvapp
