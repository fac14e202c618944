/*
 * Exercises the Database calls that write and read rows, against a database file in a temporary
 * directory. SetUp() opens the file and makes the tables Files and Directories, which the tests
 * fill through insert() or addFile() and read back through select() and names(). These helpers
 * record a failed call as a test failure and still pass a value on. The tests cover row
 * identifiers, the kinds of values, column naming, awkward text, refused statements, reuse of
 * statements across schema changes, and row handlers.
 */
#include "daemon/catalogue/storage/Database.h"
#include "daemon/catalogue/storage/SqlText.h"

#include "testsupport/TempDirTest.h"

#include <QDateTime>

#include <gtest/gtest.h>
#include <limits>
#include <sqlite3.h>

using namespace catalogue::storage;

namespace {

// Stops at the first NUL byte, so text that contains one has to be built with fromUtf8() and an
// explicit length instead.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

class DatabaseRowsTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // A failed ASSERT here leaves SetUp() with a fatal failure, and googletest then skips the
        // test body, so no test runs without its tables.
        ASSERT_TRUE(db.open(tempPath(s("catalogue.db"))).ok());
        ASSERT_TRUE(db.createTable(s("Files"), {{s("ParentIdLo"), ColumnKind::Number}, {s("Name"), ColumnKind::Text}, {s("BackupFlags"), ColumnKind::Number}}).ok());
        ASSERT_TRUE(db.createTable(s("Directories"), {{s("DirectoryIdLo"), ColumnKind::Number}, {s("Name"), ColumnKind::Text}, {s("BackupFlags"), ColumnKind::Number}}).ok());
    }

    // Answers the new row's identifier. ASSERT needs a function returning void, so a failed insert
    // is recorded with EXPECT and the test goes on.
    qint64 addFile(qint64 parent, const QString &name, qint64 flags = 0)
    {
        Result<qint64> id = db.insert(s("Files"), {s("ParentIdLo"), s("Name"), s("BackupFlags")}, {parent, name, flags});
        EXPECT_TRUE(id.ok()) << id.status().toString().toStdString();
        return id.value();
    }

    // Marks the test as failed when the query fails, so that an error cannot pass for a result
    // without rows.
    ResultSet select(const QString &sql, const QVariantList &bindings = {})
    {
        Result<ResultSet> answer = db.query(sql, bindings);
        EXPECT_TRUE(answer.ok()) << answer.status().toString().toStdString();
        return answer.value();
    }

    // Looks the value up as "Files.Name", so the statement has to select Name straight from Files.
    // If that column is missing from the result, each entry is an empty string.
    QStringList names(const QString &sql, const QVariantList &bindings = {})
    {
        QStringList list;
        // The loop binds the returned ResultSet itself and so keeps it alive to the end. Writing
        // select(sql, bindings).rows() here would leave a dangling reference before C++23.
        for (const ResultRow &row : select(sql, bindings))
            list.append(row.value(s("Files.Name")).toString());
        return list;
    }

    Database db;
};

