#include "plugins/engine/LegacyEventTap/TLFSEventReader.h"

#include "plugins/engine/LegacyEventTap/TLEventPaths.h"
#include "plugins/engine/LegacyEventTap/TLFanotifySource.h"

#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::chrono::seconds kSetUpAgainAfter{5};
// After a read, how long events may gather before the next one. Under a steady stream (a build
// writing beside the daemon) reading each event as it comes costs a wake-up, a read and the
// lookups of its folder for a handful of events; a short pause lets them arrive together. The
// daemon asks for the changes once a second, so they reach it as soon as before or within this.
constexpr int kGatherMilliseconds = 50;
// After a read that handed no change on (every event was of other programs' files, dropped before
// any path was made), events gather longer: a stream of them then wakes the reader a few times a
// second, and a change that matters waits this long at most before the daemon's poll.
constexpr int kQuietGatherMilliseconds = 250;
// After a read that left out a folder as it was made (a program making folders outside the filters'
// reach, about to fill them), events do not gather for this long: each folder made meanwhile is
// left out as soon as it is made, before most of what is written there is queued, read and dropped.
constexpr std::chrono::seconds kFoldersBeingMade{1};

// Forwards to the reader's sink, counting the changes handed on.
class CountingChangeSink : public TLFSChangeSink {
public:
    explicit CountingChangeSink(TLFSChangeSink &sink) : _sink(sink) {}
    void changeDetected(quint32 event, const QString &path, const QString &otherPath) override
    {
        ++changes;
        _sink.changeDetected(event, path, otherPath);
    }
    void eventsDropped(const QString &problem) override
    {
        ++changes;
        _sink.eventsDropped(problem);
    }
    bool concernsFolder(const QString &folder) const override { return _sink.concernsFolder(folder); }
    std::optional<QSet<QByteArray>> entriesConcerned(const QString &folder) const override
    {
        return _sink.entriesConcerned(folder);
    }
    bool concernsMovedFolder(const QString &folder) const override { return _sink.concernsMovedFolder(folder); }
    quint64 changes = 0;

private:
    TLFSChangeSink &_sink;
};

void addRoot(QList<TLInotifyRoot> &roots, const TLInotifyRoot &root)
{
    if (root.path.isEmpty() || (root.tree && root.path == u"/") || roots.contains(root))
        return;
    roots.append(root);
}

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

TLFSEventReader::TLFSEventReader(TLFSChangeSink &sink, std::function<QList<TLFSEventFilter>()> filters, Mechanisms mechanisms)
    : _sink(sink), _filters(std::move(filters)), _mechanisms(mechanisms), _wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      _wakeError(_wakeFd < 0 ? errno : 0)
{
}

TLFSEventReader::~TLFSEventReader()
{
    if (_thread.joinable()) {
        _stop.store(true);
        {
            std::lock_guard lock(_appliedMutex);
            _running.store(false);
        }
        _applied.notify_all();
        wake();
        _thread.join();
    }
    tearDown();
    if (_mountsFd >= 0)
        ::close(_mountsFd);
    if (_wakeFd >= 0)
        ::close(_wakeFd);
}

QList<TLInotifyRoot> TLFSEventReader::inotifyRoots(const TLFSEventFilter &filter)
{
    QList<TLInotifyRoot> roots;
    const QString path = withoutTrailingSlashes(filter.path());
    if (filter.events() == 0 || !path.startsWith(u'/'))
        return roots;
    for (quint32 matching : {filter.pathMatchingFlags(), filter.otherPathMatchingFlags()}) {
        switch (matching) {
        case TLPathMatching_Recursive:
            addRoot(roots, TLInotifyRoot{path, true});
            break;
        case TLPathMatching_Exact:
            addRoot(roots, TLInotifyRoot{platform::path::stringByDeletingLastPathComponent(path), false});
            break;
        case TLPathMatching_Parent:
            addRoot(roots, TLInotifyRoot{platform::path::stringByDeletingLastPathComponent(
                                             platform::path::stringByDeletingLastPathComponent(path)),
                                         false});
            break;
        default: // any path at all, or none: no folder to watch
            break;
        }
    }
    return roots;
}

