#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace testsupport {

// What a comparison of a source tree with its backup found.
struct ComparisonResult {
    QStringList differences;  // one line each, empty when the backup matches
    int temporaries = 0;      // leftover temporary upload files (".<16 digits>") in the plan folder
    int versions = 0;         // version records in every metadata file read
    int files = 0;            // source files and links compared
    bool matches() const { return differences.isEmpty(); }
    QString summary(int lines = 40) const;
};

// A plan's folder on a mounted destination, as a test reads it without the daemon's code: the
// names the plan mapped (the "RenamingMappings" of its settings file), each file's version list
// (".Tolvane <name>.plist") and the dated names of older versions in this process's time zone.
//
// compare() checks, for each entry below a source folder: a folder is a folder (where the
// destination has one: a folder is made there for the files below it); a symbolic link
// is a link to the same target; a regular file's current copy has the same bytes (on a secure plan:
// holds no plain marker, see TreeGenerator::plainMarker, and is 16 bytes longer), mode,
// modification time to the nanosecond and user extended attributes (plain plans), and its
// version list parses and is laid out as the daemon writes it: at most limit + 1 versions, oldest
// first, each older one stored under its dated name, the newest describing the source (size,
// modification second, path), "versionType" 0 or 1 (1 after the first), "encrypted" as the plan,
// and its last metadata record holding the source's owner, group and permissions. Nothing else may
// be in the plan folder but its settings file, the backups of the paths expected to have been
// deleted from the sources (with their versions) and temporary files, which are counted.
class BackupTree {
public:
    explicit BackupTree(const QString &planFolder);

    bool isValid() const { return _error.isEmpty(); }
    QString error() const { return _error; }
    const QString &planFolder() const { return _planFolder; }

    // The absolute path on the destination of a source path (its mapped form below the plan folder).
    QString destinationOf(const QString &sourcePath) const;
    // The path of the version list beside a destination file.
    static QString metadataPathOf(const QString &destinationPath);
    // The version records of a destination file, oldest first; *error set when the list is
    // missing or does not parse.
    static QVariantList versionsOf(const QString &destinationPath, QString *error = nullptr);
    // The name of an older version of `name` created at `created`, in this process's time zone.
    static QString datedName(const QString &name, const QDateTime &created);

    struct Options {
        quint32 versionLimit = 2;
        bool secure = false;
        QStringList keptDeleted;  // absolute source paths gone from the sources whose backups stay
    };
    ComparisonResult compare(const QString &sourceRoot, const Options &options) const;

    // The current copies below the plan folder that differ from their sources (bytes, or a link's
    // target), for a backup that may be part-way: what is not stored yet is not looked for, and
    // a file in `earlier` (source path to its content before an edit) may still hold that.
    QStringList differingCurrentCopies(const QString &sourceRoot, const QHash<QString, QByteArray> &earlier = {}) const;

private:
    bool claimVersions(const QString &destination, const QVariantList &versions, QSet<QString> &claimed,
                       QStringList &differences) const;
    void claimKeptDeleted(const QString &sourcePath, QSet<QString> &claimed, ComparisonResult &result) const;

    QString _planFolder;
    QVariantMap _mappings;
    QString _error;
};

} // namespace testsupport
