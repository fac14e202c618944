// The restore service's queues, aborts, start and notification timer, in process, with a worker
// that records what the restore thread hands it.

#include "daemon/backup/restore/TLRestoreManager.h"

#include "daemon/backup/notifications/TLClientProxy.h"
#include "daemon/backup/registry/TLPlanRegistry.h"
#include "daemon/catalogue/TLBackupDBDirectoryIterator.h"
#include "daemon/catalogue/TLBackupDBManager.h"
#include "daemon/catalogue/TLDirectoryMapping.h"
#include "engine/model/commands/TLDaemonCommands.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/TempDirTest.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <cstdlib>
#include <ctime>

using namespace Qt::StringLiterals;

namespace {

class TLRestoreManagerTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        testsupport::coreApplication();
        proxy.setSender([this](const QVariantMap &userInfo, const TLNotificationAudience &audience) {
            std::lock_guard lock(mutex);
            sent.append({userInfo, audience});
        });
        // Every tick of a test sends, unless the test sets a period.
        service.setNotificationPeriodForTests(std::chrono::milliseconds(0));
        service.setWorkerForTests([this](TLRestoreRequest &request) {
            std::lock_guard lock(mutex);
            served << request.id;
            // "again" takes two turns; everything else completes in one.
            return !(request.id.startsWith(u"again"_s) && served.count(request.id) < 2);
        });
    }

    static TLRestoreRequestPtr request(const QString &id, int type, qsizetype paths = 1, uid_t uid = 0)
    {
        auto r = std::make_shared<TLRestoreRequest>();
        r->id = id;
        r->type = type;
        r->callerUid = uid;
        for (qsizetype i = 0; i < paths; ++i)
            r->paths << u"/data/file%1"_s.arg(i);
        r->planId = u"plan"_s;
        return r;
    }

    QStringList servedIds()
    {
        std::lock_guard lock(mutex);
        return served;
    }

    TLCommandCaller caller(uid_t uid) const
    {
        TLCommandCaller c;
        c.uid = uid;
        c.uniqueName = u":1.7"_s;
        return c;
    }

    std::mutex mutex;
    QStringList served;
    QList<std::pair<QVariantMap, TLNotificationAudience>> sent;
    TLClientProxy proxy;
    TLPlanRegistry registry{proxy, nullptr};
    TLRestoreManager service{registry, proxy};
};

} // namespace

TEST_F(TLRestoreManagerTest, HighPriorityFirstRequestsTakeTurnsAndSeveralFilesGoLowAbove500)
{
    EXPECT_TRUE(request(u"x"_s, TLRestoreRequest::LastVersions, 500)->isHighPriority());
    EXPECT_FALSE(request(u"x"_s, TLRestoreRequest::LastVersions, 501)->isHighPriority());
    EXPECT_FALSE(request(u"x"_s, TLRestoreRequest::LastVersionsForUser, 501)->isHighPriority());
    EXPECT_TRUE(request(u"x"_s, TLRestoreRequest::Version)->isHighPriority());

    service.enqueue(request(u"low-501"_s, TLRestoreRequest::LastVersions, 501));
    service.enqueue(request(u"again-high"_s, TLRestoreRequest::LastVersion));
    service.enqueue(request(u"high-500"_s, TLRestoreRequest::LastVersions, 500));
    service.enqueue(request(u"high-one"_s, TLRestoreRequest::VersionForUser));
    service.start();
    service.start();
    EXPECT_EQ(service.threadStarts(), 1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return servedIds().size() == 5; }, 10000)) << servedIds().join(u',').toStdString();
    // The unfinished high request gets its next turn when the rotation comes back to it (after a
    // removal the position is not moved back, so its turn comes before the last request's); the low
    // one waits until no high request is left.
    EXPECT_EQ(servedIds(), (QStringList{u"again-high"_s, u"high-500"_s, u"again-high"_s, u"high-one"_s, u"low-501"_s}));

    // An enqueue wakes the idle thread at once.
    service.enqueue(request(u"later"_s, TLRestoreRequest::LastVersion));
    EXPECT_TRUE(testsupport::spinUntil([&] { return servedIds().size() == 6; }, 10000));
    service.stop();
}

