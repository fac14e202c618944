// The transfer thread at work on a real catalogue: what it fetches, when, what it runs, and what
// it writes back and reports, with scripted operations and a clock that moves only when told.
#include "daemon/backup/transfers/TLTransferManager.h"
#include "daemon/backup/transfers/TLTransferProgressGate.h"
#include "daemon/backup/transfers/tests/TLTransferTestOwner.h"
#include "daemon/catalogue/TLDirectoryMappingDBManager.h"
#include "daemon/catalogue/storage/Database.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "engine/model/base/TLException.h"
#include "engine/model/files/TLFSAttributesUtils.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/FakeClock.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using namespace transfertest;

constexpr quint32 kPending = 0x2;
constexpr quint32 kMultipleVersions = 0x4;
constexpr quint32 kPresent = 0x8;
constexpr quint32 kUpdateMetadata = 0x30;
constexpr quint32 kFailed = 0x80;
constexpr quint32 kFailedNoRetry = 0x100;

// The operations that ran, in name order: a batch's operations run side by side on the workers,
// in no fixed order.
std::vector<std::string> ranSorted(const EventLog &ran)
{
    std::vector<std::string> names = ran.events();
    std::sort(names.begin(), names.end());
    return names;
}

// Room for a thread that should be asleep to show it is not (real time; nothing is timed).
void letAnyBusyLoopShow()
{
    std::this_thread::sleep_for(200ms);
}

// A catalogue of one plan in the test's folder, its folder tree holding the source folder, and a
// manager over them with scripted operations.
class TLTransferWorkTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(tempPath(QStringLiteral("Mapping"))));
        mapping = std::make_unique<TLDirectoryMapping>(std::make_unique<TLDirectoryMappingDBManager>(
            tempPath(QStringLiteral("Mapping/DirectoryMapping.db")), nullptr, 1000));
        source = tempPath(QStringLiteral("source"));
        ASSERT_TRUE(QDir().mkpath(source));
        QString folder;
        for (const QString &component : source.split(u'/', Qt::SkipEmptyParts)) {
            folder += u'/' + component;
            ASSERT_TRUE(mapping->addDirectoryWithPath(folder)) << folder.toStdString();
        }
        catalogue = openCatalogue(QStringLiteral("plan"));
        owner = std::make_unique<RecordingTransferOwner>(catalogue.get(), *mapping);
    }
    void TearDown() override
    {
        factory.hold.open();
        manager.reset();
        TempDirTest::TearDown();
    }

    std::unique_ptr<TLBackupDBManager> openCatalogue(const QString &name)
    {
        auto opened = std::make_unique<TLBackupDBManager>();
        TLBackupPlanProperties properties;
        EXPECT_TRUE(opened->open(tempPath(QStringLiteral("Catalogues/%1.db").arg(name)), properties, true).ok());
        return opened;
    }

    // A catalogue file of the source folder, 100 bytes unless told.
    TLFileItem file(const QString &name, quint32 flags = kPending, quint64 size = 100) const
    {
        TLFileItem item;
        item.setName(name);
        item.setParentId(TLDirectoryMapping::directoryIdForPath(source));
        item.setBackupFlags(flags);
        item.setSize(size);
        item.setLastModifiedDate(7.5e8);
        return item;
    }
    void add(const std::vector<TLFileItem> &files, TLBackupDBManager *into = nullptr)
    {
        ASSERT_TRUE((into ? into : catalogue.get())->insertFSItems(files, catalogue->filesTable()).ok());
    }
    // Makes the file on disk, sparse, of that size.
    void writeSource(const QString &name, qint64 size)
    {
        QFile out(source + u'/' + name);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_TRUE(out.resize(size));
    }
    quint32 flagsOf(const QString &name, TLBackupDBManager *in = nullptr)
    {
        TLBackupDBManager &db = in ? *in : *catalogue;
        const auto found = db.getFSItemFromTableHavingParentIdAndName(db.filesTable(),
                                                                      TLDirectoryMapping::directoryIdForPath(source), name);
        EXPECT_TRUE(found.ok() && found.value()) << name.toStdString();
        return found.ok() && found.value() ? found.value()->backupFlags() : 0xFFFFFFFF;
    }
    // batchOfFifty: the destination keeps owners (50 files a transaction), else one a transaction.
    // workers: how many threads run a transaction's operations (1: the transfer thread alone).
    void makeManager(bool batchOfFifty, std::chrono::milliseconds bound = kEventBound, unsigned workers = 4)
    {
        owner->destination.creatorPermissions = batchOfFifty ? 7 : 6;
        manager = std::make_unique<TLTransferManager>(*owner, TLTransferManager::Timing{bound, &clock, workers}, gate);
        manager->setOperationFactory(factory);
        manager->setWorkStepHookForTesting([this] { ++passes; });
    }
    // Starts the thread and waits for its first pass, so that its times count from now.
    void startAndSettle()
    {
        manager->start();
        ASSERT_TRUE(eventually([&] { return passes.load() >= 1; }));
    }
    // Aborts the manager, or pauses it and waits, on a thread of its own; `returned` turns true
    // once the call came back.
    std::thread stopAside(bool abort, std::atomic<bool> &returned)
    {
        return std::thread([this, abort, &returned] {
            if (abort)
                manager->abort();
            else
                manager->pause(TLTransferManager::PauseWait::Wait);
            returned = true;
        });
    }
    // Pauses (waiting) or aborts while operations are held: the call must not return until they
    // are let go and have ended; then the manager is paused, or stopped.
    void stopWhileHeldOperationsRun(bool abort)
    {
        std::atomic<bool> returned{false};
        std::thread stopper = stopAside(abort, returned);
        letAnyBusyLoopShow();
        EXPECT_FALSE(returned.load()) << "the pause or abort returned while operations ran";
        factory.hold.open();
        stopper.join();
        EXPECT_EQ(manager->state(), abort ? TLTransferManagerStopped : TLTransferManagerPaused);
    }
    // With the counters at `counts`, a manager of batches of 50 runs the files of the catalogue as
    // one flush, 4 s after its start.
    void flushOneBatch(const TLTransferManager::PendingCounts &counts)
    {
        makeManager(true);
        manager->setPending(counts);
        startAndSettle();
        clock.advance(4s);
        ASSERT_TRUE(owner->log.await("batchCompleted"));
    }
    std::optional<std::chrono::milliseconds> ranAt(const char *name) const
    {
        return factory.ranAt(QString::fromLatin1(name), start);
    }

    testsupport::FakeClock clock;
    const std::chrono::steady_clock::time_point start = clock.monotonicNow();
    TLTransferProgressGate gate{clock};
    ScriptedFactory factory{clock};
    std::unique_ptr<TLDirectoryMapping> mapping;
    QString source;
    std::unique_ptr<TLBackupDBManager> catalogue;
    std::unique_ptr<RecordingTransferOwner> owner;
    std::unique_ptr<TLTransferManager> manager;
    std::atomic<int> passes{0};
};

TEST_F(TLTransferWorkTest, aLoneFileGoesFourSecondsAfterTheStartAndAnIdleThreadNeverWakes)
{
    add({file(QStringLiteral("one"))});
    writeSource(QStringLiteral("one"), 100);
    owner->destination.isSecure = true;
    makeManager(true);
    manager->setPending({1, 100, 0, 0});
    startAndSettle();
    letAnyBusyLoopShow();
    EXPECT_EQ(passes.load(), 1) << "a pass while the clock stood still";
    clock.advance(3999ms);
    letAnyBusyLoopShow();
    EXPECT_EQ(passes.load(), 1) << "a pass before anything was due";
    EXPECT_TRUE(factory.ran.events().empty()) << "a partial batch went before 4 s";
    clock.advance(1ms);
    ASSERT_TRUE(owner->log.await("initialCompleted"));
    EXPECT_EQ(ranAt("one"), 4000ms);
    EXPECT_EQ(owner->log.events(),
              (std::vector<std::string>{"initialWillBegin", "batchWillBegin", "uploaded:one", "snapshot", "succeeded:one",
                                        "backupsFailed:|", "persistent", "batchCompleted", "initialCompleted"}));
    EXPECT_EQ(flagsOf(QStringLiteral("one")), kPresent);
    EXPECT_EQ(manager->pending().count, 0u);
    EXPECT_EQ(manager->pending().bytes, 0u);
    EXPECT_FALSE(manager->transferInfo()) << "progress between batches";

    // What the operation was given: the mapped name, the key in place of a password, the
    // version record with the source's dates.
    const std::vector<TLTransferRequest> requests = factory.requests();
    ASSERT_EQ(requests.size(), 1u);
    const TLTransferRequest &request = requests.front();
    EXPECT_EQ(request.destinationPath, QStringLiteral("/destination") + source + QStringLiteral("/one"));
    EXPECT_EQ(request.key, QByteArray(32, '\x5a'));
    EXPECT_EQ(request.versionInfo.originalPath(), source + QStringLiteral("/one"));
    EXPECT_EQ(request.versionInfo.versionType().toInt(), 0);
    EXPECT_EQ(request.versionInfo.actualSize().toULongLong(), 100u);
    EXPECT_TRUE(request.versionInfo.accessDate().isValid());
    EXPECT_EQ(request.versionInfo.metadata().size(), 1);

    // Nothing left: the thread sleeps without a deadline, whatever the clock does.
    const int settled = passes.load();
    clock.advance(std::chrono::hours(48));
    letAnyBusyLoopShow();
    EXPECT_EQ(passes.load(), settled);
}