TEST_F(DatabaseRowsTest, InsertUpdateAndDeleteByRowIdentifier)
{
    EXPECT_EQ(addFile(7, s("a")), 1);
    EXPECT_EQ(addFile(7, s("b")), 2);
    EXPECT_EQ(addFile(7, s("c")), 3);

    Result<qint64> changed = db.update(s("Files"), 2, {s("Name"), s("BackupFlags")}, {s("b2"), 0x2});
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(changed.value(), 1);
    changed = db.update(s("Files"), 99, {s("Name")}, {s("none")});
    ASSERT_TRUE(changed.ok()); // no such row: success, nothing changed
    EXPECT_EQ(changed.value(), 0);

    // Deleting the same row twice succeeds both times; only the count, 1 and then 0, tells whether
    // a row was there.
    Result<qint64> deleted = db.deleteRow(s("Files"), 1);
    ASSERT_TRUE(deleted.ok());
    EXPECT_EQ(deleted.value(), 1);
    deleted = db.deleteRow(s("Files"), 1);
    ASSERT_TRUE(deleted.ok());
    EXPECT_EQ(deleted.value(), 0);

    // Rows 2 and 3 are left. Deleting row 1 renumbers nothing, so the first row read still has
    // identifier 2.
    const ResultSet rows = select(s("SELECT * FROM Files ORDER BY ROWID"));
    ASSERT_EQ(rows.rowCount(), 2);
    // SELECT * includes ROWID because createTable() gives the table a column of that name. In a
    // table made with plain SQL it has to be asked for separately.
    EXPECT_EQ(rows.row(0).integer(s("Files.ROWID")), 2);
    EXPECT_EQ(rows.row(0).value(s("Files.Name")).toString(), s("b2"));
    EXPECT_EQ(rows.row(0).integer(s("Files.BackupFlags")), 0x2);
    EXPECT_EQ(rows.row(1).value(s("Files.Name")).toString(), s("c"));

    // A new row's identifier is larger than every one present, also after deleting the last.
    ASSERT_TRUE(db.deleteRow(s("Files"), 3).ok());
    // Only row 2 is left at this point, so the check leaves open whether the freed identifier 3 is
    // given out again.
    EXPECT_GT(addFile(7, s("d")), 2);

    // The same column list for another table, and for an update, makes statements of their own.
    const QStringList shared = {s("Name"), s("BackupFlags")};
    ASSERT_TRUE(db.insert(s("Files"), shared, {s("e"), 1}).ok());
    ASSERT_TRUE(db.insert(s("Directories"), shared, {s("dir"), 2}).ok());
    // Each table numbers its own rows, so the first directory has identifier 1 whatever was
    // inserted into Files.
    ASSERT_TRUE(db.update(s("Directories"), 1, shared, {s("dir2"), 3}).ok());
    // The three files are "b2", "d" and "e".
    EXPECT_EQ(select(s("SELECT COUNT(*) AS Count FROM Files")).row(0).integer(s("Count")), 3);
    const ResultSet directories = select(s("SELECT * FROM Directories"));
    ASSERT_EQ(directories.rowCount(), 1);
    EXPECT_EQ(directories.row(0).value(s("Directories.Name")).toString(), s("dir2"));
    EXPECT_EQ(directories.row(0).integer(s("Directories.BackupFlags")), 3);
}

TEST_F(DatabaseRowsTest, ValuesKeepTheirKind)
{
    // VALUES is an SQL keyword, so createTable() and insert() work with this name only when it is
    // quoted. The SELECT below has to write the quotes itself.
    ASSERT_TRUE(db.createTable(s("Values"), {{s("N"), ColumnKind::Number}, {s("T"), ColumnKind::Text}, {s("B"), ColumnKind::Bytes}}).ok());
    // The length is needed because the first byte is NUL: without it the array would end there and
    // be empty. The five bytes are NUL, 0x01, 0xff and the two quote characters.
    const QByteArray binary("\0\x01\xff'\"", 5);
    struct Case {
        QVariant number, text, bytes;
    };
    // The rows cover both ends of the qint64 range, an unsigned value too large for a signed
    // 32-bit integer, text with a NUL inside, empty text and bytes beside null ones, and a null in
    // each of the three columns.
    const Case cases[] = {
        {QVariant(std::numeric_limits<qint64>::max()), QVariant(s("O'Brien \"100%\" \u00e9\u4e2d")), QVariant(binary)},
        {QVariant(std::numeric_limits<qint64>::min()), QVariant(QString::fromUtf8("with\0nul", 8)), QVariant(QByteArray(""))},
        {QVariant(4294967295u), QVariant(QString()), QVariant()},
        {QVariant(0.5), QVariant(), QVariant(QByteArray("x"))},
        {QVariant(true), QVariant(s("")), QVariant()},
        {QVariant(), QVariant(s("t")), QVariant()},
    };
    for (const Case &c : cases)
        ASSERT_TRUE(db.insert(s("Values"), {s("N"), s("T"), s("B")}, {c.number, c.text, c.bytes}).ok());

    const ResultSet rows = select(s("SELECT * FROM \"Values\" ORDER BY ROWID"));
    ASSERT_EQ(rows.rowCount(), static_cast<int>(std::size(cases)));
    // A null is compared by validity alone. For other values the type is checked as well, because
    // QVariant's == compares numbers across types and would accept a double where a qlonglong is
    // expected.
    const auto expectSame = [](const QVariant &read, const QVariant &written, QMetaType::Type kind) {
        if (!written.isValid()) {
            EXPECT_FALSE(read.isValid()) << read.typeName();
            return;
        }
        EXPECT_EQ(read.typeId(), kind) << read.typeName();
        EXPECT_EQ(read, written);
    };
    for (int i = 0; i < rows.rowCount(); ++i) {
        SCOPED_TRACE(i);
        const ResultRow &row = rows.row(i);
        const QVariant number = row.value(s("Values.N"));
        // Whole numbers and booleans are read back as qlonglong, so the written value is converted
        // before comparing: true becomes 1, and 4294967295u becomes the same number in 64 bits.
        // The double 0.5 has to stay a double.
        if (cases[i].number.typeId() == QMetaType::Double)
            expectSame(number, cases[i].number, QMetaType::Double);
        else if (cases[i].number.isValid())
            expectSame(number, QVariant(cases[i].number.toLongLong()), QMetaType::LongLong);
        else
            expectSame(number, QVariant(), QMetaType::UnknownType);
        // A null QString is still text: only an invalid QVariant is null.
        expectSame(row.value(s("Values.T")), cases[i].text.isValid() ? QVariant(cases[i].text.toString()) : QVariant(), QMetaType::QString);
        // No conversion is needed for bytes. The empty array of the second row has to come back as
        // a valid, empty QByteArray and not as null.
        expectSame(row.value(s("Values.B")), cases[i].bytes, QMetaType::QByteArray);
    }
}

