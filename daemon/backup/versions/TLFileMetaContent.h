#pragma once

#include "engine/model/plans/TLBackupTreeNames.h"

#include "engine/model/plans/TLFileMetadataInfo.h"
#include "engine/model/plans/TLVersionInfo.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class TLDeviceFileManagement;
class TLDeviceFolder;

// Names of the destination tree beside each backed-up file F:
//   F                                  the current copy (the newest version)
//   F with "@<date>" before its extension  an older version (fileNameWithDate())
//   ".Tolvane " F ".plist"             the version metadata file (this class)
inline constexpr QLatin1StringView kTLMetaContentFilePrefix = TLBackupTreeNames::kMetaContentFilePrefix;
inline constexpr QLatin1StringView kTLMetaContentFileExtension{"plist"};
// Metadata records kept per version; the oldest goes first.
inline constexpr qsizetype kTLMaxVersionMetadataRecords = 100;

// The versions an upload pushed out of the list (removeRedundantVersions()): the paths of
// their stored copies, each below the current copy's folder and ending in a checked plain
// name, and their bytes (actual size plus resource-fork actual size).
struct TLRedundantVersions {
    QStringList paths;
    quint64 bytes = 0;
    qsizetype count = 0; // versions dropped, also those whose copy had no usable name
};

// The version metadata file of one backed-up file: an XML property list whose root is an
// array of TLVersionInfo dictionaries, oldest first, the last one being the current copy. The
// object reads the list, changes it and writes it whole again, all through the destination's
// file manager: through the folder of the current copy the caller looked up (setFolder()), or
// else by path.
//
// Dates: every date of a version record is kept in whole seconds (rounded towards the past),
// as the XML form stores them, so a record compares the same before and after a round trip.
// Version names are formed in the daemon's local time zone.
//
// Names from the destination are distrusted: a stored copy's name is only used when it is a
// plain name (isPlainName()), so a hostile metadata file or listing cannot steer a removal
// or rename outside the file's folder.
//
// Errors: read(), write() and addMetadata() raise TLException kTLMetadataFileUpdateException
// with a TLErrorInfo for the metadata file's path; removals and renames of stored copies are
// not reported (the next upload or the destination scanner tidies up).
//
// Not thread-safe: one object serves one operation on one thread. Nothing locks the file on
// the destination. The file manager and the folder are not owned and must outlive their use.
class TLFileMetaContent {
public:
    // How read() found the metadata file.
    enum class ReadResult {
        Read,      // the list is the file's content
        NoFile,    // there was no metadata file: the list is empty
        KeptAside, // the file did not parse as a version list (or was larger than a property
                   // list may be); it was renamed to keptAsidePath() and the list is empty
        Damaged,   // as KeptAside, but the file was left where it was, untouched (Leave)
    };
    // What read() does with a metadata file that does not parse: an upload, which writes a new
    // list, keeps it aside; a caller that only adds to the list leaves it as it is.
    enum class DamagedFile { KeepAside, Leave };

    TLFileMetaContent() = default;
    static TLFileMetaContent fileMetaContent() { return TLFileMetaContent(); }

    // YES for a name (or a path's last component) that begins with ".Tolvane " and has the
    // extension "plist".
    static bool isMetaContentFile(const QString &nameOrPath);
    // "dir/F" -> "dir/.Tolvane F.plist".
    static QString metaContentPathFromFilePath(const QString &path);
    // "dir/.Tolvane F.plist" -> "dir/F". A null string when the last component is not a
    // metadata file's name or F is not a plain name.
    static QString filePathFromMetaContentPath(const QString &path);
    // The name of an older version: the date formatted "yyyy-MM-ddTHH;mm;ss" in local time,
    // inserted with "@" before the extension ("report.txt" -> "report@2009-03-05T14;07;09.txt",
    // "archive.tar.gz" -> "archive.tar@...gz"), or appended when there is none ("Makefile" ->
    // "Makefile@...", ".bashrc" -> ".bashrc@..."). A null string for an invalid date or a
    // name that is not plain. Local time is the C library's (as QDateTime::toLocalTime gives
    // it), with the zone read again at once when TZ changed and at least once a second, not
    // on every call. Thread-safe.
    static QString fileNameWithDate(const QDateTime &date, const QString &initialName);
    // Whether a name may be used as one entry of a folder: not empty, ".", ".." and without
    // "/" or NUL.
    static bool isPlainName(const QString &name);
    // The date rounded down to a whole second (UTC); an invalid date stays invalid.
    static QDateTime wholeSeconds(const QDateTime &date);
    // The bytes a version's stored copy takes: its actual size and its resource fork's.
    static quint64 versionBytes(const TLVersionInfo &version);

    void setDeviceFileManager(TLDeviceFileManagement *fileManager);
    TLDeviceFileManagement *deviceFileManager() const { return _deviceFileManager; }
    // The current copy's path, relative to the destination's root; also sets the metadata
    // file's path. Its last component must be a plain name (else kTLInvalidParameterException).
    void setPath(const QString &path);
    // The folder of the current copy (the folder of path()), looked up by the caller, through
    // which every item is then reached; null (the default) reaches each by its path.
    void setFolder(TLDeviceFolder *folder) { _folder = folder; }
    QString path() const { return _path; }
    QString metaContentFilePath() const { return _metaContentFilePath; }
    // The number of older versions kept beside the current copy.
    void setMaxVersions(quint32 maxVersions) { _maxVersions = maxVersions; }
    quint32 maxVersions() const { return _maxVersions; }
    // Whether the plan enciphers its copies; addVersion() marks the records it adds so.
    void setIsSecure(bool secure) { _isSecure = secure; }
    bool isSecure() const { return _isSecure; }

