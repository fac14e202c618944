#include "daemon/backup/monitor/TLFileMonitor.h"

#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/core/ThreadPriority.h"

#include <QString>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What is asked of the kernel for each watched inode. A link-count change (unlink) arrives as
// IN_ATTRIB, like a mode change; the two are told apart by the link count. IN_UNMOUNT, IN_IGNORED
// (the watch is gone) and IN_Q_OVERFLOW come without being asked for.
constexpr uint32_t kMonitorWatchMask = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

// Events that are a change by themselves. A watch the kernel dropped (IN_IGNORED without our
// removal) can no longer vouch for its file, so it counts as a change too.
constexpr uint32_t kMonitorChangeEvents = IN_MODIFY | IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED;

// How long the thread leaves the queue alone after it read it. Every upload's own watch ends
// with an event (the removal's IN_IGNORED), which would otherwise wake the thread once per
// file; the uploads read the queue themselves whenever they probe, and a queue of the kernel's
// default length does not fill in this time from the few files armed at once (the kernel
// folds a repeated event into the one before it).
constexpr int kMonitorReadPauseMs = 50;

// The longest event the queue can hold: one that names a file in a watched folder.
constexpr std::size_t kMonitorLongestEvent = sizeof(inotify_event) + NAME_MAX + 1;

// Watches whose last descriptor was unwatched are removed from the kernel this many at a time
// (or by the thread once it is idle): each removal queues the kernel's clean-up of the watch,
// which costs about as much again as the removal when its worker is woken for every watch.
constexpr std::size_t kMonitorRemovalBatch = 32;

// How long the thread waits before it removes the watches left over from the last batch.
constexpr int kMonitorIdleRemovalMs = 1000;

QString monitorErrnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

TLFileMonitor::TLFileMonitor(unsigned lanes)
{
    for (unsigned i = 0; i < std::max(lanes, 1u); ++i) {
        const int queueFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (queueFd < 0) {
            if (_lanes.empty())
                KLOG_ERROR(QStringLiteral("Cannot create the file monitor's queue: %1. Files are copied without change detection")
                               .arg(monitorErrnoText()));
            else
                KLOG_WARN(QStringLiteral("The file monitor works with %1 queues: %2").arg(_lanes.size()).arg(monitorErrnoText()));
            break;
        }
        _lanes.push_back(std::make_unique<Lane>());
        _lanes.back()->queueFd = queueFd;
    }
    _wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_wakeFd < 0)
        KLOG_ERROR(QStringLiteral("Cannot create the file monitor's wake-up descriptor: %1").arg(monitorErrnoText()));
}

TLFileMonitor::~TLFileMonitor()
{
    stop();
    for (const auto &lane : _lanes)
        ::close(lane->queueFd);
    if (_wakeFd >= 0)
        ::close(_wakeFd);
}

TLFileMonitor::Lane *TLFileMonitor::laneOf(int fd)
{
    if (fd < 0 || _lanes.empty())
        return nullptr;
    return _lanes[std::size_t(fd) % _lanes.size()].get();
}

bool TLFileMonitor::start()
{
    if (_thread.joinable())
        return true;
    // Without the wake-up descriptor the thread could not be stopped.
    if (_lanes.empty() || _wakeFd < 0)
        return false;
    _thread = std::thread([this] { run(); });
    return true;
}

void TLFileMonitor::stop()
{
    if (!_thread.joinable())
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(_wakeFd, &one, sizeof one);
    _thread.join();
    // Take the wake-up back, so that a later start waits for events again.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = ::read(_wakeFd, &count, sizeof count);
}

void TLFileMonitor::run()
{
    try {
        // The lowest priority there is: the monitor only keeps the kernel's queue from filling.
        platform::lowerCurrentThreadPriority();
        std::vector<pollfd> fds(_lanes.size() + 1);
        for (;;) {
            fds[0] = {_wakeFd, POLLIN, 0};
            bool removalsWait = false;
            for (std::size_t i = 0; i < _lanes.size(); ++i) {
                Lane &lane = *_lanes[i];
                fds[i + 1] = {lane.queueFd, POLLIN, 0};
                std::lock_guard lock(lane.lock);
                removalsWait = removalsWait || !lane.unwatched.empty();
            }
            const int ready = ::poll(fds.data(), nfds_t(fds.size()), removalsWait ? kMonitorIdleRemovalMs : -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                KLOG_ERROR(QStringLiteral("The file monitor cannot wait for events: %1").arg(monitorErrnoText()));
                return;
            }
            if (fds[0].revents)
                return;
            if (ready == 0) {
                // No upload let a watch go for a while: the ones left waiting go now.
                for (const auto &lane : _lanes) {
                    std::unique_lock lock(lane->lock);
                    removeUnwatchedLocked(*lane, lock);
                }
                continue;
            }
            bool read = false;
            for (std::size_t i = 0; i < _lanes.size(); ++i) {
                if (fds[i + 1].revents & (POLLERR | POLLNVAL)) {
                    KLOG_ERROR(QStringLiteral("The file monitor's queue failed; events are read only when asked"));
                    return;
                }
                if (fds[i + 1].revents & POLLIN) {
                    std::lock_guard lock(_lanes[i]->lock);
                    readEventsLocked(*_lanes[i]);
                    read = true;
                }
            }
            if (read) {
                // Only a stop ends the pause early.
                pollfd wake{_wakeFd, POLLIN, 0};
                if (::poll(&wake, 1, kMonitorReadPauseMs) > 0)
                    return;
            }
        }
    } catch (...) {
        TL_LOG_CAUGHT();
    }
}

