/*
 * Checks a finished backup on disk against its source tree and collects the disagreements as lines
 * of text. BackupTree reads the plan's renaming mappings once and uses them to turn source paths
 * into destination paths. compare walks the sources, then the items kept after deletion, and adds
 * the paths it can account for to a set of claimed paths. A last walk over the plan folder reports
 * what nobody claimed, so claiming has to be complete before it starts. differingCurrentCopies is
 * a narrower check of the current copies that also accepts earlier contents.
 */
#include "testsupport/BackupComparison.h"

#include "platform/plist/PropertyList.h"
#include "testsupport/TreeGenerator.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <map>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace testsupport {

namespace {

using namespace Qt::StringLiterals;

const QString kSettingsFileName = u".TolvaneBackupPlanSettings.plist"_s;

// Links are not followed, so a dangling link still counts as present. False covers any failure of
// lstat, not just a missing path.
bool lstatPath(const QString &path, struct stat *st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

QString linkTarget(const QString &path)
{
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), size_t(buffer.size()));
    // readlink adds no terminating zero, so the buffer is cut to the length it returned.
    return n < 0 ? QString() : QFile::decodeName(buffer.left(n));
}

// The user.* attributes of a file, not following links.
std::map<QByteArray, QByteArray> userAttributes(const QString &path)
{
    std::map<QByteArray, QByteArray> attributes;
    const QByteArray name = QFile::encodeName(path);
    const ssize_t length = ::llistxattr(name.constData(), nullptr, 0);
    // Zero means no attributes and a negative length means an error, such as a file system without
    // support for them; both give an empty map.
    if (length <= 0)
        return attributes;
    QByteArray list(length, '\0');
    const ssize_t listed = ::llistxattr(name.constData(), list.data(), size_t(list.size()));
    // The names come as one block, each ended by a zero byte, so the split leaves an empty last
    // piece that the prefix test drops.
    for (const QByteArray &key : list.left(std::max<ssize_t>(listed, 0)).split('\0')) {
        if (!key.startsWith("user."))
            continue;
        const ssize_t size = ::lgetxattr(name.constData(), key.constData(), nullptr, 0);
        QByteArray value(std::max<ssize_t>(size, 0), '\0');
        if (size > 0)
            ::lgetxattr(name.constData(), key.constData(), value.data(), size_t(value.size()));
        // An attribute with an empty value is stored too, so its presence still counts in the
        // comparison.
        attributes[key] = value;
    }
    return attributes;
}

// A file that cannot be opened reads as empty, the same as a file without content.
QByteArray wholeFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString folderOf(const QString &path)
{
    return path.left(path.lastIndexOf(u'/'));
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool isTemporaryName(const QString &name)
{
    // A dot and exactly sixteen digits: ".0123456789012345" matches, ".012345" does not.
    static const QRegularExpression temporary(u"^\\.[0-9]{16}$"_s);
    return temporary.match(name).hasMatch();
}

QString quoted(const QString &path)
{
    return u'"' + path + u'"';
}

} // namespace

// With 12 differences and a limit of 10, the text has ten of them, "... and 2 more" and the line
// of counts. The counts are there even when nothing differs.
QString ComparisonResult::summary(int lines) const
{
    QStringList shown = differences.mid(0, lines);
    if (differences.size() > lines)
        shown << QStringLiteral("... and %1 more").arg(differences.size() - lines);
    shown << QStringLiteral("(%1 files compared, %2 versions, %3 temporaries)").arg(files).arg(versions).arg(temporaries);
    return shown.join(u'\n');
}

// A read failure is kept in _error and not thrown; compare then returns it as its single
// difference. The folder is joined to paths that begin with a slash and later matched as text, so
// it must be given without a trailing slash.
BackupTree::BackupTree(const QString &planFolder)
    : _planFolder(planFolder)
{
    QString why;
    const QVariantMap settings = platform::plist::readDictionaryFile(planFolder + u'/' + kSettingsFileName, &why);
    if (!why.isEmpty())
        _error = u"the plan settings file cannot be read: "_s + why;
    _mappings = settings.value(u"RenamingMappings"_s).toMap();
}

