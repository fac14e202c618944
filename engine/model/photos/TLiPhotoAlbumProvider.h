#pragma once

#include "engine/model/photos/TLiPhotoAlbum.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// Top-level and photo keys of the album data file.
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_ApplicationVersion{"Application Version"};
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_PhotosList{"Master Image List"};
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_AlbumsList{"List of Albums"};
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_TagsList{"List of Keywords"};
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_OriginalPath{"OriginalPath"};
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_ModDate{"ModDateAsTimerInterval"};
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_MetaModDate{"MetaModDateAsTimerInterval"};
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_Caption{"Caption"};
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_Comment{"Comment"};
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_Keywords{"Keywords"};

// Keys of metadataForPath()'s answer.
inline constexpr QLatin1StringView TLiPhotoMetadata_Keywords{"keywords"};
inline constexpr QLatin1StringView TLiPhotoMetadata_Caption{"caption"};
inline constexpr QLatin1StringView TLiPhotoMetadata_Comment{"comment"};
inline constexpr QLatin1StringView TLiPhotoMetadata_ChangeDate{"metadataChangeDate"};

// Posted on the process's notification centre, with the provider as sender and no user
// information, after the album data file was read again; on the provider's monitor thread.
inline constexpr QLatin1StringView TLiPhotoAlbumDataChangedNotification{"TLiPhotoAlbumDataChangedNotification"};

// The photo library's albums, read from its album data file (an XML property list in the
// library folder): the application version, the photos ("Master Image List"), the albums
// ("List of Albums"; those numbered above 999000 are left out) and the keywords.
//
// The first setAlbumDataPath() fixes the file for the provider's life: it reads the file and
// starts a monitor thread (lowest priority) that watches the file's folder with inotify and,
// when something there changed, reads the file again if its modification time (to the
// nanosecond) differs from the one of the last read, then posts
// TLiPhotoAlbumDataChangedNotification. A file that cannot be read leaves what was read
// before (nothing at first); no error is reported. A folder that cannot be watched is never
// read again.
//
// One provider per process (sharediPhotoAlbumProvider(), never destroyed); tests make their
// own. Thread-safe: one mutex guards what was read; albums are handed out as copies, which
// any thread may keep. Observers of the notification run on the monitor thread and may call
// the provider.
class TLiPhotoAlbumProvider {
public:
    static TLiPhotoAlbumProvider &sharediPhotoAlbumProvider();

    TLiPhotoAlbumProvider();
    // Stops and joins the monitor thread.
    ~TLiPhotoAlbumProvider();
    TLiPhotoAlbumProvider(const TLiPhotoAlbumProvider &) = delete;
    TLiPhotoAlbumProvider &operator=(const TLiPhotoAlbumProvider &) = delete;

    // Only the first call has an effect (later ones, with any path, change nothing).
    void setAlbumDataPath(const QString &path);
    QString albumDataPath() const;
    QString iPhotoApplicationVersion() const;

    qsizetype albumsCount() const;
    std::optional<TLiPhotoAlbum> iPhotoAlbumWithIndex(qsizetype index) const;
    // The first album with that identifier.
    std::optional<TLiPhotoAlbum> iPhotoAlbumForAlbumId(qint64 albumId) const;
    QList<qint64> allAlbumIds() const;
    // Every album, in file order, as copies made under one lock.
    std::vector<TLiPhotoAlbum> allAlbums() const;

    // The key of the first photo (in key order) whose "ImagePath" equals path exactly; null
    // when none.
    QString keyForPath(const QString &path) const;
    // That photo's "MetaModDateAsTimerInterval"; -1 when no photo has the path.
    double lastModificationDateOfPhotoMetadataForPath(const QString &path) const;
    // "keywords" (the texts of the photo's keyword ids, in order, unknown ids skipped),
    // "caption", "comment" and "metadataChangeDate", each when the photo has it; nothing when
    // no photo has the path.
    std::optional<QVariantMap> metadataForPath(const QString &path) const;

    // By photo key: the photo's entry (null when the photo or the entry is missing).
    QString imagePathOfPhotoWithKey(const QString &key) const;
    QString originalPathOfPhotoWithKey(const QString &key) const;
    QString thumbnailPathOfPhotoWithKey(const QString &key) const;
    QString mediaTypeOfPhotoWithKey(const QString &key) const;
    // "ModDateAsTimerInterval" and "MetaModDateAsTimerInterval"; 0 for an unknown photo.
    double lastModificationDateOfPhotoWithKey(const QString &key) const;
    double metaModificationDateOfPhotoWithKey(const QString &key) const;
    // "MetaModDateAsTimerInterval"; -1 for an unknown photo.
    double lastModificationDateOfPhotoMetadataWithKey(const QString &key) const;
    // The photo dictionary; empty for an unknown photo.
    QVariantMap fileInfoForPhotoWithKey(const QString &key) const;

private:
    // Reads the file; keeps what was there when it cannot. Called with _albumsLock held.
    void reloadAlbumData();
    // The file's modification time, links followed; nullopt when it cannot be read.
    std::optional<timespec> lastModificationTimeOfPath() const;
    void albumDataMonitorThread(int inotifyFd, int stopFd);
    // Reads the file again when its time changed; answers whether it did.
    bool handleiPhotoLibraryChange();
    std::optional<QVariantMap> photoWithKey(const QString &key) const;
    // One entry of a photo as text, or as a number (`unknown` for an unknown photo).
    QString photoText(const QString &key, QLatin1StringView entry) const;
    double photoDate(const QString &key, QLatin1StringView entry, double unknown) const;
    // The photo whose "ImagePath" equals path exactly, searched in a snapshot of the photos.
    std::optional<std::pair<QString, QVariantMap>> photoWithPath(const QString &path) const;

    mutable std::mutex _albumsLock;
    QString _albumDataPath;                   // guarded by _albumsLock; set once
    QString _iPhotoApplicationVersion;        // guarded by _albumsLock
    std::vector<TLiPhotoAlbum> _albums;       // guarded by _albumsLock
    QVariantMap _photos;                      // guarded by _albumsLock
    QVariantMap _tags;                        // guarded by _albumsLock
    std::optional<timespec> _albumDataLastModificationTime; // guarded by _albumsLock
    std::thread _monitor;
    int _stopFd = -1; // written by the destructor to end the monitor
};
