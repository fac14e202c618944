/*
 * Builds one photo album from a property-list dictionary and answers questions about its photos.
 * The full constructor reads the album fields, then picks the photos named by the key list out of
 * the library-wide table into a map that is not changed afterwards. Path and thumbnail queries
 * walk the key list, so album order decides which photo wins, while lookups by key go straight to
 * the map.
 */
#include "engine/model/photos/TLiPhotoAlbum.h"

#include "engine/model/base/TLPropertyListValues.h"
#include "platform/core/CaseInsensitive.h"

// Starts with an empty table, not a null pointer, because the lookups dereference it without a
// check.
TLiPhotoAlbum::TLiPhotoAlbum() : _keyToPhotoDictionary(std::make_shared<const QVariantMap>()) {}

TLiPhotoAlbum::TLiPhotoAlbum(const QVariantMap &dictionary) : TLiPhotoAlbum(dictionary, QVariantMap(), QDateTime()) {}

TLiPhotoAlbum::TLiPhotoAlbum(const QVariantMap &dictionary, const QVariantMap &photos, const QDateTime &fetchDate)
    : _fetchDate(fetchDate)
{
    using namespace TLPropertyListValues;
    _albumId = int64Value(dictionary.value(TLiPhotoAlbumNode_AlbumId));
    _albumName = stringValue(dictionary.value(TLiPhotoAlbumNode_AlbumName));
    _albumType = stringValue(dictionary.value(TLiPhotoAlbumNode_AlbumType));
    _comments = stringValue(dictionary.value(TLiPhotoAlbumNode_Comments));
    _photoCount = int64Value(dictionary.value(TLiPhotoAlbumNode_PhotoCount));
    _keyList = stringArrayValue(dictionary.value(TLiPhotoAlbumNode_KeyList));
    QVariantMap keyToPhoto;
    // A key without a photo stays in _keyList but gets no map entry: keys 1, 2, 3 with photos 1
    // and 3 give two entries.
    for (const QString &key : std::as_const(_keyList)) {
        const auto photo = photos.constFind(key);
        if (photo != photos.cend())
            keyToPhoto.insert(key, dictionaryValue(photo.value()));
    }
    _keyToPhotoDictionary = std::make_shared<const QVariantMap>(std::move(keyToPhoto));
}

bool TLiPhotoAlbum::containsImageWithPath(const QString &path, const QString &mediaType) const
{
    if (path.isEmpty())
        return false;
    for (const QString &key : _keyList) {
        const auto photo = _keyToPhotoDictionary->constFind(key);
        if (photo == _keyToPhotoDictionary->cend())
            continue;
        const QVariantMap info = photo.value().toMap();
        if (!platform::caseInsensitiveEquals(TLPropertyListValues::stringValue(info.value(TLiPhotoAlbumProviderNode_ImagePath)), path))
            continue;
        // The first path match settles the answer; a later entry with the same path but the wanted
        // media type is not considered.
        return mediaType == TLiPhotoMediaType_Any
               || mediaType == TLPropertyListValues::stringValue(info.value(TLiPhotoAlbumProviderNode_MediaType));
    }
    return false;
}

QString TLiPhotoAlbum::thumbnailPathForAlbum() const
{
    for (const QString &key : _keyList) {
        // A key without a photo yields an empty map here, so it fails the media type test and is
        // passed over.
        const QVariantMap info = _keyToPhotoDictionary->value(key).toMap();
        if (TLPropertyListValues::stringValue(info.value(TLiPhotoAlbumProviderNode_MediaType)) == TLiPhotoMediaType_Image)
            return TLPropertyListValues::stringValue(info.value(TLiPhotoAlbumProviderNode_ThumbPath));
    }
    return QString();
}

QVariantMap TLiPhotoAlbum::imageInfoOfPhotoWithKey(const QString &key) const
{
    return _keyToPhotoDictionary->value(key).toMap();
}

QString TLiPhotoAlbum::imagePathOfPhotoWithKey(const QString &key) const
{
    return TLPropertyListValues::stringValue(imageInfoOfPhotoWithKey(key).value(TLiPhotoAlbumProviderNode_ImagePath));
}