TEST_F(DatabaseRowsTest, ValuesThatCannotBeStoredAreRefusedAndStoreNothing)
{
    struct Case {
        const char *what;
        QStringList columns;
        QVariantList values;
        int code;
    };
    // The first three cases fail on the value: two types that have no storage form, and a number
    // above the qint64 maximum. The next two fail on lists of different lengths. The last has a
    // well-formed column name and matching lists, so it is SQLite that turns it down, with
    // SQLITE_ERROR.
    const Case cases[] = {
        {"date", {s("Name")}, {QDateTime::currentDateTimeUtc()}, SQLITE_MISMATCH},
        {"list", {s("Name")}, {QVariant(QVariantList{1})}, SQLITE_MISMATCH},
        {"too large", {s("BackupFlags")}, {std::numeric_limits<qulonglong>::max()}, SQLITE_MISMATCH},
        {"fewer values", {s("Name"), s("BackupFlags")}, {s("x")}, SQLITE_RANGE},
        {"more values", {s("Name")}, {s("x"), 1}, SQLITE_RANGE},
        {"unknown column", {s("Missing")}, {1}, SQLITE_ERROR},
    };
    for (const Case &c : cases) {
        Result<qint64> id = db.insert(s("Files"), c.columns, c.values);
        EXPECT_FALSE(id.ok()) << c.what;
        EXPECT_EQ(id.status().primaryCode(), c.code) << c.what << ": " << id.status().toString().toStdString();
        // lastError() has to report the same extended code as the call that has just failed.
        EXPECT_EQ(db.lastError().code(), id.status().code()) << c.what;
    }
    EXPECT_TRUE(select(s("SELECT * FROM Files")).isEmpty());
    // Without columns there is nothing to put after SET, which SQL does not allow. SQLITE_MISUSE
    // shows that the layer itself refuses the call.
    EXPECT_EQ(db.update(s("Files"), 1, {}, {}).status().code(), SQLITE_MISUSE);

    // The layer keeps working after a refused value, with the same statements.
    EXPECT_EQ(addFile(1, s("after")), 1);
    // A successful call resets the last error, which the refused update above had set.
    EXPECT_TRUE(db.lastError().ok());
}

