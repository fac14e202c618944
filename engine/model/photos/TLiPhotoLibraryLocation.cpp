/*
 * Joins the root folder and the relative path of the album data file, and derives from the result
 * the library folder that the folder rule and the roots depend on. Each change to either part goes
 * through updateFullPath(), so the stored full path stays in step. Only setAlbumsDataRelPath()
 * passes that path on to the shared album reader.
 */
#include "engine/model/photos/TLiPhotoLibraryLocation.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/files/TLPathUtils.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "engine/model/photos/TLiPhotoAlbumProvider.h"
#include "engine/model/photos/TLiPhotoFilter.h"
#include "platform/core/PathAlgebra.h"

TLiPhotoLibraryLocation::TLiPhotoLibraryLocation() : _rootDirectory(TLFilterHomeFolder::currentUserHomeFolder()) {}

void TLiPhotoLibraryLocation::readRoot(const QVariant &rootValue)
{
    const QString root = TLPropertyListValues::stringValue(rootValue);
    // Only a null root falls back to the home folder; an empty string that is not null is kept.
    _rootDirectory = root.isNull() ? TLFilterHomeFolder::currentUserHomeFolder() : root;
    updateFullPath();
}

// A null value leaves its key out here, whereas encode() writes both fields regardless.
void TLiPhotoLibraryLocation::write(QVariantMap &dictionary) const
{
    if (!_rootDirectory.isNull())
        dictionary.insert(TLBackupFilter_iPhotoRootDirectory, _rootDirectory);
    if (!_albumsDataRelPath.isNull())
        dictionary.insert(TLBackupFilter_iPhotoAlbumsDataRelPath, _albumsDataRelPath);
}

void TLiPhotoLibraryLocation::encode(TLCoder &coder) const
{
    coder.encodeField(TLBackupFilter_iPhotoRootDirectory, _rootDirectory);
    coder.encodeField(TLBackupFilter_iPhotoAlbumsDataRelPath, _albumsDataRelPath);
}

void TLiPhotoLibraryLocation::setAlbumsDataRelPath(const QString &relativePath)
{
    _albumsDataRelPath = relativePath;
    updateFullPath();
    if (!_albumsDataRelPath.isEmpty())
        TLiPhotoAlbumProvider::sharediPhotoAlbumProvider().setAlbumDataPath(_albumsDataFullPath);
}

void TLiPhotoLibraryLocation::expandTildeInPath()
{
    // Replaces the root whatever it was, with or without a tilde. The reader is not told of the
    // new full path.
    _rootDirectory = TLFilterHomeFolder::currentUserHomeFolder();
    updateFullPath();
}

// Root "/home/user" and relative path "Library/Data.xml" give "/home/user/Library/Data.xml", and
// so the library folder "/home/user/Library". Without a relative path the full path is null, which
// makes libraryFolder() null too and switches the folder rule off.
void TLiPhotoLibraryLocation::updateFullPath()
{
    _albumsDataFullPath = _albumsDataRelPath.isEmpty()
                              ? QString()
                              : platform::path::stringByAppendingPathComponent(_rootDirectory, _albumsDataRelPath);
}

QString TLiPhotoLibraryLocation::libraryFolder() const
{
    return _albumsDataFullPath.isEmpty() ? QString() : platform::path::stringByDeletingLastPathComponent(_albumsDataFullPath);
}

TLFilterAnswer TLiPhotoLibraryLocation::mayScanFolder(const TLBackupFilterItem &folder, bool shallowScan, bool isInclusion) const
{
    const QString library = libraryFolder();
    if (library.isEmpty())
        return kTLFilterNoOpinion;
    if (TLPathUtils::pathIsDescendantOfPath(folder.fullPath(), library))
        return isInclusion ? kTLFilterInclude : kTLFilterExclude;
    // Ancestors must be opened or a descent would never reach the library. With the library at
    // "/home/user/Library", the folder "/home/user" gets 1 from an inclusion in a deep scan, but
    // -1 in a shallow scan or from an exclusion, which has no say outside the library.
    if (isInclusion && !shallowScan && TLPathUtils::pathIsDescendantOfPath(library, folder.fullPath()))
        return kTLFilterInclude;
    return kTLFilterNoOpinion;
}

QStringList TLiPhotoLibraryLocation::rootDirectories(bool isInclusion) const
{
    const QString library = libraryFolder();
    if (!isInclusion || library.isEmpty())
        return {};
    return {library};
}

bool TLiPhotoLibraryLocation::albumHoldsPicture(const TLiPhotoAlbum &album, const TLBackupFilterItem &file)
{
    return album.containsImageWithPath(file.fullPath(), QString(TLiPhotoMediaType_Image));
}