TEST_F(TLRestoreManagerTest, AnAbortReachesOnlyTheCallersOwnRequestAndOthersAreNotServedByTheFace)
{
    service.enqueue(request(u"r1"_s, TLRestoreRequest::LastVersions, 501, 1000));
    service.enqueue(request(u"r1"_s, TLRestoreRequest::LastVersion, 1, 1001));
    EXPECT_FALSE(service.abortRestoreRequest(1002, u"r1"_s));
    EXPECT_TRUE(service.abortRestoreRequest(1000, u"r1"_s));
    EXPECT_FALSE(service.abortRestoreRequest(1000, u"r1"_s)) << "at most one mark per request";

    const TLDaemonCommands::Method *abort = TLDaemonCommands::methodForNumber(61);
    ASSERT_TRUE(abort);
    EXPECT_FALSE(service.forward(*abort, caller(1001), {u"r1"_s}).isError());
    EXPECT_FALSE(service.abortRestoreRequest(1001, u"r1"_s)) << "the face marked the caller's own request";

}

TEST_F(TLRestoreManagerTest, FolderAndDeletedFileRestoresAreQueuedLowBehindSingleFiles)
{
    EXPECT_FALSE(request(u"x"_s, TLRestoreRequest::Folder)->isHighPriority());
    EXPECT_FALSE(request(u"x"_s, TLRestoreRequest::FolderForUser)->isHighPriority());
    EXPECT_FALSE(request(u"x"_s, TLRestoreRequest::AllDeleted)->isHighPriority());

    // The face queues each form (an unknown plan or handle: nothing to walk) and answers nothing.
    const QVariantMap date{{u"$date"_s, 800000000.0}};
    const QVariantMap versions{{u"/data/a"_s, u"v1"_s}};
    const QList<std::pair<int, QVariantList>> calls{
        {33, {u"folder"_s, u"/data"_s, u"/out"_s, u"plan"_s, QVariantMap(), date, 3u, QVariantList{u"/data/x/"_s}, versions}},
        {35, {u"bare-folder"_s, u"/data"_s, u"/out"_s, u"handle"_s, QVariantMap(), QVariantMap(), QVariantMap(), 0u,
              QVariantList(), QVariantMap()}},
        {41, {u"user-folder"_s, u"/data"_s, u"a"_s, u"b"_s, 1000u, 1000u, u"plan"_s, QVariantMap(), QVariantMap(), 2u,
              QVariantList(), QVariantMap()}},
        {43, {u"user-bare"_s, u"/data"_s, u"a"_s, u"b"_s, 1000u, 1000u, u"handle"_s, QVariantMap(), QVariantMap(),
              QVariantMap(), 0u, QVariantList(), QVariantMap()}},
        {44, {u"deleted"_s, u"plan"_s, QVariantMap()}},
        {30, {u"single"_s, u"/data/a"_s, u"/out"_s, u"plan"_s}},
    };
    for (const auto &[number, arguments] : calls) {
        const TLDaemonCommands::Method *method = TLDaemonCommands::methodForNumber(number);
        ASSERT_TRUE(method);
        ASSERT_EQ(arguments.size(), method->arguments.size()) << number;
        EXPECT_FALSE(service.forward(*method, caller(0), arguments).isError()) << number;
    }
    service.start();
    ASSERT_TRUE(testsupport::spinUntil([&] { return servedIds().size() == 6; }, 10000)) << servedIds().join(u',').toStdString();
    // The single file first; the low ones in the rotation's order (each completes in its turn).
    QStringList served = servedIds();
    EXPECT_EQ(served.takeFirst(), u"single"_s);
    served.sort();
    EXPECT_EQ(served, (QStringList{u"bare-folder"_s, u"deleted"_s, u"folder"_s, u"user-bare"_s, u"user-folder"_s}));
    service.stop();
}