TEST_F(DatabaseRowsTest, ResultColumnsAreNamedTableDotColumnInJoins)
{
    ASSERT_TRUE(db.insert(s("Directories"), {s("DirectoryIdLo"), s("Name"), s("BackupFlags")}, {10, s("docs"), 0x40}).ok());
    // Parent 10 matches the directory "docs" and parent 20 matches none, so the inner join gives
    // one row and the left join two.
    addFile(10, s("in-docs"), 0x2);
    addFile(20, s("orphan"), 0x2);

    const ResultSet inner = select(s("SELECT * FROM Files INNER JOIN Directories ON Files.ParentIdLo = Directories.DirectoryIdLo"));
    // Both tables have ROWID, Name and BackupFlags, so without the table prefix three of the four
    // names on each side would be ambiguous.
    EXPECT_EQ(inner.columnNames(), (QStringList{s("Files.ROWID"), s("Files.ParentIdLo"), s("Files.Name"), s("Files.BackupFlags"),
                                                s("Directories.ROWID"), s("Directories.DirectoryIdLo"), s("Directories.Name"),
                                                s("Directories.BackupFlags")}));
    ASSERT_EQ(inner.rowCount(), 1);
    EXPECT_EQ(inner.row(0).value(s("Files.Name")).toString(), s("in-docs"));
    EXPECT_EQ(inner.row(0).value(s("Directories.Name")).toString(), s("docs"));
    EXPECT_EQ(inner.row(0).integer(s("Directories.BackupFlags")), 0x40);
    EXPECT_EQ(inner.row(0).integer(s("directories.backupflags")), 0x40); // SQL names ignore case

    const ResultSet outer = select(s("SELECT Files.Name, Directories.Name, Files.ROWID FROM Files LEFT OUTER JOIN Directories"
                                     " ON Files.ParentIdLo = Directories.DirectoryIdLo ORDER BY Files.ROWID"));
    ASSERT_EQ(outer.rowCount(), 2);
    EXPECT_EQ(outer.row(1).value(s("Files.Name")).toString(), s("orphan"));
    // contains() tells apart what isNull() does not: the directory's name is a column of this
    // result and null for the orphan, while Files.BackupFlags below was not selected at all.
    // isNull() is true for both.
    EXPECT_TRUE(outer.row(1).contains(s("Directories.Name")));
    EXPECT_TRUE(outer.row(1).isNull(s("Directories.Name")));
    EXPECT_EQ(outer.row(1).integer(s("Files.ROWID")), 2);
    EXPECT_FALSE(outer.row(1).contains(s("Files.BackupFlags")));
    EXPECT_FALSE(outer.row(1).value(s("Files.BackupFlags")).isValid());

    // ?1 appears twice but takes a single binding. In SQLite & binds tighter than =, unlike in
    // C++, so this reads as (BackupFlags & 2) = 2, which holds for both files.
    const ResultSet count = select(s("SELECT COUNT(*) AS Count FROM Files WHERE Files.BackupFlags & ?1 = ?1"), {0x2});
    EXPECT_EQ(count.columnNames(), QStringList{s("Count")});
    EXPECT_EQ(count.row(0).integer(s("Count")), 2);

    // Column names are known even when no row comes back.
    const ResultSet none = select(s("SELECT Files.Name FROM Files WHERE ROWID > ?1"), {100});
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.columnNames(), QStringList{s("Files.Name")});
}

