/*
 * Exercises the Database calls that create, change and list tables, columns and indexes. SetUp()
 * opens a database file without making tables; each test builds its own schema and reads it back
 * through columnsOf(), tables(), indexes() and rows(), which record a failed call as a test
 * failure. Plain SQL is used beside the layer's calls, to make or drop tables without its
 * knowledge and to look at what is stored. Many tests also check that a refused change leaves the
 * schema and the rows as they were.
 */
#include "daemon/catalogue/storage/Database.h"

#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace catalogue::storage;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

namespace catalogue::storage {

// Found by argument-dependent lookup, so failures show the columns.
void PrintTo(const Column &column, std::ostream *os)
{
    *os << column.name.toStdString() << ':' << columnkind::storedName(column.kind).toStdString();
}

} // namespace catalogue::storage

class DatabaseSchemaTest : public testsupport::TempDirTest {
protected:
    // Creates no tables, so a test can expect tables() to list exactly what it made itself.
    void SetUp() override
    {
        TempDirTest::SetUp();
        _path = tempPath(s("catalogue.db"));
        const Status status = db.open(_path);
        ASSERT_TRUE(status.ok()) << status.toString().toStdString();
    }

    // Closes the connection and opens the same file again, so that what is read afterwards comes
    // from the file and not from the earlier connection. A failed ASSERT leaves only this
    // function; the calling test goes on.
    void reopen()
    {
        db.close();
        ASSERT_TRUE(db.open(_path).ok());
    }

    QList<Column> columnsOf(const QString &table)
    {
        Result<QList<Column>> answer = db.columns(table);
        EXPECT_TRUE(answer.ok()) << answer.status().toString().toStdString();
        return answer.value();
    }

    QStringList tables()
    {
        Result<QStringList> answer = db.tableNames();
        EXPECT_TRUE(answer.ok()) << answer.status().toString().toStdString();
        return answer.value();
    }

    QStringList indexes(const QString &table)
    {
        Result<QStringList> answer = db.indexNames(table);
        EXPECT_TRUE(answer.ok()) << answer.status().toString().toStdString();
        return answer.value();
    }

    // Gives each row as a bare list of values in SELECT order, so that a whole result can be
    // compared at once. A null appears as an invalid QVariant.
    QList<QVariantList> rows(const QString &sql)
    {
        Result<ResultSet> answer = db.query(sql);
        EXPECT_TRUE(answer.ok()) << answer.status().toString().toStdString();
        QList<QVariantList> values;
        for (const ResultRow &row : answer.value())
            values.append(row.values());
        return values;
    }

    Database db;

private:
    QString _path;
};

TEST_F(DatabaseSchemaTest, CreatedTableListsRowIdAndRecordedKindsAcrossReopen)
{
    // One column of each kind, so that a kind lost or mixed up on reopening shows.
    const QList<Column> declared = {{s("Name"), ColumnKind::Text}, {s("SizeLo"), ColumnKind::Number}, {s("Password"), ColumnKind::Bytes}};
    ASSERT_TRUE(db.createTable(s("Files"), declared).ok());
    ASSERT_TRUE(db.createTable(s("Directories"), {{s("Name"), ColumnKind::Text}}).ok());

    // createTable() puts a ROWID column of kind Number before the declared ones.
    const QList<Column> expected = QList<Column>{{s("ROWID"), ColumnKind::Number}} + declared;
    // The first pass checks the connection that created the tables, the second the reopened file,
    // which shows that the recorded kinds are stored in the database.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(tables(), (QStringList{s("Directories"), s("Files")})); // the registry stays hidden
        EXPECT_EQ(columnsOf(s("Files")), expected);
        Result<bool> found = db.hasTable(s("files")); // SQL names ignore letter case
        ASSERT_TRUE(found.ok());
        EXPECT_TRUE(found.value());
        reopen();
    }

    // The second definition differs from the first, so the check below would notice if it had
    // replaced the table or its recorded kinds.
    const Status again = db.createTable(s("Files"), {{s("Other"), ColumnKind::Text}});
    EXPECT_FALSE(again.ok());
    EXPECT_TRUE(again.message().contains(s("already exists"))) << again.message().toStdString();
    EXPECT_EQ(columnsOf(s("Files")), expected);

    // Asking whether a table exists succeeds with false when it does not, while asking for its
    // columns is a failure.
    Result<bool> missing = db.hasTable(s("Statistics"));
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value());
    Result<QList<Column>> none = db.columns(s("Statistics"));
    EXPECT_FALSE(none.ok()); // a failure, not an empty list
    EXPECT_TRUE(none.status().message().contains(s("no such table")));
}

