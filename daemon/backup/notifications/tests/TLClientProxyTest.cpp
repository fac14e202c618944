/*
 * Checks the notification dictionaries and their delivery from both ends. One table, packCases(),
 * pairs packed dictionaries with expectations written by hand; the tests compare them value by
 * value, look their selectors up in the dispatcher's list, and dispatch them to a Recorder to see
 * whether the client handler gets the same arguments back. The last two tests cover sending:
 * dropping without a sender, audiences, and swapping the sender while several threads send. The
 * table calls the sample builders separately for the packed and the expected side, so a builder
 * must give equal results on each call.
 */
#include "daemon/backup/notifications/TLClientProxy.h"

#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "engine/model/plans/TLTransferInfo.h"
#include "engine/model/plans/TLVersionInfo.h"
#include "testsupport/CaptureLogSink.h"

#include <gtest/gtest.h>

#include <QSet>

#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Dispatcher = TLDaemonNotificationsDispatcher;

// Spelled out again here and not shared with the packing code, so a changed key there makes the
// comparisons fail.
const QString kSelector = QStringLiteral("selector");

// Positions count from 1, so loops over a zero-based list pass i + 1.
QString param(int position)
{
    return QStringLiteral("param%1").arg(position);
}

// utcDate(2023, 4, 1, 8) is 08:30:15.250 on that day. The 250 milliseconds reveal a conversion
// that cuts dates to whole seconds, and UTC keeps the result independent of the machine's time
// zone.
QDateTime utcDate(int year, int month, int day, int hour)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 30, 15, 250), Qt::UTC);
}

TLTransferInfo sampleTransfer()
{
    TLTransferInfo info;
    info.setFilePath(QStringLiteral("/home/ann/Documents/report.odt"));
    // The largest quint64 fits no signed 64-bit integer and has no exact double, so a detour
    // through either kind would show.
    info.setTotalBytes(QVariant(qulonglong(std::numeric_limits<quint64>::max())));
    info.setTransferredBytes(QVariant(qulonglong(4096)));
    info.setStoredFilesCount(QVariant(quint32(12)));
    info.setPendingFilesCount(QVariant(quint32(3)));
    return info;
}

// Puts a value object inside another one and mixes dates, flags, counts and a negative number, so
// the properties row covers many kinds of value at once.
TLBackupPlanProperties sampleProperties()
{
    TLBackupPlanProperties properties;
    properties.setCreationDate(utcDate(2023, 4, 1, 8));
    properties.setPendingFilesBytes(std::numeric_limits<quint64>::max());
    properties.setStoredFilesCount(7);
    properties.setConnected(true);
    properties.setIndividuallyPaused(true);
    // A negative value, to reveal a conversion to an unsigned kind.
    properties.setDeviceDisconnectedCause(-2);
    properties.setTransferInfo(sampleTransfer());
    return properties;
}

TLGlobalSettingsInfo sampleSettings()
{
    TLGlobalSettingsInfo settings;
    settings.setUid(501);
    settings.setAutodelete(true);
    return settings;
}

QList<TLVersionInfo> sampleVersions()
{
    TLVersionInfo older;
    older.setOriginalPath(QStringLiteral("/home/ann/a.txt"));
    older.setChecksum(QStringLiteral("0f3a"));
    older.setOriginalSize(QVariant(qulonglong(10)));
    older.setBackupDate(utcDate(2022, 1, 2, 3));
    // Starts as a copy, so the two versions share the path and differ in checksum, size and date.
    // A swapped or repeated list element is therefore noticed.
    TLVersionInfo newer = older;
    newer.setChecksum(QStringLiteral("77b1"));
    newer.setOriginalSize(QVariant(qulonglong(std::numeric_limits<quint64>::max())));
    newer.setBackupDate(utcDate(2022, 5, 6, 7));
    return {older, newer};
}

// One failure has a path and message arguments, the other only a message, so the list mixes
// differently filled objects.
QList<TLErrorInfo> sampleFailures()
{
    TLErrorInfo denied = TLErrorInfo::errorInfoWithPath(QStringLiteral("/home/ann/locked.db"),
                                                        QStringLiteral("Cannot open %@: %@"),
                                                        QStringLiteral("locked.db"), QStringLiteral("denied"));
    // Set explicitly because the table builds these objects twice, and the two must be equal. The
    // samples lie one hour apart across a leap day: 29 February 23:30:15.250 and 1 March
    // 00:30:15.250.
    denied.setTimestamp(utcDate(2024, 2, 29, 23));
    TLErrorInfo vanished = TLErrorInfo::errorInfoWithMessage(QStringLiteral("Gone"));
    vanished.setTimestamp(utcDate(2024, 3, 1, 0));
    return {denied, vanished};
}

