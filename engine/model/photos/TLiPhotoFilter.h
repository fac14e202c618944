#pragma once

#include "engine/model/filters/TLGroupFilter.h"
#include "engine/model/photos/TLiPhotoLibraryLocation.h"

class TLiPhotoAlbum;

inline constexpr QLatin1StringView TLBackupFilter_iPhotoRootDirectory{"iPhotoRootDirectory"};
inline constexpr QLatin1StringView TLBackupFilter_iPhotoAlbumsDataRelPath{"iPhotoAlbumsDataRelPath"};

// Pictures of the user's photo library by album: a group of one TLiPhotoAlbumFilter per album
// of the library, of which the user makes active those to back up. The album children are
// made from the shared album reader (TLiPhotoAlbumProvider) the first time a relative path is
// set on a filter without children (inactive, editable, visible inclusions, in the reader's
// order) and are stored with the filter from then on.
//
// Files: every active child is asked and combined as AND or OR groups combine (no exclusion
// step, inactive children take no part): an OR filter with no active child answers 0 to every
// file, an AND one 1. Folders: the library folder rule (TLiPhotoLibraryLocation); roots: the
// library folder for an inclusion. The tally counts are the filter's own.
//
// Dictionary: the group's keys plus "iPhotoRootDirectory" (the current user's home folder when
// missing) and "iPhotoAlbumsDataRelPath"; the coder writes them in that order after the
// group's fields. See TLGroupFilter for values, copies and threads.
class TLiPhotoFilter : public TLGroupFilter {
public:
    // An empty OR group rooted at the current user's home folder.
    TLiPhotoFilter();
    explicit TLiPhotoFilter(const QVariantMap &dictionary);
    explicit TLiPhotoFilter(TLCoder &coder);
    TLiPhotoFilter(const TLiPhotoFilter &other);

    static QString classId() { return kTLiPhotoFilterClassId; }
    QString filterClassId() const override { return classId(); }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;
    // The root becomes the current user's home folder.
    void expandTildeInPath() override;
    qint32 fileTallyNoOfFiles() const override { return TLBackupFilter::fileTallyNoOfFiles(); }
    qint64 fileTallyTotalSize() const override { return TLBackupFilter::fileTallyTotalSize(); }

    const QString &rootDirectory() const { return _location.rootDirectory(); }
    const QString &albumsDataRelPath() const { return _location.albumsDataRelPath(); }
    const QString &albumsDataFullPath() const { return _location.albumsDataFullPath(); }
    // Stores the path, hands the full path to the album reader and, when the filter has no
    // children yet, makes one per album the reader has.
    void setAlbumsDataRelPath(const QString &relativePath);
    // Keeps the children whose album still exists, in order, and appends one for each new
    // album; no children when the reader has no albums.
    void refreshAlbumsList();

private:
    std::unique_ptr<TLBackupFilter> newAlbumChild(const TLiPhotoAlbum &album);

    TLiPhotoLibraryLocation _location;
};
