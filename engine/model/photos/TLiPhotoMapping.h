#pragma once

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

// Entry keys of the mapping file.
inline constexpr QLatin1StringView TLiPhotoMappingAlbumIds{"TLiPhotoMappingAlbumIds"};
inline constexpr QLatin1StringView TLiPhotoMappingNewAlbumIds{"TLiPhotoMappingNewAlbumIds"};
inline constexpr QLatin1StringView TLiPhotoMappingModifiedDate{"TLiPhotoMappingModifiedDate"};
inline constexpr QLatin1StringView TLiPhotoMappingNewModifiedDate{"TLiPhotoMappingNewModifiedDate"};
inline constexpr QLatin1StringView TLiPhotoMappingModifiedFileDate{"TLiPhotoMappingModifiedFileDate"};
inline constexpr QLatin1StringView TLiPhotoMappingNewModifiedFileDate{"TLiPhotoMappingNewModifiedFileDate"};
inline constexpr QLatin1StringView TLiPhotoMappingModifiedMetadataDate{"TLiPhotoMappingModifiedMetadataDate"};
inline constexpr QLatin1StringView TLiPhotoMappingNewModifiedMetadataDate{"TLiPhotoMappingNewModifiedMetadataDate"};
inline constexpr QLatin1StringView TLiPhotoMappingMetadata{"TLiPhotoMappingMetadata"};

// What a photo-sharing destination last uploaded of each picture, by the picture's full path:
// the album identifiers, change date, file date and metadata date recorded at the last upload
// and those seen now, and the metadata stored for it. Kept as an XML property list named
// plistName() in the engine's photo-library mapping folder ("iPhoto" in its support folder).
//
// The name is a plain file name: an empty name, ".", ".." or one holding "/" or NUL is a
// caller's error (kTLInvalidParameterException), so a mapping never reads or writes outside
// its folder. A missing or unreadable file loads as an empty table; store() writes a complete
// new file that replaces the old one in one step, and a failed store leaves the file as it was.
//
// Thread-safe: one mutex guards the table, load() and store(); clear() touches only the file.
class TLiPhotoMapping {
public:
    // Empty, not loaded, no name.
    TLiPhotoMapping();
    // Sets the name and loads.
    explicit TLiPhotoMapping(const QString &plistName);
    std::unique_ptr<TLiPhotoMapping> iPhotoMappigWithPlistName(const QString &plistName) const
    {
        return std::make_unique<TLiPhotoMapping>(plistName);
    }

    // Whether the name may name a mapping file (see above).
    static bool isPlainFileName(const QString &name);
    QString plistName() const;
    // Loads the file when nothing is loaded yet.
    void setPlistName(const QString &plistName);
    bool isLoaded() const;
    // The file's path; null without a name.
    QString mappingFilePath() const;

    void load();
    // Answers whether the file was written (a failure is logged).
    bool store();
    // Deletes the file; the table in memory stays.
    void clear();

    // Each replaces one key of the path's entry, making the entry when missing. The album
    // setters ignore an absent list.
    void setAlbumIds(const std::optional<QList<qint64>> &albumIds, const QString &path);
    void setNewAlbumIds(const std::optional<QList<qint64>> &albumIds, const QString &path);
    void setModifiedDate(double date, const QString &path);
    void setNewModifiedDate(double date, const QString &path);
    void setModifiedFileDate(double date, const QString &path);
    void setNewModifiedFileDate(double date, const QString &path);
    void setModifiedMetadataDate(double date, const QString &path);
    void setNewModifiedMetadataDate(double date, const QString &path);
    void setMetadata(const QVariantMap &metadata, const QString &path);

    // Nothing when the entry or key is missing.
    std::optional<QList<qint64>> albumIdsForPath(const QString &path) const;
    std::optional<QList<qint64>> newAlbumIdsForPath(const QString &path) const;
    std::optional<QVariantMap> metadataForPath(const QString &path) const;
    // -1 when missing.
    double modifiedDateForPath(const QString &path) const;
    double newModifiedDateForPath(const QString &path) const;
    double modifiedFileDateForPath(const QString &path) const;
    double newModifiedFileDateForPath(const QString &path) const;
    double modifiedMetadataDateForPath(const QString &path) const;
    double newModifiedMetadataDateForPath(const QString &path) const;

    // Records the new album identifiers, when there are any, as the uploaded ones.
    void refreshAlbumIdsForPath(const QString &path);
    // Whether album identifiers are recorded for the path and every one of albumIds is among
    // them (a picture taken out of an album still counts as the same).
    bool sameAlbumIds(const QList<qint64> &albumIds, const QString &path) const;
    // Whether the file (no file date recorded, or one earlier than the new one) or its
    // metadata (likewise with the metadata dates) changed since the last upload; each flag is
    // also handed back when asked for.
    bool fileWasModifiedAtPath(const QString &path, bool *fileModified = nullptr, bool *metadataModified = nullptr) const;

private:
    void setValue(QLatin1StringView key, const QVariant &value, const QString &path);
    QVariant value(QLatin1StringView key, const QString &path) const;
    double dateValue(QLatin1StringView key, const QString &path) const;
    std::optional<QList<qint64>> albumIdsValue(QLatin1StringView key, const QString &path) const;
    void loadLocked();

    mutable std::mutex _mappingLock;
    QString _plistName;   // guarded by _mappingLock
    QVariantMap _mapping; // guarded by _mappingLock
    bool _isLoaded = false; // guarded by _mappingLock
};
