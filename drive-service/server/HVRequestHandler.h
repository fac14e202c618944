#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace hvdm {

class HVDeviceManager;

// Executes one request on the drives and builds its reply, in a block of its own (the request is
// only read). Requests come from the socket: every field is checked on arrival, and nothing is
// read past the packet received:
//  - a request shorter than the fields its type reads, a drive name without a zero byte in its
//    256-byte field, or a name that is not UTF-8: a reply of the normal size with result -1;
//  - a key length above 32: result -1, nothing sent to the drive;
//  - a name no drive has: 0 and zero data, except EULC, ESTS and ERSK, which answer -1;
//  - the SCSI pass-through runs INQUIRY and LOG SENSE only, reading from the drive exactly the
//    command block's allocation length (at most 64 KiB); any other command is answered as a
//    drive refuses an unknown one (CHECK CONDITION, ILLEGAL REQUEST, invalid operation code)
//    and never reaches the drive. A pass-through that asks for more than 64 KiB gets the 52-byte
//    reply without data.
// Used on the main thread; the devices serialise their own commands.
class HVRequestHandler {
public:
    static constexpr std::uint32_t kLargestPassThrough = 64 * 1024;

    explicit HVRequestHandler(HVDeviceManager &devices);

    // The reply to a drive request (the id rule already applied) or to DSKC, ADSK or ODSK; an
    // empty array for types without a reply. lastDriveCount sizes the ADSK reply.
    QByteArray PerformAction(const QByteArray &request, std::uint32_t lastDriveCount);
    // The reply a drive request gets when its caller was refused: its normal size, result -1.
    static QByteArray refusedReply(const QByteArray &request);
    // The drive name of a request: nullopt when it has no zero byte in its field, is not UTF-8,
    // or the packet is too short to hold the field.
    static std::optional<QByteArray> requestName(const QByteArray &request);
    // Whether a pass-through command may reach the drive.
    static bool passThroughAllowed(const std::uint8_t cdb[16], std::uint32_t cdbLength, std::uint32_t direction,
                                   std::uint32_t length);

private:
    QByteArray driveRequest(const QByteArray &request);
    QByteArray passThrough(const QByteArray &request);
    QByteArray allDrives(std::uint32_t lastDriveCount);
    QByteArray oneDrive(const QByteArray &request);

    HVDeviceManager &_devices;
};

} // namespace hvdm
