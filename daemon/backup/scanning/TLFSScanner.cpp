#include "daemon/backup/scanning/TLFSScanner.h"

#include "daemon/backup/scanning/TLDestinationScanner.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "engine/model/base/TLException.h"
#include "engine/model/scanning/TLDirectoryDeepScanner.h"
#include "engine/model/scanning/TLDirectoryShallowScanner.h"

#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/core/ThreadPriority.h"

#include <QFile>

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// True when path is folder or lies below it, compared by whole components.
bool isEqualOrBelowFolder(const QString &path, const QString &folder)
{
    if (!path.startsWith(folder))
        return false;
    if (path.size() == folder.size() || folder.endsWith(u'/'))
        return true;
    return path.at(folder.size()) == u'/';
}

QString joinedPaths(const QStringList &paths)
{
    return u"("_s + paths.join(u", "_s) + u")"_s;
}

} // namespace

TLFSScanner::TLFSScanner(TLFSScannerOwner &owner)
    : _owner(owner)
    , _deepScanner(TLDirectoryDeepScanner::directoryScanner())
    , _shallowScanner(TLDirectoryShallowScanner::directoryScanner())
{
    _deepScanner->setDelegate(this);
    _shallowScanner->setDelegate(this);
}

TLFSScanner::~TLFSScanner()
{
    abort();
    joinThread();
}

void TLFSScanner::scheduleFullScan()
{
    const QStringList roots = _owner.rootDirectories();
    {
        std::scoped_lock lock(_fullMutex, _deepMutex, _shallowMutex);
        _shallowList.clear();
        _deepList.clear();
        _fullList = roots;
    }
    KLOG_INFO(QStringLiteral("Scheduled a full scan for the backup plan \"%1\"").arg(_owner.name()));
    wakeScanThread();
}

bool TLFSScanner::scheduleShallowScan(const QString &folder)
{
    bool added = false;
    {
        std::scoped_lock lock(_deepMutex, _shallowMutex);
        added = addShallowLocked(folder);
    }
    if (added)
        wakeScanThread();
    return added;
}

bool TLFSScanner::addShallowLocked(const QString &folder)
{
    for (const QString &deep : std::as_const(_deepList)) {
        if (isEqualOrBelowFolder(folder, deep))
            return false;
    }
    if (_shallowList.contains(folder))
        return false;
    _shallowList.append(folder);
    KLOG_DEBUG(QStringLiteral("New scheduled shallow scan for backup plan \"%1\" on path \"%2\"").arg(_owner.name(), folder));
    KLOG_DEBUG(QStringLiteral("Scheduled shallow scans: %1").arg(joinedPaths(_shallowList)));
    return true;
}

bool TLFSScanner::scheduleDeepScan(const QString &folder)
{
    {
        std::lock_guard deepLock(_deepMutex);
        for (const QString &deep : std::as_const(_deepList)) {
            if (isEqualOrBelowFolder(folder, deep))
                return false;
        }
        // The new folder covers the scheduled ones below it.
        _deepList.removeIf([&folder](const QString &path) { return isEqualOrBelowFolder(path, folder); });
        QStringList shallow;
        {
            std::lock_guard shallowLock(_shallowMutex);
            _shallowList.removeIf([&folder](const QString &path) { return isEqualOrBelowFolder(path, folder); });
            shallow = _shallowList;
        }
        _deepList.append(folder);
        KLOG_INFO(QStringLiteral("New scheduled deep scan for backup plan \"%1\" on path \"%2\"").arg(_owner.name(), folder));
        KLOG_DEBUG(QStringLiteral("Scheduled deep scans: %1").arg(joinedPaths(_deepList)));
        KLOG_DEBUG(QStringLiteral("Scheduled shallow scans: %1").arg(joinedPaths(shallow)));
    }
    wakeScanThread();
    return true;
}

QStringList TLFSScanner::fullList() const
{
    std::lock_guard lock(_fullMutex);
    return _fullList;
}

QStringList TLFSScanner::deepList() const
{
    std::lock_guard lock(_deepMutex);
    return _deepList;
}

QStringList TLFSScanner::shallowList() const
{
    std::lock_guard lock(_shallowMutex);
    return _shallowList;
}

bool TLFSScanner::isPaused() const
{
    const State current = state();
    return current == State::Paused || current == State::PausedWithoutThread;
}

