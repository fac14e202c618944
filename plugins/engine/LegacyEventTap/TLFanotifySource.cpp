#include "plugins/engine/LegacyEventTap/TLFanotifySource.h"

#include "plugins/engine/LegacyEventTap/TLEventDescriptor.h"
#include "plugins/engine/LegacyEventTap/TLEventPaths.h"
#include "plugins/engine/LegacyEventTap/TLFanotifyRecords.h"

#include "engine/model/watching/TLFSChange.h"

#include "platform/core/Logger.h"

#include <QFile>
#include <QSet>

#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

const quint64 TLFanotifySource::kEventMask =
    FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR;
const quint64 TLFanotifySource::kIgnoredInFolders = (kEventMask & ~quint64(FAN_ONDIR)) | FAN_EVENT_ON_CHILD;

namespace {

constexpr std::size_t kFanotifyBufferSize = 64 * 1024;
// The folders whose paths are kept from one read to the next; all are forgotten when there are more.
constexpr qsizetype kKnownFolders = 4096;
// AT_HANDLE_FID (Linux 6.5), which older headers lack: the handle fanotify reports.
constexpr int kHandleFid = 0x200;
// Why a handle led nowhere when the folder is simply gone (every anchor answered ESTALE or ENOENT).
const QString kFolderGone = QStringLiteral("its folder no longer exists");

quint64 fsidOf(int fd)
{
    struct statfs info {};
    if (fstatfs(fd, &info) != 0)
        return 0;
    quint64 fsid = 0;
    static_assert(sizeof(info.f_fsid) == sizeof(fsid));
    std::memcpy(&fsid, &info.f_fsid, sizeof fsid);
    return fsid;
}

} // namespace

// What one read needs to turn handles into paths: the anchor folders, opened on the first handle
// the folders already known cannot answer and closed at the end of the read, and the handles that
// led nowhere during this read.
class TLFanotifySource::Batch {
public:
    Batch(TLFanotifySource &source, const TLFSChangeSink &sink)
        : _source(source), _anchors(source._anchors), _known(source._knownFolders), _sink(sink)
    {
    }
    ~Batch()
    {
        if (_openedFd >= 0)
            ::close(_openedFd);
        for (const QList<int> &fds : std::as_const(_open)) {
            for (int fd : fds) {
                if (fd >= 0)
                    ::close(fd);
            }
        }
    }
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // The folder, or one with a null path (with the reason) when the handle no longer leads to a
    // folder reachable from a marked one.
    KnownFolder folder(quint64 fsid, const QByteArray &handle, QString *why)
    {
        const QByteArray key = folderKey(fsid, handle);
        const auto known = _known.constFind(key);
        if (known != _known.cend())
            return *known;
        if (_missing.contains(key)) {
            *why = kFolderGone;
            return KnownFolder();
        }
        KnownFolder found;
        const int fd = resolve(fsid, handle, why, &found.path);
        if (found.path.isNull()) {
            _missing.insert(key);
        } else {
            // A path that is not UTF-8 is left to the record's own check, which logs it.
            QString decoded;
            const bool readable = TLEventPaths::decode(found.path, &decoded);
            found.concerned = !readable || _sink.concernsFolder(decoded);
            if (!found.concerned)
                _source.ignoreFolder(fd);
            else if (readable)
                found.names = _sink.entriesConcerned(decoded);
            if (found.names && onlyFolders(fd, *found.names))
                found.writesIgnored = _source.ignoreWritesIn(fd);
            remember(key, found);
        }
        if (fd >= 0)
            ::close(fd);
        return found;
    }

    // A folder was moved or deleted: any path found so far may name another folder or none, and a
    // folder left out may have come into reach.
    void forgetFolders()
    {
        _known.clear();
        _missing.clear();
        _source.stopIgnoring();
    }

