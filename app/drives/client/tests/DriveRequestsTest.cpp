/*
 * Pins the byte layout of the drive client's requests and the checks it makes on replies, with no
 * service running. Small helpers make keys, blocks and integers of known bytes; a table test
 * builds each listed request, reads its header back and compares the whole packet with one put
 * together from expected fields. The other tests cover input for which a builder gives an empty
 * array, the wiping of a request, the type and size a reply must have, and the conversion of
 * setting values. Offsets count from the packet's start: a 24-byte header, then, in requests, a
 * 256-byte identifier field.
 */
#include "app/drives/client/DriveRequests.h"

#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"

#include <gtest/gtest.h>

using namespace hvapp;
namespace packet = hvdm::packet;

namespace {

// Consecutive bytes make a shifted, reversed or cut key show up in a comparison: 0x10 gives 0x10,
// 0x11, 0x12 and so on. The cast wraps past 255.
DriveKey keyFilledWith(std::uint8_t first)
{
    DriveKey key;
    for (std::size_t i = 0; i < DriveKey::kSize; ++i)
        key.bytes[i] = std::uint8_t(first + i);
    return key;
}

QByteArray keyBytes(std::uint8_t first)
{
    const DriveKey key = keyFilledWith(first);
    return QByteArray(reinterpret_cast<const char *>(key.bytes.data()), DriveKey::kSize);
}

HandyStoreBlock blockFilledWith(std::uint8_t value)
{
    HandyStoreBlock block;
    block.fill(value);
    return block;
}

// Bytes expected at an offset that counts from the start of the packet, header included, so
// payload fields begin at 280 (24 + 256) or later.
struct Field {
    std::uint32_t offset;
    QByteArray bytes;
};

// Goes through storeField, so the expected bytes follow that helper's byte order and the tests do
// not pin the order on their own.
QByteArray u32(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    hvdm::storeField(bytes.data(), 0, value);
    return bytes;
}

QByteArray replyOf(std::uint32_t type, std::uint32_t size)
{
    return hvdm::makePacket(type, size);
}

} // namespace