TEST_F(TLRestoreManagerTest, TheTimerSendsAListingIn10000EntryBatchesToItsRequesterOnly)
{
    TLRestoreManager::ListingEntry entry;
    entry.id = u"listing"_s;
    entry.uid = 1000;
    entry.isLastBatch = true;
    for (int i = 0; i < 21000; ++i)
        entry.files << QVariantMap{{u"Name"_s, u"f%1"_s.arg(i)}};
    entry.directories << QVariantMap{{u"Name"_s, u"sub"_s}};
    service.addDirectoryContents(entry);

    service.notificationsTimerCallback();
    EXPECT_TRUE(sent.isEmpty()) << "nothing before start";
    service.start();
    for (int tick = 0; tick < 4; ++tick)
        service.notificationsTimerCallback();
    service.stop();
    std::lock_guard lock(mutex);
    ASSERT_EQ(sent.size(), 3);
    const QList<qsizetype> sizes = {10000, 10000, 1000};
    for (int i = 0; i < 3; ++i) {
        const QVariantMap &userInfo = sent.at(i).first;
        EXPECT_EQ(userInfo.value(u"param1"_s).toString(), u"listing"_s);
        EXPECT_EQ(userInfo.value(u"param2"_s).toList().size(), sizes.at(i));
        EXPECT_EQ(userInfo.value(u"param3"_s).toList().size(), i == 0 ? 1 : 0);
        EXPECT_EQ(userInfo.value(u"param4"_s).toBool(), i == 2);
        EXPECT_EQ(sent.at(i).second, TLNotificationAudience::user(1000));
    }
    EXPECT_EQ(sent.at(2).first.value(u"param2"_s).toList().last().toMap().value(u"Name"_s), QVariant(u"f20999"_s));
}

// The period is a rate, not a delay: a cache that sent nothing during the last period sends a new
// result at once, and then no more than once per period.
TEST_F(TLRestoreManagerTest, AListingGoesOutAtOnceWhenItsCacheWasIdleAndThenOncePerPeriod)
{
    service.setNotificationPeriodForTests(std::chrono::milliseconds(300));
    service.start();
    TLRestoreManager::ListingEntry entry;
    entry.id = u"listing"_s;
    entry.isLastBatch = true;
    for (int i = 0; i < 15000; ++i)
        entry.files << QVariantMap{{u"Name"_s, u"f%1"_s.arg(i)}};
    service.addDirectoryContents(entry);
    auto sentCount = [this] {
        std::lock_guard lock(mutex);
        return sent.size();
    };
    EXPECT_EQ(sentCount(), 1) << "sent at once";
    service.notificationsTimerCallback();
    EXPECT_EQ(sentCount(), 1) << "a second batch within the period waits";
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            service.notificationsTimerCallback();
            return sentCount() == 2;
        },
        10000));
    service.stop();
    std::lock_guard lock(mutex);
    EXPECT_EQ(sent.at(1).first.value(u"param2"_s).toList().size(), 5000);
    EXPECT_TRUE(sent.at(1).first.value(u"param4"_s).toBool());
}

