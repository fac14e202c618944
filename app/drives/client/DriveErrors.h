#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>

// The caller's error dictionary of a drive operation and the line logged when one fails.
//
// A drive reply's result word packs the drive's answer: SCSI status in bits 0 to 7, sense key in
// 8 to 15, ASC in 16 to 23, ASCQ in 24 to 31; 0 is success, and the service answers -1 (every
// byte 0xFF) for some requests naming no drive. An exchange that failed on the socket is entered
// as that -1 too, with the system error number beside it, so that no reader of "SCSIStatus" takes
// a lost connection for success.
namespace hvapp {

inline QString scsiStatusKey() { return QStringLiteral("SCSIStatus"); }
inline QString scsiSenseKeyKey() { return QStringLiteral("SCSISenseKey"); }
inline QString scsiASCKey() { return QStringLiteral("SCSIASC"); }
inline QString scsiASCQKey() { return QStringLiteral("SCSIASCQ"); }
inline QString exchangeErrorKey() { return QStringLiteral("ExchangeError"); }

// Sets the four entries from the result word, each an unsigned byte, and removes "ExchangeError".
void setDriveErrorEntries(QVariantMap &error, std::int32_t result);
// An exchange that failed on the socket (systemError: the errno, 32 for a closed peer).
void setExchangeFailure(QVariantMap &error, int systemError);

// "SCSI Error during <operation>\n\tResult = <exchange result> SCSI Status = ..." with the four
// bytes in hexadecimal, as every failed operation logs it.
QString scsiErrorLine(const QString &operation, int exchangeResult, std::int32_t result);

} // namespace hvapp
