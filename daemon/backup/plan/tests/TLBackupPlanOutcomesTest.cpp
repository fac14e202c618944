// What a plan does with the outcomes of its transfers, on a real catalogue and a folder
// destination, with the real transfer thread and uploads on a clock the test moves: failures
// recorded in the list and the table and cleared again, stored counters, snapshot days, the
// settings written after batches, automatic deletion and restores.
#include "daemon/backup/plan/TLBackupPlan.h"

#include "daemon/backup/plan/tests/TLPlanTestBench.h"
#include "daemon/backup/versions/TLFileMetaContent.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "daemon/catalogue/TLFileItemTable.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "engine/model/plans/TLPersistentBackupPlanInfo.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FakeClock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using OutcomeFlags = TLFSAttributesUtils;
constexpr quint32 kFailed = OutcomeFlags::backupFlagsBackupFailedMask();
constexpr quint32 kNoRetry = OutcomeFlags::backupFlagsBackupFailedNoRetryMask();
constexpr quint32 kPresent = OutcomeFlags::backupFlagsIsPresentAtDestinationMask();
constexpr quint32 kPending = OutcomeFlags::backupFlagsIsPendingMask();

void writeOutcomeFile(const QString &path, const QByteArray &contents)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(contents), contents.size());
}

ino_t outcomeInode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// How many records of any level hold `fragment`.
int logCount(const testsupport::CaptureLogSink &log, const QString &fragment)
{
    int count = 0;
    for (const platform::LogRecord &record : log.records())
        if (record.text.contains(fragment))
            ++count;
    return count;
}

// Every file below a folder, relative to it, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next().mid(folder.size() + 1);
    found.sort();
    return found;
}

class TLBackupPlanOutcomesTest : public plantestbench::OwnMappingPlanBench {
protected:
    void SetUp() override
    {
        OwnMappingPlanBench::SetUp();
        docs = sources + u"/Docs"_s;
        ASSERT_TRUE(QDir().mkpath(docs));
    }

    TLBackupPlan::Environment outcomesEnvironment()
    {
        TLBackupPlan::Environment environment = ownMappingEnvironment();
        environment.transferTiming.clock = &clock;
        if (transferWaitBound)
            environment.transferTiming.waitBound = *transferWaitBound;
        return environment;
    }

    // How long the plan waits for its transfer thread to pause or stop, when not the bench's
    // short bound (which tests of a held thread wait out).
    std::optional<std::chrono::milliseconds> transferWaitBound;

    // The plan of sources/Docs keeping older versions, started new as the registry starts it
    // (with an empty snapshot list); its first full scan has run.
    void startDocsPlan(const QVariantMap &deviceExtras = {})
    {
        TLBackupPlanInfo info = planInfo(u"Docs"_s);
        QVariantMap device = info.deviceInfo();
        device.insert(u"keepUpVersions"_s, true);
        device.insert(u"numberOfVersions"_s, 5);
        for (auto it = deviceExtras.cbegin(); it != deviceExtras.cend(); ++it)
            device.insert(it.key(), it.value());
        info.setDeviceInfo(device);
        plan = track(TLBackupPlan::create(info, outcomesEnvironment()));
        ASSERT_TRUE(plan);
        ASSERT_TRUE(master->storeBackupPlans({plan->storedRecord()}));
        ASSERT_TRUE(plan->storePersistentInfo());
        ASSERT_TRUE(plan->start(true));
        plan->setSnapshots(QVariantList());
        ASSERT_TRUE(testsupport::spinUntil([this] { return plan->properties().connected(); }, 20000));
        ASSERT_TRUE(testsupport::spinUntil([this] { return !plan->needsFullScan() && plan->scanState() == 0; }, 60000));
    }

    bool advanceUntil(const std::function<bool()> &done) { return plantestbench::advanceClockUntil(clock, done); }

    QString docsPath(const QString &relative) const { return docs + u'/' + relative; }
    // Where the plan stores a source path on the destination, unmapped.
    QString storedPath(const QString &sourcePath) const { return planFolder(u"Docs"_s) + sourcePath; }

    quint32 flagsOf(const QString &path) const
    {
        return plantestbench::catalogueRowsByPath(*plan, *mapping, plan->dbManager()->filesTable()).value(path, 0xFFFFFFFF);
    }

    // The paths of the catalogue's FailedTransfers rows, one entry per row, sorted.
    QStringList failedRows() const
    {
        catalogue::storage::Database raw;
        EXPECT_TRUE(raw.open(QDir(catalogues).filePath(plan->id() + u".db"_s)).ok());
        const auto rows = raw.query(u"SELECT Path FROM FailedTransfers"_s);
        EXPECT_TRUE(rows.ok());
        QStringList paths;
        for (const auto &row : rows.value())
            paths << row.value(0).toString();
        paths.sort();
        return paths;
    }
    QStringList failedPaths() const
    {
        QStringList paths = plan->failedTransfers().keys();
        paths.sort();
        return paths;
    }

