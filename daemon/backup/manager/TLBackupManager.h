#pragma once

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/backup/server/TLCommandCaller.h"
#include "daemon/backup/plan/TLBackupPlan.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <vector>

class QThread;
class QTimer;
class TLBackupManagerCommands;
class TLCommandDispatcher;
class TLDOServer;
class TLFileMonitor;
class TLFSWatcherThread;
class TLPlanRegistry;
class TLRestoreManager;
namespace platform {
class ThreadTasks;
}

// The daemon's owner of everything it runs, one per process. Made on the main thread by the
// program's entry (sharedInstance()), which also runs the start-up sequence (startDaemon()).
//
// Creation: the client notification sender; the command server, which takes the daemon's bus
// name and serves on its own thread from then on (no server, with an error logged, when there is
// no bus or the name is taken: the daemon still runs its plans), its commands checked by the
// dispatcher and served by the manager's face (TLBackupManagerCommands) and the restore service
// (TLRestoreManager); the
// file monitor (TLFileMonitor) with its thread, reached through the registry; the
// plan registry (TLPlanRegistry) in state 0 (initializing); the 2-second free-space report on the
// main thread's loop; the plan thread, a thread with an event loop of its own on which plans that
// clients add are made and started (their timers and disk events live there).
//
// Start-up (startDaemon): logs the build; tells clients it is initializing; moves databases this
// build cannot use to "old_installation_db" (telling clients); loads every user's global
// settings, the stored plans and the folder-identifier tree; registers and starts every stored
// plan on the main thread (each identifier logged; a plan that fails to start leaves the
// registry, one that cannot be built stays stored as it is); starts the file-change watcher
// thread (TLFSWatcherThread), which hands changed folders to the plans; sets the state to 1 (running) and
// tells clients start-up is done; consumes the first-run marker, after which every plan verifies
// its catalogue against its destination.
//
// Stopping: components register what stops them (threads asked to stop and joined, catalogues
// closed); stopDaemon() runs those steps, newest first. The daemon is also safe to kill at any
// moment: every store it keeps is written transactionally or atomically.
class TLBackupManager {
public:
    enum State : int { Initializing = 0, Running = 1 };

    // Made on first use (under a lock) and never destroyed.
    static TLBackupManager &sharedInstance();

    TLBackupManager(const TLBackupManager &) = delete;
    TLBackupManager &operator=(const TLBackupManager &) = delete;

    // The start-up sequence; once, on the main thread.
    void startDaemon();
    // True once the state has left 0 (initializing); it never returns there.
    bool isInitializationDone() const;
    int state() const;
    TLPlanRegistry &registry() { return *_registry; }
    // How plans are made here (the daemon's master database and folders).
    TLBackupPlan::Environment planEnvironment() const { return {}; }
    // Runs work on the plan thread and waits for it (at once when called there).
    void runOnPlanThread(const std::function<void()> &work);

    TLClientProxy &clientProxy() { return _clientProxy; }
    // The restore service, made with the manager; started by the program's entry once start-up
    // is done (startRestoreService()), stopped before the plans.
    TLRestoreManager &restoreManager() { return *_restoreManager; }
    void startRestoreService();
    // The command server, or null when it could not start.
    TLDOServer *doServer() const { return _doServer.get(); }

    // The uid that owns the plan in the registry, or nothing when no plan has this identifier.
    std::optional<uid_t> ownerOfPlan(const QString &planId) const;

    // Adds a step to run when the daemon stops (any thread).
    void addStopStep(const QString &name, std::function<void()> step);
    // Runs the stop steps, newest first, each once; then stops the command server.
    void stopDaemon();

private:
    TLBackupManager();
    ~TLBackupManager();

    // Whether a caller may act on every user's plans: root, or whom the bus's authority allows.
    static bool isAuthorizedForControl(const TLCommandCaller &caller, const QString &actionId);

    // Start-up steps whose components are started elsewhere; each is one call here so the
    // order of the sequence stays visible.
    void createFileMonitor();
    void startFreeSpaceTimer();
    void observePauseAndResume();
    void startWatcherThread();
    void verifyPlansAfterFirstRun();

    void moveIncompatibleDatabasesAside();
    void consumeFirstRunMarker();

    TLClientProxy _clientProxy;
    std::unique_ptr<TLPlanRegistry> _registry;
    // The command server's targets: made before the server and outliving it.
    std::unique_ptr<TLBackupManagerCommands> _commands;
    std::unique_ptr<TLRestoreManager> _restoreManager;
    std::unique_ptr<TLCommandDispatcher> _dispatcher;
    std::unique_ptr<TLDOServer> _doServer;
    std::unique_ptr<TLFileMonitor> _fileMonitor; // reached through the registry; stopped after the plans
    std::unique_ptr<TLFSWatcherThread> _watcherThread; // stopped before the plans

    std::unique_ptr<QTimer> _freeSpaceTimer; // on the main thread
    std::unique_ptr<QThread> _planThread;
    platform::ThreadTasks *_planTasks = nullptr; // lives on _planThread

    std::mutex _stopLock;
    std::vector<std::pair<QString, std::function<void()>>> _stopSteps; // guarded by _stopLock
};
