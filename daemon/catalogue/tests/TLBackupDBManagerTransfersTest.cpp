#include "daemon/catalogue/TLBackupDBManager.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Identifiers.h"

#include "CatalogueTestSupport.h"
#include "testsupport/CaptureLogSink.h"

#include <gtest/gtest.h>

using namespace cataloguetest;

namespace {

TLErrorInfo failure(const QString &path, int n)
{
    TLErrorInfo errInfo = TLErrorInfo::errorInfoWithPath(path, s("Copy of %@ failed with code %@"), path, QString::number(n));
    errInfo.setTimestamp(QDateTime(QDate(2024, 5, 1), QTime(10, 0, n % 60), Qt::UTC));
    return errInfo;
}

QString numberedPath(int i)
{
    return s("/home/ann/photos/img_%1.jpg").arg(i, 5, 10, QChar(u'0'));
}

} // namespace

class TLBackupDBManagerTransfersTest : public CatalogueTest {
protected:
    void SetUp() override
    {
        CatalogueTest::SetUp();
        openCatalogue();
    }

    const TLFSItemTable &files() { return manager->filesTable(); }
    const TLFSItemTable &deletedFiles() { return manager->deletedFilesTable(); }

    void insert(const std::vector<TLFileItem> &items, const TLFSItemTable &table)
    {
        ASSERT_TRUE(manager->insertFSItems(items, table).ok());
    }

    // A fresh manager on the same file, as the daemon does at its next start.
    void reopen(bool updateProperties)
    {
        manager = TLBackupDBManager::dbManager();
        openCatalogue(updateProperties);
    }

    // Every page of a search, as the restore service reads them.
    QStringList searchAll(const QString &keyword, const TLFSItemTable &table, quint32 limit)
    {
        QStringList names;
        quint64 position = 0;
        for (;;) {
            const TLFSItemList page = manager->search(keyword, table, &position, limit);
            names += namesOf(page);
            if (page.size() < limit)
                return names;
            ++position;
        }
    }

    QStringList failedPaths() { return raw->texts(s("SELECT Path FROM FailedTransfers ORDER BY ROWID")); }
};

// ---- Statistics ----

TEST_F(TLBackupDBManagerTransfersTest, StatisticsAreStoredAndReadBackAfterReopening)
{
    TLBackupPlanProperties stored;
    stored.setLastUpdateTime(QDateTime(QDate(2024, 2, 29), QTime(12, 30, 15, 500), Qt::UTC));
    stored.setStoredFilesCount(4000000000u);
    stored.setStoredFilesBytes(0x123456789ABCULL); // both halves in use
    ASSERT_TRUE(manager->updateBackupPlanStatistics(stored, manager->backupPlanStatisticsTable()).ok());

    TLBackupPlanProperties locked;
    ASSERT_TRUE(manager->setupBackupPlanStatistics(locked, manager->backupPlanStatisticsTable()).ok());
    EXPECT_EQ(locked.storedFilesBytes(), stored.storedFilesBytes());

    // The daemon opens an existing plan with fresh properties: every column comes back.
    properties = TLBackupPlanProperties();
    reopen(true);
    EXPECT_EQ(properties.lastUpdateTime(), stored.lastUpdateTime());
    EXPECT_EQ(properties.storedFilesCount(), stored.storedFilesCount());
    EXPECT_EQ(properties.storedFilesBytes(), stored.storedFilesBytes());
    EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM Statistics")), 1);

    // Opening without loading stores the given properties instead.
    properties = TLBackupPlanProperties();
    properties.setStoredFilesCount(3);
    reopen(false);
    TLBackupPlanProperties loaded;
    ASSERT_TRUE(manager->setupBackupPlanStatistics(loaded, manager->backupPlanStatisticsTable()).ok());
    EXPECT_EQ(loaded.storedFilesCount(), 3u);
    EXPECT_EQ(loaded.storedFilesBytes(), 0u);
}