    // Replaces the list with the metadata file's content. A missing file gives an empty list
    // (NoFile). A file that does not parse as an array of dictionaries, or that is larger
    // than the property-list reader takes, is renamed in its folder to
    // ".Tolvane F.plist.damaged-<UTC yyyyMMddTHHmmssZ>[-n]" (never removed) and the list is
    // empty (KeptAside): the caller starts a new list, and the next write() makes a new file.
    // With DamagedFile::Leave such a file stays as it is and the answer is Damaged.
    // Raises when a file that is there cannot be read (not a regular file, an I/O error) or
    // cannot be moved aside; the list is then empty, and the caller must not write() it over
    // the file it could not read: the operation fails and is tried again later.
    ReadResult read(DamagedFile damaged = DamagedFile::KeepAside);
    // Where read() last moved a damaged file; empty when it did not.
    QString keptAsidePath() const { return _keptAsidePath; }
    // Writes the list to the metadata file as an XML property list, replacing the old file in
    // one step (without waiting for the disk). Raises when it cannot be written.
    void write();
    // Writes the list as a new metadata file, never replacing one: false, with nothing written,
    // when the file has one already (or the folder cannot make a new file in one step). Raises
    // as write() does. For a first upload, which has read no list: a list there meanwhile is
    // then read and written the usual way.
    bool writeNew();

    const QList<TLVersionInfo> &versions() const { return _versions; }
    bool hasVersions() const { return !_versions.isEmpty(); }
    // The newest version (the current copy); nullptr when there is none. Valid until the
    // list changes.
    const TLVersionInfo *lastVersion() const { return _versions.isEmpty() ? nullptr : &_versions.last(); }
    // The first version with that identifier; nullptr when none has it.
    const TLVersionInfo *versionForId(const QString &versionId) const;
    bool isLastVersion(const QString &versionId) const;
    // Whether the newest version holds the same content as `candidate` by its record: the
    // same last-modified date in whole seconds and the same actual size. An upload of such a
    // file copies nothing.
    bool isSameAsLastVersion(const TLVersionInfo &candidate) const;

    // Appends the record as the new current copy: every date rounded to whole seconds,
    // "encrypted" set to isSecure(), and the version creation date (now, when unset) moved on
    // one second at a time until the record's version name differs from every other
    // version's, so that each older version keeps a file of its own.
    void addVersion(TLVersionInfo version);
    // Appends a metadata record to the newest version, dropping its oldest beyond 100. Raises
    // when there is no version.
    void addMetadata(const TLFileMetadataInfo &metadata);
    // Moves the first version with that identifier to the end; nothing when none has it.
    void makeLastVersion(const QString &versionId);
    // Drops the oldest versions beyond the current copy and maxVersions() older ones, and
    // answers the paths of their stored copies and their bytes. Nothing is removed here: the
    // caller writes the list first and then removes the copies (removeVersionFiles()), so
    // that a crash in between leaves a stray file rather than a listed version without one.
    TLRedundantVersions removeRedundantVersions();
    // Removes the stored copies removeRedundantVersions() answered (results not checked).
    void removeVersionFiles(const TLRedundantVersions &redundant);

    // The stored name of a version: the current copy's name for an empty identifier or the
    // newest version's, else the version name of its creation date. A null string when no
    // version has the identifier or the name is not usable.
    QString fileNameForVersionId(const QString &versionId) const;
    // The same as a path below the current copy's folder.
    QString filePathForVersionId(const QString &versionId) const;
    // Renames the current copy to the version name of the newest version (before a new copy
    // takes its place), and back again; results not checked.
    // Sets the newest version's creation date (in whole seconds), so its version name: the
    // date its stored copy was actually moved to when its own name was taken. Nothing when
    // there is no version.
    void setLastVersionCreationDate(const QDateTime &date);
    void setLastVersionFileName();
    void resetLastVersionFileName();
    // Removes every stored copy of the file, then the metadata file (results not checked).
    void deleteVersionFiles();

private:
    // The version name of a record in the current copy's folder; null when not usable.
    QString versionFileName(const TLVersionInfo &version) const;
    QString lastVersionFileName() const;
    qsizetype indexOfVersion(const QString &versionId) const; // -1 when none has it
    QString folderPath() const;
    QString folderPathOf(const QString &name) const;
    // The list stays empty; the damaged file is kept aside or left, as asked.
    ReadResult setDamaged(DamagedFile damaged);
    void keepAside();
    [[noreturn]] void raise(const QString &message, const QString &reason) const;
    // The list as the metadata file's bytes; raises when it cannot be serialised.
    QByteArray serialized() const;
    [[noreturn]] void raiseNotCreated() const;
    // The folder set, or one that reaches the items by path.
    TLDeviceFolder &folder() const;
    QString metaContentFileName() const;

    TLDeviceFileManagement *_deviceFileManager = nullptr; // not owned
    TLDeviceFolder *_folder = nullptr;                    // not owned
    mutable std::shared_ptr<TLDeviceFolder> _pathFolder;  // made on first use; shared by copies
    QString _path;
    QList<TLVersionInfo> _versions; // oldest first
    quint32 _maxVersions = 0;
    QString _metaContentFilePath;
    bool _isSecure = false;
    QString _keptAsidePath;
};
