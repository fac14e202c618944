/*
 * Wraps one SQLite connection: it opens the file without following links, runs statements and
 * manages tables, columns, indexes and rows. Statements go through run(), which borrows a prepared
 * statement from the cache by way of a Lease, binds the values, steps through the rows and gives
 * the statement back. Schema work of several steps runs inside change(), so the tables and the
 * registry of column kinds change together or not at all. Public methods pass their outcome
 * through remember(), while the private helpers return a plain Status. open() must succeed before
 * anything else can run.
 */
#include "daemon/catalogue/storage/Database.h"

#include "daemon/catalogue/storage/SqlText.h"
#include "daemon/catalogue/storage/StatementCache.h"
#include "platform/core/Logger.h"
#include "platform/core/FileNameText.h"
#include "platform/fs/Descriptor.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace catalogue::storage {

namespace {

using platform::fs::Descriptor;

// The registry of column kinds. Its name starts with an underscore, which no valid identifier
// does, so no table of a caller can take it.
const QString &registryTable()
{
    // The local static is built on first use, so it does not depend on the order in which global
    // objects are initialized.
    static const QString name = QStringLiteral("_StorageColumnKinds");
    return name;
}

const QString &rowIdColumn()
{
    static const QString name = QStringLiteral("ROWID");
    return name;
}

QString q(const QString &identifier)
{
    return sqltext::quoteIdentifier(identifier);
}

Status misuse(const QString &message)
{
    return Status(SQLITE_MISUSE, message);
}

Status notOpen()
{
    return misuse(QStringLiteral("the database is not open"));
}

// SQL placeholders can stand for values but not for table, column or index names. Names are
// therefore pasted into the statement text, and this check has to come before that.
Status checkIdentifier(const QString &name)
{
    if (sqltext::isValidIdentifier(name))
        return Status();
    return misuse(QStringLiteral("not a valid table, column or index name: \"") + name + u'"');
}

// Stops at the first bad name and returns its status; an empty list passes, so callers that need
// at least one name check that themselves.
Status checkIdentifiers(const QStringList &names)
{
    for (const QString &name : names) {
        Status status = checkIdentifier(name);
        if (!status.ok())
            return status;
    }
    return Status();
}

// SQLite compares column names without regard to case, so "rowid" and "RowId" count as the same
// reserved name.
bool isRowId(const QString &name)
{
    return name.compare(rowIdColumn(), Qt::CaseInsensitive) == 0;
}

// Reads errno itself, so it has to be called before anything else can overwrite the value left by
// the failed system call. The code given is an SQLite result code, not the errno.
Status errnoStatus(int code, const QString &what, const QString &path)
{
    return Status(code, what + QStringLiteral(" \"") + path + QStringLiteral("\": ") + QString::fromLocal8Bit(std::strerror(errno)));
}

// Why the entry name of the folder parentFd cannot be opened as a folder (errno is the open's):
// a symbolic link (SQLITE_CANTOPEN_SYMLINK), or anything else (SQLITE_CANTOPEN).
Status notAFolder(int parentFd, const QByteArray &name, const QString &path)
{
    // Kept because fstatat() may overwrite errno, and the message below must tell why the open
    // failed. The extra look at the entry is needed since an open with O_DIRECTORY and O_NOFOLLOW
    // fails on a link much as it does on a plain file.
    const int error = errno;
    struct stat st {};
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return Status(SQLITE_CANTOPEN_SYMLINK, QStringLiteral("a symbolic link on the database path: \"") + path + u'"');
    errno = error;
    return errnoStatus(SQLITE_CANTOPEN, QStringLiteral("cannot open the folder"), path);
}

// Opens the entry name of the folder parentFd as a folder, without following a link, making it
// 0700 (whatever the umask) when missing. A folder that exists is left as it is: it belongs to
// whoever made it.
Status openOrMakeFolder(int parentFd, const QByteArray &name, const QString &path, Descriptor *out)
{
    // O_PATH gives a handle that only serves as a starting point for further lookups, so a folder
    // on the way needs no read permission, only search permission. O_NOFOLLOW makes a link in the
    // last component fail instead of being entered.
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    out->reset(::openat(parentFd, name.constData(), kFlags));
    bool made = false;
    if (!out->isValid() && errno == ENOENT) {
        made = ::mkdirat(parentFd, name.constData(), 0700) == 0;
        if (!made && errno != EEXIST) // EEXIST: made meanwhile by someone else, theirs as above
            return errnoStatus(SQLITE_CANTOPEN, QStringLiteral("cannot create the folder"), path);
        // Opened again with the same flags, so an entry that was swapped for a link or a file
        // after mkdirat() is still refused.
        out->reset(::openat(parentFd, name.constData(), kFlags));
    }
    if (!out->isValid())
        return notAFolder(parentFd, name, path);
    if (made) {
        // mkdir applies the umask, which could leave the owner without access. The folder held
        // is changed (through its descriptor's entry), not whatever its name leads to by now.
        const QByteArray held = "/proc/self/fd/" + QByteArray::number(out->get());
        // fchmod() does not work on an O_PATH descriptor, which is why the change goes through the
        // /proc entry.
        if (::chmod(held.constData(), 0700) != 0)
            return errnoStatus(SQLITE_CANTOPEN, QStringLiteral("cannot set the mode of the folder"), path);
    }
    return Status();
}

// Opens the folder at an absolute path one component at a time from "/", each relative to the
// one before and without following a link, making the missing ones on the way. SQLite refuses a
// path with a symbolic link anywhere in it; checking every component before anything is made
// keeps a link from getting a folder or a file made in its target first.
Status openFolders(const QString &folder, Descriptor *out)
{
    // The walk starts at the root, so the folder given has to be an absolute path; a relative one
    // would be looked up under "/".
    out->reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out->isValid())
        return errnoStatus(SQLITE_CANTOPEN, QStringLiteral("cannot open the folder"), QStringLiteral("/"));
    QString reached;
    // For "/var/lib/data" the split gives "", "var", "lib" and "data". The empty first part is
    // skipped, as are those of doubled slashes.
    for (const QByteArray &name : QFile::encodeName(folder).split('/')) {
        if (name.isEmpty() || name == ".")
            continue;
        // Used only to name the failing component in messages; the lookups themselves go through
        // the descriptors.
        reached += u'/' + platform::path::nameFromBytes(name);
        Descriptor next;
        const Status status = openOrMakeFolder(out->get(), name, reached, &next);
        if (!status.ok())
            return status;
        // The folder just opened becomes the parent of the next component. Ownership moves from
        // next to out, so next no longer holds the descriptor when it goes out of scope.
        out->reset(next.release());
    }
    return Status();
}

