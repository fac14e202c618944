/*
 * Turns inotify records into path changes for the sink, while keeping a table of watches in step
 * with the folders they stand for. setRoots stores the roots and rebuild derives the watches from
 * them. readAvailable parses each read and passes it to deliver, which handles the records in
 * order and rebuilds as soon as one has touched the way to a root. Handling a record also edits
 * the table: new folders are walked, moved ones renamed or forgotten. The first half of a move is
 * held, across reads if need be, until its second half comes or it is ended as a move out.
 */
#include "plugins/engine/LegacyEventTap/TLInotifySource.h"

#include "plugins/engine/LegacyEventTap/TLEventDescriptor.h"
#include "plugins/engine/LegacyEventTap/TLEventPaths.h"
#include "plugins/engine/LegacyEventTap/TLInotifyRecords.h"

#include "engine/model/watching/TLFSChange.h"

#include "platform/core/Logger.h"

#include <QFile>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Folders whose entries are reported.
constexpr quint32 kFullMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                              IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// A root's ancestors: only entries coming and going matter.
constexpr quint32 kAncestorMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr quint32 kEntryComesOrGoes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::size_t kInotifyBufferSize = 64 * 1024;

// Uses lstat, so a symbolic link to a folder does not count as one, in line with IN_DONT_FOLLOW in
// the masks. A path that cannot be examined counts as no folder.
bool isFolder(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The file system's root already ends in a slash: "/" and "srv" give "/srv", not "//srv".
QString joined(const QString &folder, const QString &name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

// Compares whole components: "/a/bc" starts with "/a/b" but is not below it, as the next character
// is no slash. A folder that itself ends in a slash needs no further separator.
bool isAtOrBelow(const QString &path, const QString &folder)
{
    return path == folder || (path.startsWith(folder) && path.size() > folder.size() &&
                              (folder.endsWith(u'/') || path.at(folder.size()) == u'/'));
}

} // namespace

// The kernel gives one descriptor per folder, so a second put for it means another role or a newer
// path. Roles only add up here, and the latest path wins.
void TLInotifySource::Table::put(int wd, const Watch &watch)
{
    auto existing = watches.find(wd);
    if (existing == watches.end()) {
        watches.insert(wd, watch);
        byPath.insert(watch.path, wd);
        return;
    }
    if (existing->path != watch.path) {
        // The old path may already belong to another descriptor, whose entry must stay.
        if (byPath.value(existing->path, -1) == wd)
            byPath.remove(existing->path);
        existing->path = watch.path;
        byPath.insert(watch.path, wd);
    }
    existing->full |= watch.full;
    existing->recurse |= watch.recurse;
    existing->guarded.unite(watch.guarded);
}

void TLInotifySource::Table::erase(int wd)
{
    // An unknown descriptor is normal: after inotify_rm_watch the kernel still sends IN_IGNORED
    // for a watch the table has already dropped.
    const auto existing = watches.constFind(wd);
    if (existing == watches.cend())
        return;
    if (byPath.value(existing->path, -1) == wd)
        byPath.remove(existing->path);
    watches.erase(existing);
}

TLInotifySource::TLInotifySource(int fd) : _fd(fd), _buffer(std::max(kInotifyBufferSize, TLInotifyRecords::largestRecordSize()))
{
}

TLInotifySource::~TLInotifySource()
{
    ::close(_fd);
}

std::unique_ptr<TLInotifySource> TLInotifySource::open(QString *error)
{
    // Non-blocking, so that reading until nothing is left ends instead of waiting for the next
    // event.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = TLEventPaths::callFailure("inotify_init1", errno);
        return nullptr;
    }
    return std::unique_ptr<TLInotifySource>(new TLInotifySource(fd));
}

void TLInotifySource::setRoots(const QList<TLInotifyRoot> &roots, TLFSChangeSink &sink)
{
    if (roots == _roots)
        return;
    _roots = roots;
    rebuild(sink, false, false);
}