// The parameter type fixes the kind of "Size": item("a.txt", 1) stores a qulonglong and not the
// int of the literal, which matters because kinds are compared.
QVariantMap item(const QString &name, qulonglong size)
{
    return {{QStringLiteral("Name"), name}, {QStringLiteral("Size"), size}};
}

// Makes the list element by element without NSCatArray, which the packing code uses, so a mistake
// there is not repeated in the expectation. Recorder uses it as well, to turn received objects
// back into dictionaries.
template <class T>
QVariantList dictionariesOf(const QList<T> &objects)
{
    QVariantList list;
    for (const T &object : objects)
        list.append(object.toDictionary(false));
    return list;
}

// One pack operation: what it produced, and the user information it must produce, written out
// key by key with the kind of every value.
struct PackCase {
    // Goes into SCOPED_TRACE, so that a failure inside the shared loops names its row.
    const char *name;
    QVariantMap packed;
    QVariantMap expected;
};

// Builds the table anew on each call. Among its rows are both bool values, a null plan, empty
// lists and maps, and counts of zero and the largest quint64. A row with a new selector also
// changes the number of distinct selectors expected further down, and Recorder needs a handler for
// it.
std::vector<PackCase> packCases()
{
    const QString plan = QStringLiteral("8D1C3F0E-0000-4000-8000-00000000A11C");
    const QString request = QStringLiteral("request-17");
    const QString path = QStringLiteral("/home/ann/Restored/photo 1.jpg");
    const QList<QVariantMap> files{item(QStringLiteral("a.txt"), 1), item(QStringLiteral("b.txt"), 0)};
    const QList<QVariantMap> folders{item(QStringLiteral("Music"), 0)};
    const QList<QDateTime> snapshots{utcDate(2021, 6, 1, 1), utcDate(2021, 6, 2, 1)};
    const qulonglong most = std::numeric_limits<quint64>::max();
    // Must be a QVariantList: a QVariant holding a QList<QVariantMap> has another type id and
    // would fail the kind check.
    const QVariantList filesForm{files[0], files[1]};
    using P = TLClientProxy;

    // Expects the selector and nothing else; a stray "param" key fails the key comparison.
    // QVariant stores the Latin-1 view as a QString, the same kind the packing code writes.
    auto only = [](const char *selector) { return QVariantMap{{kSelector, QLatin1StringView(selector)}}; };
    // States the numbering rule independently of notification(): an invalid entry writes no key
    // but keeps its place. {QVariant(), true} gives only "param2", and {request, QVariant(), path,
    // QVariantList()} gives "param1", "param3" and "param4".
    auto with = [](const char *selector, const QVariantList &params) {
        QVariantMap map{{kSelector, QLatin1StringView(selector)}};
        for (int i = 0; i < params.size(); ++i)
            if (params[i].isValid())
                map.insert(param(i + 1), params[i]);
        return map;
    };

    // Absent and empty are kept apart in these rows: a null plan is expected as a missing key,
    // while an empty list or map is expected as a value under its key.
    return {
        {"initializing", P::packInitializingNotification(), only("initializingNotification")},
        {"incompatible", P::packIncompatibleBackupPlansNotification(), only("incompatibleBackupPlansNotification")},
        {"initializationDone", P::packInitializationDoneNotification(), only("initializationDoneNotification")},
        {"paused", P::packPausedNotification(), only("pausedNotification")},
        {"resumed", P::packResumedNotification(), only("resumedNotification")},
        {"add succeeded", P::packAddBackupPlanNotification(plan, true),
         with("addBackupPlanNotification:succeeded:", {plan, true})},
        {"add failed", P::packAddBackupPlanNotification(plan, false),
         with("addBackupPlanNotification:succeeded:", {plan, false})},
        {"add without plan", P::packAddBackupPlanNotification(QString(), true),
         with("addBackupPlanNotification:succeeded:", {QVariant(), true})},
        {"remove", P::packRemoveBackupPlanNotification(plan, true),
         with("removeBackupPlanNotification:succeeded:", {plan, true})},
        {"modify", P::packModifyBackupPlanNotification(plan, false),
         with("modifyBackupPlanNotification:succeeded:", {plan, false})},
        {"file transfer", P::packFileTransferNotification(plan, sampleTransfer()),
         with("fileTransferNotification:transferInfo:", {plan, sampleTransfer().toDictionary(false)})},
        {"properties changed", P::packBackupPlanPropertiesChangedNotification(plan, sampleProperties()),
         with("backupPlanPropertiesChangedNotification:newProperties:", {plan, sampleProperties().toDictionary(false)})},
        {"free space", P::packDeviceFreeSpaceNotification({{plan, most}, {QStringLiteral("empty"), 0}}),
         with("deviceFreeSpaceNotification:",
              {QVariantMap{{plan, QVariant(most)}, {QStringLiteral("empty"), QVariant(qulonglong(0))}}})},
        {"free space of no plan", P::packDeviceFreeSpaceNotification({}),
         with("deviceFreeSpaceNotification:", {QVariantMap()})},
        {"failed no retry", P::packBackupFailedNoRetryNotification(plan),
         with("backupFailedNoRetryNotification:", {plan})},
        {"global settings", P::packGlobalSettingsUpdatedNotification(sampleSettings()),
         with("globalSettingsUpdatedNotification:", {sampleSettings().toDictionary(false)})},
        {"directory contents", P::packDirectoryContentsNotification(request, files, folders, true),
         with("directoryContentsNotification:files:directories:isLastBatch:",
              {request, filesForm, QVariantList{folders[0]}, true})},
        {"directory contents, empty batch", P::packDirectoryContentsNotification(request, {}, {}, false),
         with("directoryContentsNotification:files:directories:isLastBatch:",
              {request, QVariantList(), QVariantList(), false})},
        {"versions", P::packVersionsNotification(request, sampleVersions()),
         with("versionsNotification:versions:", {request, dictionariesOf(sampleVersions())})},
        {"search results", P::packSearchResultsNotification(request, files, false),
         with("searchResultsNotification:files:isLastBatch:", {request, filesForm, false})},
        {"snapshots", P::packFetchSnapshotsResultsNotification(request, snapshots, true),
         with("fetchSnapshotsResultsNotification:snapshots:isLastBatch:",
              {request, QVariantList{snapshots[0], snapshots[1]}, true})},
        {"restoring", P::packRestoringNotification(request, path), with("restoringNotification:path:", {request, path})},
        {"restore completed", P::packRestoreCompletedNotification(request, plan, path, sampleFailures()),
         with("restoreCompletedNotification:backupPlanId:path:failedFiles:",
              {request, plan, path, dictionariesOf(sampleFailures())})},
        {"restore completed without plan", P::packRestoreCompletedNotification(request, QString(), path, {}),
         with("restoreCompletedNotification:backupPlanId:path:failedFiles:",
              {request, QVariant(), path, QVariantList()})},
    };
}