QString BackupTree::destinationOf(const QString &sourcePath) const
{
    QString output;
    QString prefix;
    for (const QString &component : sourcePath.split(u'/', Qt::SkipEmptyParts)) {
        prefix += u'/' + component;
        const auto found = _mappings.constFind(prefix);
        // A mapping is looked up by the full source path so far and replaces the whole output, not
        // just the last component, so the deepest match decides. With "/home/ann" mapped to
        // "/ann", the source "/home/ann/docs/a.txt" goes from "/home" to "/ann" and ends as
        // "/ann/docs/a.txt" below the plan folder.
        output = found != _mappings.cend() ? found->toString() : output + u'/' + component;
    }
    return _planFolder + output;
}

// The version list lies beside its file: "/plan/a.txt" has "/plan/.Tolvane a.txt.plist".
QString BackupTree::metadataPathOf(const QString &destinationPath)
{
    return folderOf(destinationPath) + u"/.Tolvane "_s + nameOf(destinationPath) + u".plist"_s;
}

// An empty result can mean a failed read or an array without entries. The two differ only in the
// error text, which is cleared on success, so callers test that first.
QVariantList BackupTree::versionsOf(const QString &destinationPath, QString *error)
{
    QString why;
    const QVariant list = platform::plist::readFile(metadataPathOf(destinationPath), &why);
    if (why.isEmpty() && list.typeId() != QMetaType::QVariantList)
        why = u"its root is no array"_s;
    if (error)
        *error = why;
    return why.isEmpty() ? list.toList() : QVariantList();
}

// The stamp goes before the last extension: "a.tar.gz" becomes "a.tar@<stamp>.gz". A name with its
// only dot in front (".profile") or a dot at its end ("notes.") gets the stamp appended. The stamp
// is in local time, so this process must use the time zone in which the backup named its files.
QString BackupTree::datedName(const QString &name, const QDateTime &created)
{
    const QString stamp = u'@' + created.toLocalTime().toString(u"yyyy-MM-dd'T'HH;mm;ss"_s);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return name + stamp;
    return name.left(dot) + stamp + name.mid(dot);
}

bool BackupTree::claimVersions(const QString &destination, const QVariantList &versions, QSet<QString> &claimed,
                               QStringList &differences) const
{
    claimed << metadataPathOf(destination);
    bool whole = true;
    // The last entry describes the current copy, which has no dated name, so the loop ends before
    // it: of three versions, entries 0 and 1 are looked up. A list with one entry or none checks
    // no file.
    for (qsizetype i = 0; i + 1 < versions.size(); ++i) {
        const QVariantMap version = versions[i].toMap();
        const QString dated = folderOf(destination) + u'/' +
                              datedName(nameOf(destination), version.value(u"creationDate"_s).toDateTime());
        struct stat st {};
        if (!lstatPath(dated, &st) || !S_ISREG(st.st_mode)) {
            differences << u"older version missing: "_s + quoted(dated);
            whole = false;
        } else if (version.contains(u"actualSize"_s) && qint64(st.st_size) < version.value(u"actualSize"_s).toLongLong()) {
            differences << u"older version shorter than its record: "_s + quoted(dated);
            whole = false;
        }
        // Claimed even if it is missing or too short, so a short file is not reported a second
        // time as unexpected.
        claimed << dated;
    }
    return whole;
}

