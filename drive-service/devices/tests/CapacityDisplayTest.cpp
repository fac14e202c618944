/*
 * Checks the sums behind a drive's capacity display and the choice of volumes they rest on. The
 * first two tests feed plain numbers to the percentage, gauge and page functions. The fixture
 * tests build a small sysfs tree, so that volumes can be tied to a disk through partitions and
 * stacked devices; one follows the result through HVDevice to the page sent to a simulated drive,
 * another takes its volumes from a written mountinfo file.
 */
#include "drive-service/devices/tests/DriveTestSupport.h"

#include "drive-service/devices/CapacityDisplay.h"
#include "drive-service/devices/DriveProductTable.h"
#include "drive-service/devices/DriveVolumes.h"
#include "testsupport/FakeClock.h"
#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/statvfs.h>

using namespace hvdm;
using namespace hvdm::capacity;
using namespace hvdm::test;

TEST(CapacityDisplayTest, PercentUsedAndLitSegmentsStayWithinTheirRange)
{
    struct Percent {
        std::uint64_t used, total;
        std::int32_t expected;
    };
    // The quotient is cut, not rounded, and held to 100; a total of 0 gives 0. The last pair is
    // just under one half, so 49, and multiplying its used figure by 100 in 64 bits would
    // overflow.
    for (const Percent p : {Percent{0, 0, 0}, Percent{5, 0, 0}, Percent{1, 3, 33}, Percent{99, 99, 100}, Percent{60, 50, 100},
                            Percent{1, 100000, 0}, Percent{~0ull / 2, ~0ull, 49}}) {
        EXPECT_EQ(percentUsed(p.used, p.total), p.expected) << p.used << "/" << p.total;
    }
    struct Segments {
        std::int32_t percent;
        int count;
        int lit;
    };
    // With 4 segments, 74 ÷ 25 gives 2 and the started quarter makes 3; 100 would give 5 and is
    // held to 4. With 10 segments, (45 + 5) ÷ 10 gives 5.
    const Segments cases[] = {
        {0, 4, 1}, {74, 4, 3}, {75, 4, 4}, {100, 4, 4},   // one per started quarter
        {0, 10, 0}, {45, 10, 5}, {100, 10, 10},            // (percent + 5) ÷ (100 ÷ count)
        {50, 0, 0}, {100, 0, 0},                           // no segments: nothing lit, no division by zero
        {100, 20, 16}, {0, -3, 0}, {150, 16, 16},          // a count above 16 counts 16
    };
    for (const Segments &c : cases)
        EXPECT_EQ(litSegments(c.percent, c.count), c.lit) << c.percent << "% of " << c.count;
    // Bit 7 is set beside one low bit per lit segment, so 6 of 8 is 0x80 | 0x3F = 0xBF. The lit
    // count is held between 1 and the segment count: 0 still lights one, and 9 of 4 lights four.
    EXPECT_EQ(ledGaugeValue(0, 4), 0x81);
    EXPECT_EQ(ledGaugeValue(6, 8), 0xBF);
    EXPECT_EQ(ledGaugeValue(9, 4), 0x8F);
}

