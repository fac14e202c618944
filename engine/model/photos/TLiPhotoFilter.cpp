/*
 * Groups one child filter per photo album and combines the answers of the active ones for each
 * file, while folders and roots are answered from the library folder alone. Children come either
 * from storage, through the base class, or from the shared album reader once a relative path is
 * set. After that the list follows the reader's albums only when refreshAlbumsList() is called.
 */
#include "engine/model/photos/TLiPhotoFilter.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/filters/TLFiltersFactory.h"
#include "engine/model/photos/TLiPhotoAlbumFilter.h"
#include "engine/model/photos/TLiPhotoAlbumProvider.h"

#include <algorithm>

TL_REGISTER_FILTER_CLASS(TLiPhotoFilter)

TLiPhotoFilter::TLiPhotoFilter() = default;

TLiPhotoFilter::TLiPhotoFilter(const QVariantMap &dictionary) : TLGroupFilter(dictionary)
{
    _location.readRoot(dictionary.value(TLBackupFilter_iPhotoRootDirectory));
    // The base constructor has already run, so children restored from the dictionary count as
    // existing ones and no new album children are made over them.
    setAlbumsDataRelPath(TLPropertyListValues::stringValue(dictionary.value(TLBackupFilter_iPhotoAlbumsDataRelPath)));
}

TLiPhotoFilter::TLiPhotoFilter(TLCoder &coder) : TLGroupFilter(coder)
{
    _location.readRoot(coder.decodeSafeField(TLBackupFilter_iPhotoRootDirectory));
    setAlbumsDataRelPath(TLPropertyListValues::stringValue(coder.decodeSafeField(TLBackupFilter_iPhotoAlbumsDataRelPath)));
}

TLiPhotoFilter::TLiPhotoFilter(const TLiPhotoFilter &other) = default;

QString TLiPhotoFilter::className() const
{
    return QStringLiteral("TLiPhotoFilter");
}

void TLiPhotoFilter::encodeWithCoder(TLCoder &coder) const
{
    TLGroupFilter::encodeWithCoder(coder);
    _location.encode(coder);
}

QVariantMap TLiPhotoFilter::toDictionary(bool mask) const
{
    QVariantMap dictionary = TLGroupFilter::toDictionary(mask);
    _location.write(dictionary);
    return dictionary;
}

std::unique_ptr<TLBackupFilter> TLiPhotoFilter::copy() const
{
    return std::make_unique<TLiPhotoFilter>(*this);
}

// A new child starts inactive, so acceptsItem() skips it and an album that appears in the library
// changes no answer until someone activates it.
std::unique_ptr<TLBackupFilter> TLiPhotoFilter::newAlbumChild(const TLiPhotoAlbum &album)
{
    auto child = TLiPhotoAlbumFilter::iPhotoAlbumFilterWithAlbum(album);
    child->setIsActive(false);
    child->setIsEditable(true);
    child->setIsInclusion(true);
    child->setIsVisible(true);
    return child;
}

void TLiPhotoFilter::setAlbumsDataRelPath(const QString &relativePath)
{
    _location.setAlbumsDataRelPath(relativePath);
    // Children that exist keep their settings even when the path changes. An empty path makes none
    // either, because it gives the reader no file to read.
    if (!children().empty() || relativePath.isEmpty())
        return;
    for (const TLiPhotoAlbum &album : TLiPhotoAlbumProvider::sharediPhotoAlbumProvider().allAlbums())
        addChild(newAlbumChild(album));
}

// Rebuilds the child list in two passes over one copy of the albums, so a reload in between cannot
// make the passes disagree. With children for albums 5 and 7 and a reader holding 7 and 9, the
// child for 5 is dropped, the one for 7 is copied with its settings, and an inactive one for 9 is
// appended.
void TLiPhotoFilter::refreshAlbumsList()
{
    const std::vector<TLiPhotoAlbum> albums = TLiPhotoAlbumProvider::sharediPhotoAlbumProvider().allAlbums();
    auto exists = [&](qint64 albumId) {
        return std::any_of(albums.begin(), albums.end(), [&](const TLiPhotoAlbum &album) { return album.albumId() == albumId; });
    };
    std::vector<std::unique_ptr<TLBackupFilter>> kept;
    QList<qint64> named;
    for (const auto &child : children()) {
        // A child of another type has no album to match, so it is dropped as well.
        const auto *albumFilter = dynamic_cast<const TLiPhotoAlbumFilter *>(child.get());
        if (albumFilter && exists(albumFilter->iPhotoAlbumId())) {
            named.append(albumFilter->iPhotoAlbumId());
            kept.push_back(child->copy());
        }
    }
    for (const TLiPhotoAlbum &album : albums) {
        if (!named.contains(album.albumId()))
            kept.push_back(newAlbumChild(album));
    }
    setChildren(std::move(kept));
}

TLFilterAnswer TLiPhotoFilter::acceptsItem(const TLBackupFilterItem &filterItem) const
{
    checkIsFile(filterItem);
    // The start value is the neutral one for the group's kind: 1 leaves an AND to its children, 0
    // leaves an OR to them.
    TLFilterAnswer r = isAndFilter() ? kTLFilterInclude : kTLFilterExclude;
    for (const auto &child : children()) {
        if (child->isActive())
            r = combine(r, child->acceptsItem(filterItem));
    }
    return r;
}

TLFilterAnswer TLiPhotoFilter::mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const
{
    checkIsFolder(filterItem);
    return _location.mayScanFolder(filterItem, shallowScan, isInclusion());
}

QStringList TLiPhotoFilter::rootDirectories() const
{
    return _location.rootDirectories(isInclusion());
}

void TLiPhotoFilter::expandTildeInPath()
{
    _location.expandTildeInPath();
}
