#pragma once

#include "drive-service/devices/DriveTransport.h"

#include <QString>

struct sg_io_hdr;

namespace hvdm {

// Commands through the kernel's SCSI generic driver on the enclosure unit's node ("/dev/sg3"),
// opened O_RDWR|O_EXCL|O_NONBLOCK|O_CLOEXEC so no other program talks to the unit meanwhile. The
// only file that fills the SG_IO header. Host, driver and time-out errors mean the command could
// not run; a CHECK CONDITION stays a status with its sense data.
class SgIoTransport final : public DriveTransport {
public:
    ~SgIoTransport() override;
    SgIoTransport(const SgIoTransport &) = delete;
    SgIoTransport &operator=(const SgIoTransport &) = delete;

    // The transport on the node, or null with *error (an errno) set when it cannot be opened.
    static std::unique_ptr<SgIoTransport> open(const QString &node, int *error);

    DriveOutcome run(const DriveCommand &command) override;

    // The header for command, pointing at its buffers and at sense (18 bytes). Tested on its own.
    static void buildHeader(const DriveCommand &command, std::uint8_t *sense, sg_io_hdr &header);
    // The outcome of a completed ioctl: the status, sense and count moved, or could-not-run for a
    // host, driver or time-out error.
    static DriveOutcome decode(const sg_io_hdr &header, const std::uint8_t *sense, std::uint32_t length);

private:
    explicit SgIoTransport(int fd);
    int _fd;
};

} // namespace hvdm