// The plan handles the destination's connection (and wakes the thread) just after a pass read
// the destination as away, while that pass queries the catalogue: the pass's older view must not
// outlive the connection, or the thread waits for one already made. A restart whose destination
// connected while the first query ran did just that, with every file left pending.
TEST_F(TLTransferWorkTest, aConnectionMadeWhileAPassQueriesWithTheDestinationAwayIsNotLost)
{
    add({file(QStringLiteral("one"))});
    writeSource(QStringLiteral("one"), 100);
    owner->destination.isConnected = false;
    makeManager(true);
    // Read 1 is the thread's start; read 2 the first pass that queries.
    owner->onDestinationRead = [this](int read) {
        if (read != 2)
            return;
        owner->destination.isConnected = true;
        manager->destinationConnected();
    };
    manager->setPending({1, 100, 0, 0});
    startAndSettle();
    clock.advance(4s);
    ASSERT_TRUE(eventually([&] { return passes.load() >= 3; }));
    clock.advance(4s);
    ASSERT_TRUE(owner->log.await("initialCompleted")) << "the thread waits for a connection that was made";
    EXPECT_EQ(flagsOf(QStringLiteral("one")), kPresent);
}

TEST_F(TLTransferWorkTest, aPassMapsEveryFileItCollectedInsideOneMappingPassBeforeItsFirstUpload)
{
    add({file(QStringLiteral("one")), file(QStringLiteral("two"))});
    writeSource(QStringLiteral("one"), 100);
    writeSource(QStringLiteral("two"), 100);
    makeManager(true);
    manager->setPending({2, 200, 0, 0});
    startAndSettle();
    clock.advance(4000ms);
    ASSERT_TRUE(owner->log.await("initialCompleted"));
    const std::vector<std::string> mapped = owner->mappings.events();
    ASSERT_GE(mapped.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(mapped.begin(), mapped.begin() + 4),
              (std::vector<std::string>{"passBegin", "map:one", "map:two", "passEnd"}));
    EXPECT_EQ(owner->mappings.count("passBegin"), owner->mappings.count("passEnd"));
    EXPECT_EQ(factory.requests().size(), 2u);
}

TEST_F(TLTransferWorkTest, whatIsLeftOfAFullPageGoesAtOnceWhileALaterLoneFileWaitsItsFourSeconds)
{
    // More files than one query fetches: a full page, then a partial batch of 20.
    std::vector<TLFileItem> files;
    for (int i = 0; i < 5020; ++i)
        files.push_back(file(QStringLiteral("f-%1").arg(i)));
    add(files);
    makeManager(true);
    manager->setPending({5020, 502000, 0, 0});
    manager->start();
    // The clock stands still: the last 20 files are what is left of the backlog and go with it.
    ASSERT_TRUE(owner->log.await("initialCompleted"));
    EXPECT_EQ(factory.ran.events().size(), 5020u);
    EXPECT_EQ(factory.ran.count("f-5019"), 1);
    EXPECT_EQ(flagsOf(QStringLiteral("f-5019")), kPresent);
    EXPECT_EQ(manager->pending().count, 0u);

    // A file pending on its own afterwards waits 4 s after the last batch for others to join it.
    add({file(QStringLiteral("late"))});
    manager->incPendingNotFailed(1, 100);
    letAnyBusyLoopShow();
    EXPECT_EQ(factory.ran.count("late"), 0) << "a lone file went before 4 s";
    clock.advance(4s);
    ASSERT_TRUE(factory.ran.await("late"));
}

TEST_F(TLTransferWorkTest, theNextBatchesRunBehindTheSlowestFileOfABatchAndAreRecordedAfterIt)
{
    // Batches of 50, two more than wait behind the first one; one file of the first is held. The
    // batches behind it are made while the ones before run and handed over behind them, up to
    // kBatchesAhead: the workers free of the held file run them. No batch beyond those is handed
    // over before the first one's outcomes are taken, and nothing is recorded meanwhile; then
    // every batch is recorded once, in the order they ran.
    constexpr int kAhead = int(TLTransferManager::kBatchesAhead);
    constexpr int kFiles = (kAhead + 3) * 50;
    constexpr std::size_t kEarly = std::size_t(kAhead + 1) * 50; // the first batch and those behind it
    const auto nameOf = [](int i) { return QStringLiteral("f-%1").arg(i, 4, 10, QLatin1Char('0')); };
    std::vector<TLFileItem> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back(file(nameOf(i)));
    add(files);
    factory.script(nameOf(10), Outcome::HoldThenSucceed);
    makeManager(true);
    manager->setPending({kFiles, kFiles * 100u, 0, 0});
    manager->start();
    ASSERT_TRUE(factory.hold.awaitEntered(1));
    // Every file of the first batch and of those behind it has run, the held one included (four
    // workers: the last of them may run before another file of its batch).
    ASSERT_TRUE(testsupport::spinUntil([&] { return factory.ran.events().size() >= kEarly; }, 20000))
        << "the batches behind waited for the first one's slowest file";
    EXPECT_EQ(factory.ran.count(nameOf(int(kEarly) - 1).toStdString()), 1);
    letAnyBusyLoopShow();
    EXPECT_EQ(factory.ran.events().size(), kEarly) << "a batch beyond those ahead was handed over before the first one's outcomes";
    EXPECT_EQ(factory.requests().size(), kEarly);
    for (int i = 0; i < int(kEarly); i += 50)
        EXPECT_EQ(flagsOf(nameOf(i)), kPending) << "recorded before the first batch's outcomes: " << i;
    EXPECT_EQ(owner->log.count("persistent"), 0);

    factory.hold.open();
    ASSERT_TRUE(owner->log.await("initialCompleted"));
    EXPECT_EQ(factory.ran.events().size(), std::size_t(kFiles));
    EXPECT_EQ(factory.requests().size(), std::size_t(kFiles)) << "an operation was made twice";
    for (int i : {0, 10, int(kEarly) - 1, int(kEarly), kFiles - 1})
        EXPECT_EQ(flagsOf(nameOf(i)), kPresent) << i;
    std::vector<std::string> firsts;
    std::vector<std::string> expected;
    for (const std::string &event : owner->log.events()) {
        if (event.rfind("succeeded:", 0) == 0)
            firsts.push_back(event.substr(10, 6));
    }
    for (int i = 0; i < kFiles; i += 50)
        expected.push_back(nameOf(i).toStdString());
    EXPECT_EQ(firsts, expected);
    EXPECT_EQ(manager->pending().count, 0u);
}

TEST_F(TLTransferWorkTest, failedFilesWaitForTheirRetryAndSomeNeverComeBack)
{
    struct Case {
        const char *name;
        qint64 size;
        quint32 flags;
        bool hasRecord;
        std::optional<std::chrono::milliseconds> ranAt; // from the start; none: never
    };
    constexpr qint64 kMiB = 1024 * 1024;
    // The thread's first query is 4 s after its start (nothing that never failed waits).
    const Case cases[] = {
        {"small", 10 * 1024, kPending | kFailed, true, 30s},
        {"unrecorded", 10 * 1024, kPending | kFailed, false, 34s},
        {"medium", 200 * kMiB, kPending | kFailed, true, 7200s},
        {"huge", 3 * 1024 * kMiB, kPending | kFailed, true, 86400s},
        {"refused", 10 * 1024, kPending | kFailed | kFailedNoRetry, true, std::nullopt},
        {"metadata", 10 * 1024, kPending | kFailed | kUpdateMetadata, true, std::nullopt},
    };
    std::vector<TLFileItem> files;
    QMap<QString, TLErrorInfo> failures;
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        files.push_back(file(name, c.flags, quint64(c.size)));
        writeSource(name, c.size);
        if (c.hasRecord) {
            TLErrorInfo failure = TLErrorInfo::errorInfoWithPath(source + u'/' + name, QStringLiteral("Earlier failure"));
            failure.setTimestamp(clock.now());
            failures.insert(failure.path(), failure);
        }
    }
    add(files);
    owner->setFailures(failures);
    makeManager(true);
    // The refused file is a failure, not pending work: the counters leave it out.
    manager->setPending({0, 0, quint32(std::size(cases) - 1), 0});
    startAndSettle();
    clock.advance(4s);
    // The pass of 4 s has read its time: the clock may move on.
    ASSERT_TRUE(eventually([&] { return passes.load() >= 2; }));

    std::chrono::milliseconds now = 4s;
    int batches = 0;
    for (const Case &c : cases) {
        if (!c.ranAt)
            continue;
        clock.advance(*c.ranAt - now);
        now = *c.ranAt;
        ASSERT_TRUE(factory.ran.await(c.name)) << c.name;
        // The clock moves on once the pass is over (its batch times are taken from the clock).
        ASSERT_TRUE(owner->log.await("batchCompleted", ++batches));
    }
    const int before = passes.load();
    clock.advance(std::chrono::hours(24 * 10));
    ASSERT_TRUE(eventually([&] { return passes.load() > before; }));
    letAnyBusyLoopShow();
    for (const Case &c : cases)
        EXPECT_EQ(ranAt(c.name), c.ranAt) << c.name;
    EXPECT_EQ(manager->pending().failedCount, 1u); // the metadata update
}