// Same keys, same kinds at every depth (Qt compares numbers across kinds, so equality alone
// would let a bool pass for an int or a qulonglong for a double), same values.
void expectSameValue(const QVariant &actual, const QVariant &expected, const QString &where)
{
    // ASSERT_EQ returns from this call only. A value of the wrong kind is thus not converted
    // below, while the caller goes on with its siblings.
    ASSERT_EQ(actual.typeId(), expected.typeId()) << qPrintable(where) << ": " << actual.typeName() << " instead of "
                                                  << expected.typeName();
    if (expected.typeId() == QMetaType::QVariantMap) {
        const QVariantMap a = actual.toMap();
        const QVariantMap e = expected.toMap();
        // QMap returns its keys sorted, so this compares the key sets. A missing or extra key is
        // reported here and ends this level, before value() could stand in an invalid QVariant for
        // it.
        ASSERT_EQ(a.keys(), e.keys()) << qPrintable(where);
        // Each level extends the location, so a failure reads like "userInfo/param2[1]/Size" for
        // the size of the second file in a batch.
        for (auto it = e.cbegin(); it != e.cend(); ++it)
            expectSameValue(a.value(it.key()), it.value(), where + u'/' + it.key());
    } else if (expected.typeId() == QMetaType::QVariantList) {
        const QVariantList a = actual.toList();
        const QVariantList e = expected.toList();
        // Has to stop on a mismatch, because the loop indexes the actual list up to the expected
        // size.
        ASSERT_EQ(a.size(), e.size()) << qPrintable(where);
        for (qsizetype i = 0; i < e.size(); ++i)
            expectSameValue(a[i], e[i], where + QStringLiteral("[%1]").arg(i));
    } else {
        EXPECT_EQ(actual, expected) << qPrintable(where);
    }
}