// Sets an open file of ours to 0600. A file owned by someone else is left alone (we could not
// change it), and a failure only costs the tighter mode, so it is logged, not fatal.
void restrictMode(int fd, const QString &path)
{
    struct stat st {};
    // The mask strips the file type from st_mode: 0100644 becomes 0644 and is changed, 0100600
    // becomes 0600 and is left as it is. The set-id and sticky bits stay in the comparison, so a
    // file carrying one of them is reset as well.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) == 0600)
        return;
    if (::fchmod(fd, 0600) != 0)
        KLOG_WARN(QStringLiteral("Cannot set mode 0600 on \"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
}

// Creates the database file 0600 in its folder when absent and sets an existing one to 0600,
// before SQLite opens it: SQLite then creates the -wal and -shm files with the same mode.
Status prepareFile(int folderFd, const QByteArray &name, const QString &path)
{
    // The mode given here counts only when the file is made, and the umask can take bits away from
    // it, so restrictMode() still runs below. O_NONBLOCK has no effect on regular files but keeps
    // the open from waiting on some special files, which the S_ISREG test then refuses.
    const int fd = ::openat(folderFd, name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            return Status(SQLITE_CANTOPEN_SYMLINK, QStringLiteral("the database file is a symbolic link: \"") + path + u'"');
        return errnoStatus(SQLITE_CANTOPEN, QStringLiteral("cannot open the database file"), path);
    }
    const Descriptor file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Status(SQLITE_CANTOPEN, QStringLiteral("not a regular file: \"") + path + u'"');
    restrictMode(fd, path);
    // Side files left by an earlier run keep their mode; bring them in line too.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QByteArray side = name + suffix;
        // A missing side file is normal and is skipped without an error. Read access is enough,
        // because fchmod() depends on who owns the file and not on how it was opened. Here
        // O_NONBLOCK matters for a FIFO of that name, whose read-only open would otherwise wait
        // for a writer.
        const Descriptor sideFd(::openat(folderFd, side.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (sideFd.isValid())
            restrictMode(sideFd.get(), path + QLatin1String(suffix));
    }
    return Status();
}

// Binds one value to the placeholder at index, which counts from 1. The type of the QVariant picks
// the SQLite type: an invalid or null-pointer variant becomes NULL, integers and booleans become
// 64-bit integers, and a type without a case is refused instead of being turned into text.
Status bindValue(sqlite3_stmt *statement, int index, const QVariant &value)
{
    // Text and bytes are bound without a copy: the caller's list outlives the statement's run,
    // and the bindings are cleared before the run returns.
    int rc = SQLITE_OK;
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        rc = sqlite3_bind_null(statement, index);
        break;
    // Numbers are read in place: QVariant's own conversions cost more than the insert itself.
    case QMetaType::Bool:
        // SQLite has no boolean type; true is stored as 1 and false as 0, and columnValue() later
        // gives them back as integers.
        rc = sqlite3_bind_int64(statement, index, *static_cast<const bool *>(value.constData()) ? 1 : 0);
        break;
    case QMetaType::Int:
        rc = sqlite3_bind_int64(statement, index, *static_cast<const int *>(value.constData()));
        break;
    case QMetaType::UInt:
        rc = sqlite3_bind_int64(statement, index, *static_cast<const uint *>(value.constData()));
        break;
    case QMetaType::LongLong:
        rc = sqlite3_bind_int64(statement, index, *static_cast<const qlonglong *>(value.constData()));
        break;
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        rc = sqlite3_bind_int64(statement, index, value.toLongLong());
        break;
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
        const qulonglong number = value.toULongLong();
        // SQLite integers are signed 64-bit. 9223372036854775807 still fits; 9223372036854775808
        // would come out negative after the cast, so it is refused with SQLITE_MISMATCH.
        if (number > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return Status(SQLITE_MISMATCH, QStringLiteral("value %1 is too large to store").arg(number));
        rc = sqlite3_bind_int64(statement, index, static_cast<qint64>(number));
        break;
    }
    case QMetaType::Double:
        rc = sqlite3_bind_double(statement, index, *static_cast<const double *>(value.constData()));
        break;
    case QMetaType::Float:
        rc = sqlite3_bind_double(statement, index, value.toDouble());
        break;
    case QMetaType::QString: {
        const QString *text = static_cast<const QString *>(value.constData());
        // SQLite takes an initial U+FEFF or U+FFFE of UTF-16 text for a byte-order mark: it drops
        // the first and reads the rest byte-swapped after the second. A file name may start with
        // either, so such text is bound as UTF-8 (copied, since the bytes are made here).
        const char16_t first = text->isEmpty() ? 0 : text->front().unicode();
        if (first == 0xFEFF || first == 0xFFFE) {
            const QByteArray utf8 = text->toUtf8();
            rc = sqlite3_bind_text64(statement, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            // The length is given in bytes, two for each UTF-16 unit, so "abc" is bound with 6.
            // Passing the length also keeps text with a NUL inside from being cut there.
            rc = sqlite3_bind_text16(statement, index, text->utf16(), static_cast<int>(text->size() * 2), SQLITE_STATIC);
        }
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray *bytes = static_cast<const QByteArray *>(value.constData());
        // SQLite binds NULL when it is given a null data pointer. A zero-length zeroblob keeps an
        // empty array an empty blob whatever its pointer is.
        rc = bytes->isEmpty() ? sqlite3_bind_zeroblob(statement, index, 0)
                              : sqlite3_bind_blob64(statement, index, bytes->constData(), static_cast<sqlite3_uint64>(bytes->size()), SQLITE_STATIC);
        break;
    }
    default:
        // Types such as QDateTime or QVariantMap land here; the caller has to convert them to
        // text, bytes or a number first.
        return Status(SQLITE_MISMATCH, QStringLiteral("cannot store a value of type ") + QString::fromLatin1(value.typeName()));
    }
    if (rc != SQLITE_OK)
        return Status(rc, QString::fromUtf8(sqlite3_errstr(rc)));
    return Status();
}

// Goes by the type of the stored value, not by the column's declared kind, since SQLite lets rows
// of one column hold different types. Integers come back as qlonglong whatever integer type was
// bound, and NULL as an invalid QVariant.
QVariant columnValue(sqlite3_stmt *statement, int index)
{
    switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(statement, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, index));
    case SQLITE_TEXT: {
        const char *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
        // The text pointer is fetched before the byte count, so the count belongs to the UTF-8
        // form just returned. Using the count instead of a terminator keeps NUL characters inside
        // the text.
        return QVariant(platform::path::nameFromBytes(QByteArrayView(text, sqlite3_column_bytes(statement, index))));
    }
    case SQLITE_BLOB: {
        const int size = sqlite3_column_bytes(statement, index);
        const char *bytes = static_cast<const char *>(sqlite3_column_blob(statement, index));
        // QByteArray("") is empty but not null, so an empty blob stays distinguishable from an
        // array that was never set.
        return QVariant(size > 0 ? QByteArray(bytes, size) : QByteArray(""));
    }
    default:
        return QVariant();
    }
}

// A column taken straight from a table is named "Table.Column" by its origin, even when the query
// gives it an alias. An expression has no origin and keeps the name SQLite reports: "SELECT
// COUNT(*) AS n" yields "n".
QString resultColumnName(sqlite3_stmt *statement, int index)
{
    const char *table = sqlite3_column_table_name(statement, index);
    const char *column = sqlite3_column_origin_name(statement, index);
    if (table && column)
        return QString::fromUtf8(table) + u'.' + QString::fromUtf8(column);
    return QString::fromUtf8(sqlite3_column_name(statement, index));
}

// The names sit behind a shared pointer, so the rows of one result can refer to a single copy
// instead of each carrying its own.
std::shared_ptr<const ResultColumns> readColumns(sqlite3_stmt *statement)
{
    QStringList names;
    const int count = sqlite3_column_count(statement);
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.append(resultColumnName(statement, i));
    return std::make_shared<const ResultColumns>(names);
}

const char *beginStatement(TransactionMode mode)
{
    switch (mode) {
    case TransactionMode::Immediate:
        return "BEGIN IMMEDIATE";
    case TransactionMode::Exclusive:
        return "BEGIN EXCLUSIVE";
    // A plain BEGIN is deferred: SQLite takes no lock until the first read or write.
    case TransactionMode::Deferred:
        break;
    }
    return "BEGIN";
}

} // namespace