TEST_F(DatabaseRowsTest, NamesWithQuotesAndPercentSignsRoundTripAndMatchThemselves)
{
    // "100x done" and "axb" are there to be matched wrongly: they fit "100% done" and "a_b" when
    // the percent sign and underscore act as wildcards. The other names carry quotes, a semicolon,
    // a backslash or a lone percent sign.
    const QStringList tricky = {
        s("O'Brien's file"),
        s("100% done"),
        s("100x done"),
        s("a_b"),
        s("axb"),
        s("Robert'); DROP TABLE Files;--"),
        s("say \"hi\""),
        s("back\\slash"),
        s("%"),
    };
    for (const QString &name : tricky)
        addFile(1, name);

    // Each name is bound as a value, so equality has to find exactly the one row that holds it,
    // whatever characters it contains.
    for (const QString &name : tricky)
        EXPECT_EQ(names(s("SELECT * FROM Files WHERE Files.Name = ?1"), {name}), QStringList{name});

    // The backslash is doubled for C++ only; SQLite reads ESCAPE '\', the default escape character
    // of escapeLikePattern().
    const QString escapedLike = s("SELECT * FROM Files WHERE Files.Name LIKE ?1 ESCAPE '\\' ORDER BY ROWID");
    // The outer percent signs stay wildcards while those inside the word are escaped: "100%" gives
    // the pattern %100\%%, which matches "100% done" but not "100x done".
    const auto containing = [&](const QString &word) {
        return names(escapedLike, {QString(u'%' + sqltext::escapeLikePattern(word) + u'%')});
    };
    EXPECT_EQ(containing(s("100%")), QStringList{s("100% done")});
    EXPECT_EQ(containing(s("a_b")), QStringList{s("a_b")});
    // The pattern is %\%%, meaning a percent sign anywhere. Left unescaped it would match all nine
    // names.
    EXPECT_EQ(containing(s("%")), (QStringList{s("100% done"), s("%")}));
    EXPECT_EQ(containing(s("\\")), QStringList{s("back\\slash")});
    EXPECT_EQ(containing(s("o'brien")), QStringList{s("O'Brien's file")}); // LIKE ignores ASCII case
    EXPECT_EQ(containing(s("DROP TABLE")), QStringList{s("Robert'); DROP TABLE Files;--")});

    // Without escaping, the keyword's own wildcards keep their meaning.
    EXPECT_EQ(names(s("SELECT * FROM Files WHERE Files.Name LIKE ?1 ORDER BY ROWID"), {s("%a_b%")}), (QStringList{s("a_b"), s("axb")}));

    // Both tables are still there, so the name containing DROP TABLE was stored as text and not
    // run. The list is in alphabetical order, although Files was created first.
    Result<QStringList> tables = db.tableNames();
    ASSERT_TRUE(tables.ok());
    EXPECT_EQ(tables.value(), (QStringList{s("Directories"), s("Files")}));
}

// Names starting with U+FEFF or U+FFFE (which SQLite and UTF-8 decoding would each take for a
// byte-order mark) are stored and read back as they are, each a row apart from the same name
// without it, found by itself and stored as its UTF-8 bytes.
TEST_F(DatabaseRowsTest, NamesStartingWithAByteOrderMarkKeepIt)
{
    const QString abc = s("abc");
    // The mark stands first, in the middle, alone and doubled, so that losing even one of them
    // turns a name into a different one and breaks a comparison below.
    const QStringList marked = {
        abc,
        QChar(0xFEFF) + abc,
        QChar(0xFFFE) + abc,
        s("a") + QChar(0xFEFF) + s("bc"),
        QString(QChar(0xFEFF)),
        QString(QChar(0xFEFF)) + QChar(0xFEFF) + abc,
    };
    for (const QString &name : marked)
        addFile(1, name);

    EXPECT_EQ(names(s("SELECT * FROM Files ORDER BY ROWID")), marked);
    for (const QString &name : marked) {
        // The mark is invisible when printed, so a failure is labelled with the name's bytes in
        // hexadecimal.
        SCOPED_TRACE(name.toUtf8().toHex().toStdString());
        EXPECT_EQ(names(s("SELECT * FROM Files WHERE Files.Name = ?1"), {name}), QStringList{name});
        // hex() shows the stored bytes without decoding them as text, which reveals a mark lost on
        // writing. For U+FEFF followed by "abc" the expected answer is EFBBBF616263.
        const ResultSet hex = select(s("SELECT hex(Name) FROM Files WHERE Files.Name = ?1"), {name});
        ASSERT_EQ(hex.rowCount(), 1);
        // The column is an expression and has no table prefix, so it is read by position. SQLite's
        // hex() writes capital letters and Qt's toHex() small ones, hence toUpper().
        EXPECT_EQ(hex.row(0).value(0).toString(), QString::fromLatin1(name.toUtf8().toHex().toUpper()));
    }
    // Updates bind their values too and must keep the mark in the same way as inserts. Row 1 held
    // the plain "abc".
    Result<qint64> renamed = db.update(s("Files"), 1, {s("Name")}, {QString(QChar(0xFEFF) + s("renamed"))});
    ASSERT_TRUE(renamed.ok());
    EXPECT_EQ(names(s("SELECT * FROM Files WHERE ROWID = 1")), QStringList{QChar(0xFEFF) + s("renamed")});
}

