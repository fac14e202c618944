/*
 * Keeps the albums, photos and tags of a photo library's album data file in memory and reads them
 * again when the file changes. Setting the path does the first read and starts a monitor thread,
 * which watches the file's folder, compares modification times, reloads on a difference and then
 * posts a notification. _albumsLock guards the tables shared by that thread and the callers.
 * Lookups hand out copies, so a result stays usable after a reload, though it may be out of date.
 */
#include "engine/model/photos/TLiPhotoAlbumProvider.h"

#include "engine/model/base/TLPropertyListValues.h"
#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PathAlgebra.h"
#include "platform/core/ThreadPriority.h"
#include "platform/plist/PropertyList.h"

#include <QDateTime>

#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Albums numbered above this are the photo application's own and never listed.
constexpr qint64 kLastListedAlbumId = 999000;
// The monitor wakes at least this often even when nothing happens.
constexpr int kMonitorSliceMilliseconds = 5000;
// What changes in the library folder are worth a look at the album data file's time: entries
// made, removed, renamed in or out, written and closed, or their times changed, and the
// folder itself going away.
constexpr uint32_t kLibraryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB
                                    | IN_DELETE_SELF | IN_MOVE_SELF;

// Two missing times count as equal, while one missing time differs from any real one. Nanoseconds
// are compared too, so two writes within the same second can be told apart.
bool sameTime(const std::optional<timespec> &a, const std::optional<timespec> &b)
{
    if (!a || !b)
        return a.has_value() == b.has_value();
    return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

// Empties the inotify queue; answers whether any event was waiting.
bool drainLibraryEvents(int fd)
{
    // The events' contents are thrown away, but the buffer must still have room for an event with
    // its file name, or the read would fail.
    alignas(inotify_event) char buffer[16 * 1024];
    bool any = false;
    // Reads until the non-blocking descriptor has nothing left, so a burst of events leads to a
    // single look at the file.
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return any;
    }
}

} // namespace

TLiPhotoAlbumProvider &TLiPhotoAlbumProvider::sharediPhotoAlbumProvider()
{
    // Never deleted, so no destructor runs at exit while the monitor thread or another caller may
    // still be using the object.
    static TLiPhotoAlbumProvider *provider = new TLiPhotoAlbumProvider; // lives until the process ends
    return *provider;
}

TLiPhotoAlbumProvider::TLiPhotoAlbumProvider() = default;

TLiPhotoAlbumProvider::~TLiPhotoAlbumProvider()
{
    // The write makes the eventfd readable, which wakes the monitor from poll at once. The
    // descriptor may be closed only after the join, since the thread polls it until then.
    if (_monitor.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(_stopFd, &one, sizeof one);
        _monitor.join();
    }
    if (_stopFd >= 0)
        ::close(_stopFd);
}

void TLiPhotoAlbumProvider::setAlbumDataPath(const QString &path)
{
    std::lock_guard lock(_albumsLock);
    // Only the first non-empty path is taken; later calls do nothing. This keeps the monitor to a
    // single start and the path constant once set.
    if (!_albumDataPath.isNull() || path.isEmpty())
        return;
    _albumDataPath = path;
    reloadAlbumData();
    _albumDataLastModificationTime = lastModificationTimeOfPath();

    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    _stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (inotifyFd < 0 || _stopFd < 0) {
        KLOG_ERROR(QStringLiteral("Photo library: cannot watch the album data file (%1)").arg(QString::fromUtf8(strerror(errno))));
        if (inotifyFd >= 0)
            ::close(inotifyFd);
        return;
    }
    // The folder is watched because a watch on the file itself would stay with the old inode when
    // a new file is renamed into its place.
    const QString folder = platform::path::stringByDeletingLastPathComponent(path);
    if (::inotify_add_watch(inotifyFd, folder.toUtf8().constData(), kLibraryEvents) < 0)
        KLOG_WARN(QStringLiteral("Photo library: the folder %1 cannot be watched (%2); its album data file will not be read again")
                      .arg(folder, QString::fromUtf8(strerror(errno))));
    // From here the thread owns inotifyFd and closes it when its loop ends, while _stopFd stays
    // with this object. An early event makes the thread wait for the lock still held here.
    _monitor = std::thread([this, inotifyFd, stopFd = _stopFd] { albumDataMonitorThread(inotifyFd, stopFd); });
}

