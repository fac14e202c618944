/*
 * Polls the listed drives from one background thread and reports what it finds through hooks,
 * notices and the status file. The thread alternates a short wait with a tick, and a counter
 * decides whether that tick only reads buttons or makes a full pass. Setting the counter just
 * below its limit is how a start, an unready drive or a failed status file brings the next full
 * pass forward. Stopping shares a mutex-guarded flag with the wait, so a sleeping thread wakes at
 * once.
 */
#include "drive-service/devices/HVDeviceChecker.h"

#include "drive-service/devices/DriveVolumes.h"
#include "drive-service/devices/HVDevice.h"
#include "drive-service/devices/HVDeviceManager.h"
#include "drive-service/devices/HVStatusFile.h"
#include "drive-service/devices/Notifier.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"
#include "platform/fs/SystemRoots.h"

namespace hvdm {

namespace {
constexpr std::chrono::milliseconds kTickInterval{200};
constexpr std::chrono::seconds kNotReadyWait{1};
constexpr int kTooHot = 2;
// Lies above 15, the highest number the RAID branch can pass, so heat and RAID notices cannot be
// confused.
constexpr int kTooHotNotice = 48;
// With 200 ms ticks, a button is read about once a second.
constexpr std::uint32_t kButtonTickEvery = 5;
} // namespace

HVDeviceChecker::HVDeviceChecker(HVDeviceManager &devices, HVStatusFile &statusFile, Notifier &notifier,
                                 const platform::Clock &clock, Hooks hooks)
    : _devices(devices), _statusFile(statusFile), _notifier(notifier), _clock(clock), _hooks(std::move(hooks))
{
}

HVDeviceChecker::~HVDeviceChecker() { stop(); }

void HVDeviceChecker::start()
{
    // Comes before the running check, so calling this on a running checker still forces a full
    // pass.
    forceFullPass();
    if (_thread.joinable())
        return;
    {
        std::lock_guard lock(_mutex);
        _stopping = false;
    }
    _thread = std::thread([this] { run(); });
}

// Must not be called from a hook: hooks run on the checker thread, which cannot join itself.
void HVDeviceChecker::stop()
{
    if (!_thread.joinable())
        return;
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    _thread.join();
}

bool HVDeviceChecker::running() const { return _thread.joinable(); }

void HVDeviceChecker::waitFor(std::chrono::milliseconds interval)
{
    std::unique_lock lock(_mutex);
    const auto deadline = _clock.monotonicNow() + interval;
    while (!_stopping && _clock.monotonicNow() < deadline)
        _clock.waitUntil(_wake, lock, deadline);
}

void HVDeviceChecker::run()
{
    for (;;) {
        waitFor(kTickInterval);
        {
            std::lock_guard lock(_mutex);
            if (_stopping)
                return;
        }
        try {
            tick();
        } catch (const std::exception &e) {
            KLOG_ERROR(QStringLiteral("Exception caught in the device checker: %1").arg(QString::fromUtf8(e.what())));
        }
    }
}

void HVDeviceChecker::tick()
{
    // The local copy keeps its value when a drive below resets the counter, so the remaining
    // drives are still polled on schedule.
    const std::uint32_t tick = ++_tick;
    if (tick >= kFullPassTick) {
        // Reset before the pass, because the pass may set the counter again to ask for another
        // one.
        _tick = 0;
        fullPass();
        return;
    }
    for (const std::shared_ptr<HVDevice> &device : _devices.devices()) {
        if (device->interfaceState() != 2) {
            forceFullPass();
            continue;
        }
        if (tick % kButtonTickEvery != 0)
            continue;
        const std::int32_t button = device->CheckDeviceButtonStatus();
        // A press counts when the low half is 2 and the high half is positive: 0x00010002 passes,
        // while 0x00000002 and the error -1 do not.
        if ((button >> 16) > 0 && (button & 0xFFFF) == 2) {
            device->clearButtonState();
            if (_hooks.buttonPressed)
                _hooks.buttonPressed(device);
        }
    }
}

void HVDeviceChecker::fullPass()
{
    const bool clientPresent = _hooks.clientPresent && _hooks.clientPresent();
    const std::vector<std::shared_ptr<HVDevice>> devices = _devices.devices();
    const platform::fs::SystemRoots roots = platform::fs::SystemRoots::current();
    QList<DriveVolume> volumes;
    if (!devices.empty())
        volumes = _hooks.mountedVolumes ? _hooks.mountedVolumes() : mountedDriveVolumes(roots.mountInfoPath, roots.sysfsRoot);
    for (const std::shared_ptr<HVDevice> &device : devices) {
        if (device->interfaceState() != 2) {
            forceFullPass();
            waitFor(kNotReadyWait);
            continue;
        }
        const std::int32_t button = device->CheckDeviceButtonStatus();
        if ((button >> 16) > 0 && (button & 0xFFFF) == 2) {
            device->clearButtonState();
            if (_hooks.buttonPressed)
                _hooks.buttonPressed(device);
            // A press ends this drive's turn; its temperature and RAID state wait for a later
            // pass.
            continue;
        }
        DeviceInfoBlock block;
        device->GetDeviceDetails(block);
        const QString serial = QString::fromUtf8(block.serialNumber);
        device->GetCurrentFreeSpace(volumes, roots.sysfsRoot);
        if (device->CheckTemperatureCondition() == kTooHot && !device->noticeShown()) {
            Notify(_notifier, serial, kTooHotNotice);
            device->setNoticeShown();
        }
        // Only the low four bits count, and they double as the notice number: 0x23 gives notice 3.
        const int raid = int(device->GetRAIDStatus() & 0x0F);
        if (clientPresent) {
            // Read again so that the client gets the state after the polls above.
            device->GetDeviceDetails(block);
            if (_hooks.deviceUpdated)
                _hooks.deviceUpdated(block);
        } else if (raid != 0 && !device->noticeShown()) {
            Notify(_notifier, serial, raid);
            device->setNoticeShown();
        }
    }
    if (_statusFile.rebuild(devices) == 1 && !devices.empty()) {
        forceFullPass();
        waitFor(kNotReadyWait);
    }
}

} // namespace hvdm
