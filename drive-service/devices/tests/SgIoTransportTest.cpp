/*
 * Checks how a drive command is translated to and from the Linux SCSI generic interface.
 * buildHeader fills the request header from a DriveCommand, and decode turns a finished header and
 * its sense bytes into a DriveOutcome; both are called directly, so no drive is needed. The last
 * test covers a failed open.
 */
#include "drive-service/devices/SgIoTransport.h"

#include <gtest/gtest.h>

#include <scsi/sg.h>

using namespace hvdm;

TEST(SgIoTransportTest, HeaderCarriesTheCommandItsBufferAndTimeOut)
{
    std::uint8_t data[32] = {};
    std::uint8_t sense[18] = {};
    struct Case {
        DataDirection direction;
        int expected;
        std::uint32_t length;
    };
    for (const Case &c : {Case{DataDirection::FromDrive, SG_DXFER_FROM_DEV, 32}, Case{DataDirection::ToDrive, SG_DXFER_TO_DEV, 32},
                          Case{DataDirection::None, SG_DXFER_NONE, 0}}) {
        DriveCommand command;
        command.cdb = {0xC0, 0x45, 0, 0, 0, 0, 0, 0, 0x20, 0};
        command.cdbLength = 10;
        command.direction = c.direction;
        command.data = c.length ? data : nullptr;
        command.length = c.length;
        command.timeoutMs = 1000;
        // Left uninitialised, so the values checked below have to be set by buildHeader. The
        // header points at the sense and data buffers, which must outlive its use.
        sg_io_hdr header;
        SgIoTransport::buildHeader(command, sense, header);
        EXPECT_EQ(header.interface_id, 'S');
        EXPECT_EQ(header.dxfer_direction, c.expected);
        EXPECT_EQ(header.cmd_len, 10);
        EXPECT_EQ(header.cmdp[0], 0xC0);
        EXPECT_EQ(header.mx_sb_len, 18);
        EXPECT_EQ(header.sbp, sense);
        EXPECT_EQ(header.timeout, 1000u);
        EXPECT_EQ(header.dxfer_len, c.length);
        EXPECT_EQ(header.dxferp, c.length ? static_cast<void *>(data) : nullptr);
    }
}

TEST(SgIoTransportTest, HostDriverAndTimeOutErrorsMeanTheCommandCouldNotRun)
{
    // Fixed-format sense: key 0x05 in byte 2, code 0x24 in byte 12, qualifier 0x01 in byte 13.
    // With the task status as low byte this packs to 0x01240500, or 0x01240502 for a check
    // condition.
    std::uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01};
    struct Case {
        const char *name;
        unsigned host;
        unsigned driver;
        unsigned status;
        int resid;
        bool ran;
        std::int32_t packed;
        std::uint64_t count;
    };
    // Driver status 0x08 flags sense data and the command still ran, whereas 0x06, 0x04 or a
    // non-zero host status mean it did not. The count is the requested 512 less resid: 512 - 12 =
    // 500.
    const Case cases[] = {
        {"good, all moved", 0, 0, 0, 0, true, 0x01240500, 512},
        {"check condition with sense", 0, 0x08, 2, 512, true, 0x01240502, 0},
        {"short transfer", 0, 0, 0, 12, true, 0x01240500, 500},
        {"host time-out", 0x03, 0, 0, 0, false, 0, 0},
        {"host gone", 0x01, 0, 0, 0, false, 0, 0},
        {"driver time-out", 0, 0x06, 0, 0, false, 0, 0},
        {"driver error", 0, 0x04, 0, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        sg_io_hdr header {};
        header.dxfer_direction = SG_DXFER_FROM_DEV;
        header.host_status = std::uint16_t(c.host);
        header.driver_status = std::uint16_t(c.driver);
        header.status = std::uint8_t(c.status);
        header.sb_len_wr = 18;
        header.resid = c.resid;
        const DriveOutcome outcome = SgIoTransport::decode(header, sense, 512);
        EXPECT_EQ(outcome.ran(), c.ran) << c.name;
        if (!c.ran)
            continue;
        EXPECT_EQ(outcome.taskStatus, std::int32_t(c.status)) << c.name;
        EXPECT_EQ(outcome.packedError(), c.packed) << c.name;
        EXPECT_EQ(outcome.count, c.count) << c.name;
    }
}

TEST(SgIoTransportTest, OpeningANodeThatIsNotThereAnswersItsError)
{
    int error = 0;
    EXPECT_EQ(SgIoTransport::open(QStringLiteral("/dev/sg-not-there"), &error), nullptr);
    EXPECT_EQ(error, ENOENT);
}