// A statement lent for one run: from the cache, or prepared for this run alone when the cache
// cannot keep it. Resets (or finalizes) the statement when it goes.
class Database::Lease {
public:
    Lease() = default;
    // The two cases exclude each other: with an entry the cache owns the statement and only gets
    // it back; without one the lease is its sole owner and must finalize it. This runs on each way
    // out of run(), including the early error returns. A lease never filled does nothing.
    ~Lease()
    {
        if (_entry)
            _cache->release(_entry);
        else if (_statement)
            sqlite3_finalize(_statement);
    }
    // A copy would release or finalize the same statement a second time.
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;

    void set(StatementCache *cache, StatementCache::Entry *entry, sqlite3_stmt *statement)
    {
        _cache = cache;
        _entry = entry;
        _statement = statement;
    }
    sqlite3_stmt *statement() const { return _statement; }

    // The result column names, read again only when SQLite has prepared the statement again.
    std::shared_ptr<const ResultColumns> columns()
    {
        // Without a cache entry there is nowhere to keep the names, and the statement lives for
        // this run only.
        if (!_entry)
            return readColumns(_statement);
        // SQLite prepares a statement again by itself when the schema has changed, and counts that
        // here; the final 0 leaves the counter standing. After a column is added, a cached "SELECT
        // *" returns one more column, and the changed count makes the stored names stale.
        const int prepareCount = sqlite3_stmt_status(_statement, SQLITE_STMTSTATUS_REPREPARE, 0);
        if (!_entry->columns || _entry->columnsPrepareCount != prepareCount) {
            _entry->columns = readColumns(_statement);
            _entry->columnsPrepareCount = prepareCount;
        }
        return _entry->columns;
    }

private:
    StatementCache *_cache = nullptr;
    StatementCache::Entry *_entry = nullptr;
    sqlite3_stmt *_statement = nullptr;
};

// The cache exists as long as the object does, open or not, so close() can clear it without a
// check.
Database::Database()
    : _cache(std::make_unique<StatementCache>())
{
}

Database::~Database()
{
    close();
}

// Any connection already open is closed first, even if the new one then fails. openFile() can fail
// after the connection exists, for example at the journal switch, so the second close() makes sure
// that a failed open() leaves the object closed and without a path.
Status Database::open(const QString &path, int busyTimeoutMs)
{
    close();
    Status status = openFile(path, busyTimeoutMs);
    if (!status.ok())
        close();
    return remember(status);
}

