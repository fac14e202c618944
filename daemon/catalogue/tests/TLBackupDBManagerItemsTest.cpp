/*
 * Writes items through the manager's insert, update, delete and move calls and checks the tables
 * afterwards, partly with lookups and partly with plain SQL on a second connection, so that a
 * wrong write is not hidden by an equally wrong read. SQL triggers that refuse a chosen row make a
 * call fail half-way. The tests then show that inserts, folder updates and moves undo themselves
 * as a whole, while deleting a list of items carries on. Folder updates have a further effect:
 * clearing a folder's empty bit also clears it on the folders above.
 */
#include "daemon/catalogue/TLBackupDBManager.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/crc64.h"

#include "CatalogueTestSupport.h"
#include "testsupport/CaptureLogSink.h"

#include <gtest/gtest.h>

using namespace cataloguetest;

namespace {

// Rows get the id of their parent's path, which is what lets a lookup by full path find them; a
// parent id made any other way would match no path.
quint64 idOf(const char *path)
{
    return crc_64(path);
}

} // namespace

class TLBackupDBManagerItemsTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogue();
    }

    const TLFSItemTable &files() { return manager->filesTable(); }
    const TLFSItemTable &directories() { return manager->directoriesTable(); }

    // Folders root > a > b > c in table, each with the empty-folder bit except a.
    void makeChain(const TLFSItemTable &table)
    {
        // Each row's parent id is the directory id of the row before it, and these links are what
        // the walk to the ancestors climbs. The parent of root is the id of the empty path, which
        // has no row, so the climb ends there. Folder a lacks the bit to show that an unmarked
        // folder does not stop it.
        const std::vector<TLDirectoryItem> chain = {
            directoryItem(s("root"), idOf(""), idOf("/root"), 0x40),
            directoryItem(s("a"), idOf("/root"), idOf("/root/a"), 0x0),
            directoryItem(s("b"), idOf("/root/a"), idOf("/root/a/b"), 0x40),
            directoryItem(s("c"), idOf("/root/a/b"), idOf("/root/a/b/c"), 0x40),
        };
        ASSERT_TRUE(manager->insertFSItems(chain, table).ok());
    }

    // Folder c with its empty-folder bit cleared, writing only its flag word.
    static TLDirectoryItem filledC()
    {
        TLDirectoryItem c = directoryItem(s("c"), idOf("/root/a/b"), idOf("/root/a/b/c"), 0x2);
        c.setUpdateFlags(0x80);
        return c;
    }

    // Flags in the order root, a, b, c, so an expected list reads from the top of the chain down.
    QList<qint64> chainFlags(const QString &table)
    {
        return {flagsOf(table, s("root")), flagsOf(table, s("a")), flagsOf(table, s("b")), flagsOf(table, s("c"))};
    }
};

TEST_F(TLBackupDBManagerItemsTest, InsertingNothingTakesNoTransaction)
{
    RawConnection other(path);
    // While another connection holds the exclusive lock, the manager cannot begin a transaction.
    // Success without the log line shows that an empty list returns before one is tried.
    other.exec(s("BEGIN EXCLUSIVE"));
    testsupport::CaptureLogSink log;
    EXPECT_TRUE(manager->insertFSItems(std::vector<TLFileItem>(), files()).ok());
    EXPECT_FALSE(log.contains(s("Begin transaction failed")));
    other.exec(s("ROLLBACK"));
}