TEST_F(TLBackupDBManagerTransfersTest, LostStatisticsRowIsWrittenAgain)
{
    const std::vector<TLFileItem> staged = {fileItem(s("staged"), 1)};
    insert(staged, manager->auxFilesTable());
    raw->exec(s("DELETE FROM Statistics"));

    // The locked load reports the empty table and leaves the properties alone.
    TLBackupPlanProperties untouched;
    untouched.setStoredFilesCount(9);
    testsupport::CaptureLogSink log;
    const TLBackupDBStatus missing = manager->setupBackupPlanStatistics(untouched, manager->backupPlanStatisticsTable());
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.reason(), s("The \"Statistics\" table is empty"));
    EXPECT_EQ(untouched.storedFilesCount(), 9u);

    // Opening logs it, keeps the properties, still finishes (staging emptied) and writes row 1
    // back from the properties, so the next store lands.
    properties = TLBackupPlanProperties();
    properties.setStoredFilesCount(3);
    properties.setStoredFilesBytes(0x500000007ULL);
    log.clear();
    reopen(true);
    EXPECT_TRUE(log.contains(s("The \"Statistics\" table is empty")));
    EXPECT_EQ(properties.storedFilesCount(), 3u);
    EXPECT_TRUE(rowNames(s("AuxFiles")).isEmpty());
    EXPECT_EQ(raw->texts(s("SELECT ROWID || ':' || StoredFilesCount || ':' || StoredFilesBytesLo || ':' || StoredFilesBytesHi "
                           "FROM Statistics")),
              QStringList{s("1:3:7:5")});

    // A store into a table whose row has gone writes row 1 again instead of changing nothing.
    raw->exec(s("DELETE FROM Statistics"));
    TLBackupPlanProperties counted;
    counted.setStoredFilesCount(11);
    ASSERT_TRUE(manager->updateBackupPlanStatistics(counted, manager->backupPlanStatisticsTable()).ok());
    properties = TLBackupPlanProperties();
    reopen(true);
    EXPECT_EQ(properties.storedFilesCount(), 11u);
    EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM Statistics")), 1);
}

TEST_F(TLBackupDBManagerTransfersTest, StoredCountersNeverReadBelowZero)
{
    struct Case {
        const char *values; // StoredFilesCount, StoredFilesBytesLo, StoredFilesBytesHi
        quint32 count;
        quint64 bytes;
    };
    const Case cases[] = {
        {"-3, -1, 0", 0, 0},                           // below zero: 0, not 4294967293
        {"-0.5, 7, -1", 0, 0},                         // a negative high half makes the whole count 0
        {"5000000000, 4294967295, 1", 0xFFFFFFFFu, 0x1FFFFFFFFULL}, // past 32 bits: the largest count
        {"12, 4294967295, 4294967295", 12, 0xFFFFFFFFFFFFFFFFULL},
        {"7.0, 3.0, 2", 7, 0x200000003ULL},            // reals with no fraction, as older rows hold them
    };
    for (const Case &c : cases) {
        raw->exec(s("UPDATE Statistics SET (StoredFilesCount, StoredFilesBytesLo, StoredFilesBytesHi) = (%1)").arg(s(c.values)));
        TLBackupPlanProperties loaded;
        ASSERT_TRUE(manager->setupBackupPlanStatistics(loaded, manager->backupPlanStatisticsTable()).ok());
        EXPECT_EQ(loaded.storedFilesCount(), c.count) << c.values;
        EXPECT_EQ(loaded.storedFilesBytes(), c.bytes) << c.values;
    }
}

// ---- Failed transfers ----

