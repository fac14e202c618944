/*
 * Keeps the daemon's running plans in a map, passes client commands on to them and writes their
 * records to the master database when they change. A plan enters through registerBackupPlan,
 * whether it is new or stored, and is in the map before it starts; a failed start takes it out
 * again. A global pause or resume lists the plans it must wait for, calls them with no lock held,
 * and completes once their answers, or their removal, make the two lists equal in size. Functions
 * that take both main locks take the registry lock first, and most calls into plans work on shared
 * pointers copied out under it.
 */
#include "daemon/backup/registry/TLPlanRegistry.h"

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/catalogue/TLMasterDBManager.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "platform/core/TLPropertyListDescription.h"
#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"

namespace {

QString filtersText(const TLBackupFilterList &filters)
{
    // Builds one property list from all the filters, so the log shows them as a single value; no
    // filters give an empty list.
    QVariantList forms;
    for (const auto &filter : filters)
        forms << filter->toDictionary(true);
    return TLPropertyListDescription::text(forms);
}

TLNotificationAudience audienceOf(const TLPlanRegistry::PlanPtr &plan)
{
    // A null plan has no owner to address, so the notification goes to everyone. This happens when
    // a client removes an identifier that is not registered.
    return plan ? TLNotificationAudience::user(plan->uid()) : TLNotificationAudience::everyone();
}

} // namespace

TLPlanRegistry::TLPlanRegistry(TLClientProxy &proxy, TLMasterDBManager *master) : _proxy(proxy), _master(master)
{
    // The handlers hold a bare pointer to this registry, so the destructor must remove them. No
    // particular sender is asked for here: paused() and resumed() compare the sender with the
    // request list themselves.
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    // The answers arrive on the plans' threads: a failure is logged there and the thread goes on.
    center.addObserver(this, QString(kTLBackupPlanPausedNotification), nullptr,
                       [this](const platform::Notification &notification) {
                           try {
                               paused(notification.sender);
                           } catch (...) {
                               TL_LOG_CAUGHT();
                           }
                       });
    center.addObserver(this, QString(kTLBackupPlanResumedNotification), nullptr,
                       [this](const platform::Notification &notification) {
                           try {
                               resumed(notification.sender);
                           } catch (...) {
                               TL_LOG_CAUGHT();
                           }
                       });
}

TLPlanRegistry::~TLPlanRegistry()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

TLMasterDBManager &TLPlanRegistry::master() const
{
    // Looked up at each call and not in the constructor, so that building the registry does not
    // open the shared database.
    return _master ? *_master : TLMasterDBManager::sharedInstance();
}

// --- Start-up

void TLPlanRegistry::registerStoredPlans(const QList<TLStoredBackupPlan> &records,
                                         const TLBackupPlan::Environment &environment)
{
    // Every row is written back as it was read until its plan runs: a plan that starts writes the
    // plans to the master database, and that write must keep the rows of the plans not started
    // yet and of those that never start.
    {
        std::lock_guard lock(_registryLock);
        _keptRecords = records;
    }
    for (const TLStoredBackupPlan &record : records) {
        KLOG_INFO(record.id());
        QString reason;
        const PlanPtr plan = TLBackupPlan::createFromStored(record, environment, &reason);
        if (!plan) {
            // The row stays in the master database for a daemon that can run it.
            KLOG_ERROR(QStringLiteral("Backup plan \"%1\" is not started, its row is kept: %2").arg(record.id(), reason));
            continue;
        }
        // Logged only: the plan is still registered and started, although it cannot reach its
        // destination.
        if (const std::optional<QString> missing = TLBackupPlan::missingDestinationKey(record.deviceInfo(), *plan->device()))
            KLOG_ERROR(QStringLiteral("Backup plan \"%1\" cannot connect to its destination: its device dictionary has no \"%2\"")
                           .arg(record.id(), *missing));
        // Passing false skips the conflict checks and the write to the destination. The conflict
        // check would refuse every stored plan, since its own row is among the kept records at
        // this point.
        if (!registerBackupPlan(plan, false))
            KLOG_ERROR(QStringLiteral("Backup plan \"%1\" did not start, its row is kept").arg(record.id()));
    }
}