TEST_F(DatabaseSchemaTest, TablesMadeByOtherMeansTakeKindsFromDeclaredTypes)
{
    // With no recorded kinds the declared types decide, along the lines of SQLite's type affinity:
    // VARCHAR(10) counts as text because it contains CHAR, NUMERIC and REAL as numbers, and E,
    // which has no type, as bytes. ROWID is not listed because the statement does not declare it.
    ASSERT_TRUE(db.execute(s("CREATE TABLE Old (A INTEGER, B TEXT, C REAL, D BLOB, E, F VARCHAR(10), G NUMERIC)")).ok());
    EXPECT_EQ(columnsOf(s("Old")), (QList<Column>{{s("A"), ColumnKind::Number},
                                                  {s("B"), ColumnKind::Text},
                                                  {s("C"), ColumnKind::Number},
                                                  {s("D"), ColumnKind::Bytes},
                                                  {s("E"), ColumnKind::Bytes},
                                                  {s("F"), ColumnKind::Text},
                                                  {s("G"), ColumnKind::Number}}));

    // Kinds of a table dropped behind the layer's back do not stick to a new table of that name.
    ASSERT_TRUE(db.createTable(s("Files"), {{s("Name"), ColumnKind::Bytes}}).ok());
    // The drop goes through plain SQL, so dropTable() has no chance to forget that Name was
    // recorded as Bytes. The new table has to show Text all the same.
    ASSERT_TRUE(db.execute(s("DROP TABLE Files")).ok());
    ASSERT_TRUE(db.createTable(s("Files"), {{s("Name"), ColumnKind::Text}}).ok());
    EXPECT_EQ(columnsOf(s("Files")), (QList<Column>{{s("ROWID"), ColumnKind::Number}, {s("Name"), ColumnKind::Text}}));
    // Now the other way round: the layer drops the table and plain SQL makes the new one. Its kind
    // has to come from the declared BLOB and not from the Text recorded earlier.
    ASSERT_TRUE(db.dropTable(s("Files")).ok());
    ASSERT_TRUE(db.execute(s("CREATE TABLE Files (Name BLOB)")).ok());
    EXPECT_EQ(columnsOf(s("Files")), (QList<Column>{{s("Name"), ColumnKind::Bytes}}));
}

