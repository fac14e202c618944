/*
 * Keeps the list of versions of one backed-up file in a property list stored beside it, and names,
 * renames and deletes the older copies in the same folder. The list runs from oldest to newest;
 * the last entry is the file under its plain name, while earlier ones are found under names
 * computed from their creation dates. setPath() comes first, along with a device file manager or a
 * folder, then read() fills the list, the editing methods change it in memory, and write() or
 * writeNew() stores it. Editing the list and touching the version files are separate calls, so the
 * caller decides their order.
 */
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "engine/model/plans/TLBackupTreeNames.h"

#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLDeviceFolder.h"
#include "engine/model/base/TLException.h"
#include "platform/core/TLFormat.h"
#include "engine/model/copy/FSCopyFileObject.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/plist/PropertyList.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

using namespace Qt::StringLiterals;
namespace path = platform::path;

namespace {

// Every date field of a version record, rounded to whole seconds.
void roundVersionDates(TLVersionInfo &version)
{
    version.setLastModifiedDate(TLFileMetaContent::wholeSeconds(version.lastModifiedDate()));
    version.setCreateDate(TLFileMetaContent::wholeSeconds(version.createDate()));
    version.setAttributeModDate(TLFileMetaContent::wholeSeconds(version.attributeModDate()));
    version.setAccessDate(TLFileMetaContent::wholeSeconds(version.accessDate()));
    version.setBackupDate(TLFileMetaContent::wholeSeconds(version.backupDate()));
    version.setVersionCreationDate(TLFileMetaContent::wholeSeconds(version.versionCreationDate()));
}

// When the local time zone is read again at the latest: the C library reads it (the TZ
// variable and a look at /etc/localtime) on every tzset(), which would otherwise cost a stat per
// version name.
constexpr std::chrono::seconds kLocalZoneRecheck{1};

// Has the C library read the local time zone again when it is due: at once when TZ is set,
// changed or unset since the last reading, else once kLocalZoneRecheck has passed, so that a
// change of the system's zone reaches the names within that time.
void refreshLocalZoneWhenDue()
{
    static std::mutex lock;
    static std::optional<std::string> readTz; // TZ at the last reading; nullopt when it was unset
    static std::chrono::steady_clock::time_point nextReading;
    static bool read = false;
    // Guards the static variables and keeps two threads from calling tzset() here at once.
    const std::lock_guard guard(lock);
    const char *tz = std::getenv("TZ");
    const auto now = std::chrono::steady_clock::now();
    // An unset TZ matches only an earlier unset TZ; a TZ set to an empty string counts as a
    // different state.
    const bool sameTz = tz ? readTz && *readTz == tz : !readTz;
    if (read && sameTz && now < nextReading)
        return;
    ::tzset();
    // Keeps its own copy of the text, because the buffer getenv() points to may change when the
    // environment does.
    readTz = tz ? std::optional<std::string>(tz) : std::nullopt;
    nextReading = now + kLocalZoneRecheck;
    read = true;
}

// "yyyy-MM-ddTHH;mm;ss" of the date in local time; null when the C library cannot place it or
// its year has no four-digit form (the caller then asks Qt).
QString localVersionStamp(const QDateTime &date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    // Division truncates toward zero, so a negative remainder needs one second less: -1500 ms
    // gives -1 - 1 = -2, the second that contains it.
    const time_t seconds = time_t(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    // localtime_r(), unlike localtime(), is not required to read the time zone itself, so a zone
    // change could otherwise go unnoticed.
    refreshLocalZoneWhenDue();
    struct tm local {};
    if (!::localtime_r(&seconds, &local))
        return QString();
    // tm_year counts from 1900 and is an int; adding a long long keeps an extreme year from
    // overflowing before the range check.
    const long long year = local.tm_year + 1900LL;
    if (year < 1 || year > 9999)
        return QString();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04lld-%02d-%02dT%02d;%02d;%02d", year, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return QString::fromLatin1(stamp);
}

} // namespace

// Adds the sizes of both forks, so the total covers a resource fork as well as the data.
quint64 TLFileMetaContent::versionBytes(const TLVersionInfo &version)
{
    return version.actualSize().toULongLong() + version.resForkActualSize().toULongLong();
}

bool TLFileMetaContent::isPlainName(const QString &name)
{
    return !name.isNull() && FSIsPlainName(QFile::encodeName(name));
}

// Rounds down, also before 1970, and returns the result in UTC; an invalid date stays invalid. For
// example, 1999 ms becomes second 1 and -1 ms becomes second -1. Dates have to pass through here
// before they are compared or stored, so that a fraction of a second cannot make equal dates
// differ.
QDateTime TLFileMetaContent::wholeSeconds(const QDateTime &date)
{
    if (!date.isValid())
        return QDateTime();
    const qint64 ms = date.toMSecsSinceEpoch();
    const qint64 seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

bool TLFileMetaContent::isMetaContentFile(const QString &nameOrPath)
{
    const QString name = path::lastPathComponent(nameOrPath);
    return name.startsWith(kTLMetaContentFilePrefix) && path::pathExtension(name) == kTLMetaContentFileExtension;
}

// The file's own extension stays inside the name: with prefix P and extension E, "/a/b.txt"
// becomes "/a/Pb.txt.E". filePathFromMetaContentPath() relies on exactly this layout.
QString TLFileMetaContent::metaContentPathFromFilePath(const QString &filePath)
{
    const QString name = kTLMetaContentFilePrefix + path::lastPathComponent(filePath) + u'.' + kTLMetaContentFileExtension;
    return path::stringByAppendingPathComponent(path::stringByDeletingLastPathComponent(filePath), name);
}

// Undoes metaContentPathFromFilePath() by dropping the last extension and then the prefix:
// "/a/Pb.txt.E" gives "Pb.txt", then "b.txt". Returns null when the name lacks that form or the
// rest is not a plain file name.
QString TLFileMetaContent::filePathFromMetaContentPath(const QString &metaPath)
{
    if (!isMetaContentFile(metaPath))
        return QString();
    const QString name = path::stringByDeletingPathExtension(path::lastPathComponent(metaPath))
                             .mid(kTLMetaContentFilePrefix.size());
    if (!isPlainName(name))
        return QString();
    return path::stringByAppendingPathComponent(path::stringByDeletingLastPathComponent(metaPath), name);
}

// Returns null for an invalid date or a name that is not plain, and callers use that null to skip
// the file. The stamp is in local time, so the same instant gives different names in different
// zones.
QString TLFileMetaContent::fileNameWithDate(const QDateTime &date, const QString &initialName)
{
    if (!date.isValid() || !isPlainName(initialName))
        return QString();
    QString local = localVersionStamp(date);
    if (local.isNull())
        local = date.toLocalTime().toString(u"yyyy-MM-dd'T'HH;mm;ss"_s);
    return TLBackupTreeNames::versionFileName(initialName, local);
}

void TLFileMetaContent::setDeviceFileManager(TLDeviceFileManagement *fileManager)
{
    _deviceFileManager = fileManager;
    // The cached folder was built on the previous manager, so folder() has to build a new one.
    _pathFolder.reset();
}

// Both paths change together, and the cached folder is dropped because it belongs to the old
// path's directory.
void TLFileMetaContent::setPath(const QString &filePath)
{
    TL_PARAMETER_ASSERT_TEXT(isPlainName(path::lastPathComponent(filePath)), "path names a file");
    _path = filePath;
    _metaContentFilePath = metaContentPathFromFilePath(filePath);
    _pathFolder.reset();
}

// A folder that was set explicitly wins, and only without one is a device file manager required.
// The folder made from the path is cached until setPath() or setDeviceFileManager() resets it.
TLDeviceFolder &TLFileMetaContent::folder() const
{
    if (_folder)
        return *_folder;
    TL_PARAMETER_ASSERT(_deviceFileManager);
    if (!_pathFolder)
        _pathFolder = std::make_shared<TLDeviceFolder>(*_deviceFileManager, folderPath());
    return *_pathFolder;
}

QString TLFileMetaContent::metaContentFileName() const
{
    return path::lastPathComponent(_metaContentFilePath);
}

QString TLFileMetaContent::lastVersionFileName() const
{
    return hasVersions() ? versionFileName(_versions.last()) : QString();
}

QString TLFileMetaContent::folderPath() const
{
    return path::stringByDeletingLastPathComponent(_path);
}

// Passes a null name on as a null path; joining it would yield a path that names no version file.
QString TLFileMetaContent::folderPathOf(const QString &name) const
{
    return name.isNull() ? QString() : path::stringByAppendingPathComponent(folderPath(), name);
}

// The name is computed on each call and not stored, so a version's creation date must not change
// once its copy carries the dated name, or the copy can no longer be found.
QString TLFileMetaContent::versionFileName(const TLVersionInfo &version) const
{
    return fileNameWithDate(version.versionCreationDate(), path::lastPathComponent(_path));
}

// Callers count on this not returning: read() uses the content right after the check that calls
// it.
void TLFileMetaContent::raise(const QString &message, const QString &reason) const
{
    TLException::raiseErrInfoReason(kTLMetadataFileUpdateException,
                                    TLErrorInfo::errorInfoWithPath(_metaContentFilePath, message), reason);
}

// Clears the list first, so anything but ReadResult::Read, or an exception, leaves it empty. An
// empty list therefore says nothing about whether versions exist; the caller has to look at the
// result.
TLFileMetaContent::ReadResult TLFileMetaContent::read(DamagedFile damaged)
{
    _keptAsidePath.clear();
    _versions.clear();
    TLDeviceFolder &items = folder();
    const QString name = metaContentFileName();
    // The file no larger than the reader takes (a larger one is not loaded into memory), read
    // in one look; without data, what has the name tells a file's first upload (no metadata
    // file yet), a file too large, and one that cannot be read.
    TLDeviceFolder::ItemStatus item;
    const std::optional<QByteArray> content = items.contentOfSmallFile(name, quint64(platform::plist::kMaxInputBytes), &item);
    if (!content) {
        // A folder under this name counts as no metadata file.
        if (item.type == TLDeviceFolder::ItemType::Missing || item.type == TLDeviceFolder::ItemType::Folder)
            return ReadResult::NoFile;
        // An unknown size proves nothing about the file, so that case goes on to the exception
        // instead of being treated as damage, which could move a good file aside.
        if (item.size != TLDeviceFileManagement::kUnknownFileSize && item.size > quint64(platform::plist::kMaxInputBytes)) {
            KLOG_ERROR(TLFormat::format(u"Property list deserialization failed. Reason: %@"_s,
                                        u"the file holds %1 bytes"_s.arg(item.size)));
            return setDamaged(damaged);
        }
        raise(u"Cannot read property list file"_s, u"Cannot read property list file %1"_s.arg(_metaContentFilePath));
    }

    QString error;
    const QVariant root = platform::plist::read(*content, &error);
    if (root.isValid() && root.typeId() != QMetaType::QVariantList)
        error = u"the root is not an array"_s;
    // Collected in a local list so that a bad element halfway through does not leave half the
    // versions in _versions.
    QList<TLVersionInfo> versions;
    if (error.isEmpty()) {
        for (const QVariant &element : root.toList()) {
            if (element.typeId() != QMetaType::QVariantMap) {
                error = u"a version is not a dictionary"_s;
                break;
            }
            TLVersionInfo version(element.toMap());
            roundVersionDates(version);
            versions.append(std::move(version));
        }
    }
    if (!error.isEmpty()) {
        KLOG_ERROR(TLFormat::format(u"Property list deserialization failed. Reason: %@"_s, error));
        return setDamaged(damaged);
    }
    _versions = std::move(versions);
    return ReadResult::Read;
}

// ReadResult::KeptAside means the rename succeeded, since keepAside() raises when it fails.
TLFileMetaContent::ReadResult TLFileMetaContent::setDamaged(DamagedFile damaged)
{
    if (damaged == DamagedFile::Leave) {
        KLOG_WARN(TLFormat::format(u"Damaged version metadata file %@ was left as it is"_s, _metaContentFilePath));
        return ReadResult::Damaged;
    }
    keepAside();
    return ReadResult::KeptAside;
}

void TLFileMetaContent::keepAside()
{
    // A dated name beside the file; renameFile() never replaces an entry, so a second damaged
    // file in the same second takes the next number.
    const QString stamp = QDateTime::currentDateTimeUtc().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    const QString base = path::lastPathComponent(_metaContentFilePath) + u".damaged-"_s + stamp;
    for (int n = 0; n < 100; ++n) {
        const QString name = n == 0 ? base : base + u'-' + QString::number(n);
        if (folder().renameFile(metaContentFileName(), name)) {
            _keptAsidePath = folderPathOf(name);
            KLOG_WARN(TLFormat::format(u"Damaged version metadata file %@ was kept aside as %@"_s, _metaContentFilePath,
                                       name));
            return;
        }
        // A free target name shows the rename failed for some reason other than a clash, so trying
        // further numbers would not help.
        if (folder().itemStatus(name).type == TLDeviceFolder::ItemType::Missing)
            break;
    }
    raise(u"Cannot keep damaged property list file aside"_s,
          u"Cannot rename damaged property list file %1"_s.arg(_metaContentFilePath));
}

// Raises when the list cannot be serialized. As write() and writeNew() call this while preparing
// arguments, that happens before the folder is asked to create anything.
QByteArray TLFileMetaContent::serialized() const
{
    QVariantList list;
    list.reserve(_versions.size());
    for (const TLVersionInfo &version : _versions)
        list.append(version.toDictionary(false));
    QString error;
    QByteArray bytes = platform::plist::write(list, platform::plist::Format::Xml, &error);
    if (bytes.isNull()) {
        const QString reason = TLFormat::format(u"Property list serialization failed. Reason: %@"_s, error);
        KLOG_ERROR(reason);
        raise(reason, reason);
    }
    return bytes;
}

void TLFileMetaContent::raiseNotCreated() const
{
    KLOG_ERROR(u"Cannot create property list file"_s);
    raise(u"Cannot create property list file"_s, u"Cannot create property list file"_s);
}

void TLFileMetaContent::write()
{
    if (!folder().createFileUnsynced(metaContentFileName(), serialized()))
        raiseNotCreated();
}

// Returns false when the name is already taken, which lets the caller tell that case from a real
// failure, which raises.
bool TLFileMetaContent::writeNew()
{
    switch (folder().createNewFileUnsynced(metaContentFileName(), serialized())) {
    case TLDeviceFolder::NewFile::Created:
        return true;
    case TLDeviceFolder::NewFile::Taken:
        return false;
    case TLDeviceFolder::NewFile::Failed:
        break;
    }
    raiseNotCreated();
}

qsizetype TLFileMetaContent::indexOfVersion(const QString &versionId) const
{
    const auto found = std::find_if(_versions.cbegin(), _versions.cend(),
                                    [&](const TLVersionInfo &version) { return version.id() == versionId; });
    return found == _versions.cend() ? -1 : found - _versions.cbegin();
}

// The pointer refers into _versions, so it must not be used after the list has changed; null means
// the id is unknown.
const TLVersionInfo *TLFileMetaContent::versionForId(const QString &versionId) const
{
    const qsizetype index = indexOfVersion(versionId);
    return index < 0 ? nullptr : &_versions.at(index);
}

bool TLFileMetaContent::isLastVersion(const QString &versionId) const
{
    return hasVersions() && _versions.last().id() == versionId;
}

// Rounds both dates, so a candidate from 12:00:00.700 matches a stored 12:00:00. Sizes are
// compared as numbers, and the resource fork is not considered.
bool TLFileMetaContent::isSameAsLastVersion(const TLVersionInfo &candidate) const
{
    if (!hasVersions())
        return false;
    const TLVersionInfo &last = _versions.last();
    return wholeSeconds(last.lastModifiedDate()) == wholeSeconds(candidate.lastModifiedDate())
           && last.actualSize().toULongLong() == candidate.actualSize().toULongLong();
}

void TLFileMetaContent::addVersion(TLVersionInfo version)
{
    roundVersionDates(version);
    version.setEncrypted(_isSecure);
    // The dated name is built from this date, so a version without one gets the current time.
    if (!version.versionCreationDate().isValid())
        version.setVersionCreationDate(wholeSeconds(QDateTime::currentDateTimeUtc()));

    // Two uploads in one second (or across a clock change) would otherwise name two older
    // copies alike, and the second rename would fail or the first copy be lost. A first version
    // has no other to differ from.
    if (_versions.isEmpty()) {
        _versions.append(std::move(version));
        return;
    }
    // Includes the current last version: its file still has the plain name, but will need its
    // dated name once a newer version follows.
    QSet<QString> taken;
    for (const TLVersionInfo &other : std::as_const(_versions))
        taken.insert(versionFileName(other));
    // Moves on a second at a time until the name is free: with 10;00;00 and 10;00;01 taken, a
    // version made at 10:00:00 ends up at 10:00:02.
    while (taken.contains(versionFileName(version)))
        version.setVersionCreationDate(version.versionCreationDate().addSecs(1));
    _versions.append(std::move(version));
}

// Attaches the record to the last version and drops records from the front, those added first,
// once the limit is passed.
void TLFileMetaContent::addMetadata(const TLFileMetadataInfo &metadata)
{
    if (!hasVersions()) {
        const QString text = u"Cannot add metadata version because there is no existing version"_s;
        KLOG_ERROR(text);
        raise(text, text);
    }
    TLVersionInfo &last = _versions.last();
    QList<TLFileMetadataInfo> records = last.metadata();
    records.append(metadata);
    while (records.size() > kTLMaxVersionMetadataRecords)
        records.removeFirst();
    last.setMetadata(records);
}

// Moves the entry to the end, so A, B, C becomes B, C, A for A; an unknown id changes nothing.
// Only the list changes. As the renaming methods act on whichever version is last,
// setLastVersionFileName() belongs before this call and resetLastVersionFileName() after it.
void TLFileMetaContent::makeLastVersion(const QString &versionId)
{
    const qsizetype index = indexOfVersion(versionId);
    if (index >= 0)
        _versions.move(index, _versions.size() - 1);
}

// Takes the oldest versions off the list and reports them, but deletes no files;
// removeVersionFiles() does that with the result.
TLRedundantVersions TLFileMetaContent::removeRedundantVersions()
{
    TLRedundantVersions redundant;
    // The current version is kept on top of the _maxVersions older ones: with a maximum of 3 and 6
    // versions, 4 stay and the entries at 0 and 1 go.
    const qsizetype kept = qsizetype(_maxVersions) + 1;
    if (_versions.size() <= kept)
        return redundant;
    redundant.count = _versions.size() - kept;
    for (qsizetype i = 0; i < redundant.count; ++i) {
        const QString stored = folderPathOf(versionFileName(_versions.at(i)));
        if (!stored.isNull())
            redundant.paths.append(stored);
        redundant.bytes += versionBytes(_versions.at(i));
    }
    _versions.remove(0, redundant.count);
    return redundant;
}

void TLFileMetaContent::removeVersionFiles(const TLRedundantVersions &redundant)
{
    for (const QString &stored : redundant.paths)
        folder().removeFile(path::lastPathComponent(stored));
}

// An empty id means the current file, which has the plain name like the last version; other ids
// give the dated name, or null when unknown.
QString TLFileMetaContent::fileNameForVersionId(const QString &versionId) const
{
    if (versionId.isEmpty() || isLastVersion(versionId))
        return path::lastPathComponent(_path);
    const TLVersionInfo *version = versionForId(versionId);
    return version ? versionFileName(*version) : QString();
}

QString TLFileMetaContent::filePathForVersionId(const QString &versionId) const
{
    return folderPathOf(fileNameForVersionId(versionId));
}

// Gives the current file its dated name, which frees the plain name for another version.
// resetLastVersionFileName() reverses this, provided the last entry and its creation date are
// unchanged in between.
void TLFileMetaContent::setLastVersionFileName()
{
    const QString name = lastVersionFileName();
    if (!name.isNull())
        folder().renameFile(path::lastPathComponent(_path), name);
}

void TLFileMetaContent::resetLastVersionFileName()
{
    const QString name = lastVersionFileName();
    if (!name.isNull())
        folder().renameFile(name, path::lastPathComponent(_path));
}

void TLFileMetaContent::deleteVersionFiles()
{
    TLDeviceFolder &items = folder();
    if (hasVersions()) {
        // Stops before the last entry, whose file has the plain name and is removed separately
        // below.
        for (qsizetype i = 0; i + 1 < _versions.size(); ++i) {
            const QString name = versionFileName(_versions.at(i));
            if (!name.isNull())
                items.removeFile(name);
        }
        items.removeFile(path::lastPathComponent(_path));
    }
    // Removed last, so that if the work stops partway the record from which the dated names are
    // computed is still there.
    items.removeFile(metaContentFileName());
}

// Changes the dated name the last version will get, so it has to be called while that file still
// has its plain name.
void TLFileMetaContent::setLastVersionCreationDate(const QDateTime &date)
{
    if (hasVersions())
        _versions.last().setVersionCreationDate(wholeSeconds(date));
}
