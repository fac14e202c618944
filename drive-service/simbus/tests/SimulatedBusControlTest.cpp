// The simulated bus's control socket: every request line checked before anything changes, and only
// root and the service's user served.

#include "drive-service/simbus/SimulatedBusControl.h"

#include "drive-service/devices/DriveProductTable.h"
#include "drive-service/devices/HVDevice.h"
#include "drive-service/devices/HVDeviceManager.h"
#include "drive-service/devices/SimulatedDrive.h"
#include "drive-service/diskjobs/DiskOperations.h"
#include "drive-service/server/tests/ServerTestSupport.h"
#include "drive-service/simbus/SimulatedBus.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace hvdm;

namespace {

// Owns the foreign connection in the socket test. It must differ from 0 and from the effective
// user of the test run, because both of those are served.
constexpr uid_t kNobody = 65534;

// Runs a control over a real device list, bus and disk operations, with the disk files in a
// temporary folder and a clock that moves only when told. The bus gets empty hooks, so the tests
// read results from the device list, the mounted volumes and the files instead of from callbacks.
class SimulatedBusControlTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        disks = std::make_unique<SimulatedDiskOperations>(tempPath(QStringLiteral("disks")));
        bus = std::make_unique<SimulatedBus>(devices, *disks, clock, SimulatedBus::Hooks{});
        // With the test's own effective user as the service's user, connections made by this
        // process pass the peer check whether or not it runs as root.
        control = std::make_unique<SimulatedBusControl>(*bus, ::geteuid());
    }
    void TearDown() override
    {
        // The control keeps a reference to the bus, so it goes first; the bus goes before the
        // temporary folder that holds its disk files.
        control.reset();
        bus.reset();
        TempDirTest::TearDown();
    }

    testsupport::FakeClock clock;
    HVDeviceManager devices;
    std::unique_ptr<SimulatedDiskOperations> disks;
    std::unique_ptr<SimulatedBus> bus;
    std::unique_ptr<SimulatedBusControl> control;
};

} // namespace

