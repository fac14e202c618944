#pragma once

#include "daemon/backup/plan/TLBackupPlan.h"
#include "daemon/catalogue/TLStoredBackupPlan.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>

class TLClientProxy;
class TLFileMonitor;
class TLMasterDBManager;

// Every backup plan the daemon runs: the registry (plan identifier to plan), adding, removing,
// changing and moving plans for clients and writing them to the master database, the global pause
// and resume of all plans, throttling, and each destination's free space for the 2-second report.
//
// Global state: 0 initializing (until start-up is done), 1 running, 3 pausing (a global pause
// waits for the plans it asked), 2 paused, 5 resuming. A global pause asks every plan that runs
// and is not paused by request, and completes when each answered ("Paused", posted by the plan)
// or was removed; a resume likewise from 2. A pause or resume that finds no plan to ask completes
// at once. A pause that arrives before start-up is done is kept: the end of start-up makes
// "running" the state a later resume returns to. A plan added while the daemon is paused or
// pausing starts paused.
//
// Identity: a plan a client adds is refused (add notification NO, nothing written) when its
// identifier, or its destination's "instanceId", is already a registered plan's: two plans on one
// catalogue would corrupt it, and a destination's keychain items are named by its instance. An
// identifier of a stored plan that is not started is refused too, and so is a new plan whose
// settings on its destination it cannot store or take (TLBackupPlan::storePersistentInfo).
//
// Locks, in the order they are taken: the registry lock, then the state lock (which also guards
// the pause's request and answer lists), then a plan's own locks. Commands find their plans under
// the registry lock and call them after releasing it; the free-space refresh likewise. The "Paused"
// and "Resumed" answers arrive on the plans' threads and take only the state lock.
//
// Threads: every function may be called from any thread. Plans are started on the caller's thread,
// which must run a Qt event loop (see TLBackupPlan).
class TLPlanRegistry {
public:
    enum State : quint32 { Initializing = 0, Running = 1, Paused = 2, Pausing = 3, Resuming = 5 };

    using PlanPtr = std::shared_ptr<TLBackupPlan>;

    // proxy and master must outlive the registry; a null master stands for the daemon's, opened at
    // its first use (after start-up has checked the databases). Observes the plans' "Paused" and
    // "Resumed".
    TLPlanRegistry(TLClientProxy &proxy, TLMasterDBManager *master);
    ~TLPlanRegistry();
    TLPlanRegistry(const TLPlanRegistry &) = delete;
    TLPlanRegistry &operator=(const TLPlanRegistry &) = delete;

    // --- Start-up
    // Builds a plan from each stored record and registers it as an existing plan. A record the
    // daemon cannot run (a bad identifier or name, no device, a catalogue that does not open) is
    // logged with why and kept in the master database: every write of the plans writes it back
    // until its plan runs. A plan whose device dictionary lacks a key its device needs to find its
    // destination is logged as one that cannot connect.
    void registerStoredPlans(const QList<TLStoredBackupPlan> &records, const TLBackupPlan::Environment &environment);
    // The end of start-up: 0 becomes 1; after an early pause, 1 becomes the state it returns to.
    void initializationDone();

    // --- Registry
    // A plan a client sends: made from its definition, then registered as a new plan (the add
    // notification says NO when no plan can be made from it). Call on a thread with an event loop.
    bool addBackupPlan(const TLBackupPlanInfo &info, const TLBackupPlan::Environment &environment);
    // Adds and starts a plan; false when it was refused or did not start.
    bool registerBackupPlan(const PlanPtr &plan, bool newPlan);
    // The plan leaves the registry at once and is stopped; whichever holder lets it go last
    // deletes its catalogue.
    void unregisterBackupPlan(const QString &planId);
    void modifyBackupPlan(const TLBackupPlanInfo &info, bool changeSettings);
    void relocateBackupPlan(const QString &planId, const QVariantMap &deviceInfo);
    void setOtherInfo(const QVariantMap &otherInfo, const QString &planId);
    QList<PlanPtr> backupPlans() const;
    PlanPtr backupPlanForId(const QString &planId) const;
    std::optional<TLBackupPlanInfo> backupPlanInfoForId(const QString &planId) const;
    std::optional<TLBackupPlanProperties> backupPlanPropertiesForId(const QString &planId) const;
    std::optional<uid_t> ownerOfPlan(const QString &planId) const;
    quint32 numberOfFailedFilesNoRetry(const QString &planId) const;
    std::optional<TLFailedTransfersMap> queryFailedTransfers(const QString &planId) const;
    void restoreWillBegin(const QString &planId);
    void restoreCompleted(const QString &planId);