bool TLFSEventReader::start(QString *error)
{
    if (!setUp(error))
        return false;
    if (_wakeFd < 0) {
        if (error)
            *error = TLEventPaths::callFailure("eventfd", _wakeError);
        tearDown();
        return false;
    }
    // The mount table: a file system mounted or unmounted where a filter points needs marks again.
    _mountsFd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    _filtersChanged.store(false);
    applyFilters();
    _thread = std::thread(&TLFSEventReader::run, this);
    _running.store(true);
    return true;
}

bool TLFSEventReader::setUp(QString *error)
{
    QStringList failures;
    if (_mechanisms == Mechanisms::Automatic) {
        QString why;
        _fanotify = TLFanotifySource::open(&why);
        if (!_fanotify)
            failures.append(why);
    }
    QString why;
    _inotify = TLInotifySource::open(&why);
    if (!_inotify)
        failures.append(why);
    if (!_fanotify && !_inotify) {
        if (error)
            *error = failures.join(QStringLiteral("; "));
        return false;
    }
    if (_fanotify)
        KLOG_INFO(QStringLiteral("File-system events: whole file systems are watched with fanotify"));
    else if (_mechanisms == Mechanisms::Automatic)
        KLOG_INFO(QStringLiteral("File-system events: folders are watched with inotify (") + failures.join(QStringLiteral("; ")) +
                  QStringLiteral(")"));
    else
        KLOG_INFO(QStringLiteral("File-system events: folders are watched with inotify"));
    return true;
}

void TLFSEventReader::tearDown()
{
    _fanotify.reset();
    _inotify.reset();
}

void TLFSEventReader::applyFilters()
{
    quint64 requested = 0;
    {
        std::lock_guard lock(_appliedMutex);
        requested = _filtersRequested;
    }
    const QList<TLFSEventFilter> filters = _filters();
    QStringList paths;
    for (const TLFSEventFilter &filter : filters) {
        const QString path = withoutTrailingSlashes(filter.path());
        if (filter.events() != 0 && path.startsWith(u'/') && !paths.contains(path))
            paths.append(path);
    }
    const QStringList refused = _fanotify ? _fanotify->markFileSystems(paths) : paths;
    QList<TLInotifyRoot> roots;
    QHash<QString, QString> assignment;
    for (const TLFSEventFilter &filter : filters) {
        const QString path = withoutTrailingSlashes(filter.path());
        if (!paths.contains(path))
            continue;
        if (!refused.contains(path)) {
            assignment.insert(path, QStringLiteral("fanotify"));
            continue;
        }
        const QList<TLInotifyRoot> needed = inotifyRoots(filter);
        for (const TLInotifyRoot &root : needed)
            addRoot(roots, root);
        if (!assignment.contains(path) || assignment.value(path) == u"none")
            assignment.insert(path, _inotify && !needed.isEmpty() ? QStringLiteral("inotify") : QStringLiteral("none"));
    }
    if (_inotify)
        _inotify->setRoots(roots, _sink);
    {
        std::lock_guard lock(_assignmentMutex);
        _assignment = assignment;
    }
    {
        std::lock_guard lock(_appliedMutex);
        _filtersApplied = std::max(_filtersApplied, requested);
    }
    _applied.notify_all();
}

QString TLFSEventReader::mechanismFor(const QString &filterPath) const
{
    std::lock_guard lock(_assignmentMutex);
    return _assignment.value(withoutTrailingSlashes(filterPath), QStringLiteral("none"));
}

void TLFSEventReader::wake()
{
    const quint64 one = 1;
    if (_wakeFd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(_wakeFd, &one, sizeof one);
    }
}

void TLFSEventReader::filtersChanged()
{
    quint64 target = 0;
    {
        std::lock_guard lock(_appliedMutex);
        target = ++_filtersRequested;
    }
    _filtersChanged.store(true);
    wake();
    // A folder left out under the old filters stays out until the reader has applied the new
    // ones: a change made there meanwhile would be lost.
    std::unique_lock lock(_appliedMutex);
    _applied.wait_for(lock, std::chrono::seconds(2), [&] { return !_running.load() || _filtersApplied >= target; });
}

void TLFSEventReader::setHeld(bool held)
{
    _held.store(held);
    // A read already under way ends first: no read starts after this returns.
    { std::lock_guard reading(_readMutex); }
    wake();
}

