/*
 * Keeps a device connected and turns the outcome of six checks into error bits. start() registers
 * for the device's notifications, asks it to connect and starts a timer; a tick either counts the
 * wait for a missing device or runs updateErrors(), which a connect notification runs as well. A
 * bit left set makes the connection disconnect the device, and the disconnect notification then
 * clears the bits that belong to one connection. Ticks and notifications may come on different
 * threads, so updates are serialized by a mutex and the shared bits and counters are atomic.
 */
#include "daemon/backup/plan/TLDeviceConnection.h"

#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/support/NSTolvaneStringUtils.h"
#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"

#include <QTimer>

#include <functional>
#include <optional>

namespace {

// Creator permission bits on the destination.
constexpr qint32 kReadPermission = 0x1;
constexpr qint32 kWritePermission = 0x2;

// Cleared when the device goes away: they are checked again at its next connection.
constexpr quint32 kPerConnectionErrors =
    TLBackupPlanErrorNoSpace | TLBackupPlanErrorNoRights | TLBackupPlanErrorBackupFolderMoved;

constexpr quint32 kConnectWaitTicks = 3;
constexpr quint32 kMaxFailedTransfers = 20;
// The gap between the two fractions keeps the no-space bit from flipping back and forth when free
// space hovers around a single threshold.
constexpr double kNoSpaceBelow = 0.02;
constexpr double kSpaceAgainAbove = 0.05;

const QByteArray kRightsProbeText = QByteArrayLiteral("This is a test file");

// Runs one check; an exception is logged and the update goes on.
template <class Check>
void guarded(Check &&check)
{
    try {
        check();
    } catch (...) {
        TL_LOG_CAUGHT();
    }
}

// Writes the probe file, reads it back and removes it in every case; true when it came back
// as written. A file-manager exception fails the test.
bool writeTestPasses(TLDeviceFileManagement &fileManager)
{
    bool passed = false;
    try {
        // The read runs only after a successful write. An empty optional from contentOfFile
        // compares unequal to the text, so an unreadable file fails the test too.
        passed = fileManager.createFile(QString(TLDeviceConnection::kRightsProbeName), kRightsProbeText)
            && fileManager.contentOfFile(QString(TLDeviceConnection::kRightsProbeName)) == kRightsProbeText;
    } catch (...) {
        TL_LOG_CAUGHT();
        passed = false;
    }
    // Stands outside the try block, so it also runs after an exception, and a failure to remove
    // the file does not change the answer.
    guarded([&] { fileManager.removeFile(QString(TLDeviceConnection::kRightsProbeName)); });
    return passed;
}

// Whether the plan folder (the file manager's root) is there; nothing when the file manager
// raises.
std::optional<bool> planFolderExists(const TLDeviceFileManagement &fileManager)
{
    try {
        return fileManager.existsDirectory(QStringLiteral("/"));
    } catch (...) {
        TL_LOG_CAUGHT();
        return std::nullopt;
    }
}

} // namespace

TLDeviceConnection::TLDeviceConnection(TLDeviceConnectionOwner &owner) : _owner(owner)
{
}

TLDeviceConnection::~TLDeviceConnection()
{
    // stop() calls the owner's device(), so the owner must still be able to answer while this
    // destructor runs.
    stop();
}

// --- Start and stop

void TLDeviceConnection::start()
{
    // Without this, a second start() would register the observers twice.
    stop();
    TLGenericDevice *device = _owner.device();
    if (!device)
        return;
    // Doubles as the "started" mark that stop() tests; it is compared with null but never
    // dereferenced. When the owner has no device it stays null, and a later stop() does nothing.
    _observedDevice = device;
    auto &centre = platform::NotificationCenter::defaultCenter();
    // The observers are registered before connect() is called, since a notification posted during
    // that call would otherwise be missed.
    centre.addObserver(this, QString(kTLDeviceConnectedNotification), device,
                       [this](const platform::Notification &) { deviceConnectedNotification(); });
    centre.addObserver(this, QString(kTLDeviceDisconnectedNotification), device,
                       [this](const platform::Notification &) { deviceDisconnectedNotification(); });

    // An exception here does not keep the timer from starting, so later ticks can ask again.
    guarded([device] { device->connect(); });

    _timer = std::make_unique<QTimer>();
    _timer->setInterval(kCheckIntervalMs);
    // The timer is its own context object: the lambda runs on the timer's thread and is
    // disconnected when the timer is destroyed.
    QObject::connect(_timer.get(), &QTimer::timeout, _timer.get(), [this] { checkConnection(); });
    _timer->start();
}