TEST_F(DatabaseRowsTest, StatementsAreCheckedAndFailuresAreNotEmptyAnswers)
{
    addFile(1, s("a"));

    // Finding no row is a success with an empty result, and it leaves no last error behind.
    Result<ResultSet> empty = db.query(s("SELECT * FROM Files WHERE ROWID = ?1"), {42});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty.value().isEmpty());
    EXPECT_TRUE(db.lastError().ok());

    // A failed query must not look like the empty answer above: it carries SQLite's code and
    // message, and lastError() repeats the message.
    Result<ResultSet> missing = db.query(s("SELECT * FROM Nowhere"));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.status().code(), SQLITE_ERROR);
    EXPECT_TRUE(missing.status().message().contains(s("no such table: Nowhere")));
    EXPECT_EQ(db.lastError().message(), missing.status().message());

    // sqlite3_prepare compiles just the first statement of a text, so the second would be dropped
    // silently if the layer did not refuse it.
    EXPECT_EQ(db.query(s("SELECT 1; DELETE FROM Files")).status().code(), SQLITE_MISUSE);
    EXPECT_EQ(db.execute(s("   ")).status().code(), SQLITE_MISUSE);
    // The number of bindings has to equal the number of parameters: this call gives one too few
    // and the next one too many.
    EXPECT_EQ(db.query(s("SELECT * FROM Files WHERE ROWID = ?1")).status().code(), SQLITE_RANGE);
    EXPECT_EQ(db.query(s("SELECT * FROM Files"), {1}).status().code(), SQLITE_RANGE);
    EXPECT_EQ(db.execute(s("SELECT * FROM Files WHERE Name = \"nothing\"")).status().code(), SQLITE_ERROR) << "double quotes name a column, never a string";
    // A closing semicolon followed by white space does not count as a second statement.
    EXPECT_TRUE(db.query(s("SELECT * FROM Files;  \n")).ok());
    // The row is still there, so the DELETE in the refused text above did not run.
    EXPECT_EQ(select(s("SELECT * FROM Files")).rowCount(), 1);

    Result<qint64> changed = db.execute(s("UPDATE Files SET BackupFlags = BackupFlags | ?1"), {0x8});
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(changed.value(), 1);
    // SQLite's own change count is set by INSERT, UPDATE and DELETE and not by CREATE INDEX. The
    // answer therefore has to be 0 and not the 1 left over from the update.
    changed = db.execute(s("CREATE INDEX Files_Name_IDX ON Files (Name)"));
    ASSERT_TRUE(changed.ok());
    EXPECT_EQ(changed.value(), 0);
}

TEST_F(DatabaseRowsTest, RepeatedStatementsFollowSchemaChanges)
{
    addFile(1, s("a"));
    // The text stays the same throughout, so a statement kept from an earlier run can be used
    // again after the table has changed.
    const QString all = s("SELECT * FROM Files");
    // The four columns are ROWID and the three declared in SetUp().
    EXPECT_EQ(select(all).columnNames().size(), 4);
    ASSERT_TRUE(db.addColumn(s("Files"), {s("LastModifiedDate"), ColumnKind::Number}).ok());
    // Column names remembered from the first run would lack the new column, so they have to be
    // read again once the schema has changed.
    EXPECT_EQ(select(all).columnNames().last(), s("Files.LastModifiedDate"));
    ASSERT_TRUE(db.dropColumn(s("Files"), s("BackupFlags")).ok());
    EXPECT_EQ(select(all).columnNames(), (QStringList{s("Files.ROWID"), s("Files.ParentIdLo"), s("Files.Name"), s("Files.LastModifiedDate")}));

    // Many distinct statements push old ones out of the cache; all keep answering.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(select(s("SELECT %1 AS N FROM Files").arg(i)).row(0).integer(s("N")), i);
    EXPECT_EQ(select(all).rowCount(), 1);

    ASSERT_TRUE(db.dropTable(s("Files")).ok());
    // A statement prepared while the table existed must not go on answering after the table is
    // dropped.
    EXPECT_FALSE(db.query(all).ok());
}