    // The catalogue's Statistics as a restarted plan would read them.
    TLBackupPlanProperties storedStatistics() const
    {
        TLBackupPlanProperties statistics;
        EXPECT_TRUE(plan->dbManager()
                        ->setupBackupPlanStatistics(statistics, plan->dbManager()->backupPlanStatisticsTable())
                        .ok());
        return statistics;
    }

    // A plan loaded from a catalogue whose Statistics say storedCount files of storedBytes, whose
    // Files table holds `present` files present at the destination; its transfer thread is held
    // before its first look, so the test speaks for it.
    void startStoredPlan(quint32 storedCount, quint64 storedBytes, int present = 0)
    {
        // One destination instance for the plans a test starts: the folder holds the settings the
        // one before wrote.
        TLBackupPlanInfo info = planInfo(u"Docs"_s);
        QVariantMap device = info.deviceInfo();
        device.insert(u"instanceId"_s, docsInstance);
        info.setDeviceInfo(device);
        {
            TLBackupDBManager manager;
            TLBackupPlanProperties statistics;
            statistics.setStoredFilesCount(storedCount);
            statistics.setStoredFilesBytes(storedBytes);
            ASSERT_TRUE(manager.open(catalogues + u'/' + info.id() + u".db"_s, statistics, false).ok());
            std::vector<TLFileItem> rows;
            for (int i = 0; i < present; ++i) {
                TLFileItem item;
                item.setName(u"present-%1"_s.arg(i));
                item.setParentId(TLDirectoryMapping::directoryIdForPath(docs));
                item.setSize(10);
                item.setBackupFlags(kPresent);
                rows.push_back(item);
            }
            ASSERT_TRUE(manager.insertFSItems(rows, manager.filesTable()).ok());
            manager.close();
        }
        gate.hold();
        plan = track(TLBackupPlan::createFromStored(storedRecord(info), outcomesEnvironment()));
        ASSERT_TRUE(plan);
        ASSERT_TRUE(master->storeBackupPlans({plan->storedRecord()}));
        ASSERT_TRUE(plan->storePersistentInfo());
        ASSERT_TRUE(plan->start(false));
        ASSERT_EQ(plan->storedFilesCount(), storedCount);
        ASSERT_EQ(plan->storedFilesSize(), storedBytes);
    }

    testsupport::FakeClock clock{QDateTime(QDate(2026, 3, 10), QTime(9, 0), Qt::UTC)};
    QString docs;
    const QString docsInstance = platform::newGuid();
};

} // namespace

