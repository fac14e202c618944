// Blanking and erasing a real block device: a loop device over a sparse file, held busy by an
// exclusive open or a mount, where the machine lets the test make one (root, /dev/loop-control).

#include "drive-service/diskjobs/BlankDisk.h"
#include "drive-service/diskjobs/DiskOperations.h"
#include "drive-service/diskjobs/HVDiskJobs.h"
#include "drive-service/diskjobs/tests/DiskBytes.h"

#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <iostream>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace hvdm;
using hvdm::test::peek;
using hvdm::test::poke;

namespace {

constexpr qint64 kLoopMiB = 1024 * 1024;
constexpr qint64 kLoopDiskSize = 64 * kLoopMiB;

// A free loop device attached to a file for the object's life (LOOP_CONFIGURE, cleared when the
// last opener goes). name() is empty where the machine refuses; reason() says why.
class LoopDisk {
public:
    explicit LoopDisk(const QString &backingFile)
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) {
            _reason = QStringLiteral("/dev/loop-control: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        const int backing = ::open(QFile::encodeName(backingFile).constData(), O_RDWR | O_CLOEXEC);
        // Another program may take the free device between the look-up and the set-up: try again.
        for (int attempt = 0; attempt < 10 && backing >= 0 && _fd < 0 && _reason.isEmpty(); ++attempt) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0) {
                _reason = QStringLiteral("LOOP_CTL_GET_FREE: ") + QString::fromLocal8Bit(std::strerror(errno));
                break;
            }
            const QByteArray name = "loop" + QByteArray::number(number);
            const int fd = ::open(QByteArray("/dev/" + name).constData(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                _reason = QStringLiteral("/dev/%1: %2").arg(QString::fromUtf8(name), QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
            loop_config config{};
            config.fd = std::uint32_t(backing);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
                _fd = fd;
                _name = name;
                break;
            }
            const int error = errno;
            ::close(fd);
            if (error != EBUSY)
                _reason = QStringLiteral("LOOP_CONFIGURE: ") + QString::fromLocal8Bit(std::strerror(error));
        }
        if (backing < 0)
            _reason = backingFile + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        else
            ::close(backing);
        ::close(control);
        if (_fd < 0 && _reason.isEmpty())
            _reason = QStringLiteral("no loop device stayed free");
    }
    ~LoopDisk()
    {
        if (_fd >= 0) {
            ::ioctl(_fd, LOOP_CLR_FD);
            ::close(_fd);
        }
    }
    LoopDisk(const LoopDisk &) = delete;
    LoopDisk &operator=(const LoopDisk &) = delete;

    const QByteArray &name() const { return _name; }
    QString node() const { return QStringLiteral("/dev/") + QString::fromUtf8(_name); }
    const QString &reason() const { return _reason; }

private:
    int _fd = -1;
    QByteArray _name;
    QString _reason;
};

// An exclusive open of the node, as a program that holds the disk does; let go by release().
class ExclusiveHold {
public:
    explicit ExclusiveHold(const QString &node) : _fd(::open(QFile::encodeName(node).constData(), O_RDONLY | O_EXCL | O_CLOEXEC)) {}
    ~ExclusiveHold() { release(); }
    bool held() const { return _fd >= 0; }
    void release()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    int _fd;
};

// Detaches whatever is still mounted at a folder when the case ends, however it ends.
class MountCleanup {
public:
    explicit MountCleanup(QString folder) : _folder(std::move(folder)) {}
    ~MountCleanup() { ::umount2(QFile::encodeName(_folder).constData(), MNT_DETACH); }
    MountCleanup(const MountCleanup &) = delete;
    MountCleanup &operator=(const MountCleanup &) = delete;

private:
    QString _folder;
};

// How many times the blank's open was refused as busy, from its log lines.
int busyRefusals(const testsupport::CaptureLogSink &log)
{
    int refusals = 0;
    for (const QString &text : log.texts(platform::LogLevel::Warn))
        if (text.contains(QStringLiteral("O_WRONLY|O_EXCL) failed err == %1").arg(EBUSY)))
            ++refusals;
    return refusals;
}

// Runs a program and answers its exit status (-1 when it could not run). fork and exec, not
// QProcess: QProcess starts programs in a shared address space, which ThreadSanitizer cannot
// follow, and then reports races that are none.
int runTool(const QList<QByteArray> &arguments)
{
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0)
            ::dup2(devNull, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (child < 0)
        return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int kNeverLetGo = -1;

class LoopDiskTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        backing = tempPath(QStringLiteral("loop-backing"));
        QFile file(backing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kLoopDiskSize));
    }

    // Marks at the start, the middle and the end of the disk.
    void markDisk()
    {
        for (const qint64 offset : {qint64(0), kLoopDiskSize / 2, kLoopDiskSize - 1})
            poke(backing, offset, char(0xAB));
    }
    // Whether the ends were zeroed and the middle kept, read from the backing file.
    bool endsZeroed() { return peek(backing, 0) == 0 && peek(backing, kLoopDiskSize - 1) == 0; }
    bool untouched() { return peek(backing, 0) == char(0xAB) && peek(backing, kLoopDiskSize - 1) == char(0xAB); }

    QString backing;
};

} // namespace

