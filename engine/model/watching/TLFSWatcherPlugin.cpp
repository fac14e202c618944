/*
 * Holds the state that the daemon and a watcher plug-in share: the filter list with its change
 * handler, a dropped-events flag and a version text, all behind one private pointer.
 * monitorChange() and removeMonitoredChange() edit the list under the filter lock, release it and
 * then announce the change; forEachFilter() and filters() read it under the same lock. The version
 * has a lock of its own and the flag is atomic, so neither waits on the filters.
 */
#include "engine/model/watching/TLFSWatcherPlugin.h"

#include "engine/model/base/TLException.h"

#include <atomic>
#include <mutex>

class TLFSWatcherPlugin::Private {
public:
    std::atomic<bool> droppedEvents{false};

    mutable std::mutex filtersMutex;
    QList<TLFSEventFilter> filters; // guarded by filtersMutex
    std::function<void()> filtersChanged; // guarded by filtersMutex

    void notifyFiltersChanged() const
    {
        // The handler is copied under the lock and called after it is released. A handler that
        // calls filters() would otherwise lock the same non-recursive mutex twice, and the copy
        // stays callable if setFiltersChangedHandler() replaces the original meanwhile.
        std::function<void()> handler;
        {
            std::lock_guard lock(filtersMutex);
            handler = filtersChanged;
        }
        if (handler)
            handler();
    }

    mutable std::mutex versionMutex;
    QString version; // guarded by versionMutex
};

TLFSWatcherPlugin::TLFSWatcherPlugin() : d(std::make_unique<Private>())
{
}

TLFSWatcherPlugin::~TLFSWatcherPlugin() = default;

bool TLFSWatcherPlugin::supportsExactMatching() const
{
    return false;
}

void TLFSWatcherPlugin::connect()
{
}

std::optional<TLFSChange> TLFSWatcherPlugin::nextChange()
{
    return std::nullopt;
}

std::optional<QStringList> TLFSWatcherPlugin::allChangedPaths(bool)
{
    return std::nullopt;
}

QString TLFSWatcherPlugin::version() const
{
    std::lock_guard lock(d->versionMutex);
    return d->version;
}

void TLFSWatcherPlugin::setVersion(const QString &version)
{
    std::lock_guard lock(d->versionMutex);
    d->version = version;
}

bool TLFSWatcherPlugin::droppedEvents() const
{
    return d->droppedEvents.load();
}

void TLFSWatcherPlugin::resetDroppedEvents()
{
    d->droppedEvents.store(false);
}

void TLFSWatcherPlugin::setDroppedEvents()
{
    d->droppedEvents.store(true);
}

void TLFSWatcherPlugin::monitorChange(const TLFSEventFilter &filter)
{
    // A plug-in that cannot honour masks and match types reports everything; a finer filter
    // would promise the daemon a selection that never happens.
    if (!supportsExactMatching()) {
        // Equality, not a bit test: a mask with one bit missing or one extra is refused. The three
        // checks come before the list is touched, so a raise leaves no half-done change and skips
        // the handler.
        TL_PARAMETER_ASSERT_TEXT(filter.events() == TLFSEvent_All, "[filter events] == TLFSEvent_All");
        TL_PARAMETER_ASSERT_TEXT(filter.pathMatchingFlags() == TLPathMatching_Recursive,
                                 "[filter pathMatchingFlags] == TLPathMatching_Recursive");
        TL_PARAMETER_ASSERT_TEXT(filter.otherPathMatchingFlags() == TLPathMatching_All,
                                 "[filter otherPathMatchingFlags] == TLPathMatching_All");
    }
    {
        std::lock_guard lock(d->filtersMutex);
        d->filters.append(filter);
    }
    d->notifyFiltersChanged();
}

void TLFSWatcherPlugin::removeMonitoredChange(const QString &filterId)
{
    {
        std::lock_guard lock(d->filtersMutex);
        // Identifiers are not kept unique, so each match goes, not just the first; the handler
        // below is called even when none matched.
        d->filters.removeIf([&filterId](const TLFSEventFilter &filter) { return filter.id() == filterId; });
    }
    d->notifyFiltersChanged();
}

void TLFSWatcherPlugin::setFiltersChangedHandler(std::function<void()> handler)
{
    std::lock_guard lock(d->filtersMutex);
    d->filtersChanged = std::move(handler);
}

void TLFSWatcherPlugin::forEachFilter(const std::function<bool(const TLFSEventFilter &filter)> &visit) const
{
    std::lock_guard lock(d->filtersMutex);
    for (const TLFSEventFilter &filter : std::as_const(d->filters)) {
        if (!visit(filter))
            break;
    }
}

QList<TLFSEventFilter> TLFSWatcherPlugin::filters() const
{
    std::lock_guard lock(d->filtersMutex);
    return d->filters;
}

QByteArray TLFSWatcherPlugin::interfaceVersionSymbol(const QString &principalClass)
{
    return principalClass.toUtf8() + "_interfaceVersion";
}

QByteArray TLFSWatcherPlugin::createSymbol(const QString &principalClass)
{
    return principalClass.toUtf8() + "_create";
}