TEST_F(DatabaseSchemaTest, AddAndDropColumnKeepRowsAndTheIndexesThatStillApply)
{
    ASSERT_TRUE(db.createTable(s("Files"), {{s("ParentIdLo"), ColumnKind::Number}, {s("Name"), ColumnKind::Text}, {s("Obsolete"), ColumnKind::Text}}).ok());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(db.insert(s("Files"), {s("ParentIdLo"), s("Name"), s("Obsolete")}, {i, s("n%1").arg(i), s("old")}).ok());
    ASSERT_TRUE(db.deleteRow(s("Files"), 2).ok()); // row identifiers 1 and 3 remain
    // Two of the four indexes use Obsolete, alone or together with Name, and have to go when that
    // column is dropped. The other two do not mention it and must remain.
    ASSERT_TRUE(db.createColumnIndex(s("Files"), s("Name"), IndexKind::Plain).ok());
    ASSERT_TRUE(db.createColumnIndex(s("Files"), s("Obsolete"), IndexKind::Plain).ok());
    ASSERT_TRUE(db.createIndex(s("Files_Composite_IDX"), s("Files"), {s("ParentIdLo"), s("Name")}, IndexKind::Plain).ok());
    ASSERT_TRUE(db.createIndex(s("Files_Mixed_IDX"), s("Files"), {s("Obsolete"), s("Name")}, IndexKind::Plain).ok());

    ASSERT_TRUE(db.addColumn(s("Files"), {s("LastModifiedDate"), ColumnKind::Number}).ok());
    ASSERT_TRUE(db.dropColumn(s("Files"), s("Obsolete")).ok());

    EXPECT_EQ(columnsOf(s("Files")), (QList<Column>{{s("ROWID"), ColumnKind::Number},
                                                    {s("ParentIdLo"), ColumnKind::Number},
                                                    {s("Name"), ColumnKind::Text},
                                                    {s("LastModifiedDate"), ColumnKind::Number}}));
    // The rows keep identifiers 1 and 3 with the gap between them, and the added column is null in
    // rows that were there before it.
    EXPECT_EQ(rows(s("SELECT * FROM Files ORDER BY ROWID")),
              (QList<QVariantList>{{1, 0, s("n0"), QVariant()}, {3, 2, s("n2"), QVariant()}}));
    EXPECT_EQ(indexes(s("Files")), (QStringList{s("Files_Composite_IDX"), s("Files_Name_IDX")}));

    // The kinds follow a column that is dropped and added again with another kind.
    ASSERT_TRUE(db.addColumn(s("Files"), {s("Obsolete"), ColumnKind::Bytes}).ok());
    // Obsolete was Text before it was dropped. A kind left behind in the records would show up
    // here in place of Bytes.
    EXPECT_EQ(columnsOf(s("Files")).last(), (Column{s("Obsolete"), ColumnKind::Bytes}));

    // ROWID can be neither dropped nor added, in any letter case: lower case is tried here and
    // upper case below.
    const Status rowId = db.dropColumn(s("Files"), s("rowid"));
    EXPECT_EQ(rowId.code(), SQLITE_MISUSE);
    EXPECT_FALSE(db.dropColumn(s("Files"), s("Missing")).ok());
    EXPECT_EQ(db.addColumn(s("Files"), {s("ROWID"), ColumnKind::Number}).code(), SQLITE_MISUSE);
    EXPECT_FALSE(db.addColumn(s("Files"), {s("Name"), ColumnKind::Text}).ok()); // already there
    EXPECT_FALSE(db.addColumn(s("Nowhere"), {s("Name"), ColumnKind::Text}).ok());
    // The refused calls above must not have touched the rows, and identifiers 1 and 3 are still
    // the same.
    EXPECT_EQ(rows(s("SELECT ROWID, Name FROM Files ORDER BY ROWID")), (QList<QVariantList>{{1, s("n0")}, {3, s("n2")}}));
}

TEST_F(DatabaseSchemaTest, DropColumnWorksOnTablesMadeByOtherMeans)
{
    // The table has no declared ROWID and no recorded kinds, so dropColumn() has to manage without
    // either.
    ASSERT_TRUE(db.execute(s("CREATE TABLE Old (Name TEXT, Extra TEXT)")).ok());
    ASSERT_TRUE(db.execute(s("INSERT INTO Old (Name, Extra) VALUES ('a', 'x'), ('b', 'y')")).ok());
    ASSERT_TRUE(db.dropColumn(s("Old"), s("Extra")).ok());
    // rowid is asked for by name because * does not include SQLite's implicit one. Each list holds
    // the identifier and the one column left.
    EXPECT_EQ(rows(s("SELECT rowid, * FROM Old ORDER BY rowid")), (QList<QVariantList>{{1, s("a")}, {2, s("b")}}));
}

