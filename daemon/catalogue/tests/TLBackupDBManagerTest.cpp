/*
 * Drives a SQLite catalogue manager through its public calls and checks what it left on disk
 * through a second, raw connection to the same file, so that an error shared by the manager's
 * writes and reads still shows. The fixture supplies the manager, the plan properties and the
 * path, and tests that reopen a catalogue first replace the manager, because one that is already
 * open ignores another open. Failures arrive in two forms, which the tests keep apart: a status or
 * result that is not ok, or a thrown TLException. Many expectations rest on rows getting ascending
 * ROWIDs in insertion order, since those are also the positions used for paging.
 */
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLTableEnumerator.h"
#include "engine/model/base/TLException.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"

#include "CatalogueTestSupport.h"
#include "testsupport/CaptureLogSink.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace cataloguetest;

namespace {

// Kept in alphabetical order. These are the tables that hold items and share one set of indexes;
// FailedTransfers and Statistics are outside the list and are checked separately.
const QStringList kItemTables = {s("AuxDirectories"), s("AuxFiles"),   s("DeletedDirectories"),
                                 s("DeletedFiles"),   s("Directories"), s("Files")};

// Masks off the file type and keeps the permission, setuid, setgid and sticky bits, so a result
// can be compared with an octal literal such as 0600. A failed stat is recorded as a test failure
// but does not stop the test.
mode_t modeOf(const QString &path)
{
    // Zeroed first, so that the mode answered after a failed stat is 0 and not whatever was on the
    // stack.
    struct stat info {};
    EXPECT_EQ(::stat(path.toUtf8().constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

} // namespace

// Adds nothing to the shared fixture; the separate type only gives these tests their own suite
// name.
class TLBackupDBManagerTest : public CatalogueTest {};

TEST_F(TLBackupDBManagerTest, NewCatalogueHasItsTablesStatisticsRowAndIndexes)
{
    // One second of slack keeps the later comparison true even if the stored time loses its
    // fraction of a second.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    openCatalogue(true);
    EXPECT_TRUE(manager->isOpened());

    QStringList expected = kItemTables;
    expected << s("FailedTransfers") << s("Statistics");
    // The query sorts by name, so the expected list must be sorted as well once the two extra
    // tables are appended.
    expected.sort();
    // An underscore is a wildcard in LIKE, so it is escaped here to mean a literal leading
    // underscore. The second filter leaves out the tables SQLite makes for itself.
    EXPECT_EQ(raw->texts(s("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE '\\_%' ESCAPE '\\' "
                           "AND name NOT LIKE 'sqlite%' ORDER BY name")),
              expected);
    EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM Statistics")), 1);
    // The single row has to sit at ROWID 1, not merely exist.
    EXPECT_EQ(raw->integer(s("SELECT ROWID FROM Statistics")), 1);
    // A new catalogue opened to load its statistics answers the fresh row.
    EXPECT_GE(properties.lastUpdateTime(), before);
    EXPECT_EQ(properties.storedFilesCount(), 0u);
    EXPECT_EQ(properties.storedFilesBytes(), 0u);

    for (const QString &table : kItemTables) {
        EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM %1").arg(table)), 0) << table.toStdString();
        // Listed in the order the query sorts them, Hi before Lo. The ROWID key adds no entry,
        // because SQLite keeps no separate index for an integer primary key.
        const QStringList indexes = {table + s("_Composite_IDX"), table + s("_Name_IDX"), table + s("_ParentIdHi_IDX"),
                                     table + s("_ParentIdLo_IDX")};
        EXPECT_EQ(raw->texts(s("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = '%1' ORDER BY name").arg(table)),
                  indexes);
    }
    EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM FailedTransfers")), 0);
    // WAL mode is stored in the database file itself, so the raw connection sees what the manager
    // set. Other journal modes would not show up this way.
    EXPECT_EQ(raw->texts(s("PRAGMA journal_mode")), QStringList{s("wal")});

    // Catalogues list every user's file names.
    EXPECT_EQ(modeOf(NSCommonTolvaneLocations::tolvanePennantDBFolder()), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST_F(TLBackupDBManagerTest, OlderLayoutIsBroughtUpToDate)
{
    // The manager has not opened anything yet, so the folder for the hand-made file must be
    // created here.
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // A catalogue of an older build: Files lacks MacAttributes and LastModifiedDate, still
        // has a column since given up, and has no composite index.
        RawConnection old(path);
        // The column order matters: the INSERT statements below name no columns and fill all
        // sixteen by position.
        old.exec(s("CREATE TABLE Files (ROWID INTEGER PRIMARY KEY, ParentIdLo NUMERIC, ParentIdHi NUMERIC, Name TEXT, "
                   "POSIXPermissions NUMERIC, OwnerUID NUMERIC, OwnerGID NUMERIC, BackupFlags NUMERIC, SpotlightComments TEXT, "
                   "SizeLo NUMERIC, SizeHi NUMERIC, ResForkSizeLo NUMERIC, ResForkSizeHi NUMERIC, FileType NUMERIC, "
                   "CreatorCode NUMERIC, Obsolete TEXT)"));
        old.exec(s("CREATE INDEX Files_Name_IDX ON Files (Name)"));
        // ROWIDs 5 and 9 leave gaps on purpose of the check: a rebuild that renumbered the rows
        // would give 1 and 2. ParentIdLo 1 and ParentIdHi 2 together make the parent 0x200000001.
        old.exec(s("INSERT INTO Files VALUES (5, 1, 2, 'old one', 420, 501, 20, 10, NULL, 100, 0, 0, 0, 0, 0, 'x')"));
        // SizeLo 200 with SizeHi 1 makes a size of 2^32 + 200, which is 0x1000000C8. The lookup at
        // the end of the test expects this value, so losing the high half would show.
        old.exec(s("INSERT INTO Files VALUES (9, 1, 2, 'old two', 420, 501, 20, 10, NULL, 200, 1, 0, 0, 0, 0, 'y')"));
        old.exec(s("CREATE TABLE Statistics (ROWID INTEGER PRIMARY KEY, LastUpdateTime NUMERIC, StoredFilesCount NUMERIC, "
                   "StoredFilesBytesLo NUMERIC, StoredFilesBytesHi NUMERIC)"));
        // Low half 5 and high half 1 give 0x100000005 stored bytes, and the file count is 42.
        // Opening with true has to load these values, not replace them with a fresh row.
        old.exec(s("INSERT INTO Statistics VALUES (1, 700000000.5, 42, 5, 1)"));
    }
    openCatalogue(true);

    EXPECT_EQ(properties.storedFilesCount(), 42u);
    EXPECT_EQ(properties.storedFilesBytes(), 0x100000005ULL);
    QStringList columns = raw->texts(s("SELECT name FROM pragma_table_info('Files')"));
    EXPECT_FALSE(columns.contains(s("Obsolete")));
    EXPECT_TRUE(columns.contains(s("ROWID")));
    // The table's own column list does not include ROWID, so it is taken out before the two lists
    // are compared.
    columns.removeAll(s("ROWID"));
    QStringList expected = manager->filesTable().columns();
    // Both lists are sorted because only the set of columns counts here; an upgraded table may
    // hold them in another order than a new one.
    columns.sort();
    expected.sort();
    EXPECT_EQ(columns, expected);

    // Rows keep their identifiers and values; the date is filled with 0, the other new column left empty.
    EXPECT_EQ(raw->texts(s("SELECT ROWID || ':' || Name || ':' || LastModifiedDate || ':' || ifnull(MacAttributes, 'null') "
                           "FROM Files ORDER BY ROWID")),
              (QStringList{s("5:old one:0:null"), s("9:old two:0:null")}));
    EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM sqlite_master WHERE name = 'Files_Composite_IDX'")), 1);
    const TLBackupDBResult<TLFSItemPtr> found =
        manager->getFSItemFromTableHavingParentIdAndName(manager->filesTable(), 0x200000001ULL, s("old two"));
    ASSERT_TRUE(found.ok());
    // An ok result may still carry a null item, so both are asserted before the pointer is used.
    ASSERT_NE(found.value(), nullptr);
    // The cast relies on the item coming from the files table.
    EXPECT_EQ(static_cast<TLFileItem *>(found.value().get())->size(), 0x1000000C8ULL);
}

TEST_F(TLBackupDBManagerTest, OpeningEmptiesStagingTablesAndStoresOrLoadsStatistics)
{
    openCatalogue();
    const std::vector<TLFileItem> files = {fileItem(s("staged"), 1)};
    const std::vector<TLDirectoryItem> folders = {directoryItem(s("staged"), 1, 2)};
    ASSERT_TRUE(manager->insertFSItems(files, manager->auxFilesTable()).ok());
    ASSERT_TRUE(manager->insertFSItems(folders, manager->auxDirectoriesTable()).ok());
    // The same item also goes into Files, to show that a later opening empties the staging tables
    // only.
    ASSERT_TRUE(manager->insertFSItems(files, manager->filesTable()).ok());

    // Opening again while open does nothing.
    openCatalogue();
    // Opening empties the staging tables, so the surviving row shows that the second call did not
    // run that step.
    EXPECT_EQ(rowNames(s("AuxFiles")), QStringList{s("staged")});

    // A new manager is needed to get a real second opening.
    manager = TLBackupDBManager::dbManager();
    properties = TLBackupPlanProperties();
    properties.setStoredFilesCount(7);
    // Both 32-bit halves are non-zero, 7 above and 1 below, so swapping or dropping one of the
    // stored halves changes the value read back.
    properties.setStoredFilesBytes(0x700000001ULL);
    // False stores the statistics held in the properties; true, used further down, loads them from
    // the catalogue.
    openCatalogue(false);
    EXPECT_TRUE(rowNames(s("AuxFiles")).isEmpty());
    EXPECT_TRUE(rowNames(s("AuxDirectories")).isEmpty());
    EXPECT_EQ(rowNames(s("Files")), QStringList{s("staged")});

    manager = TLBackupDBManager::dbManager();
    // Fresh properties, so that the 7 and 0x700000001 expected below can only have come from the
    // database.
    properties = TLBackupPlanProperties();
    openCatalogue(true);
    EXPECT_EQ(properties.storedFilesCount(), 7u);
    EXPECT_EQ(properties.storedFilesBytes(), 0x700000001ULL);
}

TEST_F(TLBackupDBManagerTest, BulkStagingDropsTheStagingIndexesUntilRestoredOrReopened)
{
    openCatalogue();
    // Reads the index names from the schema through the raw connection on each call, so every
    // check sees the state at that moment.
    const auto indexesOf = [this](const QString &table) {
        return raw->texts(s("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = '%1' ORDER BY name").arg(table));
    };
    const auto allOf = [](const QString &table) {
        return QStringList{table + s("_Composite_IDX"), table + s("_Name_IDX"), table + s("_ParentIdHi_IDX"),
                           table + s("_ParentIdLo_IDX")};
    };
    const QStringList staging = {s("AuxFiles"), s("AuxDirectories")};

    // Drops all four indexes of both staging tables and leaves those of the other tables alone, as
    // the check on Files confirms.
    ASSERT_TRUE(manager->beginBulkStaging().ok());
    for (const QString &table : staging)
        EXPECT_TRUE(indexesOf(table).isEmpty()) << table.toStdString();
    EXPECT_EQ(indexesOf(s("Files")), allOf(s("Files")));
    ASSERT_TRUE(manager->insertFSItems(std::vector<TLFileItem>{fileItem(s("one"), 1), fileItem(s("two"), 1)},
                                       manager->auxFilesTable())
                    .ok());

    // After the walk, the comparison's index, over the rows staged.
    ASSERT_TRUE(manager->indexStagedRows().ok());
    for (const QString &table : staging)
        EXPECT_EQ(indexesOf(table), QStringList{table + s("_Composite_IDX")}) << table.toStdString();
    EXPECT_EQ(rowNames(s("AuxFiles")), (QStringList{s("one"), s("two")}));

    // The rows are cleared before the indexes come back, so the remaining indexes are built over
    // empty tables.
    ASSERT_TRUE(manager->clearTables(TLBackupDBTableAuxFiles | TLBackupDBTableAuxDirectories).ok());
    // The composite index already exists at this point, so even this first call has to make just
    // the three that are missing.
    ASSERT_TRUE(manager->restoreStagingIndexes().ok());
    ASSERT_TRUE(manager->restoreStagingIndexes().ok()); // nothing missing: nothing made twice
    for (const QString &table : staging)
        EXPECT_EQ(indexesOf(table), allOf(table)) << table.toStdString();

    // A walk cut short by a crash: the next opening empties the tables and makes the indexes again.
    ASSERT_TRUE(manager->beginBulkStaging().ok());
    // Leaves a row behind while the indexes are gone; closing now gives the next opening both a
    // leftover row and missing indexes to deal with.
    ASSERT_TRUE(manager->insertFSItems(std::vector<TLFileItem>{fileItem(s("left"), 1)}, manager->auxFilesTable()).ok());
    manager->close();
    manager = TLBackupDBManager::dbManager();
    openCatalogue();
    EXPECT_TRUE(rowNames(s("AuxFiles")).isEmpty());
    for (const QString &table : staging)
        EXPECT_EQ(indexesOf(table), allOf(table)) << table.toStdString();
}

TEST_F(TLBackupDBManagerTest, OpeningFailures)
{
    // A file that cannot be opened raises, and the manager stays closed.
    QDir().mkpath(path);
    // Caught by hand and not with EXPECT_THROW, because the name and reason of the exception are
    // checked too. A folder stands at the path, so SQLite cannot open it as a database file.
    try {
        manager->open(path, properties, true);
        FAIL() << "opening a folder must raise";
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), kTLBackupDBManagerException);
        EXPECT_EQ(e.reason(), s("Failed to open database at path ") + path);
    }
    EXPECT_FALSE(manager->isOpened());
    // A read on a manager that is not open answers a failed result and does not throw.
    EXPECT_FALSE(manager->numberOfFSItemsFromTable(manager->filesTable(), 0, 0).ok());
    // The folder must go, because the last part of this test opens a real catalogue at the same
    // path.
    QDir(path).removeRecursively();

    // A catalogue below a link in the database folder raises too, before anything is made in
    // the link's target.
    const QString elsewhere = tempPath(s("elsewhere"));
    QDir().mkpath(elsewhere);
    const QString linked = NSCommonTolvaneLocations::tolvanePennantDBFolder() + s("/sub");
    // The new link is the second argument and points to the first.
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    EXPECT_THROW(manager->open(linked + s("/3F2504E0-4F89-11D3-9A0C-0305E82C3301.db"), properties, true), TLException);
    EXPECT_FALSE(manager->isOpened());
    // An empty target shows that the refusal came before any database file was created through the
    // link.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());

    // A failure inside the opening transaction (a Statistics table without the columns the
    // store writes): rolled back (the staging rows stay), logged, answered, and the catalogue is
    // open for later operations.
    openCatalogue();
    const std::vector<TLFileItem> staged = {fileItem(s("staged"), 1)};
    ASSERT_TRUE(manager->insertFSItems(staged, manager->auxFilesTable()).ok());
    // Changed through the raw connection while the first manager's catalogue exists, so the next
    // opening meets a table that has only a ROWID and a date.
    raw->exec(s("DROP TABLE Statistics; CREATE TABLE Statistics (ROWID INTEGER PRIMARY KEY, LastUpdateTime NUMERIC)"));
    manager = TLBackupDBManager::dbManager();
    testsupport::CaptureLogSink log;
    // Called directly and not through the fixture's helper, since the returned status is what is
    // being tested. Unlike a path that cannot be opened, this failure is answered and not thrown.
    const TLBackupDBStatus status = manager->open(path, properties, false);
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(status.reason().startsWith(s("Store backup plan statistics failed. Reason: "))) << status.reason().toStdString();
    EXPECT_TRUE(log.contains(s("Exception caught. Exception name:TLBackupDBManagerException reason:Store backup plan statistics failed.")));
    EXPECT_TRUE(manager->isOpened());
    // Emptying the staging tables belongs to the same transaction as storing the statistics, so
    // the rollback brings this row back.
    EXPECT_EQ(rowNames(s("AuxFiles")), QStringList{s("staged")});
    EXPECT_TRUE(manager->numberOfFSItemsFromTable(manager->auxFilesTable(), 0, 0).ok());
}

TEST_F(TLBackupDBManagerTest, RefusedBeginIsLoggedAnsweredAndReleasesTheLock)
{
    openCatalogue();
    RawConnection other(path);
    // Holds the write lock from another connection, so the manager cannot start a write until the
    // ROLLBACK below.
    other.exec(s("BEGIN EXCLUSIVE"));

    testsupport::CaptureLogSink log;
    const std::vector<TLFileItem> files = {fileItem(s("a"), 1), fileItem(s("b"), 1)};
    const TLBackupDBStatus refused = manager->insertFSItems(files, manager->filesTable());
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.name(), kTLBackupDBManagerException);
    // The failure is reported at the begin itself. A deferred BEGIN takes no lock and would fail
    // only at the first write, with a different reason.
    EXPECT_TRUE(refused.reason().startsWith(s("Begin transaction failed. Reason: "))) << refused.reason().toStdString();
    EXPECT_TRUE(log.contains(s("Exception caught. Exception name:TLBackupDBManagerException reason:Begin transaction failed.")));

    other.exec(s("ROLLBACK"));
    // The manager's lock and connection are free again.
    ASSERT_TRUE(manager->insertFSItems(files, manager->filesTable()).ok());
    // Each name appears once, so the refused call left no rows behind.
    EXPECT_EQ(rowNames(s("Files")), (QStringList{s("a"), s("b")}));
}

TEST_F(TLBackupDBManagerTest, FailedReadsAreToldApartFromEmptyOnes)
{
    openCatalogue();
    // An empty table gives an ok result holding 0. The failed read further down also holds 0, so
    // callers must look at ok() before they trust the value.
    const TLBackupDBResult<quint32> empty = manager->numberOfFSItemsFromTable(manager->filesTable(), 0, 0);
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.value(), 0u);