void TLFSEventReader::run()
{
    using Clock = std::chrono::steady_clock;
    // While the mechanisms are down after a failure: when to set them up again.
    bool down = false;
    Clock::time_point setUpAt{};
    // Until when a program is taken to be making folders that are left out as they come.
    Clock::time_point foldersBeingMadeUntil{};
    while (!_stop.load()) {
        pollfd fds[4];
        nfds_t count = 0;
        fds[count++] = pollfd{_wakeFd, POLLIN, 0};
        const nfds_t mounts = _mountsFd >= 0 ? count++ : nfds_t(-1);
        if (mounts != nfds_t(-1))
            fds[mounts] = pollfd{_mountsFd, POLLPRI, 0};
        const bool held = _held.load();
        const nfds_t fanotify = !held && _fanotify ? count++ : nfds_t(-1);
        if (fanotify != nfds_t(-1))
            fds[fanotify] = pollfd{_fanotify->fd(), POLLIN, 0};
        const nfds_t inotify = !held && _inotify ? count++ : nfds_t(-1);
        if (inotify != nfds_t(-1))
            fds[inotify] = pollfd{_inotify->fd(), POLLIN, 0};

        int timeout = -1;
        if (down) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(setUpAt - Clock::now()).count();
            timeout = int(std::max<qint64>(0, left));
        } else if (inotify != nfds_t(-1) && _inotify->movePending()) {
            // The second half of a move that ended the last read would be queued by now.
            timeout = kGatherMilliseconds;
        }
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0) {
            if (errno != EINTR) {
                KLOG_ERROR(TLEventPaths::callFailure("poll", errno));
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            continue;
        }
        if (fds[0].revents) {
            quint64 ignored = 0;
            [[maybe_unused]] const ssize_t read = ::read(_wakeFd, &ignored, sizeof ignored);
        }
        if (_stop.load())
            break;

        if (down) {
            if (Clock::now() < setUpAt)
                continue;
            QString why;
            if (!setUp(&why)) {
                KLOG_ERROR(QStringLiteral("File-system events cannot be read: ") + why +
                           QStringLiteral("; trying again in 5 seconds"));
                setUpAt = Clock::now() + kSetUpAgainAfter;
                continue;
            }
            down = false;
            _filtersChanged.store(false);
            applyFilters();
            // Nothing was heard while the readers were down.
            _sink.eventsDropped(QStringLiteral("file-system events were not read for a while"));
            continue;
        }
        if (ready == 0 && inotify != nfds_t(-1)) {
            std::lock_guard reading(_readMutex);
            if (!_held.load() && _inotify->movePending())
                _inotify->endPendingMove(_sink);
            continue;
        }
        const bool mountsChanged = mounts != nfds_t(-1) && (fds[mounts].revents & (POLLPRI | POLLERR));
        if (_filtersChanged.exchange(false) || mountsChanged)
            applyFilters();

        QString error;
        bool readable = true;
        bool read = false;
        CountingChangeSink counted(_sink);
        {
            std::lock_guard reading(_readMutex);
            if (_held.load())
                continue;
            if (fanotify != nfds_t(-1) && fds[fanotify].revents) {
                const quint64 leftOut = _fanotify->newFoldersLeftOut();
                readable = _fanotify->readAvailable(counted, &error, &_stop);
                read = true;
                if (_fanotify->newFoldersLeftOut() != leftOut)
                    foldersBeingMadeUntil = Clock::now() + kFoldersBeingMade;
            }
            if (readable && inotify != nfds_t(-1) && fds[inotify].revents) {
                readable = _inotify->readAvailable(counted, &error, &_stop);
                read = true;
            }
        }
        if (!readable) {
            KLOG_ERROR(QStringLiteral("Reading file-system events failed: ") + error +
                       QStringLiteral("; setting up again in 5 seconds"));
            _sink.eventsDropped(error);
            tearDown();
            down = true;
            setUpAt = Clock::now() + kSetUpAgainAfter;
        } else if (read && Clock::now() >= foldersBeingMadeUntil) {
            // Ended early by a wake-up (stop, hold, filters); the wake-up itself is read by the next
            // poll. The mount table is not polled here: polling it takes its news.
            pollfd wakeUp{_wakeFd, POLLIN, 0};
            ::poll(&wakeUp, 1, counted.changes != 0 ? kGatherMilliseconds : kQuietGatherMilliseconds);
        }
    }
}