void TLPlanRegistry::initializationDone()
{
    std::lock_guard lock(_stateLock);
    // A pause during start-up saved 0 as the state to return to and moved on to 3 or 2. Replacing
    // the saved 0 with 1 lets the later resume go 2, 5, 1 and not back to initializing.
    if (_state.load() == Initializing)
        _state = Running;
    else
        _previousState = Running; // a pause came first: its resume returns to running
}

// --- Registry

TLPlanRegistry::PlanPtr TLPlanRegistry::findLocked(const QString &planId) const
{
    return _plans.value(planId);
}

bool TLPlanRegistry::listHas(const QList<PlanPtr> &list, const void *plan)
{
    return std::any_of(list.cbegin(), list.cend(), [plan](const PlanPtr &p) { return p.get() == plan; });
}

void TLPlanRegistry::storeBackupPlansLocked()
{
    // Gives one row for each identifier: a kept row is left out as soon as its plan is in the map,
    // even while that plan is still starting. With stored A, B and C, and A and B in the map, C
    // comes from the kept rows, A and B from the plans. If B then fails to start and leaves the
    // map, its kept row is written again.
    QList<TLStoredBackupPlan> records;
    for (const TLStoredBackupPlan &kept : std::as_const(_keptRecords))
        if (!_plans.contains(kept.id()))
            records << kept;
    for (const PlanPtr &plan : std::as_const(_plans))
        records << plan->storedRecord();
    if (!master().storeBackupPlans(records))
        KLOG_ERROR(QStringLiteral("The backup plans could not be written to the master database"));
}

void TLPlanRegistry::refuseNewPlan(const QString &planId, quint32 uid, const QString &why)
{
    // Takes the identifier and owner apart from a plan, because addBackupPlan must also refuse a
    // definition from which no plan could be made.
    KLOG_ERROR(QStringLiteral("Backup plan \"%1\" was not added: %2").arg(planId, why));
    _proxy.sendNotification(TLClientProxy::packAddBackupPlanNotification(planId, false), TLNotificationAudience::user(uid));
}

bool TLPlanRegistry::addBackupPlan(const TLBackupPlanInfo &info, const TLBackupPlan::Environment &environment)
{
    QString why;
    const PlanPtr plan = TLBackupPlan::create(info, environment, &why);
    if (!plan) {
        refuseNewPlan(info.id(), info.uid(), why);
        return false;
    }
    return registerBackupPlan(plan, true);
}