TEST_F(TLBackupDBManagerTransfersTest, FailedTransfersLoadInPagesOfTwoThousand)
{
    // 4,600 rows, then every 46th deleted: 4,500 rows whose identifiers have gaps, so a page
    // that ends at the wrong row identifier loses or repeats records.
    QList<TLErrorInfo> records;
    for (int i = 0; i < 4600; ++i)
        records.append(failure(i % 500 == 0 ? s("/home/o'brien/%1 100%.txt").arg(i) : numberedPath(i), i));
    ASSERT_TRUE(manager->insertFailedTransfers(records).ok());
    QStringList gone;
    for (int i = 0; i < 4600; i += 46)
        gone.append(records.at(i).path());
    ASSERT_TRUE(manager->deleteFailedTransfers(gone).ok());
    ASSERT_EQ(raw->integer(s("SELECT COUNT(*) FROM FailedTransfers")), 4500);

    testsupport::CaptureLogSink log;
    TLFailedTransfersMap loaded;
    ASSERT_TRUE(manager->loadFailedTransfers(loaded, manager->failedTransfersTable()).ok());
    QStringList pages = log.texts(platform::LogLevel::Debug).filter(s("failed transfers from table"));
    ASSERT_EQ(pages.size(), 3) << pages.join(u'\n').toStdString();
    EXPECT_TRUE(pages.at(0).startsWith(s("Read 2000 ")));
    EXPECT_TRUE(pages.at(1).startsWith(s("Read 2000 ")));
    EXPECT_TRUE(pages.at(2).startsWith(s("Read 500 ")));

    ASSERT_EQ(loaded.size(), 4500);
    for (int i = 0; i < 4600; ++i) {
        const TLErrorInfo &expected = records.at(i);
        const auto found = loaded.constFind(expected.path());
        if (i % 46 == 0) {
            EXPECT_EQ(found, loaded.constEnd()) << i;
            continue;
        }
        ASSERT_NE(found, loaded.constEnd()) << i;
        EXPECT_EQ(found->path(), expected.path());
        EXPECT_EQ(found->message(), expected.message());
        EXPECT_EQ(found->args(), expected.args());
        EXPECT_EQ(found->timestamp(), expected.timestamp());
    }
}

TEST_F(TLBackupDBManagerTransfersTest, FailedTransfersPageBoundaries)
{
    // Exactly one page full asks once more and finds nothing; a later row of the same path wins.
    QList<TLErrorInfo> records;
    for (int i = 0; i < 2000; ++i)
        records.append(failure(numberedPath(i), i));
    records.append(failure(numberedPath(7), 59)); // row 2001 repeats a path of the first page
    ASSERT_TRUE(manager->insertFailedTransfers(records.mid(0, 2000)).ok());

    testsupport::CaptureLogSink log;
    TLFailedTransfersMap loaded;
    ASSERT_TRUE(manager->loadFailedTransfers(loaded, manager->failedTransfersTable()).ok());
    EXPECT_EQ(loaded.size(), 2000);
    EXPECT_EQ(log.texts(platform::LogLevel::Debug).filter(s("failed transfers from table")).size(), 2);

    ASSERT_TRUE(manager->insertFailedTransfers({records.last()}).ok());
    loaded.clear();
    ASSERT_TRUE(manager->loadFailedTransfers(loaded, manager->failedTransfersTable()).ok());
    EXPECT_EQ(loaded.size(), 2000);
    EXPECT_EQ(loaded.value(numberedPath(7)).args(), records.last().args());
}

TEST_F(TLBackupDBManagerTransfersTest, FailedTransfersAreUpdatedAndDeletedByPath)
{
    const QString quoted = s("/home/o'brien/it's \"done\" 100%_x.txt");
    const QString other = s("/home/ann/Überweisung.pdf");
    ASSERT_TRUE(manager->insertFailedTransfers({failure(quoted, 1), failure(other, 2)}).ok());

    // A path with quotes is found and rewritten; a path without a row changes nothing.
    const TLErrorInfo again = failure(quoted, 30);
    ASSERT_TRUE(manager->updateFailedTransfers({again, failure(s("/nowhere"), 3)}).ok());
    TLFailedTransfersMap loaded;
    ASSERT_TRUE(manager->loadFailedTransfers(loaded, manager->failedTransfersTable()).ok());
    EXPECT_EQ(loaded.keys(), (QStringList{other, quoted}));
    EXPECT_EQ(loaded.value(quoted).args(), again.args());
    EXPECT_EQ(failedPaths(), (QStringList{quoted, other}));

    // A "%" or "_" in a path is no pattern: only that exact path goes.
    ASSERT_TRUE(manager->deleteFailedTransfers({s("/home/o'brien/it's \"done\" 100%%x.txt"), s("/home/ann/%")}).ok());
    EXPECT_EQ(failedPaths().size(), 2);
    ASSERT_TRUE(manager->deleteFailedTransfers({quoted}).ok());
    EXPECT_EQ(failedPaths(), QStringList{other});
    EXPECT_TRUE(manager->deleteFailedTransfers({}).ok());

    // storeFailedTransfers writes into the table it is given, in order.
    ASSERT_TRUE(manager->storeFailedTransfers({failure(s("/a"), 4), failure(s("/b"), 5)}, manager->failedTransfersTable()).ok());
    EXPECT_EQ(failedPaths(), (QStringList{other, s("/a"), s("/b")}));
}