    // Removing the table behind the manager's back makes the reads of it fail while the connection
    // and the other tables still work.
    raw->exec(s("DROP TABLE Files"));
    testsupport::CaptureLogSink log;
    const TLBackupDBResult<quint32> failed = manager->numberOfFSItemsFromTable(manager->filesTable(), 0x2, 0);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.value(), 0u);
    EXPECT_TRUE(failed.status().reason().startsWith(s("Count fsitems failed. Reason: "))) << failed.status().reason().toStdString();
    // This call answers a failed result, whereas the two fetches after it throw for the same
    // missing table. Callers have to handle each form.
    EXPECT_FALSE(manager->getFSItemsFromTableHavingParentIdLimit(manager->filesTable(), 1).ok());
    EXPECT_THROW(manager->getFSItemsFromTableHavingBackupFlags(manager->filesTable(), 0x2, 10), TLException);
    // Starts at 1 so that the check after the throw can tell an untouched position from one reset
    // to 0.
    quint64 position = 1;
    EXPECT_THROW(manager->getFSItemsFromTableForAttributes(manager->filesTable(), 0x4, false, &position, 10), TLException);
    EXPECT_EQ(position, 1u);
    EXPECT_TRUE(log.contains(s("Cannot fetch fsitems from table \"Files\". Reason: ")));

    // Nothing was left locked or open.
    const std::vector<TLDirectoryItem> folders = {directoryItem(s("d"), 1, 2)};
    // A lock or transaction left over from the failed reads would show up here, as this insert
    // needs both to be free.
    EXPECT_TRUE(manager->insertFSItems(folders, manager->directoriesTable()).ok());
    EXPECT_EQ(manager->numberOfFSItemsFromTable(manager->directoriesTable(), 0, 0).value(), 1u);
}

