/*
 * Matches reported file-system changes against the registered filters and queues the accepted ones
 * until they are taken, one by one or as a list of folders. connect() starts a reader that is
 * given this object as its sink, so changes come back through changeDetected() and losses through
 * eventsDropped(). The concerns functions work from the same filters, but tell which folders and
 * entries could matter before anything happens there. One mutex guards the reader and its
 * settings, another the queue with its folder counts. An overflow empties the queue and raises the
 * dropped-events flag, so a short queue alone does not prove that little happened.
 */
#include "plugins/engine/LegacyEventTap/TLLegacyEventTap.h"

#include "engine/model/base/TLException.h"

#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <QSet>

#include <algorithm>

namespace {

bool sameChange(const TLFSChange &a, const TLFSChange &b)
{
    // The match flags count too: filters may change between two equal events, and the flags decide
    // which folders the change gives.
    return a.event() == b.event() && a.path() == b.path() && a.otherPath() == b.otherPath() &&
           a.pathMatched() == b.pathMatched() && a.otherPathMatched() == b.otherPathMatched();
}

QString parentFolderOf(const QString &path)
{
    return platform::path::stringByDeletingLastPathComponent(path);
}

// The folders a change gives the daemon: those of its matched paths (allChangedPaths).
QStringList foldersOfChange(const TLFSChange &change)
{
    QStringList folders;
    if (change.pathMatched())
        folders << parentFolderOf(change.path());
    if (change.otherPathMatched())
        folders << parentFolderOf(change.otherPath());
    return folders;
}

// Counts each folder of the change in folders (by, 1 or -1), dropping those that reach 0.
void countFolders(QHash<QString, int> &folders, const TLFSChange &change, int by)
{
    // A rename inside one folder with both paths matched names that folder twice, so it adds 2
    // here and takes 2 away later. The count stays right as long as a queued change keeps its
    // flags.
    for (const QString &folder : foldersOfChange(change)) {
        int &count = folders[folder];
        count += by;
        // The reference into the hash is dead after the removal; the next folder looks up its own.
        if (count <= 0)
            folders.remove(folder);
    }
}

} // namespace

TLLegacyEventTap::TLLegacyEventTap() = default;

TLLegacyEventTap::~TLLegacyEventTap()
{
    // The handler holds a bare pointer to the reader, so it goes before the reader does.
    setFiltersChangedHandler({});
    std::lock_guard lock(_connectMutex);
    // Done here rather than left to the members' own destruction: _reader is declared before the
    // queue and its mutex, so these would be destroyed first, while the reader thread could still
    // append to them.
    _reader.reset();
}

bool TLLegacyEventTap::supportsExactMatching() const
{
    return true;
}

void TLLegacyEventTap::setMechanisms(TLFSEventReader::Mechanisms mechanisms)
{
    std::lock_guard lock(_connectMutex);
    _mechanisms = mechanisms;
}

void TLLegacyEventTap::setReaderHeld(bool held)
{
    std::lock_guard lock(_connectMutex);
    // Remembered even without a reader, so that connect() can start one already held.
    _readerHeld.store(held);
    if (_reader)
        _reader->setHeld(held);
}

QString TLLegacyEventTap::mechanismFor(const QString &filterPath) const
{
    std::lock_guard lock(_connectMutex);
    return _reader ? _reader->mechanismFor(filterPath) : QStringLiteral("none");
}

void TLLegacyEventTap::connect()
{
    std::lock_guard lock(_connectMutex);
    if (_reader)
        return;
    TLFSEventReader::Mechanisms mechanisms = _mechanisms;
    // The environment variable wins over what setMechanisms() chose.
    if (qgetenv("HVKESTROVE_FSEVENTS") == "inotify")
        mechanisms = TLFSEventReader::Mechanisms::InotifyOnly;
    auto reader = std::make_unique<TLFSEventReader>(*this, [this] { return filters(); }, mechanisms);
    reader->setHeld(_readerHeld.load());
    // Filters added or removed while the reader starts are taken on its first wake-up.
    TLFSEventReader *following = reader.get();
    // Installed before start(), so a filter change during the start is not missed. The bare
    // pointer stays valid when the reader moves into _reader below, since only its ownership
    // changes.
    setFiltersChangedHandler([following] { following->filtersChanged(); });
    QString failure;
    if (!reader->start(&failure)) {
        // The throw destroys the local reader, so the handler pointing to it must be gone by then.
        // _reader is still null, which lets a later connect() try again.
        setFiltersChangedHandler({});
        const QString reason = QStringLiteral("FSEvents driver open failed: ") + failure;
        KLOG_ERROR(reason);
        throw TLException(QStringLiteral("FSEventsDriverOpenException"), reason);
    }
    _reader = std::move(reader);
}

