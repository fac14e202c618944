/*
 * Turns packet headers into bytes and back, and hands out packet ids. Each of the six fields is
 * copied at a fixed offset, so read and write must keep the same list of offsets. makePacket goes
 * through InitPacketHeader, which draws on the process-wide id counter only when its caller asks
 * for an id.
 */
#include "drive-service/common/PacketHeader.h"

#include "drive-service/common/ByteFields.h"

#include <atomic>
#include <cassert>

namespace hvdm {

namespace {
std::atomic<std::uint32_t> gNextPacketId{1};
}

QString fourCharCodeText(std::uint32_t code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((code >> shift) & 0xFF);
        // One unprintable byte turns the whole code into hexadecimal: 0x41420001 gives
        // "0x41420001", not "AB" followed by digits.
        if (c < 0x20 || c > 0x7E)
            return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
        text.append(QLatin1Char(c));
    }
    return text;
}

PacketHeader PacketHeader::read(const void *packet)
{
    PacketHeader header;
    header.magic = loadField<std::uint32_t>(packet, 0);
    header.argument1 = loadField<std::uint32_t>(packet, 4);
    header.argument2 = loadField<std::uint32_t>(packet, 8);
    header.type = loadField<std::uint32_t>(packet, 12);
    header.id = loadField<std::uint32_t>(packet, 16);
    header.size = loadField<std::uint32_t>(packet, 20);
    return header;
}

void PacketHeader::write(void *packet) const
{
    storeField(packet, 0, magic);
    storeField(packet, 4, argument1);
    storeField(packet, 8, argument2);
    storeField(packet, 12, type);
    storeField(packet, 16, id);
    storeField(packet, 20, size);
}

std::uint32_t nextPacketId()
{
    std::uint32_t id = gNextPacketId.load(std::memory_order_relaxed);
    std::uint32_t following;
    // When another thread takes id first, the failed exchange reloads id, so the successor must be
    // worked out again on each turn. Relaxed order is enough because the counter guards no other
    // data.
    do {
        following = id == 0xFFFFFFFFu ? 1 : id + 1;
    } while (!gNextPacketId.compare_exchange_weak(id, following, std::memory_order_relaxed));
    return id;
}

void setNextPacketIdForTesting(std::uint32_t next) { gNextPacketId.store(next == 0 ? 1 : next); }

void InitPacketHeader(void *packet, std::uint32_t type, std::uint32_t size, std::uint32_t argument1,
                      std::uint32_t argument2, bool makeId)
{
    assert(size >= kPacketHeaderSize);
    PacketHeader header;
    header.argument1 = argument1;
    header.argument2 = argument2;
    header.type = type;
    header.size = size;
    // A packet with id 0 leaves the counter untouched, so it uses up no number.
    header.id = makeId ? nextPacketId() : 0;
    header.write(packet);
}

QByteArray makePacket(std::uint32_t type, std::uint32_t size)
{
    QByteArray packet(int(size), '\0');
    InitPacketHeader(packet.data(), type, size, 0, 0, false);
    return packet;
}

} // namespace hvdm
