#pragma once

#include "plugins/engine/LegacyEventTap/TLFSChangeSink.h"
#include "plugins/engine/LegacyEventTap/TLInotifySource.h"

#include "engine/model/watching/TLFSEventFilter.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TLFanotifySource;

// The thread that reads file-system events for the watcher plug-in. Whole file systems are
// watched through fanotify where the kernel allows it (root); the filter paths whose file
// systems refuse, or all of them when fanotify cannot start, through inotify trees. It sleeps in
// poll(2) until the kernel has events, the filters or the mounts change, or it is stopped (or,
// while the first half of an inotify move waits for its second, for 50 ms). When
// a read fails it logs why, reports lost events and sets itself up again 5 seconds later.
// After a read, events gather for 50 ms before the next one, so that a steady stream costs a few
// reads a second; after a read that handed no change on, for 250 ms; for a second after a read
// that left out a folder as it was made, not at all. A folder gone by the time its event is
// read, and a path that is not valid UTF-8, are skipped with a debug line.
class TLFSEventReader {
public:
    enum class Mechanisms { Automatic, InotifyOnly };

    // filters: answers the current filter list (called on the reader thread).
    TLFSEventReader(TLFSChangeSink &sink, std::function<QList<TLFSEventFilter>()> filters, Mechanisms mechanisms);
    // Stops the thread and closes everything.
    ~TLFSEventReader();
    TLFSEventReader(const TLFSEventReader &) = delete;
    TLFSEventReader &operator=(const TLFSEventReader &) = delete;

    // Opens the mechanisms on the caller's thread and starts the reader thread. false with the
    // reason (each mechanism's failure) when none starts; nothing runs then.
    bool start(QString *error);

    // Thread-safe: the reader takes the new filter list (marks, watches, and what is left out)
    // at once; while the reader runs, returns once it has (2 seconds at most, as while it is set
    // up again after a failure), so that a change made after the call is read with the new
    // filters, never dropped under the old ones.
    void filtersChanged();
    // Thread-safe: while held, the reader reads nothing and the kernel's queues fill. Holding
    // returns once a read under way has ended.
    void setHeld(bool held);

    // Which mechanism watches each filter path, for the log and tests: "fanotify", "inotify" or
    // "none", from the last time the filters were applied. Thread-safe.
    QString mechanismFor(const QString &filterPath) const;

    // The inotify roots a filter needs: a tree for a path below which changes match, the folder
    // alone for a path whose entries or parent match. "/" as a tree (the whole disk) is left out.
    static QList<TLInotifyRoot> inotifyRoots(const TLFSEventFilter &filter);

private:
    bool setUp(QString *error);
    void tearDown();
    // Applies the filters and tells filtersChanged() callers waiting for them.
    void applyFilters();
    void run();
    void wake();

    TLFSChangeSink &_sink;
    const std::function<QList<TLFSEventFilter>()> _filters;
    const Mechanisms _mechanisms;

    const int _wakeFd;    // written by any thread to wake the reader
    const int _wakeError; // why _wakeFd could not be made
    int _mountsFd = -1;
    std::unique_ptr<TLFanotifySource> _fanotify; // reader thread after start()
    std::unique_ptr<TLInotifySource> _inotify;   // reader thread after start()
    std::atomic<bool> _stop{false};
    std::atomic<bool> _filtersChanged{false};
    std::atomic<bool> _held{false};
    std::atomic<bool> _running{false}; // the reader thread runs (set once it is started)
    std::mutex _appliedMutex;
    std::condition_variable _applied;
    quint64 _filtersRequested = 0; // guarded by _appliedMutex: filtersChanged() calls so far
    quint64 _filtersApplied = 0;   // guarded by _appliedMutex: of those, the ones applied
    std::mutex _readMutex; // held by the reader while it reads, so that holding it waits for the read
    mutable std::mutex _assignmentMutex;
    QHash<QString, QString> _assignment; // guarded by _assignmentMutex
    std::thread _thread;
};