TEST_F(DatabaseSchemaTest, IndexesAreNamedListedAndEnforced)
{
    ASSERT_TRUE(db.createTable(s("Files"), {{s("ParentIdLo"), ColumnKind::Number}, {s("Name"), ColumnKind::Text}}).ok());
    // The index name is made from the table and the column, here Files_ParentIdLo_IDX.
    ASSERT_TRUE(db.createColumnIndex(s("Files"), s("ParentIdLo"), IndexKind::Plain).ok());
    ASSERT_TRUE(db.createColumnIndex(s("Files"), s("Name"), IndexKind::Unique).ok());
    ASSERT_TRUE(db.createIndex(s("Files_Composite_IDX"), s("Files"), {s("ParentIdLo"), s("Name")}, IndexKind::Plain).ok());
    // The names come back in alphabetical order, not in the order of creation.
    EXPECT_EQ(indexes(s("Files")), (QStringList{s("Files_Composite_IDX"), s("Files_Name_IDX"), s("Files_ParentIdLo_IDX")}));
    // The name is built without regard to the index kind, so a plain index on Name collides with
    // the unique one.
    EXPECT_FALSE(db.createColumnIndex(s("Files"), s("Name"), IndexKind::Plain).ok()); // the name is taken
    // An index needs at least one column, and the next call shows that each column has to exist.
    EXPECT_FALSE(db.createIndex(s("Empty_IDX"), s("Files"), {}, IndexKind::Plain).ok());
    EXPECT_FALSE(db.createColumnIndex(s("Files"), s("Missing"), IndexKind::Plain).ok());

    ASSERT_TRUE(db.insert(s("Files"), {s("ParentIdLo"), s("Name")}, {1, s("a")}).ok());
    // The parent differs and only the name repeats, which is enough because the unique index
    // covers Name alone. The status carries the extended code, so a caller can tell a duplicate
    // from other broken constraints.
    Result<qint64> duplicate = db.insert(s("Files"), {s("ParentIdLo"), s("Name")}, {2, s("a")});
    EXPECT_FALSE(duplicate.ok());
    EXPECT_EQ(duplicate.status().code(), SQLITE_CONSTRAINT_UNIQUE);

    ASSERT_TRUE(db.dropIndex(s("Files_Name_IDX")).ok());
    // Dropping an index that is no longer there is a failure, unlike deleting a row that is not
    // there, which succeeds with a count of 0.
    EXPECT_FALSE(db.dropIndex(s("Files_Name_IDX")).ok());
    EXPECT_EQ(indexes(s("Files")), (QStringList{s("Files_Composite_IDX"), s("Files_ParentIdLo_IDX")}));
    EXPECT_FALSE(db.indexNames(s("Nowhere")).ok());

    ASSERT_TRUE(db.dropTable(s("Files")).ok());
    EXPECT_TRUE(tables().isEmpty());
    // indexNames() fails for a table that does not exist, so sqlite_master is asked directly
    // whether the table's indexes went with it.
    Result<ResultSet> left = db.query(s("SELECT COUNT(*) AS Count FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Files'"));
    ASSERT_TRUE(left.ok());
    EXPECT_EQ(left.value().row(0).integer(s("Count")), 0);
}

TEST_F(DatabaseSchemaTest, DeleteAllRowsEmptiesOnlyThatTable)
{
    ASSERT_TRUE(db.createTable(s("AuxFiles"), {{s("Name"), ColumnKind::Text}}).ok());
    ASSERT_TRUE(db.createTable(s("Files"), {{s("Name"), ColumnKind::Text}}).ok());
    // Both tables get one row each, so the checks below can tell the emptied table from the
    // untouched one.
    for (const QString &table : {s("AuxFiles"), s("Files")})
        ASSERT_TRUE(db.insert(table, {s("Name")}, {s("a")}).ok());
    ASSERT_TRUE(db.deleteAllRows(s("AuxFiles")).ok());
    EXPECT_TRUE(rows(s("SELECT * FROM AuxFiles")).isEmpty());
    EXPECT_EQ(rows(s("SELECT Name FROM Files")).size(), 1);
    // A table that does not exist is a failure, not an already empty table.
    EXPECT_FALSE(db.deleteAllRows(s("Nowhere")).ok());
}

