/*
 * Compares database files with the tables and columns the daemon needs, and moves the contents of
 * the database folder elsewhere without overwriting. compatibleDBs() lists the folder, picks a
 * layout by file name and opens each file in turn to look for a missing part. moveDBsToPath()
 * first sets aside what the target already holds and then moves the new entries in, so the names
 * it needs are free. The two do not call each other; acting on the first one's answer is up to the
 * caller.
 */
#include "daemon/catalogue/TLDowngradeController.h"

#include "daemon/catalogue/storage/Database.h"
#include "platform/core/TLFormat.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Clock.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"
#include "platform/fs/RenameNoReplace.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using catalogue::storage::Column;
using catalogue::storage::Database;
using catalogue::storage::Result;

namespace {

// One table a database must hold. An empty columns list means that the table's presence is enough.
struct RequiredTable {
    QString name;
    QStringList columns;
};

// Has to stay in step with columnNames() of TLDirectoryMappingTable: a column added there but not
// here would let a file without it pass the check.
const QList<RequiredTable> &directoryMappingLayout()
{
    static const QList<RequiredTable> layout = {
        {QStringLiteral("DirectoryMapping"),
         {QStringLiteral("DirectoryIdLo"), QStringLiteral("DirectoryIdHi"), QStringLiteral("DirectoryName"),
          QStringLiteral("ParentIdLo"), QStringLiteral("ParentIdHi")}},
    };
    return layout;
}

// Leave out any column that an upgrade adds after opening: listing it here would make a file that
// can still be upgraded fail the check, and with it the whole folder.
const QList<RequiredTable> &masterDBLayout()
{
    static const QList<RequiredTable> layout = {
        {QStringLiteral("BackupPlans"),
         {QStringLiteral("ID"), QStringLiteral("Name"), QStringLiteral("UID"), QStringLiteral("GID"),
          QStringLiteral("DestinationInfo"), QStringLiteral("InclusionFilters"), QStringLiteral("ExclusionFilters"),
          QStringLiteral("CreationDate"), QStringLiteral("NeedsReattach"), QStringLiteral("Password"),
          QStringLiteral("ProductVersion"), QStringLiteral("ProductCompatibilityVersion")}},
    };
    return layout;
}

// The empty column lists make missingPart() skip the column query for these tables.
const QList<RequiredTable> &catalogueLayout()
{
    static const QList<RequiredTable> layout = {
        {QStringLiteral("Statistics"), {}},  {QStringLiteral("FailedTransfers"), {}},
        {QStringLiteral("Files"), {}},       {QStringLiteral("Directories"), {}},
        {QStringLiteral("DeletedFiles"), {}}, {QStringLiteral("DeletedDirectories"), {}},
        {QStringLiteral("AuxFiles"), {}},    {QStringLiteral("AuxDirectories"), {}},
    };
    return layout;
}

// Unreadable is kept apart from Incompatible because only Incompatible makes compatibleDBs()
// return false.
enum class Verdict { Compatible, Incompatible, Unreadable };

// The first required table or column that db lacks, as "table" or "table.column"; empty when
// it lacks none. *failure is set when the layout could not be read.
QString missingPart(Database &db, const QList<RequiredTable> &layout, QString *failure)
{
    const Result<QStringList> tables = db.tableNames();
    if (!tables.ok()) {
        *failure = tables.status().toString();
        return QString();
    }
    for (const RequiredTable &required : layout) {
        // Yields the name as the file spells it, and the column query below uses that spelling.
        const auto table = std::find_if(tables.value().cbegin(), tables.value().cend(), [&](const QString &name) {
            return name.compare(required.name, Qt::CaseInsensitive) == 0;
        });
        if (table == tables.value().cend())
            return required.name;
        if (required.columns.isEmpty())
            continue;
        const Result<QList<Column>> columns = db.columns(*table);
        if (!columns.ok()) {
            *failure = columns.status().toString();
            return QString();
        }
        QStringList present;
        for (const Column &column : columns.value())
            present.append(column.name);
        for (const QString &column : required.columns) {
            // A DirectoryMapping table without its last column gives
            // "DirectoryMapping.ParentIdHi", the text that reaches the log.
            if (!present.contains(column, Qt::CaseInsensitive))
                return required.name + u'.' + column;
        }
    }
    return QString();
}

Verdict checkDatabase(const QString &path, const QString &name)
{
    // A name that matches neither fixed database falls through to the catalogue layout, so any
    // other .db file without those eight tables counts as incompatible.
    const QList<RequiredTable> &layout = name == NSCommonTolvaneLocations::tolvanePennantDirectoryMappingDBName()
                                             ? directoryMappingLayout()
                                         : name == NSCommonTolvaneLocations::tolvanePennantMasterDBName() ? masterDBLayout()
                                                                                                          : catalogueLayout();
    Database db;
    const catalogue::storage::Status opened = db.open(path);
    if (!opened.ok()) {
        KLOG_INFO(TLFormat::format(QStringLiteral("Database %@ not checked: it cannot be opened. Reason: %@"), path,
                                   opened.toString()));
        return Verdict::Unreadable;
    }
    QString failure;
    const QString missing = missingPart(db, layout, &failure);
    // Both results are plain strings by now, so the file can be closed before they are judged, and
    // no handle is left open when a move follows.
    db.close();
    // Has to be tested before missing, because missing is also empty when the layout could not be
    // read.
    if (!failure.isEmpty()) {
        // A damaged file is left to the component that opens it: moving every database aside
        // for it would hide all plans, and stopping here would stop every start-up.
        KLOG_ERROR(TLFormat::format(QStringLiteral("Database %@ not checked: its layout cannot be read. Reason: %@"), path,
                                    failure));
        return Verdict::Unreadable;
    }
    if (!missing.isEmpty()) {
        KLOG_INFO(TLFormat::format(QStringLiteral("Database %@ is not compatible: it lacks %@"), path, missing));
        return Verdict::Incompatible;
    }
    return Verdict::Compatible;
}

// The entries of a folder in name order, dot files included; empty for a missing folder.
QStringList entriesOf(const QString &folder)
{
    // Without Hidden and System, Qt leaves out dot files, broken links and special files, and a
    // move would leave them behind.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool isFolder(const QString &path)
{
    struct stat info {};
    // lstat() does not follow links, so a symbolic link to a folder is not a folder here; a
    // missing path gives false as well.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool moveEntry(const QString &from, const QString &to)
{
    // The error code is the return value, so errno is not consulted here.
    const int error = platform::fs::renameNoReplace(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                                                    QFile::encodeName(to).constData());
    if (error == 0)
        return true;
    KLOG_ERROR(TLFormat::format(QStringLiteral("Cannot move %@ to %@. Reason: %s"), from, to, std::strerror(error)));
    return false;
}

// A new folder in parent for the earlier contents, named after the time; empty on failure.
QString makeEarlierContentsFolder(const QString &parent)
{
    const QString stamp = platform::systemClock().now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = QString(TLDowngradeController::kEarlierContentsPrefix) + stamp;
    // The stamp counts whole seconds, so two moves within one second ask for the same name. The
    // attempts run through base, base-2, base-3 and so on up to base-999.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString name = attempt == 1 ? base : base + QStringLiteral("-%1").arg(attempt);
        const QString path = platform::path::stringByAppendingPathComponent(parent, name);
        const QByteArray encoded = QFile::encodeName(path);
        // mkdir() itself tells whether the name is free, which leaves no gap between a test and
        // the creation.
        if (::mkdir(encoded.constData(), 0700) == 0) {
            ::chmod(encoded.constData(), 0700); // mkdir applied the umask
            return path;
        }
        // Only a taken name is worth another attempt; an error such as missing rights would not go
        // away with a new suffix.
        if (errno != EEXIST) {
            KLOG_ERROR(TLFormat::format(QStringLiteral("Cannot create folder %@. Reason: %s"), path, std::strerror(errno)));
            return QString();
        }
    }
    KLOG_ERROR(TLFormat::format(QStringLiteral("Cannot create a folder for the earlier contents of %@"), parent));
    return QString();
}

} // namespace

bool TLDowngradeController::compatibleDBs() const
{
    const QString folder = NSCommonTolvaneLocations::tolvanePennantDBFolder();
    for (const QString &name : entriesOf(folder)) {
        // The extension must match exactly, letter case included, which keeps the -wal and -shm
        // companions from being opened as databases.
        if (name.startsWith(u'.') || platform::path::pathExtension(name) != QLatin1String("db"))
            continue;
        const QString path = platform::path::stringByAppendingPathComponent(folder, name);
        // Only files are databases; opening anything else could create one.
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (checkDatabase(path, name) == Verdict::Incompatible)
            return false;
    }
    return true;
}

bool TLDowngradeController::moveDBsToPath(const QString &path) const
{
    // Nothing has been touched yet, so a wrong target leaves both folders as they were. A symbolic
    // link to a folder is refused too, since isFolder() does not follow links.
    if (!isFolder(path)) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Cannot move the databases to %@: not a folder"), path));
        return false;
    }
    bool moved = true;

