#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// The attached-drive record: the dictionary of one drive the service lists ("ADSK"), made from
// the 852 bytes of its DeviceInfoBlock. Pure; any thread.
//
//   "deviceBSDName" (0, 256)  "deviceCDBSDName" (256, 256)  "deviceName" (512, 256)
//   "deviceSerialNumber" (768, 17)  "devFRU1SN" (785, 21)  "devFRU2SN" (806, 21)   strings
//   "deviceCapacity" (828, u64)                                                   unsigned 64-bit
//   "deviceStatus" (836, 4 bytes)                            4 characters, Mac OS Roman
//   "deviceConfig" (840, u32), "devInterface" (844, u32)                          unsigned 32-bit
//   "devProductID" (848, i16), "deviceFirmwareVersion" (850, i16)                 signed, extended
//
// A text field ends at its first zero byte, or at the end of its field when it has none. Bytes
// that are not UTF-8 become replacement characters: these texts are names and keys, never paths.
namespace hvapp {

inline constexpr int kDeviceInfoBlockSize = 852;

// The record of the block at bytes (kDeviceInfoBlockSize bytes).
QVariantMap attachedDiskRecord(const char *bytes);

// Each byte one character of the Mac OS Roman character set (ICU's "macintosh" converter), zero
// bytes included: as many characters as bytes.
QString macRomanText(const QByteArray &bytes);

} // namespace hvapp
