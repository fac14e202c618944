/*
 * Accepts a file when some album of the shared album reader holds it as a picture, and answers
 * folder and root questions from the library folder. The reading constructors and the encoding
 * methods go through _location, which keeps the root and the relative path, while the albums
 * themselves stay with TLiPhotoAlbumProvider. Setting a non-empty relative path also offers the
 * full path to that reader.
 */
#include "engine/model/photos/TLiPhotoAllAlbumsFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "engine/model/photos/TLiPhotoAlbumProvider.h"

TL_REGISTER_FILTER_CLASS(TLiPhotoAllAlbumsFilter)

TLiPhotoAllAlbumsFilter::TLiPhotoAllAlbumsFilter() = default;

TLiPhotoAllAlbumsFilter::TLiPhotoAllAlbumsFilter(const QVariantMap &dictionary) : TLBackupFilter(dictionary)
{
    // The root has to be in place before the relative path is set: that call joins the two and
    // hands the result to the reader, which keeps the first path it gets.
    _location.readRoot(dictionary.value(TLBackupFilter_iPhotoAllAlbumsRootDirectory));
    setAlbumsDataRelPath(TLPropertyListValues::stringValue(dictionary.value(TLBackupFilter_iPhotoAllAlbumsDataRelPath)));
}

TLiPhotoAllAlbumsFilter::TLiPhotoAllAlbumsFilter(TLCoder &coder) : TLBackupFilter(coder)
{
    _location.readRoot(coder.decodeSafeField(TLBackupFilter_iPhotoAllAlbumsRootDirectory));
    setAlbumsDataRelPath(TLPropertyListValues::stringValue(coder.decodeSafeField(TLBackupFilter_iPhotoAllAlbumsDataRelPath)));
}

QString TLiPhotoAllAlbumsFilter::className() const
{
    return QStringLiteral("TLiPhotoAllAlbumsFilter");
}

void TLiPhotoAllAlbumsFilter::encodeWithCoder(TLCoder &coder) const
{
    TLBackupFilter::encodeWithCoder(coder);
    _location.encode(coder);
}

QVariantMap TLiPhotoAllAlbumsFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLBackupFilter::toDictionary(mask);
    _location.write(dictionary);
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLiPhotoAllAlbumsFilter::copy() const
{
    return std::make_unique<TLiPhotoAllAlbumsFilter>(*this);
}

// An exclusion leaves the pictures out (0), as every exclusion filter does.
TLFilterAnswer TLiPhotoAllAlbumsFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    // allAlbums() returns copies, so the reader's lock is not held during the search and a reload
    // meanwhile cannot change the list being walked. The first album that holds the file settles
    // the answer.
    for (const TLiPhotoAlbum &album : TLiPhotoAlbumProvider::sharediPhotoAlbumProvider().allAlbums()) {
        if (TLiPhotoLibraryLocation::albumHoldsPicture(album, filterItem))
            return mapTwoValued(true);
    }
    return kTLFilterNoOpinion;
}

TLFilterAnswer TLiPhotoAllAlbumsFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const
{
    checkIsFolder(filterItem);
    return _location.mayScanFolder(filterItem, shallowScan, isInclusion());
}

QStringList TLiPhotoAllAlbumsFilter::rootDirectories() const
{
    return _location.rootDirectories(isInclusion());
}

void TLiPhotoAllAlbumsFilter::expandTildeInPath()
{
    _location.expandTildeInPath();
}
