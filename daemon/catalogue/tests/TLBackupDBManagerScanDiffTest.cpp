// Scenarios of the scan diff over a real catalogue. Every flush runs with a limit of 3 and more
// than 3 items of each kind, so each batch loop goes round several times.
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/files/crc64.h"

#include "CatalogueTestSupport.h"
#include "DirectoryMappingTestSupport.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

using namespace cataloguetest;

namespace {

constexpr quint32 kLimit = 3;
constexpr quint32 kPending = 0x2;
constexpr quint32 kDeleted = 0x1;
constexpr quint32 kReplace = 0x20;
constexpr quint32 kUpdateMetadata = 0x30;
constexpr quint32 kRemove = 0x10;
constexpr quint32 kEmpty = 0x40;
constexpr quint32 kFailed = 0x80;

quint64 idOf(const QString &path)
{
    return crc_64(path.toUtf8().constData());
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? s("/") : path.left(slash);
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The root's parent id is that of the empty path.
quint64 parentIdOf(const QString &path)
{
    return path == u"/" ? idOf(QString()) : idOf(parentOf(path));
}

TLFileItem file(const QString &folder, const QString &name, quint32 flags = 0, quint32 seed = 1)
{
    return fileItem(name, idOf(folder), flags, seed);
}

TLDirectoryItem folder(const QString &path, quint32 flags = 0)
{
    return directoryItem(nameOf(path), parentIdOf(path), idOf(path), flags);
}

QStringList sortedNames(const TLFSItemList &items)
{
    QStringList names = namesOf(items);
    names.sort();
    return names;
}

QStringList numbered(const QString &prefix, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << prefix + QString::number(i);
    names.sort();
    return names;
}

} // namespace

class ScanDiffTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogue();
        mapping = mappingtest::mappingAt(NSCommonTolvaneLocations::tolvanePennantDBFolder() + s("/DirectoryMapping.db"));
        manager->setDirectoryMapping(mapping.get());
    }
    void TearDown() override
    {
        manager.reset();
        mapping.reset();
        CatalogueTest::TearDown();
    }

    void catalogue(const std::vector<TLFileItem> &items) { ASSERT_TRUE(manager->insertFSItems(items, manager->filesTable()).ok()); }
    void catalogue(const std::vector<TLDirectoryItem> &items)
    {
        ASSERT_TRUE(manager->insertFSItems(items, manager->directoriesTable()).ok());
    }
    void stage(const std::vector<TLFileItem> &items) { ASSERT_TRUE(manager->insertFSItems(items, manager->auxFilesTable()).ok()); }
    void stage(const std::vector<TLDirectoryItem> &items)
    {
        ASSERT_TRUE(manager->insertFSItems(items, manager->auxDirectoriesTable()).ok());
    }
    // count files name0.. in folder, seeds from seed.
    static std::vector<TLFileItem> files(const QString &folderPath, const QString &prefix, int count, quint32 flags = 0,
                                         quint32 seed = 1)
    {
        std::vector<TLFileItem> items;
        for (int i = 0; i < count; ++i)
            items.push_back(file(folderPath, prefix + QString::number(i), flags, seed + i));
        return items;
    }
    qint64 count(const QString &table) { return raw->integer(s("SELECT COUNT(*) FROM %1").arg(table)); }
    QStringList names(const QString &table, const QString &where = s("1"))
    {
        QStringList list = raw->texts(s("SELECT Name FROM %1 WHERE %2").arg(table, where));
        list.sort();
        return list;
    }
    qint64 column(const QString &table, const QString &name, const QString &col)
    {
        return raw->integer(s("SELECT %1 FROM %2 WHERE Name = '%3'").arg(col, table, name));
    }

    TLBackupDBStatus deepFlush(bool partial, bool autodelete = false, const QStringList &unread = {})
    {
        return manager->deepScanFlushAuxTables(partial, &deletedFiles, &deletedDirs, &stats, kLimit, autodelete, &addedFiles,
                                               &editedFiles, unread);
    }
    TLBackupDBStatus shallowFlush(const QString &path, bool autodelete = false, bool unread = false)
    {
        return manager->shallowScanFlushAuxTables(path, &deletedFiles, &deletedDirs, &addedDirs, &editedDirs, &stats, kLimit,
                                                  autodelete, unread);
    }

    std::unique_ptr<TLDirectoryMapping> mapping;
    TLFSItemList deletedFiles, deletedDirs, addedFiles, editedFiles, addedDirs, editedDirs;
    QVariantMap stats;
};

// The full deep flush: one table of every kind of change, several batches each.
TEST_F(ScanDiffTest, DeepFlushAfterFullScanTurnsEveryDifferenceIntoPendingWork)
{
    const QString src = s("/src");
    catalogue({folder(src), folder(s("/src/keep")), folder(s("/src/gone"))});
    catalogue(files(src, s("u"), 5));
    catalogue(files(src, s("e"), 4));
    catalogue(files(src, s("m"), 4));
    catalogue(files(src, s("d"), 4, 0, 50));

    stage({folder(src), folder(s("/src/keep")), folder(s("/src/new"))});
    stage(files(src, s("u"), 5));
    std::vector<TLFileItem> edited = files(src, s("e"), 4);
    quint64 expectedSize = 0;
    for (TLFileItem &item : edited) {
        item.setLastModifiedDate(item.lastModifiedDate() + 100);
        item.setSize(item.size() + 1000);
        item.setResForkSize(item.resForkSize() + 7);
        expectedSize += item.size() + item.resForkSize();
    }
    stage(edited);
    std::vector<TLFileItem> meta = files(src, s("m"), 4);
    for (TLFileItem &item : meta)
        item.setPOSIXPermissions(0100600);
    stage(meta);
    const std::vector<TLFileItem> added = files(src, s("n"), 4, 0, 30);
    for (const TLFileItem &item : added)
        expectedSize += item.size() + item.resForkSize();
    stage(added);

    ASSERT_TRUE(deepFlush(false).ok());

    for (const QString &name : numbered(s("n"), 4))
        EXPECT_EQ(flagsOf(s("Files"), name), kPending) << name.toStdString();
    for (const TLFileItem &item : edited) {
        EXPECT_EQ(flagsOf(s("Files"), item.name()), kPending | kReplace);
        EXPECT_DOUBLE_EQ(raw->integer(s("SELECT CAST(LastModifiedDate AS INTEGER) FROM Files WHERE Name = '%1'").arg(item.name())),
                         static_cast<qint64>(item.lastModifiedDate()));
        EXPECT_EQ(column(s("Files"), item.name(), s("SizeLo")), static_cast<qint64>(item.size() & 0xFFFFFFFF));
        EXPECT_EQ(column(s("Files"), item.name(), s("ResForkSizeLo")), static_cast<qint64>(item.resForkSize()));
    }
    for (const QString &name : numbered(s("m"), 4)) {
        EXPECT_EQ(flagsOf(s("Files"), name), kPending | kUpdateMetadata);
        EXPECT_EQ(column(s("Files"), name, s("POSIXPermissions")), 0100600);
    }
    for (const QString &name : numbered(s("u"), 5))
        EXPECT_EQ(flagsOf(s("Files"), name), 0);
    EXPECT_EQ(names(s("Files"), s("Name LIKE 'd%'")), QStringList());
    EXPECT_EQ(names(s("DeletedFiles")), numbered(s("d"), 4));
    for (const QString &name : numbered(s("d"), 4))
        EXPECT_EQ(flagsOf(s("DeletedFiles"), name), kDeleted | kPending | kRemove);

    EXPECT_EQ(names(s("Directories")), (QStringList{s("keep"), s("new"), s("src")}));
    EXPECT_EQ(flagsOf(s("Directories"), s("new")), kPending);
    EXPECT_EQ(names(s("DeletedDirectories")), QStringList{s("gone")});
    EXPECT_EQ(flagsOf(s("DeletedDirectories"), s("gone")), kDeleted | kPending | kRemove);

    EXPECT_EQ(stats.value(s("NotFailedCount")).toUInt(), 12u);
    EXPECT_EQ(stats.value(s("NotFailedSize")).toULongLong(), expectedSize);
    EXPECT_EQ(sortedNames(deletedFiles), numbered(s("d"), 4));
    EXPECT_EQ(sortedNames(deletedDirs), QStringList{s("gone")});
    EXPECT_EQ(sortedNames(addedFiles), numbered(s("n"), 4));
    EXPECT_EQ(sortedNames(editedFiles), numbered(s("e"), 4));
    // The handled staging rows are gone; the unchanged stay until the staging tables are emptied.
    EXPECT_EQ(names(s("AuxFiles")), numbered(s("u"), 5));
}