// Accounts for an item that is gone from the sources but expected to remain in the backup. Three
// cases follow: the current copy is gone and just its older versions remain, the copy is a file or
// link, or it is a folder with contents of its own.
void BackupTree::claimKeptDeleted(const QString &sourcePath, QSet<QString> &claimed, ComparisonResult &result) const
{
    const QString destination = destinationOf(sourcePath);
    // Claims the parent folders up to, but without, the plan folder. Comparing lengths is enough
    // because a destination path starts with the plan folder's path.
    for (QString folder = folderOf(destination); folder.size() > _planFolder.size(); folder = folderOf(folder))
        claimed << folder;
    struct stat st {};
    if (!lstatPath(destination, &st)) {
        // A file deleted from the sources whose current copy is gone keeps its metadata file.
        QString why;
        const QVariantList versions = versionsOf(destination, &why);
        if (!why.isEmpty())
            result.differences << u"a deleted item's backup is gone: "_s + quoted(destination);
        else
            claimVersions(destination, versions, claimed, result.differences);
        return;
    }
    claimed << destination;
    if (!S_ISDIR(st.st_mode)) {
        QString why;
        const QVariantList versions = versionsOf(destination, &why);
        if (!why.isEmpty())
            result.differences << u"a deleted file's version list: "_s + why + u' ' + quoted(destination);
        result.versions += int(versions.size());
        claimVersions(destination, versions, claimed, result.differences);
        return;
    }
    // A deleted folder keeps what was below it: folders, and the files each version list names.
    QDirIterator it(destination, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat entry {};
        if (!lstatPath(path, &entry))
            continue;
        if (S_ISDIR(entry.st_mode)) {
            claimed << path;
            continue;
        }
        const QString name = nameOf(path);
        // Other files are passed over unclaimed. Unless a version list accounts for them, the last
        // walk in compare reports them.
        if (!name.startsWith(u".Tolvane "_s) || !name.endsWith(u".plist"_s))
            continue;
        // Undoes metadataPathOf by dropping the 9 characters of ".Tolvane " and the 6 of ".plist":
        // ".Tolvane a.txt.plist" has 20 characters, and the 5 from position 9 on are "a.txt".
        const QString file = folderOf(path) + u'/' + name.mid(9, name.size() - 9 - 6);
        QString why;
        const QVariantList versions = versionsOf(file, &why);
        if (!why.isEmpty()) {
            result.differences << u"a deleted folder's version list: "_s + why + u' ' + quoted(path);
            continue;
        }
        result.versions += int(versions.size());
        claimed << file;
        claimVersions(file, versions, claimed, result.differences);
    }
}