bool TLFileMonitor::watchFD(int fd)
{
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && watchFD(fd, S_ISREG(st.st_mode));
}

bool TLFileMonitor::watchFD(int fd, bool isRegularFile)
{
    Lane *const found = laneOf(fd);
    if (!found)
        return false;
    Lane &lane = *found;
    std::unique_lock lock(lane.lock);
    int watch = -1;
    bool changedMeanwhile = false;
    if (isRegularFile) {
        // Whatever is queued happened before this arming and must not mark it. A file that no
        // watch of the queue covers gets a new one, numbered past every number the kernel gave
        // before, so nothing queued concerns it and the queue is left for the next probe: the
        // kernel is asked for a new watch only. Where the file has one (another descriptor armed
        // on it, a removal waiting or running), what is queued is read first and the kernel's
        // watch taken. It is taken with IN_MASK_ADD, which leaves its mask as it is: without it
        // the kernel replaces the mask, clearing it for a moment, and a write by the descriptor
        // armed on it already could go unreported in that moment.
        watch = addWatchUnlocked(lane, lock, fd, IN_MASK_CREATE, &changedMeanwhile);
        if (watch < 0 && errno == EEXIST) {
            readEventsLocked(lane);
            watch = addWatchUnlocked(lane, lock, fd, IN_MASK_ADD, &changedMeanwhile);
        }
        if (watch < 0)
            KLOG_DEBUG(QStringLiteral("Cannot watch descriptor %1: %2").arg(fd).arg(monitorErrnoText()));
        // A watch whose removal waits is the kernel's still: this arming takes it back.
        if (const auto waiting = std::find(lane.unwatched.begin(), lane.unwatched.end(), watch);
            waiting != lane.unwatched.end())
            lane.unwatched.erase(waiting);
    }
    auto armed = lane.armed.find(fd);
    if (armed != lane.armed.end() && armed->second.watch != watch) {
        // The number names another file now, or nothing we can watch.
        releaseWatchLocked(lane, armed->second.watch, false);
        lane.armed.erase(armed);
        armed = lane.armed.end();
    }
    if (watch < 0)
        return false;
    if (armed == lane.armed.end()) {
        armed = lane.armed.emplace(fd, Armed{watch, false}).first;
        ++lane.watchUsers[watch];
    }
    armed->second.changed = changedMeanwhile;
    return true;
}

int TLFileMonitor::addWatchUnlocked(Lane &lane, std::unique_lock<std::mutex> &lock, int fd, uint32_t flags,
                                    bool *changed)
{
    // The descriptor's own link names its inode even after a rename or an unlink.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    for (;;) {
        // The kernel's addition runs outside the lock, so that the uploads beside this one go on
        // probing, arming and letting go meanwhile. What they read and remove is kept until no
        // arming waits; this arming takes what concerns its watch since now.
        const std::uint64_t since = lane.steps;
        lane.armingsSince.insert(since);
        lock.unlock();
        const int watch = ::inotify_add_watch(lane.queueFd, path, kMonitorWatchMask | flags);
        const int error = errno;
        if (watch >= 0 && _armingHook)
            _armingHook(fd);
        lock.lock();
        std::uint32_t events = 0;
        bool removed = false;
        // Kept in the order they came: those since this arming let the lock go are the last ones.
        const auto first = std::partition_point(lane.whileArming.begin(), lane.whileArming.end(),
                                                [since](const WhileArming &step) { return step.step <= since; });
        for (auto step = first; step != lane.whileArming.end(); ++step) {
            if (step->watch != watch && step->watch >= 0)
                continue;
            events |= step->mask;
            removed = removed || (step->mask == 0 && step->watch == watch);
        }
        // What no arming waiting now needs goes.
        lane.armingsSince.erase(lane.armingsSince.find(since));
        if (lane.armingsSince.empty()) {
            lane.whileArming.clear();
        } else {
            const std::uint64_t oldest = *lane.armingsSince.begin();
            lane.whileArming.erase(lane.whileArming.begin(),
                                   std::partition_point(lane.whileArming.begin(), lane.whileArming.end(),
                                                        [oldest](const WhileArming &step) { return step.step <= oldest; }));
        }
        if (watch < 0) {
            errno = error;
            return -1;
        }
        // A watch another thread is removing (its last descriptor unwatched) may still be the
        // one the kernel answers with, and goes once that removal runs; one removed since this
        // arming let the lock go may have been the answer too. The arming waits for the removal
        // to be over and asks again, for a watch of its own.
        if (lane.retiring.contains(watch)) {
            lane.retired.wait(lock, [&] { return !lane.retiring.contains(watch); });
            continue;
        }
        if (removed)
            continue;
        // Events read since this arming let the lock go came after the kernel's addition (a new
        // watch has no earlier ones), or concern a watch that was the file's already: either way
        // the file may have changed under this arming.
        struct stat st {};
        *changed = (events & (kMonitorChangeEvents | IN_Q_OVERFLOW))
                   || ((events & IN_ATTRIB) && ::fstat(fd, &st) == 0 && st.st_nlink == 0);
        return watch;
    }
}

