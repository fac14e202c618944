/*
 * Supplies what the catalogue tests share: sample items, field-by-field comparisons, a plain
 * SQLite connection and a fixture. The fixture opens the catalogue through the manager and then
 * attaches the plain connection to the same file, so tests can check stored rows without relying
 * on the manager's own reading code. Failures inside the helpers are reported through GoogleTest
 * rather than returned.
 */
#include "CatalogueTestSupport.h"

#include "engine/model/support/NSCommonTolvaneLocations.h"

#include <gtest/gtest.h>

namespace cataloguetest {

TLFileItem fileItem(const QString &name, quint64 parentId, quint32 backupFlags, quint32 seed)
{
    TLFileItem item;
    item.setName(name);
    item.setParentId(parentId);
    item.setBackupFlags(backupFlags);
    // The octal base is a regular file with mode 644. Adding 0 to 7 changes the low permission
    // bits and can carry into the group bits, but leaves the file type alone.
    item.setPOSIXPermissions(static_cast<quint16>(0100644 + seed % 8));
    item.setOwnerUID(500 + seed);
    item.setOwnerGID(20 + seed);
    // The cast keeps the low eight bits, so seed 86 gives 258, stored as 2.
    item.setMacAttributes(static_cast<quint8>(seed * 3));
    // A quarter has an exact binary form, so the fraction can be compared after a round trip
    // through a double.
    item.setLastModifiedDate(7.5e8 + seed + 0.25);
    // From seed 1 on the size needs more than 32 bits (seed 1 gives 4294967313), so a truncated
    // column or cast would show up.
    item.setSize(0x100000000ULL * seed + 17);
    item.setResForkSize(seed * 100);
    item.setFileType(0x54455854);
    item.setCreatorCode(0x74747874 + seed);
    return item;
}

TLDirectoryItem directoryItem(const QString &name, quint64 parentId, quint64 directoryId, quint32 backupFlags)
{
    TLDirectoryItem item;
    item.setName(name);
    item.setParentId(parentId);
    item.setDirectoryId(directoryId);
    item.setBackupFlags(backupFlags);
    item.setPOSIXPermissions(040755);
    item.setOwnerUID(501);
    item.setOwnerGID(20);
    item.setLastModifiedDate(6.0e8);
    return item;
}

namespace {

void expectSameShared(const TLFSItem &expected, const TLFSItem &actual)
{
    EXPECT_EQ(actual.name(), expected.name());
    EXPECT_EQ(actual.parentId(), expected.parentId());
    EXPECT_EQ(actual.POSIXPermissions(), expected.POSIXPermissions());
    EXPECT_EQ(actual.ownerUID(), expected.ownerUID());
    EXPECT_EQ(actual.ownerGID(), expected.ownerGID());
    EXPECT_EQ(actual.backupFlags(), expected.backupFlags());
    EXPECT_EQ(actual.spotlightComments(), expected.spotlightComments());
    EXPECT_EQ(actual.macAttributes(), expected.macAttributes());
    EXPECT_DOUBLE_EQ(actual.lastModifiedDate(), expected.lastModifiedDate());
}

} // namespace

void expectSameFile(const TLFileItem &expected, const TLFSItem *actual)
{
    const auto *file = dynamic_cast<const TLFileItem *>(actual);
    // The cast yields null both for a missing item and for one of another type. The assertion
    // leaves this function before the dereference, but the calling test goes on.
    ASSERT_NE(file, nullptr);
    expectSameShared(expected, *file);
    EXPECT_EQ(file->size(), expected.size());
    EXPECT_EQ(file->resForkSize(), expected.resForkSize());
    EXPECT_EQ(file->fileType(), expected.fileType());
    EXPECT_EQ(file->creatorCode(), expected.creatorCode());
}

void expectSameDirectory(const TLDirectoryItem &expected, const TLFSItem *actual)
{
    const auto *directory = dynamic_cast<const TLDirectoryItem *>(actual);
    ASSERT_NE(directory, nullptr);
    expectSameShared(expected, *directory);
    EXPECT_EQ(directory->directoryId(), expected.directoryId());
}

QStringList namesOf(const TLFSItemList &items)
{
    QStringList names;
    for (const TLFSItemPtr &item : items)
        names.append(item ? item->name() : s("<null>"));
    return names;
}

RawConnection::RawConnection(const QString &path)
{
    const int rc = sqlite3_open(path.toUtf8().constData(), &_db);
    // SQLite normally sets the handle even when opening fails, so the message can be read here and
    // the destructor still has a handle to close.
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(_db);
    sqlite3_busy_timeout(_db, 2000);
}

RawConnection::~RawConnection()
{
    sqlite3_close_v2(_db);
}

void RawConnection::exec(const QString &sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << " in " << sql.toStdString();
    // The message is allocated by SQLite and must be released by it; with no error the pointer is
    // null and this does nothing.
    sqlite3_free(error);
}

qint64 RawConnection::integer(const QString &sql)
{
    sqlite3_stmt *statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(_db, sql.toUtf8().constData(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(_db);
    // Stays -1 when the statement does not compile or yields no row. A NULL column reads as 0
    // instead.
    qint64 value = -1;
    if (statement && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

QStringList RawConnection::texts(const QString &sql)
{
    sqlite3_stmt *statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(_db, sql.toUtf8().constData(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(_db);
    QStringList values;
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        // This pointer is only valid until the next step, so the text is copied into a QString
        // within the same pass. SQL NULL arrives as a null pointer and is listed as "<null>".
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, 0));
        values.append(text ? QString::fromUtf8(text) : s("<null>"));
    }
    sqlite3_finalize(statement);
    return values;
}

void CatalogueTest::SetUp()
{
    TempDirTest::SetUp();
    path = NSCommonTolvaneLocations::tolvanePennantDBFolder() + s("/3F2504E0-4F89-11D3-9A0C-0305E82C3301.db");
    manager = TLBackupDBManager::dbManager();
}

void CatalogueTest::TearDown()
{
    // Both are released before the base class tears down its part of the fixture.
    raw.reset();
    manager.reset();
    TempDirTest::TearDown();
}

void CatalogueTest::openCatalogue(bool updateProperties)
{
    const TLBackupDBStatus status = manager->open(path, properties, updateProperties);
    ASSERT_TRUE(status.ok()) << status.toString().toStdString();
    // Attached only after the manager has opened the file, since a plain open would create a
    // missing one. Later calls keep the existing connection.
    if (!raw)
        raw = std::make_unique<RawConnection>(path);
}

QStringList CatalogueTest::rowNames(const QString &table)
{
    // Needs an earlier openCatalogue(), because raw is null until then.
    return raw->texts(s("SELECT Name FROM %1 ORDER BY ROWID").arg(table));
}

qint64 CatalogueTest::flagsOf(const QString &table, const QString &name)
{
    // Passing both values to one arg() call replaces them together, so a "%2" inside the table
    // name would not be expanded again. The result is -1 when no row has the name.
    return raw->integer(s("SELECT BackupFlags FROM %1 WHERE Name = '%2'").arg(table, name));
}

} // namespace cataloguetest
