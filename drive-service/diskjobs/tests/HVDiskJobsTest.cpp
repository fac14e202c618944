/*
 * Drives the erase and unmount machines against simulated disks, and the blanking and the real
 * unmount against files and tmpfs mounts in a temporary folder. The fixture's hooks append to
 * lists, and a test starts a machine, turns the event loop with spinUntil until a list fills, then
 * compares the lists with the expected order. HeldOperations stands between a machine and the
 * simulated disk to keep one step hanging past a short deadline. The mount test skips itself where
 * the process may not mount.
 */
#include "drive-service/diskjobs/BlankDisk.h"
#include "drive-service/diskjobs/DiskOperations.h"
#include "drive-service/diskjobs/HVDiskJobs.h"
#include "drive-service/diskjobs/tests/DiskBytes.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/SysfsFixture.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace hvdm;
using hvdm::test::peek;
using hvdm::test::poke;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// No waits before the first open or between retries, so a blank that fails does not slow the
// tests.
BlankOptions quickBlank()
{
    BlankOptions options;
    options.initialWait = std::chrono::milliseconds(0);
    options.retryWait = std::chrono::milliseconds(0);
    return options;
}

// Operations whose unmount (or, when asked, mount) waits until the test lets it go.
class HeldOperations final : public DiskOperations {
public:
    enum class Held { Unmount, Mount };
    // inner is kept by reference and must outlive this object. A machine using it must be
    // destroyed first, and only after release(), because its destructor joins the worker waiting
    // here.
    explicit HeldOperations(SimulatedDiskOperations &inner, Held held = Held::Unmount) : _inner(inner), _held(held) {}
    int unmountDisk(const QByteArray &name, bool force) override
    {
        // Waits before the inner call, so nothing reaches the simulated disk until release(), by
        // which time the machine's deadline may have passed.
        if (_held == Held::Unmount)
            waitForRelease();
        return _inner.unmountDisk(name, force);
    }
    int mountDisk(const QByteArray &name) override
    {
        if (_held == Held::Mount)
            waitForRelease();
        // Counted after the wait, so a test that sees 1 knows the held mount has been let go.
        ++mounts;
        return _inner.mountDisk(name);
    }
    QString nodePath(const QByteArray &name) const override { return _inner.nodePath(name); }
    // 0 turns off the blank's device check, as for the simulated disks, which are plain files.
    dev_t deviceNumber(const QByteArray &) const override { return 0; }
    bool isWholeDisk(const QByteArray &name) const override { return _inner.isWholeDisk(name); }
    void release()
    {
        std::lock_guard lock(_mutex);
        // Stays true, so one release() lets every waiting worker go and later calls pass without
        // waiting.
        _release = true;
        _released.notify_all();
    }

    // Raised on a worker thread and read by the test on the main thread, hence atomic.
    std::atomic<int> mounts{0};

private:
    void waitForRelease()
    {
        std::unique_lock lock(_mutex);
        // The predicate covers a release() that comes before the wait as well as spurious
        // wake-ups.
        _released.wait(lock, [this] { return _release; });
    }

    SimulatedDiskOperations &_inner;
    const Held _held;
    std::mutex _mutex;
    std::condition_variable _released;
    bool _release = false;
};