// Works in a fixed order: folders, file with its mode, connection, then settings. It may return
// with _db set on a late failure; open() cleans that up.
Status Database::openFile(const QString &path, int busyTimeoutMs)
{
    if (path.isEmpty())
        return Status(SQLITE_CANTOPEN, QStringLiteral("no database path given"));
    // An absolute path also keeps names such as ":memory:" meaning a file.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    Descriptor folder;
    Status status = openFolders(QFileInfo(absolute).absolutePath(), &folder);
    if (!status.ok())
        return status;
    status = prepareFile(folder.get(), QFile::encodeName(QFileInfo(absolute).fileName()), absolute);
    if (!status.ok())
        return status;

    // SQLITE_OPEN_CREATE is left out because prepareFile() has already made the file with the
    // right mode; should it vanish in between, the open fails instead of making a new one. NOMUTEX
    // means SQLite does not serialize calls on this connection, so threads must not use it at the
    // same time.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_PRIVATECACHE | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(QFile::encodeName(absolute).constData(), &_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when the open fails. It carries the detailed
        // message, which has to be read before the close, and it must be closed like any other.
        // Closing a null pointer is a harmless no-op.
        const Status failed(rc, _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_close_v2(_db);
        _db = nullptr;
        return failed;
    }
    _path = absolute;
    sqlite3_extended_result_codes(_db, 1);
    // A double-quoted name that names nothing must be an error, not a string.
    sqlite3_db_config(_db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(_db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // Set before the journal switch, which needs a lock that another connection may be holding for
    // a moment.
    status = setBusyTimeout(busyTimeoutMs);
    if (!status.ok())
        return status;

    Result<ResultSet> mode = select(QStringLiteral("PRAGMA journal_mode=WAL"), {});
    if (!mode.ok())
        return mode.status();
    const QString answered = mode.value().isEmpty() ? QString() : mode.value().row(0).value(0).toString();
    if (answered.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return Status(SQLITE_ERROR, QStringLiteral("cannot switch the journal to write-ahead logging (mode is \"") + answered + QStringLiteral("\")"));
    // With write-ahead logging, NORMAL leaves out the sync at each commit. A power cut can lose
    // the latest commits but does not corrupt the database.
    return exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
}

void Database::close()
{
    // The cached statements belong to this connection, so they go first. sqlite3_close_v2() would
    // otherwise keep the connection alive in the background until its last statement is finalized.
    _cache->clear();
    if (_db) {
        sqlite3_close_v2(_db);
        _db = nullptr;
    }
    _path.clear();
}

Status Database::setBusyTimeout(int milliseconds)
{
    if (!_db)
        return remember(notOpen());
    // Zero or a negative number turns waiting off, so a locked database is reported as busy at
    // once.
    return remember(databaseStatus(sqlite3_busy_timeout(_db, milliseconds > 0 ? milliseconds : 0)));
}

// Turns a result code into a Status; OK, ROW and DONE all count as success. The text and extended
// code come from the connection's latest error, so this has to be called before another SQLite
// call on the same connection replaces them.
Status Database::databaseStatus(int resultCode) const
{
    if (resultCode == SQLITE_OK || resultCode == SQLITE_ROW || resultCode == SQLITE_DONE)
        return Status();
    const int extended = sqlite3_extended_errcode(_db);
    return Status(extended != SQLITE_OK ? extended : resultCode, QString::fromUtf8(sqlite3_errmsg(_db)));
}

// Fills the lease with a statement ready for binding, from the cache when the same SQL text was
// used before. On failure the lease stays empty. The text must hold exactly one statement.
Status Database::prepare(const QString &sql, Lease *lease)
{
    if (!_db)
        return notOpen();
    if (StatementCache::Entry *entry = _cache->acquire(sql)) {
        lease->set(_cache.get(), entry, entry->statement);
        return Status();
    }
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt *statement = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v3(_db, text.constData(), static_cast<int>(text.size()), SQLITE_PREPARE_PERSISTENT, &statement, &tail);
    if (rc != SQLITE_OK)
        return databaseStatus(rc);
    // SQLite reports success with no statement for text that is empty or holds only spaces or
    // comments.
    if (!statement)
        return misuse(QStringLiteral("no statement in the text"));
    // SQLite compiles only the first statement and points tail at the rest, which would otherwise
    // be dropped without notice. "SELECT 1; " passes since only a space remains, while "SELECT 1;
    // SELECT 2" is refused.
    if (tail && !QByteArray(tail, static_cast<qsizetype>(text.constData() + text.size() - tail)).trimmed().isEmpty()) {
        sqlite3_finalize(statement);
        return misuse(QStringLiteral("more than one statement in the text"));
    }
    // add() may give no entry back; the lease then owns the statement and finalizes it after the
    // run.
    lease->set(_cache.get(), _cache->add(sql, statement), statement);
    return Status();
}

// The one path by which statements are bound and stepped. Placeholders take values first and then
// extra, which lets update() put the row id after the column values. Rows go to inPlace if given,
// otherwise to handler; with neither they are stepped over. A callback that returns false ends the
// run early, and that still counts as success.
Status Database::run(const QString &sql, const QVariantList &values, std::initializer_list<qint64> extra,
                     std::shared_ptr<const ResultColumns> *columns, const RowHandler *handler,
                     const RowInPlaceHandler *inPlace)
{
    // Declared before anything can fail, so its destructor gives the statement back however the
    // function ends.
    Lease lease;
    Status status = prepare(sql, &lease);
    if (!status.ok())
        return status;
    sqlite3_stmt *statement = lease.statement();

    // SQLite reports the highest placeholder number, so "?1" used twice needs one value. The check
    // matters because an unbound placeholder would silently count as NULL.
    const int expected = sqlite3_bind_parameter_count(statement);
    const qsizetype given = values.size() + static_cast<qsizetype>(extra.size());
    if (expected != given)
        return Status(SQLITE_RANGE, QStringLiteral("the statement takes %1 values, %2 given").arg(expected).arg(given));
    int index = 1;
    for (const QVariant &value : values) {
        status = bindValue(statement, index++, value);
        if (!status.ok())
            return status;
    }
    for (qint64 number : extra) {
        const int rc = sqlite3_bind_int64(statement, index++, number);
        if (rc != SQLITE_OK)
            return databaseStatus(rc);
    }

    std::shared_ptr<const ResultColumns> names;
    for (;;) {
        const int rc = sqlite3_step(statement);
        if (rc == SQLITE_DONE)
            break;
        // Errors can also come after some rows were delivered, so a handler may have seen part of
        // a result whose run then fails.
        if (rc != SQLITE_ROW)
            return databaseStatus(rc);
        // No QVariant is made on this path. The RowInPlace reads straight from the statement and
        // is valid only during the call, since the next step replaces the row.
        if (inPlace) {
            if (!(*inPlace)(RowInPlace(statement)))
                break;
            continue;
        }
        if (!handler)
            continue;
        // Asked for after the first step, not before the loop, because that step may prepare the
        // statement again with other columns.
        if (!names)
            names = lease.columns();
        QVariantList row;
        const int count = sqlite3_column_count(statement);
        row.reserve(count);
        for (int i = 0; i < count; ++i)
            row.append(columnValue(statement, i));
        if (!(*handler)(ResultRow(names, std::move(row))))
            break;
    }
    // A query without rows still reports its column names.
    if (columns)
        *columns = names ? names : lease.columns();
    return Status();
}

// Collects the whole result in memory before returning, so the statement is free again and callers
// may run others, even schema changes, while they walk the rows.
Result<ResultSet> Database::select(const QString &sql, const QVariantList &values)
{
    QList<ResultRow> rows;
    const RowHandler collect = [&rows](const ResultRow &row) {
        rows.append(row);
        return true;
    };
    std::shared_ptr<const ResultColumns> names;
    Status status = run(sql, values, {}, &names, &collect);
    if (!status.ok())
        return status;
    return ResultSet(names, std::move(rows));
}

// Runs work as one unit: it is kept entirely when it returns success and undone entirely
// otherwise. Inside an open transaction a savepoint is used, so a failure undoes only this work
// and leaves the caller's transaction open. SQLite picks the most recent savepoint of a name, so
// nested calls can share the name.
Status Database::change(const std::function<Status()> &work)
{
    if (!_db)
        return notOpen();
    // Outside a transaction take the write lock at once: a read followed by a write in a
    // deferred transaction could fail half-way when another connection writes in between.
    const bool own = !inTransaction();
    Status status = exec(own ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("SAVEPOINT storage_change"));
    if (!status.ok())
        return status;
    status = work();
    if (status.ok()) {
        const Status ended = exec(own ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE storage_change"));
        if (ended.ok())
            return status;
        // A failed COMMIT, for instance with the database busy, may leave the transaction open, so
        // it falls through to the undo below like a failure of the work itself.
        status = ended;
    }
    if (own) {
        // SQLite rolls some errors back by itself, such as a full disk; a second ROLLBACK would
        // then only fail. The results of the undo statements are ignored so that the caller gets
        // the first error.
        if (inTransaction())
            exec(QStringLiteral("ROLLBACK"));
    } else {
        exec(QStringLiteral("ROLLBACK TO storage_change"));
        // ROLLBACK TO undoes the changes but leaves the savepoint in place, so it still has to be
        // released.
        exec(QStringLiteral("RELEASE storage_change"));
    }
    return status;
}

// A database whose tables were all made by other means has no registry. Callers test for it first,
// because a query on a missing table is an error.
Result<bool> Database::hasRegistry()
{
    Result<ResultSet> found = select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"), {registryTable()});
    if (!found.ok())
        return found.status();
    return !found.value().isEmpty();
}

// NOCASE on both names makes lookups match in the way SQLite itself matches table and column
// names. The primary key allows one kind per column.
Status Database::ensureRegistry()
{
    return exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ") + q(registryTable())
                + QStringLiteral(" (TableName TEXT NOT NULL COLLATE NOCASE, ColumnName TEXT NOT NULL COLLATE NOCASE,"
                                 " Kind TEXT NOT NULL, PRIMARY KEY (TableName, ColumnName))"));
}

// An empty column name means all columns of the table. Without a registry there is nothing to
// forget, and the status returned is then a success.
Status Database::forgetKinds(const QString &table, const QString &column)
{
    Result<bool> exists = hasRegistry();
    if (!exists.ok() || !exists.value())
        return exists.status();
    if (column.isEmpty())
        return exec(QStringLiteral("DELETE FROM ") + q(registryTable()) + QStringLiteral(" WHERE TableName = ?1"), {table});
    return exec(QStringLiteral("DELETE FROM ") + q(registryTable()) + QStringLiteral(" WHERE TableName = ?1 AND ColumnName = ?2"), {table, column});
}

Status Database::dropIndexesCovering(const QString &table, const QString &column)
{
    // Only indexes made with CREATE INDEX (origin 'c'); those of UNIQUE or PRIMARY KEY clauses
    // belong to the table's definition, and SQLite refuses to drop their column.
    Result<ResultSet> covering = select(QStringLiteral("SELECT DISTINCT list.name FROM pragma_index_list(?1) AS list,"
                                                       " pragma_index_info(list.name) AS info"
                                                       " WHERE list.origin = 'c' AND info.name = ?2 COLLATE NOCASE"),
                                        {table, column});
    if (!covering.ok())
        return covering.status();
    // The result was read completely beforehand, so no statement is still reading the schema while
    // the indexes are dropped. DISTINCT keeps an index from being listed twice, which would make
    // its second drop fail.
    for (const ResultRow &row : covering.value()) {
        const QString name = row.value(0).toString();
        Status status = exec(QStringLiteral("DROP INDEX ") + q(name));
        if (!status.ok())
            return status;
    }
    return Status();
}

Result<QStringList> Database::tableNames()
{
    // In LIKE an underscore matches any character, so it is escaped: only names that really begin
    // with "sqlite_" are left out, and "sqliteData" is still listed. The registry is hidden as an
    // internal table.
    Result<ResultSet> found = select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"
                                                    " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND name <> ?1 ORDER BY name"),
                                     {registryTable()});
    if (!found.ok())
        return remember(Result<QStringList>(found.status()));
    QStringList names;
    for (const ResultRow &row : found.value())
        names.append(row.value(0).toString());
    return remember(Result<QStringList>(names));
}

Result<bool> Database::hasTable(const QString &table)
{
    Status status = checkIdentifier(table);
    if (!status.ok())
        return remember(Result<bool>(status));
    // Views do not count, as only entries of type 'table' are looked at. The comparison ignores
    // case because SQLite treats "Items" and "items" as one table.
    Result<ResultSet> found = select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE"), {table});
    if (!found.ok())
        return remember(Result<bool>(found.status()));
    return remember(Result<bool>(!found.value().isEmpty()));
}

// Lists the columns in declared order, the ROWID column included. A kind comes from the registry
// when it is recorded there and from the declared type otherwise. ROWID is never recorded by
// createTable() and gets Number from its type INTEGER.
Result<QList<Column>> Database::columns(const QString &table)
{
    Result<bool> exists = hasTable(table);
    if (!exists.ok())
        return remember(Result<QList<Column>>(exists.status()));
    if (!exists.value())
        return remember(Result<QList<Column>>(Status(SQLITE_ERROR, QStringLiteral("no such table: ") + table)));

    Result<ResultSet> info = select(QStringLiteral("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid"), {table});
    if (!info.ok())
        return remember(Result<QList<Column>>(info.status()));

    QHash<QString, ColumnKind> recorded; // by lower-case column name
    Result<bool> registry = hasRegistry();
    if (!registry.ok())
        return remember(Result<QList<Column>>(registry.status()));
    if (registry.value()) {
        Result<ResultSet> kinds = select(QStringLiteral("SELECT ColumnName, Kind FROM ") + q(registryTable()) + QStringLiteral(" WHERE TableName = ?1"), {table});
        if (!kinds.ok())
            return remember(Result<QList<Column>>(kinds.status()));
        for (const ResultRow &row : kinds.value()) {
            // A kind name that is not known is passed over, so that column falls back to its
            // declared type instead of failing the whole call.
            if (const auto kind = columnkind::fromStoredName(row.value(1).toString()))
                recorded.insert(row.value(0).toString().toLower(), *kind);
        }
    }

    QList<Column> list;
    for (const ResultRow &row : info.value()) {
        Column column;
        column.name = row.value(0).toString();
        const auto found = recorded.constFind(column.name.toLower());
        column.kind = found != recorded.constEnd() ? found.value() : columnkind::fromDeclaredType(row.value(1).toString());
        list.append(column);
    }
    return remember(Result<QList<Column>>(list));
}

// All names are checked before any SQL runs. The table and its registry rows are then written in
// one change(), so a table never stays behind with only part of its kinds recorded.
Status Database::createTable(const QString &table, const QList<Column> &columns)
{
    Status status = checkIdentifier(table);
    QSet<QString> seen;
    for (const Column &column : columns) {
        if (!status.ok())
            break;
        status = checkIdentifier(column.name);
        if (status.ok() && isRowId(column.name))
            status = misuse(QStringLiteral("\"ROWID\" is added by the storage layer and cannot be declared"));
        // Compared in lower case, so "Size" and "size" are caught as the same column before SQLite
        // sees them.
        if (status.ok() && seen.contains(column.name.toLower()))
            status = misuse(QStringLiteral("column \"") + column.name + QStringLiteral("\" is given twice"));
        seen.insert(column.name.toLower());
    }
    if (!status.ok())
        return remember(status);

    // An INTEGER PRIMARY KEY column is SQLite's own row id under a declared name, so the row
    // statements can address it, and VACUUM does not renumber it. One Number column Size in table
    // Items gives, leaving quotes aside, CREATE TABLE Items (ROWID INTEGER PRIMARY KEY, Size
    // NUMERIC). An empty column list is still valid SQL.
    QString sql = QStringLiteral("CREATE TABLE ") + q(table) + QStringLiteral(" (") + q(rowIdColumn()) + QStringLiteral(" INTEGER PRIMARY KEY");
    for (const Column &column : columns)
        sql += QStringLiteral(", ") + q(column.name) + u' ' + columnkind::declaredType(column.kind);
    sql += u')';

    return remember(change([&]() {
        Status done = exec(sql);
        if (done.ok())
            done = ensureRegistry();
        if (done.ok()) // kinds left by a table of that name dropped by other means
            done = exec(QStringLiteral("DELETE FROM ") + q(registryTable()) + QStringLiteral(" WHERE TableName = ?1"), {table});
        const QString insert = QStringLiteral("INSERT INTO ") + q(registryTable()) + QStringLiteral(" (TableName, ColumnName, Kind) VALUES (?1, ?2, ?3)");
        for (const Column &column : columns) {
            if (!done.ok())
                break;
            done = exec(insert, {table, column.name, columnkind::storedName(column.kind)});
        }
        return done;
    }));
}

Status Database::dropTable(const QString &table)
{
    Status status = checkIdentifier(table);
    if (!status.ok())
        return remember(status);
    return remember(change([&]() {
        // There is no IF EXISTS, so dropping a missing table is an error. SQLite removes the
        // table's indexes along with it.
        Status done = exec(QStringLiteral("DROP TABLE ") + q(table));
        return done.ok() ? forgetKinds(table, QString()) : done;
    }));
}

// Rows already in the table read as null in the new column, since no default is declared.
Status Database::addColumn(const QString &table, const Column &column)
{
    Status status = checkIdentifier(table);
    if (status.ok())
        status = checkIdentifier(column.name);
    if (status.ok() && isRowId(column.name))
        status = misuse(QStringLiteral("\"ROWID\" is added by the storage layer and cannot be declared"));
    if (!status.ok())
        return remember(status);
    return remember(change([&]() {
        Status done = exec(QStringLiteral("ALTER TABLE ") + q(table) + QStringLiteral(" ADD COLUMN ") + q(column.name) + u' '
                           + columnkind::declaredType(column.kind));
        // The table may have been made by other means in a database that has no registry yet.
        if (done.ok())
            done = ensureRegistry();
        // REPLACE covers a kind left behind by a column of the same name that was dropped without
        // this layer; a plain INSERT would hit the primary key.
        if (done.ok())
            done = exec(QStringLiteral("INSERT OR REPLACE INTO ") + q(registryTable()) + QStringLiteral(" (TableName, ColumnName, Kind) VALUES (?1, ?2, ?3)"),
                        {table, column.name, columnkind::storedName(column.kind)});
        return done;
    }));
}

Status Database::dropColumn(const QString &table, const QString &column)
{
    Status status = checkIdentifier(table);
    if (status.ok())
        status = checkIdentifier(column);
    if (status.ok() && isRowId(column))
        status = misuse(QStringLiteral("the row identifier \"ROWID\" cannot be removed"));
    if (!status.ok())
        return remember(status);
    // SQLite rewrites every row without the column; it refuses while an index covers it.
    return remember(change([&]() {
        // The indexes go first, and in the same change(): if the column then cannot be dropped,
        // they come back with the rollback. An index over several columns is lost as a whole even
        // if only one of them is this column.
        Status done = dropIndexesCovering(table, column);
        if (done.ok())
            done = exec(QStringLiteral("ALTER TABLE ") + q(table) + QStringLiteral(" DROP COLUMN ") + q(column));
        if (done.ok())
            done = forgetKinds(table, column);
        return done;
    }));
}

Status Database::deleteAllRows(const QString &table)
{
    Status status = checkIdentifier(table);
    if (!status.ok())
        return remember(status);
    // The table itself, its indexes and its recorded kinds stay.
    return remember(exec(QStringLiteral("DELETE FROM ") + q(table)));
}

Status Database::createColumnIndex(const QString &table, const QString &column, IndexKind kind)
{
    // Column Path of table Items gives the index name "Items_Path_IDX". createIndex() checks the
    // composed name as well as its parts.
    return createIndex(table + u'_' + column + QStringLiteral("_IDX"), table, {column}, kind);
}

// The order of the columns is kept, and it matters: SQLite can use an index on (A, B) to look up A
// alone, but not B alone in the same way. Creating a unique index fails when existing rows already
// repeat a key.
Status Database::createIndex(const QString &name, const QString &table, const QStringList &columns, IndexKind kind)
{
    Status status = checkIdentifier(name);
    if (status.ok())
        status = checkIdentifier(table);
    if (status.ok())
        status = checkIdentifiers(columns);
    if (status.ok() && columns.isEmpty())
        status = misuse(QStringLiteral("an index needs at least one column"));
    if (!status.ok())
        return remember(status);
    QString sql = (kind == IndexKind::Unique ? QStringLiteral("CREATE UNIQUE INDEX ") : QStringLiteral("CREATE INDEX ")) + q(name) + QStringLiteral(" ON ")
        + q(table) + QStringLiteral(" (");
    for (qsizetype i = 0; i < columns.size(); ++i)
        sql += (i > 0 ? QStringLiteral(", ") : QString()) + q(columns.at(i));
    sql += u')';
    return remember(exec(sql));
}

Status Database::dropIndex(const QString &name)
{
    Status status = checkIdentifier(name);
    if (!status.ok())
        return remember(status);
    return remember(exec(QStringLiteral("DROP INDEX ") + q(name)));
}

Result<QStringList> Database::indexNames(const QString &table)
{
    Result<bool> exists = hasTable(table);
    if (!exists.ok())
        return remember(Result<QStringList>(exists.status()));
    if (!exists.value())
        return remember(Result<QStringList>(Status(SQLITE_ERROR, QStringLiteral("no such table: ") + table)));
    // The filter leaves out the automatic indexes SQLite makes for UNIQUE and PRIMARY KEY clauses,
    // whose names begin with "sqlite_" and which cannot be dropped by name.
    Result<ResultSet> found = select(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 COLLATE NOCASE"
                                                    " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"),
                                     {table});
    if (!found.ok())
        return remember(Result<QStringList>(found.status()));
    QStringList names;
    for (const ResultRow &row : found.value())
        names.append(row.value(0).toString());
    return remember(Result<QStringList>(names));
}

