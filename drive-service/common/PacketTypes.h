#pragma once

#include "drive-service/common/PacketHeader.h"

#include <cstdint>

// The packet types of the drive service and the layouts they share.
namespace hvdm::packet {

constexpr std::uint32_t DSKC = fourCharCode("DSKC");
constexpr std::uint32_t ADSK = fourCharCode("ADSK");
constexpr std::uint32_t ODSK = fourCharCode("ODSK");
constexpr std::uint32_t INFO = fourCharCode("INFO");
constexpr std::uint32_t LSTN = fourCharCode("LSTN");
constexpr std::uint32_t EARM = fourCharCode("EARM");
constexpr std::uint32_t EDAR = fourCharCode("EDAR");
constexpr std::uint32_t EULC = fourCharCode("EULC");
constexpr std::uint32_t ECPW = fourCharCode("ECPW");
constexpr std::uint32_t ERSK = fourCharCode("ERSK");
constexpr std::uint32_t ESTS = fourCharCode("ESTS");
constexpr std::uint32_t HSCP = fourCharCode("HSCP");
constexpr std::uint32_t HSRD = fourCharCode("HSRD");
constexpr std::uint32_t HSWR = fourCharCode("HSWR");
constexpr std::uint32_t DLBL = fourCharCode("DLBL");
constexpr std::uint32_t SCSI = fourCharCode("SCSI");
constexpr std::uint32_t DSST = fourCharCode("DSST");
constexpr std::uint32_t DEST = fourCharCode("DEST");
constexpr std::uint32_t DABT = fourCharCode("DABT");
constexpr std::uint32_t DGSD = fourCharCode("DGSD");
constexpr std::uint32_t DGSS = fourCharCode("DGSS");
constexpr std::uint32_t GSLT = fourCharCode("GSLT");
constexpr std::uint32_t SSLT = fourCharCode("SSLT");
constexpr std::uint32_t GDMO = fourCharCode("GDMO");
constexpr std::uint32_t SDMO = fourCharCode("SDMO");
constexpr std::uint32_t GCDS = fourCharCode("GCDS");
constexpr std::uint32_t SCDS = fourCharCode("SCDS");
constexpr std::uint32_t CDDS = fourCharCode("CDDS");
constexpr std::uint32_t FFAT = fourCharCode("FFAT");
constexpr std::uint32_t FHFS = fourCharCode("FHFS");
constexpr std::uint32_t SFAT = fourCharCode("SFAT");
constexpr std::uint32_t SHFS = fourCharCode("SHFS");
constexpr std::uint32_t DNEW = fourCharCode("DNEW");
constexpr std::uint32_t UDSK = fourCharCode("UDSK");
constexpr std::uint32_t DRMV = fourCharCode("DRMV");
constexpr std::uint32_t STAT = fourCharCode("STAT");

// Reply types of DSKC and of the drive descriptions (ADSK, ODSK).
constexpr std::uint32_t kCountReplyType = 1;
constexpr std::uint32_t kInfoReplyType = 2;

// The drive name field of drive requests: offsets 24 to 279, zero-terminated UTF-8.
constexpr std::uint32_t kNameOffset = 24;
constexpr std::uint32_t kNameWidth = 256;
constexpr std::uint32_t kNameRequestSize = kNameOffset + kNameWidth; // 280
// The result word of drive replies.
constexpr std::uint32_t kResultOffset = 24;
constexpr std::uint32_t kLongestKey = 32;

// The STAT value an erase request gets when its caller was not authorised: nothing started.
// Every step's own values are small (0 to 5); this one is ours and no step sends it.
constexpr std::uint32_t kEraseRefusedValue = 0x100;
constexpr std::uint32_t kEraseEndState = 13;

// Whether a type is a drive request, executed only with a header id of 0.
bool isDriveRequest(std::uint32_t type);
// Whether a type is one of the four erase requests.
bool isEraseRequest(std::uint32_t type);

} // namespace hvdm::packet