TEST(CapacityDisplayTest, TheReadOutShowsFreeSpaceInThreeCells)
{
    DisplayPage read{};
    // Byte 5 gives the gauge its 4 segments; byte 6 switches the read-out on, and is cleared at
    // the end of the test to leave the gauge alone.
    read[5] = 4;
    read[6] = 1;
    read[16] = 0x80; // lit as read
    struct Case {
        const char *name;
        std::uint64_t free;
        std::array<int, 3> digits;
        std::uint8_t unitBits;
        bool decimal;
        std::array<bool, 3> lit;
    };
    // Units are decimal and digits are cut, not rounded: 4294967296 bytes is 4.29 GB, and
    // 9999999999 stays 9.99 because 10.00 would need a fourth cell. Terabytes and gigabytes have
    // two decimals below 10; from 10 up they are whole numbers filled from the right, so 12 is 0,
    // 1, 2.
    const Case cases[] = {
        {"1.5 TB", 1500000000000ull, {1, 5, 0}, 0x14, true, {true, true, true}},
        {"12 TB in whole terabytes", 12000000000000ull, {0, 1, 2}, 0x14, false, {true, true, true}},
        {"2 PB shows 999", 2000000000000000ull, {9, 9, 9}, 0x14, false, {true, true, true}},
        {"250 GB", 250000000000ull, {2, 5, 0}, 0x12, false, {true, true, true}},
        {"4.29 GB", 4294967296ull, {4, 2, 9}, 0x12, true, {true, true, true}},
        {"12 GB keeps cell 16 as read", 12000000000ull, {0, 1, 2}, 0x12, false, {true, true, true}},
        {"350 MB", 350000000ull, {3, 5, 0}, 0x10, false, {true, true, true}},
        {"nothing free", 0, {0, 0, 0}, 0x00, false, {false, false, true}},
        // At each unit's edges the number stays within three cells.
        {"9.999 TB: two decimals", 9999000000000ull, {9, 9, 9}, 0x14, true, {true, true, true}},
        {"exactly 10 TB: whole terabytes", 10000000000000ull, {0, 1, 0}, 0x14, false, {true, true, true}},
        {"999 TB", 999999999999999ull, {9, 9, 9}, 0x14, false, {true, true, true}},
        {"a byte short of 1 TB: 999 GB", 999999999999ull, {9, 9, 9}, 0x12, false, {true, true, true}},
        {"9.999 GB: two decimals", 9999999999ull, {9, 9, 9}, 0x12, true, {true, true, true}},
        {"a byte short of 1 GB: 999 MB", 999999999ull, {9, 9, 9}, 0x10, false, {true, true, true}},
        {"the largest size", ~0ull, {9, 9, 9}, 0x14, false, {true, true, true}},
    };
    for (const Case &c : cases) {
        const DisplayPage page = composeDisplayPage(read, 50, c.free);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(page[std::size_t(16 + i)] & 0x0F, c.digits[std::size_t(i)]) << c.name << " cell " << i;
            EXPECT_EQ((page[std::size_t(16 + i)] & 0x80) != 0, c.lit[std::size_t(i)]) << c.name << " cell " << i;
        }
        // The mask keeps the unit bits: 0x10 is set when something is free, with 0x04 added for
        // terabytes and 0x02 for gigabytes.
        EXPECT_EQ(page[14] & 0x16, c.unitBits) << c.name;
        EXPECT_EQ((page[15] & 0x02) != 0, c.decimal) << c.name;
        EXPECT_EQ(page[8] & 0x80, 0x80) << c.name;
        // This gauge fills from bit 7 downwards, unlike ledGaugeValue, which fills from bit 0.
        EXPECT_EQ(page[10], 0xE0) << c.name << ": 50% of 4 segments lights three (the third quarter has started)";
    }
    // Cell 16 dark as read stays dark when its digit is 0.
    read[16] = 0x00;
    EXPECT_EQ(composeDisplayPage(read, 50, 12000000000ull)[16] & 0x80, 0);
    // Without a read-out only the gauge changes.
    read[6] = 0;
    const DisplayPage gaugeOnly = composeDisplayPage(read, 100, 1500000000000ull);
    EXPECT_EQ(gaugeOnly[10], 0xF0);
    EXPECT_EQ(gaugeOnly[14], read[14]);
}

namespace {

// Builds two disks on separate hosts. The second is called sdaa because that name starts with
// "sda", so a match by name prefix would wrongly claim its volumes.
class DriveVolumesTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        sysfs = std::make_unique<testsupport::SysfsFixture>(tempPath(QStringLiteral("sys")));
        const QString host = sysfs->device(QStringLiteral("pci0000:00/usb1/1-2/1-2:1.0/host6/target6:0:0/6:0:0:0"));
        sda = sysfs->disk(host, QStringLiteral("sda"), 8, 0);
        sysfs->partition(sda, QStringLiteral("sda1"), 8, 1);
        sysfs->partition(sda, QStringLiteral("sda2"), 8, 2);
        const QString other = sysfs->device(QStringLiteral("pci0000:00/ata1/host0/target0:0:0/0:0:0:0"));
        const QString sdaa = sysfs->disk(other, QStringLiteral("sdaa"), 65, 160);
        sysfs->partition(sdaa, QStringLiteral("sdaa1"), 65, 161);
        const QString dm = sysfs->virtualDisk(QStringLiteral("dm-0"), 254, 0);
        sysfs->slave(dm, sda + QStringLiteral("/sda2"));
        // A volume stacked on another disk's partition, and one stacked twice on sda.
        sysfs->slave(sysfs->virtualDisk(QStringLiteral("dm-1"), 254, 1), sdaa + QStringLiteral("/sdaa1"));
        // dm-2 reaches sda through dm-0 and then sda2, so following the slave links for one step
        // would miss it.
        sysfs->slave(sysfs->virtualDisk(QStringLiteral("dm-2"), 254, 2), dm);
    }
    std::unique_ptr<testsupport::SysfsFixture> sysfs;
    QString sda;
};

} // namespace

TEST_F(DriveVolumesTest, AVolumeBelongsToADiskBySysfsNeverByItsName)
{
    const QString root = sysfs->root();
    struct Case {
        const char *device;
        bool belongs;
    };
    // "../sda" must be refused as a name although, joined to a sysfs folder, it could lead to a
    // real directory.
    for (const Case c : {Case{"sda", true}, Case{"sda1", true}, Case{"dm-0", true}, Case{"dm-2", true}, Case{"sdaa1", false},
                         Case{"sdaa", false}, Case{"dm-1", false}, Case{"../sda", false}, Case{"missing", false}}) {
        EXPECT_EQ(belongsToDisk(c.device, "sda", root), c.belongs) << c.device;
    }
}