// A walk that found one change among unchanged files: each kind alone is found, on the last
// row staged (an unchanged tree is told apart in one pass before the finders run).
TEST_F(ScanDiffTest, DeepFlushFindsALoneChangeAmongUnchangedFiles)
{
    struct Case {
        const char *what;
        std::function<void(TLFileItem &)> change;
        quint32 flags; // of the changed row afterwards
    };
    const Case cases[] = {
        {"nothing", [](TLFileItem &) {}, 0},
        {"date", [](TLFileItem &item) { item.setLastModifiedDate(item.lastModifiedDate() + 1); }, kPending | kReplace},
        {"date, mode and owner",
         [](TLFileItem &item) {
             item.setLastModifiedDate(item.lastModifiedDate() + 1);
             item.setPOSIXPermissions(0100600);
             item.setOwnerUID(item.ownerUID() + 1);
         },
         kPending | kReplace},
        {"mode", [](TLFileItem &item) { item.setPOSIXPermissions(0100600); }, kPending | kUpdateMetadata},
        {"owner", [](TLFileItem &item) { item.setOwnerUID(item.ownerUID() + 1); }, kPending | kUpdateMetadata},
        {"comment", [](TLFileItem &item) { item.setSpotlightComments(s("note")); }, kPending | kUpdateMetadata},
        {"new", [](TLFileItem &item) { item.setName(s("new")); }, kPending},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(manager->clearTables(TLBackupDBTableFiles | TLBackupDBTableAuxFiles).ok());
        catalogue(files(s("/src"), s("f"), 50));
        std::vector<TLFileItem> scanned = files(s("/src"), s("f"), 50);
        if (std::string(c.what) == "new")
            scanned.push_back(file(s("/src"), s("new"), 0, 99));
        else
            c.change(scanned.back());
        stage(scanned);
        stats.clear();
        ASSERT_TRUE(deepFlush(false).ok());
        const QString changed = scanned.back().name();
        EXPECT_EQ(flagsOf(s("Files"), changed), c.flags);
        // The row holds what was staged: an edit saved with a new mode keeps it.
        EXPECT_EQ(column(s("Files"), changed, s("POSIXPermissions")), scanned.back().POSIXPermissions());
        EXPECT_EQ(column(s("Files"), changed, s("OwnerUID")), scanned.back().ownerUID());
        EXPECT_EQ(names(s("Files"), s("BackupFlags != 0")).size(), c.flags != 0 ? 1 : 0);
        EXPECT_EQ(stats.value(s("NotFailedCount")).toUInt(), c.flags != 0 ? 1u : 0u);
    }
}

// A walk staged in bulk leaves the staging table unindexed: the flush indexes it only when it has
// changes or deletions to find, and finds them all the same. A file staged twice (the count of
// staged rows then equals the catalogue's) does not hide a deleted one.
TEST_F(ScanDiffTest, BulkStagedWalkIsIndexedOnlyWhenItHasChangesToFind)
{
    struct Case {
        const char *what;
        std::function<void(std::vector<TLFileItem> &)> change;
        QStringList deleted, edited;
    };
    const Case cases[] = {
        {"unchanged", [](std::vector<TLFileItem> &) {}, {}, {}},
        {"deleted", [](std::vector<TLFileItem> &items) { items.erase(items.begin()); }, {s("f0")}, {}},
        {"deleted, another staged twice",
         [](std::vector<TLFileItem> &items) { items.front() = items.back(); },
         {s("f0")},
         {}},
        {"edited",
         [](std::vector<TLFileItem> &items) { items.back().setLastModifiedDate(items.back().lastModifiedDate() + 1); },
         {},
         {s("f9")}},
    };
    const auto stagingIndexed = [this] {
        return raw->integer(s("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'AuxFiles_Composite_IDX'")) != 0;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(manager->clearTables(TLBackupDBTableFiles | TLBackupDBTableAuxFiles | TLBackupDBTableDeletedFiles).ok());
        deletedFiles.clear();
        editedFiles.clear();
        catalogue(files(s("/src"), s("f"), 10));
        ASSERT_TRUE(manager->beginBulkStaging().ok());
        std::vector<TLFileItem> scanned = files(s("/src"), s("f"), 10);
        c.change(scanned);
        stage(scanned);
        ASSERT_TRUE(deepFlush(false).ok());
        EXPECT_EQ(stagingIndexed(), !c.deleted.isEmpty() || !c.edited.isEmpty());
        EXPECT_EQ(sortedNames(deletedFiles), c.deleted);
        EXPECT_EQ(sortedNames(editedFiles), c.edited);
        EXPECT_EQ(names(s("DeletedFiles")), c.deleted);
        EXPECT_EQ(count(s("Files")), 10 - c.deleted.size());
        ASSERT_TRUE(manager->restoreStagingIndexes().ok());
    }
}

TEST_F(ScanDiffTest, PartialDeepFlushDeletesNothing)
{
    catalogue({folder(s("/src")), folder(s("/src/gone"))});
    catalogue(files(s("/src"), s("d"), 5));
    stage({folder(s("/src"))});
    stage(files(s("/src"), s("n"), 4, 0, 20));

    ASSERT_TRUE(deepFlush(true).ok());
    EXPECT_EQ(count(s("Files")), 9);
    EXPECT_EQ(count(s("DeletedFiles")), 0);
    EXPECT_EQ(names(s("Directories")), (QStringList{s("gone"), s("src")}));
    EXPECT_TRUE(deletedFiles.empty());
    EXPECT_TRUE(deletedDirs.empty());
    EXPECT_EQ(stats.value(s("NotFailedCount")).toUInt(), 4u);
}

TEST_F(ScanDiffTest, AutodeleteDropsDeletedItemsAndOnlyReportsThem)
{
    catalogue({folder(s("/src")), folder(s("/src/gone"))});
    catalogue(files(s("/src"), s("d"), 7));
    stage({folder(s("/src"))});

    ASSERT_TRUE(deepFlush(false, true).ok());
    EXPECT_EQ(count(s("Files")), 0);
    EXPECT_EQ(count(s("DeletedFiles")), 0);
    EXPECT_EQ(count(s("DeletedDirectories")), 0);
    EXPECT_EQ(names(s("Directories")), QStringList{s("src")});
    EXPECT_EQ(deletedFiles.size(), 7u);
    EXPECT_EQ(sortedNames(deletedDirs), QStringList{s("gone")});
}