bool TLPlanRegistry::registerBackupPlan(const PlanPtr &plan, bool newPlan)
{
    // 1.
    KLOG_INFO(QStringLiteral("Registering backup plan with name \"%1\"").arg(plan->name()));
    KLOG_INFO(QStringLiteral("Backup plan device is %1").arg(plan->device()->description()));
    const TLBackupPlanInfo definition = plan->info();
    KLOG_INFO(QStringLiteral("Backup plan inclusion filters are %1").arg(filtersText(definition.inclusionFilters())));
    KLOG_INFO(QStringLiteral("Backup plan exclusion filters are %1").arg(filtersText(definition.exclusionFilters())));

    const QString instanceId = plan->deviceInstanceId();
    // Call with the registry lock held, since it walks the plans and the kept rows. An empty
    // answer means no conflict. An empty instance identifier matches nothing, so two plans without
    // one do not block each other.
    auto conflict = [&]() -> QString {
        if (_plans.contains(plan->id()))
            return QStringLiteral("a plan with this identifier is registered");
        for (const TLStoredBackupPlan &kept : std::as_const(_keptRecords))
            if (kept.id() == plan->id())
                return QStringLiteral("a stored plan that is not started has this identifier");
        for (const PlanPtr &other : std::as_const(_plans))
            if (!instanceId.isEmpty() && other->deviceInstanceId() == instanceId)
                return QStringLiteral("its destination's instance is another plan's");
        return QString();
    };
    if (newPlan) {
        QString why;
        {
            // This first check keeps a plan that is bound to be refused from writing its settings
            // to the destination. The lock is released before that write, so a slow destination
            // does not hold up the other commands.
            std::lock_guard lock(_registryLock);
            why = conflict();
        }
        if (!why.isEmpty()) {
            refuseNewPlan(plan->id(), plan->uid(), why);
            return false;
        }
        // 2.
        if (!plan->storePersistentInfo()) {
            KLOG_ERROR(QStringLiteral("Could not save backup plan info on destination for backup plan '%1'. Plan was not added")
                           .arg(plan->name()));
            _proxy.sendNotification(TLClientProxy::packAddBackupPlanNotification(plan->id(), false), audienceOf(plan));
            return false;
        }
    }
    // 3.
    {
        // The pause state is set before the start, so a plan added during a global pause begins
        // paused. It is not put on the request list, so the pause does not wait for it.
        std::lock_guard lock(_stateLock);
        if (_state.load() == Paused || _state.load() == Pausing)
            plan->setPauseState(TLBackupPlan::Paused);
    }
    // 4.
    plan->setClientProxy(&_proxy);
    // 5.
    {
        std::lock_guard lock(_registryLock);
        if (newPlan) {
            // Checked again: another client's plan may have arrived meanwhile.
            if (const QString why = conflict(); !why.isEmpty()) {
                refuseNewPlan(plan->id(), plan->uid(), why);
                return false;
            }
        }
        // The plan is findable before it starts, and a second add of the same identifier is
        // refused from here on.
        _plans.insert(plan->id(), plan);
    }
    plansChanged();
    // 6.
    const bool started = plan->start(newPlan);
    {
        std::lock_guard lock(_registryLock);
        // The start ran without the registry lock, so the map may have changed meanwhile. On
        // success the kept row is dropped and the plans are written in the same locked step, so no
        // other write can come between the two.
        if (started) {
            // Its row is the running plan's now.
            _keptRecords.removeIf([&](const TLStoredBackupPlan &kept) { return kept.id() == plan->id(); });
            // This is where a new plan's row first reaches the master database on this path, after
            // its start has succeeded.
            storeBackupPlansLocked();
        } else if (_plans.value(plan->id()) == plan) {
            _plans.remove(plan->id());
        }
    }
    if (!started) {
        // The observers heard of the plan when it was inserted, so they must be told again now
        // that it is gone.
        plansChanged();
        plan->halt();
        return false;
    }
    // 7.
    if (newPlan)
        plan->setSnapshots(QVariantList());
    return true;
}

void TLPlanRegistry::unregisterBackupPlan(const QString &planId)
{
    PlanPtr plan;
    {
        std::lock_guard lock(_registryLock);
        // For an unknown identifier take() gives null: nothing is written or stopped, but the
        // removal is still announced as done.
        plan = _plans.take(planId);
        if (plan) {
            {
                std::lock_guard stateLock(_stateLock);
                // Both lists must lose the plan, or a global pause or resume would wait for an
                // answer that no longer counts. With three plans asked and two answered, removing
                // the third leaves 2 and 2, which completes it here.
                _answerList.removeIf([&](const PlanPtr &p) { return p == plan; });
                _requestList.removeIf([&](const PlanPtr &p) { return p == plan; });
                completeIfAnsweredLocked();
            }
            // Follows the removal from the map, since the rows are built from it; this is how the
            // plan's row disappears.
            storeBackupPlansLocked();
        }
    }
    // The plan leaves the registry at once; its threads end within their bound, and whichever
    // holder lets it go last deletes its catalogue.
    if (plan) {
        plansChanged();
        plan->stop();
    }
    _proxy.sendNotification(TLClientProxy::packRemoveBackupPlanNotification(planId, true), audienceOf(plan));
}