void TLDeviceConnection::stop()
{
    if (!_observedDevice)
        return;
    // The timer goes first, so that no later tick asks the device to connect again after the
    // disconnection below.
    if (_timer) {
        _timer->stop();
        _timer.reset();
    }
    if (TLGenericDevice *device = _owner.device()) {
        guarded([device] {
            device->disconnect();
            device->stop();
        });
    }
    // Comes after the disconnection, because deviceDisconnectedNotification must still be
    // registered to tell the owner and clear the bits.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    _observedDevice = nullptr;
}

// --- The check timer and the device's notifications

void TLDeviceConnection::checkConnection()
{
    guarded([this] {
        TLGenericDevice *device = _owner.device();
        if (!device)
            return;
        if (!device->isConnected()) {
            // Starting from zero, ticks one to three only count; the fourth makes the count 4,
            // resets it and connects. At 5 seconds a tick, that is one attempt every 20 seconds.
            if (++_connectWaitCount > kConnectWaitTicks) {
                _connectWaitCount = 0;
                device->connect();
            }
            return;
        }
        // Logged with the bits found: the disconnection clears some of them.
        if (const quint32 errors = updateErrors(ErrorUpdate::Routine)) {
            device->disconnect();
            logErrors(errors);
        }
    });
}

void TLDeviceConnection::deviceConnectedNotification()
{
    guarded([this] {
        TLGenericDevice *device = _owner.device();
        // With an error set, the owner is not told of the connection and the device is also
        // stopped, whereas a timer tick that finds errors only disconnects it.
        if (const quint32 errors = updateErrors(ErrorUpdate::Immediate)) {
            logErrors(errors);
            if (device) {
                device->disconnect();
                device->stop();
            }
            return;
        }
        _owner.deviceConnected();
        // Set after the owner's call, so it stays as it was when deviceConnected() raises.
        _hasBeenConnected = true;
    });
}

void TLDeviceConnection::deviceDisconnectedNotification()
{
    guarded([this] { _owner.deviceDisconnected(); });
    // Reached even when the owner raises. The update is one atomic operation, so a bit set by
    // another thread at the same moment is not lost. Password and failure bits are not in the mask
    // and outlast the disconnection.
    _errors &= ~kPerConnectionErrors;
}

void TLDeviceConnection::logErrors(quint32 errors)
{
    KLOG_INFO(QStringLiteral("Disconnected. Backup plan errors: %1")
                  .arg(NSTolvaneStringUtils::backupPlanErrorsDescription(errors)));
}

void TLDeviceConnection::updateFreeSpace()
{
    // Starts as unknown, so that a missing device, a missing file manager or an exception replaces
    // an older figure and does not leave it standing.
    quint64 free = kUnknownFreeSpace;
    guarded([this, &free] {
        TLGenericDevice *device = _owner.device();
        TLDeviceFileManagement *fileManager = device ? device->deviceFileManager() : nullptr;
        if (!fileManager)
            return;
        if (const std::optional<TLDiskSpaceInfo> space = fileManager->diskSpaceInfo())
            free = space->freeDiskSpace();
    });
    _freeSpace = free;
}

// --- The error update

quint32 TLDeviceConnection::updateErrors(ErrorUpdate kind)
{
    // The mutex is not recursive: nothing that a check calls, such as the owner's fetchPassword(),
    // may call updateErrors() on the same thread, or it would wait for itself.
    std::lock_guard<std::mutex> lock(_updateMutex);
    TLGenericDevice *device = _owner.device();
    if (!device)
        return _errors;
    const quint32 atEntry = _errors;
    // Only bits that were clear at entry count. A password bit that stays set from before lets the
    // later checks run, so they can still set or clear their own bits.
    const auto raisedNewBit = [this, atEntry] { return (_errors & ~atEntry) != 0; };

    // The order matters: when the folder is newly found missing, the loop ends before the write
    // test, which then stays enabled for a later update.
    const std::function<void()> checks[] = {
        [&] { checkSettingsFile(*device); },
        [&] { checkPasswords(); },
        [&] { checkBackupFolder(*device, kind); },
        [&] { checkAccessRights(*device); },
        [&] { checkFreeSpace(*device); },
        [&] { checkFailures(); },
    };
    for (const std::function<void()> &check : checks) {
        guarded(check);
        if (raisedNewBit())
            break;
    }
    return _errors;
}

void TLDeviceConnection::setBit(quint32 bit, bool set)
{
    if (set)
        _errors |= bit;
    else
        _errors &= ~bit;
}