    // A folder named name was made in (or moved into) parent, whose entries' changes do not
    // concern the sink: unless the filters concern the new folder itself (a folder on the way to
    // a filter's path, below one that is not), the kernel is asked at once to leave its events
    // out, before the program that made it has written much there. The folder is opened from its
    // parent without following a link and kept as known, so that the events it had before the
    // mark are dropped on its handle. Nothing is done when it is gone already (its removal or
    // move is heard), is no folder or lies on another file system.
    void leaveOutNewFolder(quint64 fsid, const QByteArray &parentHandle, const KnownFolder &parent, const QByteArray &name)
    {
        if (!_source._canIgnore)
            return;
        const QByteArray raw = TLEventPaths::join(parent.path, name);
        QString path;
        if (!TLEventPaths::decode(raw, &path) || _sink.concernsFolder(path))
            return;
        const int at = openByHandle(fsid, parentHandle);
        if (at < 0)
            return;
        const int fd = ::openat(at, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return;
        if (fsidOf(fd) == fsid && _source.ignoreFolder(fd)) {
            ++_source._newFoldersLeftOut;
            const QByteArray key = handleKey(fsid, fd);
            if (!key.isNull())
                remember(key, KnownFolder{raw, false, std::nullopt, false});
        }
        ::close(fd);
    }

private:
    // Whether each of the names in the folder open as fd is a folder or nothing.
    static bool onlyFolders(int fd, const QSet<QByteArray> &names)
    {
        if (fd < 0)
            return false;
        for (const QByteArray &name : names) {
            if (name == ".")
                continue;
            struct stat info {};
            if (::fstatat(fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? !S_ISDIR(info.st_mode) : errno != ENOENT)
                return false;
        }
        return true;
    }

    // The key a folder is known by: its file system and its handle as fanotify reports it.
    static QByteArray folderKey(quint64 fsid, const QByteArray &handle)
    {
        QByteArray key(reinterpret_cast<const char *>(&fsid), int(sizeof fsid));
        key += handle;
        return key;
    }

    // Keeps a folder found; all are forgotten when there are too many.
    void remember(const QByteArray &key, const KnownFolder &folder)
    {
        if (_known.size() >= kKnownFolders)
            _known.clear();
        _known.insert(key, folder);
    }

    // The key the folder open as fd is known by (its file system and handle, as fanotify reports
    // them); null when the kernel gives no handle.
    static QByteArray handleKey(quint64 fsid, int fd)
    {
        std::array<char, sizeof(file_handle) + MAX_HANDLE_SZ> storage {};
        auto *handle = reinterpret_cast<file_handle *>(storage.data());
        int mountId = 0;
        handle->handle_bytes = MAX_HANDLE_SZ;
        // The kind of handle fanotify reports; kernels before 6.5 know only the exportable kind,
        // the same on the file systems they can watch.
        int made = ::name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH | kHandleFid);
        if (made != 0 && errno == EINVAL) {
            handle->handle_bytes = MAX_HANDLE_SZ;
            made = ::name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH);
        }
        if (made != 0)
            return QByteArray();
        return folderKey(fsid, QByteArray::fromRawData(storage.data(), int(sizeof(file_handle) + handle->handle_bytes)));
    }

    // A descriptor (O_PATH) of the folder the handle names, wherever it is; -1 when it cannot be
    // opened. The last one opened is kept until the end of the read: the folders made one after
    // the other by one program are mostly made in the same folder.
    int openByHandle(quint64 fsid, const QByteArray &handle)
    {
        const QByteArray key = folderKey(fsid, handle);
        if (_openedFd >= 0 && _openedKey == key)
            return _openedFd;
        if (_openedFd >= 0)
            ::close(_openedFd);
        _openedFd = -1;
        _openedKey = key;
        const int count = int(_anchors.value(fsid).size());
        for (int index = 0; index < count && _openedFd < 0; ++index) {
            const int mount = anchor(fsid, index);
            if (mount < 0)
                continue;
            QByteArray copy = handle;
            _openedFd = open_by_handle_at(mount, reinterpret_cast<file_handle *>(copy.data()), O_PATH | O_CLOEXEC);
        }
        return _openedFd;
    }