// A mismatch in one row does not end the loop, since the assertions return from expectSameValue()
// and not from the test. One run therefore reports all differing rows.
TEST(TLClientProxyTest, EveryPackOperationWritesItsSelectorAndArgumentsByKind)
{
    for (const PackCase &c : packCases()) {
        SCOPED_TRACE(c.name);
        expectSameValue(c.packed, c.expected, QStringLiteral("userInfo"));
    }
}

TEST(TLClientProxyTest, PacksEveryClientSelectorTheDispatcherKnows)
{
    // A set, so rows that share a selector count once: the three rows that add a plan contribute
    // one entry. The number below is that of distinct selectors, not of rows.
    QSet<QString> packed;
    for (const PackCase &c : packCases())
        packed.insert(c.packed.value(kSelector).toString());
    EXPECT_EQ(packed.size(), 19);
    const QStringList known = Dispatcher::knownSelectors();
    for (const QString &selector : std::as_const(packed))
        EXPECT_TRUE(known.contains(selector)) << qPrintable(selector);
}

// Implements the handler of every selector the daemon sends and writes down each call: its
// selector and its typed arguments brought back to their packed forms (a null string as no
// value, value objects as their dictionary forms).
class Recorder : public NSDaemonNotifications {
public:
    struct Call {
        QString selector;
        QVariantList arguments;
    };
    // Written without a lock, which relies on the handlers running on the test's own thread.
    std::vector<Call> calls;

    void initializingNotification() override { record("initializingNotification", {}); }
    void incompatibleBackupPlansNotification() override { record("incompatibleBackupPlansNotification", {}); }
    void initializationDoneNotification() override { record("initializationDoneNotification", {}); }
    void pausedNotification() override { record("pausedNotification", {}); }
    void resumedNotification() override { record("resumedNotification", {}); }
    void addBackupPlanNotification(const QString &planId, bool succeeded) override
    {
        record("addBackupPlanNotification:succeeded:", {text(planId), succeeded});
    }
    void removeBackupPlanNotification(const QString &planId, bool succeeded) override
    {
        record("removeBackupPlanNotification:succeeded:", {text(planId), succeeded});
    }
    void modifyBackupPlanNotification(const QString &planId, bool succeeded) override
    {
        record("modifyBackupPlanNotification:succeeded:", {text(planId), succeeded});
    }
    // Packs the received object again with the same toDictionary(false) as the sending side, so a
    // field lost or changed on the way through the dispatcher shows up as a difference.
    void fileTransferNotification(const QString &planId, const TLTransferInfo &transferInfo) override
    {
        record("fileTransferNotification:transferInfo:", {text(planId), transferInfo.toDictionary(false)});
    }
    void backupPlanPropertiesChangedNotification(const QString &planId,
                                                 const TLBackupPlanProperties &newProperties) override
    {
        record("backupPlanPropertiesChangedNotification:newProperties:",
               {text(planId), newProperties.toDictionary(false)});
    }
    void deviceFreeSpaceNotification(const QMap<QString, quint64> &freeSpaceByPlanId) override
    {
        // Rebuilt as a QVariantMap of qulonglong values, the form in which the counts were packed;
        // the typed map itself would fail the kind check.
        QVariantMap counts;
        for (auto it = freeSpaceByPlanId.cbegin(); it != freeSpaceByPlanId.cend(); ++it)
            counts.insert(it.key(), qulonglong(it.value()));
        record("deviceFreeSpaceNotification:", {counts});
    }
    void backupFailedNoRetryNotification(const QString &planId) override
    {
        record("backupFailedNoRetryNotification:", {text(planId)});
    }
    void globalSettingsUpdatedNotification(const TLGlobalSettingsInfo &settings) override
    {
        record("globalSettingsUpdatedNotification:", {settings.toDictionary(false)});
    }
    void directoryContentsNotification(const QString &requestId, const QList<QVariantMap> &files,
                                       const QList<QVariantMap> &directories, bool isLastBatch) override
    {
        record("directoryContentsNotification:files:directories:isLastBatch:",
               {text(requestId), list(files), list(directories), isLastBatch});
    }
    void versionsNotification(const QString &requestId, const QList<TLVersionInfo> &versions) override
    {
        record("versionsNotification:versions:", {text(requestId), dictionariesOf(versions)});
    }
    void searchResultsNotification(const QString &requestId, const QList<QVariantMap> &files,
                                   bool isLastBatch) override
    {
        record("searchResultsNotification:files:isLastBatch:", {text(requestId), list(files), isLastBatch});
    }
    void fetchSnapshotsResultsNotification(const QString &requestId, const QList<QDateTime> &snapshots,
                                           bool isLastBatch) override
    {
        record("fetchSnapshotsResultsNotification:snapshots:isLastBatch:",
               {text(requestId), list(snapshots), isLastBatch});
    }
    void restoringNotification(const QString &requestId, const QString &path) override
    {
        record("restoringNotification:path:", {text(requestId), text(path)});
    }
    // The plan may arrive as a null string, which text() records as an invalid value at index 1,
    // so the path keeps index 2 and the failures index 3.
    void restoreCompletedNotification(const QString &requestId, const QString &planId, const QString &path,
                                      const QList<TLErrorInfo> &failedFiles) override
    {
        record("restoreCompletedNotification:backupPlanId:path:failedFiles:",
               {text(requestId), text(planId), text(path), dictionariesOf(failedFiles)});
    }

private:
    // Keeps a null string apart from an empty one, which lets the test tell a left-out parameter
    // from one sent with no characters.
    static QVariant text(const QString &s) { return s.isNull() ? QVariant() : QVariant(s); }
    // Wraps elements one by one, as the packing side does, so maps and dates keep their own kinds
    // and the result is a QVariantList.
    template <class T>
    static QVariantList list(const QList<T> &values)
    {
        QVariantList l;
        for (const T &v : values)
            l.append(QVariant::fromValue(v));
        return l;
    }
    // The selector literal in each handler names the method that really ran. The test compares it
    // with the packed selector, so a notification routed to the wrong handler is caught.
    void record(const char *selector, const QVariantList &arguments)
    {
        calls.push_back({QLatin1StringView(selector), arguments});
    }
};