TEST_F(TLBackupDBManagerTransfersTest, FailedTransferWritesAreAllOrNothingAndUnreadableRowsStopTheLoad)
{
    ASSERT_TRUE(manager->insertFailedTransfers({failure(s("/first"), 1)}).ok());
    raw->exec(s("CREATE TRIGGER refuse BEFORE INSERT ON FailedTransfers WHEN NEW.Path = '/bad' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    testsupport::CaptureLogSink log;
    const TLBackupDBStatus refused = manager->insertFailedTransfers({failure(s("/second"), 2), failure(s("/bad"), 3)});
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.name(), kTLBackupDBManagerException);
    EXPECT_TRUE(refused.reason().startsWith(s("Insertion in table \"FailedTransfers\" failed. Reason: "))) << refused.reason().toStdString();
    EXPECT_EQ(failedPaths(), QStringList{s("/first")});
    raw->exec(s("DROP TRIGGER refuse"));

    // A record that cannot be read back stops the load; the records before it are kept.
    ASSERT_TRUE(manager->insertFailedTransfers({failure(s("/second"), 2), failure(s("/third"), 3)}).ok());
    raw->exec(s("UPDATE FailedTransfers SET ErrInfo = '<plist><dict><key>' WHERE Path = '/second'"));
    TLFailedTransfersMap loaded;
    const TLBackupDBStatus unreadable = manager->loadFailedTransfers(loaded, manager->failedTransfersTable());
    EXPECT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.name(), kTLFailedTransfersTableException);
    EXPECT_EQ(loaded.keys(), QStringList{s("/first")});
}

// ---- Transfer bookkeeping ----

TEST_F(TLBackupDBManagerTransfersTest, TransferredFilesLeavePendingWithTheirVersionBits)
{
    // pending Replace, failed, no-retry | pending UpdateMetadata, has versions | the same, present
    const std::vector<TLFileItem> rows = {fileItem(s("uploaded"), 1, 0x2 | 0x20 | 0x80 | 0x100),
                                          fileItem(s("metadata"), 1, 0x2 | 0x30 | 0x4 | 0x80),
                                          fileItem(s("metadata present"), 1, 0x2 | 0x30 | 0x8)};
    insert(rows, files());
    // What the transfer thread fetched; a size that differs from the row shows what is written.
    std::vector<TLFileItem> fetched = rows;
    for (TLFileItem &item : fetched)
        item.setSize(1);
    const std::vector<TLFileItem> uploaded = {fetched[0]};
    const std::vector<TLFileItem> metadata = {fetched[1], fetched[2]};

    // Lists and counts of different lengths write nothing.
    const TLBackupDBStatus mismatched = manager->setTransferredFilesFlagsInTable(files(), uploaded, {3, 1}, metadata, {1, 1});
    EXPECT_EQ(mismatched.name(), kTLInvalidParameterException);
    EXPECT_EQ(flagsOf(s("Files"), s("uploaded")), 0x2 | 0x20 | 0x80 | 0x100);

    ASSERT_TRUE(manager->setTransferredFilesFlagsInTable(files(), uploaded, {3}, metadata, {1, 2}).ok());
    EXPECT_EQ(flagsOf(s("Files"), s("uploaded")), 0x8 | 0x4 | 0x20 | 0x100);
    EXPECT_EQ(flagsOf(s("Files"), s("metadata")), 0x30);
    EXPECT_EQ(flagsOf(s("Files"), s("metadata present")), 0x30 | 0x8 | 0x4);
    // Only the flag word is written; the caller's items are left as they were.
    EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM Files WHERE SizeLo = 1")), 0);
    EXPECT_EQ(uploaded[0].backupFlags(), rows[0].backupFlags());
}

