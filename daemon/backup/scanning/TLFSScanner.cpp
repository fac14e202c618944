#include "daemon/backup/scanning/TLFSScanner.h"

#include "daemon/backup/scanning/TLDestinationScanner.h"

#include "platform/core/Logger.h"
#include "platform/core/ThreadPriority.h"

#include <exception>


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
{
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
            if (isEqualOrBelowFolder(deep, folder))
                return false;
        }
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
    if (!wait)
        return true;
    return waitForScanThread([this] { return !_pauseRequest || _abortRequest; }, QStringLiteral("pause"));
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
    // Stops the deep and shallow scanners once the scheduler runs them.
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
    while (!_abortRequest)
        runTurn();
    std::lock_guard lock(_stateMutex);
    // Requests do not outlive the thread that was to take them.
    _abortRequest = false;
    _pauseRequest = false;
    _resumeRequest = false;
    _state = quint32(State::Stopped);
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
    if (work.isEmpty()) {
        kind = WorkKind::Deep;
        std::lock_guard lock(_deepMutex);
        if (!_deepList.isEmpty())
            work.append(_deepList.takeFirst());
    }
    if (work.isEmpty()) {
        kind = WorkKind::Shallow;
        std::lock_guard lock(_shallowMutex);
        if (!_shallowList.isEmpty())
            work.append(_shallowList.takeFirst());
    }
    if (work.isEmpty())
        return false;
    // The scans themselves run here once the scheduler owns its scanners.
    if (_workTaken)
        _workTaken(kind, work);
    return true;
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
        _pauseRequest = false;
    }
    _owner.scanPaused();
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

void TLFSScanner::detectedChangesAtPath(const QString &path)
{
    scheduleShallowScan(path);
}

void TLFSScanner::shallowScanAddedDirectories(const QStringList &folders)
{
    for (const QString &folder : folders)
        scheduleDeepScan(folder);
}

void TLFSScanner::setDestinationScanner(std::unique_ptr<TLDestinationScanner> scanner)
{
    _destinationScanner = std::move(scanner);
}