// A recording owner that keeps the failures as the plan does: each failed file's record
// stamped on the clock, its catalogue row marked failed (and not to be retried); a stored file's
// record goes.
class FailureKeepingOwner : public RecordingTransferOwner {
public:
    FailureKeepingOwner(TLBackupDBManager *catalogue, TLDirectoryMapping &mapping, const platform::Clock &clock)
        : RecordingTransferOwner(catalogue, mapping), _catalogue(catalogue), _clock(clock)
    {
    }
    void backupSucceeded(const QStringList &paths) override
    {
        RecordingTransferOwner::backupSucceeded(paths);
        QMap<QString, TLErrorInfo> failures = queryFailedTransfers();
        for (const QString &path : paths)
            failures.remove(path);
        setFailures(failures);
    }
    void backupsFailed(const QList<TLErrorInfo> &failed, const QList<TLErrorInfo> &failedNoRetry) override
    {
        RecordingTransferOwner::backupsFailed(failed, failedNoRetry);
        QMap<QString, TLErrorInfo> failures = queryFailedTransfers();
        const auto keep = [&](const QList<TLErrorInfo> &errors, quint32 flags) {
            std::vector<TLFileItem> items;
            for (TLErrorInfo error : errors) {
                error.setTimestamp(_clock.now());
                failures.insert(error.path(), error);
                TLFileItem item;
                item.setParentId(TLDirectoryMapping::directoryIdForPath(error.filePath()));
                item.setName(error.fileName());
                items.push_back(item);
            }
            if (!items.empty()) {
                EXPECT_TRUE(_catalogue->fsItems(items, flags, 0, _catalogue->filesTable()).ok());
            }
        };
        keep(failed, kFailed);
        keep(failedNoRetry, kFailed | kFailedNoRetry);
        setFailures(failures);
    }

private:
    TLBackupDBManager *_catalogue;
    const platform::Clock &_clock;
};

TEST_F(TLTransferWorkTest, aFileThatChangedWhileItWasReadGoesOnceQuietAndOneThatKeepsChangingWaitsTheSizeRuleAfterItsTries)
{
    // Four new files fail in the first batch, 4 s after the start. Three of them found their
    // source changed while it was read: "quiet" was last written before that batch, "rewritten"
    // is written again at 20 s, "busy" changes at each of its five quick tries. "slow" failed
    // otherwise, as a destination does: the size rule keeps it waiting 2 h. The others' size
    // rule would say 2 h too: the quiet rule has them go 30 s after their last change. Busy's
    // fifth try is its last quick one: its record then says it kept changing (not backed up),
    // its next try waits the size rule's 2 h, and that one stores it.
    constexpr qint64 kMiB = 1024 * 1024;
    struct Case {
        const char *name;
        qint64 size;
        std::vector<Outcome> tries;
        std::vector<std::chrono::milliseconds> ranAt; // from the start
    };
    const Case cases[] = {
        {"quiet", 200 * kMiB, {Outcome::FailChanged, Outcome::Succeed}, {4s, 34s}},
        {"rewritten", 200 * kMiB, {Outcome::FailChanged, Outcome::Succeed}, {4s, 50s}},
        {"busy",
         200 * kMiB,
         {Outcome::FailChanged, Outcome::FailChanged, Outcome::FailChanged, Outcome::FailChanged, Outcome::FailChanged,
          Outcome::Succeed},
         {4s, 34s, 64s, 94s, 124s, 7324s}},
        {"slow", 200 * kMiB, {Outcome::Fail, Outcome::Succeed}, {4s, 7204s}},
    };
    owner = std::make_unique<FailureKeepingOwner>(catalogue.get(), *mapping, clock);
    // The file's modification time is the clock's now (the file's own are the real clock's).
    const auto writtenNow = [&](const QString &name) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(clock.now().toSecsSinceEpoch()), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source + u'/' + name).constData(), times, 0), 0);
    };
    std::vector<TLFileItem> files;
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        files.push_back(file(name, kPending, quint64(c.size)));
        writeSource(name, c.size);
        writtenNow(name);
        factory.script(name, c.tries);
    }
    add(files);
    makeManager(true);
    manager->setPending({quint32(std::size(cases)), 0, 0, 0});
    startAndSettle();

    // Every time some file goes, in order; rewritten is written again at 20 s, between two.
    std::vector<std::chrono::milliseconds> steps;
    for (const Case &c : cases)
        steps.insert(steps.end(), c.ranAt.begin(), c.ranAt.end());
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    std::chrono::milliseconds now = 0s;
    int batches = 0;
    for (const std::chrono::milliseconds step : steps) {
        if (now < 20s && step > 20s) {
            clock.advance(20s - now);
            now = 20s;
            writtenNow(QStringLiteral("rewritten"));
        }
        clock.advance(step - now);
        now = step;
        for (const Case &c : cases) {
            const int times = int(std::count_if(c.ranAt.begin(), c.ranAt.end(), [&](auto at) { return at <= step; }));
            ASSERT_TRUE(factory.ran.await(c.name, times)) << c.name << " at " << step.count() << " ms";
        }
        // The clock moves on once the pass is over (the failures' records are stamped by it).
        ASSERT_TRUE(owner->log.await("batchCompleted", ++batches));
        if (step == 124s) {
            // Busy's last quick try: its owner reads that it is not backed up, and it is not refused.
            const QMap<QString, TLErrorInfo> failures = owner->queryFailedTransfers();
            EXPECT_EQ(failures.value(source + QStringLiteral("/busy")).message(), QString(kTLKeptChangingDuringUploadMessage));
            EXPECT_EQ(flagsOf(QStringLiteral("busy")), kPending | kFailed);
        }
    }
    // Everything is stored: the thread sleeps without a deadline, and no file goes again.
    const int before = passes.load();
    clock.advance(std::chrono::hours(24 * 10));
    letAnyBusyLoopShow();
    EXPECT_EQ(passes.load(), before);
    for (const Case &c : cases)
        EXPECT_EQ(factory.ranTimes(QString::fromLatin1(c.name), start), c.ranAt) << c.name;

    // Busy's requests from its fifth on said it had had its quick tries; nothing was refused.
    std::vector<bool> lastTries;
    for (const TLTransferRequest &request : factory.requests()) {
        if (request.item.name() == QStringLiteral("busy"))
            lastTries.push_back(request.lastTryIfChanged);
    }
    EXPECT_EQ(lastTries, (std::vector<bool>{false, false, false, false, true, true}));
    EXPECT_EQ(owner->log.count("failedNoRetry"), 0);
    EXPECT_TRUE(owner->queryFailedTransfers().isEmpty());
    for (const char *name : {"quiet", "rewritten", "busy", "slow"})
        EXPECT_EQ(flagsOf(QString::fromLatin1(name)), kPresent) << name;
    EXPECT_EQ(manager->pending().count, 0u);
    EXPECT_EQ(manager->pending().failedCount, 0u);
}

