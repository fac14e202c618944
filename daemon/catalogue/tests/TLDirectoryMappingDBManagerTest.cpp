/*
 * Checks how the folder tree gets into its SQLite file and back, and what stays usable when the
 * file fails. The store and load tests follow one path: mappingAt opens or creates the file,
 * folders are added in memory, store writes those still waiting, and a new mapping on the same
 * file calls load, as after a daemon restart. A second connection reads the rows, writes its own
 * or gets in the way, so the disk is judged apart from what the mapping remembers. The last test
 * needs no file and checks how a node becomes column values.
 */
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "daemon/catalogue/TLDirectoryMappingTable.h"
#include "daemon/catalogue/TLDirectoryNode.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/model/base/TLException.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Paths.h"

#include "DirectoryMappingTestSupport.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using catalogue::storage::Column;
using catalogue::storage::ColumnKind;
using catalogue::storage::Database;
using catalogue::storage::TransactionMode;
using mappingtest::cachedIds;
using mappingtest::mappingAt;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

quint64 idOf(const QString &path)
{
    return TLDirectoryMapping::directoryIdForPath(path);
}

// Keeps the nine permission bits and drops the file type, so the result compares directly with
// 0600 or 0700. A path that cannot be read gives -1, which no mode can equal.
int modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 0777);
}

class TLDirectoryMappingDBManagerTest : public testsupport::TempDirTest {
protected:
    QString dbPath(const QString &name = s("DirectoryMapping.db")) const { return tempPath(s("db/") + name); }

    // A second connection to a mapping file, as another process would hold it.
    std::unique_ptr<Database> otherConnection(const QString &path) const
    {
        auto db = std::make_unique<Database>();
        // A function that returns a value cannot use ASSERT, so a failed open is recorded and the
        // connection is still handed back to the caller, who owns it.
        EXPECT_TRUE(db->open(path).ok());
        return db;
    }

    qint64 rowCount(Database &db) const
    {
        const auto result = db.query(s("SELECT COUNT(*) AS Count FROM DirectoryMapping"));
        EXPECT_TRUE(result.ok()) << result.status().toString().toStdString();
        return result.ok() ? result.value().row(0).integer(s("Count")) : -1;
    }

    // Appends a row as an earlier daemon would have, with the row identifier given.
    void insertRow(Database &db, qint64 rowId, const QString &path, const QString &name) const
    {
        // The parent path is the text before the last slash: for "/a/b" the slash is at 2 and the
        // parent is "/a". For "/z" it is at 0, which would leave an empty text, so the root is
        // named outright. The name is passed separately and need not match the path, which lets a
        // test give one id two names.
        const qsizetype slash = path.lastIndexOf(u'/');
        const quint64 id = idOf(path);
        const quint64 parentId = idOf(slash == 0 ? s("/") : path.left(slash));
        const auto inserted = db.execute(
            s("INSERT INTO DirectoryMapping (ROWID, DirectoryIdLo, DirectoryIdHi, DirectoryName, ParentIdLo, ParentIdHi) "
              "VALUES (?, ?, ?, ?, ?, ?)"),
            {rowId, static_cast<quint32>(id), static_cast<quint32>(id >> 32), name, static_cast<quint32>(parentId),
             static_cast<quint32>(parentId >> 32)});
        ASSERT_TRUE(inserted.ok()) << inserted.status().toString().toStdString();
    }
};

} // namespace

TEST_F(TLDirectoryMappingDBManagerTest, NewFileGetsItsTableAndLoadsNothing)
{
    // Listening starts before the mapping is built, so the count of two info lines further down
    // also shows that creating the file logs nothing at that level.
    testsupport::CaptureLogSink log(platform::LogLevel::Info);
    int pauses = 0;
    auto mapping = mappingAt(dbPath(), &pauses);
    EXPECT_EQ(modeOf(dbPath()), 0600);
    EXPECT_EQ(modeOf(tempPath(s("db"))), 0700);

    auto other = otherConnection(dbPath());
    const auto columns = other->columns(s("DirectoryMapping"));
    ASSERT_TRUE(columns.ok());
    EXPECT_EQ(columns.value(), (QList<Column>{{s("ROWID"), ColumnKind::Number},
                                              {s("DirectoryIdLo"), ColumnKind::Number},
                                              {s("DirectoryIdHi"), ColumnKind::Number},
                                              {s("DirectoryName"), ColumnKind::Text},
                                              {s("ParentIdLo"), ColumnKind::Number},
                                              {s("ParentIdHi"), ColumnKind::Number}}));

    EXPECT_TRUE(mapping->load());
    EXPECT_EQ(pauses, 0);
    const QStringList info = log.texts(platform::LogLevel::Info);
    ASSERT_EQ(info.size(), 2) << info.join(u'\n').toStdString();
    EXPECT_TRUE(info.at(0).startsWith(s("Starting to load directory mapping. Date is ")));
    EXPECT_TRUE(info.at(1).startsWith(s("Ending the load directory mapping. Date is ")));
    EXPECT_TRUE(info.at(1).endsWith(s(". Number of records 0")));
    EXPECT_EQ(mapping->pathForDirectoryId(idOf(s("/"))), s("/"));
}

