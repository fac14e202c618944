// The disk manager client against a stand-in udisks2 on a private bus.

#include "platform/disks/UdisksClient.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/StandInUdisks.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using platform::disks::UdisksBlock;
using platform::disks::UdisksClient;
using Block = testsupport::StandInUdisks::Block;

namespace {

// Keeps the order of the blocks, so comparing the names also checks how fileSystemsOfDisk sorts.
QByteArrayList kernelNames(const QList<UdisksBlock> &blocks)
{
    QByteArrayList names;
    for (const UdisksBlock &block : blocks)
        names << block.kernelName();
    return names;
}

// Each test gets its own bus and a fresh set of disks, so formatting or unmounting in one test
// does not show in another.
class UdisksClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application object has to exist before the timers and nested event loops that the
        // tests use.
        testsupport::coreApplication();
        // A failed ASSERT in SetUp also keeps the test body from running, so the tests may take
        // the bus and the connection for granted.
        ASSERT_TRUE(bus.isRunning());
        udisks = std::make_unique<testsupport::StandInUdisks>(bus);
        // The machine's disk, a drive with two partitions (one mounted), a disk formatted whole.
        udisks->addBlock({QStringLiteral("sda"), {}, QStringLiteral("gpt"), {}, {}});
        // Name, the disk it belongs to, file system type, label and mount points.
        udisks->addBlock({QStringLiteral("sda1"), QStringLiteral("sda"), QStringLiteral("ext4"), {}, {QStringLiteral("/")}});
        udisks->addBlock({QStringLiteral("sdq"), {}, QStringLiteral("gpt"), {}, {}});
        // Added ahead of sdq1, although the lookups below expect sdq1 first.
        udisks->addBlock({QStringLiteral("sdq2"), QStringLiteral("sdq"), QStringLiteral("vfat"), QStringLiteral("Inner"), {}});
        udisks->addBlock({QStringLiteral("sdq1"), QStringLiteral("sdq"), QStringLiteral("ext4"), QStringLiteral("Backup"),
                          {QStringLiteral("/media/Backup")}});
        // A partition with no file system: it counts as a block but must not appear among the file
        // systems of sdq.
        udisks->addBlock({QStringLiteral("sdq3"), QStringLiteral("sdq"), {}, {}, {}});
        udisks->addBlock({QStringLiteral("sdr"), {}, QStringLiteral("ext4"), QStringLiteral("Whole"), {}});
        connection = bus.connect(QStringLiteral("client"));
        ASSERT_TRUE(connection.isConnected());
    }
    void TearDown() override { udisks.reset(); }

    testsupport::PrivateBus bus;
    std::unique_ptr<testsupport::StandInUdisks> udisks;
    // QDBusConnection has no default constructor, so this holds an unconnected one until SetUp
    // assigns the real one.
    QDBusConnection connection{QString()};
};

TEST_F(UdisksClientTest, BlocksAreFoundByTheirDeviceNodeAndADisksFileSystemsAreItsPartitionsOrItself)
{
    const UdisksClient client(connection);
    ASSERT_TRUE(client.isAvailable());
    const std::optional<QList<UdisksBlock>> all = client.blocks();
    ASSERT_TRUE(all);
    // sda, sda1, sdq, sdq1, sdq2, sdq3 and sdr.
    EXPECT_EQ(all->size(), 7);

    const std::optional<UdisksBlock> inner = client.blockOf("/dev/sdq1");
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->idType, QStringLiteral("ext4"));
    EXPECT_EQ(inner->idLabel, QStringLiteral("Backup"));
    EXPECT_EQ(inner->mountPoints, QByteArrayList{"/media/Backup"}) << "the NUL udisks2 ends each with is cut";
    EXPECT_TRUE(inner->isPartition());
    EXPECT_FALSE(inner->path.path().endsWith(QStringLiteral("sdq1"))) << "the object's path is not made from the name";
    EXPECT_EQ(client.blockOf("sdq1")->path, inner->path) << "a kernel name is a node under /dev";
    EXPECT_TRUE(client.blockOf("sdq")->hasPartitionTable);
    // An unknown device and an empty name give no block instead of an error.
    EXPECT_FALSE(client.blockOf("sdz"));
    EXPECT_FALSE(client.blockOf(""));

    // The file systems are compared as ordered lists, so a wrong order fails as well as a wrong
    // member.
    const struct {
        QByteArray disk;
        QByteArrayList fileSystems;
    } cases[] = {
        {"sdq", {"sdq1", "sdq2"}}, // by name, a partition without a file system left out
        {"/dev/sdq", {"sdq1", "sdq2"}},
        {"sdr", {"sdr"}},          // formatted whole
        {"sdq1", {"sdq1"}},        // a partition is its own file system
        {"sdz", {}},               // unknown
        {"", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kernelNames(client.fileSystemsOfDisk(c.disk)), c.fileSystems) << c.disk.constData();
}