void TLFileMonitor::noteRemovedLocked(Lane &lane, int watch)
{
    if (!lane.armingsSince.empty())
        lane.whileArming.push_back({++lane.steps, watch, 0});
}

void TLFileMonitor::unwatchFD(int fd)
{
    Lane *const found = laneOf(fd);
    if (!found)
        return;
    Lane &lane = *found;
    std::unique_lock lock(lane.lock);
    const auto armed = lane.armed.find(fd);
    if (armed == lane.armed.end())
        return;
    const int unwatched = releaseWatchLocked(lane, armed->second.watch, true);
    lane.armed.erase(armed);
    if (unwatched < 0)
        return;
    // The kernel's watch goes with the next ones in one run of removals.
    lane.unwatched.push_back(unwatched);
    if (lane.unwatched.size() >= kMonitorRemovalBatch)
        removeUnwatchedLocked(lane, lock);
}

void TLFileMonitor::removeUnwatchedLocked(Lane &lane, std::unique_lock<std::mutex> &lock)
{
    if (lane.unwatched.empty())
        return;
    std::vector<int> removing;
    removing.swap(lane.unwatched);
    lane.retiring.insert(removing.begin(), removing.end());
    // The kernel's removals, which queue work of their own, run outside the lock so that the
    // uploads beside this one go on arming and probing meanwhile. A watch the kernel already
    // dropped (its file deleted, its file system unmounted) fails harmlessly.
    lock.unlock();
    for (const int watch : removing)
        ::inotify_rm_watch(lane.queueFd, watch);
    lock.lock();
    for (const int watch : removing) {
        lane.retiring.erase(watch);
        noteRemovedLocked(lane, watch);
    }
    lane.retired.notify_all();
}

bool TLFileMonitor::probeFD(int fd)
{
    Lane *const found = laneOf(fd);
    if (!found)
        return false;
    Lane &lane = *found;
    std::lock_guard lock(lane.lock);
    readEventsLocked(lane);
    const auto armed = lane.armed.find(fd);
    return armed != lane.armed.end() && armed->second.changed;
}

void TLFileMonitor::readEventsLocked(Lane &lane)
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = ::read(lane.queueFd, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            return; // EAGAIN: the queue is empty
        ++lane.steps;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            // An arming waiting for the kernel takes those of its watch once it has its number.
            if (!lane.armingsSince.empty())
                lane.whileArming.push_back({lane.steps, (event->mask & IN_Q_OVERFLOW) ? -1 : event->wd, event->mask});
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: no file armed in this queue can vouch for itself.
                for (auto &entry : lane.armed)
                    entry.second.changed = true;
            } else if ((event->mask & kMonitorChangeEvents)
                       || ((event->mask & IN_ATTRIB) && linkCountIsZeroLocked(lane, event->wd))) {
                markChangedLocked(lane, event->wd);
            }
        }
        // The kernel hands over every queued event that fits; a read with room left for the
        // longest one emptied the queue, and a further read would only answer EAGAIN.
        if (std::size_t(length) + kMonitorLongestEvent <= sizeof buffer)
            return;
    }
}

void TLFileMonitor::markChangedLocked(Lane &lane, int watch)
{
    for (auto &entry : lane.armed) {
        if (entry.second.watch == watch)
            entry.second.changed = true;
    }
}

bool TLFileMonitor::linkCountIsZeroLocked(const Lane &lane, int watch)
{
    // Every descriptor armed on a watch names its inode; any one answers.
    for (const auto &entry : lane.armed) {
        if (entry.second.watch != watch)
            continue;
        struct stat st {};
        return ::fstat(entry.first, &st) == 0 && st.st_nlink == 0;
    }
    return false;
}

int TLFileMonitor::releaseWatchLocked(Lane &lane, int watch, bool later)
{
    const auto users = lane.watchUsers.find(watch);
    if (users == lane.watchUsers.end() || --users->second > 0)
        return -1;
    lane.watchUsers.erase(users);
    if (later)
        return watch;
    // Fails harmlessly when the kernel already dropped the watch (unlinked file gone, unmount).
    ::inotify_rm_watch(lane.queueFd, watch);
    noteRemovedLocked(lane, watch);
    return -1;
}
