#pragma once

#include "plugins/engine/LegacyEventTap/TLFSChangeSink.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

struct TLFanotifyRecord;

// Whole file systems watched through fanotify (root only): one mark per file system that holds a
// watched path (FAN_MARK_FILESYSTEM: creations, deletions, both halves of a move, writes, closes
// after writing and attribute changes, folders included), each event naming its folder by a
// directory handle and its entry by name. A
// folder's path is found again with open_by_handle_at on a folder of the same file system, opened
// for the time of one read only, so that no descriptor kept here stops a disk from being
// unmounted. The paths found are kept from one read to the next (a busy folder is looked up once)
// until a folder of a watched file system is moved or deleted, events are lost, the marks are set
// again (the filters or the mounts changed) or too many (4,096 folders) are kept. With each path is kept whether
// the sink's filters concern that folder (TLFSChangeSink::concernsFolder): the events of a folder
// they do not concern are dropped on their handle alone, before a path or a change is made of
// them, and the kernel is told to leave that folder's events (its own and its entries') out of the
// queue (an ignore mark on the folder, up to kIgnoredFolders of them), so that other programs
// writing elsewhere on a watched file system do not wake the reader again. The events of folders
// are kept (a sub-folder made, moved or removed there, the folder's attributes): a folder made in
// (or moved into) one whose entries the filters do not concern is left out as soon as that event
// is read, before the program making it has filled it (the daemon's own copies into a new
// destination folder, say), unless the filters concern it (a folder on the way to a filter's path,
// such as a plan's folder made below /tmp). Every ignore mark is
// removed when the filters or the mounts change, when events are lost, and when a folder is moved
// or removed whose place matters to the filters (TLFSChangeSink::concernsMovedFolder: a folder they
// concern or one leading to their paths, so that a folder moved into their reach is heard again).
// A folder the filters concern only for some of its entries (one leading to a filter's path, such
// as /tmp above a plan's folder) has the events of its other entries dropped on their name, before
// a path is made; while none of those entries is anything but a folder, the kernel also leaves out
// the writes of its entries (an ignore mark for writes only), so that programs writing files there
// wake the reader only as files come and go. A file arriving under one of those names removes the
// marks, as a moved folder does.
// Ignore marks are evictable, so that they keep no folder in the kernel's memory; past
// kIgnoredFolders, all are removed and set again as their folders' events come.
// Kernels without ignore marks (before Linux 6.0) get the dropping only. Used by the reader
// thread only.
class TLFanotifySource {
public:
    // The event bits every mark asks for.
    static const quint64 kEventMask;

    // A fanotify descriptor reporting directory handles and names; nullptr with the reason (the
    // failing call and its error) when the kernel refuses (no privilege, no support).
    static std::unique_ptr<TLFanotifySource> open(QString *error);
    ~TLFanotifySource();
    TLFanotifySource(const TLFanotifySource &) = delete;
    TLFanotifySource &operator=(const TLFanotifySource &) = delete;

    // Non-blocking; poll it for reading.
    int fd() const { return _fd; }

    // Marks the file system of each path (of the nearest existing folder when the path does not
    // exist yet) and unmarks those no path holds any more. Answers the paths whose file system
    // refused the mark (a btrfs subvolume, a file system without file handles): another
    // mechanism must watch them. Marking a file system twice changes nothing.
    QStringList markFileSystems(const QStringList &paths);

    // Reads what is queued and hands each event to the sink. false with the reason when a read
    // fails other than by having nothing to read.
    bool readAvailable(TLFSChangeSink &sink, QString *error, const std::atomic<bool> *stop = nullptr);

    // The changes one record gives (a record may carry several merged event bits), for the path
    // already resolved; pure.
    static QList<quint32> changeBits(quint64 mask);

    // The folders whose events the kernel leaves out at the moment (some may have left the
    // kernel's memory, their marks with them); for tests.
    int ignoredFolders() const { return _ignoredFolders; }
    static constexpr int kIgnoredFolders = 8192;
    // How many folders were left out as they were made or moved in, so far: a program making
    // folders is about to fill them, and the sooner the next is left out, the fewer of its events
    // are queued (the reader reads again at once for a while).
    quint64 newFoldersLeftOut() const { return _newFoldersLeftOut; }

private:
    explicit TLFanotifySource(int fd);
    class Batch;
    void deliver(const char *buffer, std::size_t length, TLFSChangeSink &sink);
    // Hands the record's changes to the sink. For a record of a folder moved or removed
    // (folderMoved), answers whether that folder's place matters to the sink (true too when the
    // record's folder cannot be found); true too when a file arrives under a name that matters in
    // a folder whose entries' writes the kernel leaves out; false otherwise.
    bool deliverRecord(const TLFanotifyRecord &record, bool folderMoved, Batch &batch, TLFSChangeSink &sink);

    // A folder found from its handle, whether the sink's filters concern it, the names of the
    // entries that concern them when only some do (TLFSChangeSink::entriesConcerned), and whether
    // the kernel leaves out its entries' writes.
    struct KnownFolder {
        QByteArray path;
        bool concerned = true;
        std::optional<QSet<QByteArray>> names;
        bool writesIgnored = false;
    };

    // The events an ignore mark on a folder leaves out (kEventMask but those of folders, for the
    // folder's entries too).
    static const quint64 kIgnoredInFolders;
    // Asks the kernel to leave out the events of the folder open as fd (and of its entries) but
    // those of folders; true when it does.
    bool ignoreFolder(int fd);
    // Asks the kernel to leave out the writes of the entries of the folder open as fd (a folder
    // leading to a filter's path, whose entries matter only as they come and go); true when it
    // does.
    bool ignoreWritesIn(int fd);
    // Removes every ignore mark.
    void stopIgnoring();

    int _fd;
    bool _canIgnore = true; // false once the kernel refused an ignore mark as unknown
    int _ignoredFolders = 0;
    int _writesIgnoredFolders = 0; // folders whose entries' writes are left out, counted apart
    quint64 _newFoldersLeftOut = 0;
    QHash<quint64, QStringList> _anchors; // file system (f_fsid) -> folders on it that were marked
    QHash<QByteArray, KnownFolder> _knownFolders; // file system and directory handle -> the folder
    std::vector<char> _buffer;
};
