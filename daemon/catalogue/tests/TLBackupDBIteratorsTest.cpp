/*
 * Fills a real catalogue with folder and file rows, then checks what comes back when one folder is
 * read in batches and when a whole tree is walked. Rows are linked by ids computed from paths, so
 * a row's parent id decides which folder it is listed in. The helpers insert through the manager
 * into the live or the deleted tables; the iterator and the enumerator then read those tables,
 * live rows before deleted ones. The directory iterator needs a batch size before its first read,
 * whereas the enumerator starts with one of its own. The second fixture adds a small tree shared
 * by the walk tests.
 */
#include "daemon/catalogue/TLBackupDBDirectoryIterator.h"
#include "daemon/catalogue/TLBackupDBFSEnumerator.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"

#include "CatalogueTestSupport.h"
#include "testsupport/CaptureLogSink.h"

#include <gtest/gtest.h>

#include <vector>

using namespace cataloguetest;

namespace {

// File rows need this bit to be listed, in the live and in the deleted table alike. A live row
// with 0x2 alone or a deleted row with 0x1 alone is left out.
constexpr quint32 kPresent = 0x8;
// A folder row with this bit is neither listed nor entered by a walk, though a walk may still
// start at that folder.
constexpr quint32 kEmpty = 0x40;

// The id depends on the path alone, so files can be put below a folder that has no row of its own,
// as most tests here do with /src/dir.
quint64 idOf(const QString &path)
{
    return TLDirectoryMapping::directoryIdForPath(path);
}

// Numbers are padded to four digits, so 12 gives f0012 and text order agrees with number order.
// The largest set here ends at f2499, well inside the four digits.
QStringList numbered(const QString &prefix, int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(prefix + QString::number(i).rightJustified(4, u'0'));
    return names;
}

} // namespace

class TLBackupDBIteratorsTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogue();
    }

    // The default flags make the files listable; a test passes other flags to get rows that a
    // listing must skip. A failed ASSERT_TRUE returns from this helper only, so the calling test
    // runs on and is still reported as failed.
    void addFiles(const TLFSItemTable &table, const QString &folder, const QStringList &names, quint32 flags = kPresent)
    {
        std::vector<TLFileItem> items;
        for (const QString &name : names)
            items.push_back(fileItem(name, idOf(folder), flags));
        ASSERT_TRUE(manager->insertFSItems(items, table).ok());
    }

    void addFolder(const TLFSItemTable &table, const QString &parent, const QString &name, quint32 flags = 0)
    {
        // The root is handled apart because joining it like other parents would give "//src",
        // whose id differs from that of "/src". Files added under "/src" would then not be
        // children of this folder.
        const QString path = parent == u"/" ? QString(u'/' + name) : QString(parent + u'/' + name);
        const std::vector<TLDirectoryItem> items = {directoryItem(name, idOf(parent), idOf(path), flags)};
        ASSERT_TRUE(manager->insertFSItems(items, table).ok());
    }

    // Files of folder "/src/dir": live and deleted, interleaved in row order with rows that
    // must not be listed (not at the destination, or of another folder).
    void fillListedFolder(int files, int deletedFiles)
    {
        const QString dir = s("/src/dir");
        const QStringList live = numbered(s("f"), files);
        const QStringList deleted = numbered(s("d"), deletedFiles);
        // Each round adds at most 700 rows per table, so 2500 files take four rounds, the last
        // with 400. When one list is used up, mid() returns an empty list and the other goes on.
        // With both counts zero the loop does not run, and the folder has no rows of any kind.
        for (qsizetype start = 0; start < std::max(live.size(), deleted.size()); start += 700) {
            addFiles(manager->filesTable(), dir, live.mid(start, 700));
            addFiles(manager->filesTable(), dir, {s("pending%1").arg(start)}, 0x2);
            addFiles(manager->filesTable(), s("/src/other"), {s("other%1").arg(start)});
            addFiles(manager->deletedFilesTable(), dir, deleted.mid(start, 700));
            // Deleted, but without kPresent, so it must stay out of the listing just as the 0x2
            // rows of the live table do.
            addFiles(manager->deletedFilesTable(), dir, {s("gone%1").arg(start)}, 0x1);
        }
    }
};

// ---- Directory iterator ----

