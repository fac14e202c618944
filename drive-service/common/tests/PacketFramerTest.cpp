/*
 * Checks the packet layer from raw stream to finished push: framing, header ids, the drive-removed
 * packets and the drive description block. The tests build packets with the same helpers the
 * service uses, then compare results with literal sizes, offsets and values, so a change of layout
 * shows here. The id counter is shared by the whole process, so the test that reads it sets it
 * first.
 */
#include "drive-service/common/ByteFields.h"
#include "drive-service/common/DeviceInfoBlock.h"
#include "drive-service/common/PacketFramer.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/common/Pushes.h"

#include <gtest/gtest.h>

using namespace hvdm;

namespace {

// Fills only the bytes after the header, so the size field the framer relies on stays intact;
// different fill characters make mixed-up packets visible.
QByteArray packetOf(std::uint32_t type, std::uint32_t size, char fill = 'x')
{
    QByteArray packet = makePacket(type, size);
    for (std::uint32_t i = kPacketHeaderSize; i < size; ++i)
        packet[i] = fill;
    return packet;
}

} // namespace

TEST(PacketFramerTest, CutsAStreamIntoPacketsWhateverTheReadsLookLike)
{
    const QByteArray first = packetOf(packet::ESTS, 280, 'a');
    const QByteArray second = packetOf(packet::DSKC, 28, 'b');
    // The stream is 280 + 28 = 308 bytes. Chunks of 7 split even the 24-byte header, which is
    // complete only after the fourth append; chunks of 140 split the first packet in half.
    const QByteArray stream = first + second;
    // Fed one byte at a time, in two halves, and whole: the same two packets, each once.
    for (const int chunk : {1, 7, 140, 308, int(stream.size())}) {
        PacketFramer framer;
        QList<QByteArray> packets;
        for (qsizetype at = 0; at < stream.size(); at += chunk) {
            const QByteArray piece = stream.mid(at, chunk);
            ASSERT_EQ(framer.append(piece.constData(), std::size_t(piece.size())), std::size_t(piece.size()));
            QByteArray packet;
            // One append can complete more than one packet, as the 308-byte chunk does, so packets
            // are taken until next answers something else. This also frees the room the next
            // append needs.
            while (framer.next(&packet) == PacketFramer::Next::Packet)
                packets.append(packet);
        }
        ASSERT_EQ(packets.size(), 2) << "chunk " << chunk;
        EXPECT_EQ(packets.at(0), first);
        EXPECT_EQ(packets.at(1), second);
        EXPECT_EQ(framer.buffered(), 0u);
    }
}

TEST(PacketFramerTest, BrokenStreamsAreRecognisedAtTheirHeader)
{
    struct Case {
        const char *name;
        std::uint32_t magic;
        std::uint32_t size;
        PacketFramer::Next expected;
    };
    // Only a 24-byte header is fed in each case. The largest legal size is therefore accepted but
    // still lacks 85,224 - 24 = 85,200 bytes, while a size of 24 is already a whole packet.
    const Case cases[] = {
        {"another magic word", fourCharCode("HVPX"), 28, PacketFramer::Next::BadMagic},
        {"size below the header", kPacketMagic, 23, PacketFramer::Next::BadSize},
        {"size zero", kPacketMagic, 0, PacketFramer::Next::BadSize},
        {"one byte above the largest packet", kPacketMagic, kLargestPacket + 1, PacketFramer::Next::BadSize},
        {"the largest packet", kPacketMagic, kLargestPacket, PacketFramer::Next::NeedMore},
        {"a header alone", kPacketMagic, 24, PacketFramer::Next::Packet},
    };
    for (const Case &c : cases) {
        PacketFramer framer;
        QByteArray header(24, '\0');
        // The header is written directly because InitPacketHeader sets the right magic word itself
        // and asserts that the size is at least 24, so it could not produce the broken cases.
        PacketHeader fields;
        fields.magic = c.magic;
        fields.type = packet::DSKC;
        fields.size = c.size;
        fields.write(header.data());
        framer.append(header.constData(), 24);
        QByteArray packet;
        EXPECT_EQ(framer.next(&packet), c.expected) << c.name;
    }
}

TEST(PacketFramerTest, NeverHoldsMoreThanTheLargestPacket)
{
    PacketFramer framer;
    const QByteArray big = packetOf(packet::ADSK, kLargestPacket);
    const QByteArray stream = big + big;
    // Of the 170,448 bytes offered, append takes the first 85,224 and reports that count; the
    // caller has to offer the rest again once a packet is taken out.
    EXPECT_EQ(framer.append(stream.constData(), std::size_t(stream.size())), std::size_t(kLargestPacket));
    EXPECT_EQ(framer.room(), 0u);
    QByteArray packet;
    ASSERT_EQ(framer.next(&packet), PacketFramer::Next::Packet);
    EXPECT_EQ(packet.size(), qsizetype(kLargestPacket));
    EXPECT_EQ(framer.room(), std::size_t(kLargestPacket));
}