// A destination walk holds its batches while it runs, so that one that ends within the period
// sends its hits together and then its empty last batch at once; the hold ends after its time
// too; and an empty last batch is never held by the rate, which here is a minute.
TEST_F(TLRestoreManagerTest, AWalksHeldHitsGoTogetherAndTheEmptyLastBatchFollowsAtOnce)
{
    service.setNotificationPeriodForTests(std::chrono::minutes(1));
    service.start();
    using Clock = std::chrono::steady_clock;
    auto hits = [](const QString &id, QStringList names, bool last, Clock::time_point holdUntil) {
        TLRestoreManager::SearchEntry entry;
        entry.id = id;
        entry.uid = 1000;
        for (const QString &name : names)
            entry.files << QVariantMap{{u"Name"_s, name}};
        entry.isLastBatch = last;
        entry.holdUntil = holdUntil;
        return entry;
    };
    auto heard = [this](const QString &id) {
        std::lock_guard lock(mutex);
        QList<std::pair<QStringList, bool>> found;
        for (const auto &[userInfo, audience] : sent) {
            if (userInfo.value(u"param1"_s).toString() != id)
                continue;
            QStringList names;
            for (const QVariant &entry : userInfo.value(u"param2"_s).toList())
                names << entry.toMap().value(u"Name"_s).toString();
            found.append({names, userInfo.value(u"param3"_s).toBool()});
        }
        return found;
    };
    using Heard = QList<std::pair<QStringList, bool>>;

    // Held: nothing goes out until the last batch comes, then both at once, in order.
    const Clock::time_point later = Clock::now() + std::chrono::minutes(1);
    service.addSearchResults(hits(u"walk"_s, {u"a"_s, u"b"_s}, false, later));
    service.addSearchResults(hits(u"walk"_s, {}, false, later));
    service.addSearchResults(hits(u"walk"_s, {u"c"_s}, false, later));
    service.notificationsTimerCallback();
    EXPECT_TRUE(heard(u"walk"_s).isEmpty());
    service.addSearchResults(hits(u"walk"_s, {}, true, {}));
    EXPECT_EQ(heard(u"walk"_s), (Heard{{{u"a"_s, u"b"_s, u"c"_s}, false}, {{}, true}}));

    // A hold that has run out: a tick sends (with no rate here).
    service.setNotificationPeriodForTests(std::chrono::milliseconds(0));
    service.addSearchResults(hits(u"slow"_s, {u"d"_s}, false, Clock::now() + std::chrono::milliseconds(200)));
    EXPECT_TRUE(heard(u"slow"_s).isEmpty());
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            service.notificationsTimerCallback();
            return !heard(u"slow"_s).isEmpty();
        },
        10000));
    EXPECT_EQ(heard(u"slow"_s), (Heard{{{u"d"_s}, false}}));

    // With the rate spent for a minute (the last notification was just now), an empty last batch
    // still goes at once; hits wait.
    service.setNotificationPeriodForTests(std::chrono::minutes(1));
    service.addSearchResults(hits(u"slow"_s, {}, true, {}));
    EXPECT_EQ(heard(u"slow"_s), (Heard{{{u"d"_s}, false}, {{}, true}}));
    service.addSearchResults(hits(u"plain"_s, {u"e"_s}, true, {}));
    service.notificationsTimerCallback();
    EXPECT_TRUE(heard(u"plain"_s).isEmpty());
    service.stop();
}

TEST_F(TLRestoreManagerTest, SnapshotDaysAreLocalCalendarDatesAndKeepTheirLatestTime)
{
    // The tests' zone is Europe/Paris.
    auto local = [](int day, int hour, int minute) {
        return QDateTime(QDate(2026, 3, day), QTime(hour, minute), Qt::LocalTime).toUTC();
    };
    QList<QDateTime> days;
    for (const QDateTime &date : {local(5, 9, 0), local(5, 17, 30), local(5, 23, 59), local(6, 0, 1), local(5, 12, 0)})
        TLRestoreManager::mergeSnapshotDay(days, date);
    EXPECT_EQ(days, (QList<QDateTime>{local(5, 23, 59), local(6, 0, 1)}));

    // A zone whose clock change skips midnight (2026-09-06 starts at 01:00 there): that day still
    // has its date, and the evening before stays a day of its own.
    ::setenv("TZ", "America/Santiago", 1);
    ::tzset();
    auto utc = [](int day, int hour, int minute) { return QDateTime(QDate(2026, 9, day), QTime(hour, minute), Qt::UTC); };
    days.clear();
    for (const QDateTime &date : {utc(6, 3, 30), utc(6, 5, 30), utc(6, 18, 0)}) // 23:30 on the 5th, 02:30 and 15:00 on the 6th
        TLRestoreManager::mergeSnapshotDay(days, date);
    const QList<QDate> localDays{days.value(0).toLocalTime().date(), days.value(1).toLocalTime().date()};
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
    EXPECT_EQ(days, (QList<QDateTime>{utc(6, 3, 30), utc(6, 18, 0)}));
    EXPECT_EQ(localDays, (QList<QDate>{QDate(2026, 9, 5), QDate(2026, 9, 6)}));
}

