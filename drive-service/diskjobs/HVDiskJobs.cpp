/*
 * Moves blocking disk work off the main thread and brings each result back there as the next step.
 * runErase is entered again and again with a state and the outcome of the step before: the
 * unmount, blank and mount states hand their work to runWorker and return, the others go straight
 * on to the next state. UnmountRemoveDisk and UnmountDisks use runWorker without the state
 * machine. Workers use only their captured values, _operations and _results; _erase, _unmounting
 * and _workers belong to the main thread and so need no lock.
 */
#include "drive-service/diskjobs/HVDiskJobs.h"

#include "drive-service/diskjobs/DiskOperations.h"

#include "platform/core/Logger.h"

#include <QTimer>

#include <cerrno>
#include <memory>

namespace hvdm {

namespace {
// Values sent with a failed step's status. 0 means success there, so none of these may be 0; the
// errno itself is not sent.
constexpr std::uint32_t kUnmountFailed = 1;
constexpr std::uint32_t kBlankFailed = 2;
constexpr std::uint32_t kFileSystemFailed = 3;
} // namespace

// operations is kept by reference and must outlive this object, as workers call it until the
// destructor has joined them.
HVDiskJobs::HVDiskJobs(DiskOperations &operations, Hooks hooks, Options options, QObject *parent)
    : QObject(parent), _operations(operations), _hooks(std::move(hooks)), _options(options)
{
}

// May block for as long as the slowest worker takes, even one whose deadline has passed: a
// deadline gives up the result, not the thread. Destroying a std::thread that was not joined would
// end the program.
HVDiskJobs::~HVDiskJobs()
{
    for (auto &[id, thread] : _workers)
        thread.join();
}

void HVDiskJobs::runWorker(std::function<int()> work, int deadlineMs, int timeoutResult, std::function<void(int)> then)
{
    const std::uint64_t id = _nextWorker++;
    // Shared by the worker's and the timer's copies of deliver, so the second to arrive sees the
    // first. Both run on the main thread, so a plain bool is enough.
    auto finished = std::make_shared<bool>(false);
    auto deliver = [this, id, finished, then](int result, bool fromWorker) {
        // Done even for a late result, or the ended thread would stay in _workers until the
        // destructor.
        if (fromWorker)
            finishWorker(id);
        if (*finished)
            return; // the deadline came first, or the worker did
        *finished = true;
        then(result);
    };
    // The object outlives the thread (its destructor joins it); a result still queued when the
    // object goes is dropped with it.
    _workers.emplace(id, std::thread([this, work = std::move(work), deliver] {
        const int result = work();
        _results.post([deliver, result] { deliver(result, true); });
    }));
    // With 0, as the blank passes, no timer is armed and only the worker can answer.
    if (deadlineMs > 0)
        QTimer::singleShot(deadlineMs, this, [deliver, timeoutResult] { deliver(timeoutResult, false); });
}

void HVDiskJobs::finishWorker(std::uint64_t id)
{
    const auto it = _workers.find(id);
    if (it == _workers.end())
        return;
    it->second.join(); // it has posted its result: ending now
    _workers.erase(it);
}

bool HVDiskJobs::EraseDisk(const QByteArray &name)
{
    if (eraseUnderWay()) {
        KLOG_WARN(QStringLiteral("Erase of %1 refused: another erase is under way").arg(QString::fromUtf8(name)));
        return false;
    }
    const std::optional<Disk> disk = _hooks.findDisk ? _hooks.findDisk(name) : std::nullopt;
    if (!disk || disk->mainNodeId == 0) {
        KLOG_WARN(QStringLiteral("Erase of %1 refused: no known disk has that name").arg(QString::fromUtf8(name)));
        return false;
    }
    // From here eraseUnderWay() is true, so this comes before the first step starts.
    _erase = *disk;
    KLOG_INFO(QStringLiteral("Erasing %1").arg(QString::fromUtf8(_erase.diskName)));
    runErase(Unmount, 0);
    return true;
}

// result counts only in Unmounted and Blanked; the other states are entered with 0. An unmount
// that gives EBUSY enters Unmounted with it, sends (3, 1), skips to Mount and ends with (13, 0).
void HVDiskJobs::runErase(int state, int result)
{
    const QByteArray name = _erase.diskName;
    switch (state) {
    case Unmount:
        runWorker([this, name] { return _operations.unmountDisk(name, false); }, _options.unmountDeadlineMs, ETIMEDOUT,
                  [this](int r) { runErase(Unmounted, r); });
        return;
    case Unmounted:
        _hooks.sendStatus(Unmounted, result == 0 ? 0 : kUnmountFailed);
        runErase(result == 0 ? Blank : Mount, 0);
        return;
    case Blank: {
        BlankOptions blank = _options.blank;
        // Looked up after the unmount, just before the blank, which fails with ENODEV when the
        // node it opens has another number.
        blank.expectedDevice = _operations.deviceNumber(name);
        const QString node = _operations.nodePath(name);
        runWorker([node, blank] { return BlankDisk(node, blank); }, 0, 0, [this](int r) { runErase(Blanked, r); });
        return;
    }
    case Blanked:
        _hooks.sendStatus(Blanked, result == 0 ? 0 : kBlankFailed);
        runErase(result == 0 ? Raid : Mount, 0);
        return;
    case Raid:
        // Only two-drive products have a RAID mode to set again; every product here has one drive.
        if (_erase.driveCount > 1)
            KLOG_WARN(QStringLiteral("The two-drive reconfiguration is not built; %1 keeps its RAID mode")
                          .arg(QString::fromUtf8(name)));
        runErase(FileSystem, 0);
        return;
    case FileSystem: {
        // The disk is left blank for the desktop to format; the step checks it is the whole disk.
        const bool whole = _operations.isWholeDisk(name);
        // The status number is 10 although the state is 9. A failed check changes only the value
        // sent; the next step is the mount either way.
        _hooks.sendStatus(10, whole ? 0 : kFileSystemFailed);
        runErase(Mount, 0);
        return;
    }
    case Mount:
        runWorker([this, name] { return _operations.mountDisk(name); }, _options.mountDeadlineMs, ETIMEDOUT,
                  [this](int) { runErase(End, 0); });
        return;
    case End: {
        // Copied and cleared before the hooks run, so inside them no erase is under way and a new
        // one may be started.
        const Disk ended = _erase;
        _erase = Disk{};
        _hooks.sendStatus(End, 0);
        KLOG_INFO(QStringLiteral("Erase of %1 ended").arg(QString::fromUtf8(ended.diskName)));
        if (_hooks.eraseEnded)
            _hooks.eraseEnded(ended);
        return;
    }
    default:
        return;
    }
}

bool HVDiskJobs::UnmountRemoveDisk(const QByteArray &name)
{
    const std::optional<Disk> disk = _hooks.findDisk ? _hooks.findDisk(name) : std::nullopt;
    if (!disk)
        return false;
    if (_unmounting.contains(disk->diskName))
        return true;
    _unmounting.insert(disk->diskName);
    const Disk target = *disk;
    runWorker([this, target] { return _operations.unmountDisk(target.diskName, false); }, _options.unmountDeadlineMs,
              ETIMEDOUT, [this, target](int result) {
                  // Comes before the hooks and also after a timeout, so a later press can try the
                  // disk again.
                  _unmounting.remove(target.diskName);
                  if (result == 0) {
                      if (_hooks.powerOff)
                          _hooks.powerOff(target);
                  } else if (_hooks.unmountRefused) {
                      _hooks.unmountRefused(target);
                  }
              });
    return true;
}

void HVDiskJobs::UnmountDisks(const QList<QByteArray> &diskNames, std::function<void()> done)
{
    // Each name, even a repeated one, has its own worker and its own count. A refused or timed-out
    // unmount counts down too, so one bad disk does not hold up done.
    auto remaining = std::make_shared<int>(int(diskNames.size()));
    auto finish = std::make_shared<std::function<void()>>(std::move(done));
    // Without names no worker would bring the count to 0, so done runs here, before the function
    // returns.
    if (*remaining == 0) {
        (*finish)();
        return;
    }
    for (const QByteArray &name : diskNames) {
        KLOG_INFO(QStringLiteral("Unmounting volumes on device %1...").arg(QString::fromUtf8(name)));
        runWorker([this, name] { return _operations.unmountDisk(name, true); }, _options.unmountDeadlineMs, ETIMEDOUT,
                  [remaining, finish](int result) {
                      KLOG_INFO(result == 0 ? QStringLiteral("Volumes have been unmounted...")
                                            : QStringLiteral("One or more volumes have not been unmounted..."));
                      if (--*remaining == 0)
                          (*finish)();
                  });
    }
}

} // namespace hvdm
