#pragma once

#include "drive-service/diskjobs/BlankDisk.h"

#include "platform/core/ThreadTasks.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace hvdm {

class DiskOperations;

// The erase and unmount machines. Each step either finishes at once or starts one worker thread
// (unmount, blank, mount) whose result comes back to the main thread, where the machine goes on;
// every wait has a deadline that ends it with that step's failure value. Lives on the main thread.
//
// Erase (one at a time): unmount the disk (STAT 3: 0, or 1 when refused or past 60 s), blank its
// first and last 8 MiB (STAT 5: 0 or 2), the file-system step, which checks the node is the whole
// disk (STAT 10: 0 or 3; no file system is written, the desktop formats the blank disk), mount
// again (past 60 s or refused: ignored), then STAT (13, 0) exactly once. A failure goes straight
// to the mount and the end. The two-drive reconfiguration step runs
// only for two-drive products, which this build's product table has none of.
//
// Unmount after a front-button press: unmount the disk; done: the drive is powered off; refused
// or past 60 s: the user is told (notice 32) and the drive stays on.
class HVDiskJobs : public QObject {
public:
    struct Disk {
        QByteArray diskName;
        QByteArray deviceName; // the disk's model, for notices
        std::uint32_t mainNodeId = 0;
        std::uint32_t driveCount = 1;
    };
    struct Hooks {
        std::function<std::optional<Disk>(const QByteArray &name)> findDisk;
        std::function<void(std::uint32_t state, std::uint32_t value)> sendStatus;
        // The erase ended: the drive's description is sent again (UDSK).
        std::function<void(const Disk &disk)> eraseEnded;
        // Its volumes are unmounted: power the drive off, tell the client, forget the disk.
        std::function<void(const Disk &disk)> powerOff;
        // The press could not unmount the drive's volumes.
        std::function<void(const Disk &disk)> unmountRefused;
    };
    struct Options {
        int unmountDeadlineMs = 60000;
        int mountDeadlineMs = 60000;
        BlankOptions blank;
    };

    HVDiskJobs(DiskOperations &operations, Hooks hooks, Options options, QObject *parent = nullptr);
    // Waits for the workers still running.
    ~HVDiskJobs() override;

    // Starts erasing the known disk of that name; false (nothing sent) when no disk has it or an
    // erase is already under way.
    bool EraseDisk(const QByteArray &name);
    bool eraseUnderWay() const { return !_erase.diskName.isEmpty(); }
    // The main node id of the drive being erased, 0 when none.
    std::uint32_t eraseMainNodeId() const { return _erase.mainNodeId; }

    // Starts the unmount and power-off of the drive's disk; false when it has no known disk (the
    // caller powers the drive off at once) or its unmount is already running.
    bool UnmountRemoveDisk(const QByteArray &name);

    // Before sleep: forced unmounts of the named disks; done runs once all have ended.
    void UnmountDisks(const QList<QByteArray> &diskNames, std::function<void()> done);

private:
    enum EraseState { Unmount = 2, Unmounted = 3, Blank = 4, Blanked = 5, Raid = 6, FileSystem = 9, Mount = 11, End = 13 };
    void runErase(int state, int result);
    // Runs work on a worker thread; then(result) on the main thread, or then(timeoutResult) once
    // deadlineMs passed (0: no deadline), whichever comes first; the other is dropped.
    void runWorker(std::function<int()> work, int deadlineMs, int timeoutResult, std::function<void(int)> then);
    void finishWorker(std::uint64_t id);

    DiskOperations &_operations;
    Hooks _hooks;
    const Options _options;
    Disk _erase;                 // empty name: no erase under way
    QSet<QByteArray> _unmounting; // disks of presses being unmounted
    std::uint64_t _nextWorker = 1;
    std::map<std::uint64_t, std::thread> _workers;
    platform::ThreadTasks _results; // workers' results, run on the main thread (declared last: its
                                    // pending results go first)
};

} // namespace hvdm
