#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Integer fields of the drive service's packets, read and written at explicit byte offsets in the
// machine's own byte order (both ends of the socket run on one machine). No packed structs: the
// layouts are fixed by offset, and an access never assumes alignment.
namespace hvdm {

template <typename T>
inline T loadField(const void *packet, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char *>(packet) + offset, sizeof value);
    return value;
}

template <typename T>
inline void storeField(void *packet, std::size_t offset, T value)
{
    std::memcpy(static_cast<unsigned char *>(packet) + offset, &value, sizeof value);
}

// Big-endian fields of the drives' own pages and command blocks.
inline std::uint32_t loadBig32(const std::uint8_t *bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) | bytes[3];
}

inline void storeBig32(std::uint8_t *bytes, std::uint32_t value)
{
    bytes[0] = std::uint8_t(value >> 24);
    bytes[1] = std::uint8_t(value >> 16);
    bytes[2] = std::uint8_t(value >> 8);
    bytes[3] = std::uint8_t(value);
}

inline std::uint16_t loadBig16(const std::uint8_t *bytes) { return std::uint16_t((bytes[0] << 8) | bytes[1]); }

} // namespace hvdm