// Gives each test a fresh 64 MiB simulated disk and records what the machine reports. The lists
// are touched only from the main thread, where the hooks run.
class DiskJobsTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The machine's timers and posted results need an application object and its event loop.
        testsupport::coreApplication();
        disks = std::make_unique<SimulatedDiskOperations>(tempPath(QStringLiteral("disks")));
        ASSERT_TRUE(disks->createDisk("hvsimdisk1", 64 * kMiB));
    }

    // deadlineMs applies to the unmount and the mount alike. The hooks capture the fixture and
    // operations is held by reference, so the machine must go before both; the tests keep it in a
    // local declared after its operations.
    std::unique_ptr<HVDiskJobs> jobs(DiskOperations &operations, int deadlineMs = 60000)
    {
        HVDiskJobs::Hooks hooks;
        hooks.findDisk = [](const QByteArray &name) -> std::optional<HVDiskJobs::Disk> {
            // Any other name is unknown, which is how the tests reach the refusals of EraseDisk
            // and UnmountRemoveDisk.
            if (name != "hvsimdisk1")
                return std::nullopt;
            return HVDiskJobs::Disk{"hvsimdisk1", "Deskvault Corva", 7, 1};
        };
        hooks.sendStatus = [this](std::uint32_t state, std::uint32_t value) { statuses << qMakePair(state, value); };
        hooks.eraseEnded = [this](const HVDiskJobs::Disk &disk) { ended << disk.diskName; };
        hooks.powerOff = [this](const HVDiskJobs::Disk &disk) { poweredOff << disk.diskName; };
        // Records the model name, not the disk name as the lists above do, because that is what a
        // notice shows.
        hooks.unmountRefused = [this](const HVDiskJobs::Disk &disk) { refused << disk.deviceName; };
        HVDiskJobs::Options options;
        options.unmountDeadlineMs = deadlineMs;
        options.mountDeadlineMs = deadlineMs;
        options.blank = quickBlank();
        return std::make_unique<HVDiskJobs>(operations, hooks, options);
    }

    using Statuses = QList<QPair<std::uint32_t, std::uint32_t>>;
    std::unique_ptr<SimulatedDiskOperations> disks;
    Statuses statuses;
    QList<QByteArray> ended;
    QList<QByteArray> poweredOff;
    QList<QByteArray> refused;
};

} // namespace

// Marks bytes on both sides of each 8 MiB border and checks which survive. On the large disk the
// marks at 8 MiB, at the middle and just before the last 8 MiB must stay.
TEST_F(DiskJobsTest, BlankingZeroesOnlyTheFirstAndLastEightMiB)
{
    const struct {
        const char *what;
        qint64 size;
    } cases[] = {{"1 TB", 1000LL * 1000 * 1000 * 1000}, {"12 MiB: the ends overlap", 12 * kMiB}, {"5 MiB: zeroed once", 5 * kMiB}};
    for (const auto &c : cases) {
        const QString path = tempPath(QStringLiteral("blank-%1").arg(c.size));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (!file.resize(c.size)) {
            ASSERT_TRUE(file.resize(16LL * 1024 * kMiB)) << c.what; // where a 1 TB sparse file is refused
        }
        // Read back from the file, since the fallback size may be in use; all the marks are
        // derived from it.
        const qint64 size = file.size();
        file.close();
        // Small disks put some marks outside the file. With 5 MiB, 8 MiB - 1 is past the end and
        // size - 8 MiB is negative, so only 0, the middle and the last byte are used.
        const qint64 marks[] = {0, 8 * kMiB - 1, 8 * kMiB, size / 2, size - 8 * kMiB - 1, size - 8 * kMiB, size - 1};
        for (qint64 mark : marks) {
            if (mark >= 0 && mark < size)
                poke(path, mark, char(0xAB));
        }
        ASSERT_EQ(BlankDisk(path, quickBlank()), 0) << c.what;
        for (qint64 mark : marks) {
            if (mark < 0 || mark >= size)
                continue;
            // With 12 MiB the last 8 MiB begin at 4 MiB, inside the first 8, so every mark counts
            // as zeroed.
            const bool inEnds = mark < 8 * kMiB || mark >= size - 8 * kMiB;
            EXPECT_EQ(peek(path, mark), inEnds ? char(0) : char(0xAB)) << c.what << " at " << mark;
        }
        EXPECT_EQ(QFileInfo(path).size(), size) << c.what << ": the disk keeps its size";
        QFile::remove(path);
    }
    EXPECT_EQ(BlankDisk(tempPath(QStringLiteral("missing")), quickBlank()), ENOENT);
    EXPECT_EQ(BlankDisk(tempPath(QString()), quickBlank()), EISDIR) << "a folder is no disk";
}

