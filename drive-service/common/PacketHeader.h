#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The 24-byte header that starts every packet between the drive service and its client:
//
//   offset 0  magic 'HVPM'   offset 4  argument 1   offset 8  argument 2
//   offset 12 type           offset 16 id           offset 20 size (whole packet, header included)
//
// Every field is an unsigned 32-bit number in the machine's byte order. A four-character code is
// the number whose most significant byte is its first character.
namespace hvdm {

constexpr std::uint32_t fourCharCode(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16)
        | (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

// "ADSK" for 0x4144534B; four hexadecimal digits' worth for codes that are not printable.
QString fourCharCodeText(std::uint32_t code);

constexpr std::uint32_t kPacketMagic = fourCharCode("HVPM");
constexpr std::uint32_t kPacketHeaderSize = 24;

struct PacketHeader {
    std::uint32_t magic = kPacketMagic;
    std::uint32_t argument1 = 0;
    std::uint32_t argument2 = 0;
    std::uint32_t type = 0;
    std::uint32_t id = 0;
    std::uint32_t size = kPacketHeaderSize;

    // Reads the first 24 bytes of packet; the caller guarantees they are there.
    static PacketHeader read(const void *packet);
    void write(void *packet) const;
};

// The id counter of packets that ask for one: 1, 2, 3, ... and after 0xFFFFFFFF on with 1, never
// 0. Process-wide and thread-safe.
std::uint32_t nextPacketId();
// Tests set the counter's next value (0 is taken as 1).
void setNextPacketIdForTesting(std::uint32_t next);

// Fills the header at the start of packet (which has room for it): magic, the two arguments,
// type, size, and either the counter's next id (makeId) or 0. Every packet the service builds
// itself carries id 0. A size below 24 is a programming error (asserted).
void InitPacketHeader(void *packet, std::uint32_t type, std::uint32_t size, std::uint32_t argument1,
                      std::uint32_t argument2, bool makeId);

// A zero-filled packet of size bytes whose header is filled as InitPacketHeader does with id 0.
QByteArray makePacket(std::uint32_t type, std::uint32_t size);

} // namespace hvdm
