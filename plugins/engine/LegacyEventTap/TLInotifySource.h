#pragma once

#include "plugins/engine/LegacyEventTap/TLFSChangeSink.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

struct TLInotifyRecord;

// A folder inotify watches for a filter: with its whole tree, or alone (its entries only).
struct TLInotifyRoot {
    QString path;
    bool tree = true;
    bool operator==(const TLInotifyRoot &other) const = default;
};

// Folders watched through inotify, one watch per folder: the trees of the roots (new folders
// watched as they appear, and what a new folder already holds reported as created), each root's
// ancestors without their trees so that a root that vanishes or appears is seen, and moves paired
// by their cookie. Used by the reader thread only.
class TLInotifySource {
public:
    // A non-blocking inotify descriptor; nullptr with the reason when the kernel refuses.
    static std::unique_ptr<TLInotifySource> open(QString *error);
    ~TLInotifySource();
    TLInotifySource(const TLInotifySource &) = delete;
    TLInotifySource &operator=(const TLInotifySource &) = delete;

    int fd() const { return _fd; }

    // Watches these roots from now on. Trees already watched are kept as they are; a root that
    // did not exist before is only watched, not reported. Running out of watches (ENOSPC) is
    // logged once and reported to the sink as lost events.
    void setRoots(const QList<TLInotifyRoot> &roots, TLFSChangeSink &sink);

    // Reads what is queued and hands each change to the sink. false with the reason when a read
    // fails other than by having nothing to read.
    bool readAvailable(TLFSChangeSink &sink, QString *error, const std::atomic<bool> *stop = nullptr);

    // Handles the records of one read, in order (what readAvailable does with each read).
    void deliver(const QList<TLInotifyRecord> &records, TLFSChangeSink &sink);

    // Whether the first half of a move that ended a read waits for its second: the kernel queues
    // a move's halves one after the other, and a read between them finds only the first. The
    // next read's first record completes it or ends it; the reader ends it when no read comes.
    bool movePending() const { return _pendingMove.has_value(); }
    // Takes the waiting first half as a move out of the watched trees.
    void endPendingMove(TLFSChangeSink &sink) { flushPendingMove(sink); }

private:
    struct Watch {
        QString path;
        bool full = false;      // its entries' changes are reported
        bool recurse = false;   // new folders in it are watched with their trees
        QSet<QString> guarded;  // names of entries that are, or lead to, a root
    };
    // The watches by descriptor and by path, kept in step.
    struct Table {
        QHash<int, Watch> watches;
        QHash<QString, int> byPath;
        // Adds the watch, or merges its roles into the one the descriptor already has.
        void put(int wd, const Watch &watch);
        void erase(int wd);
    };
    struct PendingMove {
        quint32 cookie = 0;
        QString path;
        bool folder = false;
        bool fromTree = false;
        bool leftByARead = false; // a read ended after it
    };

    explicit TLInotifySource(int fd);
    // Sets every watch up again from the roots. Trees still rooted in the same folder keep their
    // watches unless rewalk (after lost events, when new folders may have gone unseen).
    void rebuild(TLFSChangeSink &sink, bool reportNewRoots, bool rewalk);
    // Watches the folder and every folder below it; report: what it holds is reported as created.
    // false when the walk stopped for want of watches.
    bool addTree(const QString &path, Table &table, TLFSChangeSink &sink, bool report);
    int addWatch(const QString &path, quint32 mask, TLFSChangeSink &sink);
    void handle(const TLInotifyRecord &record, TLFSChangeSink &sink);
    void flushPendingMove(TLFSChangeSink &sink);
    void forgetTree(const QString &path);
    void renameTree(const QString &from, const QString &to);
    bool isRoot(const QString &path) const;

    int _fd;
    QList<TLInotifyRoot> _roots;
    Table _table;
    std::optional<PendingMove> _pendingMove;
    bool _rebuildNeeded = false;
    bool _outOfWatchesLogged = false;
    bool _outOfWatches = false; // during one rebuild or walk
    std::vector<char> _buffer;
};