// A batch where one file goes, two fail for a folder the destination blocks and one is too deep
// for the destination: the failures are kept under their paths in the list and the table, the
// rows are marked failed (and not to be retried), the owner hears of the refused one, and one
// verify follows however many failed. A failure again rewrites its row; success and deletion
// drop them.
TEST_F(TLBackupPlanOutcomesTest, FailuresAreKeptInTheListAndTheTableUntilTheFileGoesOrIsDeleted)
{
    writeOutcomeFile(docsPath(u"good.txt"_s), "good");
    writeOutcomeFile(docsPath(u"blocked/one.txt"_s), "one");
    writeOutcomeFile(docsPath(u"blocked/two.txt"_s), "two");
    QString deep = docs;
    while (deep.size() < 1100)
        deep += u'/' + QString(200, u'd');
    const QString far = deep + u"/far.txt"_s;
    writeOutcomeFile(far, "far");
    // A file where the destination needs the folder "blocked".
    writeOutcomeFile(storedPath(docsPath(u"blocked"_s)), "in the way");
    const QString one = docsPath(u"blocked/one.txt"_s);
    const QString two = docsPath(u"blocked/two.txt"_s);

    testsupport::CaptureLogSink log(platform::LogLevel::Info);
    startDocsPlan();
    // The list changes first, then the table.
    ASSERT_TRUE(advanceUntil([&] { return plan->storedFilesCount() == 1 && failedRows().size() == 3; }));

    QStringList failed{far, one, two};
    failed.sort();
    EXPECT_EQ(failedPaths(), failed);
    EXPECT_EQ(failedRows(), failed);
    EXPECT_EQ(plan->failedTransfers().value(far).message(), u"Unable to upload file - will not be backed up (path too long)"_s);
    EXPECT_EQ(flagsOf(one) & (kFailed | kNoRetry), kFailed);
    EXPECT_EQ(flagsOf(two) & (kFailed | kNoRetry), kFailed);
    EXPECT_EQ(flagsOf(far) & (kFailed | kNoRetry), kFailed | kNoRetry);
    EXPECT_EQ(flagsOf(docsPath(u"good.txt"_s)) & (kPresent | kPending | kFailed), kPresent);
    const auto refused = sent.withSelector(QLatin1StringView("backupFailedNoRetryNotification:"));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused.front().userInfo.value(u"param1"_s).toString(), plan->id());
    EXPECT_EQ(refused.front().audience, TLNotificationAudience::user(plan->uid()));
    EXPECT_EQ(plan->numberOfFailedFilesNoRetry(), 1u);
    // The batch's upload is the day's snapshot, in the settings written at the end of the run.
    const std::optional<QVariantList> days = plan->snapshots();
    ASSERT_TRUE(days && days->size() == 1);
    EXPECT_EQ(days->first().toDateTime().date(), QDate(2026, 3, 10));
    TLPersistentBackupPlanInfo written;
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return written.load(*plan->device()->deviceFileManager(), u"/"_s) && written.storedFilesCount().toUInt() == 1;
    }));
    EXPECT_EQ(written.snapshots(), *days);

    // Two failures to retry in the batch: one verify, and no other while the clock stands.
    const QString verified = u"Verify for backup plan \"Docs\" is complete"_s;
    ASSERT_TRUE(testsupport::spinUntil([&] { return log.contains(verified); }, 60000));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(logCount(log, verified), 1);

    // Their retry fails again: the same rows, rewritten; and the retry after that still comes.
    const auto failures = [&] { return log.texts(platform::LogLevel::Info).filter(u"Unable to create destination folder"_s).size(); };
    ASSERT_EQ(failures(), 2);
    ASSERT_TRUE(advanceUntil([&] { return failures() == 4; }));
    // The two wait for their retry; the refused one is a failure, not pending work.
    ASSERT_TRUE(testsupport::spinUntil([&] { return plan->transferManager().pending().failedCount == 2; }));
    std::this_thread::sleep_for(200ms); // the rows are written right after the list changed
    EXPECT_EQ(failedRows(), failed);
    EXPECT_EQ(failedPaths(), failed);

    // The way is cleared: their next retry goes, and their failures leave list and table.
    ASSERT_TRUE(QFile::remove(storedPath(docsPath(u"blocked"_s))));
    ASSERT_TRUE(advanceUntil([&] { return plan->storedFilesCount() == 3; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return failedRows() == QStringList{far}; }));
    EXPECT_EQ(failedPaths(), QStringList{far});
    EXPECT_EQ(flagsOf(one) & (kPresent | kPending | kFailed), kPresent);

    // The refused file is deleted: a scan of its folder drops its failure.
    ASSERT_TRUE(QFile::remove(far));
    plan->detectedChangesAtPath(deep);
    ASSERT_TRUE(testsupport::spinUntil([&] { return failedRows().isEmpty(); }, 60000));
    EXPECT_TRUE(plan->failedTransfers().isEmpty());
}

