#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"
#include "engine/model/photos/TLiPhotoLibraryLocation.h"

inline constexpr QLatin1StringView TLBackupFilter_iPhotoAllAlbumsRootDirectory{"iPhotoRootDirectory"};
inline constexpr QLatin1StringView TLBackupFilter_iPhotoAllAlbumsDataRelPath{"iPhotoAlbumsDataRelPath"};

// Every picture that belongs to any album of the photo library: a file that some album of the
// shared album reader holds as a picture answers 1 for an inclusion and 0 for an exclusion;
// any other file -1. Folders and roots follow the library folder rule and the library folder
// (TLiPhotoLibraryLocation), as for TLiPhotoFilter, whose stored keys it shares. The tally
// counts are the filter's own. See TLBackupFilter for values, copies and threads.
class TLiPhotoAllAlbumsFilter : public TLBackupFilter {
public:
    // Rooted at the current user's home folder, no relative path.
    TLiPhotoAllAlbumsFilter();
    explicit TLiPhotoAllAlbumsFilter(const QVariantMap &dictionary);
    explicit TLiPhotoAllAlbumsFilter(TLCoder &coder);

    static QString classId() { return kTLiPhotoAllAlbumsFilterClassId; }
    QString filterClassId() const override { return classId(); }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;
    void expandTildeInPath() override;

    const QString &rootDirectory() const { return _location.rootDirectory(); }
    const QString &albumsDataRelPath() const { return _location.albumsDataRelPath(); }
    const QString &albumsDataFullPath() const { return _location.albumsDataFullPath(); }
    // Stores the path and hands the full path to the album reader.
    void setAlbumsDataRelPath(const QString &relativePath) { _location.setAlbumsDataRelPath(relativePath); }

private:
    TLiPhotoLibraryLocation _location;
};
