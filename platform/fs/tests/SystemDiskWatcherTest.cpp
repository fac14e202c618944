/*
 * Runs the disk watcher over a fake machine and, in the last test, over the running system.
 * SetUp() builds the sysfs tree and the by-UUID links; a test then writes a mount table, builds a
 * watcher from the options and calls rescan(), which compares the table with the reading before.
 * The table must be written before rescan(), and the first reading only sets the starting state.
 */
#include "platform/fs/SystemDiskWatcher.h"

#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

using platform::fs::DiskWatcher;
using platform::fs::SystemDiskWatcher;
using platform::fs::VolumeDescription;

namespace {

// A machine made of fixtures: a sysfs tree with two USB partitions and an internal one, a mount
// table the test rewrites, and a by-UUID folder of links.
class SystemDiskWatcherTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::SysfsFixture sys(tempPath(QStringLiteral("sys")));
        const QString sata = sys.device(QStringLiteral("pci0000:00/ata1/host0"), QStringLiteral("scsi"));
        const QString sda = sys.disk(sata, QStringLiteral("sda"), 8, 0);
        sys.partition(sda, QStringLiteral("sda1"), 8, 1);
        const QString usb = sys.device(QStringLiteral("pci0000:00/usb1/1-1"), QStringLiteral("usb"));
        const QString sdb = sys.disk(usb, QStringLiteral("sdb"), 8, 16);
        sys.partition(sdb, QStringLiteral("sdb1"), 8, 17);
        const QString sdc = sys.disk(usb, QStringLiteral("sdc"), 8, 32);
        sys.partition(sdc, QStringLiteral("sdc1"), 8, 33);

        QDir().mkpath(tempPath(QStringLiteral("by-uuid")));
        // The names cover three forms: a full UUID, a short FAT serial and text that is not
        // hexadecimal. The last part of the target is the device name.
        link(QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), QStringLiteral("../../sda1"));
        link(QStringLiteral("1234-ABCD"), QStringLiteral("../../sdb1"));
        link(QStringLiteral("label with no hex"), QStringLiteral("../../sdc1"));

        options.roots.mountInfoPath = tempPath(QStringLiteral("mountinfo"));
        options.roots.sysfsRoot = sys.root();
        options.byUuidFolder = tempPath(QStringLiteral("by-uuid"));
        // Without udev the test itself decides when a reading happens, by calling rescan().
        options.useUdev = false;
    }

    void link(const QString &name, const QString &target)
    {
        ASSERT_TRUE(QFile::link(target, tempPath(QStringLiteral("by-uuid/") + name)));
    }

    // Replaces the whole table. The file is closed when it goes out of scope, so the rows are on
    // disk before the next rescan().
    void writeMountInfo(const QStringList &lines)
    {
        QFile file(options.roots.mountInfoPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(lines.join(u'\n').toUtf8() + '\n');
    }

    // Rows as in /proc/self/mountinfo; the third field is the device number given to the sysfs
    // fixture, and \040 is the octal escape of a space. Tests pick rows by index (1 is proc, 4 the
    // stick, 5 the share), so inserting a row shifts them.
    static QStringList baseTable()
    {
        return {
            QStringLiteral("20 1 8:1 / / rw - ext4 /dev/sda1 rw"),
            QStringLiteral("21 20 0:21 / /proc rw - proc proc rw"),
            QStringLiteral("22 20 0:25 / /tmp rw - tmpfs tmpfs rw"),
            // A bind mount of a folder is not a volume of its own.
            QStringLiteral("23 20 8:1 /home /mnt/bind rw - ext4 /dev/sda1 rw"),
            QStringLiteral("24 20 8:17 / /media/USB\\040STICK rw - vfat /dev/sdb1 rw"),
            QStringLiteral("25 20 0:50 / /net rw - nfs4 server:/export rw"),
        };
    }

    SystemDiskWatcher::Options options;
};

struct Event {
    QString kind;
    VolumeDescription volume;
};

} // namespace

