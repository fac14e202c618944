/*
 * Checks how catalogue records are turned into database rows and back. The first group works on
 * the table objects alone: bit sets choose columns, items supply values in the same order, and an
 * older column list is compared with the wanted one. The second group sends those columns and
 * values through a real SQLite file and rebuilds the records from the rows. Column lists and value
 * lists are matched by position, so a change in the order of one has to be made in the other.
 */
#include "daemon/catalogue/TLBackupPlanStatisticsTable.h"
#include "daemon/catalogue/TLDirectoryItemTable.h"
#include "daemon/catalogue/TLFailedTransfersTable.h"
#include "daemon/catalogue/TLFileItemTable.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Identifiers.h"

#include <QTimeZone>

#include "CatalogueTestSupport.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

using namespace cataloguetest;
using catalogue::storage::ColumnKind;
using catalogue::storage::Database;
using catalogue::storage::Result;
using catalogue::storage::ResultSet;

namespace {

// The order matters: value lists are read by index against it, for example 2 for Name and 10 and
// 11 for the halves of the size.
const QStringList kFileColumns = {s("ParentIdLo"),    s("ParentIdHi"),       s("Name"),        s("POSIXPermissions"),
                                  s("OwnerUID"),      s("OwnerGID"),         s("BackupFlags"), s("SpotlightComments"),
                                  s("MacAttributes"), s("LastModifiedDate"), s("SizeLo"),      s("SizeHi"),
                                  s("ResForkSizeLo"), s("ResForkSizeHi"),    s("FileType"),    s("CreatorCode")};

// Gives a null pointer for an unknown type, which the type test relies on.
std::unique_ptr<TLFileItemTable> files(const char *type = "Backup")
{
    return TLFileItemTable::tableWithName(s("Files"), s(type));
}

std::unique_ptr<TLDirectoryItemTable> directories()
{
    return TLDirectoryItemTable::tableWithName(s("Directories"), s("Backup"));
}

} // namespace

