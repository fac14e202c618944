#pragma once

#include "engine/model/filters/TLBackupFilter.h"

class TLCoder;
class TLiPhotoAlbum;

// Where a photo-library filter finds the library: a root folder (the current user's home
// folder unless stored otherwise), the album data file's path below it, and the two joined.
// The library folder is the folder that holds the album data file. Shared by the
// photo-library group and the all-albums filter, with the folder rule and the album test they
// both answer by. A value type.
class TLiPhotoLibraryLocation {
public:
    // The current user's home folder, no relative path.
    TLiPhotoLibraryLocation();

    // Reads "iPhotoRootDirectory" (the home folder when missing); the relative path is read by
    // relativePathValue() and set by the owning filter, which also hands it to the reader.
    void readRoot(const QVariant &rootValue);
    void write(QVariantMap &dictionary) const;
    void encode(TLCoder &coder) const;

    const QString &rootDirectory() const { return _rootDirectory; }
    const QString &albumsDataRelPath() const { return _albumsDataRelPath; }
    const QString &albumsDataFullPath() const { return _albumsDataFullPath; }
    // Stores the relative path, recomputes the full path and hands it to the shared album
    // reader (whose first path wins).
    void setAlbumsDataRelPath(const QString &relativePath);
    // The root becomes the current user's home folder.
    void expandTildeInPath();

    // The folder rule: under the library folder, 1 for an inclusion and 0 for an exclusion;
    // an ancestor of it opens (1) for an inclusion during a descent; else -1. No library
    // folder (no relative path): -1.
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &folder, bool shallowScan, bool isInclusion) const;
    // [the library folder] for an inclusion, else empty.
    QStringList rootDirectories(bool isInclusion) const;

    // Whether the album holds the file as a picture: a photo whose image path equals the
    // file's full path ignoring case and whose media type is "Image".
    static bool albumHoldsPicture(const TLiPhotoAlbum &album, const TLBackupFilterItem &file);

private:
    void updateFullPath();
    QString libraryFolder() const;

    QString _rootDirectory;
    QString _albumsDataRelPath;
    QString _albumsDataFullPath; // derived
};