TEST_F(LoopDiskTest, TheBlanksOpenIsTriedAgainWhileTheDiskIsHeldAndFailsOnlyAfterItsRetries)
{
    const struct {
        const char *what;
        bool hold;
        int letGoAfterRefusals; // kNeverLetGo: held to the end
        int retries;
        bool otherDeviceNumber;
        int result;
        bool zeroed;
    } cases[] = {
        {"let go after three refusals", true, 3, 500, false, 0, true},
        {"held past its retries", true, kNeverLetGo, 3, false, EBUSY, false},
        {"a node that is another device now", false, kNeverLetGo, 3, true, ENODEV, false},
    };
    for (const auto &c : cases) {
        markDisk();
        LoopDisk loop(backing);
        if (loop.name().isEmpty())
            GTEST_SKIP() << "no loop device here: " << loop.reason().toStdString();
        struct stat node {};
        ASSERT_EQ(::stat(QFile::encodeName(loop.node()).constData(), &node), 0);
        ExclusiveHold hold(loop.node());
        if (c.hold) {
            ASSERT_TRUE(hold.held()) << c.what;
        } else {
            hold.release();
        }
        testsupport::CaptureLogSink log;
        BlankOptions options;
        options.initialWait = std::chrono::milliseconds(0);
        options.retryWait = std::chrono::milliseconds(20);
        options.retries = c.retries;
        options.expectedDevice = c.otherDeviceNumber ? makedev(major(node.st_rdev), minor(node.st_rdev) + 1) : node.st_rdev;
        auto blank = std::async(std::launch::async, [&] { return BlankDisk(loop.node(), options); });
        if (c.letGoAfterRefusals != kNeverLetGo) {
            for (int i = 0; i < 1000 && busyRefusals(log) < c.letGoAfterRefusals; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_GE(busyRefusals(log), c.letGoAfterRefusals) << c.what;
            hold.release();
        }
        EXPECT_EQ(blank.get(), c.result) << c.what;
        if (c.letGoAfterRefusals == kNeverLetGo) {
            EXPECT_EQ(busyRefusals(log), c.hold ? c.retries + 1 : 0) << c.what << ": the first open and each retry";
        }
        EXPECT_EQ(peek(backing, kLoopDiskSize / 2), char(0xAB)) << c.what << ": the middle is never written";
        EXPECT_TRUE(c.zeroed ? endsZeroed() : untouched()) << c.what;
    }
}

TEST_F(LoopDiskTest, AnEraseOfAHeldDiskFailsItsBlankStepAndOneOfAMountedDiskUnmountsItFirst)
{
    const QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext4"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    enum Holder { Exclusive, ExclusiveLetGo, Mounted, MountedWithFileOpen };
    using Statuses = QList<QPair<std::uint32_t, std::uint32_t>>;
    const struct {
        const char *what;
        Holder holder;
        Statuses statuses;
        bool zeroed;
    } cases[] = {
        {"held past the blank's retries: its failure value", Exclusive, {{3, 0}, {5, 2}, {13, 0}}, false},
        {"let go during the blank's retries", ExclusiveLetGo, {{3, 0}, {5, 0}, {10, 0}, {13, 0}}, true},
        {"mounted: unmounted, then blanked", Mounted, {{3, 0}, {5, 0}, {10, 0}, {13, 0}}, true},
        {"mounted with a file open: the unmount's failure value", MountedWithFileOpen, {{3, 1}, {13, 0}}, false},
    };
    for (const auto &c : cases) {
        const bool mounted = c.holder == Mounted || c.holder == MountedWithFileOpen;
        if (mounted) {
            if (mkfs.isEmpty()) {
                std::cout << "[  SKIPPED ] " << c.what << ": no mkfs.ext4 here\n";
                continue;
            }
            QFile::remove(backing);
            QFile file(backing);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(kLoopDiskSize));
            file.close();
            ASSERT_EQ(runTool({mkfs.toUtf8(), "-q", "-F", QFile::encodeName(backing)}), 0) << "mkfs.ext4";
        } else {
            markDisk();
        }
        const char middle = peek(backing, kLoopDiskSize / 2);
        LoopDisk loop(backing);
        if (loop.name().isEmpty())
            GTEST_SKIP() << "no loop device here: " << loop.reason().toStdString();
        const QString mountPoint = tempPath(QStringLiteral("mnt"));
        const MountCleanup cleanup(mountPoint);
        int openFile = -1;
        if (mounted) {
            QDir().mkpath(mountPoint);
            if (::mount(QFile::encodeName(loop.node()).constData(), QFile::encodeName(mountPoint).constData(), "ext4", 0, nullptr) != 0) {
                std::cout << "[  SKIPPED ] " << c.what << ": mounting is not allowed here\n";
                continue;
            }
            if (c.holder == MountedWithFileOpen)
                openFile = ::open(QFile::encodeName(mountPoint + QStringLiteral("/held")).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        }
        ExclusiveHold hold(loop.node());
        if (!mounted) {
            ASSERT_TRUE(hold.held()) << c.what;
        }
        testsupport::CaptureLogSink log;

        SystemDiskOperations operations; // the machine's sysfs, /dev and mount table; no disk manager
        Statuses statuses;
        bool ended = false;
        HVDiskJobs::Hooks hooks;
        const QByteArray diskName = loop.name();
        hooks.findDisk = [diskName](const QByteArray &name) -> std::optional<HVDiskJobs::Disk> {
            if (name != diskName)
                return std::nullopt;
            return HVDiskJobs::Disk{diskName, "Loop disk", 9, 1};
        };
        hooks.sendStatus = [&](std::uint32_t state, std::uint32_t value) { statuses << qMakePair(state, value); };
        hooks.eraseEnded = [&](const HVDiskJobs::Disk &) { ended = true; };
        HVDiskJobs::Options options;
        options.blank.initialWait = std::chrono::milliseconds(0);
        options.blank.retryWait = std::chrono::milliseconds(20);
        options.blank.retries = c.holder == ExclusiveLetGo ? 500 : 3;
        const auto jobs = std::make_unique<HVDiskJobs>(operations, hooks, options);
        // Other programs on this machine (disk watchers looking at a new volume) may keep a fresh
        // mount busy for a moment: an erase refused at its unmount is tried again a few times when
        // nothing of the test's holds the volume.
        for (int attempt = 0; attempt < 10; ++attempt) {
            statuses.clear();
            ended = false;
            ASSERT_TRUE(jobs->EraseDisk(diskName)) << c.what;
            if (c.holder == ExclusiveLetGo) {
                EXPECT_TRUE(testsupport::spinUntil([&] { return busyRefusals(log) >= 2; }, 20000)) << c.what;
                hold.release();
            }
            EXPECT_TRUE(testsupport::spinUntil([&] { return ended; }, 60000)) << c.what;
            if (c.holder != Mounted || statuses != Statuses{{3, 1}, {13, 0}})
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(statuses, c.statuses) << c.what;
        if (openFile >= 0)
            ::close(openFile);
        if (mounted)
            ::umount2(QFile::encodeName(mountPoint).constData(), 0); // where the erase did not unmount it, before reading
        EXPECT_EQ(peek(backing, kLoopDiskSize / 2), middle) << c.what << ": the middle is never written";
        if (mounted) {
            // The ext4 superblock's magic (0xEF53 at byte 1080) is gone only when blanked.
            EXPECT_EQ(peek(backing, 1080) == 0x53, !c.zeroed) << c.what;
        } else {
            EXPECT_TRUE(c.zeroed ? endsZeroed() : untouched()) << c.what;
        }
    }
}