TEST_F(TLBackupDBManagerTransfersTest, RestoredFilesComeBackIntoFiles)
{
    TLFileItem deleted = fileItem(s("deleted"), 5, 0x1 | 0x8 | 0x10, 2);
    TLFileItem present = fileItem(s("present"), 5, 0x8, 3);
    insert({deleted}, deletedFiles());
    insert({present}, files());
    TLFileItem restoredDeleted = fileItem(s("deleted"), 5, 0x8, 4);
    TLFileItem restoredPresent = fileItem(s("present"), 5, 0x8 | 0x4, 5);
    restoredPresent.setSpotlightComments(s("restored, it's back"));
    restoredPresent.setUpdateFlags(0); // every column is written whatever the item says

    // Lists of different lengths change nothing; an empty list does nothing.
    testsupport::CaptureLogSink log;
    const std::vector<TLFileItem> three = {restoredDeleted, restoredPresent, restoredPresent};
    const TLBackupDBStatus mismatched = manager->restoredFiles(std::vector<TLFileItem>{deleted, present}, three);
    EXPECT_EQ(mismatched.name(), kTLInvalidParameterException);
    EXPECT_TRUE(log.contains(s("[restoredFiles count] == [toFiles count]")));
    EXPECT_EQ(rowNames(s("DeletedFiles")), QStringList{s("deleted")});
    EXPECT_TRUE(manager->restoredFiles(std::vector<TLFileItem>{}, three).ok());

    ASSERT_TRUE(manager->restoredFiles(std::vector<TLFileItem>{deleted, present},
                                       std::vector<TLFileItem>{restoredDeleted, restoredPresent})
                    .ok());
    EXPECT_TRUE(rowNames(s("DeletedFiles")).isEmpty());
    EXPECT_EQ(rowNames(s("Files")), (QStringList{s("present"), s("deleted")}));
    const TLBackupDBResult<TLFSItemPtr> back = manager->getFSItemFromTableHavingParentIdAndName(files(), 5, s("deleted"));
    expectSameFile(restoredDeleted, back.value().get());
    const TLBackupDBResult<TLFSItemPtr> rewritten = manager->getFSItemFromTableHavingParentIdAndName(files(), 5, s("present"));
    expectSameFile(restoredPresent, rewritten.value().get());
}