TEST_F(ScanDiffTest, PendingRowIsNotReportedAsEditedOrChangedAndKeepsItsStagingRow)
{
    std::vector<TLFileItem> pending = files(s("/src"), s("p"), 4, kPending);
    catalogue(pending);
    for (TLFileItem &item : pending) {
        item.setLastModifiedDate(item.lastModifiedDate() + 5);
        item.setPOSIXPermissions(0100600);
        item.setBackupFlags(0);
    }
    stage(pending);

    ASSERT_TRUE(deepFlush(false).ok());
    EXPECT_EQ(names(s("Files"), s("BackupFlags = 2")), numbered(s("p"), 4));
    EXPECT_EQ(column(s("Files"), s("p0"), s("POSIXPermissions")), 0100644 + 1);
    EXPECT_TRUE(editedFiles.empty());
    EXPECT_EQ(stats.value(s("NotFailedCount")).toUInt(), 0u);
    EXPECT_EQ(count(s("AuxFiles")), 4);
}

TEST_F(ScanDiffTest, ReappearingFileLeavesDeletedTableAndIsAddedAgain)
{
    catalogue(files(s("/src"), s("f"), 4));
    ASSERT_TRUE(deepFlush(false).ok());
    EXPECT_EQ(count(s("DeletedFiles")), 4);

    stage(files(s("/src"), s("f"), 4));
    ASSERT_TRUE(deepFlush(false).ok());
    EXPECT_EQ(count(s("DeletedFiles")), 0);
    EXPECT_EQ(names(s("Files"), s("BackupFlags = 2")), numbered(s("f"), 4));
}

// Adding or removing a comment is a change (null on one side), as is changing it; null on both
// sides is not.
TEST_F(ScanDiffTest, CommentAddedRemovedOrChangedIsAMetadataChange)
{
    struct Case {
        const char *name;
        const char *before;
        const char *after;
        bool changed;
    };
    const Case cases[] = {
        {"added", nullptr, "note", true},   {"removed", "note", nullptr, true}, {"changed", "a", "b", true},
        {"none", nullptr, nullptr, false},  {"same", "a", "a", false},
    };
    std::vector<TLFileItem> before, after;
    for (const Case &c : cases) {
        TLFileItem item = file(s("/src"), s(c.name));
        item.setSpotlightComments(c.before ? s(c.before) : QString());
        before.push_back(item);
        item.setSpotlightComments(c.after ? s(c.after) : QString());
        after.push_back(item);
    }
    catalogue(before);
    stage(after);
    ASSERT_TRUE(deepFlush(false).ok());
    for (const Case &c : cases)
        EXPECT_EQ(flagsOf(s("Files"), s(c.name)), c.changed ? kPending | kUpdateMetadata : 0u) << c.name;
    EXPECT_EQ(raw->texts(s("SELECT SpotlightComments FROM Files WHERE Name = 'removed'")), QStringList{s("<null>")});
}

// An edit makes a failed row pending work that has not failed: the flag word agrees with the
// "NotFailed" counters the daemon adds it to.
TEST_F(ScanDiffTest, EditedFailedRowBecomesNotFailedPending)
{
    std::vector<TLFileItem> items = files(s("/src"), s("f"), 4, kFailed);
    catalogue(items);
    for (TLFileItem &item : items)
        item.setLastModifiedDate(item.lastModifiedDate() + 1);
    stage(items);
    ASSERT_TRUE(deepFlush(false).ok());
    EXPECT_EQ(names(s("Files"), s("BackupFlags = 34")), numbered(s("f"), 4));
    EXPECT_EQ(stats.value(s("NotFailedCount")).toUInt(), 4u);
}

TEST_F(ScanDiffTest, ShallowFlushCountsDeletedPendingFilesByTheirLastTransfer)
{
    const QString p = s("/src");
    catalogue({folder(p)});
    std::vector<TLFileItem> items = {file(p, s("failed"), kPending | kFailed, 3), file(p, s("notfailed"), kPending, 4),
                                     file(p, s("done"), 0, 5)};
    catalogue(items);
    ASSERT_TRUE(shallowFlush(p).ok());
    EXPECT_EQ(stats.value(s("DelFailedCount")).toUInt(), 1u);
    EXPECT_EQ(stats.value(s("DelFailedSize")).toULongLong(), items[0].size() + items[0].resForkSize());
    EXPECT_EQ(stats.value(s("DelNotFailedCount")).toUInt(), 1u);
    EXPECT_EQ(stats.value(s("DelNotFailedSize")).toULongLong(), items[1].size() + items[1].resForkSize());
    EXPECT_EQ(names(s("DeletedFiles")), (QStringList{s("done"), s("failed"), s("notfailed")}));
}

TEST_F(ScanDiffTest, ShallowFlushHandlesOneBatchOfDeletedFilesPerScan)
{
    const QString p = s("/src");
    catalogue({folder(p)});
    catalogue(files(p, s("d"), 8));
    const qint64 expected[] = {5, 2, 0, 0};
    for (qint64 left : expected) {
        deletedFiles.clear();
        ASSERT_TRUE(shallowFlush(p).ok());
        EXPECT_EQ(count(s("Files")), left);
    }
    EXPECT_EQ(count(s("DeletedFiles")), 8);
}

TEST_F(ScanDiffTest, ShallowFlushReportsNewAndChangedSubfoldersWithoutCataloguingNewOnes)
{
    const QString p = s("/src");
    catalogue({folder(p)});
    std::vector<TLDirectoryItem> changed;
    for (int i = 0; i < 4; ++i)
        changed.push_back(folder(p + s("/c") + QString::number(i)));
    catalogue(changed);
    std::vector<TLDirectoryItem> staged;
    for (TLDirectoryItem item : changed) {
        item.setLastModifiedDate(item.lastModifiedDate() + 9);
        staged.push_back(item);
    }
    for (int i = 0; i < 4; ++i)
        staged.push_back(folder(p + s("/n") + QString::number(i)));
    stage(staged);

    ASSERT_TRUE(shallowFlush(p).ok());
    EXPECT_EQ(sortedNames(addedDirs), numbered(s("n"), 4));
    EXPECT_EQ(sortedNames(editedDirs), numbered(s("c"), 4));
    EXPECT_EQ(names(s("Directories"), s("Name LIKE 'n%'")), QStringList());
    EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM Directories WHERE LastModifiedDate > 6.0e8")), 4);
    EXPECT_EQ(count(s("AuxDirectories")), 0);
}

// A shallow flush must leave a deep scan's staging rows alone, or the deep flush would take the
// deep scan's unchanged files for deleted.
TEST_F(ScanDiffTest, ShallowFlushKeepsStagingRowsOfOtherFolders)
{
    const QString p = s("/src/p");
    const QString q = s("/src/q");
    catalogue({folder(s("/src")), folder(p), folder(q)});
    catalogue(files(q, s("u"), 5));
    stage({folder(s("/src")), folder(p), folder(q)});
    stage(files(q, s("u"), 5));
    stage(files(q, s("n"), 4, 0, 20));
    stage(files(p, s("a"), 4, 0, 40));

    ASSERT_TRUE(shallowFlush(p).ok());
    EXPECT_EQ(names(s("Files"), s("Name LIKE 'a%'")), numbered(s("a"), 4));
    EXPECT_EQ(names(s("Files"), s("Name LIKE 'n%'")), QStringList());
    EXPECT_EQ(count(s("AuxFiles")), 9);
    EXPECT_EQ(count(s("AuxDirectories")), 3);

    // The deep scan goes on and reaches p.
    stage(files(p, s("a"), 4, 0, 40));
    ASSERT_TRUE(deepFlush(false).ok());
    EXPECT_EQ(count(s("DeletedFiles")), 0);
    EXPECT_EQ(names(s("Files"), s("Name LIKE 'n%'")), numbered(s("n"), 4));
}