void TLPlanRegistry::modifyBackupPlan(const TLBackupPlanInfo &info, bool changeSettings)
{
    const PlanPtr plan = backupPlanForId(info.id());
    // An unknown identifier is ignored without a notification.
    if (!plan)
        return;
    // The plan is changed before the registry lock is taken, and the write comes after, so that
    // the stored row has the new definition.
    plan->modify(info, changeSettings);
    {
        std::lock_guard lock(_registryLock);
        storeBackupPlansLocked();
    }
    plansChanged();
}

void TLPlanRegistry::relocateBackupPlan(const QString &planId, const QVariantMap &deviceInfo)
{
    const PlanPtr plan = backupPlanForId(planId);
    if (!plan)
        return;
    const QString instanceId = deviceInfo.value(QString(TLDeviceInstanceId)).toString();
    bool taken = false;
    {
        std::lock_guard lock(_registryLock);
        // The plan itself is left out of the comparison, so it may move within its present
        // instance. A dictionary without an instance identifier conflicts with no plan.
        for (const PlanPtr &other : std::as_const(_plans))
            taken = taken || (other != plan && !instanceId.isEmpty() && other->deviceInstanceId() == instanceId);
    }
    // When the instance is taken, the short circuit keeps relocateTo from being called, so the
    // plan stays as it was. A move the plan itself refuses gets the same negative notification.
    if (taken || !plan->relocateTo(deviceInfo)) {
        if (taken)
            KLOG_ERROR(QStringLiteral("Backup plan %1 was not moved: the new destination's instance is another plan's").arg(planId));
        _proxy.sendNotification(TLClientProxy::packModifyBackupPlanNotification(planId, false), audienceOf(plan));
        return;
    }
    _proxy.sendNotification(TLClientProxy::packModifyBackupPlanNotification(planId, true), audienceOf(plan));
}

void TLPlanRegistry::setOtherInfo(const QVariantMap &otherInfo, const QString &planId)
{
    const PlanPtr plan = backupPlanForId(planId);
    if (!plan)
        return;
    plan->setOtherInfo(otherInfo);
    plan->storeToDB();
    _proxy.sendNotification(TLClientProxy::packModifyBackupPlanNotification(planId, true), audienceOf(plan));
}

quint64 TLPlanRegistry::addPlansObserver(std::function<void()> observer)
{
    std::lock_guard lock(_observersLock);
    // Keys start at 1 and rise, so 0 is not handed out, and the map calls the observers in the
    // order they were added.
    const quint64 key = _nextObserverKey++;
    _plansObservers.insert(key, std::move(observer));
    return key;
}

void TLPlanRegistry::removePlansObserver(quint64 key)
{
    // Waits while plansChanged is calling observers. An observer that came here would wait for a
    // lock its own thread holds.
    std::lock_guard lock(_observersLock);
    _plansObservers.remove(key);
}

