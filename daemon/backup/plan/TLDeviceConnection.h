#pragma once

#include "engine/model/plans/TLBackupTreeNames.h"

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>

class QTimer;
class TLGenericDevice;

// What a device connection needs of the backup plan that owns it. Called on the thread that
// runs the connection's check timer and on the threads that post the device's notifications.
class TLDeviceConnectionOwner {
public:
    virtual ~TLDeviceConnectionOwner() = default;

    // The plan's device; not owned, outlives the connection's start()..stop().
    virtual TLGenericDevice *device() const = 0;
    // True until the plan's first connection that passed the error checks; the folder and
    // rights checks are skipped until then.
    virtual bool isNewPlanNeverConnected() const = 0;
    // Whether the plan could now read (fetch) or keep (store) its password.
    virtual bool fetchPassword() = 0;
    virtual bool storePassword() = 0;
    // The device connected and passed the error checks.
    virtual void deviceConnected() = 0;
    // The device went away. errors() still holds the bits that caused a disconnection the
    // connection asked for; the connection clears the per-connection bits after this returns.
    virtual void deviceDisconnected() = 0;
};

// The watch that keeps a backup plan's destination connected and keeps the plan's error bits
// (TLBackupPlanError of engine/model/plans/TLBackupPlanProperties.h).
//
// While started it follows the device's "DeviceConnected" and "DeviceDisconnected"
// notifications and runs a check every 5 seconds: a device that stays away is asked to
// connect on every fourth check; a connected one has its errors brought up to date and is
// disconnected as soon as one of them is set. A device that connects with an error set is
// disconnected and stopped at once.
//
// Threads: start() and stop() on one thread, which runs a Qt event loop (the check timer
// lives there). The notification handlers run on the posting thread; bits, counters and fields
// are atomic, and one error update runs at a time. No exception leaves the connection: each
// check, timer tick and notification catches, logs ("Exception caught. ...") and goes on.
class TLDeviceConnection {
public:
    static constexpr quint64 kUnknownFreeSpace = ~quint64(0);
    static constexpr int kCheckIntervalMs = 5000;
    // The write test's file, at the root of the plan folder.
    static constexpr QLatin1StringView kRightsProbeName = TLBackupTreeNames::kRightsProbeName;

    // A routine update is the timer's: it probes the plan folder every second time. An
    // immediate one (a connection) probes it always.
    enum class ErrorUpdate { Routine, Immediate };

    // owner must outlive the connection.
    explicit TLDeviceConnection(TLDeviceConnectionOwner &owner);
    // Stops when started.
    ~TLDeviceConnection();
    TLDeviceConnection(const TLDeviceConnection &) = delete;
    TLDeviceConnection &operator=(const TLDeviceConnection &) = delete;

    // Observes the device's notifications, asks it to connect and starts the check timer on the
    // calling thread. Starting again restarts.
    void start();
    // Stops the timer, disconnects and stops the device (the owner hears the disconnection),
    // then stops observing. Nothing when not started.
    void stop();

    // The check timer's handler; tests call it in place of waiting.
    void checkConnection();
    // Brings the error bits up to date; checks after the first one that sets a new bit do not
    // run. Answers the bits.
    quint32 updateErrors(ErrorUpdate kind);

    // One more transient failed transfer (the plan counts no permanent one); the twentieth sets
    // TLBackupPlanErrorTooManyFailures.
    void backupFailed() { ++_failedTransfersCount; }
    quint32 failedTransfersCount() const { return _failedTransfersCount; }
    quint32 connectWaitCount() const { return _connectWaitCount; }

    // Free bytes at the destination as the device's file manager gives them, kUnknownFreeSpace
    // when it cannot (and until the first update).
    void updateFreeSpace();
    quint64 freeSpace() const { return _freeSpace; }

    quint32 errors() const { return _errors; }
    void setErrors(quint32 errors) { _errors = errors; }
    // The write test runs once after each enabling.
    void setEnableAccessRightsCheck(bool enable) { _enableAccessRightsCheck = enable; }
    bool enableAccessRightsCheck() const { return _enableAccessRightsCheck; }
    // Whether the device ever connected without errors.
    bool hasBeenConnected() const { return _hasBeenConnected; }

private:
    void deviceConnectedNotification();
    void deviceDisconnectedNotification();
    static void logErrors(quint32 errors);

    // The checks, in order; each leaves the bits as it finds them.
    void checkSettingsFile(TLGenericDevice &device);
    void checkPasswords();
    void checkBackupFolder(TLGenericDevice &device, ErrorUpdate kind);
    void checkAccessRights(TLGenericDevice &device);
    void checkFreeSpace(TLGenericDevice &device);
    void checkFailures();
    void setBit(quint32 bit, bool set);

    TLDeviceConnectionOwner &_owner;
    std::unique_ptr<QTimer> _timer; // lives on the thread that called start()
    const void *_observedDevice = nullptr;
    std::mutex _updateMutex; // one error update at a time

    std::atomic<quint32> _errors{0};
    std::atomic<quint32> _failedTransfersCount{0};
    std::atomic<quint32> _folderCheckCount{0};
    std::atomic<quint32> _connectWaitCount{0};
    std::atomic<quint64> _freeSpace{kUnknownFreeSpace};
    std::atomic<bool> _hasBeenConnected{false};
    std::atomic<bool> _enableAccessRightsCheck{true};
};