TEST_F(DiskJobsTest, AnEraseReportsEachStepOnceAndEndsOnce)
{
    const QString node = disks->nodePath("hvsimdisk1");
    // One mark lies in the first 8 MiB and one at the middle of the 64 MiB disk, outside both
    // ends.
    poke(node, 0, char(0x11));
    poke(node, 32 * kMiB, char(0x22));
    auto machine = jobs(*disks);
    EXPECT_FALSE(machine->EraseDisk("sdz")) << "an unknown disk starts nothing";
    ASSERT_TRUE(machine->EraseDisk("hvsimdisk1"));
    EXPECT_EQ(machine->eraseMainNodeId(), 7u);
    // Refused without turning the event loop, as EraseDisk notes the disk before it returns.
    EXPECT_FALSE(machine->EraseDisk("hvsimdisk1")) << "one erase at a time";
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ended.isEmpty(); }));
    // The list is complete once ended is filled, because the last status is sent before eraseEnded
    // runs.
    EXPECT_EQ(statuses, (Statuses{{3, 0}, {5, 0}, {10, 0}, {13, 0}}));
    EXPECT_EQ(ended, QList<QByteArray>{"hvsimdisk1"});
    EXPECT_FALSE(machine->eraseUnderWay());
    EXPECT_EQ(peek(node, 0), char(0));
    EXPECT_EQ(peek(node, 32 * kMiB), char(0x22));
}

TEST_F(DiskJobsTest, ABusyDiskEndsTheEraseAfterTheUnmountAndThePressTellsTheUser)
{
    poke(disks->nodePath("hvsimdisk1"), 0, char(0x11));
    disks->setBusy("hvsimdisk1", true);
    auto machine = jobs(*disks);
    ASSERT_TRUE(machine->EraseDisk("hvsimdisk1"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ended.isEmpty(); }));
    // No status 5 or 10: the refused unmount leads straight to the mount and the end.
    EXPECT_EQ(statuses, (Statuses{{3, 1}, {13, 0}}));
    EXPECT_EQ(peek(disks->nodePath("hvsimdisk1"), 0), char(0x11)) << "nothing blanked";

    EXPECT_FALSE(machine->UnmountRemoveDisk("sdz")) << "no known disk: the caller powers off at once";
    ASSERT_TRUE(machine->UnmountRemoveDisk("hvsimdisk1"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !refused.isEmpty(); }));
    EXPECT_EQ(refused, QList<QByteArray>{"Deskvault Corva"});
    EXPECT_TRUE(poweredOff.isEmpty());

    // The same machine is used again, which also shows that a refused press leaves nothing behind
    // to block the next one.
    disks->setBusy("hvsimdisk1", false);
    ASSERT_TRUE(machine->UnmountRemoveDisk("hvsimdisk1"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !poweredOff.isEmpty(); }));
    EXPECT_EQ(poweredOff, QList<QByteArray>{"hvsimdisk1"});
}

// The 100 ms deadline passes while the unmount is still held. The erase and the press each leave a
// worker hanging, and both are let go only after their failures were reported.
TEST_F(DiskJobsTest, AnUnmountPastItsDeadlineFailsOnceAndItsLateAnswerIsDropped)
{
    HeldOperations held(*disks);
    auto machine = jobs(held, 100);
    ASSERT_TRUE(machine->EraseDisk("hvsimdisk1"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(statuses, (Statuses{{3, 1}, {13, 0}}));
    ASSERT_TRUE(machine->UnmountRemoveDisk("hvsimdisk1"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !refused.isEmpty(); }));
    held.release();
    // Keeps the event loop turning so that the late results are delivered, and could do harm,
    // before the checks.
    testsupport::spinUntil([] { return false; }, 200);
    EXPECT_EQ(statuses.size(), 2) << "the late unmount answers nobody";
    EXPECT_EQ(ended.size(), 1);
    // A late success must not power off a drive whose user was already told of the refusal.
    EXPECT_TRUE(poweredOff.isEmpty());
}

TEST_F(DiskJobsTest, AMountPastItsDeadlineStillEndsTheEraseOnceAndFreesTheMachine)
{
    const QString node = disks->nodePath("hvsimdisk1");
    poke(node, 0, char(0x11));
    // Only the mount hangs here; the unmount and the blank go through to the simulated disk.
    HeldOperations held(*disks, HeldOperations::Held::Mount);
    auto machine = jobs(held, 100);
    ASSERT_TRUE(machine->EraseDisk("hvsimdisk1"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !ended.isEmpty(); }));
    EXPECT_EQ(statuses, (Statuses{{3, 0}, {5, 0}, {10, 0}, {13, 0}})) << "the disk is blank: the late mount is no failure";
    EXPECT_FALSE(machine->eraseUnderWay()) << "a new erase may start while the old mount still hangs";
    EXPECT_EQ(peek(node, 0), char(0));
    held.release();
    // First makes sure the held mount really went on, or the checks below would pass without any
    // late answer.
    ASSERT_TRUE(testsupport::spinUntil([&] { return held.mounts.load() == 1; }));
    testsupport::spinUntil([] { return false; }, 200);
    EXPECT_EQ(statuses.size(), 4) << "the late mount answers nobody";
    EXPECT_EQ(ended.size(), 1);
}