// 25 files below a folder the destination holds a file in place of and 25 too deep for the
// destination: more than the 20 failures that let a destination go, yet none counts toward it.
// The blocked ones wait for their retry; the deep ones are failures, not pending work: the
// counters leave them out, also when the verify after the failures reloads them from the
// catalogue and when some of them are deleted from the sources. Once the way is cleared the
// plan is up to date with nothing pending, its two pending counts agreeing, the deep files still
// recorded as failures.
TEST_F(TLBackupPlanOutcomesTest, PermanentFailuresKeepTheDestinationAndRefusedFilesAreNotPending)
{
    constexpr int kEach = 25;
    writeOutcomeFile(docsPath(u"good.txt"_s), "good");
    QString deep = docs;
    while (deep.size() < 1100)
        deep += u'/' + QString(200, u'd');
    QStringList refused;
    for (int i = 0; i < kEach; ++i) {
        writeOutcomeFile(docsPath(u"blocked/file-%1.txt"_s.arg(i)), "blocked");
        refused << deep + u"/far-%1.txt"_s.arg(i);
        writeOutcomeFile(refused.last(), "far");
    }
    writeOutcomeFile(storedPath(docsPath(u"blocked"_s)), "in the way");

    testsupport::CaptureLogSink log(platform::LogLevel::Info);
    startDocsPlan();
    ASSERT_TRUE(advanceUntil([&] { return plan->storedFilesCount() == 1 && failedRows().size() == 2 * kEach; }));
    const auto expectCounters = [&](quint32 failedCount, const char *when) {
        SCOPED_TRACE(when);
        const TLTransferManager::PendingCounts pending = plan->transferManager().pending();
        EXPECT_EQ(pending.count, 0u);
        EXPECT_EQ(pending.failedCount, failedCount);
        const TLBackupPlanProperties properties = plan->properties();
        EXPECT_EQ(properties.pendingFilesCount(), 0u);
        ASSERT_TRUE(properties.transferInfo());
        EXPECT_EQ(properties.transferInfo()->pendingFilesCount().toUInt(), failedCount);
        EXPECT_EQ(plan->deviceConnection().failedTransfersCount(), 0u);
        EXPECT_FALSE(plan->deviceConnection().errors() & TLBackupPlanErrorTooManyFailures);
        EXPECT_TRUE(properties.connected());
    };
    expectCounters(kEach, "failed");

    // The failures start one verify, which reloads the counters from the catalogue.
    const QString verified = u"Verify for backup plan \"Docs\" is complete"_s;
    ASSERT_TRUE(testsupport::spinUntil([&] { return log.contains(verified); }, 60000));
    expectCounters(kEach, "reloaded");

    // Deleted from the sources, refused files leave nothing to take off the counters.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(QFile::remove(refused.takeFirst()));
    const QString scanned = u"Scanned files processing for backup plan \"Docs\" has completed"_s;
    const int scansBefore = logCount(log, scanned);
    plan->detectedChangesAtPath(deep);
    ASSERT_TRUE(testsupport::spinUntil([&] { return logCount(log, scanned) > scansBefore; }, 20000));
    ASSERT_TRUE(testsupport::spinUntil([&] { return failedRows().size() == 2 * kEach - 5; }));
    expectCounters(kEach, "deleted");

    // The way cleared, the blocked files go at their retry: up to date, the refused files failures.
    ASSERT_TRUE(QFile::remove(storedPath(docsPath(u"blocked"_s))));
    ASSERT_TRUE(advanceUntil([&] { return plan->storedFilesCount() == 1 + kEach; }));
    refused.sort();
    ASSERT_TRUE(testsupport::spinUntil([&] { return failedRows() == refused; }));
    // Told at the end of the pass, once its batches are recorded.
    EXPECT_TRUE(testsupport::spinUntil([&] { return plan->properties().backupState() == TLBackupPlan::UpToDate; }))
        << plan->properties().backupState();
    expectCounters(0, "cleared");
    EXPECT_EQ(failedPaths(), refused);
}