// Builds the INSERT or UPDATE text for a table and column list and remembers it, so that writing
// many rows of one shape checks and joins the names once. The same text also lets prepare() find
// the cached statement. Only shapes that passed the checks are remembered, so a hit needs none.
Result<QString> Database::rowStatement(RowStatement kind, const QString &table, const QStringList &columns)
{
    // Callers pass the same column list for every row, so the list comparison is mostly a
    // pointer comparison.
    for (const Shape &shape : _shapes) {
        if (shape.kind == kind && shape.columns == columns && shape.table == table)
            return shape.sql;
    }
    Status status = checkIdentifier(table);
    if (status.ok())
        status = checkIdentifiers(columns);
    if (!status.ok())
        return status;

    QString sql;
    if (kind == RowStatement::Insert) {
        sql = QStringLiteral("INSERT INTO ") + q(table);
        if (columns.isEmpty()) {
            // An INSERT with an empty column list in parentheses is not valid SQL; this form adds
            // a row with a fresh row id and nulls elsewhere, if no defaults are declared.
            sql += QStringLiteral(" DEFAULT VALUES");
        } else {
            QString placeholders;
            sql += QStringLiteral(" (");
            for (qsizetype i = 0; i < columns.size(); ++i) {
                if (i > 0) {
                    sql += QStringLiteral(", ");
                    placeholders += QStringLiteral(", ");
                }
                sql += q(columns.at(i));
                // Placeholders count from 1: columns A and B give INSERT INTO T (A, B) VALUES (?1,
                // ?2).
                placeholders += u'?' + QString::number(i + 1);
            }
            sql += QStringLiteral(") VALUES (") + placeholders + u')';
        }
    } else {
        sql = QStringLiteral("UPDATE ") + q(table) + QStringLiteral(" SET ");
        for (qsizetype i = 0; i < columns.size(); ++i)
            sql += (i > 0 ? QStringLiteral(", ") : QString()) + q(columns.at(i)) + QStringLiteral(" = ?") + QString::number(i + 1);
        // The row id takes the number after the last column: A and B give UPDATE T SET A = ?1, B =
        // ?2 WHERE ROWID = ?3. run() relies on this by binding its extra numbers last.
        sql += QStringLiteral(" WHERE ROWID = ?") + QString::number(columns.size() + 1);
    }

    constexpr std::size_t kShapes = 16;
    Shape shape{kind, table, columns, sql};
    if (_shapes.size() < kShapes) {
        _shapes.push_back(std::move(shape));
    } else {
        // Once the list is full the entries are overwritten in turn, whether recently used or not.
        // A shape lost this way is simply built again.
        _shapes[_nextShape] = std::move(shape);
        _nextShape = (_nextShape + 1) % kShapes;
    }
    return sql;
}