TEST_F(TLBackupDBManagerTest, CountsAndSizesByFlags)
{
    openCatalogue();
    // pending, pending + failed, present, pending + present
    const quint32 flags[] = {0x2, 0x82, 0x8, 0xA, 0x2};
    std::vector<TLFileItem> files;
    for (quint32 i = 0; i < std::size(flags); ++i)
        files.push_back(fileItem(s("f%1").arg(i), 1, flags[i], i + 1));
    ASSERT_TRUE(manager->insertFSItems(files, manager->filesTable()).ok());

    // A row counts when it has every bit of set and no bit of reset; a mask of 0 sets no
    // condition. For set 0x2 and reset 0x80, the row with 0x82 drops out and rows 0, 3 and 4
    // remain.
    struct Case {
        quint32 set, reset;
        std::vector<int> rows;
    };
    const Case cases[] = {
        {0, 0, {0, 1, 2, 3, 4}},
        {0x2, 0x80, {0, 3, 4}}, // pending and not failed
        {0x8, 0, {2, 3}},
        {0, 0x2, {2}},
        {0x100, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << "/" << c.reset);
        // The expected sum is worked out from the items in memory and includes the resource fork
        // as well as the data size.
        quint64 bytes = 0;
        for (int row : c.rows)
            bytes += files[row].size() + files[row].resForkSize();
        const TLBackupDBResult<quint32> count = manager->numberOfFSItemsFromTable(manager->filesTable(), c.set, c.reset);
        ASSERT_TRUE(count.ok());
        EXPECT_EQ(count.value(), c.rows.size());
        const TLBackupDBResult<quint64> size = manager->sizeOfFSItemsFromTable(manager->filesTable(), c.set, c.reset);
        ASSERT_TRUE(size.ok());
        EXPECT_EQ(size.value(), bytes);
    }
    // No folder was inserted, so this covers a sum over no rows, which must be 0.
    EXPECT_EQ(manager->sizeOfFSItemsFromTable(manager->directoriesTable(), 0, 0).value(), 0u);
}