void TLDeviceConnection::checkSettingsFile(TLGenericDevice &device)
{
    // Also clears the bit while the device is not connected, since nothing can be said of its
    // settings file then.
    setBit(TLBackupPlanErrorSettingsFileNotFound, device.isConnected() && !device.hasValidDeviceId());
}

void TLDeviceConnection::checkPasswords()
{
    // The owner is asked only while the bit is set, so this check can clear the password bits but
    // never sets them.
    if ((_errors & TLBackupPlanErrorPasswordNotLoaded) && _owner.fetchPassword())
        setBit(TLBackupPlanErrorPasswordNotLoaded, false);
    if ((_errors & TLBackupPlanErrorPasswordNotStored) && _owner.storePassword())
        setBit(TLBackupPlanErrorPasswordNotStored, false);
}

void TLDeviceConnection::checkBackupFolder(TLGenericDevice &device, ErrorUpdate kind)
{
    if (_owner.isNewPlanNeverConnected())
        return;
    // The first routine update raises the count to 1 and returns; the second raises it to 2 and
    // goes on to probe. An immediate update skips the counting, and the reset below makes the next
    // routine one wait again.
    if (kind == ErrorUpdate::Routine && ++_folderCheckCount <= 1)
        return;
    _folderCheckCount = 0;
    if (!(device.creatorPermissionsOnDestination() & kReadPermission))
        return;
    TLDeviceFileManagement *fileManager = device.deviceFileManager();
    if (!fileManager)
        return;
    // A plan folder renamed away while its volume stays mounted counts as moved too, and so does
    // a probe that raises.
    setBit(TLBackupPlanErrorBackupFolderMoved, !planFolderExists(*fileManager).value_or(false));
}

void TLDeviceConnection::checkAccessRights(TLGenericDevice &device)
{
    // Returns with the flag still set, so a new plan gets its write test after its first
    // connection.
    if (!_enableAccessRightsCheck || _owner.isNewPlanNeverConnected())
        return;
    const qint32 permissions = device.creatorPermissionsOnDestination();
    TLDeviceFileManagement *fileManager = device.deviceFileManager();
    if (fileManager && (permissions & kReadPermission) && (permissions & kWritePermission)) {
        // A test that fails because the connection dropped says nothing about rights, hence the
        // isConnected() conditions. An empty answer from planFolderExists is not equal to false,
        // so an unknown folder state counts as refused rights here, while checkBackupFolder takes
        // it as moved.
        const bool failed = !writeTestPasses(*fileManager);
        // A routine update may run the test where it did not look for the plan folder: a test
        // that fails where the file manager answers that the folder is gone finds it moved, not
        // the rights refused.
        if (failed && device.isConnected() && planFolderExists(*fileManager) == false)
            setBit(TLBackupPlanErrorBackupFolderMoved, true);
        else
            setBit(TLBackupPlanErrorNoRights, failed && device.isConnected());
    }
    // Also reached when a permission or the file manager is missing: the test is then not made up
    // for until it is enabled again.
    _enableAccessRightsCheck = false;
}

void TLDeviceConnection::checkFreeSpace(TLGenericDevice &device)
{
    TLDeviceFileManagement *fileManager = device.deviceFileManager();
    const std::optional<TLDiskSpaceInfo> space = fileManager ? fileManager->diskSpaceInfo() : std::nullopt;
    if (!space)
        return;
    const double total = double(space->totalDiskSpace());
    const quint64 free = space->freeDiskSpace();
    // With 1000 GB in total, less than 20 GB free sets the bit and more than 50 GB clears it; at
    // 30 GB it stays as it was. A disconnection clears it as well, so a device that comes back
    // with 30 GB free starts without it.
    if (free < quint64(total * kNoSpaceBelow))
        setBit(TLBackupPlanErrorNoSpace, true);
    else if (free > quint64(total * kSpaceAgainAbove))
        setBit(TLBackupPlanErrorNoSpace, false);
}

void TLDeviceConnection::checkFailures()
{
    if (_failedTransfersCount >= kMaxFailedTransfers) {
        // The count starts over once it is reported, so the bit is short-lived: 20 failures set
        // it, and the next update to get this far finds fewer than 20 and clears it, unless as
        // many new ones have come in.
        _failedTransfersCount = 0;
        setBit(TLBackupPlanErrorTooManyFailures, true);
    } else {
        setBit(TLBackupPlanErrorTooManyFailures, false);
    }
}