TEST(TLFSItemTableTest, ColumnsForAttributeSets)
{
    const auto fileTable = files();
    const auto directoryTable = directories();
    struct Case {
        const TLFSItemTable *table;
        quint32 attributes;
        QStringList columns;
    };
    const QStringList directoryColumns = {s("ParentIdLo"),    s("ParentIdHi"),       s("Name"),         s("POSIXPermissions"),
                                          s("OwnerUID"),      s("OwnerGID"),         s("BackupFlags"),  s("SpotlightComments"),
                                          s("MacAttributes"), s("LastModifiedDate"), s("DirectoryIdLo"), s("DirectoryIdHi")};
    // Bit n of a set selects attribute n, and bits without a column in the given table are
    // dropped. 0x1805 has bits 0, 2, 11 and 12, hence ParentIdLo, Name, SizeLo and SizeHi; 0x80480
    // has bits 7, 10 and 19, hence BackupFlags, LastModifiedDate and DirectoryIdHi.
    const Case cases[] = {
        {fileTable.get(), 0, {}},
        {fileTable.get(), 0xFFFFFFFF, kFileColumns},
        {fileTable.get(), 0x8, {}},      // the path is never stored
        {fileTable.get(), 0x20000, {}},  // nor the checksum
        {fileTable.get(), 0xC0000, {}},  // a file has no directory id
        {fileTable.get(), 0x1805, {s("ParentIdLo"), s("Name"), s("SizeLo"), s("SizeHi")}},
        {directoryTable.get(), 0xFFFFFFFF, directoryColumns},
        {directoryTable.get(), 0x1F800, {}}, // sizes, type and creator belong to files
        {directoryTable.get(), 0x80480, {s("BackupFlags"), s("LastModifiedDate"), s("DirectoryIdHi")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        // Twice: the second answer comes from the cache.
        EXPECT_EQ(c.table->columnsForFSItemAttributes(c.attributes), c.columns);
        EXPECT_EQ(c.table->columnsForFSItemAttributes(c.attributes), c.columns);
        const QList<ColumnKind> kinds = c.table->dataTypesForFSItemAttributes(c.attributes);
        // Fatal, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(kinds.size(), c.columns.size());
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            const bool text = c.columns.at(i) == u"Name" || c.columns.at(i) == u"SpotlightComments";
            EXPECT_EQ(kinds.at(i), text ? ColumnKind::Text : ColumnKind::Number) << c.columns.at(i).toStdString();
        }
    }
    // Attribute 17 has a name although no table stores it, which is why 0x20000 gives an empty
    // list above. The last attribute is 19, so 20 gives a null string.
    EXPECT_EQ(TLFSItemTable::columnForFSItemAttribute(17), s("Checksum"));
    EXPECT_TRUE(TLFSItemTable::columnForFSItemAttribute(20).isNull());
}

TEST(TLFSItemTableTest, TypesAreComparedExactlyAndGiveIndexLists)
{
    // Differs from the accepted "Aux" in letter case alone.
    EXPECT_EQ(files("aux"), nullptr);
    EXPECT_EQ(TLDirectoryItemTable::tableWithName(s("X"), s("Other")), nullptr);
    for (const char *type : {"Backup", "Aux", "Deleted"}) {
        const auto table = files(type);
        ASSERT_NE(table, nullptr) << type;
        EXPECT_TRUE(table->uniqueIndexColumns().isEmpty());
        EXPECT_EQ(table->nonuniqueIndexColumns(), (QStringList{s("ParentIdLo"), s("ParentIdHi"), s("Name")}));
        EXPECT_EQ(table->compositeIndexColumns(), (QStringList{s("ParentIdLo"), s("ParentIdHi"), s("Name")}));
    }
}

TEST(TLFSItemTableTest, ValuesFollowTheChangedColumnFlags)
{
    const auto table = files();
    TLFileItem item = fileItem(s("it's"), 0xFFFFFFFF00000001ULL, 0x2, 3);
    // The 64-bit parent id is split in two columns: 0xFFFFFFFF00000001 gives 1 for the low half
    // and 0xFFFFFFFF for the high half. The size is split the same way, with 17 low and 3 high.
    const QVariantList all = table->allValuesForRow(item);
    ASSERT_EQ(all.size(), kFileColumns.size());
    EXPECT_EQ(all.at(0).toULongLong(), 1u);
    EXPECT_EQ(all.at(1).toULongLong(), 0xFFFFFFFFu);
    EXPECT_EQ(all.at(2).toString(), s("it's")); // bound as it is: no doubled quote
    EXPECT_FALSE(all.at(7).isValid());           // no comments: null
    EXPECT_DOUBLE_EQ(all.at(9).toDouble(), item.lastModifiedDate());
    EXPECT_EQ(all.at(10).toULongLong(), 17u);
    EXPECT_EQ(all.at(11).toULongLong(), 3u);

    // Bits 7 and 12 have file columns; bit 3, the path, and bit 18, the folder id, have none and
    // must not leave a gap in either list.
    item.setUpdateFlags(0x80 | 0x1000 | 0x8 | 0x40000); // flags, size high half, path, a folder's id
    EXPECT_EQ(table->columnsForRow(item), (QStringList{s("BackupFlags"), s("SizeHi")}));
    EXPECT_EQ(table->valuesForRow(item), (QVariantList{QVariant(0x2u), QVariant(3u)}));

    // A folder given to a file table is the caller's error.
    const TLDirectoryItem folder = directoryItem(s("f"), 1, 2);
    EXPECT_THROW(table->allValuesForRow(folder), TLException);
}

TEST(TLFSItemTableTest, StructureDifferenceForAnOlderTable)
{
    const auto table = files();
    // Imitates what an existing table reports, with ROWID in front. ROWID is not among the wanted
    // columns, yet it must not end up in the list to drop.
    QStringList present = {s("ROWID")};
    QList<ColumnKind> kinds = {ColumnKind::Number};
    for (const QString &column : kFileColumns) {
        if (column == u"MacAttributes")
            continue;
        present.append(column == u"Name" ? s("name") : column); // SQL names ignore letter case
        // Number is given even for the text columns. The expected lists show that a differing kind
        // alone neither adds nor drops a column.
        kinds.append(ColumnKind::Number);
    }
    present.append(s("Obsolete"));
    kinds.append(ColumnKind::Text);

    QStringList toAdd, toDrop;
    QList<ColumnKind> kindsToAdd;
    table->updateStructInfo(present, kinds, &toAdd, &kindsToAdd, &toDrop);
    EXPECT_EQ(toAdd, QStringList{s("MacAttributes")});
    EXPECT_EQ(kindsToAdd, QList<ColumnKind>{ColumnKind::Number});
    EXPECT_EQ(toDrop, QStringList{s("Obsolete")});

    // A modification date gets a number when its column is added; other columns such as
    // MacAttributes start as null.
    EXPECT_EQ(TLFSItemTable::defaultColumnValue(s("LastModifiedDate")), QVariant(0.0));
    EXPECT_FALSE(TLFSItemTable::defaultColumnValue(s("MacAttributes")).isValid());
}

class TLFSItemTableRowTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(db.open(tempPath(s("rows.db"))).ok());
    }

    ResultSet rowsOf(const QString &sql)
    {
        Result<ResultSet> rows = db.query(sql);
        // Not an ASSERT, since a fatal assertion can stand only in a function that returns void.
        EXPECT_TRUE(rows.ok()) << rows.status().toString().toStdString();
        return rows.value();
    }

    Database db;
};