bool TLInotifySource::isRoot(const QString &path) const
{
    for (const TLInotifyRoot &root : _roots) {
        if (root.path == path)
            return true;
    }
    return false;
}

int TLInotifySource::addWatch(const QString &path, quint32 mask, TLFSChangeSink &sink)
{
    const int wd = inotify_add_watch(_fd, QFile::encodeName(path).constData(), mask);
    if (wd >= 0)
        return wd;
    // Copied at once, because later calls may overwrite errno.
    const int error = errno;
    if (error == ENOSPC) {
        // This flag stops the current walk and is cleared for later ones, while
        // _outOfWatchesLogged stays set: the log gets one error, the sink is told at each
        // shortage.
        _outOfWatches = true;
        if (!_outOfWatchesLogged) {
            _outOfWatchesLogged = true;
            KLOG_ERROR(QStringLiteral("Out of inotify watches (fs.inotify.max_user_watches): \"%1\" and folders after it "
                                      "are not watched")
                           .arg(path));
        }
        // The errors left out of the log below are those of a path that vanished or is no real
        // folder, which can happen at any time between finding a folder and watching it.
        sink.eventsDropped(QStringLiteral("out of inotify watches at \"%1\"").arg(path));
    } else if (error != ENOENT && error != ENOTDIR && error != ELOOP) {
        KLOG_DEBUG(QStringLiteral("Folder \"%1\" not watched: %2").arg(path, TLEventPaths::callFailure("inotify_add_watch", error)));
    }
    return -1;
}

// Each folder is watched before its entries are listed, so an entry made meanwhile is caught by
// the listing, by an event or by both; the sink may thus hear of it twice. The reverse order would
// leave a gap.
bool TLInotifySource::addTree(const QString &path, Table &table, TLFSChangeSink &sink, bool report)
{
    QStringList pending{path};
    while (!pending.isEmpty()) {
        const QString folder = pending.takeLast();
        const int wd = addWatch(folder, kFullMask, sink);
        if (wd < 0) {
            // A shortage of watches ends the whole walk; any other failure skips only this folder
            // and what lies below it.
            if (_outOfWatches)
                return false;
            continue;
        }
        table.put(wd, Watch{folder, true, true, {}});
        DIR *dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            continue;
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            QString name;
            if (!TLEventPaths::decode(QByteArray(entry->d_name), &name)) {
                KLOG_DEBUG(QStringLiteral("Skipped an item whose name is not valid UTF-8 in ") + folder + QStringLiteral(": ") +
                           TLEventPaths::escaped(QByteArray(entry->d_name)));
                continue;
            }
            const QString child = joined(folder, name);
            bool childIsFolder = entry->d_type == DT_DIR;
            // Some file systems do not give the entry's type; only then is the extra lstat needed.
            // Links are not folders here, so the walk cannot circle through them.
            if (entry->d_type == DT_UNKNOWN)
                childIsFolder = isFolder(child);
            if (report)
                sink.changeDetected(childIsFolder ? TLFSEvent_CreateDir : TLFSEvent_CreateFile, child);
            if (childIsFolder)
                pending.append(child);
        }
        ::closedir(dir);
    }
    return true;
}

