#include "daemon/backup/watching/TLFSWatcherThread.h"

#include "daemon/backup/registry/TLPlanRegistry.h"
#include "daemon/backup/watching/TLFSWatcher.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/core/Paths.h"
#include "platform/core/ThreadPriority.h"

#include <algorithm>
#include <exception>

namespace {

// True when path is folder or lies below it, compared by whole components.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    if (!path.startsWith(folder))
        return false;
    return path.size() == folder.size() || folder.endsWith(u'/') || path.at(folder.size()) == u'/';
}

} // namespace

TLFSWatcherThread::TLFSWatcherThread(TLPlanRegistry &registry, const platform::Clock *clock)
    : _registry(registry), _clock(clock ? *clock : platform::systemClock())
{
}

TLFSWatcherThread::~TLFSWatcherThread()
{
    stop();
}

void TLFSWatcherThread::start()
{
    if (_started)
        return;
    _started = true;
    _stateFolders = stateFolders();
    // Observed before the thread reads the plans: no change after its first look goes unseen.
    _plansObserver = _registry.addPlansObserver([this] { plansChanged(); });
    _thread = std::thread([this] { run(); });
}

void TLFSWatcherThread::stop()
{
    if (_plansObserver) {
        _registry.removePlansObserver(*_plansObserver);
        _plansObserver.reset();
    }
    {
        std::lock_guard lock(_mutex);
        _stopRequested = true;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

TLFSEventFilter TLFSWatcherThread::filterForPath(const QString &path, quint32 matching)
{
    TLFSEventFilter filter;
    filter.setEvents(TLFSEvent_All);
    filter.setPath(path);
    filter.setPathMatchingFlags(matching);
    filter.setOtherPathMatchingFlags(matching);
    filter.setMatchBothPaths(false);
    return filter;
}

QList<TLFSWatcherThread::WatchedPath> TLFSWatcherThread::watchedPathsOf(const QString &root)
{
    QList<WatchedPath> watched{{root, TLPathMatching_Recursive}};
    // Each folder leading to the root, the disk's root aside (it cannot be moved or removed).
    for (QString folder = platform::path::stringByDeletingLastPathComponent(root);
         !folder.isEmpty() && folder != u"/" && folder != watched.constLast().path;
         folder = platform::path::stringByDeletingLastPathComponent(folder))
        watched.append({folder, TLPathMatching_Exact});
    return watched;
}

QStringList TLFSWatcherThread::stateFolders()
{
    QStringList folders{platform::path::withSlashesFixed(platform::Paths::root(platform::Paths::Root::State))};
    const QString logFile = platform::Logger::instance().logFilePath();
    if (!logFile.isEmpty()) {
        const QString logFolder = platform::path::stringByDeletingLastPathComponent(logFile);
        if (!isAtOrBelow(logFolder, folders.first()))
            folders << logFolder;
    }
    return folders;
}

bool TLFSWatcherThread::hasRoots(const QList<TLPlanRegistry::PlanPtr> &plans)
{
    return std::any_of(plans.cbegin(), plans.cend(), [](const TLPlanRegistry::PlanPtr &plan) {
        return !plan->rootDirectories().isEmpty();
    });
}

bool TLFSWatcherThread::isStateFolder(const QString &folder) const
{
    for (const QString &state : _stateFolders)
        if (isAtOrBelow(folder, state))
            return true;
    return false;
}

bool TLFSWatcherThread::sleepUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(_mutex);
    while (!_stopRequested && _clock.monotonicNow() < deadline)
        _clock.waitUntil(_wake, lock, deadline);
    return !_stopRequested;
}

bool TLFSWatcherThread::sleepUntilPlansChange()
{
    std::unique_lock lock(_mutex);
    while (!_stopRequested && !_plansChanged)
        _clock.waitUntil(_wake, lock, platform::Clock::kNoDeadline);
    return !_stopRequested;
}

void TLFSWatcherThread::plansChanged()
{
    {
        std::lock_guard lock(_mutex);
        _plansChanged = true;
    }
    _wake.notify_all();
}

void TLFSWatcherThread::run()
{
    platform::lowerCurrentThreadPriority();
    // Made once: when the plug-in cannot be loaded (the wrapper says why) no later attempt is made.
    std::unique_ptr<TLFSWatcher> watcher = TLFSWatcher::create();
    if (!watcher) {
        // Nothing to poll, ever: the thread sleeps until its stop.
        sleepUntil(platform::Clock::kNoDeadline);
        return;
    }
    if (_watcherMade)
        _watcherMade(*watcher);
    // Connected once a plan has a root to watch: until then the plug-in's reader would only wake
    // for changes no plan takes (such as the mount table's).
    for (;;) {
        {
            std::lock_guard lock(_mutex);
            _plansChanged = false;
        }
        if (hasRoots(_registry.backupPlans()))
            break;
        if (!sleepUntilPlansChange())
            return;
    }
    if (!connectWatcher(*watcher))
        return;

    auto next = _clock.monotonicNow();
    for (;;) {
        {
            // Cleared before the poll reads the plans: a change after that read wakes the wait below.
            std::lock_guard lock(_mutex);
            _plansChanged = false;
        }
        bool delivered = false;
        try {
            delivered = poll(*watcher);
        } catch (...) {
            TL_LOG_CAUGHT();
        }
        if (_pathFilters.isEmpty()) {
            // No plan has a root: no folder could be handed on until the plans change.
            if (!sleepUntilPlansChange())
                return;
            next = _clock.monotonicNow();
            continue;
        }
        next += delivered ? kBurstInterval : kIdleInterval;
        // Behind the cadence: poll at once and go on from now.
        next = std::max(next, _clock.monotonicNow());
        if (!sleepUntil(next))
            return;
    }
}

bool TLFSWatcherThread::connectWatcher(TLFSWatcher &watcher)
{
    for (;;) {
        try {
            followSourceRoots(watcher, _registry.backupPlans());
            watcher.connect();
            return true;
        } catch (...) {
            KLOG_ERROR(TLException::caughtText(std::current_exception(), QStringLiteral("Exception caught")));
            KLOG_INFO(QStringLiteral("Can't start FS watcher. Will retry in 5 seconds"));
        }
        if (!sleepUntil(_clock.monotonicNow() + kConnectRetry))
            return false;
    }
}

void TLFSWatcherThread::followSourceRoots(TLFSWatcher &watcher, const QList<TLPlanRegistry::PlanPtr> &plans)
{
    // Keyed by match type and path, in the order they are first met.
    QStringList keys;
    QList<WatchedPath> wanted;
    for (const TLPlanRegistry::PlanPtr &plan : plans) {
        for (const QString &root : plan->rootDirectories()) {
            for (const WatchedPath &path : watchedPathsOf(root)) {
                const QString key = QString::number(path.matching) + u':' + path.path;
                if (keys.contains(key))
                    continue;
                keys << key;
                wanted << path;
            }
        }
    }
    for (auto it = _pathFilters.begin(); it != _pathFilters.end();) {
        if (keys.contains(it.key())) {
            ++it;
            continue;
        }
        watcher.removeMonitoredChange(it.value());
        it = _pathFilters.erase(it);
    }
    for (qsizetype i = 0; i < keys.size(); ++i) {
        if (_pathFilters.contains(keys.at(i)))
            continue;
        const TLFSEventFilter filter = filterForPath(wanted.at(i).path, wanted.at(i).matching);
        // Kept even when refused, so that the refusal is logged once rather than at every poll.
        _pathFilters.insert(keys.at(i), filter.id());
        try {
            watcher.monitorChange(filter);
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
}

bool TLFSWatcherThread::poll(TLFSWatcher &watcher)
{
    const QList<TLPlanRegistry::PlanPtr> plans = _registry.backupPlans();
    followSourceRoots(watcher, plans);
    if (watcher.droppedEvents()) {
        // Cleared before the scans are scheduled: whatever was lost up to here, they cover.
        watcher.resetDroppedEvents();
        KLOG_WARN(QStringLiteral("File events were lost: every backup plan scans its sources in full"));
        for (const TLPlanRegistry::PlanPtr &plan : plans) {
            try {
                plan->fsScanner().scheduleFullScan();
            } catch (...) {
                TL_LOG_CAUGHT();
            }
        }
    }

    bool delivered = false;
    for (const QString &folder : watcher.allChangedPaths(true).value_or(QStringList())) {
        if (isStateFolder(folder))
            continue;
        KLOG_DEBUG(QStringLiteral("File event detected for path %1").arg(folder));
        for (const TLPlanRegistry::PlanPtr &plan : plans) {
            try {
                delivered = plan->detectedChangesAtPath(folder) || delivered;
            } catch (...) {
                TL_LOG_CAUGHT();
            }
        }
    }
    return delivered;
}