TEST_F(TLFSItemTableRowTest, ItemsSurviveARealRow)
{
    const auto fileTable = files();
    const auto directoryTable = directories();
    ASSERT_TRUE(db.createTable(s("Files"), fileTable->columnDefinitions()).ok());
    ASSERT_TRUE(db.createTable(s("Directories"), directoryTable->columnDefinitions()).ok());

    // The quotes and the statement text would break or alter an SQL string put together by hand,
    // so this name passes only if values are bound.
    TLFileItem file = fileItem(s("50% of 'it' \"quoted\"; DROP TABLE Files"), 0xFFFFFFFF00000001ULL, 0x1FF, 7);
    file.setSpotlightComments(s("comment's"));
    // SQLite integers are signed 64-bit numbers, so this size and the folder ids below, with their
    // top bit set, survive only as two 32-bit halves. 0xFEDCBA9876543210 becomes 0xFEDCBA98 and
    // 0x76543210.
    file.setSize(0xFFFFFFFFFFFFFFFFULL);
    TLDirectoryItem folder = directoryItem(s("Dossier é"), 0x8000000000000000ULL, 0xFEDCBA9876543210ULL, 0x40);
    ASSERT_TRUE(db.insert(s("Files"), fileTable->columns(), fileTable->allValuesForRow(file)).ok());
    ASSERT_TRUE(db.insert(s("Directories"), directoryTable->columns(), directoryTable->allValuesForRow(folder)).ok());

    const ResultSet fileRows = rowsOf(s("SELECT * FROM Files"));
    ASSERT_EQ(fileRows.rowCount(), 1);
    // The same row is read through the general and the typed call, and both have to give the same
    // file.
    expectSameFile(file, fileTable->fsItemWithRow(fileRows.row(0)).get());
    const TLFileItem typed = fileTable->fileItemWithRow(fileRows.row(0));
    expectSameFile(file, &typed);

    const ResultSet directoryRows = rowsOf(s("SELECT * FROM Directories"));
    ASSERT_EQ(directoryRows.rowCount(), 1);
    expectSameDirectory(folder, directoryTable->fsItemWithRow(directoryRows.row(0)).get());
}

TEST_F(TLFSItemTableRowTest, NarrowReadsKeepDefaultsButStillReadSizes)
{
    const auto table = files();
    ASSERT_TRUE(db.createTable(s("Files"), table->columnDefinitions()).ok());
    const TLFileItem file = fileItem(s("a"), 0x0000000500000009ULL, 0x2, 2);
    ASSERT_TRUE(db.insert(s("Files"), table->columns(), table->allValuesForRow(file)).ok());

    // Only the low parent half and the sizes were selected; the set asks for the name as well.
    const ResultSet rows = rowsOf(s("SELECT Files.ParentIdLo, Files.SizeLo, Files.SizeHi FROM Files"));
    // The set 0x1 | 0x4 asks for ParentIdLo and Name. The high parent half is neither asked for
    // nor selected, so 0x0000000500000009 comes back as 9; the name is asked for but absent from
    // the row and stays null. The size is read although its bits are not in the set.
    const TLFileItem item = table->fileItemWithRow(rows.row(0), 0x1 | 0x4);
    EXPECT_EQ(item.parentId(), 9u);
    EXPECT_TRUE(item.name().isNull());
    EXPECT_EQ(item.size(), file.size());
    EXPECT_EQ(item.resForkSize(), 0u);
    EXPECT_EQ(item.fileType(), 0u);
}

