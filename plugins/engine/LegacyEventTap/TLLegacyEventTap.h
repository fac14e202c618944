#pragma once

#include "plugins/engine/LegacyEventTap/TLFSChangeSink.h"
#include "plugins/engine/LegacyEventTap/TLFSEventReader.h"

#include "engine/model/watching/TLFSWatcherPlugin.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

// The watcher plug-in: reads the kernel's file-system events on a thread of its own (see
// TLFSEventReader), keeps the changes that match the registered filters in a queue, and hands
// the daemon the folders in which they happened.
//
// The queue is bounded: a change equal to the one before it is not queued again, and once
// kQueueCapacity changes wait, a change whose folders (those of its matched paths) the queue
// names already is not queued either: the daemon scans those folders all the same, so a burst of
// changes in a few folders loses nothing. A change in another folder then empties the queue and
// sets the dropped-events flag (the daemon then scans everything, which finds what the queue
// held). Lost kernel events set the same flag.
//
// Thread-safety: connect(), nextChange(), allChangedPaths() and the base's filter calls may come
// from any thread; the reader thread appends under the queue lock.
class TLLegacyEventTap : public TLFSWatcherPlugin, public TLFSChangeSink {
public:
    static constexpr int kQueueCapacity = 65536;

    TLLegacyEventTap();
    // Stops the reader thread.
    ~TLLegacyEventTap() override;

    bool supportsExactMatching() const override;
    // Starts reading events, once (later calls do nothing). Raises "FSEventsDriverOpenException",
    // with each mechanism's failure as the reason, when neither fanotify nor inotify starts.
    void connect() override;
    std::optional<TLFSChange> nextChange() override;
    // The distinct folders of the matched paths and other paths of the queued changes, in the
    // order they first appear; clear empties the queue.
    std::optional<QStringList> allChangedPaths(bool clear) override;

    // Filters the change and queues it when it matches (what the reader does with each event).
    void changeDetected(quint32 event, const QString &path, const QString &otherPath = QString()) override;
    // Sets the dropped-events flag; logs "Detected dropped events" (and the problem) when the flag
    // was down.
    void eventsDropped(const QString &problem) override;
    // Whether some filter wanting any kind of change could match a change of the folder itself
    // or of one of its entries (either path). Takes the filter lock.
    bool concernsFolder(const QString &folder) const override;
    // The entries of a concerned folder that some filter could match: its own change (".") when
    // a filter is on the folder, the next component of each filter path the folder leads to; none
    // (any entry) when the folder is at or below a recursive filter's path or a filter matches any
    // path. Takes the filter lock.
    std::optional<QSet<QByteArray>> entriesConcerned(const QString &folder) const override;
    // The folder is concerned, or some filter's path lies below it. Takes the filter lock.
    bool concernsMovedFolder(const QString &folder) const override;

    // Whether a filter accepts an event of this kind on these paths (a null other path when there
    // is none), and which of the two paths matched a filter. Takes the filter lock.
    bool filterEvent(quint32 event, const QString &path, const QString &otherPath, bool *pathMatched,
                     bool *otherPathMatched) const;

    // Test seams. Before connect(): inotify alone (also chosen by the environment variable
    // HVKESTROVE_FSEVENTS=inotify). At any time: hold the reader, so that it reads nothing and the
    // kernel's queues fill. After connect(): the mechanism watching a filter path ("fanotify",
    // "inotify" or "none").
    void setMechanisms(TLFSEventReader::Mechanisms mechanisms);
    void setReaderHeld(bool held);
    QString mechanismFor(const QString &filterPath) const;

private:
    // Each filter that wants any change, with its path (no trailing "/") and each of its two
    // matching rules, until the visit returns false.
    void forEachFilterPathRule(const std::function<bool(const QString &path, quint32 matching)> &visit) const;
    TLFSEventReader::Mechanisms _mechanisms = TLFSEventReader::Mechanisms::Automatic;
    std::atomic<bool> _readerHeld{false};
    mutable std::mutex _connectMutex;
    std::unique_ptr<TLFSEventReader> _reader; // set once under _connectMutex

    mutable std::mutex _detectedChangesMutex;
    QList<TLFSChange> _detectedChanges;  // guarded by _detectedChangesMutex
    std::optional<TLFSChange> _crtChange; // guarded by _detectedChangesMutex
    // Once the queue was full: how many queued changes name each folder. Counted from the queue
    // when it fills, kept while changes come and go, dropped when the queue is emptied. Guarded
    // by _detectedChangesMutex.
    std::optional<QHash<QString, int>> _queuedFolders;
};