TEST_F(DriveVolumesTest, TheDisplayIsSentWhenItsFiguresChangeAndNeverWithoutAVolume)
{
    testsupport::FakeClock clock;
    auto recording = std::make_unique<RecordingTransport>(
        std::make_unique<SimulatedDrive>(tempPath(QStringLiteral("drive.plist")), simulatedIdentity(), clock));
    // The device takes ownership of the transport below; this plain pointer stays good for as long
    // as the device keeps it.
    RecordingTransport *transport = recording.get();
    DeviceIdentity identity = deviceIdentity(DriveProductTable::productIdOfRow("B1"));
    identity.diskName = "sda";
    HVDevice device(identity, std::move(recording), 1);
    ASSERT_EQ(device.Initialize(), 0);
    // 0x1D is SEND DIAGNOSTIC and its length field 0x0014 announces 20 bytes; counting this exact
    // block leaves out the commands that read the page.
    auto displaySends = [&] {
        int sends = 0;
        for (const SentCommand &command : transport->sent())
            if (command.cdb == QByteArray::fromHex("1d1000001400"))
                ++sends;
        return sends;
    };
    const QString root = sysfs->root();
    transport->clear();
    EXPECT_EQ(device.GetCurrentFreeSpace({{"sdaa1", 1000, 500, {}}}, root), 0);
    EXPECT_TRUE(transport->sent().isEmpty()) << "no volume of its own: no display page";

    // sda1 and dm-0 add up to 2 TB with 0.5 TB free, so 75% used; sdaa1 is on the other disk and
    // must not count.
    const QList<DriveVolume> volumes{{"sda1", 1000000000000ull, 250000000000ull, {}}, {"dm-0", 1000000000000ull, 250000000000ull},
                                     {"sdaa1", 5000, 5000, {}}};
    EXPECT_EQ(device.GetCurrentFreeSpace(volumes, root), 0);
    EXPECT_EQ(displaySends(), 1);
    EXPECT_EQ(device.percentUsed(), 75);
    EXPECT_EQ(device.GetCurrentFreeSpace(volumes, root), 0);
    EXPECT_EQ(displaySends(), 1) << "unchanged figures: read, not sent";
    EXPECT_EQ(device.GetCurrentFreeSpace({{"sda1", 1000000000000ull, 100000000000ull, {}}}, root), 0);
    EXPECT_EQ(displaySends(), 2);
    EXPECT_EQ(device.percentUsed(), 90);
}

TEST_F(DriveVolumesTest, MountedVolumesAreCountedOncePerBlockDeviceWithStatvfsSizes)
{
    // Real folders stand in for the mount points: statvfs answers for the file system they are on.
    const QString a = tempPath(QStringLiteral("vol a"));
    const QString b = tempPath(QStringLiteral("b"));
    QDir().mkpath(a);
    QDir().mkpath(b);
    // The kernel writes a space in a mountinfo path as \040; the reader has to undo this, or
    // statvfs would fail for this folder.
    const QByteArray escapedA = a.toUtf8().replace(" ", "\\040");
    writeFile(QStringLiteral("mountinfo"),
              "22 1 8:1 / " + escapedA + " rw - ext4 /dev/sda1 rw\n"             // sda1
              "23 22 8:1 /sub " + b.toUtf8() + " rw - ext4 /dev/sda1 rw\n"        // sda1 again (a bind mount): once
              "24 22 0:45 / " + b.toUtf8() + " rw - tmpfs tmpfs rw\n"             // no block device
              "25 22 65:161 / " + tempPath(QStringLiteral("gone")).toUtf8() + " rw - ext4 /dev/sdaa1 rw\n" // statvfs fails
              "26 22 7:9 / " + b.toUtf8() + " rw - ext4 /dev/loop9 rw\n"          // a device sysfs does not show
              "27 22 254:0 / " + b.toUtf8() + " rw - ext4 /dev/dm-0 rw\n");       // dm-0
    struct statvfs space {};
    ASSERT_EQ(::statvfs(QFile::encodeName(a).constData(), &space), 0);
    const QList<DriveVolume> volumes = mountedDriveVolumes(tempPath(QStringLiteral("mountinfo")), sysfs->root());
    ASSERT_EQ(volumes.size(), 2);
    EXPECT_EQ(volumes.at(0).deviceName, QByteArray("sda1"));
    EXPECT_EQ(volumes.at(1).deviceName, QByteArray("dm-0"));
    // f_blocks counts units of f_frsize, not of f_bsize. Free space can change between the two
    // statvfs calls, so it gets just an upper bound.
    EXPECT_EQ(volumes.at(0).totalBytes, std::uint64_t(space.f_blocks) * space.f_frsize);
    EXPECT_LE(volumes.at(0).freeBytes, volumes.at(0).totalBytes);
    EXPECT_GT(volumes.at(0).totalBytes, 0u);
}