TEST_F(TLFSItemTableRowTest, StatisticsRowRoundTrips)
{
    const TLBackupPlanStatisticsTable table(s("Statistics"));
    ASSERT_TRUE(db.createTable(s("Statistics"), TLBackupPlanStatisticsTable::columnDefinitions()).ok());

    // One second of slack keeps rounding in the stored number from failing the comparison.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const QVariantList fresh = table.valuesForRow(TLBackupPlanProperties());
    EXPECT_GE(fresh.at(0).toDouble(), platform::secondsSinceReferenceDate(before)); // no time: now

    TLBackupPlanProperties stored;
    // The half second checks that fractions survive, and 500 ms is exact in binary.
    stored.setLastUpdateTime(QDateTime(QDate(2024, 2, 29), QTime(12, 30, 15, 500), Qt::UTC));
    // Above 2147483647, so it would turn negative in a signed 32-bit field. The byte count below
    // needs more than 32 bits.
    stored.setStoredFilesCount(4000000000u);
    stored.setStoredFilesBytes(0x123456789ABCULL);
    ASSERT_TRUE(db.insert(s("Statistics"), TLBackupPlanStatisticsTable::columns(), table.valuesForRow(stored)).ok());

    TLBackupPlanProperties loaded;
    table.setupStatistics(loaded, rowsOf(s("SELECT * FROM Statistics")).row(0));
    EXPECT_EQ(loaded.lastUpdateTime(), stored.lastUpdateTime());
    EXPECT_EQ(loaded.storedFilesCount(), stored.storedFilesCount());
    EXPECT_EQ(loaded.storedFilesBytes(), stored.storedFilesBytes());
}

TEST_F(TLFSItemTableRowTest, FailedTransferRowRoundTrips)
{
    const TLFailedTransfersTable table(s("FailedTransfers"));
    ASSERT_TRUE(db.createTable(s("FailedTransfers"), TLFailedTransfersTable::columnDefinitions()).ok());

    TLErrorInfo withPath = TLErrorInfo::errorInfoWithPath(s("/Users/o'brien/100% <done>.txt"), s("Copy of %@ failed"), s("x'y"));
    // The path goes into a column of its own and is taken out of the record text; errInfoWithRow
    // puts the two together again.
    const QVariantList values = table.valuesForRow(withPath);
    EXPECT_EQ(withPath.path(), s("/Users/o'brien/100% <done>.txt")); // the record is left as it was
    EXPECT_EQ(values.at(0).toString(), withPath.path());
    EXPECT_FALSE(values.at(1).toString().contains(s("o'brien"))); // the path is not in the record text
    ASSERT_TRUE(db.insert(s("FailedTransfers"), TLFailedTransfersTable::columns(), values).ok());

    const TLErrorInfo withoutPath = TLErrorInfo::errorInfoWithMessage(s("No path"));
    const QVariantList pathless = table.valuesForRow(withoutPath);
    // A missing path is stored as null, not as text.
    EXPECT_FALSE(pathless.at(0).isValid());
    ASSERT_TRUE(db.insert(s("FailedTransfers"), TLFailedTransfersTable::columns(), pathless).ok());

    const ResultSet rows = rowsOf(s("SELECT * FROM FailedTransfers ORDER BY ROWID"));
    const TLErrorInfo read = table.errInfoWithRow(rows.row(0));
    EXPECT_EQ(read.path(), withPath.path());
    EXPECT_EQ(read.message(), withPath.message());
    EXPECT_EQ(read.args(), withPath.args());
    // Compared in whole seconds, so a fraction lost in the stored form is not a failure.
    EXPECT_EQ(read.timestamp().toSecsSinceEpoch(), withPath.timestamp().toSecsSinceEpoch());
    EXPECT_TRUE(table.errInfoWithRow(rows.row(1)).path().isEmpty());

    // Cuts the property list off in the middle. Without a WHERE clause both rows are damaged, and
    // the first one is read.
    ASSERT_TRUE(db.execute(s("UPDATE FailedTransfers SET ErrInfo = '<plist><dict><key>'")).ok());
    const ResultSet broken = rowsOf(s("SELECT * FROM FailedTransfers ORDER BY ROWID"));
    try {
        table.errInfoWithRow(broken.row(0));
        FAIL() << "a damaged record must raise";
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), kTLFailedTransfersTableException);
        EXPECT_TRUE(e.reason().startsWith(s("Property list deserialization failed. Reason: ")));
    }
}
