#pragma once

#include <QDateTime>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// Album keys of the photo library's album data file.
inline constexpr QLatin1StringView TLiPhotoAlbumNode_AlbumId{"AlbumId"};
inline constexpr QLatin1StringView TLiPhotoAlbumNode_AlbumName{"AlbumName"};
inline constexpr QLatin1StringView TLiPhotoAlbumNode_AlbumType{"AlbumType"};
inline constexpr QLatin1StringView TLiPhotoAlbumNode_PhotoCount{"PhotoCount"};
inline constexpr QLatin1StringView TLiPhotoAlbumNode_Comments{"Comments"};
inline constexpr QLatin1StringView TLiPhotoAlbumNode_KeyList{"KeyList"};

// Album types.
inline constexpr QLatin1StringView TLiPhotoAlbumType_RegularAlbum{"Regular"};
inline constexpr QLatin1StringView TLiPhotoAlbumType_SmartAlbum{"Smart"};
inline constexpr QLatin1StringView TLiPhotoAlbumType_SpecialRoll{"Special Roll"};
inline constexpr QLatin1StringView TLiPhotoAlbumType_SpecialMonth{"Special Month"};
inline constexpr QLatin1StringView TLiPhotoAlbumType_Book{"Book"};

// Media types of a photo, and the query value that matches both.
inline constexpr QLatin1StringView TLiPhotoMediaType_Image{"Image"};
inline constexpr QLatin1StringView TLiPhotoMediaType_Movie{"Movie"};
inline constexpr QLatin1StringView TLiPhotoMediaType_Any{"Any"};

// Photo keys read from an album's photos (the provider reads the rest).
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_ImagePath{"ImagePath"};
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_MediaType{"MediaType"};
inline constexpr QLatin1StringView TLiPhotoAlbumProviderNode_ThumbPath{"ThumbPath"};

// One album of the photo library as read from its album data file: identifier, name, type,
// comments, the photo count the file states, its photo keys in order and, for the keys that
// name a known photo, the photo dictionaries, stamped with the time of the read.
//
// A value type: copies share the (never changed) photo table, so a copy is cheap. Immutable
// once built; any thread may read it.
class TLiPhotoAlbum {
public:
    TLiPhotoAlbum();
    // The album fields of an album dictionary, without photos.
    explicit TLiPhotoAlbum(const QVariantMap &dictionary);
    // The album fields, the photos of keyList() found in `photos` (key -> photo dictionary),
    // and the fetch date.
    TLiPhotoAlbum(const QVariantMap &dictionary, const QVariantMap &photos, const QDateTime &fetchDate);

    static TLiPhotoAlbum iPhotoAlbumWithDictionary(const QVariantMap &dictionary) { return TLiPhotoAlbum(dictionary); }
    static TLiPhotoAlbum iPhotoAlbumWithDictionary(const QVariantMap &dictionary, const QVariantMap &photos,
                                                   const QDateTime &fetchDate)
    {
        return TLiPhotoAlbum(dictionary, photos, fetchDate);
    }

    qint64 albumId() const { return _albumId; }
    const QString &albumName() const { return _albumName; }
    const QString &albumType() const { return _albumType; }
    const QString &comments() const { return _comments; }
    qint64 photoCount() const { return _photoCount; }
    const QStringList &keyList() const { return _keyList; }
    const QDateTime &fetchDate() const { return _fetchDate; }

    // Whether the first photo of keyList() whose "ImagePath" equals path ignoring case has the
    // media type asked ("Any" matches every type); false when no photo has the path.
    bool containsImageWithPath(const QString &path, const QString &mediaType) const;
    // "ThumbPath" of the first "Image" photo in key order; null when there is none.
    QString thumbnailPathForAlbum() const;
    // The photo dictionary (empty when the key names no photo of the album) and its "ImagePath".
    QVariantMap imageInfoOfPhotoWithKey(const QString &key) const;
    QString imagePathOfPhotoWithKey(const QString &key) const;

private:
    qint64 _albumId = 0;
    QString _albumName;
    QString _albumType;
    QString _comments;
    qint64 _photoCount = 0;
    QStringList _keyList;
    std::shared_ptr<const QVariantMap> _keyToPhotoDictionary;
    QDateTime _fetchDate;
};
