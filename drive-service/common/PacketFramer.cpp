/*
 * Cuts a byte stream into whole packets: append buffers what fits, and next removes one packet per
 * call from the front.
 */
#include "drive-service/common/PacketFramer.h"

#include <algorithm>

namespace hvdm {

PacketFramer::PacketFramer(std::uint32_t largestPacket)
    : _largest(std::max(largestPacket, kPacketHeaderSize))
{
}

std::size_t PacketFramer::append(const char *data, std::size_t size)
{
    const std::size_t taken = std::min(size, room());
    _buffer.append(data, qsizetype(taken));
    // May be less than size; the caller still holds the rest.
    return taken;
}

PacketFramer::Next PacketFramer::next(QByteArray *packet)
{
    if (std::size_t(_buffer.size()) < kPacketHeaderSize)
        return Next::NeedMore;
    const PacketHeader header = PacketHeader::read(_buffer.constData());
    // A bad header stays buffered, so calling again gives the same result.
    if (header.magic != kPacketMagic)
        return Next::BadMagic;
    // Checked before waiting for the body, so an oversized packet is refused from its header
    // alone.
    if (header.size < kPacketHeaderSize || header.size > _largest)
        return Next::BadSize;
    if (std::size_t(_buffer.size()) < header.size)
        return Next::NeedMore;
    *packet = _buffer.left(qsizetype(header.size));
    _buffer.remove(0, qsizetype(header.size));
    return Next::Packet;
}

} // namespace hvdm