TEST_F(TLTransferWorkTest, aFailedMetadataUpdateLeavesItsRowPendingNoMoreAndASuccessDropsItsRecord)
{
    // The scans leave pending rows alone: a failed metadata update that stayed pending would
    // keep every later change of the file from its catalogue row. It leaves the counters too.
    add({file(QStringLiteral("damaged"), kPending | kUpdateMetadata), file(QStringLiteral("repaired"), kPending | kUpdateMetadata)});
    factory.script(QStringLiteral("damaged"), Outcome::Fail);
    auto keeping = std::make_unique<FailureKeepingOwner>(catalogue.get(), *mapping, clock);
    TLErrorInfo earlier = TLErrorInfo::errorInfoWithPath(source + QStringLiteral("/repaired"), QStringLiteral("Earlier failure"));
    keeping->setFailures({{earlier.path(), earlier}});
    owner = std::move(keeping);
    flushOneBatch({2, 0, 0, 0});
    EXPECT_EQ(flagsOf(QStringLiteral("damaged")), kUpdateMetadata | kFailed);
    EXPECT_EQ(flagsOf(QStringLiteral("repaired")), kUpdateMetadata);
    EXPECT_EQ(owner->queryFailedTransfers().keys(), QStringList{source + QStringLiteral("/damaged")});
    EXPECT_EQ(owner->log.count("succeeded:repaired"), 1);
    const TLTransferManager::PendingCounts counts = manager->pending();
    EXPECT_EQ(counts.count, 0u);
    EXPECT_EQ(counts.failedCount, 0u);
    // Nothing waits: the thread sleeps, whatever the clock does.
    const int settled = passes.load();
    clock.advance(std::chrono::hours(48));
    letAnyBusyLoopShow();
    EXPECT_EQ(passes.load(), settled);
    EXPECT_EQ(factory.ran.count("damaged"), 1);
}

TEST_F(TLTransferWorkTest, countersThatSayTooMuchAreRecountedByTheNextQuery)
{
    testsupport::CaptureLogSink log;
    add({file(QStringLiteral("a")), file(QStringLiteral("b")), file(QStringLiteral("c"))});
    flushOneBatch({10, 1000, 0, 0});
    EXPECT_TRUE(log.contains(QStringLiteral("Refreshed the pending files counter because it had an invalid value")));
    EXPECT_EQ(ranSorted(factory.ran), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(manager->pending().count, 0u);
}

TEST_F(TLTransferWorkTest, countersThatSayFilesWaitWhenNoneDoesAreRecountedAndTheInitialUploadCompletes)
{
    // Counters reloaded while the batches that stored the last files were not recorded yet say
    // five files wait; the catalogue holds none pending. The query that finds nothing recounts
    // them, and the initial upload is told complete then: no later pass would come to tell it.
    testsupport::CaptureLogSink log;
    add({file(QStringLiteral("stored"), kPresent)});
    makeManager(true);
    manager->setPending({5, 500, 0, 0});
    startAndSettle();
    clock.advance(4s);
    ASSERT_TRUE(owner->log.await("initialCompleted"));
    EXPECT_TRUE(log.contains(QStringLiteral("Refreshed the pending files counter because it had an invalid value")));
    EXPECT_TRUE(factory.ran.events().empty());
    EXPECT_EQ(manager->pending().count, 0u);
}

TEST_F(TLTransferWorkTest, oldFailuresDoNotHoldNewWorkBack)
{
    std::vector<TLFileItem> files;
    for (int i = 0; i < 6000; ++i)
        files.push_back(file(QStringLiteral("failed-%1").arg(i), kPending | kFailed));
    files.push_back(file(QStringLiteral("new")));
    add(files);
    flushOneBatch({1, 100, 6000, 600000});
    ASSERT_TRUE(factory.ran.await("new"));
    EXPECT_EQ(flagsOf(QStringLiteral("new")), kPresent);
}

TEST_F(TLTransferWorkTest, eachCommitFlagLandsOnTheFileItsOperationWasMadeFrom)
{
    TLFileItem orphan = file(QStringLiteral("orphan"));
    orphan.setParentId(0x1234); // a folder the tree does not know
    add({orphan, file(QStringLiteral("kept")), file(QStringLiteral("retried")),
         file(QStringLiteral("meta"), kPending | kUpdateMetadata), file(QStringLiteral("refused"))});
    factory.script(QStringLiteral("retried"), Outcome::Fail);
    factory.script(QStringLiteral("refused"), Outcome::FailNoRetry);
    factory.versionsCount = 2;
    flushOneBatch({5, 500, 0, 0});

    // They run side by side, so in any order; their outcomes are reported in theirs.
    std::vector<std::string> ran = factory.ran.events();
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"kept", "meta", "refused", "retried"}));
    const std::vector<std::string> events = owner->log.events();
    EXPECT_EQ(std::vector<std::string>(events.begin() + 1, events.end() - 1),
              (std::vector<std::string>{"batchWillBegin", "uploaded:kept", "failed", "failedNoRetry", "snapshot",
                                        "succeeded:kept,meta", "backupsFailed:retried|refused", "persistent"}));
    const auto orphanRow = catalogue->getFSItemFromTableHavingParentIdAndName(catalogue->filesTable(), 0x1234,
                                                                              QStringLiteral("orphan"));
    ASSERT_TRUE(orphanRow.ok() && orphanRow.value());
    EXPECT_EQ(orphanRow.value()->backupFlags(), kPending);
    EXPECT_EQ(flagsOf(QStringLiteral("kept")), kPresent | kMultipleVersions);
    EXPECT_EQ(flagsOf(QStringLiteral("meta")), kUpdateMetadata | kMultipleVersions);
    EXPECT_EQ(flagsOf(QStringLiteral("retried")), kPending); // the plan marks failures
    EXPECT_EQ(flagsOf(QStringLiteral("refused")), kPending);
    // Kept and meta went; retried moved to the failed counters; refused left the counters (a
    // failure, not pending work); orphan still waits.
    const TLTransferManager::PendingCounts counts = manager->pending();
    EXPECT_EQ(counts.count, 1u);
    EXPECT_EQ(counts.bytes, 200u);
    EXPECT_EQ(counts.failedCount, 1u);
    EXPECT_EQ(counts.failedBytes, 100u);
}

TEST_F(TLTransferWorkTest, aRefusedFileIsNotSentAgainBeforeThePlanMarksIt)
{
    // The recording owner marks nothing in the catalogue: the file stays pending, never failed.
    add({file(QStringLiteral("refused"))});
    factory.script(QStringLiteral("refused"), Outcome::FailNoRetry);
    flushOneBatch({1, 100, 0, 0});
    const int settledPasses = passes.load();
    for (int i = 0; i < 3; ++i)
        clock.advance(4s);
    letAnyBusyLoopShow();
    EXPECT_EQ(factory.ran.count("refused"), 1);
    EXPECT_LE(passes.load(), settledPasses + 1) << "the thread kept looking at a file it cannot send";
    EXPECT_EQ(manager->pending().count + manager->pending().failedCount, 0u);
}

TEST_F(TLTransferWorkTest, eachKindOfFailureIsCountedAndReportedAsWhatItIs)
{
    // New files and failures whose retry is due fail in one batch: a failure to retry stays in
    // the failed counters and is reported transient or permanent (only a transient one counts
    // toward letting the destination go); a refusal for good leaves the counters, whichever
    // counter held the file.
    struct Case {
        const char *name;
        bool wasFailed;
        Outcome outcome;
        bool stillCounted;
    };
    const Case cases[] = {
        {"transient", false, Outcome::Fail, true},
        {"permanent", false, Outcome::FailPermanently, true},
        {"refused", false, Outcome::FailNoRetry, false},
        {"againTransient", true, Outcome::Fail, true},
        {"againPermanent", true, Outcome::FailPermanently, true},
        {"againRefused", true, Outcome::FailNoRetry, false},
    };
    std::vector<TLFileItem> files;
    QMap<QString, TLErrorInfo> failures;
    TLTransferManager::PendingCounts counts;
    quint32 stillCounted = 0;
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        files.push_back(file(name, c.wasFailed ? kPending | kFailed : kPending));
        writeSource(name, 100);
        factory.script(name, c.outcome);
        if (c.wasFailed) {
            // Failed a minute ago: its retry is due.
            TLErrorInfo failure = TLErrorInfo::errorInfoWithPath(source + u'/' + name, QStringLiteral("Earlier failure"));
            failure.setTimestamp(clock.now().addSecs(-60));
            failures.insert(failure.path(), failure);
            counts.failedCount += 1;
            counts.failedBytes += 100;
        } else {
            counts.count += 1;
            counts.bytes += 100;
        }
        stillCounted += c.stillCounted ? 1 : 0;
    }
    add(files);
    owner->setFailures(failures);
    flushOneBatch(counts);

    EXPECT_EQ(ranSorted(factory.ran).size(), std::size(cases));
    EXPECT_EQ(owner->log.count("failed"), 2);
    EXPECT_EQ(owner->log.count("failedPermanently"), 2);
    EXPECT_EQ(owner->log.count("failedNoRetry"), 2);
    const TLTransferManager::PendingCounts after = manager->pending();
    EXPECT_EQ(after.count, 0u);
    EXPECT_EQ(after.bytes, 0u);
    EXPECT_EQ(after.failedCount, stillCounted);
    EXPECT_EQ(after.failedBytes, 100u * stillCounted);
}

