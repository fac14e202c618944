/*
 * Builds the packets sent to the drive service and checks and reads the replies. Each builder gets
 * its packet from driveRequest, which writes the header and the drive's name, and then fills in
 * its own payload; an empty packet from driveRequest is passed on untouched. On the way back,
 * isReplyHeaderFor or isReplyFor compares a reply with the kFixedReplies table. replyResult,
 * replyByte and replyBlock check nothing themselves, so they must be called only after isReplyFor
 * has accepted the reply.
 */
#include "app/drives/client/DriveRequests.h"

#include "app/drives/client/InkLetterDecoder.h"
#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"

#include <openssl/crypto.h>

#include <cstring>

namespace hvapp {

namespace {

using namespace hvdm::packet;

constexpr std::uint32_t kPayloadOffset = 280;
// 280 bytes before the payload, a length byte, a 32-byte key and 3 bytes left zero; the password
// change below adds a second key, 316 + 32 = 348.
constexpr std::uint32_t kKeyRequestSize = 316;
constexpr std::uint32_t kChangePasswordSize = 348;
constexpr std::uint32_t kByteSettingSize = 288;
constexpr std::uint32_t kQuerySize = 284;
constexpr std::uint32_t kBlockReadSize = 288;
// The block number at 284 and the block at 288, which must be 512 bytes long to end at 800.
constexpr std::uint32_t kBlockWriteSize = 800;
constexpr std::uint32_t kLabelSize = 312;
constexpr std::uint32_t kPassThroughSize = 308;
constexpr std::uint32_t kBlockNumberOffset = 284;
constexpr std::uint32_t kBlockOffset = 288;
constexpr std::uint32_t kSettingOffset = 284;
// The payload follows the 4-byte result word at 24.
constexpr std::uint32_t kReplyPayloadOffset = 28;
constexpr int kLabelPositions = 16;

struct FixedReply {
    std::uint32_t type;
    std::uint32_t size;
};

// Replies of 28 bytes end with the result word; those of 540 carry 512 bytes after it. SCSI is not
// listed, so isReplyFor refuses its replies and they need a check of their own.
constexpr FixedReply kFixedReplies[] = {
    {EARM, 28}, {EDAR, 28}, {EULC, 28}, {ECPW, 28}, {ERSK, 28}, {ESTS, 60}, {HSRD, 540}, {HSWR, 28},
    {DLBL, 28}, {SDMO, 28}, {GDMO, 32}, {GSLT, 32}, {SSLT, 28}, {GCDS, 32}, {CDDS, 32}, {SCDS, 28},
    {DSST, 28}, {DEST, 28}, {DABT, 28}, {DGSD, 540}, {DGSS, 32},
};

// The position is the index the screens use, so reordering the values would change the meaning of
// a selection. The entries are single bytes, which lets sizeof serve as their count.
constexpr std::uint8_t kSleepMinutes[] = {10, 15, 30, 45, 90, 0};

// A zero-filled request with its header and the drive's identifier; empty when the identifier
// cannot be sent as it is.
QByteArray driveRequest(std::uint32_t type, std::uint32_t size, const QString &driveName)
{
    const QByteArray name = driveName.toUtf8();
    // The limit counts UTF-8 bytes, not characters. A name of 255 bytes still leaves one zero byte
    // at the end of its field.
    if (name.isEmpty() || name.size() >= qsizetype(kNameWidth) || name.contains('\0'))
        return QByteArray();
    QByteArray request(qsizetype(size), '\0');
    hvdm::InitPacketHeader(request.data(), type, size, 0, 0, false);
    std::memcpy(request.data() + kNameOffset, name.constData(), std::size_t(name.size()));
    return request;
}

void storeKey(QByteArray &request, std::uint32_t offset, const DriveKey &key)
{
    // Does not check the size: the caller must have refused an empty request and chosen an offset
    // with 32 bytes behind it.
    std::memcpy(request.data() + offset, key.bytes.data(), DriveKey::kSize);
}

} // namespace

QByteArray keyRequest(std::uint32_t type, const QString &driveName, const DriveKey &key)
{
    // The three types share one layout; any other type would get a packet whose payload it does
    // not expect.
    if (type != EARM && type != EDAR && type != EULC)
        return QByteArray();
    QByteArray request = driveRequest(type, kKeyRequestSize, driveName);
    if (request.isEmpty())
        return request;
    request[kPayloadOffset] = char(DriveKey::kSize);
    storeKey(request, kPayloadOffset + 1, key);
    return request;
}

QByteArray changePasswordRequest(const QString &driveName, const DriveKey &oldKey, const DriveKey &newKey)
{
    QByteArray request = driveRequest(ECPW, kChangePasswordSize, driveName);
    if (request.isEmpty())
        return request;
    request[kPayloadOffset] = char(DriveKey::kSize);
    storeKey(request, kPayloadOffset + 1, oldKey);
    // One length byte serves both keys: the old key takes 281 to 312, the new one 313 to 344.
    storeKey(request, kPayloadOffset + 1 + DriveKey::kSize, newKey);
    return request;
}

QByteArray resetKeyRequest(const QString &driveName, std::uint32_t value)
{
    QByteArray request = driveRequest(ERSK, kQuerySize, driveName);
    // The value sits at 280, where the block requests leave four zero bytes before their number.
    if (!request.isEmpty())
        hvdm::storeField(request.data(), kPayloadOffset, value);
    return request;
}

QByteArray blockReadRequest(const QString &driveName, std::uint32_t blockNumber)
{
    QByteArray request = driveRequest(HSRD, kBlockReadSize, driveName);
    if (!request.isEmpty())
        hvdm::storeField(request.data(), kBlockNumberOffset, blockNumber);
    return request;
}

QByteArray blockWriteRequest(const QString &driveName, std::uint32_t blockNumber, const HandyStoreBlock &block)
{
    QByteArray request = driveRequest(HSWR, kBlockWriteSize, driveName);
    if (request.isEmpty())
        return request;
    hvdm::storeField(request.data(), kBlockNumberOffset, blockNumber);
    // The block is copied as it is, so its checksum must already be set; the functions that change
    // a block, such as withPasswordHint, return it sealed.
    std::memcpy(request.data() + kBlockOffset, block.data(), block.size());
    return request;
}

QByteArray labelRequest(const QString &driveName, const QString &text)
{
    QByteArray request = driveRequest(DLBL, kLabelSize, driveName);
    if (request.isEmpty())
        return request;
    // Each position takes two bytes, so the cut at 32 keeps the copy within the packet, which ends
    // at 280 + 32 = 312. A shorter text leaves zeros behind it.
    const QByteArray codes = InkLetterDecoder::decodeString(text).left(kLabelPositions * 2);
    std::memcpy(request.data() + kPayloadOffset, codes.constData(), std::size_t(codes.size()));
    return request;
}

QByteArray byteSettingRequest(std::uint32_t type, const QString &driveName, std::uint8_t value)
{
    if (type != SDMO && type != SSLT && type != SCDS)
        return QByteArray();
    QByteArray request = driveRequest(type, kByteSettingSize, driveName);
    if (!request.isEmpty())
        request[kSettingOffset] = char(value);
    return request;
}

QByteArray queryRequest(std::uint32_t type, const QString &driveName)
{
    // The list keeps out types that need a payload: they would otherwise be sent with zeros in its
    // place.
    for (const std::uint32_t query : {GDMO, GSLT, GCDS, CDDS, DSST, DEST, DABT, DGSD, DGSS})
        if (type == query)
            return driveRequest(type, kQuerySize, driveName);
    return QByteArray();
}

QByteArray securityStatusRequest(const QString &driveName)
{
    // The packet ends with the name field, 24 + 256 = 280, and has no payload.
    return driveRequest(ESTS, kNameOffset + kNameWidth, driveName);
}

QByteArray passThroughRequest(const QString &driveName, const QByteArray &cdb, std::uint32_t direction,
                              std::uint32_t transferLength)
{
    // A longer command would overwrite its own length field at 296. With 10 bytes, 280 to 289 are
    // filled, 290 to 295 stay zero and 296 holds 10.
    if (cdb.isEmpty() || cdb.size() > 16)
        return QByteArray();
    QByteArray request = driveRequest(SCSI, kPassThroughSize, driveName);
    if (request.isEmpty())
        return request;
    std::memcpy(request.data() + kPayloadOffset, cdb.constData(), std::size_t(cdb.size()));
    hvdm::storeField(request.data(), kPayloadOffset + 16, std::uint32_t(cdb.size()));
    hvdm::storeField(request.data(), kPayloadOffset + 20, direction);
    hvdm::storeField(request.data(), kPayloadOffset + 24, transferLength);
    return request;
}

void wipeDriveRequest(QByteArray &request)
{
    // data() detaches a QByteArray that shares its bytes, and then only the new copy is cleared,
    // so call this while no other copy of the request exists. The size stays the same.
    if (!request.isEmpty())
        OPENSSL_cleanse(request.data(), std::size_t(request.size()));
}

std::uint32_t fixedReplySize(std::uint32_t requestType)
{
    for (const FixedReply &reply : kFixedReplies)
        if (reply.type == requestType)
            return reply.size;
    return 0;
}

bool isReplyHeaderFor(std::uint32_t requestType, const hvdm::PacketHeader &header)
{
    const std::uint32_t size = fixedReplySize(requestType);
    // Without the test for 0, a header announcing size 0 would pass for a type that is not in the
    // table.
    return size != 0 && header.magic == hvdm::kPacketMagic && header.type == requestType && header.size == size;
}

bool isReplyFor(std::uint32_t requestType, const QByteArray &reply)
{
    // The header can be read only once all its bytes are there.
    if (reply.size() < qsizetype(hvdm::kPacketHeaderSize))
        return false;
    return isReplyHeaderFor(requestType, hvdm::PacketHeader::read(reply.constData()))
        && reply.size() == qsizetype(fixedReplySize(requestType));
}

// Signed, so a word of four 0xFF bytes reads as -1.
std::int32_t replyResult(const QByteArray &reply) { return hvdm::loadField<std::int32_t>(reply.constData(), kResultOffset); }

std::uint8_t replyByte(const QByteArray &reply) { return std::uint8_t(reply.at(kReplyPayloadOffset)); }

HandyStoreBlock replyBlock(const QByteArray &reply)
{
    HandyStoreBlock block{};
    std::memcpy(block.data(), reply.constData() + kReplyPayloadOffset, block.size());
    return block;
}

std::uint8_t sleepTimerMinutes(int index)
{
    // An index out of range gives 0 minutes, the same as index 5.
    if (index < 0 || index >= int(sizeof kSleepMinutes))
        return 0;
    return kSleepMinutes[index];
}

int sleepTimerIndex(std::uint8_t minutes)
{
    // 0 minutes is found at index 5. A value not in the table, such as 20, falls through to index
    // 0 and shows as 10 minutes.
    for (int index = 0; index < int(sizeof kSleepMinutes); ++index)
        if (kSleepMinutes[index] == minutes)
            return index;
    return 0;
}

// A plain cast would keep only the low byte and turn a state of 256 into 0.
std::uint8_t virtualCDStateByte(int state) { return state != 0 ? 1 : 0; }

} // namespace hvapp
