/*
 * Remembers, for each path, a dictionary of album ids, dates and metadata, and loads or stores all
 * of them as one mapping file in a fixed folder. The typed setters and getters go through
 * setValue() and value(), which hold _mappingLock for that single access. Changes stay in memory
 * until store() is called, and that needs a file name to have been set. Several values come in
 * pairs, a recorded one and a "new" one, which fileWasModifiedAtPath() and
 * refreshAlbumIdsForPath() bring together.
 */
#include "engine/model/photos/TLiPhotoMapping.h"

#include "engine/model/base/TLException.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "engine/model/support/TLPlistMappingFile.h"
#include "platform/core/PathAlgebra.h"


namespace {

// The ids are wrapped in a QVariantList because albumIdsValue() recognises a recorded list by
// exactly that type.
QVariant albumIdsList(const QList<qint64> &albumIds)
{
    QVariantList list;
    for (const qint64 albumId : albumIds)
        list.append(qlonglong(albumId));
    return list;
}

} // namespace

TLiPhotoMapping::TLiPhotoMapping() = default;

// Setting the name also loads the file, so the mapping is filled when the constructor returns.
TLiPhotoMapping::TLiPhotoMapping(const QString &plistName)
{
    setPlistName(plistName);
}

bool TLiPhotoMapping::isPlainFileName(const QString &name)
{
    return TLPlistMappingFile::isPlainFileName(name);
}

QString TLiPhotoMapping::plistName() const
{
    std::lock_guard lock(_mappingLock);
    return _plistName;
}

// The file is read only if nothing was loaded before. A later call just changes the name: the
// entries in memory stay, and the next store() writes them under the new name.
void TLiPhotoMapping::setPlistName(const QString &plistName)
{
    TL_PARAMETER_ASSERT_TEXT(isPlainFileName(plistName), "plistName is a plain file name");
    std::lock_guard lock(_mappingLock);
    // The name must be set before loadLocked(), which builds its request from it.
    _plistName = plistName;
    if (!_isLoaded)
        loadLocked();
}

bool TLiPhotoMapping::isLoaded() const
{
    std::lock_guard lock(_mappingLock);
    return _isLoaded;
}

QString TLiPhotoMapping::mappingFilePath() const
{
    std::lock_guard lock(_mappingLock);
    return _plistName.isEmpty() ? QString()
                                : platform::path::stringByAppendingPathComponent(NSCommonTolvaneLocations::tolvanePennantiPhotoFolder(),
                                                                                 _plistName);
}

void TLiPhotoMapping::load()
{
    std::lock_guard lock(_mappingLock);
    loadLocked();
}

// Called with _mappingLock held. It replaces the whole mapping, so changes that were not stored
// are lost, and it marks the mapping as loaded whatever the file held.
void TLiPhotoMapping::loadLocked()
{
    _mapping = TLPlistMappingFile::load(NSCommonTolvaneLocations::tolvanePennantiPhotoFolder(), _plistName);
    _isLoaded = true;
}

// The lock is held during the write, so no setter can change the mapping halfway through. Without
// a file name nothing is written and the answer is false.
bool TLiPhotoMapping::store()
{
    std::lock_guard lock(_mappingLock);
    return !_plistName.isEmpty()
           && TLPlistMappingFile::store(NSCommonTolvaneLocations::tolvanePennantiPhotoFolder(), _plistName, _mapping);
}

// Acts on the file only; the entries in memory and the loaded flag stay as they are. plistName()
// takes the lock for itself and releases it before the file is touched.
void TLiPhotoMapping::clear()
{
    TLPlistMappingFile::clear(NSCommonTolvaneLocations::tolvanePennantiPhotoFolder(), plistName());
}

void TLiPhotoMapping::setValue(QLatin1StringView key, const QVariant &value, const QString &path)
{
    std::lock_guard lock(_mappingLock);
    // The entry is a copy, so it has to be inserted again after the change. Reading, changing and
    // inserting under one lock keeps the path's other keys and any change another thread made to
    // them.
    QVariantMap entry = TLPropertyListValues::dictionaryValue(_mapping.value(path));
    entry.insert(QString(key), value);
    _mapping.insert(path, entry);
}

// An unknown path or key gives an invalid QVariant, which the typed getters turn into -1 or
// nullopt.
QVariant TLiPhotoMapping::value(QLatin1StringView key, const QString &path) const
{
    std::lock_guard lock(_mappingLock);
    return TLPropertyListValues::dictionaryValue(_mapping.value(path)).value(QString(key));
}

// The -1 stands for "no date recorded", and fileWasModifiedAtPath() relies on it.
double TLiPhotoMapping::dateValue(QLatin1StringView key, const QString &path) const
{
    const QVariant date = TLPropertyListValues::numberValue(value(key, path));
    return date.isValid() ? TLPropertyListValues::doubleValue(date) : -1;
}

// Keeps two cases apart: nullopt when no list was recorded, and an empty list when the path was
// recorded as being in no album.
std::optional<QList<qint64>> TLiPhotoMapping::albumIdsValue(QLatin1StringView key, const QString &path) const
{
    const QVariant list = value(key, path);
    if (list.metaType().id() != QMetaType::QVariantList)
        return std::nullopt;
    QList<qint64> albumIds;
    for (const QVariant &albumId : list.toList())
        albumIds.append(TLPropertyListValues::int64Value(albumId));
    return albumIds;
}