// An entry whose name is not UTF-8 cannot be backed up: the scan's finding is a failed transfer
// not to retry, kept while the entry is there and dropped once it is renamed.
TEST_F(TLBackupPlanOutcomesTest, AnEntryWhoseNameCannotBeReadIsAFailureNotToRetryUntilItIsRenamed)
{
    writeOutcomeFile(docsPath(u"plain.txt"_s), "plain");
    const QByteArray odd = QFile::encodeName(docs) + QByteArray("/odd\xff.bin");
    const int fd = ::open(odd.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    testsupport::CaptureLogSink log(platform::LogLevel::Info);
    startDocsPlan();

    const QString recorded = docsPath(u"odd\\xFF.bin"_s);
    ASSERT_TRUE(testsupport::spinUntil([&] { return failedRows().contains(recorded); }));
    EXPECT_EQ(plan->failedTransfers().value(recorded).message(), QString(TLBackupPlan::kUnreadableNameMessage));
    EXPECT_EQ(plan->failedTransfers().size(), 1);
    EXPECT_EQ(failedRows(), QStringList{recorded});

    // The first upload is done: scans run. A scan that finds it again records it once.
    ASSERT_TRUE(advanceUntil([&] { return plan->storedFilesCount() == 1; }));
    const QString shallowDone = u"Scanned files processing for backup plan \"Docs\" has completed"_s;
    plan->detectedChangesAtPath(docs);
    ASSERT_TRUE(testsupport::spinUntil([&] { return logCount(log, shallowDone) == 1; }, 20000));
    EXPECT_EQ(failedRows(), QStringList{recorded});
    EXPECT_EQ(plan->failedTransfers().size(), 1);

    ASSERT_EQ(::rename(odd.constData(), QFile::encodeName(docsPath(u"renamed.bin"_s)).constData()), 0);
    plan->detectedChangesAtPath(docs);
    ASSERT_TRUE(testsupport::spinUntil([&] { return failedRows().isEmpty(); }, 20000));
    EXPECT_TRUE(plan->failedTransfers().isEmpty());
}

// Files whose names differ only by a U+FEFF (at the start, where UTF-8 decoding would take it
// for a byte-order mark and drop it, in the middle, or alone), and a folder so named beside its
// plain twin, are catalogued as rows of their own and stored as copies of their own; a later
// scan of the folder finds them as catalogued, uploads nothing again and records no failure.
TEST_F(TLBackupPlanOutcomesTest, NamesThatDifferOnlyByAByteOrderMarkAreCataloguedAndStoredApart)
{
    const QString mark(QChar(0xFEFF));
    const QStringList names{u"abc"_s, mark + u"abc"_s, u"a"_s + mark + u"bc"_s, mark,
                            u"sub/x"_s, mark + u"sub/x"_s};
    for (const QString &name : names)
        writeOutcomeFile(docsPath(name), u"contents of %1"_s.arg(name).toUtf8());
    startDocsPlan();
    ASSERT_TRUE(advanceUntil([&] { return plan->storedFilesCount() == quint32(names.size()); }))
        << plan->storedFilesCount() << " files stored";

    // One row per file, each under its own name and parent.
    QStringList rows;
    for (const TLFSItemPtr &item :
         plan->dbManager()->getFSItemsFromTableHavingBackupFlags(plan->dbManager()->filesTable(), 0, TLBackupDBManager::kNoLimit))
        rows << mapping->pathForDirectoryId(item->parentId()) + u'/' + item->name();
    rows.sort();
    QStringList expected;
    for (const QString &name : names)
        expected << docsPath(name);
    expected.sort();
    EXPECT_EQ(rows, expected);
    for (const QString &name : names) {
        SCOPED_TRACE(name.toUtf8().toHex().toStdString());
        EXPECT_FALSE(flagsOf(docsPath(name)) & kFailed);
        QFile stored(storedPath(docsPath(name)));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_EQ(stored.readAll(), u"contents of %1"_s.arg(name).toUtf8());
    }

    const qint64 bytes = qint64(plan->storedFilesSize());
    testsupport::CaptureLogSink log(platform::LogLevel::Info);
    const QString scanned = u"Scanned files processing for backup plan \"Docs\" has completed"_s;
    plan->detectedChangesAtPath(docs);
    ASSERT_TRUE(testsupport::spinUntil([&] { return logCount(log, scanned) == 1; }, 20000));
    plan->detectedChangesAtPath(docs + u'/' + mark + u"sub"_s);
    ASSERT_TRUE(testsupport::spinUntil([&] { return logCount(log, scanned) == 2; }, 20000));
    ASSERT_TRUE(advanceUntil([&] { return plan->properties().transferInfo()->pendingFilesCount().toUInt() == 0; }));
    EXPECT_EQ(plan->storedFilesCount(), quint32(names.size()));
    EXPECT_EQ(qint64(plan->storedFilesSize()), bytes);
    EXPECT_TRUE(failedRows().isEmpty());
    EXPECT_FALSE(log.contains(u"More than one fsitem"_s));
}

// Three uploads of one file keep versions of 10, 20 and 30 bytes; once the file is deleted from
// the sources, automatic deletion removes them all and lowers the counters by 60 bytes and one
// file, for a file stored under its own name and for one stored under a mapped name.
TEST_F(TLBackupPlanOutcomesTest, AutomaticDeletionRemovesEveryVersionOfADeletedFileAndItsBytes)
{
    struct Case {
        const char *what;
        QString name;
        QString storedName;
        bool damaged; // its version list on the destination does not parse
    };
    const QList<Case> cases{
        {"a name the destination takes", u"plain.txt"_s, u"plain.txt"_s, false},
        {"a name the destination maps", u"a:b.txt"_s, u"a_b.txt"_s, false},
        {"a version list that cannot be read", u"damaged.txt"_s, u"damaged.txt"_s, true},
    };
    TLGlobalSettingsInfo owner;
    owner.setUid(quint32(::getuid()));
    owner.setAutodelete(true);
    settings.setUserSettings(owner);
    writeOutcomeFile(docsPath(u"kept.txt"_s), "kept");
    startDocsPlan();
    plan->setInvalidFilenameCharacters(u":/"_s);
    ASSERT_TRUE(advanceUntil([&] { return plan->storedFilesCount() == 1; }));

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString source = docsPath(c.name);
        const quint32 countBefore = plan->storedFilesCount();
        const quint64 bytesBefore = plan->storedFilesSize();
        quint64 uploaded = 0;
        for (int size : {10, 20, 30}) {
            writeOutcomeFile(source, QByteArray(size, 'v'));
            uploaded += quint64(size);
            plan->detectedChangesAtPath(docs);
            ASSERT_TRUE(advanceUntil([&] { return plan->storedFilesSize() == bytesBefore + uploaded; }))
                << size << " bytes: stored " << plan->storedFilesSize();
        }
        EXPECT_EQ(plan->storedFilesCount(), countBefore + 1);
        const QString stored = storedPath(docsPath(c.storedName));
        TLFileMetaContent versions;
        versions.setDeviceFileManager(plan->device()->deviceFileManager());
        versions.setPath(docsPath(c.storedName));
        ASSERT_EQ(versions.read(), TLFileMetaContent::ReadResult::Read);
        ASSERT_EQ(versions.versions().size(), 3);
        const QString storedFolder = QFileInfo(stored).path();
        ASSERT_EQ(filesBelow(storedFolder).filter(c.storedName.section(u'.', 0, 0)).size(), 4) << filesBelow(storedFolder).join(u", "_s).toStdString();

        if (c.damaged)
            writeOutcomeFile(QFileInfo(stored).path() + u"/.Tolvane "_s + c.storedName + u".plist"_s, "<plist><array><dict>");
        const qsizetype mappings = plan->renamingMappings().size();
        testsupport::CaptureLogSink log(platform::LogLevel::Info);
        ASSERT_TRUE(QFile::remove(source));
        plan->detectedChangesAtPath(docs);
        if (c.damaged) {
            // Skipped: its versions stay, and so do their bytes.
            ASSERT_TRUE(testsupport::spinUntil([&] { return log.contains(u"its version list cannot be read"_s); }, 20000));
            EXPECT_EQ(plan->storedFilesCount(), countBefore + 1);
            EXPECT_EQ(plan->storedFilesSize(), bytesBefore + 60);
            EXPECT_TRUE(QFile::exists(stored));
            continue;
        }
        ASSERT_TRUE(testsupport::spinUntil(
            [&] { return plan->storedFilesCount() == countBefore && plan->storedFilesSize() == bytesBefore; }, 20000))
            << plan->storedFilesCount() << " files, " << plan->storedFilesSize() << " bytes";
        EXPECT_EQ(plan->storedFilesNoVersionCount(), countBefore);
        EXPECT_EQ(plan->storedFilesNoVersionSize(), bytesBefore);
        EXPECT_EQ(filesBelow(storedFolder).filter(c.storedName.section(u'.', 0, 0)), QStringList());
        EXPECT_TRUE(QFile::exists(storedPath(docsPath(u"kept.txt"_s))));
        EXPECT_EQ(storedStatistics().storedFilesBytes(), bytesBefore);
        EXPECT_EQ(plan->renamingMappings().size(), mappings) << "a look-up makes no mapping";
        EXPECT_FALSE(log.contains(u"would drop below zero"_s));
    }
}