void TLFSScanner::start()
{
    std::lock_guard lock(_stateMutex);
    switch (state()) {
    case State::Idle:
    case State::Stopped:
        startThreadLocked();
        break;
    case State::PausedWithoutThread:
        _pendingStart = true;
        break;
    case State::Running:
    case State::Paused:
        // An abort that gave up waiting left the thread on its way out: it goes on instead, as
        // the started thread would (otherwise work scheduled now would wait for a start that
        // never comes).
        if (_abortRequest)
            _startAfterAbort = true;
        break;
    }
}

void TLFSScanner::startThreadLocked()
{
    std::lock_guard threadLock(_threadMutex);
    // A thread that ended on an abort may still be joinable.
    if (_thread.joinable())
        _thread.join();
    // A request that arrived after the last thread ended is not the new thread's.
    _pauseRequest = false;
    _resumeRequest = false;
    _abortRequest = false;
    _startAfterAbort = false;
    _state = quint32(State::Running);
    // The thread holds its owner while it runs, so an owner dropped by everyone else lives until
    // its threads end; the last reference may therefore be released here, on the scan thread.
    _thread = std::thread([this, owner = _ownerKeepAlive.lock()]() mutable {
        run();
        owner.reset(); // may destroy this scheduler: nothing of it is touched afterwards
    });
}

bool TLFSScanner::pause(bool wait)
{
    std::unique_lock lock(_stateMutex);
    const State current = state();
    switch (current) {
    case State::Idle:
    case State::Stopped:
        _previousState = quint32(current);
        _state = quint32(State::PausedWithoutThread);
        lock.unlock();
        _owner.scanPaused();
        return true;
    case State::Paused:
    case State::PausedWithoutThread:
        lock.unlock();
        _owner.transferPaused();
        return true;
    case State::Running:
        break;
    }
    lock.unlock();
    _pauseRequest = true;
    wakeScanThread();
    // The walk under way sits down at its next check; the thread then holds the pause.
    _shallowScanner->pauseScan();
    if (_destinationScanner)
        _destinationScanner->pauseScan();
    bool answered = waitForScanThread([this] { return _deepScanner->pauseScan() || _abortRequest; }, QStringLiteral("deep scan pause"));
    if (!wait)
        return answered;
    return waitForScanThread([this] { return !_pauseRequest || _abortRequest; }, QStringLiteral("pause")) && answered;
}

bool TLFSScanner::resume()
{
    bool answered = true;
    bool startNow = false;
    {
        std::lock_guard lock(_stateMutex);
        switch (state()) {
        case State::Paused:
            _resumeRequest = true;
            wakeScanThread();
            // The scan thread writes the state back without this lock (see passPausePoint).
            answered = waitForScanThread([this] { return !_resumeRequest || _abortRequest; }, QStringLiteral("resume"));
            break;
        case State::PausedWithoutThread:
            _state = _previousState.load();
            break;
        case State::Idle:
        case State::Running:
        case State::Stopped:
            break;
        }
        // A command the scanners took during the pause is not carried into the resumed walk.
        _shallowScanner->resetPending();
        _deepScanner->resetPending();
        startNow = _pendingStart.exchange(false);
    }
    _owner.scanResumed();
    if (startNow)
        start();
    return answered;
}

bool TLFSScanner::abort()
{
    {
        std::lock_guard lock(_stateMutex);
        switch (state()) {
        case State::Idle:
        case State::PausedWithoutThread:
            _pendingStart = false;
            _state = quint32(State::Stopped);
            return true;
        case State::Stopped:
            return true;
        case State::Running:
        case State::Paused:
            break;
        }
    }
    abortScan();
    _abortRequest = true;
    wakeScanThread();
    if (!waitForScanThread([this] { return state() == State::Stopped; }, QStringLiteral("abort")))
        return false;
    joinThread();
    return true;
}

void TLFSScanner::abortScan()
{
    _stopRequest = true;
    _deepScanner->stopScan();
    _shallowScanner->stopScan();
    if (_destinationScanner)
        _destinationScanner->stopScan();
    // A walk paused in a pause point stops when it is resumed.
    wakeScanThread();
}