TEST_F(TLDirectoryMappingDBManagerTest, DefaultFileIsInTheDatabaseFolder)
{
    const QString expected = NSCommonTolvaneLocations::tolvanePennantDBFolder() + s("/DirectoryMapping.db");
    EXPECT_EQ(TLDirectoryMappingDBManager::defaultPath(), expected);
    EXPECT_TRUE(expected.startsWith(platform::Paths::rootPrefix()));
    // Built without a path, the mapping opens the default file at once: the file is there with its
    // mode before any folder is added or stored.
    TLDirectoryMapping mapping;
    EXPECT_TRUE(QFileInfo(expected).isFile());
    EXPECT_EQ(modeOf(expected), 0600);
    ASSERT_TRUE(mapping.addDirectoryWithPath(s("/srv")));
    EXPECT_TRUE(mapping.store());
    EXPECT_TRUE(mapping.isPersistent(idOf(s("/srv"))));
}

// Names with quotes and other characters, and ids with the high bit of either half set, are
// stored as unsigned halves and come back unchanged in a later daemon run.
TEST_F(TLDirectoryMappingDBManagerTest, StoredFoldersComeBackAfterARestart)
{
    // Parents come before their subfolders, as a batch needs. The last parts of the paths all
    // differ, because the rows are later looked up by DirectoryName and exactly one must match.
    QStringList paths = {s("/it's"), s("/it's/O'Brien ''quoted''"), s("/it's/Fotos über 100%"), s("/x; DROP TABLE x")};
    // Folders whose ids use the top bit of each half, so a signed reading would show.
    bool highLo = false;
    bool highHi = false;
    // Tries /high0, /high1 and so on until both bits have been seen, and keeps a path only if it
    // brings a bit still missing. That adds two paths, or one if a single id has both bits set.
    for (int i = 0; !(highLo && highHi); ++i) {
        const QString path = s("/high%1").arg(i);
        const quint64 id = idOf(path);
        const bool lo = (id & 0x80000000u) != 0;
        const bool hi = (id >> 63) != 0;
        if ((lo && !highLo) || (hi && !highHi)) {
            paths.append(path);
            highLo = highLo || lo;
            highHi = highHi || hi;
        }
    }

    {
        auto mapping = mappingAt(dbPath());
        ASSERT_TRUE(mapping->addDirectoriesWithPaths(paths));
        EXPECT_EQ(cachedIds(*mapping).size(), static_cast<std::size_t>(paths.size()));
        EXPECT_TRUE(mapping->store());
        EXPECT_TRUE(cachedIds(*mapping).empty());
        for (const QString &path : paths)
            EXPECT_TRUE(mapping->isPersistent(idOf(path))) << path.toStdString();
        // Nothing new: an empty store changes nothing.
        EXPECT_TRUE(mapping->store());
    }

    auto other = otherConnection(dbPath());
    EXPECT_EQ(rowCount(*other), paths.size());
    for (const QString &path : paths) {
        const auto row = other->query(
            s("SELECT DirectoryIdLo, DirectoryIdHi, ParentIdLo, ParentIdHi FROM DirectoryMapping WHERE DirectoryName = ?"),
            {path.mid(path.lastIndexOf(u'/') + 1)});
        ASSERT_TRUE(row.ok());
        ASSERT_EQ(row.value().rowCount(), 1) << path.toStdString();
        const quint64 id = idOf(path);
        // The floor of 1 keeps the leading slash of a top-level folder: "/it's" has its last slash
        // at 0 and yields "/", while a subfolder of it has the slash at 5 and yields "/it's".
        const quint64 parentId = idOf(path.left(std::max<qsizetype>(1, path.lastIndexOf(u'/'))));
        const auto &values = row.value().row(0);
        // Halves are compared as 64-bit numbers, so 0x80000000 must read as 2147483648; a signed
        // 32-bit reading would give -2147483648. Table columns are read under their prefixed
        // names, though the query names them bare.
        EXPECT_EQ(values.integer(s("DirectoryMapping.DirectoryIdLo")), static_cast<qint64>(id & 0xFFFFFFFFu));
        EXPECT_EQ(values.integer(s("DirectoryMapping.DirectoryIdHi")), static_cast<qint64>(id >> 32));
        EXPECT_EQ(values.integer(s("DirectoryMapping.ParentIdLo")), static_cast<qint64>(parentId & 0xFFFFFFFFu));
        EXPECT_EQ(values.integer(s("DirectoryMapping.ParentIdHi")), static_cast<qint64>(parentId >> 32));
    }
    EXPECT_TRUE(other->hasTable(s("DirectoryMapping")).value());

    auto restarted = mappingAt(dbPath());
    EXPECT_TRUE(restarted->load());
    for (const QString &path : paths) {
        EXPECT_EQ(restarted->pathForDirectoryId(idOf(path)), path);
        EXPECT_TRUE(restarted->isPersistent(idOf(path)));
    }
    EXPECT_TRUE(cachedIds(*restarted).empty());
}