// A folder deleted from the sources goes from the destination with everything in it, and the
// files it held leave the counters.
TEST_F(TLBackupPlanOutcomesTest, AutomaticDeletionRemovesTheBackupOfADeletedFolder)
{
    TLGlobalSettingsInfo owner;
    owner.setUid(quint32(::getuid()));
    owner.setAutodelete(true);
    settings.setUserSettings(owner);
    writeOutcomeFile(docsPath(u"kept.txt"_s), "kept");
    writeOutcomeFile(docsPath(u"old/one.txt"_s), "one");
    writeOutcomeFile(docsPath(u"old/deeper/two.txt"_s), "two!");
    startDocsPlan();
    ASSERT_TRUE(advanceUntil([&] { return plan->storedFilesCount() == 3; }));
    ASSERT_TRUE(QDir(storedPath(docsPath(u"old"_s))).exists());

    ASSERT_TRUE(QDir(docsPath(u"old"_s)).removeRecursively());
    plan->detectedChangesAtPath(docs);
    ASSERT_TRUE(testsupport::spinUntil([&] { return plan->storedFilesCount() == 1; }, 20000));
    EXPECT_EQ(plan->storedFilesSize(), 4u);
    EXPECT_TRUE(testsupport::spinUntil([&] { return !QFileInfo::exists(storedPath(docsPath(u"old"_s))); }));
    EXPECT_TRUE(QFile::exists(storedPath(docsPath(u"kept.txt"_s))));
}