bool TLLegacyEventTap::filterEvent(quint32 event, const QString &path, const QString &otherPath, bool *pathMatched,
                                   bool *otherPathMatched) const
{
    bool anyPath = false;
    bool anyOtherPath = false;
    bool accepted = false;
    forEachFilter([&](const TLFSEventFilter &filter) {
        if (!filter.wantsEvent(event))
            return true;
        // A missing path must not decide the outcome, so it starts as the neutral value: true when
        // both paths have to match (joined by "and"), false when either is enough (joined by
        // "or").
        bool pathTest = filter.matchBothPaths();
        if (!path.isEmpty()) {
            pathTest = TLFSEventFilter::pathMatches(path, filter.path(), filter.pathMatchingFlags());
            anyPath |= pathTest;
        }
        bool otherPathTest = filter.matchBothPaths();
        if (!otherPath.isEmpty()) {
            otherPathTest = TLFSEventFilter::pathMatches(otherPath, filter.path(), filter.otherPathMatchingFlags());
            anyOtherPath |= otherPathTest;
        }
        accepted |= filter.matchBothPaths() ? (pathTest && otherPathTest) : (pathTest || otherPathTest);
        return !(anyPath && anyOtherPath);
    });
    *pathMatched = anyPath;
    *otherPathMatched = anyOtherPath;
    return accepted;
}

void TLLegacyEventTap::forEachFilterPathRule(const std::function<bool(const QString &path, quint32 matching)> &visit) const
{
    forEachFilter([&](const TLFSEventFilter &filter) {
        if (filter.events() == 0)
            return true;
        QString path = filter.path();
        // Trailing slashes would upset the parent and last-component steps of the callers:
        // "/data/" becomes "/data". The size test keeps "/" itself from becoming empty.
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        for (quint32 matching : {filter.pathMatchingFlags(), filter.otherPathMatchingFlags()}) {
            // False ends the walk over the remaining filters as well as over this filter's second
            // rule.
            if (!visit(path, matching))
                return false;
        }
        return true;
    });
}

bool TLLegacyEventTap::concernsFolder(const QString &folder) const
{
    const auto parentOf = parentFolderOf;
    bool concerned = false;
    forEachFilterPathRule([&](const QString &path, quint32 matching) {
        // The folder's own change, then a change of one of its entries ("folder/name").
        bool matches = TLFSEventFilter::pathMatches(folder, path, matching);
        // For a filter path /home/u/f.txt, the exact rule adds the folder /home/u, which holds the
        // file; the parent rule adds /home, which holds the entry "u".
        switch (matching) {
        case TLPathMatching_Recursive: // an entry at or below the path: the folder is, or holds the path
            matches = matches || parentOf(path) == folder;
            break;
        case TLPathMatching_Exact: // the entry is the path
            matches = matches || parentOf(path) == folder;
            break;
        case TLPathMatching_Parent: // the entry is the folder holding the path
            matches = matches || parentOf(parentOf(path)) == folder;
            break;
        default:
            break;
        }
        // Overwriting is enough: the walk stops at the first match, so a true value is never
        // replaced.
        concerned = matches;
        return !concerned;
    });
    return concerned;
}

std::optional<QSet<QByteArray>> TLLegacyEventTap::entriesConcerned(const QString &folder) const
{
    const auto parentOf = parentFolderOf;
    const auto lastOf = [](const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1).toUtf8(); };
    QSet<QByteArray> names;
    bool any = false;
    forEachFilterPathRule([&](const QString &path, quint32 matching) {
        switch (matching) {
        case TLPathMatching_Recursive:
            // With a recursive filter on /home/u/Documents, the folder /home/u yields the entry
            // "Documents", while a folder inside Documents makes every entry count.
            if (TLFSEventFilter::pathMatches(folder, path, matching))
                any = true;
            else if (path != u"/" && parentOf(path) == folder)
                names.insert(lastOf(path));
            break;
        case TLPathMatching_Exact:
            // "/" is no entry of a folder, and lastOf() would give it an empty name.
            if (path == folder)
                names.insert(QByteArrayLiteral("."));
            else if (path != u"/" && parentOf(path) == folder)
                names.insert(lastOf(path));
            break;
        case TLPathMatching_Parent: {
            // For /home/u/f.txt the watched entry is /home/u: asked about that folder the answer
            // is ".", asked about /home it is "u".
            const QString parent = parentOf(path);
            if (parent == folder)
                names.insert(QByteArrayLiteral("."));
            else if (parent != u"/" && parentOf(parent) == folder)
                names.insert(lastOf(parent));
            break;
        }
        default: // any path
            any = true;
            break;
        }
        return !any;
    });
    if (any)
        return std::nullopt;
    // An empty set means that no entry matters, the opposite of the null result above.
    return names;
}