// Every request: its type, size and payload fields by offset; every other byte past the drive's
// identifier is 0, both arguments and the id are 0.
TEST(DriveRequestsTest, EveryRequestHasItsSizeAndFieldsAtTheirOffsets)
{
    // build takes the identifier as a parameter, so that each row can run with every name in the
    // list below.
    struct Case {
        const char *what;
        std::function<QByteArray(const QString &)> build;
        std::uint32_t type;
        std::uint32_t size;
        QList<Field> fields;
    };
    // The sizes follow from the fields. A key request has a length byte at 280 and 32 key bytes
    // from 281 to 312, and a second key starts at 313. A block write has its index at 284 and 512
    // bytes from 288, which ends at 800. Bytes not listed in a row, such as the three after the
    // value at 284 in a 288-byte setting request, must be 0.
    const Case cases[] = {
        {"set password", [](const QString &n) { return keyRequest(packet::EARM, n, keyFilledWith(0x10)); }, packet::EARM, 316,
         {{280, QByteArray(1, char(32))}, {281, keyBytes(0x10)}}},
        {"remove password", [](const QString &n) { return keyRequest(packet::EDAR, n, keyFilledWith(0x40)); }, packet::EDAR, 316,
         {{280, QByteArray(1, char(32))}, {281, keyBytes(0x40)}}},
        {"unlock", [](const QString &n) { return keyRequest(packet::EULC, n, keyFilledWith(0x80)); }, packet::EULC, 316,
         {{280, QByteArray(1, char(32))}, {281, keyBytes(0x80)}}},
        {"change password",
         [](const QString &n) { return changePasswordRequest(n, keyFilledWith(0x01), keyFilledWith(0xA0)); }, packet::ECPW, 348,
         {{280, QByteArray(1, char(32))}, {281, keyBytes(0x01)}, {313, keyBytes(0xA0)}}},
        {"reset key", [](const QString &n) { return resetKeyRequest(n, 0xC0FFEE11); }, packet::ERSK, 284, {{280, u32(0xC0FFEE11)}}},
        {"read block", [](const QString &n) { return blockReadRequest(n, 2); }, packet::HSRD, 288, {{284, u32(2)}}},
        {"write block", [](const QString &n) { return blockWriteRequest(n, 1, blockFilledWith(0x33)); }, packet::HSWR, 800,
         {{284, u32(1)}, {288, QByteArray(512, char(0x33))}}},
        {"label", [](const QString &n) { return labelRequest(n, QStringLiteral("AB")); }, packet::DLBL, 312,
         {{280, QByteArray::fromHex("1137054F")}}},
        {"set display mode", [](const QString &n) { return byteSettingRequest(packet::SDMO, n, 1); }, packet::SDMO, 288,
         {{284, QByteArray(1, char(1))}}},
        {"set sleep timer", [](const QString &n) { return byteSettingRequest(packet::SSLT, n, sleepTimerMinutes(4)); },
         packet::SSLT, 288, {{284, QByteArray(1, char(90))}}},
        {"set virtual CD", [](const QString &n) { return byteSettingRequest(packet::SCDS, n, virtualCDStateByte(7)); },
         packet::SCDS, 288, {{284, QByteArray(1, char(1))}}},
        {"get display mode", [](const QString &n) { return queryRequest(packet::GDMO, n); }, packet::GDMO, 284, {}},
        {"get sleep timer", [](const QString &n) { return queryRequest(packet::GSLT, n); }, packet::GSLT, 284, {}},
        {"get virtual CD", [](const QString &n) { return queryRequest(packet::GCDS, n); }, packet::GCDS, 284, {}},
        {"virtual CD switchable", [](const QString &n) { return queryRequest(packet::CDDS, n); }, packet::CDDS, 284, {}},
        {"short self-test", [](const QString &n) { return queryRequest(packet::DSST, n); }, packet::DSST, 284, {}},
        {"SMART status", [](const QString &n) { return queryRequest(packet::DGSS, n); }, packet::DGSS, 284, {}},
    };
    // The 255-character name is the longest that fits: it fills bytes 24 to 278 and leaves 279 as
    // the closing zero. All three names are ASCII, so the character count used below is also the
    // count of UTF-8 bytes.
    const QString names[] = {QStringLiteral("disk2"), QStringLiteral("WX41A9C0DE1234"), QString(255, u'n')};
    for (const Case &c : cases) {
        for (const QString &name : names) {
            SCOPED_TRACE(std::string(c.what) + " for " + name.left(20).toStdString());
            const QByteArray request = c.build(name);
            // An ASSERT, because the header is read from these bytes next and an empty result
            // would have none to read.
            ASSERT_EQ(request.size(), qsizetype(c.size));
            const hvdm::PacketHeader header = hvdm::PacketHeader::read(request.constData());
            EXPECT_EQ(header.magic, hvdm::kPacketMagic);
            EXPECT_EQ(header.type, c.type);
            EXPECT_EQ(header.size, c.size);
            EXPECT_EQ(header.argument1, 0u);
            EXPECT_EQ(header.argument2, 0u);
            EXPECT_EQ(header.id, 0u);
            // The header fields were checked one by one above, so the header can be reused here;
            // the comparison is then about the identifier, the payload and stray bytes between
            // them.
            QByteArray expected(qsizetype(c.size), '\0');
            header.write(expected.data());
            expected.replace(24, name.size(), name.toUtf8());
            for (const Field &field : c.fields)
                expected.replace(field.offset, field.bytes.size(), field.bytes);
            // replace() lengthens the array when a field runs past its end, so a wrong offset in
            // the table fails here and not as a confusing byte difference.
            ASSERT_EQ(expected.size(), request.size());
            EXPECT_EQ(request.toHex(' '), expected.toHex(' '));
        }
    }
}