// A store that cannot be written keeps the new folders in memory, answering their paths, and the
// next store writes them; the rows of the failed one are rolled back.
TEST_F(TLDirectoryMappingDBManagerTest, RefusedStoreKeepsFoldersForTheNextStore)
{
    // One way to make a store fail: block sets it up through the second connection, unblock
    // removes it, and logged is text that the failure must leave in the log.
    struct Case {
        const char *name;
        std::function<void(Database &)> block;
        std::function<void(Database &)> unblock;
        const char *logged;
    };
    const Case cases[] = {
        {"another connection holds the write lock",
         [](Database &db) { ASSERT_TRUE(db.begin(TransactionMode::Immediate).ok()); },
         [](Database &db) { ASSERT_TRUE(db.rollback().ok()); }, "Begin transaction failed. Reason: "},
        {"an insertion fails after others succeeded",
         [](Database &db) {
             // RAISE(ABORT) undoes the one refused insertion and leaves the transaction open, with
             // earlier insertions still in it. The row count stays at 3 only if the store itself
             // rolls back.
             ASSERT_TRUE(db.execute(s("CREATE TRIGGER refuse BEFORE INSERT ON DirectoryMapping WHEN NEW.DirectoryName = "
                                      "'x' BEGIN SELECT RAISE(ABORT, 'refused'); END"))
                             .ok());
         },
         [](Database &db) { ASSERT_TRUE(db.execute(s("DROP TRIGGER refuse")).ok()); },
         "Insertion in table \"DirectoryMapping\" failed. Reason: "},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dbPath(s("case%1.db").arg(index++));
        auto mapping = mappingAt(path);
        auto other = otherConnection(path);
        ASSERT_TRUE(mapping->addDirectoriesWithPaths({s("/a"), s("/a/b"), s("/c")}));
        ASSERT_TRUE(mapping->store());
        ASSERT_EQ(rowCount(*other), 3);

        const QStringList added = {s("/a/b/x"), s("/d"), s("/d/e"), s("/d/e/f"), s("/g")};
        ASSERT_TRUE(mapping->addDirectoriesWithPaths(added));
        c.block(*other);
        {
            testsupport::CaptureLogSink log;
            EXPECT_FALSE(mapping->store());
            EXPECT_TRUE(log.contains(s(c.logged))) << log.texts(platform::LogLevel::Error).join(u'\n').toStdString();
            EXPECT_TRUE(log.contains(s("Exception caught. Exception name:TLDirectoryMappingDBManagerException reason:")));
        }
        c.unblock(*other);
        EXPECT_EQ(rowCount(*other), 3);
        for (const QString &folder : added) {
            EXPECT_FALSE(mapping->isPersistent(idOf(folder)));
            EXPECT_EQ(mapping->pathForDirectoryId(idOf(folder)), folder);
        }
        // Folders added after the failure go with the next store too.
        ASSERT_TRUE(mapping->addDirectoryWithPath(s("/g/h")));

        EXPECT_TRUE(mapping->store());
        // Three old rows, the five kept from the failed store and "/g/h" make 9; a row lost or
        // written twice would change the sum.
        EXPECT_EQ(rowCount(*other), 3 + added.size() + 1);
        EXPECT_TRUE(cachedIds(*mapping).empty());
        auto restarted = mappingAt(path);
        EXPECT_TRUE(restarted->load());
        for (const QString &folder : added + QStringList{s("/g/h")})
            EXPECT_EQ(restarted->pathForDirectoryId(idOf(folder)), folder);
    }
}