// Runs each row through the whole path: packed dictionary, dispatcher, typed handler arguments,
// and back to packed form for the comparison.
TEST(TLClientProxyTest, ClientHandlerReceivesWhatWasPacked)
{
    for (const PackCase &c : packCases()) {
        SCOPED_TRACE(c.name);
        // The inline executor matters: the calls are read right after dispatchNotification(), so
        // the handler must have finished by then. A new dispatcher and recorder for each row make
        // a call count of 1 mean that this row arrived exactly once.
        Dispatcher dispatcher(Dispatcher::inlineExecutor());
        // The test holds its own reference, so the recorder stays readable whatever the dispatcher
        // does with its pointer.
        auto recorder = std::make_shared<Recorder>();
        dispatcher.registerTarget(recorder);

        ASSERT_EQ(dispatcher.dispatchNotification(c.packed), Dispatcher::Outcome::Queued);
        // Must stop the test on failure, since front() on an empty vector is undefined.
        ASSERT_EQ(recorder->calls.size(), 1u);
        const Recorder::Call &call = recorder->calls.front();
        EXPECT_EQ(call.selector, c.expected.value(kSelector).toString());
        // Every argument of the handler is the packed parameter of its position; a left-out
        // parameter arrives as no value, and nothing is packed beyond the handler's arguments.
        for (qsizetype i = 0; i < call.arguments.size(); ++i) {
            // value() gives an invalid QVariant for a missing key. In the restore row without a
            // plan, i = 1 finds no "param2" and expects no value, while i = 2 still compares the
            // path with "param3".
            const QVariant sent = c.expected.value(param(int(i) + 1));
            if (!sent.isValid())
                EXPECT_FALSE(call.arguments[i].isValid()) << "argument " << i + 1;
            else
                expectSameValue(call.arguments[i], sent, param(int(i) + 1));
        }
        // Looks one position past the last argument: a handler with two arguments must have no
        // "param3".
        EXPECT_FALSE(c.expected.contains(param(int(call.arguments.size()) + 1)));
    }
}

struct Delivery {
    QVariantMap userInfo;
    // The audience's default constructor is private, so the member takes its initial value from
    // everyone().
    TLNotificationAudience audience = TLNotificationAudience::everyone();
};