void TLFSScanner::joinThread()
{
    std::lock_guard threadLock(_threadMutex);
    if (!_thread.joinable())
        return;
    // The scan thread itself releasing the scheduler's last owner cannot wait for itself.
    if (_thread.get_id() == std::this_thread::get_id())
        _thread.detach();
    else
        _thread.join();
}

void TLFSScanner::wakeScanThread()
{
    {
        std::lock_guard lock(_wakeMutex);
        _workAdded = true;
    }
    _wake.notify_all();
}

bool TLFSScanner::waitForScanThread(const std::function<bool()> &done, const QString &what) const
{
    const auto limit = _waitLimit.load();
    for (std::chrono::milliseconds waited{0}; !done(); waited += kWaitStep) {
        if (waited >= limit) {
            KLOG_WARN(QStringLiteral("The scan thread of the backup plan \"%1\" did not answer the %2 request within %3 ms")
                          .arg(_owner.name(), what)
                          .arg(limit.count()));
            return false;
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    return true;
}

void TLFSScanner::run()
{
    // The scans must not slow the machine down.
    if (!platform::lowerCurrentThreadPriority())
        KLOG_WARN(QStringLiteral("Could not lower the priority of the scan thread"));
    for (;;) {
        while (!_abortRequest)
            runTurn();
        std::lock_guard lock(_stateMutex);
        // Requests do not outlive the thread that was to take them.
        _abortRequest = false;
        _pauseRequest = false;
        _resumeRequest = false;
        if (std::exchange(_startAfterAbort, false)) {
            // Started again after the abort gave up on this thread: it is the started thread.
            _state = quint32(State::Running);
            continue;
        }
        _state = quint32(State::Stopped);
        return;
    }
}

void TLFSScanner::runTurn()
{
    // An exception ends the turn, never the thread.
    try {
        passPausePoint();
        if (_abortRequest)
            return;
        if (!takeWork())
            idle();
    } catch (const std::exception &e) {
        KLOG_ERROR(QStringLiteral("%1 Exception name:%2 reason:%3").arg(QStringLiteral("Exception caught."), QStringLiteral("std::exception"), QString::fromUtf8(e.what())));
    } catch (...) {
        KLOG_ERROR(QStringLiteral("%1 Exception name:%2 reason:%3").arg(QStringLiteral("Exception caught."), QStringLiteral("unknown"), QString()));
    }
}

bool TLFSScanner::takeWork()
{
    WorkKind kind = WorkKind::Full;
    QStringList work;
    {
        std::lock_guard lock(_fullMutex);
        work.swap(_fullList);
    }
    // The owner is asked without a list lock held, and only when there is something to allow.
    if (work.isEmpty() && !deepList().isEmpty() && _owner.allowDeepScan(false)) {
        kind = WorkKind::Deep;
        std::lock_guard lock(_deepMutex);
        if (!_deepList.isEmpty())
            work.append(_deepList.takeFirst());
    }
    if (work.isEmpty() && !shallowList().isEmpty() && _owner.allowShallowScan()) {
        kind = WorkKind::Shallow;
        std::lock_guard lock(_shallowMutex);
        if (!_shallowList.isEmpty())
            work.append(_shallowList.takeFirst());
    }
    if (work.isEmpty())
        return false;
    // A stop asked for before this work was taken was meant for an earlier walk.
    _stopRequest = false;
    if (_workTaken)
        _workTaken(kind, work);
    switch (kind) {
    case WorkKind::Full:
        runFullScan(work);
        break;
    case WorkKind::Deep:
        runDeepScan(work.constFirst());
        break;
    case WorkKind::Shallow:
        runShallowScan(work.constFirst());
        break;
    }
    return true;
}

void TLFSScanner::runFullScan(const QStringList &roots)
{
    _unreadDirectories.clear();
    _unreadableNames.clear();
    _owner.deepScanWillBegin(std::nullopt);
    WalkEnd end = WalkEnd::Completed;
    for (const QString &root : roots) {
        // A missing root is not walked: the diff keeps what the catalogue holds of it, as it does
        // for a folder the walk could not read.
        if (checkRoot(root, true).presence != RootPresence::Present) {
            if (!_unreadDirectories.contains(root))
                _unreadDirectories.append(root);
            continue;
        }
        KLOG_INFO(QStringLiteral("Perform deep scan on folder \"%1\" for backup plan \"%2\"").arg(root, _owner.name()));
        const WalkEnd rootEnd = deepWalk(root);
        if (rootEnd == WalkEnd::Interrupted) {
            end = rootEnd;
            break;
        }
        if (rootEnd == WalkEnd::Failed)
            end = rootEnd;
    }
    if (end != WalkEnd::Interrupted && _owner.needsDestinationScan() && _destinationScanner) {
        KLOG_INFO(QStringLiteral("Perform destination scan for backup plan \"%1\"").arg(_owner.name()));
        const WalkEnd destinationEnd = deepWalk(std::nullopt);
        if (destinationEnd != WalkEnd::Completed)
            end = destinationEnd;
    }
    if (end == WalkEnd::Interrupted) {
        _owner.scanInterrupted(true, true);
        requeue(WorkKind::Full, roots);
        return;
    }
    reportUnreadableNames();
    _owner.flushDBData();
    _owner.backupTableUpdateWillBegin(true);
    _owner.deepScanFlushAuxTables(true, _unreadDirectories, end == WalkEnd::Failed);
    _unreadDirectories.clear();
    passPausePoint();
    _owner.deepScanCompleted(true);
}

void TLFSScanner::runDeepScan(const QString &folder)
{
    _unreadDirectories.clear();
    _unreadableNames.clear();
    _owner.deepScanWillBegin(folder);
    KLOG_INFO(QStringLiteral("Perform deep scan on folder \"%1\" for backup plan \"%2\"").arg(folder, _owner.name()));
    const WalkEnd end = deepWalk(folder);
    if (end == WalkEnd::Interrupted) {
        _owner.scanInterrupted(true, false);
        requeue(WorkKind::Deep, {folder});
        return;
    }
    reportUnreadableNames();
    _owner.flushDBData();
    _owner.backupTableUpdateWillBegin(false);
    _owner.deepScanFlushAuxTables(false, _unreadDirectories, end == WalkEnd::Failed);
    _unreadDirectories.clear();
    passPausePoint();
    _owner.deepScanCompleted(false);
}

void TLFSScanner::runShallowScan(const QString &folder)
{
    _unreadDirectories.clear();
    _unreadableNames.clear();
    _owner.shallowScanWillBegin();
    // A missing root's listing (an empty mount point's, say) does not say what was deleted.
    const bool missingRoot =
        _owner.rootDirectories().contains(folder) && checkRoot(folder, false).presence != RootPresence::Present;
    if (!missingRoot)
        KLOG_INFO(QStringLiteral("Perform shallow scan on folder \"%1\" for backup plan \"%2\"").arg(folder, _owner.name()));
    const WalkEnd end = missingRoot ? WalkEnd::Completed : shallowWalk(folder);
    if (end == WalkEnd::Interrupted) {
        _owner.scanInterrupted(false, false);
        requeue(WorkKind::Shallow, {folder});
        return;
    }
    reportUnreadableNames();
    const bool unread = missingRoot || end == WalkEnd::Failed || _unreadDirectories.contains(folder);
    _unreadDirectories.clear();
    _owner.flushDBData();
    _owner.backupTableUpdateWillBegin(false);
    _owner.shallowScanFlushAuxTables(folder, unread);
    passPausePoint();
    _owner.shallowScanCompleted();
}

TLFSScanner::WalkEnd TLFSScanner::deepWalk(const std::optional<QString> &folder)
{
    try {
        passPausePoint();
        if (_abortRequest || _stopRequest)
            return WalkEnd::Interrupted;
        if (folder) {
            _deepScanner->resetHasBeenInterrupted();
            _deepScanner->scan(*folder);
            resumeAfterPauses(*_deepScanner, true);
            if (_deepScanner->isPaused())
                endAbandonedWalk(*_deepScanner);
            const bool interrupted = _deepScanner->hasBeenInterrupted();
            _deepScanner->resetHasBeenInterrupted();
            return walkEnd(interrupted);
        }
        _destinationScanner->setClient(this);
        _destinationScanner->scan();
        resumeAfterPauses(*_destinationScanner, true);
        if (_destinationScanner->isPaused())
            endAbandonedWalk(*_destinationScanner);
        return walkEnd(false);
    } catch (...) {
        TL_LOG_CAUGHT();
        _deepScanner->resetHasBeenInterrupted();
        // A walk stopped while it failed is still cut short: it is run again.
        return walkEnd(false) == WalkEnd::Interrupted ? WalkEnd::Interrupted : WalkEnd::Failed;
    }
}

TLFSScanner::WalkEnd TLFSScanner::shallowWalk(const QString &folder)
{
    try {
        passPausePoint();
        if (_abortRequest || _stopRequest)
            return WalkEnd::Interrupted;
        _shallowScanner->resetHasBeenInterrupted();
        _shallowScanner->scan(folder);
        resumeAfterPauses(*_shallowScanner, false);
        if (_shallowScanner->isPaused())
            endAbandonedWalk(*_shallowScanner);
        const bool interrupted = _shallowScanner->hasBeenInterrupted();
        _shallowScanner->resetHasBeenInterrupted();
        return walkEnd(interrupted);
    } catch (...) {
        TL_LOG_CAUGHT();
        _shallowScanner->resetHasBeenInterrupted();
        return walkEnd(false) == WalkEnd::Interrupted ? WalkEnd::Interrupted : WalkEnd::Failed;
    }
}

template<typename Scanner>
void TLFSScanner::resumeAfterPauses(Scanner &scanner, bool retry)
{
    for (;;) {
        const bool released = passPausePoint();
        if (_abortRequest)
            return;
        if (!released && !scanner.isPaused())
            return;
        // A paused scanner marks its walk interrupted: only a stop or a failure of the rest of
        // the walk counts.
        if constexpr (std::is_base_of_v<TLDirectoryScanner, Scanner>)
            scanner.resetHasBeenInterrupted();
        while (!scanner.resumeScan()) {
            if (_abortRequest)
                return;
            // A stop taken while paused keeps the scanner's command pending; the rest of the walk
            // then runs into the stop.
            if (!retry || _stopRequest) {
                if constexpr (std::is_base_of_v<TLDirectoryScanner, Scanner>)
                    scanner.resetPending();
                if (!retry)
                    break;
            }
            std::this_thread::sleep_for(kWaitStep);
        }
    }
}

TLFSScanner::WalkEnd TLFSScanner::walkEnd(bool interruptedByScanner) const
{
    if (interruptedByScanner || _stopRequest || _abortRequest)
        return WalkEnd::Interrupted;
    return WalkEnd::Completed;
}

template<typename Scanner>
void TLFSScanner::endAbandonedWalk(Scanner &scanner)
{
    _discardFindings = true;
    try {
        if constexpr (std::is_base_of_v<TLDirectoryScanner, Scanner>)
            scanner.resetPending();
        scanner.stopScan();
        scanner.resumeScan();
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    _discardFindings = false;
    if constexpr (std::is_base_of_v<TLDirectoryScanner, Scanner>)
        scanner.resetHasBeenInterrupted();
}

void TLFSScanner::requeue(WorkKind kind, const QStringList &work)
{
    _unreadDirectories.clear();
    _unreadableNames.clear();
    bool added = false;
    {
        std::scoped_lock lock(_fullMutex, _deepMutex, _shallowMutex);
        // A full scan scheduled meanwhile covers the work.
        if (!_fullList.isEmpty())
            return;
        switch (kind) {
        case WorkKind::Full:
            _fullList = work;
            added = true;
            break;
        case WorkKind::Deep: {
            const QString &folder = work.constFirst();
            const bool covered = std::any_of(_deepList.cbegin(), _deepList.cend(),
                                             [&folder](const QString &deep) { return isEqualOrBelowFolder(folder, deep); });
            if (covered)
                break;
            _deepList.removeIf([&folder](const QString &path) { return isEqualOrBelowFolder(path, folder); });
            _shallowList.removeIf([&folder](const QString &path) { return isEqualOrBelowFolder(path, folder); });
            _deepList.prepend(folder);
            added = true;
            break;
        }
        case WorkKind::Shallow: {
            const QString &folder = work.constFirst();
            const bool covered = std::any_of(_deepList.cbegin(), _deepList.cend(),
                                             [&folder](const QString &deep) { return isEqualOrBelowFolder(folder, deep); });
            if (covered)
                break;
            _shallowList.removeAll(folder);
            _shallowList.prepend(folder);
            added = true;
            break;
        }
        }
    }
    if (added)
        wakeScanThread();
}

TLFSScanner::RootPresence TLFSScanner::rootPresence(const QString &root)
{
    struct stat own {};
    if (::stat(QFile::encodeName(root).constData(), &own) != 0 || !S_ISDIR(own.st_mode))
        return RootPresence::Missing;
    const QString parent = platform::path::stringByDeletingLastPathComponent(root);
    struct stat above {};
    // "/" has no parent of its own; a parent that cannot be read says nothing of the root.
    if (parent.isEmpty() || parent == root || ::stat(QFile::encodeName(parent).constData(), &above) != 0)
        return RootPresence::Present;
    std::lock_guard lock(_rootsMutex);
    if (own.st_dev != above.st_dev) {
        _ownFileSystemRoots.insert(root);
        return RootPresence::Present;
    }
    // Seen as the top of its own file system, it now lies on its parent's: an empty mount point.
    return _ownFileSystemRoots.contains(root) ? RootPresence::Unmounted : RootPresence::Present;
}

TLFSScanner::RootCheck TLFSScanner::checkRoot(const QString &root, bool reportMissing)
{
    RootCheck check;
    check.presence = rootPresence(root);
    const bool present = check.presence == RootPresence::Present;
    const bool marked = _owner.rootDirIsDeleted(root);
    if (present && marked) {
        _owner.remDeletedRootDir(root);
        check.markChanged = true;
        KLOG_INFO(QStringLiteral("Source folder \"%1\" of backup plan \"%2\" is back").arg(root, _owner.name()));
    } else if (!present && !marked) {
        _owner.addDeletedRootDir(root);
        check.markChanged = true;
    }
    if (!present && (check.markChanged || reportMissing))
        KLOG_WARN(QStringLiteral("Source folder \"%1\" of backup plan \"%2\" is missing%3: its backup is kept as it is until it "
                                 "comes back")
                      .arg(root, _owner.name(),
                           check.presence == RootPresence::Unmounted
                               ? QStringLiteral(" (an empty mount point: its file system is not mounted)")
                               : QString()));
    return check;
}

void TLFSScanner::reportUnreadableNames()
{
    if (_unreadableNames.isEmpty())
        return;
    const QList<std::pair<QString, QString>> names = std::exchange(_unreadableNames, {});
    _owner.scanFoundUnreadableNames(names);
}

bool TLFSScanner::scannerShouldScanDirectory(TLDirectoryScanner &, const QString &path)
{
    if (_discardFindings)
        return false;
    if (_owner.takeWalkedDirectory(path))
        return true;
    if (!_owner.isValidDirectory(path, false))
        return false;
    // The catalogue names folders by their ids: the mapping must know every folder a walk enters.
    // A walk's root may be the first folder of its branch the mapping meets.
    TLDirectoryMapping &mapping = scanDirectoryMapping();
    if (!mapping.addDirectoryWithPath(path))
        mapping.addDirectoryAncestors(path);
    return true;
}

void TLFSScanner::scannerHasScannedFiles(TLDirectoryScanner &scanner, std::vector<TLFileItem> &files)
{
    if (_discardFindings)
        return;
    if (&scanner == _shallowScanner.get())
        _owner.addScannedFiles(files, true);
    else if (&scanner == _deepScanner.get())
        _owner.addScannedFiles(files, false);
}

void TLFSScanner::scannerHasScannedDirectories(TLDirectoryScanner &scanner, std::vector<TLDirectoryItem> &directories)
{
    if (_discardFindings)
        return;
    if (&scanner == _shallowScanner.get())
        _owner.addScannedDirectories(directories, true);
    else if (&scanner == _deepScanner.get())
        _owner.addScannedDirectories(directories, false);
}

void TLFSScanner::scannerCouldNotReadDirectory(TLDirectoryScanner &, const QString &path)
{
    if (!_discardFindings && !_unreadDirectories.contains(path))
        _unreadDirectories.append(path);
}

void TLFSScanner::scannerCouldNotReadName(TLDirectoryScanner &, const QString &folder, const QString &name)
{
    if (!_discardFindings)
        _unreadableNames.append({folder, name});
}

TLBackupDBManager *TLFSScanner::dbManagerForDestinationDevice(TLDestinationScanner &)
{
    return _owner.dbManagerForDestinationScan();
}

TLGenericDevice *TLFSScanner::deviceForDestinationScanner(TLDestinationScanner &scanner)
{
    return &scanner == _destinationScanner.get() ? _owner.deviceForDestinationScan() : nullptr;
}

TLDirectoryMapping &TLFSScanner::scanDirectoryMapping()
{
    TLDirectoryMapping *own = _owner.directoryMappingForScan();
    return own ? *own : TLDirectoryMapping::sharedInstance();
}

TLDirectoryMapping &TLFSScanner::directoryMappingForDestinationScanner(TLDestinationScanner &)
{
    return scanDirectoryMapping();
}

QString TLFSScanner::destinationPathForDestinationScanner(TLDestinationScanner &, const QString &sourcePath)
{
    return _owner.destinationPathForScan(sourcePath);
}

void TLFSScanner::destinationScannerHasScannedFiles(TLDestinationScanner &scanner, std::vector<TLFileItem> &files)
{
    if (!_discardFindings && &scanner == _destinationScanner.get())
        _owner.destinationScannerFoundMissingFiles(files);
}

void TLFSScanner::idle()
{
    if (_idleStep) {
        _idleStep();
        return;
    }
    // Work still listed is work the plan refused for now: it is tried again every kIdleStep. With
    // nothing listed, only new work or a request can give the thread something to do, and each of
    // them wakes it (under _wakeMutex, so no wake-up is lost): it sleeps until then.
    bool listed;
    {
        std::scoped_lock lists(_fullMutex, _deepMutex, _shallowMutex);
        listed = !_fullList.isEmpty() || !_deepList.isEmpty() || !_shallowList.isEmpty();
    }
    std::unique_lock lock(_wakeMutex);
    const auto woken = [this] { return _workAdded || _pauseRequest || _abortRequest; };
    if (listed)
        _wake.wait_for(lock, kIdleStep, woken);
    else
        _wake.wait(lock, woken);
    _workAdded = false;
}

bool TLFSScanner::passPausePoint()
{
    if (_abortRequest || !_pauseRequest)
        return false;
    {
        std::lock_guard lock(_stateMutex);
        _previousState = _state.load();
        _state = quint32(State::Paused);
    }
    _owner.scanPaused();
    // A pause that waits returns once its pause is reported, so that no later report comes first.
    _pauseRequest = false;
    {
        std::unique_lock lock(_wakeMutex);
        while (!_resumeRequest && !_abortRequest)
            _wake.wait_for(lock, kPauseStep);
    }
    if (_abortRequest)
        return false;
    // resume() holds the state lock until the request is taken; the state goes back first, so
    // that resume() returns with the thread running again.
    _state = _previousState.load();
    _resumeRequest = false;
    return true;
}

void TLFSScanner::joinStoppedThread()
{
    if (state() == State::Stopped)
        joinThread();
}

bool TLFSScanner::detectedChangesAtPath(const QString &path)
{
    const QString folder = platform::path::stringByStandardizingPath(path);
    // The owner is asked before the list locks are taken (it may hold locks of its own while it
    // schedules).
    QStringList rootsToScan;
    for (const QString &root : _owner.rootDirectories()) {
        // A changed folder that leads to a root (its parent when the root was removed or made
        // again) may mean the root itself went missing or came back.
        if (isEqualOrBelowFolder(root, folder) && checkRoot(root, false).markChanged)
            rootsToScan.append(root);
    }
    const bool folderTaken = _owner.isValidDirectory(folder, true);
    bool added = false;
    {
        std::scoped_lock lock(_deepMutex, _shallowMutex);
        for (const QString &root : std::as_const(rootsToScan))
            added = addShallowLocked(root) || added;
        if (folderTaken)
            added = addShallowLocked(folder) || added;
    }
    if (added)
        wakeScanThread();
    return folderTaken || !rootsToScan.isEmpty();
}

void TLFSScanner::shallowScanAddedDirectories(const QStringList &folders)
{
    for (const QString &folder : folders) {
        // A folder a shallow scan found new is walked soon: give the scan thread its turn.
        if (scheduleDeepScan(folder))
            std::this_thread::sleep_for(kAddedFolderPause);
    }
}

void TLFSScanner::setDestinationScanner(std::unique_ptr<TLDestinationScanner> scanner)
{
    _destinationScanner = std::move(scanner);
    if (_destinationScanner)
        _destinationScanner->setClient(this);
}