TEST_F(DatabaseSchemaTest, MalformedIdentifiersAreRefusedAndChangeNothing)
{
    ASSERT_TRUE(db.createTable(s("Files"), {{s("Name"), ColumnKind::Text}}).ok());
    ASSERT_TRUE(db.insert(s("Files"), {s("Name")}, {s("kept")}).ok());

    // Each name fails isValidIdentifier(): it is empty, contains a quote, space, dot or non-ASCII
    // letter, starts with a digit or an underscore, or has the sqlite_ prefix.
    const QStringList badNames = {
        QString(),
        s("Files\"; DROP TABLE Files; --"),
        s("Files'"),
        s("Files Name"),
        s("1Files"),
        s("_StorageColumnKinds"),
        s("sqlite_master"),
        s("Files.Name"),
        s("Fich\u00e9"),
    };
    const Column good{s("Other"), ColumnKind::Text};
    for (const QString &bad : badNames) {
        SCOPED_TRACE(bad.toStdString());
        // The calls run in order while the array is built. Each one has the bad name in a single
        // place, so every method is tried with it as table, column or index name in turn.
        const Status results[] = {
            db.createTable(bad, {good}),
            db.createTable(s("Fresh"), {{bad, ColumnKind::Text}}),
            db.dropTable(bad),
            db.hasTable(bad).status(),
            db.columns(bad).status(),
            db.addColumn(bad, good),
            db.addColumn(s("Files"), {bad, ColumnKind::Text}),
            db.dropColumn(bad, s("Name")),
            db.dropColumn(s("Files"), bad),
            db.deleteAllRows(bad),
            db.createColumnIndex(s("Files"), bad, IndexKind::Plain),
            db.createIndex(bad, s("Files"), {s("Name")}, IndexKind::Plain),
            db.createIndex(s("Some_IDX"), bad, {s("Name")}, IndexKind::Plain),
            db.dropIndex(bad),
            db.indexNames(bad).status(),
            db.insert(bad, {s("Name")}, {s("x")}).status(),
            db.insert(s("Files"), {bad}, {s("x")}).status(),
            db.update(bad, 1, {s("Name")}, {s("x")}).status(),
            db.update(s("Files"), 1, {bad}, {s("x")}).status(),
            db.deleteRow(bad, 1).status(),
        };
        // The exact code matters: SQLITE_MISUSE comes from the layer's own check, whereas a name
        // passed on to SQLite would typically end in SQLITE_ERROR.
        for (const Status &status : results)
            EXPECT_EQ(status.code(), SQLITE_MISUSE) << status.toString().toStdString();
    }
    // rowid collides with the column that createTable() adds itself. In the next call Name and
    // NAME are the same column, since SQL ignores letter case.
    EXPECT_EQ(db.createTable(s("Fresh"), {{s("rowid"), ColumnKind::Number}}).code(), SQLITE_MISUSE);
    EXPECT_EQ(db.createTable(s("Fresh"), {{s("Name"), ColumnKind::Text}, {s("NAME"), ColumnKind::Text}}).code(), SQLITE_MISUSE);

    // Fresh must not exist, although several refused calls tried to create it with an otherwise
    // valid definition.
    EXPECT_EQ(tables(), QStringList{s("Files")});
    EXPECT_EQ(rows(s("SELECT ROWID, Name FROM Files")), (QList<QVariantList>{{1, s("kept")}}));
    // The two columns are ROWID and Name; no refused call added one.
    EXPECT_EQ(columnsOf(s("Files")).size(), 2);
}