// With nullopt the ids recorded earlier stay; an empty list does overwrite them.
void TLiPhotoMapping::setAlbumIds(const std::optional<QList<qint64>> &albumIds, const QString &path)
{
    if (albumIds)
        setValue(TLiPhotoMappingAlbumIds, albumIdsList(*albumIds), path);
}

void TLiPhotoMapping::setNewAlbumIds(const std::optional<QList<qint64>> &albumIds, const QString &path)
{
    if (albumIds)
        setValue(TLiPhotoMappingNewAlbumIds, albumIdsList(*albumIds), path);
}

// Setting a "new" date leaves the recorded one alone. No method of this class copies a date from
// one to the other, so callers set the recorded date themselves once the new state counts as
// handled.
void TLiPhotoMapping::setModifiedDate(double date, const QString &path) { setValue(TLiPhotoMappingModifiedDate, date, path); }
void TLiPhotoMapping::setNewModifiedDate(double date, const QString &path) { setValue(TLiPhotoMappingNewModifiedDate, date, path); }
void TLiPhotoMapping::setModifiedFileDate(double date, const QString &path) { setValue(TLiPhotoMappingModifiedFileDate, date, path); }
void TLiPhotoMapping::setNewModifiedFileDate(double date, const QString &path)
{
    setValue(TLiPhotoMappingNewModifiedFileDate, date, path);
}
void TLiPhotoMapping::setModifiedMetadataDate(double date, const QString &path)
{
    setValue(TLiPhotoMappingModifiedMetadataDate, date, path);
}
void TLiPhotoMapping::setNewModifiedMetadataDate(double date, const QString &path)
{
    setValue(TLiPhotoMappingNewModifiedMetadataDate, date, path);
}
void TLiPhotoMapping::setMetadata(const QVariantMap &metadata, const QString &path) { setValue(TLiPhotoMappingMetadata, metadata, path); }

std::optional<QList<qint64>> TLiPhotoMapping::albumIdsForPath(const QString &path) const
{
    return albumIdsValue(TLiPhotoMappingAlbumIds, path);
}

std::optional<QList<qint64>> TLiPhotoMapping::newAlbumIdsForPath(const QString &path) const
{
    return albumIdsValue(TLiPhotoMappingNewAlbumIds, path);
}

std::optional<QVariantMap> TLiPhotoMapping::metadataForPath(const QString &path) const
{
    const QVariant metadata = value(TLiPhotoMappingMetadata, path);
    if (metadata.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return metadata.toMap();
}

double TLiPhotoMapping::modifiedDateForPath(const QString &path) const { return dateValue(TLiPhotoMappingModifiedDate, path); }
double TLiPhotoMapping::newModifiedDateForPath(const QString &path) const { return dateValue(TLiPhotoMappingNewModifiedDate, path); }
double TLiPhotoMapping::modifiedFileDateForPath(const QString &path) const { return dateValue(TLiPhotoMappingModifiedFileDate, path); }
double TLiPhotoMapping::newModifiedFileDateForPath(const QString &path) const
{
    return dateValue(TLiPhotoMappingNewModifiedFileDate, path);
}
double TLiPhotoMapping::modifiedMetadataDateForPath(const QString &path) const
{
    return dateValue(TLiPhotoMappingModifiedMetadataDate, path);
}
double TLiPhotoMapping::newModifiedMetadataDateForPath(const QString &path) const
{
    return dateValue(TLiPhotoMappingNewModifiedMetadataDate, path);
}

// Makes the new album ids the recorded ones. When no new ids were set, the recorded ones stay,
// since setAlbumIds() ignores nullopt.
void TLiPhotoMapping::refreshAlbumIdsForPath(const QString &path)
{
    setAlbumIds(newAlbumIdsForPath(path), path);
}

// Tests that each given id is among the recorded ones; order, duplicates and further recorded ids
// do not matter. With 3, 5 and 8 recorded, the list 5, 3 answers true and 5, 9 false. An empty
// list answers true if a list was recorded, and a path without one answers false.
bool TLiPhotoMapping::sameAlbumIds(const QList<qint64> &albumIds, const QString &path) const
{
    const std::optional<QList<qint64>> recorded = albumIdsForPath(path);
    if (!recorded)
        return false;
    for (const qint64 albumId : albumIds) {
        if (!recorded->contains(albumId))
            return false;
    }
    return true;
}

// A part counts as modified when it has no recorded date or when that date is older than the new
// one. Recorded 100 against new 120 is modified, 100 against 100 is not, and neither is 100
// against a missing new date, which reads as -1. The dates of setModifiedDate() and
// setNewModifiedDate() play no part.
bool TLiPhotoMapping::fileWasModifiedAtPath(const QString &path, bool *fileModified, bool *metadataModified) const
{
    const double fileDate = modifiedFileDateForPath(path);
    const double metadataDate = modifiedMetadataDateForPath(path);
    const bool file = fileDate == -1 || fileDate < newModifiedFileDateForPath(path);
    const bool metadata = metadataDate == -1 || metadataDate < newModifiedMetadataDateForPath(path);
    // Both results are worked out before either is reported, so each output is filled even when
    // the other part already decides the answer. Either pointer may be null.
    if (fileModified)
        *fileModified = file;
    if (metadataModified)
        *metadataModified = metadata;
    return file || metadata;
}
