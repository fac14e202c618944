#include "daemon/backup/monitor/TLFileMonitor.h"

#include "testsupport/TempDirTest.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// How the copy opens the file it watches: for its data, or for events only.
enum class Opening { ForReading, EventsOnly };

int openFlags(Opening opening)
{
    return opening == Opening::ForReading ? O_RDONLY | O_CLOEXEC : O_PATH | O_NOFOLLOW | O_CLOEXEC;
}

void writeAt(const std::string &path, int flags)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | flags);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, "more", 4), 4);
    ::close(fd);
}

// Something another program does to the watched file, by its path.
struct FileAction {
    const char *name;
    void (*act)(const std::string &path);
    bool isChange;
};

const FileAction kFileActions[] = {
    {"Write", [](const std::string &path) { writeAt(path, 0); }, true},
    {"Append", [](const std::string &path) { writeAt(path, O_APPEND); }, true},
    {"Truncate", [](const std::string &path) { ASSERT_EQ(::truncate(path.c_str(), 0), 0); }, true},
    {"Rename", [](const std::string &path) { ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0); }, true},
    {"Unlink", [](const std::string &path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, true},
    {"Read",
     [](const std::string &path) {
         const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_GE(fd, 0);
         char buffer[64];
         EXPECT_GT(::read(fd, buffer, sizeof buffer), 0);
         ::close(fd);
     },
     false},
    {"Chmod", [](const std::string &path) { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }, false},
    // The link count changes (as with an unlink) but does not fall to 0.
    {"HardLink", [](const std::string &path) { ASSERT_EQ(::link(path.c_str(), (path + ".link").c_str()), 0); }, false},
};

void PrintTo(const FileAction &action, std::ostream *out)
{
    *out << action.name;
}

void PrintTo(Opening opening, std::ostream *out)
{
    *out << (opening == Opening::ForReading ? "ForReading" : "EventsOnly");
}

class TLFileMonitorTest : public testsupport::TempDirTest {
protected:
    void TearDown() override
    {
        monitor.stop();
        lanes.stop();
        for (int fd : openFds)
            ::close(fd);
        testsupport::TempDirTest::TearDown();
    }

    std::string makeFile(const char *name)
    {
        return QFile::encodeName(writeFile(QString::fromLatin1(name), "contents")).toStdString();
    }
    // Opens a descriptor that the test closes at its end.
    int openKept(const std::string &path, int flags)
    {
        const int fd = ::open(path.c_str(), flags);
        EXPECT_GE(fd, 0) << path;
        openFds.push_back(fd);
        return fd;
    }

    void descriptorsOnOneFile(TLFileMonitor &monitor, const char *name);

    // One upload's round on path, as the uploads do side by side: arm a watch (through the
    // overload for a caller that read the status itself when `statusRead`), probe before the
    // upload's own write when `quietBefore` (a change seen then is counted in `spurious`), write,
    // probe (no change seen is counted in `missed`), let go.
    static void uploadRound(TLFileMonitor &monitor, const std::string &path, bool statusRead, bool quietBefore,
                            std::atomic<int> &missed, std::atomic<int> &spurious)
    {
        const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || !(statusRead ? monitor.watchFD(fd, true) : monitor.watchFD(fd))) {
            ++missed;
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (quietBefore && monitor.probeFD(fd))
            ++spurious;
        writeAt(path, O_APPEND);
        if (!monitor.probeFD(fd))
            ++missed;
        monitor.unwatchFD(fd);
        ::close(fd);
    }

    // One queue, so that what one descriptor's probe or release does reaches the arming of
    // another, and an overflow concerns every descriptor armed.
    TLFileMonitor monitor{1};
    // As many queues as the daemon's.
    TLFileMonitor lanes;
    std::vector<int> openFds;
};

class TLFileMonitorActionTest : public TLFileMonitorTest,
                                public ::testing::WithParamInterface<std::tuple<FileAction, Opening>> {};

