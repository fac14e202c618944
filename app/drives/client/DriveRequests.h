#pragma once

#include "app/drives/client/DriveKey.h"
#include "app/drives/client/HandyStoreBlock.h"
#include "drive-service/common/PacketHeader.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// The drive requests the client sends on its command connection and the checks of their
// fixed-size replies. Pure builders: each answers a zero-filled packet of the request's size, with
// both header arguments and the id 0, the drive's identifier (whole-disk name or serial number) as
// UTF-8 at offset 24 in a 256-byte field, and the request's own payload from offset 280.
//
// A builder answers an empty packet, and nothing is to be sent, when the identifier is empty, holds
// a zero byte or takes more than 255 bytes (cut, it could name another drive), or when the type is
// not one the builder makes. Packets that carry keys are wiped by the sender once sent
// (wipeDriveRequest).
namespace hvapp {

// "EARM" (set), "EDAR" (remove), "EULC" (unlock), 316 bytes: key length 32 at 280, the key at 281.
QByteArray keyRequest(std::uint32_t type, const QString &driveName, const DriveKey &key);
// "ECPW", 348 bytes: key length 32 at 280, the old key at 281, the new key at 313.
QByteArray changePasswordRequest(const QString &driveName, const DriveKey &oldKey, const DriveKey &newKey);
// "ERSK", 284 bytes: the key-reset value at 280.
QByteArray resetKeyRequest(const QString &driveName, std::uint32_t value);
// "HSRD", 288 bytes: the block number at 284.
QByteArray blockReadRequest(const QString &driveName, std::uint32_t blockNumber);
// "HSWR", 800 bytes: the block number at 284, the block at 288.
QByteArray blockWriteRequest(const QString &driveName, std::uint32_t blockNumber, const HandyStoreBlock &block);
// "DLBL", 312 bytes: the segment codes of the text's first 16 positions at 280, blank past its end.
QByteArray labelRequest(const QString &driveName, const QString &text);
// "SDMO", "SSLT", "SCDS", 288 bytes: one byte at 284.
QByteArray byteSettingRequest(std::uint32_t type, const QString &driveName, std::uint8_t value);
// "GDMO", "GSLT", "GCDS", "CDDS" and the self-test and SMART requests ("DSST", "DEST", "DABT",
// "DGSD", "DGSS"), 284 bytes, no payload.
QByteArray queryRequest(std::uint32_t type, const QString &driveName);
// "ESTS", 280 bytes: the header and the drive's identifier only.
QByteArray securityStatusRequest(const QString &driveName);
// "SCSI", 308 bytes: the command block at 280 (its first cdbLength bytes, at most 16; the rest
// 0), its length at 296, the direction at 300 (2: data from the drive) and the number of bytes
// expected at 304. Empty also for a command block longer than 16 bytes.
QByteArray passThroughRequest(const QString &driveName, const QByteArray &cdb, std::uint32_t direction,
                              std::uint32_t transferLength);
// The pass-through's data direction from the drive.
inline constexpr std::uint32_t kPassThroughFromDrive = 2;
// The least reply to "SCSI": result word, 18 bytes of sense data, the data length; data from 52.
inline constexpr std::uint32_t kPassThroughReplySize = 52;

// Overwrites a sent request with zeros (its key must not linger in freed memory).
void wipeDriveRequest(QByteArray &request);

// The size of the reply to a drive request whose reply has a fixed size; 0 for any other type.
std::uint32_t fixedReplySize(std::uint32_t requestType);
// Whether a reply's header answers a request of requestType: the magic, the same type and the
// reply's fixed size. Checked on the header alone, before the rest is read.
bool isReplyHeaderFor(std::uint32_t requestType, const hvdm::PacketHeader &header);
// Whether reply is a whole reply to a request of requestType (header as above, all its bytes).
bool isReplyFor(std::uint32_t requestType, const QByteArray &reply);
// The result word at 24 of a checked reply: SCSI status, sense key, ASC and ASCQ from the low byte
// up; 0 on success.
std::int32_t replyResult(const QByteArray &reply);
// The payload byte at 28 of a checked 32-byte reply ("GDMO", "GSLT", "GCDS", "CDDS").
std::uint8_t replyByte(const QByteArray &reply);
// The block at 28 of a checked "HSRD" reply.
HandyStoreBlock replyBlock(const QByteArray &reply);

// The sleep timer: the screens' index 0 to 5 is 10, 15, 30, 45, 90 or 0 (never) minutes; any
// other index sends 0. Back from the drive's minutes: 0 is 5, an unknown value 0.
std::uint8_t sleepTimerMinutes(int index);
int sleepTimerIndex(std::uint8_t minutes);
// The virtual-CD state sent: 1 for any state but 0.
std::uint8_t virtualCDStateByte(int state);

} // namespace hvapp