struct BatchCase {
    const char *name;
    int files;
    int deletedFiles;
    // Bit 0x2 asks for live files and 0x1 for deleted ones; 0x3 asks for both.
    quint32 options;
    quint32 limit;
    // Sizes of the batches that hold something, in order. The empty batch that ends a listing is
    // not counted, so a folder with nothing to list has an empty vector.
    std::vector<int> batchSizes;
};

TEST_F(TLBackupDBIteratorsTest, FileBatchesSplitAcrossLiveAndDeletedTables)
{
    // A batch is filled across the table boundary before it is handed out. With 1500 live and 700
    // deleted files and a limit of 2000, the first batch takes the 1500 and 500 deleted ones,
    // leaving 200. With 5 and 4 files and a limit of 3, the second batch is f0003, f0004, d0000.
    const std::vector<BatchCase> cases = {
        {"exactly one full batch", 2000, 0, 0x2, 2000, {2000}},
        {"files then deleted files in one batch", 1500, 700, 0x3, 2000, {2000, 200}},
        {"last files and the deleted files share a batch", 2500, 10, 0x3, 2000, {2000, 510}},
        {"files only", 2500, 10, 0x2, 2000, {2000, 500}},
        {"deleted files only", 300, 40, 0x1, 2000, {40}},
        {"small batches", 5, 4, 0x3, 3, {3, 3, 3}},
        {"nothing backed up", 0, 0, 0x3, 10, {}},
    };
    for (const BatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(manager->clearTables(TLBackupDBTableAll).ok());
        fillListedFolder(c.files, c.deletedFiles);
        QStringList expected;
        if (c.options & 0x2)
            expected += numbered(s("f"), c.files);
        if (c.options & 0x1)
            expected += numbered(s("d"), c.deletedFiles);

        auto iterator = TLBackupDBDirectoryIterator::iteratorWithDirectoryPath(s("/src/dir"), c.options, *manager);
        iterator->setFetchLimit(c.limit);
        // Nothing has been read yet, so more is announced even for the case without rows.
        EXPECT_TRUE(iterator->hasMoreFiles());
        QStringList listed;
        std::vector<int> sizes;
        for (std::size_t i = 0; i < c.batchSizes.size(); ++i) {
            TLFSItemList batch = iterator->nextFileBatch();
            sizes.push_back(static_cast<int>(batch.size()));
            for (const TLFSItemPtr &item : batch)
                ASSERT_NE(dynamic_cast<const TLFileItem *>(item.get()), nullptr);
            listed += namesOf(batch);
            // More is announced until the batch that read every table to its end.
            EXPECT_EQ(iterator->hasMoreFiles(), i + 1 < c.batchSizes.size() || sizes.back() == static_cast<int>(c.limit))
                << "after batch " << i;
        }
        EXPECT_EQ(sizes, c.batchSizes);
        // A last batch that is exactly full, such as 2000 files at a limit of 2000, does not show
        // that the table has ended. One further read comes back empty and turns hasMoreFiles()
        // false; reading again after that stays harmless.
        EXPECT_TRUE(iterator->nextFileBatch().empty());
        EXPECT_FALSE(iterator->hasMoreFiles());
        EXPECT_TRUE(iterator->nextFileBatch().empty());
        EXPECT_EQ(listed, expected); // none skipped, none repeated, live before deleted
    }
}

