#pragma once

#include "engine/model/watching/TLFSChange.h"
#include "engine/model/watching/TLFSEventFilter.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

// Version of the watcher plug-in interface: this header, TLFSChange.h and TLFSEventFilter.h.
// A plug-in records the version it was built with (TL_FSWATCHER_PLUGIN below) and the loader
// refuses one whose version differs from its own.
//
// Rules for keeping it, since a plug-in .so compiled against TolvaneKit subclasses
// TLFSWatcherPlugin and is loaded with dlopen by a TolvaneKit built separately:
//  - TLFSWatcherPlugin keeps its state behind one private pointer, so its size never changes;
//    new state goes into that private part and new non-virtual member functions may be added
//    freely. Neither changes the version.
//  - Adding, removing or reordering a virtual function, changing any signature of this
//    interface, or changing the fields of TLFSChange or TLFSEventFilter changes the layout a
//    plug-in was compiled against: raise the version.
//  - Plug-ins are built with the same compiler and Qt major version as TolvaneKit (QString,
//    std::optional and std::function cross the boundary).
//
// Version 1: the interface as first published.
inline constexpr quint32 TLFSWatcherPluginInterfaceVersion = 1;

class TLFSWatcherPlugin;

// The two functions every watcher plug-in exports with C linkage, named after its principal
// class (see TL_FSWATCHER_PLUGIN):
//   "<PrincipalClass>_interfaceVersion": the TLFSWatcherPluginInterfaceVersion the plug-in
//     was built with. The loader calls it first and creates nothing when it differs.
//   "<PrincipalClass>_create": a new instance of the principal class, owned by the caller,
//     who deletes it (through the virtual destructor) before unloading the library. Raises
//     whatever the class's constructor raises.
using TLFSWatcherPluginInterfaceVersionFunction = quint32 (*)();
using TLFSWatcherPluginCreateFunction = TLFSWatcherPlugin *(*)();

// Base class of the file-system watcher plug-ins. The daemon makes filters, hands them to the
// plug-in (monitorChange), calls connect() once and then polls allChangedPaths() for the
// folders in which something changed. The base keeps the filter list, under its own lock, and
// the dropped-events flag; a subclass does the watching, queueing and matching, overriding
// supportsExactMatching(), connect(), nextChange() and allChangedPaths().
//
// The matching a subclass does (what the daemon relies on): for each event, inside
// forEachFilter(), it considers every filter that wants the change's kind, compares the
// change's path and other path with the filter's path under the filter's two match types
// (TLFSEventFilter::pathMatches), records in the change whether either path matched any
// filter, and keeps the change when a path matched (a filter's matchBothPaths decides for a
// change with two paths). It queues kept changes under a lock of its own and calls
// setDroppedEvents() when its source reports lost events.
//
// Thread-safety: the filter list is changed on the daemon's watcher thread and read on the
// plug-in's event thread; every access goes through the base's lock. The dropped-events flag
// is atomic, so the plug-in's thread may set it while the daemon reads and clears it. The
// version text is also guarded. What a subclass adds is its own to guard.
class TLFSWatcherPlugin {
public:
    // No filters, no dropped events, no version.
    TLFSWatcherPlugin();
    virtual ~TLFSWatcherPlugin();

    TLFSWatcherPlugin(const TLFSWatcherPlugin &) = delete;
    TLFSWatcherPlugin &operator=(const TLFSWatcherPlugin &) = delete;

    // Whether the plug-in honours event masks and match types; the base answers false, and
    // then monitorChange() accepts only the coarse filter.
    virtual bool supportsExactMatching() const;
    // Starts watching; the base does nothing. A subclass raises a TLException when it cannot
    // start (the daemon logs it and calls again 5 seconds later).
    virtual void connect();
    // The oldest queued change, removed from the queue; none when the queue is empty. The base
    // has no queue and answers none.
    virtual std::optional<TLFSChange> nextChange();
    // The folders that contain a matched path or a matched other path of the queued changes,
    // each folder once, in queue order; clear empties the queue. The base answers none (as
    // opposed to an empty list: it has nothing to report at all).
    virtual std::optional<QStringList> allChangedPaths(bool clear);

    // The plug-in's version text; null when the subclass set none.
    QString version() const;

    bool droppedEvents() const;
    void resetDroppedEvents();

    // Adds a copy of the filter at the end of the list. Without exact matching only the coarse
    // filter is accepted: events TLFSEvent_All, path match Recursive and other-path match All;
    // any other raises kTLInvalidParameterException ("Invalid parameter not satisfying:
    // [filter events] == TLFSEvent_All", "... [filter pathMatchingFlags] ==
    // TLPathMatching_Recursive" or "... [filter otherPathMatchingFlags] == TLPathMatching_All")
    // and leaves the list as it was.
    void monitorChange(const TLFSEventFilter &filter);
    // Removes every filter with this identifier; an unknown identifier changes nothing.
    void removeMonitoredChange(const QString &filterId);

    // Symbol names of the two exported functions for a principal class (see above), for the
    // loader: "<principalClass>_interfaceVersion" and "<principalClass>_create".
    static QByteArray interfaceVersionSymbol(const QString &principalClass);
    static QByteArray createSymbol(const QString &principalClass);

protected:
    // Calls visit with each filter, in the order added, while holding the filter lock; stops
    // early when visit answers false. visit must not add or remove filters (the lock is not
    // recursive) and should be quick: the daemon's watcher thread waits on the same lock.
    void forEachFilter(const std::function<bool(const TLFSEventFilter &filter)> &visit) const;
    // A copy of the filter list, taken under the lock.
    QList<TLFSEventFilter> filters() const;

    // Called from the subclass's event thread when its source reports lost events.
    void setDroppedEvents();
    // Called after every monitorChange() and removeMonitoredChange(), on the caller's thread and
    // without the filter lock held, so that a subclass already watching can follow the new list.
    // Empty (the default) calls nothing. Set it before another thread may change the filters, and
    // clear it in the subclass's destructor.
    void setFiltersChangedHandler(std::function<void()> handler);
    void setVersion(const QString &version);

private:
    class Private;
    std::unique_ptr<Private> d;
};

// Exports the two plug-in functions for the principal class. Write it once, in one source file
// of the plug-in, outside any namespace:
//   TL_FSWATCHER_PLUGIN(TLMyWatcher)
#define TL_FSWATCHER_PLUGIN(PrincipalClass)                                                        \
    extern "C" __attribute__((visibility("default"))) quint32 PrincipalClass##_interfaceVersion() \
    {                                                                                              \
        return TLFSWatcherPluginInterfaceVersion;                                                  \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) TLFSWatcherPlugin *PrincipalClass##_create() \
    {                                                                                              \
        return new PrincipalClass();                                                               \
    }