TEST_F(DatabaseSchemaTest, FailedChangeInsideATransactionUndoesOnlyItself)
{
    ASSERT_TRUE(db.createTable(s("Files"), {{s("Name"), ColumnKind::Text}}).ok());
    ASSERT_TRUE(db.begin().ok());
    ASSERT_TRUE(db.insert(s("Files"), {s("Name")}, {s("inside")}).ok());
    // This change and the next fail inside the caller's transaction. Each may undo its own work
    // only: ending the transaction would take the inserted row with it and leave the caller's
    // rollback nothing to act on.
    EXPECT_FALSE(db.createTable(s("Files"), {{s("Name"), ColumnKind::Text}}).ok());
    EXPECT_FALSE(db.dropColumn(s("Files"), s("Missing")).ok());
    ASSERT_TRUE(db.addColumn(s("Files"), {s("Size"), ColumnKind::Number}).ok());
    EXPECT_TRUE(db.inTransaction());
    ASSERT_TRUE(db.rollback().ok());

    // The rollback takes the added column and its recorded kind with it.
    EXPECT_EQ(columnsOf(s("Files")), (QList<Column>{{s("ROWID"), ColumnKind::Number}, {s("Name"), ColumnKind::Text}}));
    // The row was inserted before the failures and is undone by the caller's rollback, so the
    // transaction was still the same one.
    EXPECT_TRUE(rows(s("SELECT * FROM Files")).isEmpty());

    // The same again, but ending in a commit: the row inserted before the failed change has to be
    // kept.
    ASSERT_TRUE(db.begin().ok());
    ASSERT_TRUE(db.insert(s("Files"), {s("Name")}, {s("inside")}).ok());
    EXPECT_FALSE(db.addColumn(s("Nowhere"), {s("Size"), ColumnKind::Number}).ok());
    EXPECT_TRUE(db.inTransaction());
    ASSERT_TRUE(db.commit().ok());
    EXPECT_EQ(rows(s("SELECT Name FROM Files")), (QList<QVariantList>{{s("inside")}}));
}

TEST_F(DatabaseSchemaTest, ChangeThatFailsHalfWayLeavesNothingBehind)
{
    // Dropping Extra first drops its index, then fails because a view reads the column: the
    // index must come back, whether the change ran alone or inside a caller's transaction.
    ASSERT_TRUE(db.createTable(s("Files"), {{s("Name"), ColumnKind::Text}, {s("Extra"), ColumnKind::Text}}).ok());
    ASSERT_TRUE(db.createColumnIndex(s("Files"), s("Extra"), IndexKind::Plain).ok());
    // The view reads Extra, which makes SQLite refuse to drop that column.
    ASSERT_TRUE(db.execute(s("CREATE VIEW Extras AS SELECT Extra FROM Files")).ok());

    EXPECT_FALSE(db.dropColumn(s("Files"), s("Extra")).ok());
    // Whatever the failed change opened for its own use has to be closed again when the caller had
    // no transaction.
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(indexes(s("Files")), QStringList{s("Files_Extra_IDX")});

    ASSERT_TRUE(db.begin().ok());
    ASSERT_TRUE(db.insert(s("Files"), {s("Name")}, {s("inside")}).ok());
    EXPECT_FALSE(db.dropColumn(s("Files"), s("Extra")).ok());
    EXPECT_TRUE(db.inTransaction());
    // The index is back before the caller commits, so the failed change has been undone by itself
    // and not by the end of the transaction.
    EXPECT_EQ(indexes(s("Files")), QStringList{s("Files_Extra_IDX")});
    ASSERT_TRUE(db.commit().ok());
    // All three columns remain: ROWID, Name and Extra.
    EXPECT_EQ(columnsOf(s("Files")).size(), 3);
    EXPECT_EQ(rows(s("SELECT Name FROM Files")), (QList<QVariantList>{{s("inside")}}));
}