    // --- Pause, resume, throttling
    void pause();
    void resume();
    // One plan's pause and resume by request, kept in the master database.
    void pause(const QString &planId);
    void resume(const QString &planId);
    quint32 state() const { return _state.load(); }
    bool isPaused() const { return state() == Paused; }
    bool isPaused(const QString &planId) const;
    bool isInitializationDone() const { return state() != Initializing; }
    bool isThrottling() const { return _throttling.load(); }
    void enableThrottling(bool enable);

    // --- Observers of the plans: each is called after a plan was registered (before it starts),
    // unregistered or modified, on the thread that changed it, with no registry lock held, so that
    // what follows the plans need not look for them on a timer. An observer must not add or remove
    // observers. addPlansObserver answers the key that removes it; once removePlansObserver has
    // returned, the observer is not running and is not called again.
    quint64 addPlansObserver(std::function<void()> observer);
    void removePlansObserver(quint64 key);

    // --- Free space: asks every plan's destination, then tells each owner of their plans'.
    void updateFreeSpace();

    // --- Daemon stop: every plan's threads end and are joined; nothing is deleted or written.
    void haltAll();
    // After haltAll(), once no plan's work runs: closes every plan's catalogue. False when some
    // stayed open, a thread of its plan not having ended (logged).
    bool closeCatalogues();

    // --- The daemon's file monitor, which upload operations arm on the files they copy; null until
    // the owner sets it. The owner keeps it alive while plans run.
    void setFileMonitor(TLFileMonitor *monitor) { _fileMonitor.store(monitor); }
    TLFileMonitor *fileMonitor() const { return _fileMonitor.load(); }

private:
    void paused(const void *sender);
    void resumed(const void *sender);
    // Writes every registered plan (and the kept records) to the master database; registry lock held.
    void storeBackupPlansLocked();
    void refuseNewPlan(const QString &planId, quint32 uid, const QString &why);
    // Completes the pending pause or resume when every requested plan answered; state lock held.
    void completeIfAnsweredLocked();
    PlanPtr findLocked(const QString &planId) const;
    static bool listHas(const QList<PlanPtr> &list, const void *plan);
    // Calls every plans observer; no registry lock held.
    void plansChanged();

    TLClientProxy &_proxy;
    TLMasterDBManager &master() const;
    TLMasterDBManager *_master;

    mutable std::mutex _registryLock;
    QMap<QString, PlanPtr> _plans;                 // guarded by _registryLock
    // The stored records whose plans do not run (yet): written back with the plans.
    QList<TLStoredBackupPlan> _keptRecords;        // guarded by _registryLock

    // Recursive: a plan's answer may come back synchronously while an answer is being handled.
    mutable std::recursive_mutex _stateLock;
    std::atomic<quint32> _state{Initializing};     // changed under _stateLock
    quint32 _previousState = Initializing;         // guarded by _stateLock
    QList<PlanPtr> _requestList;                   // guarded by _stateLock
    QList<PlanPtr> _answerList;                    // guarded by _stateLock
    std::atomic<bool> _throttling{false};
    std::atomic<TLFileMonitor *> _fileMonitor{nullptr};

    // Held while observers are called, so that a removal waits for a call under way.
    std::mutex _observersLock;
    QMap<quint64, std::function<void()>> _plansObservers; // guarded by _observersLock
    quint64 _nextObserverKey = 1;                         // guarded by _observersLock
};