TEST_F(ScanDiffTest, AddingAFileClearsEmptyMarksUpToTheFirstUnmarkedFolder)
{
    catalogue({folder(s("/a")), folder(s("/a/b"), kEmpty), folder(s("/a/b/c"), kEmpty), folder(s("/x"), kEmpty)});
    stage(files(s("/a/b/c"), s("f"), 4));
    ASSERT_TRUE(shallowFlush(s("/a/b/c")).ok());
    EXPECT_EQ(flagsOf(s("Directories"), s("c")), 0);
    EXPECT_EQ(flagsOf(s("Directories"), s("b")), 0);
    EXPECT_EQ(flagsOf(s("Directories"), s("a")), 0);
    EXPECT_EQ(flagsOf(s("Directories"), s("x")), kEmpty);
}

TEST_F(ScanDiffTest, RemovingTheLastFileMarksEmptyFoldersUpThePath)
{
    struct Case {
        const char *title;
        bool sibling;  // the parent holds another non-empty folder
        bool emptySib; // ... or a folder marked empty
    };
    for (const Case c : {Case{"alone", false, false}, Case{"with non-empty sibling", true, false},
                         Case{"with empty sibling", false, true}}) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(manager->clearTables(TLBackupDBTableAll).ok());
        deletedDirs.clear();
        catalogue({folder(s("/p")), folder(s("/p/q"))});
        if (c.sibling)
            catalogue({folder(s("/p/r"))});
        if (c.emptySib)
            catalogue({folder(s("/p/r"), kEmpty)});
        catalogue(files(s("/p/q"), s("f"), 4));
        // Two flushes: the batch of deleted files is 3.
        ASSERT_TRUE(shallowFlush(s("/p/q"), true).ok());
        ASSERT_TRUE(shallowFlush(s("/p/q"), true).ok());
        EXPECT_EQ(count(s("Files")), 0);
        EXPECT_EQ(flagsOf(s("Directories"), s("q")), kEmpty);
        const bool parentEmpty = !c.sibling;
        EXPECT_EQ(flagsOf(s("Directories"), s("p")), parentEmpty ? kEmpty : 0u);
        EXPECT_EQ(sortedNames(deletedDirs), parentEmpty ? (QStringList{s("p"), s("q")}) : QStringList{s("q")});
    }
}

TEST_F(ScanDiffTest, DeletedFolderIsRemovedWithItsWholeSubtree)
{
    ASSERT_TRUE(mapping->addDirectoryAncestors(s("/s/x/y/z")));
    ASSERT_TRUE(mapping->addDirectoryAncestors(s("/s/x/w")));
    catalogue({folder(s("/s")), folder(s("/s/x")), folder(s("/s/x/y")), folder(s("/s/x/y/z")), folder(s("/s/x/w")),
               folder(s("/s/keep"))});
    catalogue(files(s("/s/x"), s("a"), 4, kPending));
    catalogue(files(s("/s/x/y"), s("b"), 5, kPending | kFailed, 10));
    catalogue(files(s("/s/x/y/z"), s("c"), 2, 0, 20));
    catalogue(files(s("/s/x/w"), s("d"), 1, kPending, 30));
    catalogue(files(s("/s/keep"), s("k"), 2));
    stage({folder(s("/s/keep"))});
    stage(files(s("/s"), s("top"), 0));

    ASSERT_TRUE(shallowFlush(s("/s")).ok());
    EXPECT_EQ(names(s("Files")), numbered(s("k"), 2));
    EXPECT_EQ(count(s("DeletedFiles")), 12);
    EXPECT_EQ(names(s("Directories")), (QStringList{s("keep"), s("s")}));
    EXPECT_EQ(names(s("DeletedDirectories")), (QStringList{s("w"), s("x"), s("y"), s("z")}));
    EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM DeletedFiles WHERE BackupFlags = 19")), 12);
    EXPECT_EQ(stats.value(s("DelNotFailedCount")).toUInt(), 5u);
    EXPECT_EQ(stats.value(s("DelFailedCount")).toUInt(), 5u);
    EXPECT_EQ(deletedFiles.size(), 12u);
    EXPECT_EQ(deletedDirs.size(), 4u);
}

// A folder the tree never met is removed from the catalogue's own rows, so the next scan does
// not find it deleted again.
TEST_F(ScanDiffTest, DeletedFolderUnknownToTheTreeFallsBackToTheCatalogue)
{
    catalogue({folder(s("/s")), folder(s("/s/x")), folder(s("/s/x/y"))});
    catalogue(files(s("/s/x"), s("a"), 4));
    catalogue(files(s("/s/x/y"), s("b"), 4));
    ASSERT_TRUE(shallowFlush(s("/s")).ok());
    EXPECT_EQ(count(s("Files")), 0);
    EXPECT_EQ(names(s("DeletedDirectories")), (QStringList{s("x"), s("y")}));
    EXPECT_EQ(names(s("Directories")), QStringList{s("s")});

    deletedDirs.clear();
    ASSERT_TRUE(shallowFlush(s("/s")).ok());
    EXPECT_TRUE(deletedDirs.empty());
}

TEST_F(ScanDiffTest, UpdateEmptyDirsMovesFoldersWithDeletedContent)
{
    ASSERT_TRUE(manager->insertFSItems(std::vector<TLFileItem>{file(s("/a"), s("gone"))}, manager->deletedFilesTable()).ok());
    ASSERT_TRUE(manager->insertFSItems(std::vector<TLDirectoryItem>{folder(s("/b/full")), folder(s("/c/empty"), kEmpty)},
                                       manager->deletedDirectoriesTable())
                    .ok());
    QMap<QString, TLDirectoryItem> empty;
    for (const char *path : {"/a", "/b", "/c", "/d"})
        empty.insert(s(path), folder(s(path)));
    QList<TLDirectoryItem> nonEmpty;
    ASSERT_TRUE(manager->updateEmptyDirs(&empty, &nonEmpty).ok());
    EXPECT_EQ(empty.keys(), (QStringList{s("/c"), s("/d")}));
    QStringList moved;
    for (const TLDirectoryItem &item : nonEmpty)
        moved << item.name();
    EXPECT_EQ(moved, (QStringList{s("a"), s("b")}));
}

// After a deep flush a folder marked empty with a child folder not marked loses its mark, and so
// do its ancestors; a child with other flag bits only (a failure) still counts as not empty.
TEST_F(ScanDiffTest, DeepFlushClearsEmptyMarksAboveNonEmptyFolders)
{
    const std::vector<TLDirectoryItem> tree = {folder(s("/a"), kEmpty),        folder(s("/a/b"), kEmpty),
                                               folder(s("/a/b/c"), kFailed),   folder(s("/e"), kEmpty),
                                               folder(s("/e/f"), kEmpty | kFailed)};
    catalogue(tree);
    stage(tree);
    ASSERT_TRUE(deepFlush(false).ok());
    EXPECT_EQ(flagsOf(s("Directories"), s("a")), 0);
    EXPECT_EQ(flagsOf(s("Directories"), s("b")), 0);
    EXPECT_EQ(flagsOf(s("Directories"), s("c")), kFailed);
    EXPECT_EQ(flagsOf(s("Directories"), s("e")), kEmpty);
}

TEST_F(ScanDiffTest, AbortStopsTheTableUpdateButTheFlushCommits)
{
    catalogue(files(s("/src"), s("d"), 4));
    stage(files(s("/src"), s("n"), 5, 0, 20));
    manager->abort();
    ASSERT_TRUE(deepFlush(false).ok());
    manager->resume();
    EXPECT_EQ(count(s("DeletedFiles")), 4);
    EXPECT_EQ(count(s("Files")), 0);
    EXPECT_EQ(count(s("AuxFiles")), 5);
    EXPECT_EQ(stats.value(s("NotFailedCount")).toUInt(), 0u);

    ASSERT_TRUE(deepFlush(false).ok());
    EXPECT_EQ(count(s("Files")), 5);
}