    // The descriptor of the fsid's index-th anchor, opened on first use; -1 when it cannot be.
    int anchor(quint64 fsid, int index)
    {
        QList<int> &opened = _open[fsid];
        const QStringList anchors = _anchors.value(fsid);
        while (opened.size() <= index && opened.size() < anchors.size())
            opened.append(::open(QFile::encodeName(anchors.at(opened.size())).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        return index < opened.size() ? opened.at(index) : -1;
    }

    // The folder's descriptor (O_PATH), with its path in *path; -1 and a null path when it cannot
    // be found.
    int resolve(quint64 fsid, const QByteArray &handle, QString *why, QByteArray *path)
    {
        const int count = int(_anchors.value(fsid).size());
        *why = count == 0 ? QStringLiteral("its file system is not marked") : kFolderGone;
        for (int index = 0; index < count; ++index) {
            const int mount = anchor(fsid, index);
            if (mount < 0)
                continue;
            // open_by_handle_at takes a non-const handle; the copy is this call's own.
            QByteArray copy = handle;
            const int fd = open_by_handle_at(mount, reinterpret_cast<file_handle *>(copy.data()), O_PATH | O_CLOEXEC);
            if (fd < 0) {
                if (errno != ESTALE && errno != ENOENT)
                    *why = QStringLiteral("its handle cannot be opened: ") + QString::fromLocal8Bit(strerror(errno));
                continue;
            }
            const QByteArray found = TLEventPaths::descriptorPath(fd);
            // Through a bind mount a folder outside it reads as a path that is not its own: the
            // path must lead back to the same folder.
            if (!found.isNull() && TLEventPaths::sameItem(found, fd)) {
                *path = found;
                return fd;
            }
            ::close(fd);
        }
        *path = QByteArray();
        return -1;
    }

    TLFanotifySource &_source;
    const QHash<quint64, QStringList> &_anchors;
    QHash<QByteArray, KnownFolder> &_known;
    const TLFSChangeSink &_sink;
    QHash<quint64, QList<int>> _open;
    QSet<QByteArray> _missing;
    QByteArray _openedKey; // the folder open as _openedFd
    int _openedFd = -1;
};

TLFanotifySource::TLFanotifySource(int fd) : _fd(fd), _buffer(std::max(kFanotifyBufferSize, TLFanotifyRecords::largestRecordSize()))
{
}

TLFanotifySource::~TLFanotifySource()
{
    ::close(_fd);
}

std::unique_ptr<TLFanotifySource> TLFanotifySource::open(QString *error)
{
    const int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    if (fd < 0) {
        if (error)
            *error = TLEventPaths::callFailure("fanotify_init", errno);
        return nullptr;
    }
    return std::unique_ptr<TLFanotifySource>(new TLFanotifySource(fd));
}

bool TLFanotifySource::ignoreFolder(int fd)
{
    if (!_canIgnore || fd < 0)
        return false;
    if (_ignoredFolders >= kIgnoredFolders) {
        // The folders dropped from here on are found again, and left out again, at their next event.
        stopIgnoring();
        _knownFolders.clear();
    }
    // The events of the folder's entries that are not folders, and its own but those of a folder
    // (its sub-folders made, moved and removed, its own attributes: a sub-folder made there is
    // left out in turn as soon as it is read); kept when the folder is written. Evictable: the
    // mark does not keep the folder in the kernel's memory, and goes with it (its next event
    // finds it and leaves it out again).
    if (fanotify_mark(_fd, FAN_MARK_ADD | FAN_MARK_IGNORE_SURV | FAN_MARK_ONLYDIR | FAN_MARK_EVICTABLE,
                      kIgnoredInFolders, fd, ".")
        == 0) {
        ++_ignoredFolders;
        return true;
    }
    if (errno == EINVAL) {
        _canIgnore = false;
        KLOG_INFO(QStringLiteral("The kernel cannot leave out the events of folders no filter concerns (%1); they are dropped as they are read")
                      .arg(TLEventPaths::callFailure("fanotify_mark", errno)));
    }
    return false;
}

bool TLFanotifySource::ignoreWritesIn(int fd)
{
    if (!_canIgnore || fd < 0)
        return false;
    if (_writesIgnoredFolders >= kIgnoredFolders) {
        stopIgnoring();
        _knownFolders.clear();
    }
    if (fanotify_mark(_fd, FAN_MARK_ADD | FAN_MARK_IGNORE_SURV | FAN_MARK_ONLYDIR | FAN_MARK_EVICTABLE,
                      FAN_MODIFY | FAN_CLOSE_WRITE | FAN_EVENT_ON_CHILD, fd, ".")
        == 0) {
        ++_writesIgnoredFolders;
        return true;
    }
    if (errno == EINVAL)
        _canIgnore = false;
    return false;
}

void TLFanotifySource::stopIgnoring()
{
    if (_ignoredFolders == 0 && _writesIgnoredFolders == 0)
        return;
    // Only ignore marks are set on single folders: flushing those removes them all.
    if (fanotify_mark(_fd, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr) != 0)
        KLOG_ERROR(TLEventPaths::callFailure("fanotify_mark", errno));
    _ignoredFolders = 0;
    _writesIgnoredFolders = 0;
}

QStringList TLFanotifySource::markFileSystems(const QStringList &paths)
{
    // What the filters concern may change with them.
    stopIgnoring();
    QStringList refused;
    QHash<quint64, QStringList> anchors;
    for (const QString &path : paths) {
        const QString anchor = TLEventPaths::nearestExistingFolder(path);
        const int fd = ::open(QFile::encodeName(anchor).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            KLOG_INFO(QStringLiteral("Cannot open \"%1\" to watch its file system: %2").arg(anchor, QString::fromLocal8Bit(strerror(errno))));
            refused.append(path);
            continue;
        }
        const quint64 fsid = fsidOf(fd);
        if (fanotify_mark(_fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kEventMask, fd, nullptr) != 0) {
            KLOG_INFO(QStringLiteral("The file system of \"%1\" cannot be watched whole (%2); its folders are watched one by one")
                          .arg(anchor, TLEventPaths::callFailure("fanotify_mark", errno)));
            refused.append(path);
        } else {
            // The top of the folder's mount, which reaches every folder of the mount, then the
            // folder itself (through a bind mount the top may not reach it).
            for (const QString &candidate : {TLEventPaths::mountTop(anchor), anchor}) {
                if (!anchors[fsid].contains(candidate))
                    anchors[fsid].append(candidate);
            }
        }
        ::close(fd);
    }
    // A file system no watched path holds any more: its events would only be read and thrown away.
    for (auto old = _anchors.cbegin(); old != _anchors.cend(); ++old) {
        if (anchors.contains(old.key()))
            continue;
        for (const QString &anchor : old.value()) {
            if (fanotify_mark(_fd, FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, kEventMask, AT_FDCWD,
                              QFile::encodeName(anchor).constData()) == 0)
                break;
        }
    }
    _anchors = anchors;
    // A path found through a mark that is gone, or before a mount changed, may not hold.
    _knownFolders.clear();
    return refused;
}

bool TLFanotifySource::readAvailable(TLFSChangeSink &sink, QString *error, const std::atomic<bool> *stop)
{
    return TLEventDescriptor::drain(
        _fd, _buffer, [this, &sink](const char *bytes, std::size_t length) { deliver(bytes, length, sink); }, error, stop);
}

QList<quint32> TLFanotifySource::changeBits(quint64 mask)
{
    QList<quint32> bits;
    if (mask & FAN_CREATE)
        bits.append((mask & FAN_ONDIR) ? TLFSEvent_CreateDir : TLFSEvent_CreateFile);
    if (mask & FAN_DELETE)
        bits.append(TLFSEvent_Delete);
    if (mask & (FAN_MOVED_FROM | FAN_MOVED_TO))
        bits.append(TLFSEvent_Rename);
    if (mask & (FAN_MODIFY | FAN_CLOSE_WRITE))
        bits.append(TLFSEvent_ContentModified);
    if (mask & FAN_ATTRIB)
        bits.append(TLFSEvent_StatChanged);
    return bits;
}

void TLFanotifySource::deliver(const char *buffer, std::size_t length, TLFSChangeSink &sink)
{
    const TLFanotifyRecords parsed = TLFanotifyRecords::parse(buffer, length);
    for (int fd : parsed.descriptors)
        ::close(fd);
    Batch batch(*this, sink);
    for (const TLFanotifyRecord &record : parsed.records) {
        // A folder moved or deleted changes the path of everything below it, on this file system
        // and on those mounted below it: the paths found before are forgotten (after this
        // record's own folder, the parent, which keeps its path), and the folders left out may
        // have come into reach. Only when the moved folder's place matters to the filters, though
        // (one they concern, or one leading to their paths, at either end of a move): only the
        // paths of concerned folders are ever used, and other programs make and remove folders
        // all the time (temporary folders beside a plan's folder, say).
        const bool folderMoved = (record.mask & FAN_ONDIR) && (record.mask & (FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO));
        if (deliverRecord(record, folderMoved, batch, sink))
            batch.forgetFolders();
    }
    if (parsed.dropped) {
        // The moves among the lost events are unknown.
        batch.forgetFolders();
        sink.eventsDropped(parsed.problem);
    }
}

bool TLFanotifySource::deliverRecord(const TLFanotifyRecord &record, bool folderMoved, Batch &batch, TLFSChangeSink &sink)
{
    QString why;
    const KnownFolder known = batch.folder(record.fsid, record.handle, &why);
    if (known.path.isNull()) {
        KLOG_DEBUG(QStringLiteral("Skipped an event on \"%1\": %2").arg(QString::fromUtf8(record.name), why));
        // A folder that is gone took everything below it along: no folder that still exists had
        // its path through it (a folder moved out of it first is heard where it arrived). A folder
        // that cannot be found for another reason might be anywhere.
        return folderMoved && why != kFolderGone;
    }
    // An entry of a folder the filters do not concern, or of a folder leading to a filter's path
    // that is not on the way: nothing to make of it but a new folder to leave out.
    const bool entryConcerned = known.concerned && (!known.names || known.names->contains(record.name));
    const bool folderArrived = (record.mask & FAN_ONDIR) && (record.mask & (FAN_CREATE | FAN_MOVED_TO));
    if (!entryConcerned && !folderMoved) {
        if (folderArrived)
            batch.leaveOutNewFolder(record.fsid, record.handle, known, record.name);
        return false;
    }
    // A file arriving where a folder leading to a filter's path may be: its writes must be heard,
    // which the folder's ignore mark for writes would keep out.
    const bool fileArrived = known.writesIgnored && !(record.mask & FAN_ONDIR) && (record.mask & (FAN_CREATE | FAN_MOVED_TO))
                             && known.names->contains(record.name);
    const QByteArray &folder = known.path;
    const QByteArray raw = record.name == "." ? folder : TLEventPaths::join(folder, record.name);
    QString path;
    const bool decoded = TLEventPaths::decode(raw, &path);
    // A moved folder whose path cannot be read might be anywhere.
    const bool placeMatters = folderMoved && (!decoded || sink.concernsMovedFolder(path));
    // A folder moved in from elsewhere, out of the filters' reach here too.
    if (folderArrived && !entryConcerned && !placeMatters)
        batch.leaveOutNewFolder(record.fsid, record.handle, known, record.name);
    if (!known.concerned)
        return placeMatters;
    if (!decoded) {
        KLOG_DEBUG(QStringLiteral("Skipped an event on a path that is not valid UTF-8: ") + TLEventPaths::escaped(raw));
        return placeMatters;
    }
    for (quint32 bit : changeBits(record.mask))
        sink.changeDetected(bit, path);
    return placeMatters || fileArrived;
}
