#pragma once

#include "drive-service/common/DeviceInfoBlock.h"
#include "drive-service/devices/DriveVolumes.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
class Clock;
}

namespace hvdm {

class HVDevice;
class HVDeviceManager;
class HVStatusFile;
class Notifier;

// The device checker thread: every 200 ms a tick. Ticks 1 to 150 read the front button of each
// ready drive on every fifth tick; tick 151, the full pass (about every 30 s), reads each drive's
// button, temperature and RAID state, shows a heat or RAID notice once per attachment, sends each
// drive's description as UDSK while a client is present, and rebuilds the status file. A drive
// not ready, or a status file that could not be written, makes the next tick a full pass after a
// wait of 1 second.
//
// It waits on the injectable clock and never while holding the device list's lock (it takes the
// list's contents and lets go); each drive's own mutex serialises its commands with the clients'.
// A completed press and the UDSK are handed to the hooks, which pass them to the main thread. The
// thread is stopped with a flag, never cancelled.
class HVDeviceChecker {
public:
    struct Hooks {
        std::function<bool()> clientPresent;                        // thread-safe
        std::function<void(std::shared_ptr<HVDevice>)> buttonPressed; // called on the checker thread
        std::function<void(const DeviceInfoBlock &)> deviceUpdated;   // called on the checker thread
        // The mounted volumes a full pass counts; the system's mount table when not set.
        std::function<QList<DriveVolume>()> mountedVolumes;           // called on the checker thread
    };

    HVDeviceChecker(HVDeviceManager &devices, HVStatusFile &statusFile, Notifier &notifier,
                    const platform::Clock &clock, Hooks hooks);
    ~HVDeviceChecker();
    HVDeviceChecker(const HVDeviceChecker &) = delete;
    HVDeviceChecker &operator=(const HVDeviceChecker &) = delete;

    // Starts the thread when none runs; the next tick is a full pass.
    void start();
    // Stops the thread and waits for it; the status file is not touched.
    void stop();
    bool running() const;
    // Makes the next tick a full pass.
    void forceFullPass() { _tick = kFullPassTick - 1; }
    // One tick on the caller's thread (tests).
    void tick();

    static constexpr std::uint32_t kFullPassTick = 151;

private:
    void run();
    void waitFor(std::chrono::milliseconds interval);
    void fullPass();

    HVDeviceManager &_devices;
    HVStatusFile &_statusFile;
    Notifier &_notifier;
    const platform::Clock &_clock;
    const Hooks _hooks;

    std::atomic<std::uint32_t> _tick{kFullPassTick - 1};
    mutable std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false; // guarded by _mutex
    std::thread _thread;    // started and joined by the owner's thread
};

} // namespace hvdm