TEST_F(ScanDiffTest, FailedFlushRollsBackAndStoresNoStatistics)
{
    catalogue(files(s("/src"), s("d"), 4));
    stage(files(s("/src"), s("n"), 4, 0, 20));
    raw->exec(s("CREATE TRIGGER refuse BEFORE INSERT ON DeletedFiles BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    stats.insert(s("marker"), 1);
    EXPECT_FALSE(deepFlush(false).ok());
    EXPECT_EQ(stats.value(s("marker")).toInt(), 1);
    EXPECT_EQ(names(s("Files")), numbered(s("d"), 4));
    EXPECT_EQ(count(s("AuxFiles")), 4);
}

// A folder the scan could not read keeps its catalogued content; without the report it would
// all be taken as deleted.
TEST_F(ScanDiffTest, UnreadFolderContentIsNotTakenAsDeleted)
{
    for (const bool reported : {true, false}) {
        SCOPED_TRACE(reported ? "reported" : "not reported");
        ASSERT_TRUE(manager->clearTables(TLBackupDBTableAll).ok());
        deletedFiles.clear();
        catalogue({folder(s("/src")), folder(s("/src/locked")), folder(s("/src/locked/sub"))});
        catalogue(files(s("/src/locked"), s("l"), 4));
        catalogue(files(s("/src/locked/sub"), s("s"), 4, kPending));
        catalogue(files(s("/src"), s("u"), 4));
        stage({folder(s("/src")), folder(s("/src/locked"))});
        stage(files(s("/src"), s("u"), 4));
        ASSERT_TRUE(deepFlush(false, false, reported ? QStringList{s("/src/locked")} : QStringList()).ok());
        EXPECT_EQ(count(s("Files")), reported ? 12 : 4);
        EXPECT_EQ(count(s("Directories")), reported ? 3 : 2);
        EXPECT_EQ(deletedFiles.size(), reported ? 0u : 8u);
        if (reported) {
            EXPECT_EQ(names(s("Files"), s("BackupFlags = 2")), numbered(s("s"), 4));
            EXPECT_EQ(stats.value(s("NotFailedCount")).toUInt(), 0u);
        }
    }
}

// A source root gone with its disk (its parent, the disk's mount point, gone too) is kept whole
// with the folders on its way, which the walk could not stage; a file deleted in the other root
// still is a deletion.
TEST_F(ScanDiffTest, AKeptFolderKeepsTheFoldersOnItsWayAndDeletionsElsewhereStillCount)
{
    for (const bool autodelete : {true, false}) {
        SCOPED_TRACE(autodelete ? "automatic deletion" : "no automatic deletion");
        ASSERT_TRUE(manager->clearTables(TLBackupDBTableAll).ok());
        deletedFiles.clear();
        deletedDirs.clear();
        catalogue({folder(s("/s")), folder(s("/s/present")), folder(s("/m")), folder(s("/m/disk")), folder(s("/m/disk/data")),
                   folder(s("/m/disk/data/sub"))});
        catalogue(files(s("/s/present"), s("p"), 4));
        catalogue(files(s("/m/disk/data"), s("d"), 4, 0, 10));
        catalogue(files(s("/m/disk/data/sub"), s("e"), 2, 0, 20));
        stage({folder(s("/s")), folder(s("/s/present")), folder(s("/m"))});
        stage(files(s("/s/present"), s("p"), 3));

        ASSERT_TRUE(deepFlush(false, autodelete, {s("/m/disk/data")}).ok());
        EXPECT_EQ(sortedNames(deletedFiles), QStringList{s("p3")});
        EXPECT_TRUE(deletedDirs.empty()) << sortedNames(deletedDirs).join(u", ").toStdString();
        EXPECT_EQ(names(s("Directories")), (QStringList{s("data"), s("disk"), s("m"), s("present"), s("s"), s("sub")}));
        EXPECT_EQ(count(s("Files")), 9);
        EXPECT_EQ(names(s("DeletedFiles")), autodelete ? QStringList() : QStringList{s("p3")});
        EXPECT_EQ(count(s("DeletedDirectories")), 0);
    }
}

TEST_F(ScanDiffTest, ShallowFlushOfAnUnreadFolderDeletesNothing)
{
    catalogue({folder(s("/src")), folder(s("/src/sub"))});
    catalogue(files(s("/src"), s("f"), 4));
    ASSERT_TRUE(shallowFlush(s("/src"), true, true).ok());
    EXPECT_EQ(count(s("Files")), 4);
    EXPECT_EQ(count(s("Directories")), 2);
    EXPECT_TRUE(deletedDirs.empty());
}

// A deep walk's files staged by folder: a folder whose files all match their catalogued rows is
// left out of the staging table, and the flush still finds every change, deletion and addition
// of the walk, whatever folder it is in. The walk comes in batches of 4, so that folders span
// batches; one name starts with U+FEFF.
TEST_F(ScanDiffTest, WalkStagedByFolderLeavesOutUnchangedFoldersAndFindsEveryChange)
{
    const QString a = s("/src/a"), b = s("/src/b"), c = s("/src/c");
    const auto cataloguedFiles = [&] {
        std::vector<TLFileItem> items;
        for (const QString &folderPath : {a, b, c})
            for (TLFileItem &item : files(folderPath, nameOf(folderPath), 6))
                items.push_back(std::move(item));
        items.insert(items.begin() + 6, file(a, QString(QChar(0xFEFF)) + s("mark"), 0, 40));
        return items;
    };
    const auto at = [](std::vector<TLFileItem> &items, const QString &name) -> TLFileItem & {
        return *std::find_if(items.begin(), items.end(), [&](const TLFileItem &item) { return item.name() == name; });
    };
    const auto drop = [](std::vector<TLFileItem> &items, const std::function<bool(const TLFileItem &)> &gone) {
        items.erase(std::remove_if(items.begin(), items.end(), gone), items.end());
    };
    struct Case {
        const char *what;
        std::function<void(std::vector<TLFileItem> &)> change;
        qint64 staged; // rows in AuxFiles before the flush
        QStringList deleted, edited, metadata, added;
        QStringList unread = {};
    };
    const Case cases[] = {
        {"unchanged", [](std::vector<TLFileItem> &) {}, 0, {}, {}, {}, {}},
        {"a file gone", [&](std::vector<TLFileItem> &items) { drop(items, [](const TLFileItem &i) { return i.name() == u"b2"; }); },
         5, {s("b2")}, {}, {}, {}},
        {"a folder's files gone",
         [&](std::vector<TLFileItem> &items) { drop(items, [](const TLFileItem &i) { return i.name().startsWith(u'c'); }); },
         0, numbered(s("c"), 6), {}, {}, {}},
        {"edited", [&](std::vector<TLFileItem> &items) { at(items, s("a3")).setLastModifiedDate(7.6e8); }, 7, {}, {s("a3")}, {}, {}},
        {"mode", [&](std::vector<TLFileItem> &items) { at(items, s("b1")).setPOSIXPermissions(0100600); }, 6, {}, {}, {s("b1")}, {}},
        {"comment", [&](std::vector<TLFileItem> &items) { at(items, s("c0")).setSpotlightComments(s("note")); }, 6, {}, {},
         {s("c0")}, {}},
        {"new file", [&](std::vector<TLFileItem> &items) { items.insert(items.begin() + 2, file(a, s("a9"), 0, 9)); }, 8, {}, {},
         {}, {s("a9")}},
        // A folder left out whose name comes again later in the walk (a listing that repeated a
        // name): its count of met rows must not hide a file gone elsewhere.
        {"folder met again, a file gone elsewhere",
         [&](std::vector<TLFileItem> &items) {
             const TLFileItem again = at(items, s("a0"));
             drop(items, [](const TLFileItem &i) { return i.name() == u"c1"; });
             items.push_back(again);
         },
         6, {s("c1")}, {}, {}, {}},
        {"unread folder",
         [&](std::vector<TLFileItem> &items) { drop(items, [](const TLFileItem &i) { return i.name().startsWith(u'c'); }); },
         0, {}, {}, {}, {}, {c}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(manager->clearTables(TLBackupDBTableAll).ok());
        deletedFiles.clear();
        editedFiles.clear();
        addedFiles.clear();
        catalogue({folder(s("/src")), folder(a), folder(b), folder(c)});
        catalogue(cataloguedFiles());
        ASSERT_TRUE(manager->beginBulkStaging().ok());
        stage({folder(s("/src")), folder(a), folder(b), folder(c)});
        std::vector<TLFileItem> walked = cataloguedFiles();
        k.change(walked);
        for (std::size_t i = 0; i < walked.size(); i += 4) {
            std::vector<TLFileItem> batch(walked.begin() + qsizetype(i), walked.begin() + qsizetype(std::min(i + 4, walked.size())));
            ASSERT_TRUE(manager->stageScannedFiles(batch).ok());
        }
        // The last folder is held until the flush.
        EXPECT_LE(count(s("AuxFiles")), k.staged);
        ASSERT_TRUE(deepFlush(false, false, k.unread).ok());
        EXPECT_EQ(sortedNames(deletedFiles), k.deleted);
        EXPECT_EQ(sortedNames(editedFiles), k.edited);
        EXPECT_EQ(names(s("Files"), s("BackupFlags = %1").arg(kPending | kUpdateMetadata)), k.metadata);
        EXPECT_EQ(sortedNames(addedFiles), k.added);
        EXPECT_EQ(names(s("DeletedFiles")), k.deleted);
        EXPECT_EQ(count(s("Files")), 19 - k.deleted.size() + k.added.size());
        EXPECT_EQ(names(s("Files"), s("BackupFlags = 0")).size(), 19 - k.deleted.size() - k.edited.size() - k.metadata.size());
        // Without deletions to find, the folders left out stay out of the staging table.
        if (k.unread.isEmpty() && k.deleted.isEmpty()) {
            EXPECT_EQ(count(s("AuxFiles")), k.staged - k.edited.size() - k.metadata.size() - k.added.size());
        }
        ASSERT_TRUE(manager->restoreStagingIndexes().ok());
    }

    // The record of the folders left out goes with the staging rows: a walk that then stages
    // only folder b (through the plain insert) has found a's and c's files gone.
    ASSERT_TRUE(manager->clearTables(TLBackupDBTableAll).ok());
    deletedFiles.clear();
    catalogue(cataloguedFiles());
    std::vector<TLFileItem> walked = cataloguedFiles();
    ASSERT_TRUE(manager->stageScannedFiles(walked).ok());
    ASSERT_TRUE(deepFlush(false).ok());
    ASSERT_TRUE(deletedFiles.empty());
    ASSERT_TRUE(manager->clearTables(TLBackupDBTableAuxFiles).ok());
    stage(files(b, s("b"), 6));
    ASSERT_TRUE(deepFlush(false).ok());
    EXPECT_EQ(deletedFiles.size(), 13u);
    EXPECT_EQ(names(s("Files")), numbered(s("b"), 6));
}

// A walk that enters the files of folders the catalogue knows nothing of as pending while it
// stages (a first backup's): those files are pending before the walk ends, with their count and
// bytes handed over, and once compared the catalogue is the one the comparison alone makes of the
// same walk: a folder with a catalogued change, a folder of which only deleted rows are known, a
// new folder spanning batches and met again later, a file gone. The walk comes in batches of 4.
TEST_F(ScanDiffTest, NewFoldersOfAWalkArePendingBeforeItEndsAndTheComparisonEndsTheSame)
{
    const QString a = s("/src/a"), d = s("/src/d"), n = s("/src/n"), m = s("/src/m");
    const auto prepare = [&] {
        ASSERT_TRUE(manager->clearTables(TLBackupDBTableAll).ok());
        catalogue({folder(s("/src")), folder(a), folder(d)});
        catalogue(files(a, s("a"), 5));
        std::vector<TLFileItem> deleted{file(d, s("d0"), kDeleted | kPending | kRemove, 60)};
        ASSERT_TRUE(manager->insertFSItems(deleted, manager->deletedFilesTable()).ok());
        ASSERT_TRUE(manager->beginBulkStaging().ok());
        stage({folder(s("/src")), folder(a), folder(d), folder(n), folder(m)});
    };
    const auto walk = [&] {
        std::vector<TLFileItem> walked = files(a, s("a"), 5);
        walked.erase(walked.begin() + 1);        // a1 gone
        walked.back().setLastModifiedDate(7.7e8); // a4 edited
        for (TLFileItem &item : files(n, s("n"), 6, 0, 20))
            walked.push_back(std::move(item));
        walked.push_back(file(d, s("d0"), 0, 60)); // back again
        walked.push_back(file(d, s("d1"), 0, 61));
        for (TLFileItem &item : files(m, s("m"), 3, 0, 30))
            walked.push_back(std::move(item));
        walked.push_back(file(n, s("n9"), 0, 29)); // n met again
        return walked;
    };
    // Rows as "name flags size date", sorted; and how many the comparison counted as new work.
    struct Outcome {
        QStringList files, deleted;
        QStringList addedReported;
        quint64 pendingCount = 0, pendingBytes = 0;
    };
    const auto rows = [&](const QString &table) {
        QStringList list = raw->texts(
            s("SELECT Name || ' ' || BackupFlags || ' ' || SizeLo || ' ' || SizeHi || ' ' || LastModifiedDate FROM %1").arg(table));
        list.sort();
        return list;
    };
    const auto run = [&](bool early, TLBackupDBManager::PendingTotals *beforeEnd) {
        Outcome outcome;
        prepare();
        manager->stageNewFoldersAsPending(early);
        const std::vector<TLFileItem> walked = walk();
        TLBackupDBManager::PendingTotals made;
        for (std::size_t i = 0; i < walked.size(); i += 4) {
            std::vector<TLFileItem> batch(walked.begin() + qsizetype(i), walked.begin() + qsizetype(std::min(i + 4, walked.size())));
            TLBackupDBManager::PendingTotals step;
            EXPECT_TRUE(manager->stageScannedFiles(batch, &step).ok());
            made.count += step.count;
            made.bytes += step.bytes;
        }
        TLBackupDBManager::PendingTotals last;
        EXPECT_TRUE(manager->stageHeldScannedFiles(&last).ok());
        if (beforeEnd) {
            *beforeEnd = made;
            // Before the comparison: n's and m's files are in Files as pending additions.
            EXPECT_EQ(names(s("Files"), s("BackupFlags = %1").arg(kPending)), numbered(s("m"), 3) + numbered(s("n"), 6));
        }
        made.count += last.count;
        made.bytes += last.bytes;
        addedFiles.clear();
        EXPECT_TRUE(deepFlush(false).ok());
        outcome.files = rows(s("Files"));
        outcome.deleted = rows(s("DeletedFiles"));
        outcome.pendingCount = made.count + stats.value(s("NotFailedCount")).toUInt();
        outcome.pendingBytes = made.bytes + stats.value(s("NotFailedSize")).toULongLong();
        outcome.addedReported = sortedNames(addedFiles);
        return outcome;
    };
    const Outcome compared = run(false, nullptr);
    TLBackupDBManager::PendingTotals beforeEnd;
    const Outcome early = run(true, &beforeEnd);
    EXPECT_EQ(beforeEnd.count, 9u);
    quint64 bytes = 0;
    for (const std::vector<TLFileItem> &items : {files(n, s("n"), 6, 0, 20), files(m, s("m"), 3, 0, 30)})
        for (const TLFileItem &item : items)
            bytes += item.size() + item.resForkSize();
    EXPECT_EQ(beforeEnd.bytes, bytes);
    EXPECT_EQ(early.files, compared.files);
    EXPECT_EQ(early.deleted, compared.deleted);
    EXPECT_EQ(early.pendingCount, compared.pendingCount);
    EXPECT_EQ(early.pendingBytes, compared.pendingBytes);
    // What the comparison itself found new: d's files (it knew d0 deleted) and n's file met again.
    EXPECT_EQ(early.addedReported, (QStringList{s("d0"), s("d1"), s("n9")}));
    EXPECT_EQ(names(s("DeletedFiles")), QStringList{s("a1")});
}

// A walk cut short after it made new folders pending (its staging dropped, as a pause that
// aborts or a stop drops it), one of those files uploaded meanwhile, then a whole walk: the
// catalogue ends as one uninterrupted walk leaves it, the uploaded file stays uploaded, and the
// second walk makes none of the first walk's files pending again.
TEST_F(ScanDiffTest, AWalkCutShortThenRunAgainEndsAsOneWholeWalk)
{
    const QString a = s("/src/a"), b = s("/src/b"), c = s("/src/c");
    std::vector<TLFileItem> walked;
    for (const QString &each : {a, b, c})
        for (TLFileItem &item : files(each, nameOf(each), 5, 0, quint32(each.size() * 7)))
            walked.push_back(std::move(item));
    const auto stageWalk = [&](std::size_t upTo, quint32 *made) {
        manager->stageNewFoldersAsPending(true);
        for (std::size_t i = 0; i < upTo; i += 4) {
            std::vector<TLFileItem> batch(walked.begin() + qsizetype(i), walked.begin() + qsizetype(std::min(i + 4, upTo)));
            TLBackupDBManager::PendingTotals step;
            ASSERT_TRUE(manager->stageScannedFiles(batch, &step).ok());
            *made += step.count;
        }
    };
    const auto flushWhole = [&](quint32 *made) {
        TLBackupDBManager::PendingTotals last;
        ASSERT_TRUE(manager->stageHeldScannedFiles(&last).ok());
        *made += last.count;
        ASSERT_TRUE(deepFlush(false).ok());
    };
    const auto fileRows = [&] {
        QStringList list = raw->texts(s("SELECT Name || ' ' || BackupFlags FROM Files"));
        list.sort();
        return list;
    };

    // One whole walk.
    catalogue({folder(s("/src")), folder(a), folder(b), folder(c)});
    quint32 made = 0;
    stageWalk(walked.size(), &made);
    flushWhole(&made);
    EXPECT_EQ(made + stats.value(s("NotFailedCount")).toUInt(), 15u);
    QStringList whole = fileRows();

    // Cut short after a's and b's files: they stay pending; the staging goes.
    ASSERT_TRUE(manager->clearTables(TLBackupDBTableAll).ok());
    catalogue({folder(s("/src")), folder(a), folder(b), folder(c)});
    made = 0;
    stageWalk(12, &made);
    EXPECT_EQ(made, 5u + 5u);
    ASSERT_TRUE(manager->clearTables(TLBackupDBTableAuxFiles | TLBackupDBTableAuxDirectories).ok());
    EXPECT_EQ(names(s("Files"), s("BackupFlags = %1").arg(kPending)), numbered(s("a"), 5) + numbered(s("b"), 5));
    // a0 uploaded meanwhile.
    raw->exec(s("UPDATE Files SET BackupFlags = 0 WHERE Name = 'a0'"));

    // The next walk: a and b are found as catalogued, c is new.
    made = 0;
    stats.clear();
    stageWalk(walked.size(), &made);
    flushWhole(&made);
    EXPECT_EQ(made, 5u);
    EXPECT_EQ(stats.value(s("NotFailedCount")).toUInt(), 0u);
    EXPECT_TRUE(deletedFiles.empty());
    whole.replaceInStrings(s("a0 %1").arg(kPending), s("a0 0"));
    EXPECT_EQ(fileRows(), whole);
}

// A walk's staging step lets a thread that waits for the catalogue in between two folders: what
// it committed so far is reported part-way and the rest at the step's end, together what the
// step made pending; a reader never sees part of a folder (of no more files than the walk's run
// limit, as here); and a step run with nobody waiting, or without a part-way report to give,
// commits once.
TEST_F(ScanDiffTest, AStagingStepLetsWaitingReadersInBetweenFoldersAndReportsWhatItCommittedPartWay)
{
    constexpr int kFolders = 40, kFilesPerFolder = 25;
    std::vector<TLDirectoryItem> folders{folder(s("/src"))};
    std::vector<TLFileItem> walked;
    quint64 bytes = 0;
    for (int f = 0; f < kFolders; ++f) {
        const QString path = s("/src/f%1").arg(f);
        folders.push_back(folder(path));
        for (TLFileItem &item : files(path, s("x"), kFilesPerFolder, 0, quint32(f * 100))) {
            bytes += item.size() + item.resForkSize();
            walked.push_back(std::move(item));
        }
    }
    const QString pendingRows = s("SELECT COUNT(*) FROM Files WHERE BackupFlags = %1").arg(kPending);

    // Nobody waits: the whole step goes in one transaction, reported at its end.
    {
        ASSERT_TRUE(manager->beginBulkStaging().ok());
        stage(folders);
        manager->stageNewFoldersAsPending(true);
        std::vector<TLFileItem> batch = walked;
        int partWay = 0;
        TLBackupDBManager::PendingTotals made;
        ASSERT_TRUE(manager->stageScannedFiles(batch, &made, [&](const TLBackupDBManager::PendingTotals &) { ++partWay; }).ok());
        EXPECT_EQ(partWay, 0);
        EXPECT_EQ(made.count, quint32((kFolders - 1) * kFilesPerFolder)); // the last folder is held
        ASSERT_TRUE(manager->clearTables(TLBackupDBTableAll).ok());
    }

    // A reader reads again and again while steps run, until a step has let it in part-way.
    ASSERT_TRUE(manager->beginBulkStaging().ok());
    stage(folders);
    manager->stageNewFoldersAsPending(true);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, partialFolderSeen{0};
    std::thread reader([&] {
        while (!stop.load()) {
            const TLBackupDBResult<quint32> pending = manager->numberOfFSItemsFromTable(manager->filesTable(), kPending, 0);
            if (pending.ok() && pending.value() % kFilesPerFolder != 0)
                partialFolderSeen.fetch_add(1);
            reads.fetch_add(1);
        }
    });
    while (reads.load() == 0)
        std::this_thread::yield();
    TLBackupDBManager::PendingTotals total;
    int partWay = 0;
    const auto addUp = [&](const TLBackupDBManager::PendingTotals &made) {
        total.count += made.count;
        total.bytes += made.bytes;
    };
    // Steps of one folder after another, each staged again from the start until one was cut: a
    // step stages each folder once, so the totals only count the step that was cut.
    for (int attempt = 0; attempt < 500 && partWay == 0; ++attempt) {
        ASSERT_TRUE(manager->clearTables(TLBackupDBTableAll).ok());
        ASSERT_TRUE(manager->beginBulkStaging().ok());
        stage(folders);
        manager->stageNewFoldersAsPending(true);
        total = TLBackupDBManager::PendingTotals();
        std::vector<TLFileItem> batch = walked;
        TLBackupDBManager::PendingTotals made;
        ASSERT_TRUE(manager->stageScannedFiles(batch, &made, [&](const TLBackupDBManager::PendingTotals &part) {
                               ++partWay;
                               addUp(part);
                           }).ok());
        addUp(made);
        TLBackupDBManager::PendingTotals last;
        ASSERT_TRUE(manager->stageHeldScannedFiles(&last).ok());
        addUp(last);
    }
    stop.store(true);
    reader.join();
    ASSERT_GT(partWay, 0) << "no step was cut short for the waiting reader";
    EXPECT_EQ(partialFolderSeen.load(), 0);
    EXPECT_EQ(total.count, quint32(kFolders * kFilesPerFolder));
    EXPECT_EQ(total.bytes, bytes);
    EXPECT_EQ(raw->integer(pendingRows), kFolders * kFilesPerFolder);
}

// A folder longer than the walk's run limit is held and staged that many files at a time: at
// most that many of the walk's files wait outside the tables, and the walk ends as the same walk
// staged by whole folders ends (the catalogue's rows, what became pending, what the comparison
// reports), for each way such a folder can stand. The limit is 4, the long folders hold 10
// files or more, the walk comes in batches of 3.
TEST_F(ScanDiffTest, AFolderLongerThanTheRunLimitGoesInPartsAndTheWalkEndsAsWithWholeFolders)
{
    constexpr std::size_t kRunLimit = 4;
    const QString a = s("/src/a"), d = s("/src/d"), n = s("/src/n"), m = s("/src/m");
    const auto without = [](std::vector<TLFileItem> items, const QString &name) {
        items.erase(std::remove_if(items.begin(), items.end(), [&](const TLFileItem &i) { return i.name() == name; }), items.end());
        return items;
    };
    const auto plus = [](std::vector<TLFileItem> items, std::size_t at, const TLFileItem &item) {
        items.insert(items.begin() + qsizetype(std::min(at, items.size())), item);
        return items;
    };
    const auto join = [](std::initializer_list<std::vector<TLFileItem>> parts) {
        std::vector<TLFileItem> items;
        for (const std::vector<TLFileItem> &part : parts)
            items.insert(items.end(), part.begin(), part.end());
        return items;
    };
    const std::vector<TLFileItem> catalogued = files(a, s("a"), 10);
    const std::vector<TLFileItem> newFolder = files(n, s("n"), 10, 0, 20);
    const std::vector<TLFileItem> shortNew = files(m, s("m"), 3, 0, 40);
    std::vector<TLFileItem> edited = catalogued;
    edited[8].setLastModifiedDate(7.7e8);
    struct Case {
        const char *what;
        std::vector<TLFileItem> walked;
        // What the comparison reports added: the files it made pending itself. Where a name
        // listed again sends a folder to the staging table, whole folders stage all of it and
        // parts only the rest (a verify, which lists what it finds added, enters nothing early).
        bool sameAddedReport = true;
    };
    const Case cases[] = {
        {"a long unchanged folder, a long new one, a short new one", join({catalogued, newFolder, shortNew})},
        {"a file gone from a long catalogued folder", join({without(catalogued, s("a7")), newFolder})},
        {"a file edited in a later part", join({edited, shortNew})},
        {"a new file in a later part of a catalogued folder", join({plus(catalogued, 7, file(a, s("a10"), 0, 11)), shortNew})},
        {"a name of a new folder listed again in a later part", join({plus(newFolder, 7, newFolder[1]), shortNew}), false},
        {"a long folder of which only a deleted row is known", join({files(d, s("d"), 10, 0, 60), shortNew})},
        {"a long new folder met again after it ended", join({newFolder, shortNew, {file(n, s("n10"), 0, 30)}})},
    };
    struct Outcome {
        QStringList files, deleted, added, edited, deletedReported;
        quint64 pendingCount = 0, pendingBytes = 0;
    };
    const auto rows = [&](const QString &table) {
        QStringList list = raw->texts(
            s("SELECT Name || ' ' || BackupFlags || ' ' || SizeLo || ' ' || SizeHi || ' ' || LastModifiedDate FROM %1").arg(table));
        list.sort();
        return list;
    };
    const auto run = [&](const std::vector<TLFileItem> &walked, std::size_t limit) {
        Outcome outcome;
        EXPECT_TRUE(manager->clearTables(TLBackupDBTableAll).ok());
        catalogue({folder(s("/src")), folder(a), folder(d)});
        catalogue(catalogued);
        std::vector<TLFileItem> deleted{file(d, s("d0"), kDeleted | kPending | kRemove, 60)};
        EXPECT_TRUE(manager->insertFSItems(deleted, manager->deletedFilesTable()).ok());
        EXPECT_TRUE(manager->beginBulkStaging().ok());
        stage({folder(s("/src")), folder(a), folder(d), folder(n), folder(m)});
        manager->setWalkRunLimit(limit);
        manager->stageNewFoldersAsPending(true);
        TLBackupDBManager::PendingTotals made;
        for (std::size_t i = 0; i < walked.size(); i += 3) {
            std::vector<TLFileItem> batch(walked.begin() + qsizetype(i), walked.begin() + qsizetype(std::min(i + 3, walked.size())));
            TLBackupDBManager::PendingTotals step;
            EXPECT_TRUE(manager->stageScannedFiles(batch, &step).ok());
            made.count += step.count;
            made.bytes += step.bytes;
        }
        // Every file of the walk but the held run is in a table by now: staged, or entered as
        // pending (no folder this long is left out).
        if (limit == kRunLimit) {
            EXPECT_GE(std::size_t(count(s("AuxFiles")) + count(s("Files")) - qint64(catalogued.size())), walked.size() - limit);
        }
        TLBackupDBManager::PendingTotals last;
        EXPECT_TRUE(manager->stageHeldScannedFiles(&last).ok());
        addedFiles.clear();
        editedFiles.clear();
        deletedFiles.clear();
        stats.clear();
        EXPECT_TRUE(deepFlush(false).ok());
        outcome.files = rows(s("Files"));
        outcome.deleted = rows(s("DeletedFiles"));
        outcome.added = sortedNames(addedFiles);
        outcome.edited = sortedNames(editedFiles);
        outcome.deletedReported = sortedNames(deletedFiles);
        outcome.pendingCount = made.count + last.count + stats.value(s("NotFailedCount")).toUInt();
        outcome.pendingBytes = made.bytes + last.bytes + stats.value(s("NotFailedSize")).toULongLong();
        EXPECT_TRUE(manager->restoreStagingIndexes().ok());
        return outcome;
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const Outcome whole = run(k.walked, TLBackupDBManager::kWalkRunLimit);
        const Outcome parts = run(k.walked, kRunLimit);
        EXPECT_EQ(parts.files, whole.files);
        EXPECT_EQ(parts.deleted, whole.deleted);
        if (k.sameAddedReport) {
            EXPECT_EQ(parts.added, whole.added);
        }
        EXPECT_EQ(parts.edited, whole.edited);
        EXPECT_EQ(parts.deletedReported, whole.deletedReported);
        EXPECT_EQ(parts.pendingCount, whole.pendingCount);
        EXPECT_EQ(parts.pendingBytes, whole.pendingBytes);
        // And each file the walk found is catalogued once.
        QSet<QString> found;
        for (const TLFileItem &item : k.walked)
            found.insert(QString::number(item.parentId()) + u'/' + item.name());
        EXPECT_EQ(count(s("Files")), qint64(found.size()));
    }
}
