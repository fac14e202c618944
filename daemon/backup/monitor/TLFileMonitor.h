#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Tells whether a file changed while it was open: the upload operation arms a watch on the
// descriptor of the file it copies (watchFD), asks while and after it copies (probeFD) and
// drops the watch before it closes the descriptor (unwatchFD). One per daemon, owned by the
// backup manager and reached through the plan registry.
//
// A watch lives on the inode the descriptor names, in an inotify instance. A change is a write,
// an extension or a truncation, a rename, the file's last link going away (an unlink while it is
// open shows only as its link count falling to 0), its removal, or the unmounting of its file
// system; reading it or changing its mode or owner is not. When the kernel's queue overflowed,
// every descriptor armed in it counts as changed. Two descriptors on one file in one queue share
// one kernel watch, counted, and each keeps its own flag.
//
// Only regular files are watched; a caller that needs no data opens the file with
// O_PATH|O_NOFOLLOW|O_CLOEXEC. The monitor's thread (start) reads the queues whenever they hold
// events, at most every 50 ms, at the lowest scheduling priority, so the kernel's queue does not
// fill while nobody asks (and the end of every upload's watch does not wake it); probeFD reads
// what its descriptor's queue holds itself first, so an answer right after a write is never stale.
//
// A kernel watch whose last descriptor was unwatched is not removed at once: the removals go 32
// at a time (the kernel's clean-up of a removed watch then wakes its worker once for many), or
// by the thread once no upload unwatched one for a second; until then the watch stays the
// kernel's, and an arming the kernel answers with it takes it back (its queued events read and
// dropped first).
//
// The watches are spread over lanes, each an inotify instance of its own with its own lock, so
// that uploads running side by side seldom wait for each other: a descriptor's watch, probe and
// release always go to the lane its number picks. Two descriptors on one file in different lanes
// have a kernel watch each; everything said here holds within a lane (a queue overflow marks the
// descriptors of its lane).
//
// Threads: watchFD, unwatchFD and probeFD may be called from any thread (the uploads running
// side by side); a lane's lock guards its descriptors, its watches and every read of its queue.
// The kernel's addition and removal of watches run outside the lock. While an arming waits for
// the kernel, the events other threads read and the watches they remove are kept (numbered in the
// order they came), and the arming takes the events of its watch read since it let the lock go:
// a change between the kernel's addition and the arming's entry is never lost. An arming that
// the kernel answers with a watch still being removed, or with one removed since it let the
// lock go, waits for that removal and asks again. start and stop belong to the
// owner, one thread at a time. The destructor stops the thread; closing the queues ends every
// watch left.
class TLFileMonitor {
public:
    // As many lanes as uploads may run side by side (TLTransferWorkers' most), each an inotify
    // instance of the kernel's per-user allowance (128 unless raised).
    static constexpr unsigned kDefaultLanes = 8;

    // Makes the lanes' inotify instances (at least 1 lane); without any (logged) every watchFD
    // answers false. When the kernel refuses some, the monitor works with those it gave.
    explicit TLFileMonitor(unsigned lanes = kDefaultLanes);
    ~TLFileMonitor();
    TLFileMonitor(const TLFileMonitor &) = delete;
    TLFileMonitor &operator=(const TLFileMonitor &) = delete;

    // Starts the thread that reads the queue; false when there is no queue to read (or the
    // thread is already running: then true).
    bool start();
    // Wakes the thread and joins it; watches stay armed and probeFD still answers. Any number of
    // times.
    void stop();

    // Arms a watch on the open descriptor's file and clears its flag (arming again clears it
    // again). False for -1, a descriptor that is not open, anything but a regular file, beyond the
    // user's inotify watch limit, or without a queue; the caller then works without detection.
    bool watchFD(int fd);
    // The same for a caller that has read the descriptor's status itself (a descriptor that is
    // not open is still refused).
    bool watchFD(int fd, bool isRegularFile);
    // Drops the descriptor's watch (the kernel's once no other descriptor shares it); call before
    // closing the descriptor. Nothing for a descriptor that is not armed.
    void unwatchFD(int fd);
    // Whether the descriptor's file changed since it was armed; false for -1 and for descriptors
    // that are not armed.
    bool probeFD(int fd);

    // Called on the arming thread once the kernel answered an arming of the descriptor and
    // before the arming is entered (the lock not held), so that a test can act in between.
    void setArmingHookForTesting(std::function<void(int fd)> hook) { _armingHook = std::move(hook); }
    // How many lanes the kernel gave queues for.
    std::size_t laneCount() const { return _lanes.size(); }

private:
    struct Armed {
        int watch = -1;       // the inotify watch descriptor of its inode
        bool changed = false; // a change arrived since it was armed
    };

    // An event read, or a kernel watch removed, while an arming waited for the kernel.
    struct WhileArming {
        std::uint64_t step = 0; // the read or removal it came with
        int watch = -1;         // -1: the queue overflowed
        std::uint32_t mask = 0; // the event's; 0: the watch was removed
    };

    // One inotify instance with the descriptors armed in it.
    struct Lane {
        int queueFd = -1; // the inotify instance, non-blocking; fixed from construction
        std::mutex lock;
        std::unordered_map<int, Armed> armed;   // by descriptor; guarded by lock
        std::unordered_map<int, int> watchUsers; // watch descriptor -> descriptors armed on it; guarded by lock
        std::vector<int> unwatched;              // kernel watches no descriptor uses, to be removed; guarded by lock
        std::unordered_set<int> retiring;        // watches being removed outside the lock; guarded by lock
        std::condition_variable retired;         // a retiring watch was removed
        std::uint64_t steps = 0;                 // reads that brought events and removals; guarded by lock
        std::multiset<std::uint64_t> armingsSince; // the step each arming waiting for the kernel began after; guarded by lock
        std::vector<WhileArming> whileArming;    // in step order, kept while an arming may need them; guarded by lock
    };

    void run();
    // The lane a descriptor's watch lives in; null without any.
    Lane *laneOf(int fd);
    // Reads every queued event without waiting and marks the descriptors they concern.
    static void readEventsLocked(Lane &lane);
    // Asks the kernel for a watch on the descriptor's file (flags: IN_MASK_CREATE for a new
    // watch only, else IN_MASK_ADD), outside the lock (held again on return), until it answers with a
    // watch this arming may take; -1 when it refuses (errno EEXIST: the file has a watch and a
    // new one was asked for). *changed tells whether an event read meanwhile changed the file.
    int addWatchUnlocked(Lane &lane, std::unique_lock<std::mutex> &lock, int fd, std::uint32_t flags, bool *changed);
    static void markChangedLocked(Lane &lane, int watch);
    // Whether the watched inode has no link left (fstat of a descriptor armed on it).
    static bool linkCountIsZeroLocked(const Lane &lane, int watch);
    // Notes the kernel's removal of a watch for the armings waiting for the kernel.
    static void noteRemovedLocked(Lane &lane, int watch);
    // Forgets one descriptor's share of a watch, removing the kernel's watch with the last one:
    // at once, or (later) by the caller, which then gets the watch to remove; -1 when nothing is
    // to be removed.
    static int releaseWatchLocked(Lane &lane, int watch, bool later);
    // Removes the kernel's watches whose removal waits, outside the lock (marked retiring until
    // they are gone); the lock is held again on return.
    static void removeUnwatchedLocked(Lane &lane, std::unique_lock<std::mutex> &lock);

    std::vector<std::unique_ptr<Lane>> _lanes; // fixed from construction
    int _wakeFd = -1;  // eventfd that ends the thread
    std::thread _thread;
    std::function<void(int fd)> _armingHook;
};