TEST_F(TLBackupDBManagerItemsTest, AwkwardNamesAreFoundUpdatedAndDeleted)
{
    // Quotes would break a statement built by pasting names in, and % and _ are wildcards to LIKE.
    // The names "%" and "_" stand beside others that they would match if taken as patterns.
    const QStringList names = {s("it's"), s("100%"), s("a'b%c_d"), s("\"quoted\""), s("'; DROP TABLE Files; --"),
                               s("Résumé ☃"), s("%"), s("_")};
    const quint64 parent = idOf("/Users/o'brien");
    std::vector<TLFileItem> items;
    for (const QString &name : names)
        items.push_back(fileItem(name, parent, 0x2, static_cast<quint32>(items.size() + 1)));
    ASSERT_TRUE(manager->insertFSItems(items, files()).ok());
    // Wildcards stay literal: every name finds its own row only.
    for (const TLFileItem &item : items) {
        SCOPED_TRACE(item.name().toStdString());
        const TLBackupDBResult<TLFSItemPtr> found = manager->getFSItemFromTableHavingParentIdAndName(files(), parent, item.name());
        ASSERT_TRUE(found.ok()) << found.status().toString().toStdString();
        expectSameFile(item, found.value().get());
        const TLBackupDBResult<TLFSItemPtr> byPath =
            manager->getFSItemFromTableHavingPath(files(), s("/Users/o'brien/") + item.name());
        ASSERT_TRUE(byPath.ok());
        expectSameFile(item, byPath.value().get());
    }

    TLFileItem changed = items[2];
    changed.setBackupFlags(0x8);
    // The size is changed in the item but not named in its update flags, so the stored row must
    // keep the old one, as checked below.
    changed.setSize(5);
    changed.setUpdateFlags(0x80); // the flag word only
    ASSERT_TRUE(manager->updateFSItems(std::vector<TLFileItem>{changed}, files()).ok());
    const TLFSItemPtr updated = manager->getFSItemFromTableHavingParentIdAndName(files(), parent, changed.name()).value();
    EXPECT_EQ(updated->backupFlags(), 0x8u);
    EXPECT_EQ(static_cast<TLFileItem *>(updated.get())->size(), items[2].size());
    // The quote is doubled because the helper is given the name as it stands inside an SQL
    // literal.
    EXPECT_EQ(flagsOf(s("Files"), s("it''s")), 0x2); // the neighbours are untouched

    ASSERT_TRUE(manager->deleteFSItems(std::vector<TLFileItem>{items[0], items[2], items[4]}, files()).ok());
    EXPECT_EQ(rowNames(s("Files")), (QStringList{names[1], names[3], names[5], names[6], names[7]}));
    // A row that does not exist is no error: the status is ok and the value is null. Callers must
    // check both.
    const TLBackupDBResult<TLFSItemPtr> gone = manager->getFSItemFromTableHavingParentIdAndName(files(), parent, names[0]);
    EXPECT_TRUE(gone.ok());
    EXPECT_EQ(gone.value(), nullptr);
}

TEST_F(TLBackupDBManagerItemsTest, LookupByPathsAnswersOneEntryPerPath)
{
    const std::vector<TLFileItem> items = {fileItem(s("one"), idOf("/data/x")), fileItem(s("three"), idOf("/data"))};
    ASSERT_TRUE(manager->insertFSItems(items, files()).ok());
    const TLBackupDBResult<TLFSItemList> found =
        manager->getFSItemsFromTableHavingPaths(files(), {s("/data/x/one"), s("/data/x/two"), s("/data/three")});
    ASSERT_TRUE(found.ok());
    // The result has one entry per path in the order asked, with null where no row matches, so a
    // caller can pair paths and items by position.
    EXPECT_EQ(namesOf(found.value()), (QStringList{s("one"), s("<null>"), s("three")}));
}

TEST_F(TLBackupDBManagerItemsTest, TwoRowsWithOneParentAndNameFailTheLookup)
{
    // The table accepts two rows with the same parent and name, and it is the lookup that reports
    // them instead of picking one. The id has a 1 in its upper half and a 2 in its lower, so the
    // message shows both halves in its sixteen hex digits.
    const std::vector<TLFileItem> twice = {fileItem(s("dup"), 0x0000000100000002ULL), fileItem(s("dup"), 0x0000000100000002ULL)};
    ASSERT_TRUE(manager->insertFSItems(twice, files()).ok());
    testsupport::CaptureLogSink log;
    const TLBackupDBResult<TLFSItemPtr> found =
        manager->getFSItemFromTableHavingParentIdAndName(files(), 0x0000000100000002ULL, s("dup"));
    EXPECT_FALSE(found.ok());
    EXPECT_EQ(found.value(), nullptr);
    const QString text = s("More than one fsitem with name \"dup\" and parent id \"0000000100000002\" was found in table \"Files\" ");
    EXPECT_EQ(found.status().reason(), text);
    EXPECT_TRUE(log.contains(text));
}