TEST_F(TLBackupDBIteratorsTest, FolderBatchesSkipEmptyFoldersAndFollowOptions)
{
    const QString dir = s("/src/dir");
    addFolder(manager->directoriesTable(), dir, s("a"));
    addFolder(manager->directoriesTable(), dir, s("hollow"), kEmpty);
    addFolder(manager->directoriesTable(), s("/src"), s("elsewhere"));
    // Other flag bits do not hide a folder: this one has 0x8 and 0x2, "a" has none, and both are
    // listed. Unlike files, folders need no kPresent.
    addFolder(manager->directoriesTable(), dir, s("b"), kPresent | 0x2);
    addFolder(manager->deletedDirectoriesTable(), dir, s("c"), 0x1);
    addFolder(manager->deletedDirectoriesTable(), dir, s("gone-hollow"), 0x1 | kEmpty);
    addFiles(manager->filesTable(), dir, {s("file")});

    struct Case {
        // For folders, 0x8 asks for live ones and 0x4 for deleted ones, next to the two file bits.
        quint32 options;
        QStringList folders;
        QStringList files;
    };
    const std::vector<Case> cases = {
        {0x8, {s("a"), s("b")}, {}},
        {0x4, {s("c")}, {}},
        {0xC, {s("a"), s("b"), s("c")}, {}},
        {0xF, {s("a"), s("b"), s("c")}, {s("file")}},
        {0x2, {}, {s("file")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        TLBackupDBDirectoryIterator iterator(dir, c.options, *manager);
        // With two per batch, the options 0xC need more than one read to return a, b and c, so the
        // loop below also crosses from the live to the deleted folders.
        iterator.setFetchLimit(2);
        EXPECT_TRUE(iterator.hasMoreDirectories());
        EXPECT_TRUE(iterator.hasMoreFiles());
        QStringList folders;
        // The folder side and the file side keep separate positions, so one can be read to its end
        // before the other is started. A side that the options leave out still announces more at
        // first; its loop runs once, gets an empty batch and stops.
        while (iterator.hasMoreDirectories()) {
            const TLFSItemList batch = iterator.nextDirectoryBatch();
            for (const TLFSItemPtr &item : batch)
                EXPECT_NE(dynamic_cast<const TLDirectoryItem *>(item.get()), nullptr);
            folders += namesOf(batch);
        }
        QStringList files;
        while (iterator.hasMoreFiles())
            files += namesOf(iterator.nextFileBatch());
        EXPECT_EQ(folders, c.folders);
        EXPECT_EQ(files, c.files);
    }
}

// The folder does hold a listable file, but the options have neither file bit. The first file
// batch must therefore be empty and also end the file side, or a caller looping on hasMoreFiles()
// would never finish.
TEST_F(TLBackupDBIteratorsTest, FolderOptionsOnlyEndTheFileSideAtOnce)
{
    addFiles(manager->filesTable(), s("/src/dir"), {s("file")});
    TLBackupDBDirectoryIterator iterator(s("/src/dir"), 0x8, *manager);
    iterator.setFetchLimit(2000);
    EXPECT_TRUE(iterator.hasMoreFiles());
    EXPECT_TRUE(iterator.nextFileBatch().empty());
    EXPECT_FALSE(iterator.hasMoreFiles());
}

TEST_F(TLBackupDBIteratorsTest, RowsAddedBetweenBatchesAreListedOnce)
{
    const QString dir = s("/src/dir");
    addFiles(manager->filesTable(), dir, numbered(s("f"), 5));
    TLBackupDBDirectoryIterator iterator(dir, 0x3, *manager);
    iterator.setFetchLimit(3);
    // The first batch is f0000 to f0002. Once f0000 is deleted the remaining rows move up by one,
    // so a read that skipped three rows by count would start at f0004 and lose f0003. The listing
    // has to go on from the last row it returned.
    QStringList listed = namesOf(iterator.nextFileBatch());
    // A row already listed goes away and new ones come, live and deleted.
    ASSERT_TRUE(manager->deleteFSItems(TLFSItemsView(fileItem(s("f0000"), idOf(dir))), manager->filesTable()).ok());
    // The full first batch left the live table unfinished, so a row added to it now is still
    // reached, after f0004 and before the deleted files.
    addFiles(manager->filesTable(), dir, {s("late")});
    addFiles(manager->deletedFilesTable(), dir, {s("deleted")});
    while (iterator.hasMoreFiles())
        listed += namesOf(iterator.nextFileBatch());
    EXPECT_EQ(listed, (QStringList{s("f0000"), s("f0001"), s("f0002"), s("f0003"), s("f0004"), s("late"), s("deleted")}));
}

TEST_F(TLBackupDBIteratorsTest, BatchSizeMustBeSetBeforeTheFirstBatch)
{
    // The limit is 0 until a caller sets it, and both kinds of batch refuse to read with it. Zero
    // is refused as a setting too, since a batch of no rows could not be told from the end of the
    // listing.
    TLBackupDBDirectoryIterator iterator(s("/src/dir"), 0x3, *manager);
    EXPECT_EQ(iterator.fetchLimit(), 0u);
    EXPECT_THROW(iterator.nextFileBatch(), TLException);
    EXPECT_THROW(iterator.nextDirectoryBatch(), TLException);
    EXPECT_THROW(iterator.setFetchLimit(0), TLException);
}

TEST_F(TLBackupDBIteratorsTest, FailedReadEndsThatTableAndIsLogged)
{
    const QString dir = s("/src/dir");
    addFiles(manager->filesTable(), dir, numbered(s("f"), 3));
    addFiles(manager->deletedFilesTable(), dir, numbered(s("d"), 2));
    // The table is dropped behind the manager's back, so the live files can still be read while
    // the read of the deleted ones fails.
    raw->exec(s("DROP TABLE DeletedFiles"));

    testsupport::CaptureLogSink log;
    TLBackupDBDirectoryIterator iterator(dir, 0x3, *manager);
    iterator.setFetchLimit(10);
    // The failure costs neither the three live files already in the batch nor an exception to the
    // caller. The failed table counts as read to its end, so hasMoreFiles() turns false and the
    // caller's loop terminates; the log is where the error shows.
    EXPECT_EQ(namesOf(iterator.nextFileBatch()), numbered(s("f"), 3));
    EXPECT_FALSE(iterator.hasMoreFiles());
    EXPECT_TRUE(log.contains(s("Exception caught.")));

    // The tree walk reads past the failed table too.
    auto enumerator = TLBackupDBFSEnumerator::backupDBFSEnumeratorWithPath(dir, 0x3, *manager);
    EXPECT_EQ(namesOf(enumerator->allObjects()), numbered(s("f"), 3));

    // So does the walk of names, whose read of the folder's tables in one step fails as a whole.
    auto names = TLBackupDBFSEnumerator::fileNamesEnumeratorWithPath(dir, 0x3, *manager);
    quint64 id = 0;
    std::vector<QString> found;
    // The call fills in the folder's id and its file names and returns true, or false when no
    // folder with files is left. Although the combined read fails, the live names must still
    // arrive.
    ASSERT_TRUE(names->nextFolderWithFileNames(&id, &found));
    EXPECT_EQ(id, idOf(dir));
    EXPECT_EQ(QStringList(found.cbegin(), found.cend()), numbered(s("f"), 3));
    EXPECT_FALSE(names->nextFolderWithFileNames(&id, &found));
}

// ---- Tree enumerator ----

class TLBackupDBFSEnumeratorTest : public TLBackupDBIteratorsTest {
protected:
    // /src: files a, b (and one not at the destination), deleted file old;
    //   x/ (live): file x1;  x/y/ (live): file y1
    //   hollow/ (empty): a file that must never be reached
    //   z/ (deleted): deleted file z1
    void SetUp() override
    {
        TLBackupDBIteratorsTest::SetUp();
        addFolder(manager->directoriesTable(), s("/"), s("src"));
        addFiles(manager->filesTable(), s("/"), {s("top")});
        addFolder(manager->directoriesTable(), s("/src"), s("x"));
        addFiles(manager->filesTable(), s("/src"), {s("a")});
        addFolder(manager->directoriesTable(), s("/src"), s("hollow"), kEmpty);
        addFiles(manager->filesTable(), s("/src"), {s("b")});
        addFiles(manager->filesTable(), s("/src"), {s("not-yet")}, 0x2);
        addFiles(manager->deletedFilesTable(), s("/src"), {s("old")}, 0x1 | kPresent);
        addFolder(manager->deletedDirectoriesTable(), s("/src"), s("z"), 0x1);
        addFiles(manager->filesTable(), s("/src/x"), {s("x1")});
        addFolder(manager->directoriesTable(), s("/src/x"), s("y"));
        addFiles(manager->filesTable(), s("/src/x/y"), {s("y1")});
        // Listed only by a walk that starts at /src/hollow itself; from above, the folder's empty
        // mark keeps the walk out.
        addFiles(manager->filesTable(), s("/src/hollow"), {s("unreachable")});
        addFiles(manager->deletedFilesTable(), s("/src/z"), {s("z1")}, 0x1 | kPresent);
    }
};

// A folder's subfolders come first, then its files, and only then does the walk enter the
// subfolders one after another. With 0xF from /src that is x, z, then a, b, old, then y and x1
// from x, y1 from y, and z1 from z.
TEST_F(TLBackupDBFSEnumeratorTest, WalksPreOrderFoldersBeforeFiles)
{
    struct Case {
        const char *root;
        quint32 options;
        QStringList names;
    };
    // The options choose what is returned, not where the walk goes: 0x2 lists no folder yet
    // reaches y1 two levels down, and 0x1 finds z1 inside the deleted folder z.
    const std::vector<Case> cases = {
        {"/src", 0x2, {s("a"), s("b"), s("x1"), s("y1")}},
        {"/src", 0x3, {s("a"), s("b"), s("old"), s("x1"), s("y1"), s("z1")}},
        {"/src", 0x1, {s("old"), s("z1")}},
        {"/src", 0x8, {s("x"), s("y")}},
        {"/src", 0x4, {s("z")}},
        {"/src", 0xF, {s("x"), s("z"), s("a"), s("b"), s("old"), s("y"), s("x1"), s("y1"), s("z1")}},
        {"/", 0xA, {s("src"), s("top"), s("x"), s("a"), s("b"), s("y"), s("x1"), s("y1")}},
        {"/src/x/y", 0xF, {s("y1")}},
        {"/src/hollow", 0xF, {s("unreachable")}},
        {"/nowhere", 0xF, {}},
        {"/src", 0x0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.root) + " options " + std::to_string(c.options));
        auto enumerator = TLBackupDBFSEnumerator::backupDBFSEnumeratorWithPath(s(c.root), c.options, *manager);
        EXPECT_EQ(enumerator->fetchLimit(), 2000u);
        EXPECT_EQ(namesOf(enumerator->allObjects()), c.names);
        EXPECT_EQ(enumerator->nextObject(), nullptr);
    }
}

// A walk of names visits the folders that hold files in the order the walk of items reaches
// them, and answers the same names (a name starting with U+FEFF kept), whole pages or not.
TEST_F(TLBackupDBFSEnumeratorTest, AWalkOfNamesAnswersTheFilesOfTheWalkOfItemsFolderByFolder)
{
    addFiles(manager->filesTable(), s("/src/x"), {QStringLiteral(u"\uFEFFx1"), s("x2"), s("x3")});
    addFiles(manager->deletedFilesTable(), s("/src/x"), {s("gone")}, 0x1 | kPresent);
    using Folders = std::vector<std::pair<quint64, QStringList>>;
    for (const char *root : {"/", "/src", "/src/x/y", "/nowhere"}) {
        for (const quint32 options : {0x1u, 0x2u, 0x3u, 0xBu}) {
            // The three sizes read each folder here in one page, in pages of two and row by row;
            // the result must not depend on where a page ends.
            for (const quint32 fetchLimit : {2000u, 2u, 1u}) {
                SCOPED_TRACE(std::string(root) + " options " + std::to_string(options) + " pages of " +
                             std::to_string(fetchLimit));
                Folders expected;
                TLBackupDBFSEnumerator items(s(root), options, *manager);
                items.setFetchLimit(fetchLimit);
                while (TLFSItemPtr item = items.nextObject()) {
                    if (dynamic_cast<const TLDirectoryItem *>(item.get()))
                        continue;
                    // A new group starts when the parent id changes. This works because the walk
                    // returns a folder's files together, live and then deleted, and folders
                    // without files form no group, as in the walk of names.
                    if (expected.empty() || expected.back().first != item->parentId())
                        expected.emplace_back(item->parentId(), QStringList());
                    expected.back().second.append(item->name());
                }
                Folders seen;
                auto names = TLBackupDBFSEnumerator::fileNamesEnumeratorWithPath(s(root), options, *manager);
                names->setFetchLimit(fetchLimit);
                quint64 id = 0;
                // The vector starts with a stray name to show that the call replaces its contents;
                // if it appended, "left over" would turn up in the first folder.
                std::vector<QString> batch{s("left over")};
                while (names->nextFolderWithFileNames(&id, &batch))
                    seen.emplace_back(id, QStringList(batch.cbegin(), batch.cend()));
                EXPECT_EQ(seen, expected);
                EXPECT_FALSE(names->nextFolderWithFileNames(&id, &batch));
            }
        }
    }
}

TEST_F(TLBackupDBFSEnumeratorTest, ItemsCarryTheirKindAndFolderPath)
{
    TLBackupDBFSEnumerator enumerator(s("/src"), 0xA, *manager);
    QStringList seen;
    while (TLFSItemPtr item = enumerator.nextObject()) {
        const bool folder = dynamic_cast<const TLDirectoryItem *>(item.get()) != nullptr;
        // currentDirectoryPath() is the folder that holds the item just returned. For folder x it
        // is therefore /src, not /src/x.
        seen.append(enumerator.currentDirectoryPath() + (folder ? s(" dir ") : s(" file ")) + item->name());
    }
    EXPECT_EQ(seen, (QStringList{s("/src dir x"), s("/src file a"), s("/src file b"), s("/src/x dir y"),
                                 s("/src/x file x1"), s("/src/x/y file y1")}));
}

TEST_F(TLBackupDBIteratorsTest, TreeWalkAnswersTheOneFileOfAChildFolder)
{
    addFolder(manager->directoriesTable(), s("/start"), s("child"));
    addFiles(manager->filesTable(), s("/start/child"), {s("only")});
    // The start folder has no files, so the first call must go down into child before it can
    // answer, and a single file must not be mistaken for the end of the walk.
    TLBackupDBFSEnumerator enumerator(s("/start"), 0x2, *manager);
    const TLFSItemPtr first = enumerator.nextObject();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name(), s("only"));
    EXPECT_EQ(enumerator.nextObject(), nullptr);
    EXPECT_EQ(enumerator.nextObject(), nullptr);
}