// One attach uses every key, then a list of bad lines must leave that drive as it was, then
// well-formed lines succeed. The last part shows that the bad lines were refused for their words
// and not because the commands fail in general.
TEST_F(SimulatedBusControlTest, AttachTakesEveryFieldAndRefusesAnyWordItDoesNotKnow)
{
    // Mixes hexadecimal (firmware) with decimal (capacity) numbers. The two volumes total
    // 500,001,000 bytes, within the 1,073,741,824 of the disk, and the second has no free space,
    // which is allowed.
    ASSERT_EQ(control->execute("attach disk=hvsimdisk5 serial=HVSIM5 cd=hvsimcd5 product=B2 vendor=" + QByteArray::number(DriveProductTable::vendorId())
                               + " firmware=0x1040 capacity=1073741824 part1=WD-ONE part2=WD-TWO"
                                 " volume=hvsimdisk5s1:500000000:250000000 volume=hvsimdisk5s2:1000:0"),
              QByteArray("ok"));
    // Looking the drive up by its CD name checks the "cd" word; the disk name in the block then
    // shows that both names lead to the same drive.
    const std::shared_ptr<HVDevice> device = devices.findByName("hvsimcd5");
    ASSERT_TRUE(device);
    DeviceInfoBlock block;
    device->GetDeviceDetails(block);
    EXPECT_EQ(block.diskName, QByteArray("hvsimdisk5"));
    EXPECT_EQ(block.serialNumber, QByteArray("HVSIM5"));
    EXPECT_EQ(block.firstPartSerial, QByteArray("WD-ONE"));
    EXPECT_EQ(block.firmwareRevision, 0x1040);
    EXPECT_EQ(device->product().row, QByteArray("B2"));
    EXPECT_EQ(QFileInfo(tempPath(QStringLiteral("disks/hvsimdisk5"))).size(), qint64(1) << 30);
    // "volume" is the key that may be repeated, and both must be kept.
    EXPECT_EQ(bus->mountedVolumes().size(), 2);

    // The attach lines mostly break a single rule around a free disk name and serial. Several
    // numbers sit one past a limit: 0x10000 is above 16 bits, 86401 is a day and a second, 256
    // does not fit a byte, and 500000001 free bytes exceed the volume's 500,000,000. The malformed
    // detach lines name the attached drive, so obeying one would show in the device count.
    const char *refused[] = {
        "attach serial=HVSIM6",                                      // no disk
        "attach disk=hvsimdisk6",                                    // no serial
        "attach disk=hvsimdisk6 serial=HVSIM6 colour=red",           // unknown key
        "attach disk=hvsimdisk6 serial=HVSIM6 disk=hvsimdisk7",      // a key twice
        "attach disk=hvsimdisk6 serial=HVSIM6 capacity=-1",
        "attach disk=hvsimdisk6 serial=HVSIM6 capacity=1e12",
        "attach disk=hvsimdisk6 serial=HVSIM6 capacity=99999999999999999999999",
        "attach disk=hvsimdisk6 serial=HVSIM6 capacity=0x",
        "attach disk=hvsimdisk6 serial=HVSIM6 firmware=0x10000",
        "attach disk=hvsimdisk6 serial=HVSIM6 vendor=0",
        "attach disk=hvsimdisk6 serial=HVSIM6 product=Z9",
        "attach disk=hvsimdisk6 serial=HVSIM6 volume=v1:100",
        "attach disk=hvsimdisk6 serial=HVSIM6 volume=v1:100:+5",
        "attach disk=hvsimdisk6 serial=HVSIM6 volume=../v1:100:5",
        "attach disk=hvsimdisk6 serial=HVSIM6 =x",
        "attach disk=hvsimdisk6 serial=HVSIM6 loose",
        "attach disk=../../etc serial=HVSIM6",
        "attach disk=hvsimdisk6  serial=HVSIM6",                     // two spaces
        "attach disk=hvsimdisk6 serial=HVSIM6\t",
        "attach disk=hvsimdisk6 serial=HVSIM\xC3\xA9",
        "attach disk=hvsimdisk6 serial=HVSIM6 selftest=",
        "attach disk=hvsimdisk6 serial=HVSIM6 selftest=0",
        "attach disk=hvsimdisk6 serial=HVSIM6 selftest=6,0",
        "attach disk=hvsimdisk6 serial=HVSIM6 selftest=6,",
        "attach disk=hvsimdisk6 serial=HVSIM6 selftest=,6",
        "attach disk=hvsimdisk6 serial=HVSIM6 selftest=6,7,8",
        "attach disk=hvsimdisk6 serial=HVSIM6 selftest=86401",
        "attach disk=hvsimdisk6 serial=HVSIM6 selftest=1.5",
        "attach disk=hvsimdisk6 serial=HVSIM6 selftest=6 selftest=7",
        "detach",
        "detach hvsimdisk5 now",
        "detach hvsimdisk9",
        "hold hvsimdisk5 yes",
        "busy hvsimdisk5",
        "temperature hvsimdisk5 256",
        "temperature hvsimdisk5 -1",
        "raid hvsimdisk5 1 2 3",
        "raid hvsimdisk5 1 2 3 300",
        "fill hvsimdisk5 hvsimdisk5s1 500000001",
        "fill hvsimdisk5 hvsimdisk5s9 0",
        "fill hvsimdisk5 hvsimdisk5s1",
        "format hvsimdisk5",
        "",
        " detach hvsimdisk5",
    };
    for (const char *line : refused)
        EXPECT_TRUE(control->execute(line).startsWith("error ")) << line;
    // Still one drive: no bad attach added a second and no bad detach removed the first.
    EXPECT_EQ(devices.count(), 1u);
    // Catches an attach that creates its disk file before it has checked the whole line.
    EXPECT_FALSE(QFileInfo::exists(tempPath(QStringLiteral("disks/hvsimdisk6"))));
    EXPECT_FALSE(QFileInfo::exists(tempPath(QStringLiteral("etc"))));
    // The free space is still the value given at attach, so no refused "fill" reached the volume.
    EXPECT_EQ(bus->mountedVolumes().first().freeBytes, 250000000u);

    // Order matters: "poweroff" comes last because it takes the drive off the bus, and the other
    // commands need it there. Between them the lines name the drive by disk, serial and CD, and
    // use both ends of the byte range, 0 and 255.
    for (const char *line : {"hold hvsimdisk5 on", "hold HVSIM5 off", "busy hvsimcd5 on", "busy hvsimdisk5 off",
                             "temperature hvsimdisk5 0x02", "raid hvsimdisk5 1 0 0 255", "fill hvsimdisk5 hvsimdisk5s1 0",
                             "press hvsimdisk5", "poweroff hvsimdisk5"})
        EXPECT_EQ(control->execute(line), QByteArray("ok")) << line;
    EXPECT_EQ(devices.count(), 0u);
    // The same disk name and serial are free again once the drive has left.
    EXPECT_EQ(control->execute("attach disk=hvsimdisk5 serial=HVSIM5"), QByteArray("ok")) << "product B1 by default";
    EXPECT_EQ(control->execute("detach hvsimdisk5"), QByteArray("ok"));
}

