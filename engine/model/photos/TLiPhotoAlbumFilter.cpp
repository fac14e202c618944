/*
 * Decides whether a file belongs to one album of the photo library. The filter keeps only the
 * album's identifier and asks the shared provider for the album at each file test, so a re-read
 * library changes the answers without any change to the filter. Folder and root questions go to
 * the parent filter.
 */
#include "engine/model/photos/TLiPhotoAlbumFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "engine/model/photos/TLiPhotoAlbumProvider.h"
#include "engine/model/photos/TLiPhotoLibraryLocation.h"

TL_REGISTER_FILTER_CLASS(TLiPhotoAlbumFilter)

TLiPhotoAlbumFilter::TLiPhotoAlbumFilter() = default;

// Name and description are copied once and do not follow later changes to the album; lookups go by
// the identifier alone.
TLiPhotoAlbumFilter::TLiPhotoAlbumFilter(const TLiPhotoAlbum &album) : _iPhotoAlbumId(album.albumId())
{
    setName(album.albumName());
    setLongDescription(album.comments());
}

TLiPhotoAlbumFilter::TLiPhotoAlbumFilter(const QVariantMap &dictionary)
    : TLBackupFilter(dictionary), _iPhotoAlbumId(TLPropertyListValues::int64Value(dictionary.value(TLBackupFilter_iPhotoAlbumId)))
{
}

TLiPhotoAlbumFilter::TLiPhotoAlbumFilter(TLCoder &coder)
    : TLBackupFilter(coder), _iPhotoAlbumId(TLPropertyListValues::int64Value(coder.decodeSafeField(TLBackupFilter_iPhotoAlbumId)))
{
}

QString TLiPhotoAlbumFilter::className() const
{
    return QStringLiteral("TLiPhotoAlbumFilter");
}

void TLiPhotoAlbumFilter::encodeWithCoder(TLCoder &coder) const
{
    // The base fields go first, matching the coder constructor, where the base class reads its
    // part before the identifier is decoded.
    TLBackupFilter::encodeWithCoder(coder);
    coder.encodeField(TLBackupFilter_iPhotoAlbumId, qlonglong(_iPhotoAlbumId));
}

QVariantMap TLiPhotoAlbumFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLBackupFilter::toDictionary(mask);
    dictionary.insert(TLBackupFilter_iPhotoAlbumId, qlonglong(_iPhotoAlbumId));
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLiPhotoAlbumFilter::copy() const
{
    return std::make_unique<TLiPhotoAlbumFilter>(*this);
}

std::optional<TLiPhotoAlbum> TLiPhotoAlbumFilter::iPhotoAlbum() const
{
    return TLiPhotoAlbumProvider::sharediPhotoAlbumProvider().iPhotoAlbumForAlbumId(_iPhotoAlbumId);
}

TLFilterAnswer TLiPhotoAlbumFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    // This is a copy of the album, so the test works on one consistent state even if the provider
    // reloads meanwhile.
    const std::optional<TLiPhotoAlbum> album = iPhotoAlbum();
    // A vanished album counts as not holding the file; the left operand keeps the empty optional
    // from being dereferenced.
    return mapTwoValued(album && TLiPhotoLibraryLocation::albumHoldsPicture(*album, filterItem));
}

TLFilterAnswer TLiPhotoAlbumFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const
{
    checkIsFolder(filterItem);
    return parent() ? parent()->mayScanFolder(filterItem, shallowScan) : kTLFilterNoOpinion;
}

QStringList TLiPhotoAlbumFilter::rootDirectories() const
{
    return parent() ? parent()->rootDirectories() : QStringList();
}