// The one-pass pending totals answer what the four separate counts and sums answer, for a
// failed mask of one bit, of two bits (a row with only one of them is in neither part) and of
// none, and with rows left out.
TEST_F(TLBackupDBManagerTest, PendingTotalsEqualTheSeparateCountsAndSizes)
{
    openCatalogue();
    // Rows f2 (0x8) and f7 (0x80) lack the pending bit 0x2 and so never count. The rest mix the
    // bits 0x80 and 0x100 in each combination.
    const quint32 flags[] = {0x2, 0x82, 0x8, 0xA, 0x2, 0x182, 0x102, 0x80};
    std::vector<TLFileItem> files;
    for (quint32 i = 0; i < std::size(flags); ++i)
        files.push_back(fileItem(s("f%1").arg(i), 1, flags[i], i + 1));
    ASSERT_TRUE(manager->insertFSItems(files, manager->filesTable()).ok());
    const TLFileItemTable &table = manager->filesTable();
    // With 0x80 the parts hold 4 and 2 rows. With 0x180 they hold 3 and 1, since f1 (0x82) and f6
    // (0x102) have just one of the two bits. With 0 no row can be told apart as failed, so both
    // parts hold the same 6 rows.
    for (const quint32 failed : {0x80u, 0x180u, 0u}) {
        SCOPED_TRACE(failed);
        const TLBackupDBResult<TLBackupDBManager::PendingTotals> totals = manager->pendingTotalsFromTable(table, 0x2, failed);
        ASSERT_TRUE(totals.ok());
        EXPECT_EQ(totals.value().count, manager->numberOfFSItemsFromTable(table, 0x2, failed).value());
        EXPECT_EQ(totals.value().bytes, manager->sizeOfFSItemsFromTable(table, 0x2, failed).value());
        EXPECT_EQ(totals.value().failedCount, manager->numberOfFSItemsFromTable(table, 0x2 | failed, 0).value());
        EXPECT_EQ(totals.value().failedBytes, manager->sizeOfFSItemsFromTable(table, 0x2 | failed, 0).value());
    }
    // No row has the bit 0x400, so this covers totals over no matching rows.
    const TLBackupDBManager::PendingTotals none = manager->pendingTotalsFromTable(table, 0x400, 0x80).value();
    EXPECT_EQ(none.count + none.failedCount, 0u);
    EXPECT_EQ(none.bytes + none.failedBytes, 0u);
    // Rows with every bit of the left-out mask (failed and not to retry) are in neither part; a
    // row with only one of its bits stays where it was.
    const TLBackupDBManager::PendingTotals leftOut = manager->pendingTotalsFromTable(table, 0x2, 0x80, 0x180).value();
    EXPECT_EQ(leftOut.count, manager->numberOfFSItemsFromTable(table, 0x2, 0x80).value());
    EXPECT_EQ(leftOut.bytes, manager->sizeOfFSItemsFromTable(table, 0x2, 0x80).value());
    // The left-out mask 0x180 removes f5 (0x182), so only f1 (0x82) remains in the failed part.
    // That equals a separate count with 0x82 set and 0x100 reset.
    EXPECT_EQ(leftOut.failedCount, manager->numberOfFSItemsFromTable(table, 0x82, 0x100).value());
    EXPECT_EQ(leftOut.failedBytes, manager->sizeOfFSItemsFromTable(table, 0x82, 0x100).value());
    // Four pending rows (f0, f3, f4 and f6) plus the failed f1.
    EXPECT_EQ(leftOut.count + leftOut.failedCount, 5u);
}