TEST_F(TLBackupDBManagerItemsTest, FilledFolderClearsTheEmptyBitOfEveryCataloguedAncestor)
{
    makeChain(directories());
    makeChain(manager->auxDirectoriesTable());

    // Staging and kept-bit updates walk nothing.
    ASSERT_TRUE(manager->updateFSItems(std::vector<TLDirectoryItem>{filledC()}, manager->auxDirectoriesTable()).ok());
    EXPECT_EQ(chainFlags(s("AuxDirectories")), (QList<qint64>{0x40, 0x0, 0x40, 0x2}));
    TLDirectoryItem stillEmpty = filledC();
    // 0x42 is the pending bit 0x2 together with the empty bit 0x40. As c remains empty, its
    // ancestors must keep their marks.
    stillEmpty.setBackupFlags(0x42);
    ASSERT_TRUE(manager->updateFSItems(std::vector<TLDirectoryItem>{stillEmpty}, directories()).ok());
    EXPECT_EQ(chainFlags(s("Directories")), (QList<qint64>{0x40, 0x0, 0x40, 0x42}));

    // The walk goes past a, which had no bit, up to the root.
    ASSERT_TRUE(manager->updateFSItems(std::vector<TLDirectoryItem>{filledC()}, directories()).ok());
    EXPECT_EQ(chainFlags(s("Directories")), (QList<qint64>{0x0, 0x0, 0x0, 0x2}));
    // The staging chain has the same ids, yet an update of the catalogue table must climb through
    // that table alone.
    EXPECT_EQ(chainFlags(s("AuxDirectories")), (QList<qint64>{0x40, 0x0, 0x40, 0x2}));
}

TEST_F(TLBackupDBManagerItemsTest, AncestorWalkStopsOnACycle)
{
    // x and y name each other as parent; s is its own parent.
    const std::vector<TLDirectoryItem> damaged = {
        directoryItem(s("x"), idOf("/y"), idOf("/x"), 0x40),
        directoryItem(s("y"), idOf("/x"), idOf("/y"), 0x40),
        directoryItem(s("s"), idOf("/s"), idOf("/s"), 0x40),
        directoryItem(s("kx"), idOf("/x"), idOf("/x/kx"), 0x40),
        directoryItem(s("ks"), idOf("/s"), idOf("/s/ks"), 0x40),
    };
    ASSERT_TRUE(manager->insertFSItems(damaged, directories()).ok());
    TLDirectoryItem kx = damaged[3];
    TLDirectoryItem ks = damaged[4];
    kx.setBackupFlags(0);
    ks.setBackupFlags(0);
    // From kx the climb clears x, then y, whose parent is x again; from ks it clears s, whose
    // parent is s. It has to notice a folder it has already met, or this call would not return.
    ASSERT_TRUE(manager->updateFSItems(std::vector<TLDirectoryItem>{kx, ks}, directories()).ok());
    EXPECT_EQ(flagsOf(s("Directories"), s("x")), 0);
    EXPECT_EQ(flagsOf(s("Directories"), s("y")), 0);
    EXPECT_EQ(flagsOf(s("Directories"), s("s")), 0);
}

TEST_F(TLBackupDBManagerItemsTest, FailedFolderUpdateChangesNoAncestor)
{
    makeChain(directories());
    struct Case {
        const char *refused; // the row whose update the database refuses
        const char *reason;
    };
    // Refusing c fails the update of the item itself. Refusing b fails later, on the climb, when
    // c's new flags are already written, so c must go back to 0x40.
    for (const Case &c : {Case{"c", "refusing c"}, Case{"b", "refusing b"}}) {
        SCOPED_TRACE(c.refused);
        raw->exec(s("CREATE TRIGGER refuse BEFORE UPDATE ON Directories WHEN OLD.Name = '%1' "
                    "BEGIN SELECT RAISE(ABORT, '%2'); END")
                      .arg(s(c.refused), s(c.reason)));
        const TLBackupDBStatus status = manager->updateFSItems(std::vector<TLDirectoryItem>{filledC()}, directories());
        EXPECT_FALSE(status.ok());
        EXPECT_TRUE(status.reason().startsWith(s("Update in table \"Directories\" failed. Reason: ") + s(c.reason)))
            << status.reason().toStdString();
        // Whatever the transaction wrote, c's own row included, is undone.
        EXPECT_EQ(chainFlags(s("Directories")), (QList<qint64>{0x40, 0x0, 0x40, 0x40}));
        // The trigger has to go before the next round can create one with the same name.
        raw->exec(s("DROP TRIGGER refuse"));
    }
}