TEST_F(TLTransferWorkTest, aRefusedFileAScanMakesPendingAgainIsSentAgain)
{
    // Refused, marked so by the plan, then found changed by a scan before any query of the
    // thread saw the mark: the rise of the counters makes the thread send it again.
    const TLFileItem refused = file(QStringLiteral("refused"));
    add({refused});
    factory.script(QStringLiteral("refused"), Outcome::FailNoRetry);
    flushOneBatch({1, 100, 0, 0});
    ASSERT_EQ(factory.ran.count("refused"), 1);
    const std::vector<const TLFSItem *> rows{&refused};
    ASSERT_TRUE(catalogue->fsItems(rows, kFailed | kFailedNoRetry, 0, catalogue->filesTable()).ok());
    // The scan's diff takes the failed mark away and counts the file as pending work.
    ASSERT_TRUE(catalogue->fsItems(rows, 0, kFailed, catalogue->filesTable()).ok());
    manager->incPendingNotFailed(1, 100);
    clock.advance(4s);
    EXPECT_TRUE(eventually([&] { return factory.ran.count("refused") == 2; }));
}

TEST_F(TLTransferWorkTest, aCommitTheCatalogueRefusesLeavesTheWholeBatchPending)
{
    catalogue::storage::Database second;
    ASSERT_TRUE(second.open(tempPath(QStringLiteral("Catalogues/plan.db"))).ok());
    ASSERT_TRUE(second
                    .execute(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON Files WHEN NEW.Name = 'blocked' "
                                            "BEGIN SELECT RAISE(ABORT, 'refused'); END"))
                    .ok());
    testsupport::CaptureLogSink log;
    add({file(QStringLiteral("fine")), file(QStringLiteral("blocked"))});
    flushOneBatch({2, 200, 0, 0});
    EXPECT_EQ(ranSorted(factory.ran), (std::vector<std::string>{"blocked", "fine"}));
    EXPECT_TRUE(log.contains(QStringLiteral("stay pending")));
    EXPECT_EQ(flagsOf(QStringLiteral("fine")), kPending);
    EXPECT_EQ(flagsOf(QStringLiteral("blocked")), kPending);
}

// The destination's flush, counted; it answers as told, after a real syncfs when told yes.
class CountingFlushFileManager : public TLMountableDeviceFileManager {
public:
    bool syncWrites() override
    {
        ++flushes;
        return answer && TLMountableDeviceFileManager::syncWrites();
    }
    bool answer = true;
    int flushes = 0;
};

// One batch of two files through a destination whose flush answers `flushWorks`.
class TLTransferFlushTest : public TLTransferWorkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TLTransferFlushTest, aBatchIsRecordedAsStoredOnlyOnceTheDestinationIsFlushed)
{
    const bool flushWorks = GetParam();
    CountingFlushFileManager destination;
    destination.setRootPath(tempPath(QStringLiteral("destination")));
    ASSERT_TRUE(QDir().mkpath(destination.rootPath()));
    destination.answer = flushWorks;
    owner->destination.fileManager = &destination;
    testsupport::CaptureLogSink log;
    add({file(QStringLiteral("one")), file(QStringLiteral("two"))});
    flushOneBatch({2, 200, 0, 0});
    EXPECT_EQ(destination.flushes, 1); // one flush for the batch, not one per file
    const quint32 expected = flushWorks ? kPresent : kPending;
    EXPECT_EQ(flagsOf(QStringLiteral("one")), expected);
    EXPECT_EQ(flagsOf(QStringLiteral("two")), expected);
    EXPECT_EQ(log.contains(QStringLiteral("could not be flushed")), !flushWorks);
    manager.reset();
    owner->destination.fileManager = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Flush, TLTransferFlushTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "works" : "fails"; });

// A destination whose flushes each wait until the test lets them go, one by one, and answer as
// scripted (after a real syncfs when the answer is yes).
class HeldFlushFileManager : public TLMountableDeviceFileManager {
public:
    std::vector<bool> answers; // by flush, from the first; yes past its end. Set before start.

    bool syncWrites() override
    {
        std::unique_lock lock(_mutex);
        const int index = _started++;
        _changed.notify_all();
        _changed.wait(lock, [&] { return _released > index; });
        lock.unlock();
        const bool answer = std::size_t(index) >= answers.size() || answers[std::size_t(index)];
        const bool synced = answer && TLMountableDeviceFileManager::syncWrites();
        lock.lock();
        ++_finished;
        return synced;
    }
    // Whether `count` flushes have begun within the bound.
    bool awaitStarted(int count)
    {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, kEventBound, [&] { return _started >= count; });
    }
    int started()
    {
        std::lock_guard lock(_mutex);
        return _started;
    }
    // Whether every flush begun so far is over.
    bool allOver()
    {
        std::lock_guard lock(_mutex);
        return _finished == _started;
    }
    // Lets the next flush go (one waiting or the next to come).
    void releaseOne() { release(1); }
    void releaseAll() { release(1 << 20); }

private:
    void release(int count)
    {
        {
            std::lock_guard lock(_mutex);
            _released += count;
        }
        _changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    int _started = 0;  // guarded by _mutex
    int _released = 0; // guarded by _mutex
    int _finished = 0; // guarded by _mutex
};

// Files named "f-" and a number zero-padded to Width digits, "f-1" to "f-Files", pending, sent
// through a destination whose flushes the test holds and lets go.
template <int Files, int Width>
class TLTransferHeldFlushTest : public TLTransferWorkTest {
protected:
    static constexpr int kFiles = Files;

    void SetUp() override
    {
        TLTransferWorkTest::SetUp();
        destination.setRootPath(tempPath(QStringLiteral("destination")));
        ASSERT_TRUE(QDir().mkpath(destination.rootPath()));
        owner->destination.fileManager = &destination;
        std::vector<TLFileItem> files;
        for (int i = 1; i <= kFiles; ++i)
            files.push_back(file(name(i)));
        add(files);
    }
    void TearDown() override
    {
        destination.releaseAll();
        TLTransferWorkTest::TearDown();
    }
    static QString name(int i) { return QStringLiteral("f-%1").arg(i, Width, 10, QLatin1Char('0')); }

    HeldFlushFileManager destination;
};

// 100 pending files, "f-001" to "f-100", run in two batches of 50.
class TLTransferOverlapTest : public TLTransferHeldFlushTest<100, 3> {
protected:
    // The flags of files first to last, all equal to `flags`.
    void expectFlags(int first, int last, quint32 flags, const char *when)
    {
        for (int i = first; i <= last; ++i)
            EXPECT_EQ(flagsOf(name(i)), flags) << name(i).toStdString() << ' ' << when;
    }
};

TEST_F(TLTransferOverlapTest, aBatchRunsWhileTheOneBeforeIsFlushedAndEachIsMarkedOnlyAfterItsOwnFlush)
{
    testsupport::CaptureLogSink log;
    destination.answers = {false}; // the first batch's flush fails
    makeManager(true);
    manager->setPending({100, 10000, 0, 0});
    manager->start();

    // The second batch runs while the first one's flush is held; neither is marked meanwhile.
    ASSERT_TRUE(destination.awaitStarted(1));
    ASSERT_TRUE(factory.ran.await("f-100"));
    EXPECT_EQ(destination.started(), 1) << "the second batch's flush began before the first one was recorded";
    expectFlags(1, 100, kPending, "while the first flush runs");

    // The first flush fails: its batch stays pending; the second one's flush is held in turn.
    destination.releaseOne();
    ASSERT_TRUE(destination.awaitStarted(2));
    EXPECT_TRUE(log.contains(QStringLiteral("The 50 transferred files of a batch stay pending: the destination could not be flushed")));
    expectFlags(1, 100, kPending, "while the second flush runs");
    EXPECT_EQ(owner->log.count("batchCompleted"), 0);

    destination.releaseOne();
    ASSERT_TRUE(owner->log.await("batchCompleted"));
    expectFlags(1, 50, kPending, "after a failed flush");
    expectFlags(51, 100, kPresent, "after its flush");
    // The first batch's files still wait in the counters, and go again at the next query.
    EXPECT_EQ(manager->pending().count, 50u);
    EXPECT_EQ(manager->pending().bytes, 5000u);
    destination.releaseAll();
    clock.advance(4s);
    ASSERT_TRUE(owner->log.await("batchCompleted", 2));
    EXPECT_EQ(factory.ran.count("f-001"), 2);
    EXPECT_EQ(factory.ran.count("f-051"), 1);
    expectFlags(1, 100, kPresent, "after the second pass");
    EXPECT_EQ(manager->pending().count, 0u);
    EXPECT_EQ(destination.started(), 3);
    // Each batch reported once, in the order the batches ran.
    const std::vector<std::string> events = owner->log.events();
    std::vector<std::string> succeeded;
    std::copy_if(events.begin(), events.end(), std::back_inserter(succeeded),
                 [](const std::string &event) { return event.rfind("succeeded:", 0) == 0; });
    ASSERT_EQ(succeeded.size(), 3u);
    EXPECT_EQ(succeeded[0].substr(0, 15), "succeeded:f-001");
    EXPECT_EQ(succeeded[1].substr(0, 15), "succeeded:f-051");
    EXPECT_EQ(owner->log.count("persistent"), 3);
}