void TLiPhotoAlbumProvider::albumDataMonitorThread(int inotifyFd, int stopFd)
{
    platform::lowerCurrentThreadPriority();
    pollfd fds[2] = {{inotifyFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (true) {
        const int ready = ::poll(fds, 2, kMonitorSliceMilliseconds);
        if (ready < 0 && errno != EINTR)
            break;
        // Stop is tested before the library events, so a pending change cannot delay the shutdown
        // with another reload.
        if (fds[1].revents != 0)
            break;
        // The ready test keeps old revents from being used after an interrupted poll. The queue is
        // drained before the time is compared, so an event that arrives during the comparison
        // wakes the next poll. The notification is posted after handleiPhotoLibraryChange() has
        // released the lock, so observers can call the getters.
        if (ready > 0 && (fds[0].revents & POLLIN) && drainLibraryEvents(inotifyFd) && handleiPhotoLibraryChange())
            platform::NotificationCenter::defaultCenter().post(QString(TLiPhotoAlbumDataChangedNotification), this);
    }
    ::close(inotifyFd);
}

std::optional<timespec> TLiPhotoAlbumProvider::lastModificationTimeOfPath() const
{
    struct stat status {};
    if (::stat(_albumDataPath.toUtf8().constData(), &status) != 0)
        return std::nullopt;
    return status.st_mtim;
}

bool TLiPhotoAlbumProvider::handleiPhotoLibraryChange()
{
    std::lock_guard lock(_albumsLock);
    // The time is taken before the read: if the file is written during the reload, the stored time
    // is older than the file's, and the next event leads to another read.
    const std::optional<timespec> now = lastModificationTimeOfPath();
    // A file that is missing, perhaps in the middle of being replaced, leaves the loaded albums
    // alone. If there was no file at the first read, the stored time is empty and the file's first
    // appearance counts as a change.
    if (!now || sameTime(now, _albumDataLastModificationTime))
        return false;
    reloadAlbumData();
    _albumDataLastModificationTime = now;
    return true;
}

// The caller must hold _albumsLock. A failed read returns before any table is touched, so the
// previous contents remain available.
void TLiPhotoAlbumProvider::reloadAlbumData()
{
    using namespace TLPropertyListValues;
    QString error;
    const QVariantMap albumData = platform::plist::readDictionaryFile(_albumDataPath, &error);
    if (!error.isEmpty()) {
        KLOG_WARN(QStringLiteral("Photo library: cannot read %1: %2").arg(_albumDataPath, error));
        return;
    }
    _iPhotoApplicationVersion = stringValue(albumData.value(TLiPhotoAlbumProviderNode_ApplicationVersion));
    // Must be set before the album loop, because each album picks its own photos out of this
    // table.
    _photos = dictionaryValue(albumData.value(TLiPhotoAlbumProviderNode_PhotosList));
    const QDateTime fetchDate = QDateTime::currentDateTimeUtc();
    _albums.clear();
    for (const QVariant &entry : arrayValue(albumData.value(TLiPhotoAlbumProviderNode_AlbumsList))) {
        TLiPhotoAlbum album(dictionaryValue(entry), _photos, fetchDate);
        // The limit itself is included: an album with id 999000 is kept, one with 999001 is
        // dropped. Indexes and albumsCount() therefore refer to the kept albums, not to the
        // entries in the file.
        if (album.albumId() <= kLastListedAlbumId)
            _albums.push_back(std::move(album));
    }
    _tags = dictionaryValue(albumData.value(TLiPhotoAlbumProviderNode_TagsList));
}

QString TLiPhotoAlbumProvider::albumDataPath() const
{
    std::lock_guard lock(_albumsLock);
    return _albumDataPath;
}

QString TLiPhotoAlbumProvider::iPhotoApplicationVersion() const
{
    std::lock_guard lock(_albumsLock);
    return _iPhotoApplicationVersion;
}

qsizetype TLiPhotoAlbumProvider::albumsCount() const
{
    std::lock_guard lock(_albumsLock);
    return qsizetype(_albums.size());
}

std::optional<TLiPhotoAlbum> TLiPhotoAlbumProvider::iPhotoAlbumWithIndex(qsizetype index) const
{
    std::lock_guard lock(_albumsLock);
    // Negative values are rejected first, since the cast to size_t below would turn them into huge
    // indexes. An index obtained before a reload may name another album or none afterwards.
    if (index < 0 || index >= qsizetype(_albums.size()))
        return std::nullopt;
    return _albums[std::size_t(index)];
}

std::optional<TLiPhotoAlbum> TLiPhotoAlbumProvider::iPhotoAlbumForAlbumId(qint64 albumId) const
{
    std::lock_guard lock(_albumsLock);
    // Should two albums carry the same id, the first in file order is returned.
    for (const TLiPhotoAlbum &album : _albums) {
        if (album.albumId() == albumId)
            return album;
    }
    return std::nullopt;
}

QList<qint64> TLiPhotoAlbumProvider::allAlbumIds() const
{
    std::lock_guard lock(_albumsLock);
    QList<qint64> ids;
    for (const TLiPhotoAlbum &album : _albums)
        ids.append(album.albumId());
    return ids;
}

std::vector<TLiPhotoAlbum> TLiPhotoAlbumProvider::allAlbums() const
{
    std::lock_guard lock(_albumsLock);
    return _albums;
}

std::optional<std::pair<QString, QVariantMap>> TLiPhotoAlbumProvider::photoWithPath(const QString &path) const
{
    if (path.isEmpty())
        return std::nullopt;
    QVariantMap photos;
    {
        std::lock_guard lock(_albumsLock);
        photos = _photos; // shared, never changed in place: a re-read replaces the whole table
    }
    // A linear search, run without the lock so that it does not hold up other callers. The
    // comparison respects case, unlike TLiPhotoAlbum::containsImageWithPath(). Photos come in
    // string order of their keys, so with a duplicate path key "10" wins over key "9".
    for (auto it = photos.cbegin(); it != photos.cend(); ++it) {
        QVariantMap photo = TLPropertyListValues::dictionaryValue(it.value());
        if (TLPropertyListValues::stringValue(photo.value(TLiPhotoAlbumProviderNode_ImagePath)) == path)
            return std::make_pair(it.key(), std::move(photo));
    }
    return std::nullopt;
}

std::optional<QVariantMap> TLiPhotoAlbumProvider::photoWithKey(const QString &key) const
{
    std::lock_guard lock(_albumsLock);
    const auto photo = _photos.constFind(key);
    if (photo == _photos.cend())
        return std::nullopt;
    return TLPropertyListValues::dictionaryValue(photo.value());
}

QString TLiPhotoAlbumProvider::keyForPath(const QString &path) const
{
    const auto photo = photoWithPath(path);
    return photo ? photo->first : QString();
}

double TLiPhotoAlbumProvider::lastModificationDateOfPhotoMetadataForPath(const QString &path) const
{
    const auto photo = photoWithPath(path);
    // -1 means that no photo has this path; it does not report a photo that merely lacks the
    // entry.
    return photo ? TLPropertyListValues::doubleValue(photo->second.value(TLiPhotoAlbumProviderNode_MetaModDate)) : -1;
}

std::optional<QVariantMap> TLiPhotoAlbumProvider::metadataForPath(const QString &path) const
{
    const auto photo = photoWithPath(path);
    if (!photo)
        return std::nullopt;
    const QVariantMap &info = photo->second;
    QVariantMap tags;
    {
        std::lock_guard lock(_albumsLock);
        tags = _tags;
    }
    QStringList keywords;
    // The photo holds keyword ids, and the tag table maps them to text. Ids without text are left
    // out: ids 3 and 7 with only 7 in the table give one keyword.
    for (const QString &id : TLPropertyListValues::stringArrayValue(info.value(TLiPhotoAlbumProviderNode_Keywords))) {
        const QString text = TLPropertyListValues::stringValue(tags.value(id));
        if (!text.isNull())
            keywords.append(text);
    }
    // The keywords entry is present even when the list is empty, whereas the entries below appear
    // only if the photo has them.
    QVariantMap metadata{{QString(TLiPhotoMetadata_Keywords), keywords}};
    const std::pair<QLatin1StringView, QLatin1StringView> copied[] = {
        {TLiPhotoAlbumProviderNode_Caption, TLiPhotoMetadata_Caption},
        {TLiPhotoAlbumProviderNode_Comment, TLiPhotoMetadata_Comment},
        {TLiPhotoAlbumProviderNode_MetaModDate, TLiPhotoMetadata_ChangeDate}};
    // The values are passed on as stored, without conversion, so a caller must be ready for
    // whatever type the file holds.
    for (const auto &[from, to] : copied) {
        if (info.contains(from))
            metadata.insert(QString(to), info.value(from));
    }
    return metadata;
}

QString TLiPhotoAlbumProvider::photoText(const QString &key, QLatin1StringView entry) const
{
    const auto photo = photoWithKey(key);
    return photo ? TLPropertyListValues::stringValue(photo->value(entry)) : QString();
}

// The fallback covers only an unknown key. For a known photo without the entry, the result is what
// doubleValue() makes of an invalid variant.
double TLiPhotoAlbumProvider::photoDate(const QString &key, QLatin1StringView entry, double unknown) const
{
    const auto photo = photoWithKey(key);
    return photo ? TLPropertyListValues::doubleValue(photo->value(entry)) : unknown;
}

QString TLiPhotoAlbumProvider::imagePathOfPhotoWithKey(const QString &key) const
{
    return photoText(key, TLiPhotoAlbumProviderNode_ImagePath);
}

QString TLiPhotoAlbumProvider::originalPathOfPhotoWithKey(const QString &key) const
{
    return photoText(key, TLiPhotoAlbumProviderNode_OriginalPath);
}

QString TLiPhotoAlbumProvider::thumbnailPathOfPhotoWithKey(const QString &key) const
{
    return photoText(key, TLiPhotoAlbumProviderNode_ThumbPath);
}

QString TLiPhotoAlbumProvider::mediaTypeOfPhotoWithKey(const QString &key) const
{
    return photoText(key, TLiPhotoAlbumProviderNode_MediaType);
}

double TLiPhotoAlbumProvider::lastModificationDateOfPhotoWithKey(const QString &key) const
{
    return photoDate(key, TLiPhotoAlbumProviderNode_ModDate, 0);
}

double TLiPhotoAlbumProvider::metaModificationDateOfPhotoWithKey(const QString &key) const
{
    return photoDate(key, TLiPhotoAlbumProviderNode_MetaModDate, 0);
}

double TLiPhotoAlbumProvider::lastModificationDateOfPhotoMetadataWithKey(const QString &key) const
{
    // Reads the same entry as metaModificationDateOfPhotoWithKey() but answers -1 instead of 0 for
    // an unknown key, in line with the lookup by path.
    return photoDate(key, TLiPhotoAlbumProviderNode_MetaModDate, -1);
}

QVariantMap TLiPhotoAlbumProvider::fileInfoForPhotoWithKey(const QString &key) const
{
    // An unknown key and a photo with an empty dictionary look the same here; photoWithKey() tells
    // them apart.
    return photoWithKey(key).value_or(QVariantMap());
}