TEST(PacketHeaderTest, IdsCountFromOneAndSkipZeroWhenTheyWrap)
{
    // Earlier users of the counter in this process would otherwise decide which id comes first.
    setNextPacketIdForTesting(1);
    QByteArray packet(28, '\0');
    InitPacketHeader(packet.data(), packet::DSKC, 28, 0, 0, true);
    EXPECT_EQ(PacketHeader::read(packet.constData()).id, 1u);
    InitPacketHeader(packet.data(), packet::DSKC, 28, 0, 0, true);
    EXPECT_EQ(PacketHeader::read(packet.constData()).id, 2u);
    // The value set is itself handed out next; the one after it wraps to 1 because 0 marks a
    // packet without an id.
    setNextPacketIdForTesting(0xFFFFFFFF);
    EXPECT_EQ(nextPacketId(), 0xFFFFFFFFu);
    EXPECT_EQ(nextPacketId(), 1u);
    // The same buffer still holds id 2 from before, so reading 0 afterwards shows that the id is
    // overwritten rather than left alone.
    InitPacketHeader(packet.data(), packet::DSKC, 28, 7, 9, false);
    const PacketHeader header = PacketHeader::read(packet.constData());
    EXPECT_EQ(header.id, 0u);
    EXPECT_EQ(header.argument1, 7u);
    EXPECT_EQ(header.argument2, 9u);
    // The header's bytes: 'HVPM' as a number in the machine's order.
    EXPECT_EQ(loadField<std::uint32_t>(packet.constData(), 0), 0x4856504Du);
    EXPECT_EQ(fourCharCodeText(packet::ADSK), QStringLiteral("ADSK"));
}

TEST(PushesTest, TheTwoDriveRemovedFormsNeverShareASize)
{
    EXPECT_EQ(push::driveRemovedByNode(0x01230000).size(), 32);
    EXPECT_EQ(loadField<std::uint32_t>(push::driveRemovedByNode(0x01230000).constData(), 28), 0x01230000u);
    // "sdb" would give 29 + 3 = 32 bytes: one more zero byte tells it from the node-id form.
    const QByteArray shortName = push::driveRemovedByName("sdb");
    EXPECT_EQ(shortName.size(), 33);
    // The five bytes are the name, its terminating zero and the extra zero that moves the packet
    // off 32 bytes.
    EXPECT_EQ(shortName.mid(28), QByteArray("sdb\0\0", 5));
    // 29 + 4 = 33 is also the padded size of "sdb", so size tells only the form; the name itself
    // ends at its first zero.
    EXPECT_EQ(push::driveRemovedByName("sdab").size(), 33);
    EXPECT_EQ(push::driveRemovedByName("sd").size(), 31);
    EXPECT_EQ(push::driveRemovedByName("disk12").size(), 35);
    const QByteArray status = push::status(13, 0x100);
    EXPECT_EQ(status.size(), 32);
    EXPECT_EQ(loadField<std::uint32_t>(status.constData(), 24), 0x100u);
    EXPECT_EQ(loadField<std::uint32_t>(status.constData(), 28), 13u);
}

TEST(DeviceInfoBlockTest, FieldsSitAtTheirOffsetsAndTextKeepsItsZero)
{
    DeviceInfoBlock block;
    // Longer than its field on purpose: 255 bytes survive and byte 255 is the zero. The
    // 20-character serial number is likewise cut to 16 characters.
    block.diskName = QByteArray(300, 'd');
    block.serialNumber = "0123456789ABCDEFGHIJ";
    block.capacity = 0x0102030405060708ull;
    block.connectionWord = kConnectionUsb * 65536;
    block.mainNodeId = 77;
    block.productId = 0x0B01;
    block.firmwareRevision = 0x1031;
    // A non-zero fill makes sure that each zero checked below was written by encode and not left
    // over from the buffer.
    QByteArray bytes(DeviceInfoBlock::kSize, '\x55');
    block.encode(bytes.data());
    EXPECT_EQ(bytes.at(254), 'd');
    EXPECT_EQ(bytes.at(255), '\0');
    EXPECT_EQ(bytes.mid(768, 17), QByteArray("0123456789ABCDEF\0", 17));
    EXPECT_EQ(bytes.at(827), '\0');
    EXPECT_EQ(loadField<std::uint64_t>(bytes.constData(), 828), 0x0102030405060708ull);
    // The connection word carries its kind in the upper 16 bits: 2 × 65536 = 0x20000.
    EXPECT_EQ(loadField<std::uint32_t>(bytes.constData(), 840), 0x20000u);
    EXPECT_EQ(loadField<std::uint32_t>(bytes.constData(), 844), 77u);
    EXPECT_EQ(loadField<std::uint16_t>(bytes.constData(), 848), 0x0B01);
    EXPECT_EQ(loadField<std::uint16_t>(bytes.constData(), 850), 0x1031);
    // Decoding returns the shortened texts, so a round trip does not restore what encode cut off.
    const DeviceInfoBlock back = DeviceInfoBlock::decode(bytes.constData());
    EXPECT_EQ(back.diskName.size(), 255);
    EXPECT_EQ(back.serialNumber, QByteArray("0123456789ABCDEF"));
    EXPECT_EQ(back.mainNodeId, 77u);
}