TEST_F(TLTransferOverlapTest, batchesThatEndWhileAFlushRunsWaitForOneFlushTogether)
{
    std::vector<TLFileItem> more;
    for (int i = 101; i <= 150; ++i)
        more.push_back(file(name(i)));
    add(more);
    makeManager(true);
    manager->setPending({150, 15000, 0, 0});
    manager->start();

    // The first batch's flush is held while the second and third batches run and the thread takes
    // their outcomes (with batches ahead, the third one's may come in only after the last file
    // ran: the flush is released once they are all in).
    ASSERT_TRUE(destination.awaitStarted(1));
    ASSERT_TRUE(factory.ran.await("f-150"));
    ASSERT_TRUE(owner->log.await("uploaded:f-150"));
    letAnyBusyLoopShow();
    EXPECT_EQ(destination.started(), 1);
    expectFlags(1, 150, kPending, "while the first flush runs");

    // Once it is over the first batch is marked, and one flush covers the two others.
    destination.releaseOne();
    ASSERT_TRUE(destination.awaitStarted(2));
    expectFlags(1, 50, kPresent, "after the first flush");
    expectFlags(51, 150, kPending, "while the second flush runs");
    destination.releaseOne();
    ASSERT_TRUE(owner->log.await("batchCompleted"));
    expectFlags(1, 150, kPresent, "after the second flush");
    EXPECT_EQ(destination.started(), 2);
    // The batches one flush covered are recorded together: one write of the plan's state each.
    EXPECT_EQ(owner->log.count("persistent"), 2);
    EXPECT_EQ(manager->pending().count, 0u);
}

// A pause or an abort asked while the second batch runs and the first one's flush is held: once
// it returned, every file that ran is marked and no other. The transfer thread runs the
// operations itself, so that the batch stops right after the held file (with workers, the files
// after it run meanwhile; TLTransferTransactionWorkersTest and the workers' pause test cover that).
class TLTransferOverlapStopTest : public TLTransferOverlapTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TLTransferOverlapStopTest, aPauseOrAbortAfterABatchLeavesTheCatalogueMatchingTheDestination)
{
    const bool abort = GetParam();
    factory.script(QStringLiteral("f-060"), Outcome::HoldThenSucceed);
    makeManager(true, kEventBound, 1);
    manager->setPending({100, 10000, 0, 0});
    manager->start();
    ASSERT_TRUE(destination.awaitStarted(1));
    ASSERT_TRUE(factory.hold.awaitEntered(1));

    std::atomic<bool> returned{false};
    std::thread stopper = stopAside(abort, returned);
    letAnyBusyLoopShow();
    factory.hold.open(); // f-060 ends; its transaction stops there
    letAnyBusyLoopShow();
    EXPECT_FALSE(returned.load()) << "returned while the first batch's flush was held";
    destination.releaseAll();
    stopper.join();

    EXPECT_EQ(manager->state(), abort ? TLTransferManagerStopped : TLTransferManagerPaused);
    EXPECT_EQ(destination.started(), 2);
    expectFlags(1, 60, kPresent, "once stopped");
    expectFlags(61, 100, kPending, "once stopped");
    EXPECT_EQ(manager->pending().count, 40u);
    EXPECT_EQ(factory.ran.count("f-061"), 0);
    if (!abort) {
        const std::vector<std::string> events = owner->log.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "paused") << "a batch was recorded after the pause was told";
        EXPECT_EQ(owner->log.count("persistent"), 2);
        manager->resume();
        clock.advance(4s);
        ASSERT_TRUE(owner->log.await("batchCompleted", 2));
        expectFlags(1, 100, kPresent, "after the resume");
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, TLTransferOverlapStopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "abort" : "pause"; });

// 5,100 pending files, "f-0001" to "f-5100": a full page of 5,000 and a page of 100, run in
// batches of 50 on the workers through a destination whose flushes the test holds and lets go.
// The next page is fetched while the last batch of a page runs, with the batches before not
// recorded yet; the catalogue still counts their files as pending.
class TLTransferPagesTest : public TLTransferHeldFlushTest<5100, 4> {
protected:
    // Each file ran at most once (exactly once with `all`), and the catalogue marks as stored
    // those that ran and no other; answers how many ran.
    int expectCatalogueMatchesWhatRan(bool all, const char *when)
    {
        std::vector<std::string> ran = ranSorted(factory.ran);
        EXPECT_EQ(std::adjacent_find(ran.begin(), ran.end()), ran.end()) << "a file ran twice " << when;
        if (all) {
            EXPECT_EQ(ran.size(), std::size_t(kFiles)) << when;
        }
        for (int i = 1; i <= kFiles; ++i) {
            const bool didRun = std::binary_search(ran.begin(), ran.end(), name(i).toStdString());
            EXPECT_EQ(flagsOf(name(i)), didRun ? kPresent : kPending) << name(i).toStdString() << ' ' << when;
        }
        return int(ran.size());
    }
    // The "succeeded:" reports name their batches' files in the order the files were added.
    void expectBatchesRecordedInOrder()
    {
        std::vector<std::string> firsts;
        for (const std::string &event : owner->log.events()) {
            if (event.rfind("succeeded:", 0) == 0 && event.size() > 10)
                firsts.push_back(event.substr(10, 6));
        }
        EXPECT_TRUE(std::is_sorted(firsts.begin(), firsts.end()));
        EXPECT_EQ(std::adjacent_find(firsts.begin(), firsts.end()), firsts.end()) << "a batch was recorded twice";
    }
};

TEST_F(TLTransferPagesTest, theNextPageRunsWhileThePageBeforeWaitsForItsFlushAndNoFileGoesTwice)
{
    makeManager(true);
    manager->setPending({kFiles, kFiles * 100u, 0, 0});
    manager->start();

    // The first batch's flush is held: every batch of both pages runs meanwhile, none recorded.
    // The last batch of the second page runs while the thread reads from the top of the table
    // again, where every file it finds ran and is not recorded yet.
    ASSERT_TRUE(destination.awaitStarted(1));
    ASSERT_TRUE(factory.ran.await(name(kFiles).toStdString()));
    letAnyBusyLoopShow();
    EXPECT_EQ(factory.ran.events().size(), std::size_t(kFiles)) << "a file ran twice";
    EXPECT_EQ(destination.started(), 1);
    EXPECT_EQ(flagsOf(name(1)), kPending);
    EXPECT_EQ(flagsOf(name(kFiles)), kPending);
    EXPECT_EQ(owner->log.count("persistent"), 0);
    EXPECT_EQ(owner->log.count("initialCompleted"), 0) << "the initial upload completed before its files were recorded";

    destination.releaseAll();
    ASSERT_TRUE(owner->log.await("initialCompleted"));
    expectCatalogueMatchesWhatRan(true, "once the flushes are over");
    expectBatchesRecordedInOrder();
    // The batches one flush covered are recorded together.
    EXPECT_EQ(owner->log.count("persistent"), destination.started());
    EXPECT_EQ(manager->pending().count, 0u);
    EXPECT_EQ(manager->pending().bytes, 0u);
    // The initial upload is told complete after the last batch was recorded.
    const std::vector<std::string> events = owner->log.events();
    const auto lastRecord = std::find_if(events.rbegin(), events.rend(),
                                         [](const std::string &event) { return event == "persistent"; });
    const auto completed = std::find(events.begin(), events.end(), "initialCompleted");
    EXPECT_LT(std::distance(events.begin(), lastRecord.base()), std::distance(events.begin(), completed) + 1);
}

// A pause or an abort while the second page runs and the first page's batches wait for a held
// flush: once it returned, every file that ran is marked and no other.
// 600 pending files, 12 batches of 50, whose flushes pass at once, while another thread holds the
// catalogue for a long write (as a walk's staging does).
class TLTransferBusyCatalogueTest : public TLTransferHeldFlushTest<600, 3> {
protected:
    // Holds the catalogue on a thread of its own until letGo() (a lock is let go by its holder).
    void holdCatalogue()
    {
        _holder = std::thread([this] {
            auto lock = catalogue->holdForTesting();
            _held.store(true);
            while (!_letGo.load())
                std::this_thread::sleep_for(1ms);
        });
        ASSERT_TRUE(eventually([&] { return _held.load(); }));
    }
    void letGo()
    {
        _letGo.store(true);
        if (_holder.joinable())
            _holder.join();
    }
    void TearDown() override
    {
        letGo();
        TLTransferHeldFlushTest::TearDown();
    }
    // The first file of each batch recorded so far, in the order they were reported.
    std::vector<std::string> batchesRecorded() const
    {
        std::vector<std::string> firsts;
        for (const std::string &event : owner->log.events()) {
            if (event.rfind("succeeded:", 0) == 0)
                firsts.push_back(event.substr(10, 6));
        }
        return firsts;
    }

private:
    std::thread _holder;
    std::atomic<bool> _held{false};
    std::atomic<bool> _letGo{false};
};