TEST_F(TLRestoreManagerTest, BrowseRequestsOfAnUnknownPlanOrHandleAreAnsweredEmptyAndLast)
{
    service.start();
    auto browse = [&](const QString &id, TLBrowseRequest::Kind kind, bool plan) {
        auto request = std::make_shared<TLBrowseRequest>();
        request->id = id;
        request->callerUid = 1000;
        request->kind = kind;
        request->path = u"/data"_s;
        (plan ? request->planId : request->handle) = u"unknown"_s;
        service.enqueueBrowse(request);
    };
    browse(u"v"_s, TLBrowseRequest::Versions, true);
    browse(u"l"_s, TLBrowseRequest::Listing, false);
    browse(u"s"_s, TLBrowseRequest::Search, true);
    browse(u"d"_s, TLBrowseRequest::Snapshots, false);
    auto heard = [&](const QString &selectorStart) {
        std::lock_guard lock(mutex);
        QList<QVariantMap> found;
        for (const auto &[userInfo, audience] : sent)
            if (userInfo.value(u"selector"_s).toString().startsWith(selectorStart))
                found << userInfo;
        return found;
    };
    // The versions answer comes at once; the batches through the timer.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !heard(u"versionsNotification"_s).isEmpty(); }, 10000));
    EXPECT_TRUE(heard(u"versionsNotification"_s).first().value(u"param2"_s).toList().isEmpty());
    for (int tick = 0; tick < 30 && (heard(u"directoryContents"_s).isEmpty() || heard(u"searchResults"_s).isEmpty() ||
                                     heard(u"fetchSnapshots"_s).isEmpty());
         ++tick) {
        testsupport::spinUntil([] { return false; }, 100);
        service.notificationsTimerCallback();
    }
    const QList<QVariantMap> listing = heard(u"directoryContents"_s);
    ASSERT_EQ(listing.size(), 1);
    EXPECT_TRUE(listing.first().value(u"param4"_s).toBool());
    ASSERT_EQ(heard(u"searchResults"_s).size(), 1);
    EXPECT_TRUE(heard(u"searchResults"_s).first().value(u"param3"_s).toBool());
    ASSERT_EQ(heard(u"fetchSnapshots"_s).size(), 1);
    EXPECT_TRUE(heard(u"fetchSnapshots"_s).first().value(u"param3"_s).toBool());
    service.stop();
}

