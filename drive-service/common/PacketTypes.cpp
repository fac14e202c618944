/*
 * Sorts packet types into drive requests and erase requests by comparing the code with fixed
 * lists; the lists do not overlap, and an unlisted type answers false to both.
 */
#include "drive-service/common/PacketTypes.h"

#include <algorithm>
#include <array>

namespace hvdm::packet {

bool isDriveRequest(std::uint32_t type)
{
    static constexpr std::array kDriveRequests{EARM, EDAR, EULC, ECPW, ERSK, ESTS, HSCP, HSRD, HSWR, DLBL, SCSI, DSST,
                                               DEST, DABT, DGSD, DGSS, GSLT, SSLT, GDMO, SDMO, GCDS, SCDS, CDDS};
    return std::find(kDriveRequests.begin(), kDriveRequests.end(), type) != kDriveRequests.end();
}

bool isEraseRequest(std::uint32_t type) { return type == FFAT || type == FHFS || type == SFAT || type == SHFS; }

} // namespace hvdm::packet