TEST_F(TLBackupDBManagerTest, PagingChildrenVisitsEveryRowOnceInRowOrder)
{
    openCatalogue();
    // Names in reverse order of insertion, so that an index on the name would give another order;
    // rows of another folder and rows filtered out in between.
    const quint64 parent = 0xABCDEF0012345678ULL;
    std::vector<TLFileItem> files;
    QStringList expected;
    for (int i = 0; i < 12; ++i) {
        const QString name = s("%1-file").arg(QChar(u'z' - i));
        const quint32 flags = i % 4 == 3 ? 0x82 : 0x2; // every fourth one failed
        files.push_back(fileItem(name, parent, flags));
        // The neighbouring parent differs only in its low 32 bits, so a query that compared the
        // high half alone would mix the two folders. The wanted folder gets the odd ROWIDs and
        // this one the even ones.
        files.push_back(fileItem(name, parent + 1, 0x2));
        if (flags == 0x2)
            expected.append(name);
    }
    ASSERT_TRUE(manager->insertFSItems(files, manager->filesTable()).ok());

    // Going in, the position is the first ROWID that may be returned; coming out, it is the last
    // one handed out.
    quint64 position = 0;
    QStringList seen;
    quint64 lastRow = 0;
    // Nine matching rows in pages of three end with an empty fourth page; the limit of ten only
    // stops the loop if paging fails to advance.
    for (int page = 0; page < 10; ++page) {
        const TLFSItemList items =
            manager->getFSItemsFromTableHavingParentIdAndSetBackupFlags(manager->filesTable(), parent, 0x2, 0x80, &position, 3);
        if (items.empty())
            break;
        EXPECT_LE(items.size(), 3u);
        EXPECT_GT(position, lastRow);
        lastRow = position;
        seen << namesOf(items);
        // Without this step the next page would begin with the row just seen. The first page ends
        // at ROWID 5, so the second starts from 6 and finds rows 9, 11 and 13.
        ++position;
    }
    EXPECT_EQ(seen, expected);
    // A page past the end leaves the position alone.
    const quint64 before = position;
    EXPECT_TRUE(manager->getFSItemsFromTableHavingParentIdAndSetBackupFlags(manager->filesTable(), parent, 0x2, 0x80, &position, 3)
                    .empty());
    EXPECT_EQ(position, before);

    // Batches by flags and children with a limit come in row order too.
    EXPECT_EQ(namesOf(manager->getFSItemsFromTableHavingBackupFlags(manager->filesTable(), 0x82, 2)),
              (QStringList{s("w-file"), s("s-file")}));
    // With a reset mask, by pages: the pending rows that never failed, failed ones skipped.
    quint64 flagged = 0;
    // No parent is given, so both folders are read and the names come in pairs. Five rows end in
    // the middle of the x pair, at ROWID 5.
    EXPECT_EQ(namesOf(manager->getFSItemsFromTableHavingBackupFlags(manager->filesTable(), 0x2, 0x80, &flagged, 5)),
              (QStringList{s("z-file"), s("z-file"), s("y-file"), s("y-file"), s("x-file")}));
    ++flagged;
    // Resumes at ROWID 6 with the other x. Row 7 is the failed w of the first folder and is
    // skipped, so the w returned is row 8 from the neighbouring folder.
    EXPECT_EQ(namesOf(manager->getFSItemsFromTableHavingBackupFlags(manager->filesTable(), 0x2, 0x80, &flagged, 2)),
              (QStringList{s("x-file"), s("w-file")}));
    EXPECT_EQ(namesOf(manager->getFSItemsFromTableHavingParentIdLimit(manager->filesTable(), parent + 1, 2).value()),
              (QStringList{s("z-file"), s("y-file")}));
}