// A source item may add several differences, but a missing copy, a wrong type or an unusable
// version list ends its checks early, because the later ones build on these.
ComparisonResult BackupTree::compare(const QString &sourceRoot, const Options &options) const
{
    ComparisonResult result;
    if (!isValid()) {
        result.differences << _error;
        return result;
    }
    QSet<QString> claimed{_planFolder + u'/' + kSettingsFileName};
    const QString rootDestination = destinationOf(sourceRoot);
    // The folders leading to the root's destination lie outside the walk over the sources, so they
    // are claimed here.
    for (QString folder = rootDestination; folder.size() > _planFolder.size(); folder = folderOf(folder))
        claimed << folder;

    QDirIterator sources(sourceRoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (sources.hasNext()) {
        const QString source = sources.next();
        const QString destination = destinationOf(source);
        claimed << destination;
        struct stat s {};
        struct stat d {};
        // The item disappeared after the walk listed it, so there is nothing to compare.
        if (!lstatPath(source, &s))
            continue;
        if (!lstatPath(destination, &d)) {
            // Folders are made on the destination for the files below them: an empty one has none.
            if (S_ISDIR(s.st_mode))
                continue;
            result.differences << u"no backup of "_s + quoted(source) + u" at "_s + quoted(destination);
            continue;
        }
        if (S_ISDIR(s.st_mode)) {
            if (!S_ISDIR(d.st_mode))
                result.differences << u"not a folder: "_s + quoted(destination);
            continue;
        }
        ++result.files;
        // For a link the target text is compared and the checks of content, time and attributes
        // are passed over; its version list is still examined below.
        if (S_ISLNK(s.st_mode)) {
            if (!S_ISLNK(d.st_mode) || linkTarget(source) != linkTarget(destination))
                result.differences << u"not the same link: "_s + quoted(destination);
        } else if (!S_ISREG(d.st_mode)) {
            result.differences << u"not a file: "_s + quoted(destination);
            continue;
        } else {
            const QByteArray plain = wholeFile(source);
            const QByteArray copy = wholeFile(destination);
            if (!options.secure && copy != plain)
                result.differences << u"bytes differ: "_s + quoted(destination);
            // An empty file's copy on a secure plan is empty too: the cipher writes its vector only
            // in front of enciphered bytes, and an empty copy reads back as an empty file.
            const bool encipheredSize = copy.size() == plain.size() + 16 || (plain.isEmpty() && copy.isEmpty());
            // Nothing is deciphered here. A secure copy is judged by its size, 116 bytes for a
            // source of 100, and by the absence of the generator's plain marker.
            if (options.secure && (!encipheredSize || copy.contains(TreeGenerator::plainMarker())))
                result.differences << u"not enciphered: "_s + quoted(destination);
            // Times must agree to the nanosecond. The message pads that part to nine digits, so 5
            // ns reads as 000000005 and not as a larger fraction.
            if (s.st_mtim.tv_sec != d.st_mtim.tv_sec || s.st_mtim.tv_nsec != d.st_mtim.tv_nsec)
                result.differences << QStringLiteral("modified %1.%2 instead of %3.%4: ")
                                              .arg(d.st_mtim.tv_sec)
                                              .arg(d.st_mtim.tv_nsec, 9, 10, QChar(u'0'))
                                              .arg(s.st_mtim.tv_sec)
                                              .arg(s.st_mtim.tv_nsec, 9, 10, QChar(u'0')) +
                                          quoted(destination);
            if (!options.secure && userAttributes(source) != userAttributes(destination))
                result.differences << u"user attributes differ: "_s + quoted(destination);
        }

        // The version list.
        QString why;
        const QVariantList versions = versionsOf(destination, &why);
        if (!why.isEmpty()) {
            result.differences << u"version list: "_s + why + u' ' + quoted(destination);
            continue;
        }
        result.versions += int(versions.size());
        // The limit counts older versions and the current one comes on top: a limit of 3 allows 4
        // entries. Too long a list is reported and still examined, but an empty one must stop here
        // because last() below needs an entry.
        if (versions.isEmpty() || versions.size() > qsizetype(options.versionLimit) + 1) {
            result.differences << QStringLiteral("%1 versions listed: ").arg(versions.size()) + quoted(destination);
            if (versions.isEmpty())
                continue;
        }
        claimVersions(destination, versions, claimed, result.differences);
        QDateTime previous;
        for (qsizetype i = 0; i < versions.size(); ++i) {
            const QVariantMap version = versions[i].toMap();
            const QString where = QStringLiteral(" (version %1 of %2)").arg(i + 1).arg(versions.size()) + quoted(destination);
            const QVariant type = version.value(u"versionType"_s);
            // The first entry may be of type 0 or 1, later ones must be 1. A missing type reads as
            // 0 and so fails from the second entry on.
            if (i > 0 ? type != QVariant(1) && type.toInt() != 1 : type.toInt() != 0 && type.toInt() != 1)
                result.differences << u"versionType "_s + type.toString() + where;
            // The key has to be present: a missing one would read as false and pass unnoticed on a
            // plan that is not secure.
            if (version.value(u"encrypted"_s).toBool() != options.secure || !version.contains(u"encrypted"_s))
                result.differences << u"encrypted "_s + version.value(u"encrypted"_s).toString() + where;
            if (version.value(u"id"_s).toString().isEmpty())
                result.differences << u"no id"_s + where;
            const QDateTime created = version.value(u"creationDate"_s).toDateTime();
            // Dates must rise by at least one whole second. Dated names carry no smaller unit, so
            // two versions from the same second would share one file name.
            if (!created.isValid() || (previous.isValid() && created.toSecsSinceEpoch() <= previous.toSecsSinceEpoch()))
                result.differences << u"creationDate out of order"_s + where;
            previous = created;
        }
        const QVariantMap newest = versions.last().toMap();
        // Compared as text, and the walk builds its paths from sourceRoot as given, so the root
        // must be spelled the way the backup recorded it.
        if (newest.value(u"originalPath"_s).toString() != source)
            result.differences << u"originalPath "_s + newest.value(u"originalPath"_s).toString() + u" of "_s + quoted(destination);
        if (S_ISREG(s.st_mode)) {
            if (newest.value(u"originalSize"_s).toLongLong() != s.st_size)
                result.differences << u"originalSize "_s + newest.value(u"originalSize"_s).toString() + u" of "_s +
                                          quoted(destination);
            // Whole seconds are enough for the recorded date; the copy's own time was held to the
            // nanosecond above.
            if (newest.value(u"lastModifiedDate"_s).toDateTime().toSecsSinceEpoch() != s.st_mtim.tv_sec)
                result.differences << u"lastModifiedDate of "_s + quoted(destination);
        }
        const QVariantList records = newest.value(u"versionMetadataList"_s).toList();
        if (records.isEmpty()) {
            result.differences << u"no metadata record: "_s + quoted(destination);
            continue;
        }
        // The last record must describe the source as it is now; the first describes the copy as
        // it was written.
        const QVariantMap record = records.last().toMap();
        if (record.value(u"ownerUID"_s).toLongLong() != s.st_uid || record.value(u"ownerGID"_s).toLongLong() != s.st_gid)
            result.differences << QStringLiteral("owner %1:%2 recorded instead of %3:%4: ")
                                          .arg(record.value(u"ownerUID"_s).toString(), record.value(u"ownerGID"_s).toString())
                                          .arg(s.st_uid)
                                          .arg(s.st_gid) +
                                      quoted(destination);
        if (!S_ISREG(s.st_mode))
            continue;
        // The mask keeps the permission, set-id and sticky bits and drops the file type, so
        // 0100644 becomes 0644. For a file written with 0644 and later changed to 0600, the source
        // is checked against the last record, 0600, and the copy against the first, 0644.
        if ((record.value(u"POSIXPermissions"_s).toLongLong() & 07777) != (s.st_mode & 07777))
            result.differences << u"POSIXPermissions "_s + record.value(u"POSIXPermissions"_s).toString() + u" of "_s +
                                      quoted(destination);
        // The copy keeps the mode it was written with: its version's first record. A change of
        // the permissions alone is recorded after it.
        const qint64 written = records.first().toMap().value(u"POSIXPermissions"_s).toLongLong() & 07777;
        if (written != (d.st_mode & 07777))
            result.differences << QStringLiteral("mode %1 instead of %2: ").arg(d.st_mode & 07777, 0, 8).arg(written, 0, 8) +
                                      quoted(destination);
    }

    // Has to come before the walk below, which would otherwise report the kept items as
    // unexpected.
    for (const QString &deleted : options.keptDeleted)
        claimKeptDeleted(deleted, claimed, result);

    QDirIterator stored(_planFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
    while (stored.hasNext()) {
        const QString path = stored.next();
        // An exact match of path strings. An unclaimed folder does not cover its contents, so what
        // lies below it is judged entry by entry.
        if (claimed.contains(path))
            continue;
        // Leftover temporaries are counted apart and do not make the comparison fail by
        // themselves.
        if (isTemporaryName(nameOf(path)))
            ++result.temporaries;
        else
            result.differences << u"unexpected on the destination: "_s + quoted(path);
    }
    return result;
}

// Lists the destination paths whose content matches neither the source now nor the bytes that
// earlier holds under the source path. With "B" in the source and "A" in earlier, a copy of "A" or
// "B" passes and "C" is listed. Content is compared as it lies on disk, so this suits plans that
// are not secure.
QStringList BackupTree::differingCurrentCopies(const QString &sourceRoot, const QHash<QString, QByteArray> &earlier) const
{
    QStringList differing;
    QDirIterator sources(sourceRoot, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (sources.hasNext()) {
        const QString source = sources.next();
        const QString destination = destinationOf(source);
        struct stat s {};
        struct stat d {};
        // A source without a copy is passed over here; compare is the one that reports it.
        if (!lstatPath(source, &s) || !lstatPath(destination, &d) || S_ISDIR(s.st_mode))
            continue;
        if (S_ISLNK(s.st_mode)) {
            if (!S_ISLNK(d.st_mode) || linkTarget(source) != linkTarget(destination))
                differing << destination;
        } else if (!S_ISREG(d.st_mode)) {
            differing << destination;
        } else {
            const QByteArray copy = wholeFile(destination);
            const auto before = earlier.constFind(source);
            // The test against cend() must stay in front of *before, which may not be read when
            // the source has no earlier content.
            if (copy != wholeFile(source) && (before == earlier.cend() || copy != *before))
                differing << destination;
        }
    }
    return differing;
}

} // namespace testsupport