// The load reads 5,000 rows a page in row-identifier order, pausing after each full page; rows
// are taken from any identifier (gaps, other insertion order), and of two rows with one id the
// later row wins.
TEST_F(TLDirectoryMappingDBManagerTest, LoadPagesThroughEveryRowInRowIdOrder)
{
    // Exactly 5,000 rows give a pause because a full page cannot show that it is the last. 4,999
    // rows end on a short first page without one. The last case holds 12,346 rows with its
    // duplicate, read as 5,000, 5,000 and 2,346, so two pauses.
    const struct {
        int rows;
        int pauses;
    } cases[] = {{0, 0}, {4999, 0}, {5000, 1}, {12345, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows);
        const QString path = dbPath(s("rows%1.db").arg(c.rows));
        int pauses = 0;
        auto mapping = mappingAt(path, &pauses);
        auto other = otherConnection(path);
        // One transaction around all insertions; otherwise SQLite would commit after each row,
        // which is slow for thousands of them.
        ASSERT_TRUE(other->begin(TransactionMode::Immediate).ok());
        const bool duplicate = c.rows > 5000;
        if (duplicate) // read last: a larger identifier than any other, inserted first
            insertRow(*other, 10 + 3LL * c.rows + 100, s("/dup"), s("dup"));
        // Counts down so that rows are inserted against the order of their identifiers. With
        // 12,345 rows the identifiers run from 13 to 37,042 in steps of 3, the row named "old"
        // takes 1 and the "dup" row 37,145, which puts the pair on the first and last pages.
        for (int i = c.rows - 1; i >= 0; --i) {
            const qint64 rowId = duplicate && i == 0 ? 1 : 10 + 3LL * i;
            if (duplicate && i == 0)
                insertRow(*other, rowId, s("/dup"), s("old"));
            else
                insertRow(*other, rowId, s("/p%1").arg(i), s("p%1").arg(i));
        }
        ASSERT_TRUE(other->commit().ok());

        testsupport::CaptureLogSink log(platform::LogLevel::Info);
        EXPECT_TRUE(mapping->load());
        EXPECT_EQ(pauses, c.pauses);
        const QStringList info = log.texts(platform::LogLevel::Info);
        ASSERT_FALSE(info.isEmpty());
        EXPECT_TRUE(info.last().endsWith(s(". Number of records %1").arg(c.rows + (duplicate ? 1 : 0))));
        for (int i = duplicate ? 1 : 0; i < c.rows; ++i) {
            const QString folder = s("/p%1").arg(i);
            ASSERT_EQ(mapping->pathForDirectoryId(idOf(folder)), folder);
        }
        if (duplicate) {
            // Paths are put together from node names, so if the earlier row had won this would
            // answer "/old".
            EXPECT_EQ(mapping->pathForDirectoryId(idOf(s("/dup"))), s("/dup"));
        }
        // Every folder here is directly below the root. In the duplicate case 12,344 numbered
        // folders and one for the pair make 12,345, so the replaced node must not stay behind as a
        // child.
        EXPECT_EQ(mapping->rootNode()->childrenCount(), c.rows);
    }
}