TEST_F(TLBackupPlanOutcomesTest, SnapshotDaysAreLocalCalendarDaysEachWithItsLatestUpload)
{
    // The tests' time zone is Europe/Paris: UTC+1 in March 2026.
    const auto utc = [](int day, int hour, int minute = 0) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::UTC);
    };
    struct Case {
        const char *what;
        QList<QDateTime> uploads;
        QList<QDateTime> days;
    };
    const QList<Case> cases{
        {"two uploads in one day leave the later", {utc(10, 9), utc(10, 15)}, {utc(10, 15)}},
        {"a new day adds a date", {utc(10, 9), utc(11, 9)}, {utc(10, 9), utc(11, 9)}},
        {"local midnight divides the days", {utc(10, 22, 30), utc(10, 23, 30)}, {utc(10, 22, 30), utc(10, 23, 30)}},
        {"UTC midnight does not", {utc(10, 23, 30), utc(11, 0, 30)}, {utc(11, 0, 30)}},
        {"the same moment twice is one", {utc(10, 9), utc(10, 9)}, {utc(10, 9)}},
        {"an earlier moment of a recorded day (the clock set back) is kept beside it", {utc(10, 15), utc(10, 9)}, {utc(10, 15), utc(10, 9)}},
    };
    startStoredPlan(0, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plan->setSnapshots(QVariantList());
        for (const QDateTime &upload : c.uploads)
            plan->addToSnapshots(upload);
        QVariantList expected;
        for (const QDateTime &day : c.days)
            expected << day;
        EXPECT_EQ(plan->snapshots(), std::optional<QVariantList>(expected));
    }
    plan->setSnapshots(std::nullopt);
    plan->addToSnapshots(utc(10, 9));
    EXPECT_FALSE(plan->snapshots().has_value()) << "a plan without a snapshot list records none";
}

