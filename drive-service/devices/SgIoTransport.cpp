/*
 * Sends a drive command through the SG_IO ioctl and turns the kernel's answer into a DriveOutcome.
 * open takes the node, and the object owns the descriptor until its destructor closes it; run
 * fills a header with buildHeader, issues the ioctl and passes the result to decode. A default
 * DriveOutcome stands for a command that could not run.
 */
#include "drive-service/devices/SgIoTransport.h"

#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace hvdm {

namespace {
// The driver's "driver_status" has its sense-valid flag here; anything else is a driver error.
constexpr unsigned kDriverSense = 0x08;
constexpr unsigned kDriverStatusMask = 0x0F;
} // namespace

SgIoTransport::SgIoTransport(int fd)
    : _fd(fd)
{
}

SgIoTransport::~SgIoTransport() { ::close(_fd); }

std::unique_ptr<SgIoTransport> SgIoTransport::open(const QString &node, int *error)
{
    const QByteArray path = QFile::encodeName(node);
    // With O_NONBLOCK, a node already held by another opener makes the exclusive open fail at once
    // instead of waiting.
    const int fd = ::open(path.constData(), O_RDWR | O_EXCL | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return nullptr;
    }
    return std::unique_ptr<SgIoTransport>(new SgIoTransport(fd));
}

// The header holds pointers, not copies, so the command, its data buffer and sense must stay alive
// until the ioctl returns.
void SgIoTransport::buildHeader(const DriveCommand &command, std::uint8_t *sense, sg_io_hdr &header)
{
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    header.cmd_len = static_cast<unsigned char>(std::min<std::uint32_t>(command.cdbLength, 16));
    header.cmdp = const_cast<unsigned char *>(command.cdb.data());
    header.mx_sb_len = 18;
    header.sbp = sense;
    header.timeout = command.timeoutMs;
    switch (command.direction) {
    case DataDirection::FromDrive:
        header.dxfer_direction = SG_DXFER_FROM_DEV;
        break;
    case DataDirection::ToDrive:
        header.dxfer_direction = SG_DXFER_TO_DEV;
        break;
    case DataDirection::None:
        header.dxfer_direction = SG_DXFER_NONE;
        break;
    }
    // Without a data phase dxfer_len keeps the 0 from memset, and run hands that 0 to decode as
    // the length.
    if (command.direction != DataDirection::None && command.length > 0) {
        header.dxfer_len = command.length;
        header.dxferp = command.data;
    }
}

DriveOutcome SgIoTransport::decode(const sg_io_hdr &header, const std::uint8_t *sense, std::uint32_t length)
{
    DriveOutcome outcome;
    // A host error (time-out, reset, no connection) or a driver error other than "sense data
    // follow" means the drive never completed the command.
    const unsigned driver = header.driver_status & kDriverStatusMask;
    if (header.host_status != 0 || (driver != 0 && driver != kDriverSense))
        return outcome;
    outcome.taskStatus = header.status & 0xFF;
    std::memcpy(outcome.sense.data(), sense, std::min<unsigned>(header.sb_len_wr, 18));
    if (header.dxfer_direction != SG_DXFER_NONE) {
        // The residue is what was not moved: 512 bytes asked with a resid of 500 gives a count of
        // 12. Clamping it to 0..length keeps the unsigned subtraction from wrapping.
        const std::uint32_t residue = std::min<std::uint32_t>(length, std::uint32_t(std::max(header.resid, 0)));
        outcome.count = length - residue;
    }
    return outcome;
}

DriveOutcome SgIoTransport::run(const DriveCommand &command)
{
    std::uint8_t sense[18] = {};
    sg_io_hdr header;
    buildHeader(command, sense, header);
    int result;
    do {
        result = ::ioctl(_fd, SG_IO, &header);
    } while (result < 0 && errno == EINTR);
    if (result < 0)
        return DriveOutcome{};
    return decode(header, sense, header.dxfer_len);
}

} // namespace hvdm