// Follows one proxy through its three states: no sender yet, a sender installed, and an empty
// sender set again.
TEST(TLClientProxyTest, SendsThroughTheInstalledSenderWithItsAudience)
{
    TLClientProxy proxy;
    std::vector<Delivery> deliveries;
    // Has to exist before the first send, because a dropped notification leaves no trace but its
    // log line.
    testsupport::CaptureLogSink log;

    const QVariantMap paused = TLClientProxy::packPausedNotification();
    proxy.sendNotification(paused); // no sender yet: dropped
    EXPECT_TRUE(log.contains(QStringLiteral("pausedNotification")));

    // Captures the vector by reference and copies both arguments into it, so the checks can read
    // them after the send has returned.
    proxy.setSender([&deliveries](const QVariantMap &userInfo, const TLNotificationAudience &audience) {
        deliveries.push_back({userInfo, audience});
    });
    const QVariantMap added = TLClientProxy::packAddBackupPlanNotification(QStringLiteral("P"), true);
    proxy.sendNotification(added, TLNotificationAudience::user(501));
    // Leaves out the audience on purpose, to check that the default is everyone.
    proxy.sendNotification(paused);
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].userInfo, added);
    EXPECT_EQ(deliveries[0].audience, TLNotificationAudience::user(501));
    EXPECT_EQ(deliveries[1].userInfo, paused);
    EXPECT_TRUE(deliveries[1].audience.isEveryone());

    proxy.setSender({}); // an empty sender drops again
    // Removes the earlier lines, so the last check can only match what the next send logs.
    log.clear();
    // User 0 is a user audience like any other: uid() is 0 for everyone() too, but isEveryone()
    // tells them apart.
    proxy.sendNotification(added, TLNotificationAudience::user(0));
    EXPECT_EQ(deliveries.size(), 2u);
    EXPECT_TRUE(log.contains(QStringLiteral("addBackupPlanNotification:succeeded:")));
}

// Six threads send numbered notifications while the main thread keeps replacing the sender. Each
// thread's number doubles as the uid of its audience, which lets the sender sort the deliveries by
// thread.
TEST(TLClientProxyTest, SendsFromSeveralThreadsWhileTheSenderIsReplaced)
{
    constexpr int kThreads = 6;
    constexpr int kPerThread = 300;
    // The proxy calls senders outside its own lock, so several can run at once, an old one beside
    // its replacement. They share this mutex because they write to the same results.
    std::mutex mutex;
    // Sized before any thread starts: uids 0 to 5 index it directly and the outer vector never
    // grows.
    std::vector<std::vector<int>> received(kThreads); // guarded by mutex; sequence numbers per audience
    int delivered = 0;                                 // guarded by mutex

    // Every sender made here records into the same two variables, so it makes no difference which
    // of them takes a notification. They refer to locals of the test, which is sound because the
    // threads are joined before those go.
    auto makeSender = [&]() -> TLClientProxy::Sender {
        return [&](const QVariantMap &userInfo, const TLNotificationAudience &audience) {
            std::lock_guard lock(mutex);
            // The plan identifier carries the sequence number: QString::number(7) is packed as "7"
            // under "param1" and read back here as 7.
            received[audience.uid()].push_back(userInfo.value(param(1)).toString().toInt());
            ++delivered;
        };
    };

    TLClientProxy proxy;
    // Installed before the first thread starts; otherwise early notifications would be dropped and
    // the total would fall short.
    proxy.setSender(makeSender());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Takes t by value, because the loop goes on changing it while the thread runs.
        threads.emplace_back([&proxy, t] {
            for (int n = 0; n < kPerThread; ++n)
                proxy.sendNotification(TLClientProxy::packBackupFailedNoRetryNotification(QString::number(n)),
                                       TLNotificationAudience::user(uid_t(t)));
        });
    }
    // Replacing the sender while others send: every notification reaches one of the two.
    for (int swaps = 0; swaps < 50; ++swaps)
        proxy.setSender(makeSender());
    // Joining comes before the checks, which read the results without the mutex; after it no
    // sender can still be writing.
    for (std::thread &thread : threads)
        thread.join();

    // 6 threads with 300 notifications each make 1800. A swap that lost or doubled a delivery
    // would change the total.
    EXPECT_EQ(delivered, kThreads * kPerThread);
    for (int t = 0; t < kThreads; ++t) {
        // Stops on a wrong size, because the loop below indexes up to kPerThread.
        ASSERT_EQ(received[t].size(), size_t(kPerThread)) << "audience " << t;
        // A thread sends its next number only after the previous call has returned, so its numbers
        // arrive as 0, 1, 2 and so on even across a swap. The order between different threads is
        // not fixed and is not checked.
        for (int n = 0; n < kPerThread; ++n)
            EXPECT_EQ(received[t][n], n) << "audience " << t; // one thread's order is kept
    }
}

} // namespace