TEST_F(TLBackupDBManagerItemsTest, DeleteByFlagsRemovesEveryPendingRow)
{
    std::vector<TLFileItem> items;
    // A row is removed when it has the bit 0x2, whatever else is set: 0x3, 0x82 and 0x3A go along
    // with 0x2, while 0x0 and 0x8 stay. The names carry the flags in hex, so 0x82 becomes "f82".
    for (quint32 flags : {0x2u, 0x3u, 0x0u, 0x82u, 0x8u, 0x3Au})
        items.push_back(fileItem(s("f%1").arg(flags, 0, 16), 1, flags));
    ASSERT_TRUE(manager->insertFSItems(items, files()).ok());
    ASSERT_TRUE(manager->deleteFSItemsHavingBackupFlags(0x2, files()).ok());
    EXPECT_EQ(rowNames(s("Files")), (QStringList{s("f0"), s("f8")}));
}

TEST_F(TLBackupDBManagerItemsTest, MoveIsAllOrNothing)
{
    const TLFileItem item = fileItem(s("moved"), 7);
    ASSERT_TRUE(manager->insertFSItems(std::vector<TLFileItem>{item}, manager->auxFilesTable()).ok());

    // The refusal hits the removal from the source table. The item must then be in AuxFiles and
    // not in Files; a copy left in both would count it twice.
    raw->exec(s("CREATE TRIGGER refuse BEFORE DELETE ON AuxFiles BEGIN SELECT RAISE(ABORT, 'kept'); END"));
    EXPECT_FALSE(manager->moveFSItem(item, manager->auxFilesTable(), files()).ok());
    EXPECT_EQ(rowNames(s("AuxFiles")), QStringList{s("moved")});
    EXPECT_TRUE(rowNames(s("Files")).isEmpty());

    raw->exec(s("DROP TRIGGER refuse"));
    ASSERT_TRUE(manager->moveFSItem(item, manager->auxFilesTable(), files()).ok());
    EXPECT_TRUE(rowNames(s("AuxFiles")).isEmpty());
    expectSameFile(item, manager->getFSItemFromTableHavingParentIdAndName(files(), 7, s("moved")).value().get());
}

TEST_F(TLBackupDBManagerItemsTest, BadItemsWriteNothing)
{
    TLFileItem nameless = fileItem(QString(), 1);
    // The valid item comes first, so it is already inserted when the one with a null name is
    // refused, and the empty table shows the rollback.
    const std::vector<TLFileItem> batch = {fileItem(s("good"), 1), nameless};
    const TLBackupDBStatus status = manager->insertFSItems(batch, files());
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.name(), kTLInvalidParameterException);
    EXPECT_TRUE(status.reason().startsWith(s("Invalid parameter not satisfying: ")));
    EXPECT_TRUE(rowNames(s("Files")).isEmpty()); // the good one was rolled back too

    // A folder is no row of a file table, nor a missing item of any.
    const std::vector<TLDirectoryItem> folder = {directoryItem(s("d"), 1, 2)};
    EXPECT_EQ(manager->insertFSItems(folder, files()).name(), kTLInvalidParameterException);
    // A null pointer in the list must come back as a failed status, not be dereferenced.
    const std::vector<const TLFSItem *> missing = {nullptr};
    EXPECT_FALSE(manager->updateFSItems(missing, files()).ok());
    EXPECT_TRUE(rowNames(s("Files")).isEmpty());
}

TEST_F(TLBackupDBManagerItemsTest, DeletingItemsGoesPastAFailure)
{
    const std::vector<TLFileItem> items = {fileItem(s("a"), 1), fileItem(s("keep"), 1), fileItem(s("b"), 1)};
    ASSERT_TRUE(manager->insertFSItems(items, files()).ok());
    // The refused row is the middle one of three, so the state of "b" tells whether deletion went
    // on after the failure.
    raw->exec(s("CREATE TRIGGER refuse BEFORE DELETE ON Files WHEN OLD.Name = 'keep' BEGIN SELECT RAISE(ABORT, 'no'); END"));
    testsupport::CaptureLogSink log;
    const TLBackupDBStatus status = manager->deleteFSItems(items, files());
    EXPECT_FALSE(status.ok());
    EXPECT_TRUE(status.reason().startsWith(s("Delete from table \"Files\" failed. Reason: no"))) << status.reason().toStdString();
    EXPECT_TRUE(log.contains(s("Delete from table \"Files\" failed.")));
    // Both a and b are gone although the status reports a failure. Deletion is not undone as a
    // whole, so a caller that sees a failed status cannot assume that the rows are still there.
    EXPECT_EQ(rowNames(s("Files")), QStringList{s("keep")});
}