bool TLLegacyEventTap::concernsMovedFolder(const QString &folder) const
{
    if (concernsFolder(folder))
        return true;
    bool leads = false;
    forEachFilter([&](const TLFSEventFilter &filter) {
        // The arguments are swapped on purpose: the filter's path is tested against the folder as
        // a recursive rule, so moving /home concerns a filter on /home/u/f.txt.
        leads = filter.events() != 0 && TLFSEventFilter::pathMatches(filter.path(), folder, TLPathMatching_Recursive);
        return !leads;
    });
    return leads;
}

void TLLegacyEventTap::changeDetected(quint32 event, const QString &path, const QString &otherPath)
{
    bool pathMatched = false;
    bool otherPathMatched = false;
    // The filters are consulted before the queue lock is taken, so the two locks are not nested
    // here.
    if (event == 0 || !filterEvent(event, path, otherPath, &pathMatched, &otherPathMatched))
        return;
    TLFSChange change(event, path, otherPath);
    change.setPathMatched(pathMatched);
    change.setOtherPathMatched(otherPathMatched);
    bool overflowed = false;
    {
        std::lock_guard lock(_detectedChangesMutex);
        // Only the newest queued change is compared; an equal one further back does not stop this
        // one from being queued.
        if (!_detectedChanges.isEmpty() && sameChange(_detectedChanges.constLast(), change))
            return;
        if (_detectedChanges.size() >= kQueueCapacity) {
            // Full: a change in folders the queue names already adds nothing the daemon acts on.
            if (!_queuedFolders) {
                _queuedFolders.emplace();
                for (const TLFSChange &queued : std::as_const(_detectedChanges))
                    countFolders(*_queuedFolders, queued, 1);
            }
            // Every matched folder must be queued already. A move from a known folder to a new one
            // still overflows when both paths matched.
            const QStringList folders = foldersOfChange(change);
            if (std::all_of(folders.cbegin(), folders.cend(),
                            [this](const QString &folder) { return _queuedFolders->contains(folder); }))
                return;
            // The new change is then queued alone, and the counts are not rebuilt until the queue
            // fills again.
            _detectedChanges.clear();
            _queuedFolders.reset();
            overflowed = true;
        }
        _detectedChanges.append(change);
        if (_queuedFolders)
            countFolders(*_queuedFolders, change, 1);
    }
    if (overflowed)
        eventsDropped(QStringLiteral("more than %1 changes were waiting").arg(kQueueCapacity));
}

void TLLegacyEventTap::eventsDropped(const QString &problem)
{
    // Logged when the flag goes up; until the daemon takes it down again, more losses tell it
    // nothing new.
    const bool news = !droppedEvents();
    setDroppedEvents();
    if (news) {
        KLOG_WARN(QStringLiteral("Detected dropped events"));
        KLOG_INFO(QStringLiteral("Events were lost: ") + problem);
    } else {
        KLOG_DEBUG(QStringLiteral("Events were lost: ") + problem);
    }
}

std::optional<TLFSChange> TLLegacyEventTap::nextChange()
{
    std::lock_guard lock(_detectedChangesMutex);
    if (_detectedChanges.isEmpty())
        return std::nullopt;
    _crtChange = _detectedChanges.takeFirst();
    // Keeps the counts equal to the queue; otherwise a folder whose last change was taken would
    // still pass for queued, and a new change there would be discarded.
    if (_queuedFolders)
        countFolders(*_queuedFolders, *_crtChange, -1);
    return _crtChange;
}

std::optional<QStringList> TLLegacyEventTap::allChangedPaths(bool clear)
{
    QStringList folders;
    QSet<QString> seen;
    auto add = [&folders, &seen](const QString &path) {
        const QString folder = platform::path::stringByDeletingLastPathComponent(path);
        if (!seen.contains(folder)) {
            seen.insert(folder);
            folders.append(folder);
        }
    };
    std::lock_guard lock(_detectedChangesMutex);
    for (const TLFSChange &change : std::as_const(_detectedChanges)) {
        if (change.pathMatched())
            add(change.path());
        if (change.otherPathMatched())
            add(change.otherPath());
    }
    // Emptied under the same lock as the listing, so no change can arrive in between and be
    // cleared without being listed.
    if (clear) {
        _detectedChanges.clear();
        _queuedFolders.reset();
    }
    return folders;
}