TEST_F(TLBackupDBManagerTest, TablePagesAndEnumerators)
{
    openCatalogue();
    std::vector<TLFileItem> files;
    QStringList names;
    for (int i = 0; i < 10; ++i) {
        // Names run down from n9 to n0 while ROWIDs run up, so results sorted by name would not
        // match.
        files.push_back(fileItem(s("n%1").arg(9 - i), 5, 0x2, i + 1));
        names.append(files.back().name());
    }
    ASSERT_TRUE(manager->insertFSItems(files, manager->filesTable()).ok());

    // A page with chosen columns: names only, no sizes.
    quint64 position = 3;
    // Starting at ROWID 3 with a limit of 4 gives rows 3 to 6, which are n7 to n4, and leaves the
    // position at 6.
    const TLFSItemList page = manager->getFSItemsFromTableForAttributes(manager->filesTable(), 0x4, false, &position, 4);
    EXPECT_EQ(namesOf(page), names.mid(2, 4));
    EXPECT_EQ(position, 6u);
    EXPECT_EQ(static_cast<const TLFileItem *>(page.front().get())->size(), 0u);
    // The stored parent is 5, so 0 shows that the column was not fetched. Items read with chosen
    // columns carry zeros in the fields left out.
    EXPECT_EQ(page.front()->parentId(), 0u);

    const auto whole = manager->tableEnumeratorWithTable(manager->filesTable(), true);
    // A limit below the ten rows makes the enumerator fetch several pages, so the joins between
    // them are tested too.
    whole->setFetchLimit(4);
    const TLFSItemList all = whole->allObjects();
    EXPECT_EQ(namesOf(all), names);
    expectSameFile(files[9], all[9].get());
    // Null marks the end, but failed() must be asked as well to tell an end from an error.
    EXPECT_EQ(whole->nextObject(), nullptr);
    EXPECT_FALSE(whole->failed());

    // Rows deleted after the count: the short last page is still handed out.
    const auto shrinking = manager->tableEnumeratorWithTable(manager->filesTable(), 0x4, false);
    shrinking->setFetchLimit(4);
    // Asking for the count before the deletion fixes it at 10, although only eight rows will be
    // left to hand out.
    EXPECT_EQ(shrinking->count(), 10u);
    const std::vector<TLFileItem> gone = {files[1], files[6]};
    ASSERT_TRUE(manager->deleteFSItems(gone, manager->filesTable()).ok());
    QStringList remaining = names;
    // The higher index is removed first, so that index 1 still refers to the same name afterwards.
    remaining.removeAt(6);
    remaining.removeAt(1);
    EXPECT_EQ(namesOf(shrinking->allObjects()), remaining);
    EXPECT_FALSE(shrinking->failed());
}