TEST_F(DatabaseRowsTest, RowHandlerCanStopAndRunStatementsOfItsOwn)
{
    // The parents are 0 to 4, one file each, so binding p to the statement below gives the 5 - p
    // rows from p upwards.
    for (int i = 0; i < 5; ++i)
        addFile(i, s("f%1").arg(i));
    const QString byParent = s("SELECT * FROM Files WHERE ParentIdLo >= ?1 ORDER BY ROWID");

    QStringList seen;
    // The outer statement is still in use while its handler runs, so StatementCache::acquire()
    // does not hand it out again. The inner query needs a statement of its own, or it would
    // disturb the outer one's position and bindings.
    const Status status = db.queryEach(byParent, {0}, [&](const ResultRow &row) {
        seen.append(row.value(s("Files.Name")).toString());
        // The same statement again, from inside its own run.
        Result<ResultSet> inner = db.query(byParent, {row.integer(s("Files.ParentIdLo"))});
        EXPECT_TRUE(inner.ok());
        // For the row with parent 2 the inner query finds parents 2, 3 and 4: 5 - 2 = 3 rows.
        EXPECT_EQ(inner.value().rowCount(), 5 - row.integer(s("Files.ParentIdLo")));
        // Answers false at the third row, which ends the run. Stopping early still counts as
        // success.
        return seen.size() < 3;
    });
    ASSERT_TRUE(status.ok()) << status.toString().toStdString();
    EXPECT_EQ(seen, (QStringList{s("f0"), s("f1"), s("f2")}));

    // A statement that cannot be prepared has to give a failed status, not a successful run
    // without rows.
    const Status failed = db.queryEach(s("SELECT * FROM Nowhere"), {}, [](const ResultRow &) { return true; });
    EXPECT_FALSE(failed.ok());
}

// Rows read in place give what a ResultRow gives for the columns asked: the integer, the text
// with an initial U+FEFF kept, a null string for a null column; the handler stops the run.
TEST_F(DatabaseRowsTest, RowsReadInPlaceAnswerAsResultRowsDo)
{
    addFile(7, QStringLiteral(u"\uFEFFmarked"));
    addFile(8, s("plain"));
    addFile(9, s("third"));
    // The null is written in SQL because addFile() cannot produce one: even a null QString is
    // stored as text.
    ASSERT_TRUE(db.execute(s("UPDATE Files SET Name = NULL WHERE ParentIdLo = 8")).ok());
    const QString sql = s("SELECT Name, ParentIdLo FROM Files ORDER BY ROWID");

    QStringList texts;
    QList<qint64> parents;
    QList<bool> nulls;
    const Status status = db.queryEachInPlace(sql, {}, [&](const Database::RowInPlace &row) {
        texts.append(row.text(0));
        // Recorded separately because QString's == treats a null string and an empty one as equal,
        // so comparing texts alone would not show the difference.
        nulls.append(row.text(0).isNull());
        parents.append(row.integer(1));
        // Stops at the second of three rows, so "third" must not show up in the lists.
        return parents.size() < 2;
    });
    ASSERT_TRUE(status.ok()) << status.toString().toStdString();
    EXPECT_EQ(texts, (QStringList{QStringLiteral(u"\uFEFFmarked"), QString()}));
    EXPECT_EQ(nulls, (QList<bool>{false, true}));
    EXPECT_EQ(parents, (QList<qint64>{7, 8}));
    // The same column read through a ResultRow must give the same text, including the mark at its
    // start.
    EXPECT_EQ(select(sql).row(0).value(0).toString(), texts.first());

    EXPECT_FALSE(db.queryEachInPlace(s("SELECT * FROM Nowhere"), {}, [](const Database::RowInPlace &) { return true; }).ok());
}