// Builders report a refusal with an empty array, so a caller has to test for it before sending.
TEST(DriveRequestsTest, NothingIsBuiltForAnIdentifierThatCannotBeSentWholeOrAForeignType)
{
    const DriveKey key = keyFilledWith(1);
    // Four ways to fail: an empty name; 256 bytes, which leave no room for the closing zero; 128
    // characters that take two bytes each in UTF-8 and so come to 256 as well; and a zero
    // character inside, at which a reader of the field would stop with "disk2".
    const QString bad[] = {QString(), QString(256, u'n'), QString(128, QChar(0xE9)), QStringLiteral("disk2") + QChar(0) + QStringLiteral("x")};
    for (const QString &name : bad) {
        SCOPED_TRACE(name.size());
        EXPECT_TRUE(keyRequest(packet::EULC, name, key).isEmpty());
        EXPECT_TRUE(changePasswordRequest(name, key, key).isEmpty());
        EXPECT_TRUE(blockWriteRequest(name, 1, HandyStoreBlock{}).isEmpty());
        EXPECT_TRUE(queryRequest(packet::GDMO, name).isEmpty());
        EXPECT_TRUE(securityStatusRequest(name).isEmpty());
        EXPECT_TRUE(passThroughRequest(name, QByteArray(6, '\x12'), kPassThroughFromDrive, 36).isEmpty());
    }
    EXPECT_TRUE(passThroughRequest(QStringLiteral("disk2"), QByteArray(17, '\x4D'), kPassThroughFromDrive, 4).isEmpty())
        << "a command block longer than its field";
    // An empty command block is refused just like one that is too long.
    EXPECT_TRUE(passThroughRequest(QStringLiteral("disk2"), QByteArray(), kPassThroughFromDrive, 4).isEmpty());
    // The identifier is UTF-8: 127 two-byte characters fit, with the field's last byte zero.
    EXPECT_EQ(queryRequest(packet::GSLT, QString(127, QChar(0xE9))).mid(24, 256), QString(127, QChar(0xE9)).toUtf8() + QByteArray(2, '\0'));
    // Each builder refuses a type whose layout is not its own: ECPW needs two keys, GDMO carries
    // no value byte, and SDMO needs one.
    EXPECT_TRUE(keyRequest(packet::ECPW, QStringLiteral("disk2"), key).isEmpty());
    EXPECT_TRUE(byteSettingRequest(packet::GDMO, QStringLiteral("disk2"), 1).isEmpty());
    EXPECT_TRUE(queryRequest(packet::SDMO, QStringLiteral("disk2")).isEmpty());
    EXPECT_TRUE(queryRequest(packet::ADSK, QStringLiteral("disk2")).isEmpty());
}

// The packet keeps its 316 bytes and all of them become 0, header and identifier included, not
// just the key field.
TEST(DriveRequestsTest, WipingARequestLeavesNoKeyBehind)
{
    QByteArray request = keyRequest(packet::EARM, QStringLiteral("disk2"), keyFilledWith(0x10));
    wipeDriveRequest(request);
    EXPECT_EQ(request, QByteArray(316, '\0'));
}