TEST_F(TLTransferBusyCatalogueTest, batchesGoOnWhileTheCatalogueIsBusyAndAreRecordedTogetherOnceItIsFree)
{
    // The thread runs the operations itself, one after the other. The catalogue is taken while
    // the third batch's first file is held and every flush begun is over: once that file goes,
    // a batch at least is ready to be recorded.
    destination.releaseAll();
    factory.script(name(101), Outcome::HoldThenSucceed);
    makeManager(true, kEventBound, 1);
    manager->setPending({kFiles, kFiles * 100u, 0, 0});
    manager->start();
    ASSERT_TRUE(factory.hold.awaitEntered(1));
    ASSERT_TRUE(eventually([&] { return destination.started() >= 1 && destination.allOver(); }));
    holdCatalogue();
    const std::size_t recordedBefore = batchesRecorded().size();
    factory.hold.open();

    // Every batch of the page runs, far beyond the batches ahead: the thread does not wait for
    // the catalogue to record each batch. The operations of the batches waiting are gone (what
    // recording needs of them is kept): the last batch's at most are left.
    ASSERT_TRUE(factory.ran.await(name(kFiles).toStdString()));
    letAnyBusyLoopShow();
    EXPECT_EQ(batchesRecorded().size(), recordedBefore);
    EXPECT_EQ(owner->log.count("batchCompleted"), 0);
    EXPECT_LE(factory.alive.load(), 50);

    // Once it is free, every batch is recorded, in order, and the plan's statistics are written
    // after the last of them.
    letGo();
    ASSERT_TRUE(owner->log.await("batchCompleted"));
    for (int i = 1; i <= kFiles; ++i)
        EXPECT_EQ(flagsOf(name(i)), kPresent) << name(i).toStdString();
    const std::vector<std::string> firsts = batchesRecorded();
    const std::vector<std::string> events = owner->log.events();
    EXPECT_EQ(firsts.size(), std::size_t(kFiles / 50));
    EXPECT_TRUE(std::is_sorted(firsts.begin(), firsts.end()));
    const auto lastSucceeded = std::find_if(events.rbegin(), events.rend(), [](const std::string &event) {
        return event.rfind("succeeded:", 0) == 0;
    });
    const auto lastPersistent = std::find(events.rbegin(), events.rend(), "persistent");
    ASSERT_NE(lastPersistent, events.rend());
    EXPECT_LT(lastPersistent - events.rbegin(), lastSucceeded - events.rbegin());
    EXPECT_EQ(manager->pending().count, 0u);
}

class TLTransferPagesStopTest : public TLTransferPagesTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TLTransferPagesStopTest, aPauseOrAbortInTheNextPageRecordsEveryBatchThatRan)
{
    const bool abort = GetParam();
    factory.script(name(5010), Outcome::HoldThenSucceed);
    makeManager(true);
    manager->setPending({kFiles, kFiles * 100u, 0, 0});
    manager->start();
    ASSERT_TRUE(factory.hold.awaitEntered(1));
    EXPECT_EQ(destination.started(), 1);
    EXPECT_EQ(flagsOf(name(100)), kPending) << "the first page was recorded before the next one ran";

    std::atomic<bool> returned{false};
    std::thread stopper = stopAside(abort, returned);
    letAnyBusyLoopShow();
    factory.hold.open();
    letAnyBusyLoopShow();
    EXPECT_FALSE(returned.load()) << "returned while the first page's flush was held";
    destination.releaseAll();
    stopper.join();

    EXPECT_EQ(manager->state(), abort ? TLTransferManagerStopped : TLTransferManagerPaused);
    const int ran = expectCatalogueMatchesWhatRan(false, "once stopped");
    EXPECT_GE(ran, 5010);
    EXPECT_EQ(manager->pending().count, quint32(kFiles - ran));
    expectBatchesRecordedInOrder();
    if (!abort) {
        const std::vector<std::string> events = owner->log.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "paused") << "a batch was recorded after the pause was told";
        manager->resume();
        // What is left may be a partial batch, which waits 4 s after the last batch began; the
        // resumed thread may begin one after any single step of the clock, so it goes on stepping.
        ASSERT_TRUE(eventually([&] {
            clock.advance(4s);
            return owner->log.count("initialCompleted") > 0;
        }));
        expectCatalogueMatchesWhatRan(true, "after the resume");
        EXPECT_EQ(manager->pending().count, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Stops, TLTransferPagesStopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "abort" : "pause"; });

TEST_F(TLTransferWorkTest, aPauseInTheMiddleOfATransactionWaitsForTheRunningOperationAndResumeGoesOn)
{
    // The transfer thread runs the operations itself, one after the other.
    const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                            QStringLiteral("e")};
    std::vector<TLFileItem> files;
    for (const QString &name : names)
        files.push_back(file(name));
    add(files);
    factory.script(QStringLiteral("b"), Outcome::HoldThenSucceed);
    makeManager(true, kEventBound, 1);
    manager->setPending({5, 500, 0, 0});
    startAndSettle();
    clock.advance(4s);
    ASSERT_TRUE(factory.hold.awaitEntered(1));

    stopWhileHeldOperationsRun(false);
    EXPECT_EQ(factory.ran.events(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(owner->log.count("succeeded:a,b"), 1);
    EXPECT_EQ(flagsOf(QStringLiteral("b")), kPresent);
    EXPECT_EQ(flagsOf(QStringLiteral("c")), kPending);
    EXPECT_EQ(manager->pending().count, 3u);

    manager->resume();
    clock.advance(4s);
    ASSERT_TRUE(factory.ran.await("e"));
    ASSERT_TRUE(owner->log.await("batchCompleted", 2));
    for (const QString &name : names)
        EXPECT_EQ(flagsOf(name), kPresent) << name.toStdString();
    const std::vector<std::string> events = owner->log.events();
    // Between the pause and the resume nothing ran: the interrupted batch may still finish its
    // bookkeeping and report its progress, but no batch began and no file went.
    std::string heard;
    for (const std::string &event : events)
        heard += event + ' ';
    const auto paused = std::find(events.begin(), events.end(), "paused");
    const auto resumed = std::find(paused, events.end(), "resumed");
    ASSERT_TRUE(paused != events.end() && resumed != events.end()) << heard;
    EXPECT_TRUE(std::none_of(std::next(paused), resumed, [](const std::string &event) {
        return event == "batchWillBegin" || event.rfind("uploaded:", 0) == 0 || event.rfind("succeeded:", 0) == 0;
    })) << heard;
}

TEST_F(TLTransferWorkTest, aPauseWaitsForEveryOperationRunningOnTheWorkersAndResumeSendsTheRest)
{
    // Ten files, each held: the four workers take the first four; the pause returns only once
    // those four ended, marked and counted, and no other starts before the resume.
    QStringList names;
    std::vector<TLFileItem> files;
    for (char name = 'a'; name <= 'j'; ++name) {
        names << QString(QLatin1Char(name));
        files.push_back(file(names.last()));
        factory.script(names.last(), Outcome::HoldThenSucceed);
    }
    add(files);
    makeManager(true);
    manager->setPending({10, 1000, 0, 0});
    startAndSettle();
    clock.advance(4s);
    ASSERT_TRUE(factory.hold.awaitEntered(4));

    stopWhileHeldOperationsRun(false);
    EXPECT_EQ(factory.ran.events().size(), 4u);
    EXPECT_EQ(owner->log.count("succeeded:a,b,c,d"), 1);
    for (const QString &name : names)
        EXPECT_EQ(flagsOf(name), name < QStringLiteral("e") ? kPresent : kPending) << name.toStdString();
    EXPECT_EQ(manager->pending().count, 6u);

    manager->resume();
    clock.advance(4s);
    ASSERT_TRUE(owner->log.await("batchCompleted", 2));
    EXPECT_EQ(factory.ran.events().size(), 10u);
    for (const QString &name : names)
        EXPECT_EQ(flagsOf(name), kPresent) << name.toStdString();
    EXPECT_EQ(manager->pending().count, 0u);
}

// A pause or an abort while several batches wait on the workers behind the first one, whose held
// files keep every worker busy: it reaches them all, they all end, in order, before it returns,
// and the catalogue then marks every file that ran and no other.
class TLTransferAheadStopTest : public TLTransferWorkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TLTransferAheadStopTest, aPauseOrAbortWithBatchesAheadEndsThemAllInOrderAndRecordsWhatRan)
{
    const bool abort = GetParam();
    constexpr int kAhead = int(TLTransferManager::kBatchesAhead);
    constexpr int kFiles = (kAhead + 2) * 50;
    const auto nameOf = [](int i) { return QStringLiteral("f-%1").arg(i, 4, 10, QLatin1Char('0')); };
    std::vector<TLFileItem> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back(file(nameOf(i)));
    add(files);
    // The four workers each stop at one of these, in the order they are handed over: the files
    // of the first batch up to f-0040 run, no other.
    for (const int held : {10, 20, 30, 40})
        factory.script(nameOf(held), Outcome::HoldThenSucceed);
    makeManager(true);
    manager->setPending({kFiles, kFiles * 100u, 0, 0});
    manager->start();
    ASSERT_TRUE(factory.hold.awaitEntered(4));
    // The batches behind the first are made and handed over while it waits for its held files.
    ASSERT_TRUE(eventually([&] { return factory.requests().size() >= std::size_t(kAhead + 1) * 50; }));
    letAnyBusyLoopShow();
    stopWhileHeldOperationsRun(abort);