TEST_F(TLBackupDBManagerTransfersTest, FailedTransferBitsAreSetThenReset)
{
    insert({fileItem(s("a"), 9, 0x2A), fileItem(s("it's b"), 9, 0x1AA), fileItem(s("c"), 9, 0x2A)}, files());
    TLFileItem a = fileItem(s("a"), 9);
    TLFileItem b = fileItem(s("it's b"), 9);

    ASSERT_TRUE(manager->fsItems(std::vector<TLFileItem>{a}, 0x80, 0x2, files()).ok());
    EXPECT_EQ(flagsOf(s("Files"), s("a")), 0xA8);
    ASSERT_TRUE(manager->fsItems(std::vector<TLFileItem>{b}, 0, 0x180, files()).ok());
    EXPECT_EQ(flagsOf(s("Files"), s("it''s b")), 0x2A); // the helper writes the name into its statement
    ASSERT_TRUE(manager->fsItems(std::vector<TLFileItem>{a, b}, 0x180, 0, files()).ok());
    EXPECT_EQ(flagsOf(s("Files"), s("a")), 0x1A8);
    EXPECT_EQ(flagsOf(s("Files"), s("it''s b")), 0x1AA);
    EXPECT_EQ(flagsOf(s("Files"), s("c")), 0x2A);

    // Both masks 0: nothing, not even a transaction (another connection's lock does not matter).
    RawConnection other(path);
    other.exec(s("BEGIN EXCLUSIVE"));
    EXPECT_TRUE(manager->fsItems(std::vector<TLFileItem>{a}, 0, 0, files()).ok());
    other.exec(s("ROLLBACK"));

    // A failing row rolls the whole list back, under the update exception's name.
    raw->exec(s("CREATE TRIGGER refuse BEFORE UPDATE ON Files WHEN NEW.Name = 'c' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    TLFileItem c = fileItem(s("c"), 9);
    testsupport::CaptureLogSink log;
    const TLBackupDBStatus refused = manager->fsItems(std::vector<TLFileItem>{a, c}, 0, 0x100, files());
    EXPECT_EQ(refused.name(), kTLUpdateInTableException);
    EXPECT_TRUE(refused.reason().startsWith(s("Update fsItem backup flags in table \"Files\". Reason: "))) << refused.reason().toStdString();
    EXPECT_EQ(flagsOf(s("Files"), s("a")), 0x1A8);
}

TEST_F(TLBackupDBManagerTransfersTest, DeletedItemsMoveBackAsPresent)
{
    insert({fileItem(s("x"), 4, 0x1 | 0x2 | 0x10), fileItem(s("y"), 4, 0x1)}, deletedFiles());
    const std::vector<TLFileItem> back = {fileItem(s("x"), 4, 0x1 | 0x2 | 0x10)};
    ASSERT_TRUE(manager->moveDeletedFSItems(back, deletedFiles(), files()).ok());
    EXPECT_EQ(rowNames(s("DeletedFiles")), QStringList{s("y")});
    EXPECT_EQ(flagsOf(s("Files"), s("x")), 0x2 | 0x10 | 0x8);
    EXPECT_EQ(back[0].backupFlags(), 0x1u | 0x2u | 0x10u);
    EXPECT_TRUE(manager->moveDeletedFSItems(std::vector<TLFileItem>{}, deletedFiles(), files()).ok());
}

// ---- Search ----

TEST_F(TLBackupDBManagerTransfersTest, SearchMatchesTheKeywordAsWritten)
{
    const QStringList names = {s("it's mine.txt"), s("100% done.txt"), s("100 done.txt"), s("a_b.txt"), s("axb.txt"),
                               s("Ärger.txt"),     s("ärger.txt"),     s("日本語.txt"),  s("Plain.TXT"), s("back\\slash")};
    std::vector<TLFileItem> rows;
    for (const QString &name : names)
        rows.push_back(fileItem(name, 3, 0x8));
    rows.push_back(fileItem(s("it's pending.txt"), 3, 0x2)); // not at the destination: never found
    insert(rows, files());

    struct Case {
        const char *keyword;
        QStringList expected;
    };
    const Case cases[] = {
        {"'", {s("it's mine.txt")}},
        {"%", {s("100% done.txt")}},
        {"0% d", {s("100% done.txt")}},
        {"_", {s("a_b.txt")}},
        {"\\", {s("back\\slash")}},
        {"Ärger", {s("Ärger.txt")}}, // letter case matters outside ASCII
        {"日本", {s("日本語.txt")}},
        {"plain.txt", {s("Plain.TXT")}},
        {"'; DROP TABLE Files; --", {}},
        {"", names},
    };
    for (const Case &c : cases)
        EXPECT_EQ(searchAll(s(c.keyword), files(), 2000), c.expected) << c.keyword;
    EXPECT_EQ(raw->integer(s("SELECT COUNT(*) FROM Files")), names.size() + 1);

    // Pages in row order, the caller's position moving as the paging contract says.
    EXPECT_EQ(searchAll(s("t"), files(), 2), (QStringList{s("it's mine.txt"), s("100% done.txt"), s("100 done.txt"),
                                                          s("a_b.txt"), s("axb.txt"), s("Ärger.txt"), s("ärger.txt"),
                                                          s("日本語.txt"), s("Plain.TXT")}));
    quint64 position = 0;
    const TLFSItemList first = manager->search(s("done"), files(), &position, 1);
    EXPECT_EQ(namesOf(first), QStringList{s("100% done.txt")});
    EXPECT_EQ(position, 2u);

    // DeletedFiles is searched the same way.
    insert({fileItem(s("gone 100%.txt"), 3, 0x1 | 0x8)}, deletedFiles());
    EXPECT_EQ(searchAll(s("100%"), deletedFiles(), 2000), QStringList{s("gone 100%.txt")});
}