// Goes through the real socket with three peers in turn: the test's own user, another user, and
// one that sends too much. The device count after each tells whether anything was done.
TEST_F(SimulatedBusControlTest, TheSocketServesRootAndClosesOtherUsersAndOverlongLines)
{
    // A folder the service owns, in a sticky parent, as beside the service's socket.
    test::SharedSocketFolder folder;
    const QString path = folder.root() + QStringLiteral("/tmp/com.HV.HVDMService/SimulatedBus");
    ASSERT_TRUE(control->start(path));
    {
        test::TestClient root(path);
        ASSERT_TRUE(root.connected());
        // Three requests arrive in one write and must be split at their newlines and answered in
        // order. The third reuses an attached disk name, so its refusal also shows that an error
        // does not end the connection's earlier answers.
        root.send("attach disk=hvsimdisk1 serial=HVSIM1\npress hvsimdisk1\nattach disk=hvsimdisk1 serial=HVSIM2\n");
        const QByteArray answers = root.receive(int(QByteArray("ok\nok\nerror hvsimdisk1 is attached already\n").size()));
        EXPECT_EQ(answers, QByteArray("ok\nok\nerror hvsimdisk1 is attached already\n"));
    }
    // The client has gone out of scope by now; a drive outlives the connection that attached it.
    EXPECT_EQ(devices.count(), 1u);

    // The request is valid and names an attached drive, so serving it would bring the count to 0.
    test::ForeignPeer stranger(path, kNobody, {kNobody}, "detach hvsimdisk1\n", 3);
    EXPECT_TRUE(stranger.finish().isEmpty()) << "closed unanswered";
    EXPECT_EQ(devices.count(), 1u) << "nothing done for another user";

    test::TestClient flood(path);
    // The limit of 1024 includes the newline, so 1024 bytes without one can no longer become a
    // legal request.
    flood.send(QByteArray(SimulatedBusControl::kLongestLine, 'a'));
    EXPECT_TRUE(flood.waitForClose());
    EXPECT_EQ(devices.count(), 1u);
}

// "selftest" sets how long the drive's self-tests take on the service's clock; the defaults stay
// 120 s and 70 min.
TEST_F(SimulatedBusControlTest, SelfTestsLastAsLongAsTheAttachmentSays)
{
    // The three drives cover both durations given, only the short one given (at its upper limit,
    // 86400), and none given.
    ASSERT_EQ(control->execute("attach disk=hvsimdisk1 serial=HVSIM1 selftest=6,30"), QByteArray("ok"));
    ASSERT_EQ(control->execute("attach disk=hvsimdisk2 serial=HVSIM2 selftest=86400"), QByteArray("ok"));
    ASSERT_EQ(control->execute("attach disk=hvsimdisk3 serial=HVSIM3"), QByteArray("ok"));
    // The execution status byte after a test started and the clock moved by `after` seconds.
    const auto statusAfter = [this](const char *drive, bool extended, int after) {
        // Each call starts a test of its own and the clock is never set back, so `after` counts
        // from that start and not from the beginning of the case list.
        const std::shared_ptr<HVDevice> device = devices.findByName(drive);
        EXPECT_EQ(extended ? device->DiagStartExtTest() : device->DiagStartShortTest(), 0);
        clock.advance(std::chrono::seconds(after));
        std::uint8_t smart[512] = {};
        EXPECT_EQ(device->DiagGetSmartData(smart), 0);
        // Byte 363 of the SMART data has 0xF in its high half while a test runs and the tenths
        // left in its low half. After 5 of 6 s a sixth is left, about 17%, which rounds up to 2
        // and gives 0xF2; 0x00 means finished without error.
        return int(smart[363]);
    };
    struct Case {
        const char *drive;
        bool extended;
        int after;
        int status;
    };
    // Most cases sit at a boundary: one second before the end the status is still 0xF1, at the end
    // it is 0x00. The second drive's extended test ends at 4200 s, so leaving out the second
    // number keeps the 70 min default.
    for (const Case c : {Case{"hvsimdisk1", false, 5, 0xF2}, Case{"hvsimdisk1", false, 6, 0x00}, Case{"hvsimdisk1", true, 29, 0xF1},
                         Case{"hvsimdisk1", true, 30, 0x00}, Case{"hvsimdisk2", true, 4200, 0x00},
                         Case{"hvsimdisk2", false, 86399, 0xF1}, Case{"hvsimdisk3", false, 119, 0xF1},
                         Case{"hvsimdisk3", false, 120, 0x00}, Case{"hvsimdisk3", true, 4199, 0xF1}}) {
        // The checks inside the lambda share their lines between cases, so the trace is what tells
        // which case failed.
        SCOPED_TRACE(testing::Message() << c.drive << (c.extended ? " extended " : " short ") << c.after);
        EXPECT_EQ(statusAfter(c.drive, c.extended, c.after), c.status);
    }
}