    // What an earlier move left goes into a folder of its own, so that nothing is ever deleted.
    QStringList earlier;
    for (const QString &name : entriesOf(path)) {
        const QString entry = platform::path::stringByAppendingPathComponent(path, name);
        // Both conditions count: a plain file that merely starts with the prefix is set aside like
        // the rest, while real folders of that name stay, so kept contents do not nest deeper with
        // every move.
        if (!(name.startsWith(kEarlierContentsPrefix) && isFolder(entry)))
            earlier.append(name);
    }
    // An empty target gets no new subfolder. When one is made, the list of names is already
    // complete and cannot include it.
    if (!earlier.isEmpty()) {
        const QString keep = makeEarlierContentsFolder(path);
        if (keep.isEmpty())
            moved = false;
        for (const QString &name : std::as_const(earlier)) {
            // Without a keep folder the earlier contents stay where they are. The loop below still
            // runs, and a database entry whose name is taken then fails on its own in moveEntry().
            if (keep.isEmpty() || !moveEntry(platform::path::stringByAppendingPathComponent(path, name),
                                             platform::path::stringByAppendingPathComponent(keep, name)))
                moved = false;
        }
    }

    const QString folder = NSCommonTolvaneLocations::tolvanePennantDBFolder();
    // Runs last because it needs the names freed above: a MasterDB.db left by an earlier move
    // would otherwise block the one arriving now. The database folder itself stays, emptied.
    for (const QString &name : entriesOf(folder)) {
        if (!moveEntry(platform::path::stringByAppendingPathComponent(folder, name),
                       platform::path::stringByAppendingPathComponent(path, name)))
            moved = false;
    }
    return moved;
}