TEST_F(DiskJobsTest, UnmountsTheDisksFileSystemsDeepestFirstWhereTheMachineAllows)
{
    const QString outer = tempPath(QStringLiteral("mnt"));
    QDir().mkpath(outer);
    if (::mount("kestrovetest", outer.toUtf8().constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting is not allowed here";
    QDir().mkpath(outer + QStringLiteral("/inner"));
    // A bind mount shows the same file system at a second place, so the mount table has two
    // entries with one device number, one inside the other.
    ASSERT_EQ(::mount(outer.toUtf8().constData(), (outer + QStringLiteral("/inner")).toUtf8().constData(), nullptr,
                      MS_BIND, nullptr),
              0);
    struct stat status {};
    ASSERT_EQ(::stat(outer.toUtf8().constData(), &status), 0);
    // A fixture disk whose device numbers are the tmpfs's.
    testsupport::SysfsFixture sysfs(tempPath(QStringLiteral("sys")));
    const QString unit = sysfs.device(QStringLiteral("pci0000:00/host6/target6:0:0/6:0:0:0"), QStringLiteral("scsi"));
    sysfs.disk(unit, QStringLiteral("sdq"), major(status.st_dev), minor(status.st_dev));
    // No bus is given, so umount2 does the unmounting. The temporary sysfs ties the invented disk
    // name to the real mounts.
    SystemDiskOperations operations(sysfs.root(), tempPath(QStringLiteral("dev")));
    const QList<QByteArray> points = operations.mountPointsOf("sdq");
    ASSERT_EQ(points.size(), 2);
    EXPECT_TRUE(points.front().endsWith("/inner")) << "the deeper mount first";
    EXPECT_TRUE(operations.isWholeDisk("sdq"));

    // Opened through the inner mount, the first to be unmounted, so that one gives the refusal.
    const int busy = ::open((outer + QStringLiteral("/inner/held")).toUtf8().constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(busy, 0);
    EXPECT_EQ(operations.unmountDisk("sdq", false), EBUSY) << "a file kept open refuses the unmount";
    ::close(busy);
    // One call takes away both mounts, which works only from the inner to the outer.
    EXPECT_EQ(operations.unmountDisk("sdq", false), 0);
    EXPECT_TRUE(operations.mountPointsOf("sdq").isEmpty());

    // Before sleep the unmount is forced: a file kept open no longer holds the volume.
    const dev_t first = status.st_dev;
    ASSERT_EQ(::mount("kestrovetest", outer.toUtf8().constData(), "tmpfs", 0, "size=1m"), 0);
    // The number has to be read again: it belongs to the new tmpfs, not to the one unmounted
    // above.
    ASSERT_EQ(::stat(outer.toUtf8().constData(), &status), 0);
    QByteArray disk = "sdq"; // the kernel often hands the new tmpfs the same device number
    // With another number the first fixture disk no longer matches the mount, so a second one is
    // added that carries the new number.
    if (status.st_dev != first) {
        disk = "sdr";
        const QString unit2 = sysfs.device(QStringLiteral("pci0000:00/host6/target6:0:0/6:0:0:1"), QStringLiteral("scsi"));
        sysfs.disk(unit2, QStringLiteral("sdr"), major(status.st_dev), minor(status.st_dev));
    }
    const int held = ::open((outer + QStringLiteral("/held")).toUtf8().constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // The plain unmount is refused first, to show that the file does hold the volume and that the
    // next success comes from force.
    EXPECT_EQ(operations.unmountDisk(disk, false), EBUSY);
    EXPECT_EQ(operations.unmountDisk(disk, true), 0) << "forced: detached while in use";
    // Checked while the file is still open: the detached mount has left the table although its
    // last user has not let go.
    EXPECT_TRUE(operations.mountPointsOf(disk).isEmpty());
    ::close(held);
}
