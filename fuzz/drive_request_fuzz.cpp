// Feeds arbitrary bytes to the drive service's framing and request handling, as a client's
// connection would: every packet the framer cuts out goes to the request handler over one
// simulated drive. A reply must be a whole packet whose size field is its length, never larger
// than the largest legal packet.
#include "drive-service/common/PacketFramer.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/devices/DriveProductTable.h"
#include "drive-service/devices/HVDeviceManager.h"
#include "drive-service/devices/SimulatedDrive.h"
#include "drive-service/server/HVRequestHandler.h"
#include "platform/core/Clock.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

hvdm::HVDeviceManager *gDevices = nullptr;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "drive_request_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char folder[] = "/tmp/drive-request-fuzz-XXXXXX";
    if (!::mkdtemp(folder))
        fail("no state folder");
    hvdm::SimulatedDrive::Identity drive;
    drive.serialNumber = "FUZZ000000000001";
    gDevices = new hvdm::HVDeviceManager;
    hvdm::DeviceIdentity identity;
    identity.diskName = "sdx";
    identity.cdName = "sr0";
    identity.productId = hvdm::DriveProductTable::productIdOfRow("B1");
    gDevices->AddDevice(identity, std::make_unique<hvdm::SimulatedDrive>(QString::fromLatin1(folder) + QStringLiteral("/drive.plist"),
                                                                         drive, platform::systemClock()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    hvdm::PacketFramer framer;
    hvdm::HVRequestHandler handler(*gDevices);
    std::size_t offset = 0;
    while (offset < size) {
        offset += framer.append(reinterpret_cast<const char *>(data) + offset, size - offset);
        QByteArray packet;
        hvdm::PacketFramer::Next next;
        while ((next = framer.next(&packet)) == hvdm::PacketFramer::Next::Packet) {
            const QByteArray reply = handler.PerformAction(packet, std::uint32_t(packet.size()) % 4);
            if (reply.isEmpty())
                continue;
            if (reply.size() < qsizetype(hvdm::kPacketHeaderSize) || reply.size() > qsizetype(hvdm::kLargestPacket))
                fail("a reply of an impossible length");
            if (hvdm::PacketHeader::read(reply.constData()).size != std::uint32_t(reply.size()))
                fail("a reply whose size field is not its length");
        }
        if (next != hvdm::PacketFramer::Next::NeedMore)
            break; // the connection would be closed here
    }
    return 0;
}