TEST_P(TLFileMonitorActionTest, ProbeAnswersWhetherTheActionChangedTheFile)
{
    const auto &[action, opening] = GetParam();
    ASSERT_TRUE(monitor.start());
    const std::string path = makeFile("watched");
    const int fd = openKept(path, openFlags(opening));
    ASSERT_TRUE(monitor.watchFD(fd));
    EXPECT_FALSE(monitor.probeFD(fd));

    action.act(path);
    EXPECT_EQ(monitor.probeFD(fd), action.isChange);
    // The answer stays until the descriptor is armed again.
    EXPECT_EQ(monitor.probeFD(fd), action.isChange);
}

std::string actionTestName(const ::testing::TestParamInfo<std::tuple<FileAction, Opening>> &info)
{
    return ::testing::PrintToString(std::get<0>(info.param)) + ::testing::PrintToString(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Actions, TLFileMonitorActionTest,
                         ::testing::Combine(::testing::ValuesIn(kFileActions),
                                            ::testing::Values(Opening::ForReading, Opening::EventsOnly)),
                         actionTestName);

TEST_F(TLFileMonitorTest, ArmingAgainClearsTheFlagUntilTheNextChange)
{
    // The thread is not started, so the first change is still queued when the descriptor is
    // armed again: it happened before the arming and must not count.
    const std::string path = makeFile("watched");
    const int fd = openKept(path, openFlags(Opening::EventsOnly));
    ASSERT_TRUE(monitor.watchFD(fd));
    writeAt(path, O_APPEND);
    ASSERT_TRUE(monitor.watchFD(fd));
    EXPECT_FALSE(monitor.probeFD(fd));

    writeAt(path, O_APPEND);
    EXPECT_TRUE(monitor.probeFD(fd));
    ASSERT_TRUE(monitor.watchFD(fd));
    EXPECT_FALSE(monitor.probeFD(fd));
}

TEST_F(TLFileMonitorTest, ProbeSeesAChangeTheThreadHasNotRead)
{
    // The thread is not started: only the probe's own read of the queue can see the write.
    const std::string path = makeFile("watched");
    const int fd = openKept(path, openFlags(Opening::ForReading));
    ASSERT_TRUE(monitor.watchFD(fd));
    writeAt(path, 0);
    EXPECT_TRUE(monitor.probeFD(fd));
}

TEST_F(TLFileMonitorTest, OnlyOpenRegularFilesAreArmed)
{
    const std::string file = makeFile("file");
    const std::string link = file + ".symlink";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    openFds.insert(openFds.end(), {pipeFds[0], pipeFds[1]});
    const int folder = openKept(QFile::encodeName(tempDir()).toStdString(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int symbolicLink = openKept(link, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    // Closed last, so that no descriptor opened before the checks takes its number again.
    const int closed = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(closed, 0);
    ::close(closed);

    const struct {
        const char *what;
        int fd;
    } refused[] = {
        {"-1", -1},
        {"closed descriptor", closed},
        {"folder", folder},
        {"symbolic link", symbolicLink},
        {"pipe", pipeFds[0]},
    };
    for (const auto &descriptor : refused) {
        EXPECT_FALSE(monitor.watchFD(descriptor.fd)) << descriptor.what;
        EXPECT_FALSE(monitor.probeFD(descriptor.fd)) << descriptor.what;
        monitor.unwatchFD(descriptor.fd);
    }

    // An open regular file that was never armed is unknown too, changed or not.
    const int unarmed = openKept(file, O_RDONLY | O_CLOEXEC);
    writeAt(file, 0);
    EXPECT_FALSE(monitor.probeFD(unarmed));
}

TEST_F(TLFileMonitorTest, DescriptorsOnOneFileShareTheWatchAndKeepTheirOwnFlags)
{
    // In one queue the two descriptors share a kernel watch; in the daemon's, the two numbers
    // pick two queues, each with a watch of its own. Either way each keeps its own flag.
    ASSERT_GT(lanes.laneCount(), 1u);
    for (TLFileMonitor *each : {&monitor, &lanes}) {
        SCOPED_TRACE(each->laneCount());
        descriptorsOnOneFile(*each, ("watched-" + std::to_string(each->laneCount())).c_str());
    }
}

void TLFileMonitorTest::descriptorsOnOneFile(TLFileMonitor &monitor, const char *name)
{
    ASSERT_TRUE(monitor.start());
    const std::string path = makeFile(name);
    const int reading = openKept(path, openFlags(Opening::ForReading));
    const int eventsOnly = openKept(path, openFlags(Opening::EventsOnly));
    ASSERT_TRUE(monitor.watchFD(reading));
    ASSERT_TRUE(monitor.watchFD(eventsOnly));
    writeAt(path, 0);
    EXPECT_TRUE(monitor.probeFD(reading));
    EXPECT_TRUE(monitor.probeFD(eventsOnly));

    // Arming one again clears only its own flag.
    ASSERT_TRUE(monitor.watchFD(reading));
    EXPECT_FALSE(monitor.probeFD(reading));
    EXPECT_TRUE(monitor.probeFD(eventsOnly));

    // Dropping one keeps the shared watch for the other, which goes on as it was armed.
    ASSERT_TRUE(monitor.watchFD(eventsOnly));
    monitor.unwatchFD(reading);
    EXPECT_FALSE(monitor.probeFD(eventsOnly));
    writeAt(path, 0);
    EXPECT_TRUE(monitor.probeFD(eventsOnly));
    EXPECT_FALSE(monitor.probeFD(reading));

    // With the last one dropped the watch goes; arming again watches anew.
    monitor.unwatchFD(eventsOnly);
    EXPECT_FALSE(monitor.probeFD(eventsOnly));
    ASSERT_TRUE(monitor.watchFD(eventsOnly));
    writeAt(path, 0);
    EXPECT_TRUE(monitor.probeFD(eventsOnly));
}

TEST_F(TLFileMonitorTest, AQueueOverflowMarksEveryArmedDescriptor)
{
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    bool known = false;
    const int limit = limitFile.open(QIODevice::ReadOnly) ? limitFile.readAll().trimmed().toInt(&known) : 0;
    if (!known || limit <= 0 || limit > (1 << 20))
        GTEST_SKIP() << "the kernel's queue limit is unknown or too large to fill";

    // The thread is not started, so nothing empties the queue while it fills.
    const std::string quiet = makeFile("quiet");
    const std::string busy[2] = {makeFile("busy0"), makeFile("busy1")};
    const int quietFd = openKept(quiet, openFlags(Opening::EventsOnly));
    ASSERT_TRUE(monitor.watchFD(quietFd));
    int writers[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(monitor.watchFD(openKept(busy[i], openFlags(Opening::EventsOnly))));
        writers[i] = openKept(busy[i], O_WRONLY | O_CLOEXEC);
    }
    // Alternating files, so that the kernel cannot fold an event into the one before it.
    for (int i = 0; i <= limit; ++i)
        ASSERT_EQ(::pwrite(writers[i % 2], "x", 1, 0), 1);

    EXPECT_TRUE(monitor.probeFD(quietFd));
}

} // namespace

TEST_F(TLFileMonitorTest, ChangesQueuedUnderAnEarlierWatchDoNotMarkANewOne)
{
    // The thread is not started and nothing else is armed, so the arming below reads nothing:
    // the change made under the dropped watch and that watch's end are still queued, and must
    // not count for the new watch of the same file.
    const std::string path = makeFile("watched");
    const int first = openKept(path, openFlags(Opening::EventsOnly));
    ASSERT_TRUE(monitor.watchFD(first));
    writeAt(path, 0);
    monitor.unwatchFD(first);
    const int second = openKept(path, openFlags(Opening::EventsOnly));
    ASSERT_TRUE(monitor.watchFD(second, true));
    EXPECT_FALSE(monitor.probeFD(second));
    writeAt(path, O_APPEND);
    EXPECT_TRUE(monitor.probeFD(second));

    // The caller's word on the kind does not arm a descriptor that is not open.
    const int closed = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(closed, 0);
    ::close(closed);
    EXPECT_FALSE(monitor.watchFD(closed, true));
}

TEST_F(TLFileMonitorTest, WatchesLetGoInRunsAndArmedAgainSeeOnlyTheirNewChanges)
{
    // 100 files armed, changed and let go: most of their kernel watches are removed in runs of
    // 32, the last few still wait for removal. Armed again (a new watch, or one taken back from
    // those waiting), none counts the change made under its earlier arming, and each sees the
    // next one.
    std::vector<std::string> paths;
    for (int i = 0; i < 100; ++i)
        paths.push_back(makeFile(("released-" + std::to_string(i)).c_str()));
    for (const std::string &path : paths) {
        const int fd = openKept(path, openFlags(Opening::EventsOnly));
        ASSERT_TRUE(monitor.watchFD(fd));
        writeAt(path, 0);
        EXPECT_TRUE(monitor.probeFD(fd));
        monitor.unwatchFD(fd);
    }
    std::vector<int> again;
    for (const std::string &path : paths) {
        again.push_back(openKept(path, openFlags(Opening::EventsOnly)));
        ASSERT_TRUE(monitor.watchFD(again.back()));
    }
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_FALSE(monitor.probeFD(again[i])) << i;
    for (const std::string &path : paths)
        writeAt(path, O_APPEND);
    for (std::size_t i = 0; i < paths.size(); ++i)
        EXPECT_TRUE(monitor.probeFD(again[i])) << i;
}

TEST_F(TLFileMonitorTest, MoreEventsThanOneReadTakesAreAllSeen)
{
    // 400 changed files queue more events than one read of the queue takes.
    std::vector<int> fds;
    std::vector<std::string> paths;
    for (int i = 0; i < 400; ++i) {
        paths.push_back(makeFile(("watched-" + std::to_string(i)).c_str()));
        fds.push_back(openKept(paths.back(), openFlags(Opening::EventsOnly)));
        ASSERT_TRUE(monitor.watchFD(fds.back()));
    }
    for (const std::string &path : paths)
        writeAt(path, 0);
    for (int i = 0; i < 400; ++i)
        EXPECT_TRUE(monitor.probeFD(fds[i])) << i;
}

TEST_F(TLFileMonitorTest, UploadsSideBySideEachSeeTheirOwnChangesAndNoOthers)
{
    // Four threads arm, probe, write and unwatch over and over, as uploads running side by side
    // do. Two of them share one file, so that one's watch is often being removed while the other
    // arms it again: every probe after a write of the thread's own must still answer true. The
    // other two have files of their own, which nobody else writes: a probe before their own
    // write answers false. In one queue and spread over the daemon's.
    for (TLFileMonitor *each : {&monitor, &lanes}) {
        SCOPED_TRACE(each->laneCount());
        ASSERT_TRUE(each->start());
        const std::string tag = std::to_string(each->laneCount());
        const std::string shared = makeFile(("shared-" + tag).c_str());
        const std::string own[2] = {makeFile(("own-0-" + tag).c_str()), makeFile(("own-1-" + tag).c_str())};
        constexpr int kRounds = 300;
        std::atomic<int> missed{0}, spurious{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                const std::string &path = t < 2 ? shared : own[t - 2];
                for (int round = 0; round < kRounds; ++round)
                    uploadRound(*each, path, false, t >= 2, missed, spurious);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_EQ(missed.load(), 0);
        EXPECT_EQ(spurious.load(), 0);
    }
}

TEST_F(TLFileMonitorTest, AChangeReadWhileTheKernelAnswersAnArmingCountsForIt)
{
    // The kernel adds the watch outside the monitor's lock. In between, another upload's probe
    // reads the queue and with it the event of a change to the file being armed, before that
    // arming is entered: the arming still sees the change (a mode change alone stays none).
    struct Case {
        const char *name;
        void (*act)(const std::string &path);
        bool isChange;
    };
    const Case cases[] = {
        {"write", [](const std::string &path) { writeAt(path, O_APPEND); }, true},
        {"unlink", [](const std::string &path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, true},
        {"chmod", [](const std::string &path) { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); }, false},
    };
    const int other = openKept(makeFile("other"), openFlags(Opening::EventsOnly));
    ASSERT_TRUE(monitor.watchFD(other));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = makeFile((std::string("armed-") + c.name).c_str());
        const int fd = openKept(path, openFlags(Opening::EventsOnly));
        int hookCalls = 0;
        monitor.setArmingHookForTesting([&](int armed) {
            if (armed != fd)
                return;
            ++hookCalls;
            c.act(path);
            EXPECT_FALSE(monitor.probeFD(other)); // reads the queue, the event with it
        });
        ASSERT_TRUE(monitor.watchFD(fd));
        monitor.setArmingHookForTesting(nullptr);
        EXPECT_EQ(hookCalls, 1);
        EXPECT_EQ(monitor.probeFD(fd), c.isChange);
        monitor.unwatchFD(fd);
    }
}

TEST_F(TLFileMonitorTest, AWatchRemovedWhileTheKernelAnswersAnArmingIsAskedForAgain)
{
    // A second descriptor on a file is armed while the first is let go, together with 31 more,
    // so that their kernel watches are removed in one run, the file's too, after the kernel
    // answered the arming with it. The arming gets a watch of its own and sees the next write.
    const std::string path = makeFile("shared");
    const int first = openKept(path, openFlags(Opening::EventsOnly));
    ASSERT_TRUE(monitor.watchFD(first));
    std::vector<int> others;
    for (int i = 0; i < 31; ++i) {
        others.push_back(openKept(makeFile(("other-" + std::to_string(i)).c_str()), openFlags(Opening::EventsOnly)));
        ASSERT_TRUE(monitor.watchFD(others.back()));
    }
    const int second = openKept(path, openFlags(Opening::EventsOnly));
    int hookCalls = 0;
    monitor.setArmingHookForTesting([&](int armed) {
        if (armed != second || hookCalls++ > 0)
            return;
        monitor.unwatchFD(first);
        for (const int fd : others)
            monitor.unwatchFD(fd);
    });
    ASSERT_TRUE(monitor.watchFD(second));
    monitor.setArmingHookForTesting(nullptr);
    EXPECT_EQ(hookCalls, 2); // the first answer named the removed watch
    EXPECT_FALSE(monitor.probeFD(second));
    writeAt(path, O_APPEND);
    EXPECT_TRUE(monitor.probeFD(second));
}

TEST_F(TLFileMonitorTest, UploadsSideBySideOfNewFilesEachSeeTheirOwnChanges)
{
    // Four threads arm a new file each round, so that the kernel makes new watches for several
    // armings at once and answers them in any order: every arming ends, none sees a change before
    // its own write, and each sees that write. In one queue and spread over the daemon's.
    for (TLFileMonitor *each : {&monitor, &lanes}) {
        SCOPED_TRACE(each->laneCount());
        ASSERT_TRUE(each->start());
        constexpr int kThreads = 4, kRounds = 150;
        std::vector<std::string> paths;
        for (int i = 0; i < kThreads * kRounds; ++i)
            paths.push_back(makeFile(("new-" + std::to_string(each->laneCount()) + "-" + std::to_string(i)).c_str()));
        std::atomic<int> missed{0}, spurious{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round)
                    uploadRound(*each, paths[std::size_t(round * kThreads + t)], true, true, missed, spurious);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        EXPECT_EQ(missed.load(), 0);
        EXPECT_EQ(spurious.load(), 0);
    }
}