TEST_F(TLBackupDBIteratorsTest, TreeWalkReadsWholeFoldersInPages)
{
    // Later folders are read in pages of 2: 4 and 5 files (a full last page, then a short one).
    addFolder(manager->directoriesTable(), s("/start"), s("four"));
    // A deleted folder may hold rows of both file tables. Being deleted, it is walked after
    // "four", though its name sorts before it.
    addFolder(manager->deletedDirectoriesTable(), s("/start"), s("five"), 0x1);
    addFiles(manager->filesTable(), s("/start/four"), numbered(s("g"), 4));
    addFiles(manager->filesTable(), s("/start/five"), numbered(s("h"), 3));
    addFiles(manager->deletedFilesTable(), s("/start/five"), numbered(s("k"), 2));
    // Whole rows, and only the parent id and name: the pages are the same.
    const quint32 nameOnly = 1u << TLFSItemAttributeName;
    // The second mask has just the name's bit set. The parent id is filled in all the same, while
    // the size, not asked for, stays 0.
    for (const quint32 attributes : {TLFSItemTable::kAllAttributes, nameOnly}) {
        SCOPED_TRACE(attributes);
        TLBackupDBFSEnumerator enumerator(s("/start"), 0x3, *manager, attributes);
        enumerator.setFetchLimit(2);
        const TLFSItemList items = enumerator.allObjects();
        EXPECT_EQ(namesOf(items), numbered(s("g"), 4) + numbered(s("h"), 3) + numbered(s("k"), 2));
        for (const TLFSItemPtr &item : items) {
            EXPECT_EQ(item->parentId(), idOf(item->name().startsWith(u'g') ? s("/start/four") : s("/start/five")));
            const auto &file = dynamic_cast<const TLFileItem &>(*item);
            EXPECT_EQ(file.size(), attributes == nameOnly ? 0u : fileItem(item->name(), 0, kPresent).size());
        }
        EXPECT_THROW(enumerator.setFetchLimit(0), TLException);
    }
}

TEST_F(TLBackupDBIteratorsTest, TreeWalkDoesNotLoopThroughAFolderNamingItsAncestor)
{
    // A damaged row: folder "loop" below /start carries /start's own id as its directory id.
    addFiles(manager->filesTable(), s("/start"), {s("f")});
    // Entering "loop" would read the rows of /start again, find "loop" once more and never end.
    // The walk lists the row but does not enter it, and logs that, so the expected result is
    // "loop" and then "f", each once.
    const std::vector<TLDirectoryItem> bad = {directoryItem(s("loop"), idOf(s("/start")), idOf(s("/start")), 0)};
    ASSERT_TRUE(manager->insertFSItems(bad, manager->directoriesTable()).ok());
    testsupport::CaptureLogSink log;
    TLBackupDBFSEnumerator enumerator(s("/start"), 0xA, *manager);
    EXPECT_EQ(namesOf(enumerator.allObjects()), (QStringList{s("loop"), s("f")}));
    EXPECT_TRUE(log.contains(s("not descending")));
}