Result<qint64> Database::insert(const QString &table, const QStringList &columns, const QVariantList &values)
{
    if (columns.size() != values.size())
        return remember(Result<qint64>(Status(SQLITE_RANGE, QStringLiteral("%1 columns but %2 values").arg(columns.size()).arg(values.size()))));
    Result<QString> sql = rowStatement(RowStatement::Insert, table, columns);
    if (!sql.ok())
        return remember(Result<qint64>(sql.status()));
    const Status status = exec(sql.value(), values);
    if (!status.ok())
        return remember(Result<qint64>(status));
    // SQLite keeps this number per connection and the next insert replaces it, so it is read
    // straight after the statement.
    return remember(Result<qint64>(static_cast<qint64>(sqlite3_last_insert_rowid(_db))));
}

// Gives the number of rows changed: 1 when the row exists, even if the new values equal the old
// ones, and 0 when no row has that id. A missing row is therefore not an error, and callers that
// care must look at the number.
Result<qint64> Database::update(const QString &table, qint64 rowId, const QStringList &columns, const QVariantList &values)
{
    if (columns.size() != values.size())
        return remember(Result<qint64>(Status(SQLITE_RANGE, QStringLiteral("%1 columns but %2 values").arg(columns.size()).arg(values.size()))));
    // Insert accepts an empty list, but an UPDATE with nothing after SET is not valid SQL.
    if (columns.isEmpty())
        return remember(Result<qint64>(misuse(QStringLiteral("no column to update"))));
    Result<QString> sql = rowStatement(RowStatement::Update, table, columns);
    if (!sql.ok())
        return remember(Result<qint64>(sql.status()));
    const Status status = run(sql.value(), values, {rowId}, nullptr, nullptr);
    if (!status.ok())
        return remember(Result<qint64>(status));
    return remember(Result<qint64>(static_cast<qint64>(sqlite3_changes64(_db))));
}

