/*
 * Packs a command's outcome into one failure word and builds sense data in the same byte layout:
 * status 2, key 5 and code 0x24 pack to 0x00240502.
 */
#include "drive-service/devices/DriveTransport.h"

namespace hvdm {

std::int32_t DriveOutcome::packedError() const
{
    const std::uint32_t word = std::uint32_t(std::uint8_t(taskStatus)) | (std::uint32_t(sense[2]) << 8)
        | (std::uint32_t(sense[12]) << 16) | (std::uint32_t(sense[13]) << 24);
    return std::int32_t(word);
}

std::array<std::uint8_t, 18> makeSense(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq)
{
    std::array<std::uint8_t, 18> sense{};
    sense[0] = 0x70;
    sense[2] = senseKey;
    // Ten more bytes follow byte 7, which makes 18.
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

} // namespace hvdm