// The stored counters as uploads, removed versions and files found missing change them; a
// counter that would drop below zero ends at 0, said in an info line.
TEST_F(TLBackupPlanOutcomesTest, StoredCountersFollowUploadsAndNeverDropBelowZero)
{
    struct Case {
        const char *what;
        std::function<void(TLBackupPlan &)> change;
        quint32 count;
        quint64 bytes;
        bool belowZero;
    };
    const auto upload = [](quint64 size, bool hadPrevious, bool sameExisted, quint64 deleted) {
        return [=](TLBackupPlan &plan) { plan.transferFileAtPath(u"/x"_s, size, hadPrevious, sameExisted, deleted); };
    };
    // From 5 files of 1000 bytes.
    const QList<Case> cases{
        {"a new file", upload(100, false, false, 0), 6, 1100, false},
        {"a new version that pushed older ones out", upload(100, true, false, 300), 5, 800, false},
        {"older versions beyond what the plan counts", upload(100, true, false, 5000), 5, 0, true},
        {"a file found stored before the first batch", upload(100, true, true, 100), 6, 1100, false},
        {"more files found missing than counted", [](TLBackupPlan &plan) { plan.decStoredFiles(7, 200); }, 0, 800, true},
        {"more bytes found missing than counted", [](TLBackupPlan &plan) { plan.decStoredFiles(1, 1001); }, 4, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        startStoredPlan(5, 1000);
        testsupport::CaptureLogSink log(platform::LogLevel::Info);
        c.change(*plan);
        EXPECT_EQ(plan->storedFilesCount(), c.count);
        EXPECT_EQ(plan->storedFilesSize(), c.bytes);
        EXPECT_EQ(plan->storedFilesNoVersionCount(), c.count);
        EXPECT_EQ(plan->storedFilesNoVersionSize(), c.bytes);
        EXPECT_EQ(log.contains(u"would drop below zero"_s), c.belowZero);
        plan->halt();
        gate.release();
    }
}

// With nothing left pending, the catalogue's count of the files present at the destination
// replaces the plan's; while files wait it does not.
TEST_F(TLBackupPlanOutcomesTest, TheStoredCountIsRepairedFromTheCatalogueOnceNothingIsPending)
{
    struct Case {
        const char *what;
        quint32 pending;
        quint32 countAfter;
    };
    const QList<Case> cases{{"nothing pending", 0, 3}, {"a file pending", 1, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        startStoredPlan(7, 700, 3);
        plan->transferManager().setPending({c.pending, c.pending * 10u, 0, 0});
        testsupport::CaptureLogSink log(platform::LogLevel::Info);
        plan->transferBatchCompleted();
        EXPECT_EQ(plan->storedFilesCount(), c.countAfter);
        EXPECT_EQ(storedStatistics().storedFilesCount(), c.countAfter);
        EXPECT_EQ(log.contains(u"Docs stored files count don't match: db says 3, but backup plan says 7, using the db value"_s),
                  c.countAfter == 3);
        plan->halt();
        gate.release();
    }
}

// The settings on the destination are written after a batch at most once every few seconds; a
// write held back goes out at the end of the run, with the plan as it is then.
TEST_F(TLBackupPlanOutcomesTest, SettingsWrittenAfterBatchesAreCoalescedAndTheLastGoesOutAtTheEndOfTheRun)
{
    startStoredPlan(2, 200, 2);
    ASSERT_TRUE(testsupport::spinUntil([this] { return plan->properties().connected(); }, 20000));
    const QString file = planFolder(u"Docs"_s) + u'/' + NSCommonTolvaneLocations::tolvanePennantSettingsFileName();
    const auto written = [this] {
        TLPersistentBackupPlanInfo settings;
        EXPECT_TRUE(settings.load(*plan->device()->deviceFileManager(), u"/"_s));
        return settings;
    };
    TLTransferManagerOwner &owner = *plan;

    clock.advance(10s);
    ino_t inode = outcomeInode(file);
    owner.makePersistentBatch();
    EXPECT_NE(outcomeInode(file), inode) << "the first batch in a while writes at once";
    inode = outcomeInode(file);

    clock.advance(1s);
    plan->transferFileAtPath(u"/x"_s, 100, true, false, 0);
    owner.makePersistentBatch();
    clock.advance(1s);
    plan->transferFileAtPath(u"/x"_s, 50, true, false, 0);
    owner.makePersistentBatch();
    EXPECT_EQ(outcomeInode(file), inode) << "batches within the interval wait";
    EXPECT_EQ(written().storedFilesBytes().toULongLong(), 200u);
    EXPECT_EQ(storedStatistics().storedFilesBytes(), 350u) << "the catalogue's row is written at every batch";

    owner.transferBatchCompleted();
    EXPECT_NE(outcomeInode(file), inode) << "the end of the run writes what waited";
    EXPECT_EQ(written().storedFilesBytes().toULongLong(), 350u);
    EXPECT_EQ(written().lastUpdateTime(), clock.now());
    inode = outcomeInode(file);
    owner.transferBatchCompleted();
    EXPECT_EQ(outcomeInode(file), inode) << "nothing waited";

    clock.advance(TLBackupPlan::kSettingsWriteInterval);
    owner.makePersistentBatch();
    EXPECT_NE(outcomeInode(file), inode) << "a batch after the interval writes at once";
}

// A restore pauses the transfers before it reads and holds scans; transfers resume when the
// last of overlapping restores completes, unless the plan is paused by request.
TEST_F(TLBackupPlanOutcomesTest, ARestorePausesTransfersAndHoldsScansUntilTheLastOneCompletes)
{
    // The begin waits for the transfer thread to reach its pause; that thread runs at the lowest
    // priority and, on a busy machine, takes longer than the bench's short bound to get there.
    transferWaitBound = std::chrono::minutes(1);
    startStoredPlan(0, 0);
    gate.release();
    ASSERT_TRUE(testsupport::spinUntil([this] { return plan->properties().connected() && plan->allowTransfers(true); }, 20000));
    ASSERT_TRUE(testsupport::spinUntil([this] { return plan->transferManager().initialUploadHasCompleted(); }, 20000));
    ASSERT_TRUE(plan->allowDeepScan(false) && plan->allowShallowScan());

    plan->restoreWillBegin();
    EXPECT_TRUE(plan->transferManager().isPaused()) << "paused when the begin returns";
    EXPECT_EQ(plan->pauseState(), TLBackupPlan::Running) << "the plan itself is not paused";
    plan->restoreWillBegin();
    plan->restoreCompleted();
    EXPECT_TRUE(plan->transferManager().isPaused()) << "another restore still reads";
    EXPECT_FALSE(plan->allowDeepScan(true));
    EXPECT_FALSE(plan->allowShallowScan());
    plan->restoreCompleted();
    EXPECT_FALSE(plan->transferManager().isPaused());
    EXPECT_TRUE(plan->allowDeepScan(false) && plan->allowShallowScan());
    plan->restoreCompleted(); // one too many changes nothing
    EXPECT_TRUE(plan->allowShallowScan());

    plan->pause(true);
    ASSERT_TRUE(testsupport::spinUntil([this] { return plan->isPaused(); }));
    plan->restoreWillBegin();
    plan->restoreCompleted();
    EXPECT_TRUE(plan->transferManager().isPaused()) << "a plan paused by request stays paused";
}

// A batch about to run, or pending counters changing while the destination refused writes, asks
// the destination watch to test the rights again.
TEST_F(TLBackupPlanOutcomesTest, ABatchAndPendingWorkOnARefusingDestinationAskForTheRightsTest)
{
    startStoredPlan(0, 0);
    TLDeviceConnection &watch = plan->deviceConnection();
    watch.setEnableAccessRightsCheck(false);
    plan->pendingFilesChanged();
    EXPECT_FALSE(watch.enableAccessRightsCheck());
    watch.setErrors(TLBackupPlanErrorNoRights);
    plan->pendingFilesChanged();
    EXPECT_TRUE(watch.enableAccessRightsCheck());
    watch.setErrors(0);
    watch.setEnableAccessRightsCheck(false);
    plan->transferBatchWillBegin();
    EXPECT_TRUE(watch.enableAccessRightsCheck());
    EXPECT_EQ(plan->backupState(), TLBackupPlan::Transferring);
}