TEST_F(TLBackupDBManagerTest, ClearingEmptiesSevenTablesAndKeepsTheStatisticsRow)
{
    openCatalogue();
    const std::vector<TLFileItem> files = {fileItem(s("f"), 1)};
    const std::vector<TLDirectoryItem> folders = {directoryItem(s("d"), 1, 2)};
    // The tables are taken by address because the accessors answer references, which an
    // initializer list cannot hold. Files and folders need separate loops, as their table types
    // differ.
    for (const TLFileItemTable *table : {&manager->filesTable(), &manager->auxFilesTable(), &manager->deletedFilesTable()})
        ASSERT_TRUE(manager->insertFSItems(files, *table).ok());
    for (const TLDirectoryItemTable *table :
         {&manager->directoriesTable(), &manager->auxDirectoriesTable(), &manager->deletedDirectoriesTable()})
        ASSERT_TRUE(manager->insertFSItems(folders, *table).ok());
    // Written through the raw connection, so that clearing has a row to remove in the one cleared
    // table that holds no items.
    raw->exec(s("INSERT INTO FailedTransfers (Path, ErrInfo) VALUES ('/f', NULL)"));

    // Sets all eight low bits of the mask, and still the Statistics row must survive.
    ASSERT_TRUE(manager->clearTables(0xFF).ok());
    for (const QString &table : kItemTables)
        EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM %1").arg(table)), 0) << table.toStdString();
    EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM FailedTransfers")), 0);
    EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM Statistics")), 1);
}