    std::vector<std::string> ran = ranSorted(factory.ran);
    std::vector<std::string> expectedRan;
    for (int i = 0; i <= 40; ++i)
        expectedRan.push_back(nameOf(i).toStdString());
    EXPECT_EQ(ran, expectedRan) << "an operation held back by the stop ran";
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(flagsOf(nameOf(i)), i <= 40 ? kPresent : kPending) << i;
    EXPECT_EQ(manager->pending().count, quint32(kFiles - 41));
    // Each batch that was handed over ended and was recorded, in order: the first with its files,
    // the ones behind it with none.
    const std::vector<std::string> events = owner->log.events();
    std::vector<std::string> recorded;
    std::copy_if(events.begin(), events.end(), std::back_inserter(recorded),
                 [](const std::string &event) { return event.rfind("succeeded:", 0) == 0; });
    ASSERT_GE(recorded.size(), 2u) << "no batch waited behind the first";
    EXPECT_EQ(recorded.front().substr(0, 16), "succeeded:f-0000");
    EXPECT_EQ(recorded.front().substr(recorded.front().size() - 6), "f-0040");
    EXPECT_TRUE(std::all_of(recorded.begin() + 1, recorded.end(),
                            [](const std::string &event) { return event == "succeeded:"; }));
    if (abort)
        return;
    EXPECT_EQ(owner->log.count("persistent"), int(recorded.size()));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "paused") << "a batch was recorded after the pause was told";
    // The resumed pass sends the last batch; the next one the files held back (their last
    // partial batch waits its 4 s).
    manager->resume();
    clock.advance(4s);
    ASSERT_TRUE(owner->log.await("batchCompleted", 2));
    clock.advance(4s);
    ASSERT_TRUE(owner->log.await("initialCompleted"));
    EXPECT_EQ(manager->pending().count, 0u);
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(flagsOf(nameOf(i)), kPresent) << i;
    EXPECT_EQ(factory.ran.events().size(), std::size_t(kFiles)) << "a file ran twice";
}

INSTANTIATE_TEST_SUITE_P(Stops, TLTransferAheadStopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "abort" : "pause"; });

TEST_F(TLTransferWorkTest, twoManagersTogetherReportProgressOncePerPeriod)
{
    auto secondCatalogue = openCatalogue(QStringLiteral("second"));
    RecordingTransferOwner secondOwner(secondCatalogue.get(), *mapping);
    secondOwner.destination.creatorPermissions = 6;
    add({file(QStringLiteral("one"))});
    add({file(QStringLiteral("two"))}, secondCatalogue.get());
    factory.progressReports = 3;
    factory.progressBytes = 10;
    std::optional<TLTransferInfo> first;
    owner->onTransferring = [&](const TLTransferInfo &info) { first = info; };
    makeManager(false);
    TLTransferManager second(secondOwner, {kEventBound, &clock}, gate);
    second.setOperationFactory(factory);
    manager->setPending({1, 100, 0, 0});
    second.setPending({1, 100, 0, 0});
    manager->start();
    second.start();
    ASSERT_TRUE(owner->log.await("batchCompleted"));
    ASSERT_TRUE(secondOwner.log.await("batchCompleted"));
    // Six progress reports, the clock standing still: one went out.
    EXPECT_EQ(owner->log.count("transferring") + secondOwner.log.count("transferring"), 1);
    if (first) {
        EXPECT_EQ(first->filePath(), source + QStringLiteral("/one"));
        EXPECT_EQ(first->transferFilesCount().toULongLong(), 1u);
        EXPECT_EQ(first->transferredFilesCount().toULongLong(), 0u);
        EXPECT_EQ(first->transferredBytes().toULongLong(), 10u);
        EXPECT_EQ(first->transferSpeedBps().toULongLong(), 0u); // no time has passed
    }

    // A period later, the next file's progress goes out again.
    add({file(QStringLiteral("three"))});
    manager->incPendingNotFailed(1, 100);
    clock.advance(4s);
    ASSERT_TRUE(owner->log.await("batchCompleted", 2));
    EXPECT_EQ(owner->log.count("transferring") + secondOwner.log.count("transferring"), 2);
    second.abort();
}

TEST_F(TLTransferWorkTest, throttledExaminationWaitsOnTheClock)
{
    add({file(QStringLiteral("a")), file(QStringLiteral("b"))});
    makeManager(false);
    manager->enableThrottleTransfer();
    manager->setPending({2, 200, 0, 0});
    manager->start();
    ASSERT_TRUE(eventually([&] { return passes.load() >= 1; }));
    letAnyBusyLoopShow();
    EXPECT_TRUE(factory.ran.events().empty());
    manager->disableThrottleTransfer();
    ASSERT_TRUE(factory.ran.await("b"));
}

struct AbortCase {
    const char *name;
    Outcome outcome;
    bool abortWaitsItsBound;
    quint32 flagsAfter;
};

// The abort's bound: short where the operation is deaf to it and the bound itself is what the
// case shows; long where the thread stops on the abort, so that a loaded machine cannot make
// the stop look late.
std::chrono::milliseconds abortBound(const AbortCase &c)
{
    return c.abortWaitsItsBound ? std::chrono::milliseconds(200) : kEventBound;
}

class TLTransferAbortTest : public TLTransferWorkTest, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(TLTransferAbortTest, abortOfARunningOperation)
{
    const AbortCase &c = GetParam();
    testsupport::CaptureLogSink log;
    add({file(QStringLiteral("stuck"))});
    factory.script(QStringLiteral("stuck"), c.outcome);
    makeManager(false, abortBound(c));
    manager->setPending({1, 100, 0, 0});
    manager->start();
    ASSERT_TRUE(factory.hold.awaitEntered(1));
    manager->abort();
    EXPECT_EQ(log.contains(QStringLiteral("did not stop within")), c.abortWaitsItsBound);
    EXPECT_EQ(manager->state(), c.abortWaitsItsBound ? TLTransferManagerRunning : TLTransferManagerStopped);
    factory.hold.open();
    ASSERT_TRUE(eventually([&] { return manager->state() == TLTransferManagerStopped; }));
    EXPECT_TRUE(log.contains(QStringLiteral("Transfer manager has been aborted")));
    EXPECT_EQ(flagsOf(QStringLiteral("stuck")), c.flagsAfter);
    // An aborted operation is neither performed nor failed; the commit call still comes.
    EXPECT_EQ(owner->log.count("failed"), 0);
    EXPECT_EQ(owner->log.count("persistent"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, TLTransferAbortTest,
    ::testing::Values(AbortCase{"deafToTheAbort", Outcome::HoldThenSucceed, true, kPresent},
                      AbortCase{"stopsOnTheAbort", Outcome::AbortableHold, false, kPending}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TLTransferWorkTest, anExceptionInsideThePassEndsTheThreadStopped)
{
    testsupport::CaptureLogSink log;
    add({file(QStringLiteral("a"))});
    // Planted once: the thread started again afterwards runs on (it would otherwise stop again
    // before the test reads its state).
    owner->onBatchWillBegin = [planted = false]() mutable {
        if (!std::exchange(planted, true))
            throw TLException(QStringLiteral("TestException"), QStringLiteral("planted"));
    };
    makeManager(false);
    manager->setPending({1, 100, 0, 0});
    manager->start();
    ASSERT_TRUE(eventually([&] { return manager->state() == TLTransferManagerStopped; }));
    EXPECT_TRUE(log.contains(QStringLiteral("planted")));
    EXPECT_EQ(flagsOf(QStringLiteral("a")), kPending);
    manager->start(); // a stopped manager starts again
    EXPECT_EQ(manager->state(), TLTransferManagerRunning);
}

} // namespace
