#pragma once

#include "engine/model/filters/TLBackupFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"

#include <optional>

class TLiPhotoAlbum;

inline constexpr QLatin1StringView TLBackupFilter_iPhotoAlbumId{"iPhotoAlbumId"};

// One album of the photo library, a member of a TLiPhotoFilter. A file is selected (1 for an
// inclusion, 0 for an exclusion, else -1) when the album, as the shared album reader has it
// now, holds a picture ("Image", never a movie) at the file's path, compared ignoring case;
// an album that no longer exists holds nothing. Folders and roots are its parent's; without a
// parent it has no opinion and no roots.
//
// Dictionary and keyed coder: "iPhotoAlbumId" (number); the sequential coder writes it after
// the base fields. See TLBackupFilter for values, copies and threads.
class TLiPhotoAlbumFilter : public TLBackupFilter {
public:
    TLiPhotoAlbumFilter();
    // The album's identifier, its name as the filter's name and its comments as the long
    // description.
    explicit TLiPhotoAlbumFilter(const TLiPhotoAlbum &album);
    explicit TLiPhotoAlbumFilter(const QVariantMap &dictionary);
    explicit TLiPhotoAlbumFilter(TLCoder &coder);

    static QString classId() { return kTLiPhotoAlbumFilterClassId; }
    QString filterClassId() const override { return classId(); }
    static std::unique_ptr<TLiPhotoAlbumFilter> iPhotoAlbumFilterWithAlbum(const TLiPhotoAlbum &album)
    {
        return std::make_unique<TLiPhotoAlbumFilter>(album);
    }

    QString className() const override;
    void encodeWithCoder(TLCoder &coder) const override;
    QVariantMap toDictionary(bool mask) const override;
    std::unique_ptr<TLBackupFilter> copy() const override;

    TLFilterAnswer acceptsItem(const TLBackupFilterItem &filterItem) const override;
    TLFilterAnswer mayScanFolder(const TLBackupFilterItem &filterItem, bool shallowScan) const override;
    QStringList rootDirectories() const override;

    qint64 iPhotoAlbumId() const { return _iPhotoAlbumId; }
    void setiPhotoAlbumId(qint64 albumId) { _iPhotoAlbumId = albumId; }
    // The reader's current copy of the album; nothing when it no longer exists.
    std::optional<TLiPhotoAlbum> iPhotoAlbum() const;

private:
    qint64 _iPhotoAlbumId = 0;
};