TEST(DriveRequestsTest, AReplyIsTakenOnlyWithItsTypeAndExactSize)
{
    struct Case {
        std::uint32_t type;
        std::uint32_t size;
    };
    // The sizes count the header: 28 is 24 plus a 4-byte result, 32 has room for a value byte at
    // 28, and 540 is 28 plus a 512-byte block.
    const Case cases[] = {
        {packet::EARM, 28}, {packet::EDAR, 28}, {packet::EULC, 28}, {packet::ECPW, 28}, {packet::ERSK, 28},
        {packet::ESTS, 60}, {packet::HSRD, 540}, {packet::HSWR, 28}, {packet::DLBL, 28}, {packet::SDMO, 28},
        {packet::GDMO, 32}, {packet::GSLT, 32}, {packet::SSLT, 28}, {packet::GCDS, 32}, {packet::CDDS, 32},
        {packet::SCDS, 28}, {packet::DSST, 28}, {packet::DEST, 28}, {packet::DABT, 28}, {packet::DGSD, 540},
        {packet::DGSS, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hvdm::fourCharCodeText(c.type).toStdString());
        EXPECT_EQ(fixedReplySize(c.type), c.size);
        QByteArray reply = replyOf(c.type, c.size);
        EXPECT_TRUE(isReplyFor(c.type, reply));
        // Another request's reply, a size off by 4 either way (header and bytes agreeing), a header
        // that announces another size, a cut reply, a foreign magic.
        const std::uint32_t other = c.type == packet::EULC ? packet::EARM : packet::EULC;
        // The size is right here, so the type alone must cause the refusal. EULC is compared with
        // EARM, since a type cannot serve as its own foreign one.
        EXPECT_FALSE(isReplyFor(c.type, replyOf(other, c.size)));
        EXPECT_FALSE(isReplyFor(c.type, replyOf(c.type, c.size + 4)));
        EXPECT_FALSE(isReplyFor(c.type, replyOf(c.type, c.size - 4)));
        QByteArray announced = reply;
        // Offset 20 is the header's size field. The array keeps its length, so header and bytes
        // now disagree, and the header check on its own must notice it too.
        hvdm::storeField(announced.data(), 20, c.size + 512);
        EXPECT_FALSE(isReplyFor(c.type, announced));
        EXPECT_FALSE(isReplyHeaderFor(c.type, hvdm::PacketHeader::read(announced.constData())));
        EXPECT_FALSE(isReplyFor(c.type, reply.left(reply.size() - 1)));
        QByteArray foreign = reply;
        foreign[0] = 'X';
        EXPECT_FALSE(isReplyFor(c.type, foreign));
    }
    // 0 stands for no fixed size. Such a type is refused by isReplyFor even when header and length
    // agree, as the SCSI reply of 52 bytes shows.
    for (const std::uint32_t type : {packet::DSKC, packet::ADSK, packet::SCSI, packet::INFO, packet::DNEW})
        EXPECT_EQ(fixedReplySize(type), 0u) << hvdm::fourCharCodeText(type).toStdString();
    EXPECT_FALSE(isReplyFor(packet::SCSI, replyOf(packet::SCSI, 52)));
    // Ten bytes cannot hold the 24-byte header.
    EXPECT_FALSE(isReplyFor(packet::EULC, QByteArray(10, '\0')));
}

TEST(DriveRequestsTest, ReplyFieldsAreReadAtTheirOffsets)
{
    QByteArray reply = replyOf(packet::GSLT, 32);
    // The top bit is set, so the result must come back as the same negative 32-bit number. The
    // value byte at 28 follows directly after it.
    hvdm::storeField(reply.data(), 24, std::int32_t(0x80740502));
    reply[28] = char(45);
    EXPECT_EQ(replyResult(reply), std::int32_t(0x80740502));
    EXPECT_EQ(replyByte(reply), 45);

    QByteArray block = replyOf(packet::HSRD, 540);
    // The value runs from 0 to 255 twice, so a block read from one byte too early or too late
    // fails at the first index.
    for (int i = 0; i < 512; ++i)
        block[28 + i] = char(i);
    const HandyStoreBlock read = replyBlock(block);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(read[std::size_t(i)], std::uint8_t(i)) << i;
}

TEST(DriveRequestsTest, SleepTimerIndexesAndVirtualCDStates)
{
    struct Case {
        int index;
        std::uint8_t minutes;
    };
    // Each pair is checked in both directions. Index 5 stands for 0 minutes, so 0 is a value of
    // the table and not just a fallback.
    for (const Case c : {Case{0, 10}, Case{1, 15}, Case{2, 30}, Case{3, 45}, Case{4, 90}, Case{5, 0}}) {
        EXPECT_EQ(sleepTimerMinutes(c.index), c.minutes) << c.index;
        EXPECT_EQ(sleepTimerIndex(c.minutes), c.index) << c.index;
    }
    // An index outside 0 to 5 gives 0 minutes, the same as index 5.
    for (const int outside : {-1, 6, 100})
        EXPECT_EQ(sleepTimerMinutes(outside), 0) << outside;
    // Unknown minutes fall back to index 0, which means 10 minutes, and not to index 5.
    for (const std::uint8_t unknown : {20, 1, 255})
        EXPECT_EQ(sleepTimerIndex(unknown), 0) << int(unknown);
    // Any nonzero state tried here, negative ones included, becomes 1.
    EXPECT_EQ(virtualCDStateByte(0), 0);
    EXPECT_EQ(virtualCDStateByte(1), 1);
    EXPECT_EQ(virtualCDStateByte(7), 1);
    EXPECT_EQ(virtualCDStateByte(-1), 1);
}
