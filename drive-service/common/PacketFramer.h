#pragma once

#include "drive-service/common/PacketHeader.h"

#include <QByteArray>

#include <cstddef>

namespace hvdm {

// The most drives a packet describes, and so the largest legal packet: an ADSK of 100 drives
// (24 + 100 × 852 = 85,224 bytes). No request or reply is larger.
constexpr std::uint32_t kMaximumDrives = 100;
constexpr std::uint32_t kLargestPacket = kPacketHeaderSize + kMaximumDrives * 852;

// Cuts a byte stream from one connection into whole packets, each as long as its header's size
// field says (the header included, for every type). Used by the service on every connection and by
// the application's client on its two.
//
// A stream that starts a packet with another magic word, or whose size field is below the header's
// 24 bytes or above the largest legal packet, is broken: nothing after it can be framed, and the
// owner closes the connection. The buffer never holds more than the largest legal packet: feed at
// most room() bytes at a time and take the packets out before feeding more.
//
// Not thread-safe; one framer per connection, used by the thread that reads it.
class PacketFramer {
public:
    enum class Next {
        NeedMore,  // no whole packet at the front yet
        Packet,    // *packet holds the next packet, now removed from the buffer
        BadMagic,  // the front does not start with 'HVPM'
        BadSize,   // the front's size field is below 24 or above the largest packet
    };

    explicit PacketFramer(std::uint32_t largestPacket = kLargestPacket);

    // How many more bytes the buffer may take.
    std::size_t room() const { return std::size_t(_largest) - std::size_t(_buffer.size()); }
    // Appends at most room() bytes of data; answers how many it took.
    std::size_t append(const char *data, std::size_t size);
    Next next(QByteArray *packet);
    std::size_t buffered() const { return std::size_t(_buffer.size()); }

private:
    std::uint32_t _largest;
    QByteArray _buffer;
};

} // namespace hvdm