// Collects the wanted folders from the roots, fills a new table, then removes the watches that
// table lacks. The old table must stay untouched until the end, as it tells which trees still
// stand.
void TLInotifySource::rebuild(TLFSChangeSink &sink, bool reportNewRoots, bool rewalk)
{
    _rebuildNeeded = false;
    _outOfWatches = false;
    // What each ancestor guards and which folders are watched alone.
    QHash<QString, Watch> wanted;
    QStringList trees;
    for (const TLInotifyRoot &root : std::as_const(_roots)) {
        const QStringList components = root.path.split(u'/', Qt::SkipEmptyParts);
        QString ancestor = QStringLiteral("/");
        bool reachable = true;
        // For the root "/srv/data", "/" guards "srv" and "/srv" guards "data". If "/srv" does not
        // exist, the loop stops with "/" guarding "srv", so that its creation sets off the next
        // rebuild.
        for (const QString &component : components) {
            if (!isFolder(ancestor)) {
                reachable = false;
                break;
            }
            Watch &guard = wanted[ancestor];
            guard.path = ancestor;
            guard.guarded.insert(component);
            ancestor = joined(ancestor, component);
        }
        if (!reachable || !isFolder(ancestor))
            continue;
        if (root.tree) {
            trees.append(ancestor);
        } else {
            Watch &alone = wanted[ancestor];
            alone.path = ancestor;
            alone.full = true;
        }
    }

    Table table;
    for (const QString &tree : std::as_const(trees)) {
        if (_outOfWatches)
            break;
        // The folder watched under this path before, if it is still the same folder (watching it
        // again answers the same descriptor).
        const int known = _table.byPath.value(tree, -1);
        // The recurse test comes first, so a folder that was only watched alone or as an ancestor
        // is walked like a new one.
        const bool sameFolder = known >= 0 && _table.watches.value(known).recurse && addWatch(tree, kFullMask, sink) == known;
        if (sameFolder && !rewalk) {
            // Its tree's watches stand.
            for (auto it = _table.watches.cbegin(); it != _table.watches.cend(); ++it) {
                // Copied without guarded names, which may be out of date; the loop over wanted
                // below puts the current ones back.
                if (it->recurse && isAtOrBelow(it->path, tree))
                    table.put(it.key(), Watch{it->path, true, true, {}});
            }
            continue;
        }
        // A root that appears (or was replaced by another folder) is reported as made, with what it
        // holds already, as it would have been had its parent been watched whole.
        const bool appeared = reportNewRoots && !sameFolder;
        if (appeared)
            sink.changeDetected(TLFSEvent_CreateDir, tree);
        addTree(tree, table, sink, appeared);
    }
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
        const int present = table.byPath.value(it.key(), -1);
        // Watching a folder again replaces its mask, so asking with kAncestorMask for one inside a
        // tree would silence its other events. A watch that already covers the need only has the
        // new role merged in.
        if (present >= 0 && (table.watches.value(present).full || !it->full)) {
            table.put(present, *it);
            continue;
        }
        const int wd = addWatch(it.key(), it->full ? kFullMask : kAncestorMask, sink);
        if (wd >= 0)
            table.put(wd, *it);
    }
    // Done last and by descriptor, so a folder found in both tables keeps its watch without a gap.
    for (auto it = _table.watches.cbegin(); it != _table.watches.cend(); ++it) {
        if (!table.watches.contains(it.key()))
            inotify_rm_watch(_fd, it.key());
    }
    _table = table;
}

// The descriptors are gathered first, because erasing changes the hash being walked.
void TLInotifySource::forgetTree(const QString &path)
{
    QList<int> gone;
    for (auto it = _table.watches.cbegin(); it != _table.watches.cend(); ++it) {
        if (isAtOrBelow(it->path, path)) {
            gone.append(it.key());
            // The folder may also have been on the way to another root, whose guards must then be
            // worked out again.
            if (!it->guarded.isEmpty())
                _rebuildNeeded = true;
        }
    }
    for (int wd : gone) {
        inotify_rm_watch(_fd, wd);
        _table.erase(wd);
    }
}

// A watch follows the folder and not its name, so a move inside the trees needs new paths only:
// from "/a/old" to "/a/new", the watch on "/a/old/x" becomes "/a/new" plus "/x".
void TLInotifySource::renameTree(const QString &from, const QString &to)
{
    QList<int> moved;
    for (auto it = _table.watches.cbegin(); it != _table.watches.cend(); ++it) {
        if (isAtOrBelow(it->path, from))
            moved.append(it.key());
    }
    for (int wd : moved) {
        Watch watch = _table.watches.value(wd);
        _table.erase(wd);
        watch.path = to + watch.path.mid(from.size());
        _table.put(wd, watch);
    }
}