// The steps build on each other: what is mounted or formatted early on is what later steps unmount
// or look up, and the call log at the end depends on their order.
TEST_F(UdisksClientTest, MountUnmountFormatAndPartitionReachTheObjectsAndCarryTheirErrors)
{
    const UdisksClient client(connection);
    // The paths are taken before anything changes and used again for the unmounts further down.
    const QDBusObjectPath sdq1 = client.blockOf("sdq1")->path;
    const QDBusObjectPath sdq2 = client.blockOf("sdq2")->path;

    const platform::disks::UdisksResult mounted = client.mount(sdq2);
    EXPECT_TRUE(mounted.ok) << qPrintable(mounted.errorText());
    EXPECT_EQ(mounted.mountPath, QStringLiteral("/media/Inner"));
    // Looked up again, because a UdisksBlock is a snapshot and does not follow later changes.
    EXPECT_EQ(client.blockOf("sdq2")->mountPoints, QByteArrayList{"/media/Inner"});
    EXPECT_FALSE(client.mount(sdq2).ok) << "already mounted";

    udisks->refuse(QStringLiteral("Unmount"), QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"), QStringLiteral("target is busy"));
    const platform::disks::UdisksResult busy = client.unmount(sdq1, false);
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.errorName, QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"));
    EXPECT_EQ(busy.errorMessage, QStringLiteral("target is busy"));
    // The empty error name lifts the refusal, so the unmounts that follow go through.
    udisks->refuse(QStringLiteral("Unmount"), {});
    // sdq1 was mounted by SetUp and sdq2 by the mount above, so both have something to unmount.
    EXPECT_TRUE(client.unmount(sdq1, true).ok);
    EXPECT_TRUE(client.unmount(sdq2, false).ok);

    const QDBusObjectPath sdq = client.blockOf("sdq")->path;
    // A new partition table drops the old partitions, and sdq has no file system of its own to
    // fall back on.
    EXPECT_TRUE(client.format(sdq, QStringLiteral("gpt")).ok);
    EXPECT_TRUE(client.fileSystemsOfDisk("sdq").isEmpty()) << "an empty partition table";
    const platform::disks::UdisksResult made =
        client.createPartitionAndFormat(sdq, 0, 0, QStringLiteral("ext4"), {{QStringLiteral("label"), QStringLiteral("Roamcase")}});
    ASSERT_TRUE(made.ok) << qPrintable(made.errorText());
    // The disk was just emptied, so the new partition is the first one, sdq1 again, now with the
    // new label.
    EXPECT_EQ(made.createdBlock, client.blockOf("sdq1")->path);
    EXPECT_EQ(client.blockOf("sdq1")->idLabel, QStringLiteral("Roamcase"));
    EXPECT_FALSE(client.createPartitionAndFormat(client.blockOf("sdr")->path, 0, 0, QStringLiteral("ext4"), {}).ok)
        << "no partition table";
    // The client refuses this path itself, so no call is sent and the log below has no entry for
    // it.
    EXPECT_FALSE(client.mount(QDBusObjectPath(QStringLiteral("/org/other/path"))).ok) << "only the disk manager's objects";

    // Calls that were refused are logged as well: the second Mount, the first Unmount and the last
    // CreatePartitionAndFormat. That last entry ends in a space because no label was given.
    EXPECT_EQ(udisks->calls(),
              (QStringList{QStringLiteral("Mount sdq2"), QStringLiteral("Mount sdq2"), QStringLiteral("Unmount sdq1"),
                           QStringLiteral("Unmount sdq1 force"), QStringLiteral("Unmount sdq2"), QStringLiteral("Format sdq gpt"),
                           QStringLiteral("CreatePartitionAndFormat sdq ext4 Roamcase"),
                           QStringLiteral("CreatePartitionAndFormat sdr ext4 ")}));
}

TEST_F(UdisksClientTest, WaitsAreBoundedAndTheMainThreadsWaitRunsItsTimers)
{
    // The path is looked up by a client with the default limits, before Mount goes silent.
    const QDBusObjectPath sdq2 = UdisksClient(connection).blockOf("sdq2")->path;
    udisks->setSilent(QStringLiteral("Mount"), true);
    // The limits are for listing, mounting and formatting, in that order, so this mount may take
    // 1000 ms.
    const UdisksClient bounded(connection, UdisksClient::Wait::Block, {2000, 1000, 1000});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(bounded.mount(sdq2).errorName, QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
    // Far above the 1000 ms limit, to allow for a slow machine, yet below the default 55000 ms, so
    // it fails if the given limit is ignored.
    EXPECT_LT(clock.elapsed(), 20000);
    udisks->setSilent(QStringLiteral("Mount"), false);

    // While the disk manager takes its time, the main thread's timers go on.
    udisks->setHook([](const QString &, const Block &, const QString &) {
        // 600 ms leaves room for about 12 ticks of the 50 ms timer; asking for just 2 allows for a
        // busy machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        return QString();
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(50);
    const UdisksClient nested(connection, UdisksClient::Wait::EventLoop);
    EXPECT_TRUE(nested.mount(sdq2).ok);
    EXPECT_GE(ticks, 2) << "the nested loop ran the timer";
    // Counted anew, so that ticks from the mount cannot make up for an unmount wait that runs no
    // timers.
    ticks = 0;
    udisks->setHook({});
    udisks->setSilent(QStringLiteral("Unmount"), true);
    // Unmount uses the mount limit, here 500 ms, which leaves time for about 10 ticks before the
    // error comes.
    const UdisksClient nestedBounded(connection, UdisksClient::Wait::EventLoop, {2000, 500, 500});
    EXPECT_EQ(nestedBounded.unmount(sdq2, false).errorName, QStringLiteral("org.freedesktop.DBus.Error.NoReply"));
    EXPECT_GE(ticks, 2);
}

TEST_F(UdisksClientTest, WithoutTheDiskManagerNothingIsFoundAndEveryCallFails)
{
    udisks->setOnBus(false);
    // Short limits keep the test brief even if a call has to wait for its timeout.
    const UdisksClient client(connection, UdisksClient::Wait::Block, {3000, 3000, 3000});
    EXPECT_FALSE(client.isAvailable());
    // No value at all, as opposed to an empty list, which would mean that the disk manager
    // answered and has no blocks.
    EXPECT_FALSE(client.blocks());
    EXPECT_TRUE(client.fileSystemsOfDisk("sdq").isEmpty());
    // The path has the prefix the client asks for, so it passes that check and the failure comes
    // from the bus.
    EXPECT_FALSE(client.mount(QDBusObjectPath(QStringLiteral("/org/freedesktop/UDisks2/block_devices/obj1"))).ok);
    // A name that was never connected gives an invalid connection, and isAvailable must return
    // before it uses the bus interface.
    EXPECT_FALSE(UdisksClient(QDBusConnection(QStringLiteral("never-connected"))).isAvailable());
}

} // namespace
