/*
 * Exercises begin, commit and rollback against a SQLite file in a temporary folder. The fixture
 * opens the connection and creates a table with a single text column before each test. The tests
 * insert rows through one helper and read them back in insertion order through another, so a
 * comparison of name lists shows which writes survived. Both helpers take the connection as a
 * parameter, which lets the locking test run them over two connections to the same file.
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

class DatabaseTransactionTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        path = tempPath(s("catalogue.db"));
        ASSERT_TRUE(db.open(path).ok());
        ASSERT_TRUE(db.createTable(s("Files"), {{s("Name"), ColumnKind::Text}}).ok());
    }

    static QStringList namesIn(Database &connection)
    {
        Result<ResultSet> answer = connection.query(s("SELECT Name FROM Files ORDER BY ROWID"));
        EXPECT_TRUE(answer.ok()) << answer.status().toString().toStdString();
        QStringList names;
        for (const ResultRow &row : answer.value())
            names.append(row.value(s("Files.Name")).toString());
        return names;
    }

    Status add(Database &connection, const QString &name)
    {
        return connection.insert(s("Files"), {s("Name")}, {name}).status();
    }

    QString path;
    Database db;
};

TEST_F(DatabaseTransactionTest, CommitKeepsAndRollbackDiscards)
{
    EXPECT_FALSE(db.inTransaction());
    ASSERT_TRUE(db.begin().ok());
    EXPECT_TRUE(db.inTransaction());
    ASSERT_TRUE(add(db, s("kept")).ok());
    ASSERT_TRUE(db.commit().ok());
    EXPECT_FALSE(db.inTransaction());

    for (TransactionMode mode : {TransactionMode::Deferred, TransactionMode::Immediate, TransactionMode::Exclusive}) {
        ASSERT_TRUE(db.begin(mode).ok());
        ASSERT_TRUE(add(db, s("dropped")).ok());
        // The first insert into the empty table got rowid 1, so this renames "kept". Rollback must
        // undo the update as well as the insert: after three passes the list is still just "kept".
        ASSERT_TRUE(db.update(s("Files"), 1, {s("Name")}, {s("changed")}).ok());
        ASSERT_TRUE(db.rollback().ok());
        EXPECT_FALSE(db.inTransaction());
    }
    EXPECT_EQ(namesIn(db), QStringList{s("kept")});

    // Closing with a transaction open rolls it back.
    ASSERT_TRUE(db.begin().ok());
    ASSERT_TRUE(add(db, s("unfinished")).ok());
    ASSERT_TRUE(db.open(path).ok());
    EXPECT_EQ(namesIn(db), QStringList{s("kept")});
}

TEST_F(DatabaseTransactionTest, MisplacedTransactionCommandsFailWithoutHarm)
{
    EXPECT_FALSE(db.commit().ok());
    EXPECT_FALSE(db.rollback().ok());
    EXPECT_FALSE(db.lastError().message().isEmpty());

    ASSERT_TRUE(db.begin().ok());
    ASSERT_TRUE(add(db, s("inside")).ok());
    const Status nested = db.begin();
    EXPECT_FALSE(nested.ok());
    // SQLite's own message for a nested BEGIN contains these words, so the match shows that the
    // refusal came for that reason.
    EXPECT_TRUE(nested.message().contains(s("within a transaction"))) << nested.message().toStdString();
    EXPECT_TRUE(db.inTransaction()); // the open transaction is left as it was
    ASSERT_TRUE(db.commit().ok());
    EXPECT_EQ(namesIn(db), QStringList{s("inside")});
}

TEST_F(DatabaseTransactionTest, LockHeldByAnotherConnectionRefusesBeginAndLeavesNoTransaction)
{
    ASSERT_TRUE(add(db, s("before")).ok());
    Database other;
    ASSERT_TRUE(other.open(path, 20).ok());
    // A short time-out makes each refused lock attempt below return quickly.
    ASSERT_TRUE(db.setBusyTimeout(20).ok());

    // Under write-ahead logging SQLite treats exclusive like immediate: other writers are shut
    // out, but readers are not.
    ASSERT_TRUE(other.begin(TransactionMode::Exclusive).ok());
    ASSERT_TRUE(add(other, s("theirs")).ok());

    for (TransactionMode mode : {TransactionMode::Immediate, TransactionMode::Exclusive}) {
        const Status refused = db.begin(mode);
        EXPECT_FALSE(refused.ok());
        EXPECT_TRUE(refused.isBusy()) << refused.toString().toStdString();
        EXPECT_FALSE(db.inTransaction());
        // The recorded error must still be the refusal after the inTransaction() call above.
        EXPECT_EQ(db.lastError().code(), refused.code());
    }

    // A schema change needs the write lock as well, and leaves no transaction when refused.
    const Status change = db.addColumn(s("Files"), {s("Size"), ColumnKind::Number});
    EXPECT_TRUE(change.isBusy()) << change.toString().toStdString();
    EXPECT_FALSE(db.inTransaction());

    // Readers do not wait for the writer under write-ahead logging: a deferred transaction reads
    // the last committed state, and only its first write is refused.
    ASSERT_TRUE(db.begin(TransactionMode::Deferred).ok());
    EXPECT_EQ(namesIn(db), QStringList{s("before")});
    const Status write = add(db, s("mine"));
    EXPECT_TRUE(write.isBusy()) << write.toString().toStdString();
    // The refused insert does not end the deferred transaction. Without this rollback the next
    // begin would be nested and fail.
    ASSERT_TRUE(db.rollback().ok());

    ASSERT_TRUE(other.commit().ok());
    ASSERT_TRUE(db.begin(TransactionMode::Immediate).ok());
    ASSERT_TRUE(add(db, s("mine")).ok());
    ASSERT_TRUE(db.commit().ok());
    // Reading through the other connection shows that the commit reached the file. The extra
    // parentheses stop the macro from splitting the braced list at its commas.
    EXPECT_EQ(namesIn(other), (QStringList{s("before"), s("theirs"), s("mine")}));
}