// Reports the held half with its old path alone. The watches of a folder from a tree are dropped,
// since they would go on reporting its contents under paths that no longer hold.
void TLInotifySource::flushPendingMove(TLFSChangeSink &sink)
{
    if (!_pendingMove)
        return;
    const PendingMove move = *_pendingMove;
    _pendingMove.reset();
    sink.changeDetected(TLFSEvent_Rename, move.path);
    if (move.folder && move.fromTree)
        forgetTree(move.path);
}

void TLInotifySource::handle(const TLInotifyRecord &record, TLFSChangeSink &sink)
{
    if (record.mask & IN_IGNORED) {
        _table.erase(record.wd);
        return;
    }
    // The kernel drops the watches of an unmounted file system itself; the rebuild then looks at
    // what the roots' paths hold now.
    if (record.mask & IN_UNMOUNT) {
        _rebuildNeeded = true;
        return;
    }
    // Records queued before a watch was removed can still arrive, and without a path they mean
    // nothing.
    const auto found = _table.watches.constFind(record.wd);
    if (found == _table.watches.cend())
        return;
    // A copy, because the calls below may insert, erase or rename entries of the table while its
    // path and roles are still needed.
    const Watch watch = *found;
    QString name;
    if (!TLEventPaths::decode(record.name, &name)) {
        KLOG_DEBUG(QStringLiteral("Skipped an event on a path that is not valid UTF-8 in ") + watch.path +
                   QStringLiteral(": ") + TLEventPaths::escaped(record.name));
        return;
    }
    const bool isFolderEvent = record.mask & IN_ISDIR;
    if (name.isEmpty()) {
        // The watched folder itself.
        if ((record.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && isRoot(watch.path))
            _rebuildNeeded = true;
        // Of the folder's own events only this one is reported here; its deletion or move comes by
        // name from the watch on its parent.
        if (watch.full && (record.mask & IN_ATTRIB))
            sink.changeDetected(TLFSEvent_StatChanged, watch.path);
        return;
    }
    const QString path = joined(watch.path, name);
    // A write or an attribute change on a guarded entry leaves the way to the root as it was, so
    // it calls for no rebuild.
    const bool guarded = watch.guarded.contains(name) && (record.mask & kEntryComesOrGoes);
    if (guarded)
        _rebuildNeeded = true;
    if (!watch.full) {
        // A root's ancestor: only the way to the root matters.
        if (!guarded)
            return;
        if (record.mask & IN_CREATE)
            sink.changeDetected(isFolderEvent ? TLFSEvent_CreateDir : TLFSEvent_CreateFile, path);
        if (record.mask & IN_DELETE)
            sink.changeDetected(TLFSEvent_Delete, path);
        if (record.mask & (IN_MOVED_FROM | IN_MOVED_TO))
            sink.changeDetected(TLFSEvent_Rename, path);
        return;
    }
    if (record.mask & IN_CREATE) {
        sink.changeDetected(isFolderEvent ? TLFSEvent_CreateDir : TLFSEvent_CreateFile, path);
        // What the new folder received before its watch existed would never be heard of.
        if (isFolderEvent && watch.recurse) {
            // Cleared so that a shortage in an earlier walk does not end this one at the first
            // folder that has merely vanished.
            _outOfWatches = false;
            addTree(path, _table, sink, true);
        }
    }
    if (record.mask & IN_DELETE)
        sink.changeDetected(TLFSEvent_Delete, path);
    if (record.mask & IN_MOVED_FROM) {
        // Only one half can be held, so an older one is settled before its place is taken.
        flushPendingMove(sink);
        _pendingMove = PendingMove{record.cookie, path, isFolderEvent, watch.recurse};
    }
    if (record.mask & IN_MOVED_TO) {
        if (_pendingMove && _pendingMove->cookie == record.cookie) {
            const PendingMove move = *_pendingMove;
            _pendingMove.reset();
            sink.changeDetected(TLFSEvent_Rename, move.path, path);
            // Both sides decide about the watches: from tree to tree they are renamed, from a tree
            // to a folder watched alone they are dropped, and from a folder watched alone into a
            // tree they are made by a walk. That walk reports no contents, only the rename is
            // told.
            if (isFolderEvent) {
                if (move.fromTree && watch.recurse)
                    renameTree(move.path, path);
                else if (move.fromTree)
                    forgetTree(move.path);
                else if (watch.recurse)
                    addTree(path, _table, sink, false);
            }
        } else {
            // No held half matches, so where the entry came from is unknown and only its new path
            // is reported.
            flushPendingMove(sink);
            sink.changeDetected(TLFSEvent_Rename, path);
            if (isFolderEvent && watch.recurse) {
                _outOfWatches = false;
                addTree(path, _table, sink, false);
            }
        }
    }
    if (record.mask & (IN_MODIFY | IN_CLOSE_WRITE))
        sink.changeDetected(TLFSEvent_ContentModified, path);
    if (record.mask & IN_ATTRIB)
        sink.changeDetected(TLFSEvent_StatChanged, path);
}

void TLInotifySource::deliver(const QList<TLInotifyRecord> &records, TLFSChangeSink &sink)
{
    // The cookies of the second halves of moves in this read.
    QSet<quint32> secondHalves;
    for (const TLInotifyRecord &record : records) {
        if (record.mask & IN_MOVED_TO)
            secondHalves.insert(record.cookie);
    }
    // With a first half of cookie 7, a creation and a second half of cookie 8, the first half is
    // ended before the creation is handled, as 7 is not among the second halves. Had it been the
    // last record, it would be held.
    for (qsizetype i = 0; i < records.size(); ++i) {
        const TLInotifyRecord &record = records.at(i);
        // A first half that ended the last read is completed by this read's first record, or was a
        // move out of the watched trees.
        if (_pendingMove && _pendingMove->leftByARead && !((record.mask & IN_MOVED_TO) && record.cookie == _pendingMove->cookie))
            flushPendingMove(sink);
        handle(record, sink);
        // A first half whose second is not among the records after it is a move out, ended in its
        // place; one that ends the read waits for the next: the kernel queues a move's halves one
        // after the other, and a read may come between them. Taken at once as a move out, its
        // folder's watches would go, and by the time its second half was read the folder may have
        // moved on from the name that half gives, never to be watched again.
        if (_pendingMove && !_pendingMove->leftByARead && (record.mask & IN_MOVED_FROM) && i + 1 < records.size() &&
            !secondHalves.contains(_pendingMove->cookie))
            flushPendingMove(sink);
        // At once, before the records after it: what a root that appeared already holds is then
        // reported in its place among the changes.
        if (_rebuildNeeded)
            rebuild(sink, true, false);
    }
    // From now on the next record read either completes this half or ends it.
    if (_pendingMove)
        _pendingMove->leftByARead = true;
    // The loop leaves the flag cleared, so this serves a read without usable records, after
    // endPendingMove has dropped a guarded folder between reads.
    if (_rebuildNeeded)
        rebuild(sink, true, false);
}

bool TLInotifySource::readAvailable(TLFSChangeSink &sink, QString *error, const std::atomic<bool> *stop)
{
    return TLEventDescriptor::drain(
        _fd, _buffer,
        [this, &sink](const char *bytes, std::size_t length) {
            const TLInotifyRecords parsed = TLInotifyRecords::parse(bytes, length);
            // What could be parsed is delivered before the loss is told. The walk after it reports
            // no folders itself, as the sink already knows that events are missing.
            deliver(parsed.records, sink);
            if (parsed.dropped) {
                sink.eventsDropped(parsed.problem);
                // Folders made meanwhile may have gone unwatched.
                rebuild(sink, false, true);
            }
        },
        error, stop);
}