// Rows whose parent row is missing: every other folder is linked, and the load reports it.
TEST_F(TLDirectoryMappingDBManagerTest, LoadWithAMissingParentRowLinksTheRest)
{
    auto mapping = mappingAt(dbPath());
    {
        // The mapping is built first because that creates the table. "/gone/c/d" is inserted
        // before its parent "/gone/c", so linking cannot lean on row order.
        auto other = otherConnection(dbPath());
        qint64 rowId = 1;
        for (const char *path : {"/gone/c/d", "/a", "/gone/c", "/a/b", "/z"})
            insertRow(*other, rowId++, s(path), s(path).mid(s(path).lastIndexOf(u'/') + 1));
    }
    testsupport::CaptureLogSink log;
    EXPECT_FALSE(mapping->load());
    // Counts the folder whose parent is unknown, "/gone/c"; "/gone/c/d" has its parent row and is
    // out of reach just because that parent is.
    EXPECT_TRUE(log.contains(s("Linking the directory mapping left 1 folders without a known parent")));
    for (const char *path : {"/a", "/a/b", "/z"})
        EXPECT_EQ(mapping->pathForDirectoryId(idOf(s(path))), s(path));
    EXPECT_TRUE(mapping->pathForDirectoryId(idOf(s("/gone/c"))).isNull());
    EXPECT_TRUE(mapping->pathForDirectoryId(idOf(s("/gone/c/d"))).isNull());
    EXPECT_TRUE(mapping->isPersistent(idOf(s("/gone/c"))));
    // The scan that meets the folder again links the orphans below it.
    ASSERT_TRUE(mapping->addDirectoryWithPath(s("/gone")));
    // The orphans stayed in the pool after the load, so linking again places them without reading
    // the file, and returns true as none is left.
    EXPECT_TRUE(mapping->collapseNodePool());
    EXPECT_EQ(mapping->pathForDirectoryId(idOf(s("/gone/c/d"))), s("/gone/c/d"));
}

TEST_F(TLDirectoryMappingDBManagerTest, UnusableDatabaseLeavesTheTreeInMemory)
{
    // A folder where the file should be: nothing can be opened.
    ASSERT_TRUE(QDir().mkpath(dbPath()));
    testsupport::CaptureLogSink log;
    auto mapping = mappingAt(dbPath());
    // Building the mapping on an unusable path logs the failure and still gives a working object,
    // which is why the sink exists before it.
    EXPECT_TRUE(log.contains(s("Cannot open the directory mapping database at path ")));
    EXPECT_FALSE(mapping->load());
    EXPECT_TRUE(log.contains(s("Begin transaction. Reason: ")));
    ASSERT_TRUE(mapping->addDirectoriesWithPaths({s("/a"), s("/a/b")}));
    EXPECT_FALSE(mapping->store());
    EXPECT_EQ(mapping->pathForDirectoryId(idOf(s("/a/b"))), s("/a/b"));
    EXPECT_EQ(cachedIds(*mapping).size(), 2u);

    // A file whose table went missing: the load fails at its first page and links nothing.
    log.clear();
    const QString path = dbPath(s("other.db"));
    auto second = mappingAt(path);
    {
        // The table has to go after the mapping is built, since building creates it. The
        // transaction can then begin, and the first select is what fails.
        auto other = otherConnection(path);
        ASSERT_TRUE(other->dropTable(s("DirectoryMapping")).ok());
    }
    EXPECT_FALSE(second->load());
    // The log was cleared in between, so these texts cannot come from the first half of the test.
    EXPECT_TRUE(log.contains(s("Selection in table \"DirectoryMapping\" failed. Reason: ")));
    EXPECT_TRUE(log.contains(s("Exception caught. Exception name:TLDirectoryMappingDBManagerException")));
    EXPECT_EQ(second->rootNode()->childrenCount(), 0);
}

TEST(TLDirectoryMappingTableTest, RowsAndNodes)
{
    const auto table = TLDirectoryMappingTable::tableWithName(s("DirectoryMapping"));
    EXPECT_EQ(table->prefixedColumns(),
              (QStringList{s("DirectoryMapping.DirectoryIdLo"), s("DirectoryMapping.DirectoryIdHi"),
                           s("DirectoryMapping.DirectoryName"), s("DirectoryMapping.ParentIdLo"),
                           s("DirectoryMapping.ParentIdHi")}));
    auto node = TLDirectoryNode::directoryNode();
    // The low half of 0xFEDCBA9876543210 is 0x76543210 and the high half 0xFEDCBA98. The parent's
    // low half, 0xFFFFFFFF, would turn into -1 if it were read as signed.
    node->setDirectoryId(0xFEDCBA9876543210ULL);
    node->setParentId(0x80000001FFFFFFFFULL);
    node->setDirectoryName(s("it's"));
    const QVariantList values = table->valuesForRow(node.get());
    EXPECT_EQ(values, (QVariantList{QVariant::fromValue(0x76543210u), QVariant::fromValue(0xFEDCBA98u), s("it's"),
                                    QVariant::fromValue(0xFFFFFFFFu), QVariant::fromValue(0x80000001u)}));
    EXPECT_THROW(table->valuesForRow(nullptr), TLException);
}