TEST_F(SystemDiskWatcherTest, VolumesAreWholeFileSystemsOnDisksAndShares)
{
    writeMountInfo(baseTable());
    SystemDiskWatcher watcher(options);
    watcher.rescan();

    // Six rows give three volumes: proc, tmpfs and the bind mount drop out. The others keep the
    // table's order, which the indexes below rely on.
    const std::vector<VolumeDescription> volumes = watcher.volumes();
    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_EQ(volumes[0].deviceName, QStringLiteral("sda1"));
    EXPECT_EQ(volumes[0].volumePath, QStringLiteral("/"));
    EXPECT_EQ(volumes[0].volumeUUID, QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0"));
    EXPECT_EQ(volumes[1].deviceName, QStringLiteral("sdb1"));
    EXPECT_EQ(volumes[1].volumePath, QStringLiteral("/media/USB STICK"));
    // A FAT serial number, right-aligned in 16 bytes.
    EXPECT_EQ(volumes[1].volumeUUID, QByteArray::fromHex("000000000000000000000000" "1234abcd"));
    EXPECT_EQ(volumes[2].deviceName, QStringLiteral("server:/export"));
    EXPECT_EQ(volumes[2].volumePath, QStringLiteral("/net"));
    EXPECT_TRUE(volumes[2].volumeUUID.isEmpty());

    // Only the exact mount point of a volume matches: /media is just a folder above one, and
    // /mnt/bind is mounted but no volume.
    ASSERT_TRUE(watcher.describeVolumeAt(QStringLiteral("/media/USB STICK")).has_value());
    EXPECT_EQ(watcher.describeVolumeAt(QStringLiteral("/media/USB STICK"))->deviceName, QStringLiteral("sdb1"));
    EXPECT_FALSE(watcher.describeVolumeAt(QStringLiteral("/media")).has_value());
    EXPECT_FALSE(watcher.describeVolumeAt(QStringLiteral("/mnt/bind")).has_value());
    EXPECT_FALSE(watcher.describeVolumeAt(QString()).has_value());
}

TEST_F(SystemDiskWatcherTest, RescanReportsWhatChangedAndUnsubscribingStopsTheReports)
{
    writeMountInfo(baseTable());
    SystemDiskWatcher watcher(options);
    std::vector<Event> events;
    // The position alone tells the callbacks apart: appeared, disappeared, changed.
    const DiskWatcher::Token token = watcher.subscribe({
        [&](const VolumeDescription &v) { events.push_back({QStringLiteral("appeared"), v}); },
        [&](const VolumeDescription &v) { events.push_back({QStringLiteral("disappeared"), v}); },
        [&](const VolumeDescription &v) { events.push_back({QStringLiteral("changed"), v}); },
    });
    watcher.rescan();
    EXPECT_TRUE(events.empty()) << "the first reading is the starting state";

    // The stick is mounted elsewhere, the share goes, another stick comes.
    QStringList table = baseTable();
    // Device 8:17 stays and only its mount point moves, so one change is expected, not a
    // disappearance and an appearance.
    table[4] = QStringLiteral("24 20 8:17 / /media/stick rw - vfat /dev/sdb1 rw");
    table.removeAt(5);
    table.append(QStringLiteral("26 20 8:33 / /media/other rw - exfat /dev/sdc1 rw"));
    writeMountInfo(table);
    watcher.rescan();

    // Disappearances come first, then changes, then appearances, whatever the order of the rows.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, QStringLiteral("disappeared"));
    EXPECT_EQ(events[0].volume.deviceName, QStringLiteral("server:/export"));
    EXPECT_EQ(events[1].kind, QStringLiteral("changed"));
    EXPECT_EQ(events[1].volume.deviceName, QStringLiteral("sdb1"));
    EXPECT_EQ(events[1].volume.volumePath, QStringLiteral("/media/stick"));
    EXPECT_EQ(events[2].kind, QStringLiteral("appeared"));
    EXPECT_EQ(events[2].volume.deviceName, QStringLiteral("sdc1"));
    EXPECT_EQ(events[2].volume.volumeUUID.size(), 16) << "a UUID that is no hexadecimal text is hashed";

    events.clear();
    watcher.rescan();
    EXPECT_TRUE(events.empty()) << "nothing changed";

    watcher.unsubscribe(token);
    // Going back to the first table would bring new events if the subscription were still alive.
    writeMountInfo(baseTable());
    watcher.rescan();
    EXPECT_TRUE(events.empty());
}

TEST_F(SystemDiskWatcherTest, UnsubscribingFromInsideACallbackEndsTheSubscription)
{
    writeMountInfo(baseTable());
    SystemDiskWatcher watcher(options);
    // Sets the starting state; without it the rescan() below would be the first reading and report
    // nothing.
    watcher.rescan();
    int calls = 0;
    // Declared ahead of the callback, which captures it by reference and reads it only after
    // subscribe() has stored the real token.
    DiskWatcher::Token token = 0;
    token = watcher.subscribe({nullptr,
                               [&](const VolumeDescription &) {
                                   ++calls;
                                   watcher.unsubscribe(token);
                               },
                               nullptr});
    // Only proc stays, which is no volume, so sda1, sdb1 and the share all disappear in one
    // reading.
    writeMountInfo({baseTable()[1]});
    watcher.rescan(); // three volumes go; only the first is reported to this subscriber
    EXPECT_EQ(calls, 1);
}

// The real system: the thread starts and stops, and the root of the file-system tree is a volume
// (a disk partition, or the overlay of a container).
TEST(SystemDiskWatcherSmokeTest, WatchesTheRunningSystem)
{
    SystemDiskWatcher watcher;
    EXPECT_TRUE(watcher.start());
    EXPECT_TRUE(watcher.start()) << "a second start does nothing";
    // Asked without a rescan() by the test, so the answer must not depend on one.
    const std::optional<VolumeDescription> root = watcher.describeVolumeAt(QStringLiteral("/"));
    ASSERT_TRUE(root.has_value());
    EXPECT_FALSE(root->deviceName.isEmpty());
    watcher.rescan();
    watcher.stop();
    watcher.stop();
}
