/*
 * Builds the service's push packets: makePacket supplies a zeroed packet with its header filled,
 * and each function stores its fields past that header. Bytes not written stay zero, which is also
 * what terminates a drive name.
 */
#include "drive-service/common/Pushes.h"

#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"

#include <cstring>

namespace hvdm::push {

QByteArray driveInfo(std::uint32_t type, const DeviceInfoBlock &block)
{
    QByteArray packet = makePacket(type, 28 + DeviceInfoBlock::kSize);
    block.encode(packet.data() + 28);
    return packet;
}

QByteArray driveRemovedByName(const QByteArray &diskName)
{
    // The cut counts bytes, not characters, and bounds the packet at 29 + 255 = 284 bytes, where
    // 29 is the name's offset plus its final zero.
    const QByteArray name = diskName.left(255);
    std::uint32_t size = 29 + std::uint32_t(name.size());
    if (size == 32)
        ++size;
    QByteArray packet = makePacket(packet::DRMV, size);
    std::memcpy(packet.data() + 28, name.constData(), std::size_t(name.size()));
    return packet;
}

QByteArray driveRemovedByNode(std::uint32_t mainNodeId)
{
    QByteArray packet = makePacket(packet::DRMV, 32);
    storeField(packet.data(), 28, mainNodeId);
    return packet;
}

QByteArray status(std::uint32_t state, std::uint32_t value)
{
    QByteArray packet = makePacket(packet::STAT, 32);
    storeField(packet.data(), 24, value);
    storeField(packet.data(), 28, state);
    return packet;
}

} // namespace hvdm::push