void TLPlanRegistry::plansChanged()
{
    std::lock_guard lock(_observersLock);
    for (const std::function<void()> &observer : std::as_const(_plansObservers)) {
        // Caught for each observer separately, so one that raises does not keep the news from the
        // rest.
        try {
            observer();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
}

QList<TLPlanRegistry::PlanPtr> TLPlanRegistry::backupPlans() const
{
    std::lock_guard lock(_registryLock);
    // The list holds shared pointers, so a plan removed meanwhile stays alive for a caller still
    // working through it.
    return _plans.values();
}

TLPlanRegistry::PlanPtr TLPlanRegistry::backupPlanForId(const QString &planId) const
{
    std::lock_guard lock(_registryLock);
    return findLocked(planId);
}

std::optional<TLBackupPlanInfo> TLPlanRegistry::backupPlanInfoForId(const QString &planId) const
{
    if (const PlanPtr plan = backupPlanForId(planId))
        return plan->info();
    return std::nullopt;
}

std::optional<TLBackupPlanProperties> TLPlanRegistry::backupPlanPropertiesForId(const QString &planId) const
{
    if (const PlanPtr plan = backupPlanForId(planId))
        return plan->properties();
    return std::nullopt;
}

std::optional<uid_t> TLPlanRegistry::ownerOfPlan(const QString &planId) const
{
    if (const PlanPtr plan = backupPlanForId(planId))
        return uid_t(plan->uid());
    return std::nullopt;
}

quint32 TLPlanRegistry::numberOfFailedFilesNoRetry(const QString &planId) const
{
    const PlanPtr plan = backupPlanForId(planId);
    // The answer 0 stands for an unknown plan as well as for one without such files.
    return plan ? plan->numberOfFailedFilesNoRetry() : 0;
}

std::optional<TLFailedTransfersMap> TLPlanRegistry::queryFailedTransfers(const QString &planId) const
{
    if (const PlanPtr plan = backupPlanForId(planId))
        return plan->failedTransfers();
    return std::nullopt;
}

void TLPlanRegistry::restoreWillBegin(const QString &planId)
{
    if (const PlanPtr plan = backupPlanForId(planId))
        plan->restoreWillBegin();
}

void TLPlanRegistry::restoreCompleted(const QString &planId)
{
    if (const PlanPtr plan = backupPlanForId(planId))
        plan->restoreCompleted();
}

// --- Pause and resume

void TLPlanRegistry::completeIfAnsweredLocked()
{
    // Comparing sizes is enough because an answer is added only for a requested plan and only
    // once. Two empty lists are equal too, which completes a pause or resume that had no plan to
    // ask.
    if (_answerList.size() != _requestList.size())
        return;
    if (_state.load() == Pausing) {
        _state = Paused;
        _proxy.sendNotification(TLClientProxy::packPausedNotification());
    } else if (_state.load() == Resuming) {
        // Returns to the state the pause interrupted, as initializationDone may have updated it.
        _state = _previousState;
        _proxy.sendNotification(TLClientProxy::packResumedNotification());
    }
}

void TLPlanRegistry::pause()
{
    {
        std::lock_guard stateLock(_stateLock);
        const quint32 state = _state.load();
        // A pause is ignored while a resume is still waiting for its answers, just as a repeated
        // pause is.
        if (state == Paused || state == Pausing || state == Resuming)
            return;
        _previousState = state;
        _state = Pausing;
        _answerList.clear();
        _requestList.clear();
    }
    QList<PlanPtr> plans;
    {
        std::lock_guard lock(_registryLock);
        // The copy of the plans and the request list are made under one hold of the registry lock.
        // A plan being removed is therefore either missing from both or found on the list by
        // unregisterBackupPlan.
        plans = _plans.values();
        std::lock_guard stateLock(_stateLock);
        for (const PlanPtr &plan : std::as_const(plans))
            if (!plan->pausedByRequst() && plan->pauseState() == TLBackupPlan::Running)
                _requestList << plan;
        // No plan to wait for: the pause is complete now.
        completeIfAnsweredLocked();
    }
    // Called with no lock held and after the request list is filled, because an answer from a plan
    // not on the list is ignored. Plans not waited for are called too: with three plans, one of
    // them paused by request, two are awaited but all three get the call.
    for (const PlanPtr &plan : std::as_const(plans))
        plan->pause(false);
}

void TLPlanRegistry::resume()
{
    {
        std::lock_guard stateLock(_stateLock);
        if (_state.load() != Paused)
            return;
        _state = Resuming;
        _answerList.clear();
        _requestList.clear();
    }
    QList<PlanPtr> requested;
    {
        std::lock_guard lock(_registryLock);
        std::lock_guard stateLock(_stateLock);
        for (const PlanPtr &plan : std::as_const(_plans))
            if (!plan->pausedByRequst() && plan->pauseState() != TLBackupPlan::Running)
                _requestList << plan;
        // Copied so that the plans can be called after the locks are released, while answers may
        // already be changing the lists. Plans paused by request are not on it and stay paused.
        requested = _requestList;
        completeIfAnsweredLocked();
    }
    for (const PlanPtr &plan : std::as_const(requested))
        plan->resume(false);
}

void TLPlanRegistry::pause(const QString &planId)
{
    const PlanPtr plan = backupPlanForId(planId);
    if (!plan)
        return;
    plan->pause(true);
    // Stored so that the request is kept in the master database.
    plan->storeToDB();
}

void TLPlanRegistry::resume(const QString &planId)
{
    const PlanPtr plan = backupPlanForId(planId);
    if (!plan)
        return;
    const quint32 state = _state.load();
    // Clearing the mark is what puts this plan among those the next global resume asks.
    if (state == Paused || state == Pausing)
        plan->setPausedByRequest(false); // stays paused with the others until the global resume
    else
        plan->resume(true);
    plan->storeToDB();
}

bool TLPlanRegistry::isPaused(const QString &planId) const
{
    const PlanPtr plan = backupPlanForId(planId);
    return plan && plan->isPaused();
}

void TLPlanRegistry::paused(const void *sender)
{
    std::lock_guard stateLock(_stateLock);
    // Drops what the global pause does not wait for: a plan paused on its own request while the
    // daemon runs, a plan that was not asked, and a second answer. The sender is only compared by
    // address, so it need not be a valid plan.
    if (_state.load() != Pausing || !listHas(_requestList, sender) || listHas(_answerList, sender))
        return;
    for (const PlanPtr &plan : std::as_const(_requestList)) {
        if (plan.get() != sender)
            continue;
        // Recorded before the plan is called back: if that call posts the same notification again
        // on this thread, the check above finds the answer and ignores it.
        _answerList << plan;
        plan->pausedNotif();
        break;
    }
    completeIfAnsweredLocked();
}

void TLPlanRegistry::resumed(const void *sender)
{
    std::lock_guard stateLock(_stateLock);
    // The same filter as in paused(): an answer counts only while a global resume is waiting, from
    // a plan it asked, and once.
    if (_state.load() != Resuming || !listHas(_requestList, sender) || listHas(_answerList, sender))
        return;
    for (const PlanPtr &plan : std::as_const(_requestList)) {
        if (plan.get() != sender)
            continue;
        _answerList << plan;
        plan->resumedNotif();
        break;
    }
    completeIfAnsweredLocked();
}

void TLPlanRegistry::enableThrottling(bool enable)
{
    // Only the plans registered now: a plan added later starts with its own default.
    const QList<PlanPtr> plans = backupPlans();
    for (const PlanPtr &plan : plans) {
        if (enable)
            plan->enableThrottleTransfer();
        else
            plan->disableThrottleTransfer();
    }
    // Set after the plans were switched, so isThrottling() shows the new value only once the loop
    // has finished.
    _throttling = enable;
}

// --- Free space

void TLPlanRegistry::updateFreeSpace()
{
    const QList<PlanPtr> plans = backupPlans();
    QMap<uid_t, QMap<QString, quint64>> byOwner;
    for (const PlanPtr &plan : plans) {
        try {
            // The value is refreshed before it is read. A plan whose refresh raises is absent from
            // this report, and the others are still sent.
            plan->updateDeviceFreeSpace();
            byOwner[plan->uid()].insert(plan->id(), plan->deviceFreeSpace());
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
    // Each user hears of their own destinations (root's connections hear every user's).
    for (auto it = byOwner.cbegin(); it != byOwner.cend(); ++it)
        _proxy.sendNotification(TLClientProxy::packDeviceFreeSpaceNotification(it.value()),
                                TLNotificationAudience::user(it.key()));
}

void TLPlanRegistry::haltAll()
{
    // Works on a copy of the list, so the registry lock is not held while the plans' threads are
    // ending.
    for (const PlanPtr &plan : backupPlans())
        plan->halt();
}

bool TLPlanRegistry::closeCatalogues()
{
    bool allClosed = true;
    for (const PlanPtr &plan : backupPlans())
        allClosed = plan->closeCatalogue() && allClosed;
    return allClosed;
}