// As with update(), a row id that does not exist gives 0 and no error.
Result<qint64> Database::deleteRow(const QString &table, qint64 rowId)
{
    Status status = checkIdentifier(table);
    if (!status.ok())
        return remember(Result<qint64>(status));
    status = run(QStringLiteral("DELETE FROM ") + q(table) + QStringLiteral(" WHERE ROWID = ?1"), {}, {rowId}, nullptr, nullptr);
    if (!status.ok())
        return remember(Result<qint64>(status));
    return remember(Result<qint64>(static_cast<qint64>(sqlite3_changes64(_db))));
}

Result<ResultSet> Database::query(const QString &sql, const QVariantList &bindings)
{
    return remember(select(sql, bindings));
}

// Hands rows over one at a time without collecting them, so a large result does not have to fit in
// memory. The statement is still running while the handler is called.
Status Database::queryEach(const QString &sql, const QVariantList &bindings, const RowHandler &handler)
{
    return remember(run(sql, bindings, {}, nullptr, &handler));
}

Status Database::queryEachInPlace(const QString &sql, const QVariantList &bindings, const RowInPlaceHandler &handler)
{
    return remember(run(sql, bindings, {}, nullptr, nullptr, &handler));
}

// SQLite converts on reading: NULL gives 0, and so does text that does not begin with a number.
qint64 Database::RowInPlace::integer(int column) const
{
    return static_cast<qint64>(sqlite3_column_int64(_statement, column));
}