// A client whose notifications go out slowly: the directory-contents thread stops building batches
// while a notification's worth waits, and every entry still arrives once, in order, with one last
// batch.
TEST_F(TLRestoreManagerTest, ALargeListingWaitingForItsNotificationsStaysBoundedAndArrivesWholeInOrder)
{
    constexpr int kFiles = 30000;
    const QString folder = u"/src/big"_s;
    TLBackupPlanProperties properties;
    std::unique_ptr<TLBackupDBManager> catalogue = TLBackupDBManager::dbManager();
    ASSERT_TRUE(catalogue->open(tempPath(u"catalogue.db"_s), properties, true).ok());
    std::vector<TLFileItem> files;
    for (int i = 0; i < kFiles; ++i) {
        TLFileItem file;
        file.setName(u"f%1"_s.arg(i, 5, 10, QLatin1Char('0')));
        file.setParentId(TLDirectoryMapping::directoryIdForPath(folder));
        file.setBackupFlags(0x8); // stored at the destination
        file.setSize(quint64(i));
        files.push_back(file);
    }
    ASSERT_TRUE(catalogue->insertFSItems(files, catalogue->filesTable()).ok());
    std::vector<TLDirectoryItem> directories;
    for (const QString &name : {u"sub1"_s, u"sub2"_s}) {
        TLDirectoryItem directory;
        directory.setName(name);
        directory.setParentId(TLDirectoryMapping::directoryIdForPath(folder));
        directory.setDirectoryId(TLDirectoryMapping::directoryIdForPath(QString(folder + u'/' + name)));
        directories.push_back(directory);
    }
    ASSERT_TRUE(catalogue->insertFSItems(directories, catalogue->directoriesTable()).ok());

    // The first batch goes out at once (the cache was idle); then nothing is sent for an hour. The
    // test's ticks are the only timer (no event loop runs).
    service.setNotificationPeriodForTests(std::chrono::hours(1));
    service.start();
    auto request = std::make_shared<TLBrowseRequest>();
    request->id = u"big"_s;
    request->callerUid = 1000;
    request->kind = TLBrowseRequest::Listing;
    request->path = folder;
    request->planId = u"plan"_s;
    request->iterator = std::make_shared<TLBackupDBDirectoryIterator>(folder, 0x2 | 0x8, *catalogue);
    request->iterator->setFetchLimit(2000);
    service.enqueueBrowse(request);

    // Nothing drains: the cache fills to its bound and the thread waits there.
    const qsizetype bound = TLRestoreManager::kBrowseCacheEntryBound + 2 * 2000;
    ASSERT_TRUE(testsupport::spinUntil(
        [&] { return service.cachedListingEntries() >= TLRestoreManager::kBrowseCacheEntryBound; }, 30000));
    qsizetype peak = 0;
    for (int i = 0; i < 50; ++i) {
        peak = std::max(peak, service.cachedListingEntries());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LE(peak, bound);
    // Then one notification per 200 ms.
    service.setNotificationPeriodForTests(std::chrono::milliseconds(200));

    auto ended = [&] {
        std::lock_guard lock(mutex);
        return !sent.isEmpty() && sent.last().first.value(u"param4"_s).toBool();
    };
    for (int tick = 0; tick < 400 && !ended(); ++tick) {
        peak = std::max(peak, service.cachedListingEntries());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        service.notificationsTimerCallback();
    }
    service.stop();
    EXPECT_LE(peak, bound);
    EXPECT_EQ(service.cachedListingEntries(), 0);

    QStringList fileNames;
    QStringList directoryNames;
    int lastBatches = 0;
    const auto &heard = sent; // the threads have ended
    for (const auto &[userInfo, audience] : heard) {
        EXPECT_EQ(userInfo.value(u"param1"_s), QVariant(u"big"_s));
        EXPECT_EQ(audience, TLNotificationAudience::user(1000));
        EXPECT_LE(userInfo.value(u"param2"_s).toList().size(), TLRestoreManager::kMaxBrowseNotificationEntries);
        for (const QVariant &entry : userInfo.value(u"param2"_s).toList())
            fileNames << entry.toMap().value(u"Name"_s).toString();
        for (const QVariant &entry : userInfo.value(u"param3"_s).toList())
            directoryNames << entry.toMap().value(u"Name"_s).toString();
        lastBatches += userInfo.value(u"param4"_s).toBool() ? 1 : 0;
    }
    EXPECT_EQ(lastBatches, 1);
    EXPECT_TRUE(heard.last().first.value(u"param4"_s).toBool());
    EXPECT_EQ(directoryNames, (QStringList{u"sub1"_s, u"sub2"_s}));
    ASSERT_EQ(fileNames.size(), kFiles);
    for (int i = 0; i < kFiles; ++i)
        ASSERT_EQ(fileNames.at(i), u"f%1"_s.arg(i, 5, 10, QLatin1Char('0'))) << "entry " << i;
    // Consecutive batches of the request share a notification: the one that ended the wait took
    // a full array.
    EXPECT_TRUE(std::any_of(heard.cbegin(), heard.cend(), [](const auto &notification) {
        return notification.first.value(u"param2"_s).toList().size() == TLRestoreManager::kMaxBrowseNotificationEntries;
    }));
}