TEST_F(TLBackupDBManagerTest, ThreadsShareOneManager)
{
    openCatalogue();
    constexpr int kThreads = 4;
    constexpr int kBatches = 5;
    std::vector<std::thread> threads;
    // Atomic because all threads may add to it at once; it is read only after they are joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop changes it while threads run. The
        // counter is captured by reference, which holds because the threads are joined before it
        // goes out of scope.
        threads.emplace_back([this, t, &failures] {
            for (int b = 0; b < kBatches; ++b) {
                std::vector<TLFileItem> batch;
                for (int i = 0; i < 10; ++i)
                    batch.push_back(fileItem(s("t%1-b%2-%3").arg(t).arg(b).arg(i), static_cast<quint64>(t), 0x2));
                if (!manager->insertFSItems(batch, manager->filesTable()).ok())
                    ++failures;
                if (!manager->numberOfFSItemsFromTable(manager->filesTable(), 0x2, 0).ok())
                    ++failures;
                quint64 position = 0;
                // The page itself is not checked; the call adds reads that compete with the other
                // threads' writes. An exception leaving the thread would end the whole test
                // program.
                manager->getFSItemsFromTableHavingParentIdAndSetBackupFlags(manager->filesTable(), static_cast<quint64>(t), 0x2,
                                                                           0, &position, 7);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads with 5 batches of 10 files make 200 rows; a lost or doubled batch would change the
    // count.
    EXPECT_EQ(manager->numberOfFSItemsFromTable(manager->filesTable(), 0, 0).value(),
              static_cast<quint32>(kThreads * kBatches * 10));
}