QString Database::RowInPlace::text(int column) const
{
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(_statement, column));
    // A null column gives a null QString, an empty text an empty one that depends on
    // nameFromBytes().
    if (!text)
        return QString();
    return platform::path::nameFromBytes(QByteArrayView(text, sqlite3_column_bytes(_statement, column)));
}

Result<qint64> Database::execute(const QString &sql, const QVariantList &bindings)
{
    if (!_db)
        return remember(Result<qint64>(notOpen()));
    // The difference of the running totals is taken because sqlite3_changes64() keeps the count of
    // the last INSERT, UPDATE or DELETE, so a CREATE TABLE would report an old number. The totals
    // also include rows changed by triggers.
    const sqlite3_int64 before = sqlite3_total_changes64(_db);
    Status status = exec(sql, bindings);
    if (!status.ok())
        return remember(Result<qint64>(status));
    return remember(Result<qint64>(static_cast<qint64>(sqlite3_total_changes64(_db) - before)));
}

// SQLite does not nest transactions, so a begin inside an open one fails and leaves that one
// untouched; change() uses a savepoint for that case.
Status Database::begin(TransactionMode mode)
{
    if (!_db)
        return remember(notOpen());
    const bool wasOpen = inTransaction();
    Status status = exec(QString::fromLatin1(beginStatement(mode)));
    // A refused begin must leave no transaction behind (one that was open before stays).
    if (!status.ok() && !wasOpen && inTransaction())
        exec(QStringLiteral("ROLLBACK"));
    return remember(status);
}

Status Database::commit()
{
    // A commit refused because the database is busy leaves the transaction open, so the caller can
    // try again or roll back.
    return remember(exec(QStringLiteral("COMMIT")));
}

Status Database::rollback()
{
    return remember(exec(QStringLiteral("ROLLBACK")));
}

bool Database::inTransaction() const
{
    // SQLite turns autocommit off for as long as a transaction is open, including one begun by a
    // bare SAVEPOINT. A closed database counts as having none.
    return _db && sqlite3_get_autocommit(_db) == 0;
}

} // namespace catalogue::storage
