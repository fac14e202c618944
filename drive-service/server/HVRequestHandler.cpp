/*
 * Turns one framed request into its reply by calling the drive it names. PerformAction picks the
 * path by type: the drive count, the info blocks, a SCSI pass-through, or the drive requests,
 * whose sizes come from one table. Requests are checked for size and name before a drive is
 * touched, and drive replies start out as failures, so an early return already says -1. The
 * handler keeps no state between requests; the caller passes in the last drive count.
 */
#include "drive-service/server/HVRequestHandler.h"

#include "drive-service/common/ByteFields.h"
#include "drive-service/common/DeviceInfoBlock.h"
#include "drive-service/common/PacketFramer.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/devices/HVDeviceManager.h"

#include <QStringDecoder>

#include <cstring>

namespace hvdm {

namespace {

using namespace packet;

struct RequestLayout {
    std::uint32_t type;
    std::uint32_t fieldsEnd; // the end of the last field the service reads
    std::uint32_t replySize;
    bool unknownNameFails;   // a name no drive has: -1 rather than 0
};

// The numbers follow the offsets read in driveRequest. EARM has a key length at 280 and the key
// from 281, so it ends at 313; ECPW's second key starts there and ends at 345. HSRD's reply is 28
// bytes plus 512 of data. A new type needs a row here and a case there; with the row alone it is
// answered with -1.
constexpr RequestLayout kLayouts[] = {
    {EARM, 313, 28, false}, {EDAR, 313, 28, false}, {EULC, 313, 28, true},  {ECPW, 345, 28, false},
    {ERSK, 284, 28, true},  {ESTS, 280, 60, true},  {HSCP, 280, 40, false}, {HSRD, 288, 540, false},
    {HSWR, 800, 28, false}, {DLBL, 312, 28, false}, {DSST, 280, 28, false}, {DEST, 280, 28, false},
    {DABT, 280, 28, false}, {DGSD, 280, 540, false}, {DGSS, 280, 32, false}, {GSLT, 280, 32, false},
    {SSLT, 285, 28, false}, {GDMO, 280, 32, false}, {SDMO, 285, 28, false}, {GCDS, 280, 32, false},
    {SCDS, 285, 28, false}, {CDDS, 280, 32, false},
};

// Null for a type without a row. driveRequest does not check for that, so PerformAction must do it
// first.
const RequestLayout *layoutOf(std::uint32_t type)
{
    for (const RequestLayout &layout : kLayouts)
        if (layout.type == type)
            return &layout;
    return nullptr;
}

// The SCSI request's fields.
constexpr std::uint32_t kCdbOffset = 280;
constexpr std::uint32_t kCdbLengthOffset = 296;
constexpr std::uint32_t kDirectionOffset = 300;
constexpr std::uint32_t kTransferOffset = 304;
constexpr std::uint32_t kPassThroughDataOffset = 308;
// Status at 24, sense from 28, transfer length at 48, then the drive's data from 52.
constexpr std::uint32_t kPassThroughReplySize = 52;
constexpr std::uint32_t kDirectionFromDrive = 2;

constexpr std::uint8_t kInquiryOpcode = 0x12;
constexpr std::uint8_t kLogSenseOpcode = 0x4D;

QByteArray replyOf(std::uint32_t type, std::uint32_t size)
{
    QByteArray reply = makePacket(type, size);
    storeField(reply.data(), kResultOffset, std::int32_t(-1));
    return reply;
}

// Checks no range: the request's size must have been compared with the end of its fields before.
const std::uint8_t *bytesAt(const QByteArray &packet, std::uint32_t offset)
{
    return reinterpret_cast<const std::uint8_t *>(packet.constData()) + offset;
}

std::uint8_t *bytesAt(QByteArray &packet, std::uint32_t offset)
{
    return reinterpret_cast<std::uint8_t *>(packet.data()) + offset;
}

} // namespace

HVRequestHandler::HVRequestHandler(HVDeviceManager &devices)
    : _devices(devices)
{
}

// Gives nothing for a request that is too short, a field without a terminating zero, or bytes that
// are not UTF-8. An empty name is still a name and comes back as an empty array.
std::optional<QByteArray> HVRequestHandler::requestName(const QByteArray &request)
{
    if (std::uint32_t(request.size()) < kNameRequestSize)
        return std::nullopt;
    const char *field = request.constData() + kNameOffset;
    const void *end = std::memchr(field, 0, kNameWidth);
    if (!end)
        return std::nullopt;
    const QByteArray name(field, static_cast<const char *>(end) - field);
    // Stateless makes a character cut off at the end of the name an error; otherwise the decoder
    // would hold it back and wait for more.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily. The text is not used, but building it is what runs the decoding
    // that hasError() reports on.
    const QString text = decoder.decode(name);
    if (decoder.hasError())
        return std::nullopt;
    return name;
}

QByteArray HVRequestHandler::refusedReply(const QByteArray &request)
{
    const std::uint32_t type = PacketHeader::read(request.constData()).type;
    if (type == SCSI)
        return replyOf(SCSI, kPassThroughReplySize);
    const RequestLayout *layout = layoutOf(type);
    return layout ? replyOf(type, layout->replySize) : QByteArray();
}

// Lets through two reading commands, and only if the length in the command equals the transfer
// length. An INQUIRY with 00 60 in bytes 3 and 4 asks for 96 bytes, so length must be 96; LOG
// SENSE has its length in bytes 7 and 8. The drive is thus never asked for more than the reply has
// room for.
bool HVRequestHandler::passThroughAllowed(const std::uint8_t cdb[16], std::uint32_t cdbLength, std::uint32_t direction,
                                          std::uint32_t length)
{
    if (direction != kDirectionFromDrive || length == 0 || length > kLargestPassThrough)
        return false;
    if (cdb[0] == kInquiryOpcode && cdbLength == 6)
        return loadBig16(cdb + 3) == length;
    if (cdb[0] == kLogSenseOpcode && cdbLength == 10)
        return loadBig16(cdb + 7) == length;
    return false;
}

// The request must hold a whole header. An empty result means the type is unknown and gets no
// answer.
QByteArray HVRequestHandler::PerformAction(const QByteArray &request, std::uint32_t lastDriveCount)
{
    const std::uint32_t type = PacketHeader::read(request.constData()).type;
    switch (type) {
    case DSKC: {
        QByteArray reply = makePacket(kCountReplyType, 28);
        storeField(reply.data(), 24, std::uint32_t(_devices.count()));
        return reply;
    }
    case ADSK:
        return allDrives(lastDriveCount);
    case ODSK:
        return oneDrive(request);
    case SCSI:
        return passThrough(request);
    default:
        return layoutOf(type) ? driveRequest(request) : QByteArray();
    }
}

QByteArray HVRequestHandler::allDrives(std::uint32_t lastDriveCount)
{
    // Sized by the count the client was told, not by today's. Told 3 with 2 drives left, it gets 3
    // blocks with the last not filled in; told 2 with 3 present, the third is left out.
    const std::uint32_t count = std::min(lastDriveCount, kMaximumDrives);
    QByteArray reply = makePacket(kInfoReplyType, kPacketHeaderSize + DeviceInfoBlock::kSize * count);
    const QList<DeviceInfoBlock> blocks = _devices.GetAllDeviceInfo();
    for (std::uint32_t i = 0; i < count && i < std::uint32_t(blocks.size()); ++i)
        blocks.at(qsizetype(i)).encode(reply.data() + kPacketHeaderSize + DeviceInfoBlock::kSize * i);
    return reply;
}

QByteArray HVRequestHandler::oneDrive(const QByteArray &request)
{
    const std::optional<QByteArray> name = requestName(request);
    const std::shared_ptr<HVDevice> device = name ? _devices.findByName(*name) : nullptr;
    // For an unknown or unreadable name the request itself goes back unchanged.
    if (!device)
        return request;
    QByteArray reply = makePacket(kInfoReplyType, kPacketHeaderSize + DeviceInfoBlock::kSize);
    DeviceInfoBlock block;
    device->GetDeviceDetails(block);
    block.encode(reply.data() + kPacketHeaderSize);
    return reply;
}

QByteArray HVRequestHandler::driveRequest(const QByteArray &request)
{
    const std::uint32_t type = PacketHeader::read(request.constData()).type;
    const RequestLayout &layout = *layoutOf(type);
    QByteArray reply = replyOf(type, layout.replySize);
    const std::optional<QByteArray> name = requestName(request);
    if (!name || std::uint32_t(request.size()) < layout.fieldsEnd)
        return reply;
    // Byte 280 is a key length only in the four types tested below. In ERSK, for example, it is
    // part of a number, so the limit must not apply there.
    const std::uint8_t keyLength = request.size() > 280 ? std::uint8_t(request[280]) : 0;
    if ((type == EARM || type == EDAR || type == EULC || type == ECPW) && keyLength > kLongestKey)
        return reply;

    // The shared pointer keeps the device object alive until the command is done, even if the
    // manager drops it meanwhile.
    const std::shared_ptr<HVDevice> device = _devices.findByName(*name);
    if (!device) {
        // The table decides: for a drive that is not there, EULC, ERSK and ESTS say -1 and the
        // others 0.
        storeField(reply.data(), kResultOffset, std::int32_t(layout.unknownNameFails ? -1 : 0));
        return reply;
    }
    // In a 28-byte reply this points just past the end. Only types whose row has a larger reply
    // may write through it.
    std::uint8_t *out = bytesAt(reply, 28);
    std::int32_t result = -1;
    switch (type) {
    case EARM:
        result = device->EncryptArm(keyLength, bytesAt(request, 281));
        break;
    case EDAR:
        result = device->EncryptDisArm(keyLength, bytesAt(request, 281));
        break;
    case EULC:
        result = device->EncryptUnlock(keyLength, bytesAt(request, 281));
        break;
    case ECPW:
        result = device->EncryptChangePassword(keyLength, bytesAt(request, 281), bytesAt(request, 313));
        break;
    case ERSK:
        result = device->EncryptResetKey(loadField<std::uint32_t>(request.constData(), 280));
        break;
    case ESTS:
        result = device->EncryptGetStatus(out);
        break;
    case HSCP:
        result = device->GetHandyStoreCapacity(out);
        break;
    case HSRD:
        result = device->ReadHandyStore(loadField<std::uint32_t>(request.constData(), 284), out);
        break;
    case HSWR:
        result = device->WriteHandyStore(loadField<std::uint32_t>(request.constData(), 284), bytesAt(request, 288));
        break;
    case DLBL:
        result = device->ConfigSetLabelDisplay(bytesAt(request, 280));
        break;
    case DSST:
        result = device->DiagStartShortTest();
        break;
    case DEST:
        result = device->DiagStartExtTest();
        break;
    case DABT:
        result = device->DiagAbortTest();
        break;
    case DGSD:
        result = device->DiagGetSmartData(out);
        break;
    case DGSS: {
        std::uint16_t status = 0;
        result = device->DiagGetSmartStatus(&status);
        storeField(out, 0, status);
        break;
    }
    case GSLT:
        result = device->ConfigGetDriveSleepTimer(out);
        break;
    case SSLT:
        result = device->ConfigSetDriveSleepTimer(std::uint8_t(request[284]));
        break;
    case GDMO:
        result = device->getDisplayMode(out);
        break;
    case SDMO:
        result = device->setDisplayMode(std::uint8_t(request[284]));
        break;
    case GCDS:
        result = device->getCDDeviceState(out);
        break;
    case SCDS:
        result = device->setCDDeviceState(std::uint8_t(request[284]));
        break;
    case CDDS:
        result = device->IsCDDisableSupported(out);
        break;
    default:
        break;
    }
    // Whatever the drive wrote into the reply is sent along, also when the result is a failure.
    storeField(reply.data(), kResultOffset, result);
    return reply;
}

QByteArray HVRequestHandler::passThrough(const QByteArray &request)
{
    if (std::uint32_t(request.size()) < kPassThroughDataOffset || !requestName(request))
        return replyOf(SCSI, kPassThroughReplySize);
    std::uint8_t cdb[16];
    std::memcpy(cdb, bytesAt(request, kCdbOffset), sizeof cdb);
    const std::uint32_t cdbLength = loadField<std::uint32_t>(request.constData(), kCdbLengthOffset);
    const std::uint32_t direction = loadField<std::uint32_t>(request.constData(), kDirectionOffset);
    const std::uint32_t length = loadField<std::uint32_t>(request.constData(), kTransferOffset);
    // A length over the limit adds nothing to the reply, so a request cannot make it grow without
    // bound. A length of 96 gives 52 + 96 = 148 bytes.
    const bool reading = direction == kDirectionFromDrive && length <= kLargestPassThrough;
    QByteArray reply = makePacket(SCSI, kPassThroughReplySize + (reading ? length : 0));
    if (reading)
        storeField(reply.data(), 48, length);

    // The refusal looks like a drive's own: a check condition with sense data for an invalid
    // opcode. It comes before the drive lookup, so the command never reaches a device.
    if (!passThroughAllowed(cdb, cdbLength, direction, length)) {
        const auto sense = makeSense(kSenseIllegalRequest, kAscInvalidOpcode);
        storeField(reply.data(), 24, std::uint32_t(kStatusCheckCondition));
        std::memcpy(reply.data() + 28, sense.data(), sense.size());
        return reply;
    }
    // Reading the name a second time cannot fail, as the check at the top has already passed.
    const std::shared_ptr<HVDevice> device = _devices.findByName(*requestName(request));
    if (!device)
        return reply;
    scsiData data;
    std::memcpy(data.cdb, cdb, sizeof cdb);
    data.cdbLength = cdbLength;
    data.direction = DataDirection::FromDrive;
    // The drive writes straight into the reply, so the reply must not be resized or shared until
    // the command returns.
    data.buffer = bytesAt(reply, kPassThroughReplySize);
    data.transferCount = length;
    // A command that failed to run is reported as status 0xFFFFFFFF; otherwise the drive's own
    // status and sense are passed on as they are.
    if (device->SendSCSICommand(data) != 0) {
        storeField(reply.data(), 24, std::uint32_t(0xFFFFFFFF));
        return reply;
    }
    storeField(reply.data(), 24, data.taskStatus);
    std::memcpy(reply.data() + 28, data.sense, sizeof data.sense);
    return reply;
}

} // namespace hvdm
