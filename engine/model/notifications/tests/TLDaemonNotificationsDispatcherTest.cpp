/*
 * Exercises the dispatcher that turns a user information map into a typed call on registered
 * targets. Most tests build a map with note(), dispatch it through an inline executor and compare
 * the text lines a Recorder wrote down, so the result can be read as soon as the dispatch returns.
 * Others replace the executor to control the delivery thread: WorkerExecutor uses standard threads
 * only, and the QueuedDelivery fixture uses a QThread that can be held and flushed. Between them
 * they cover argument checks, unknown selectors, target order and lifetime, throwing handlers and
 * concurrent senders.
 */
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"

#include "engine/model/base/TLException.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/CoreApplication.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>

#include <set>
#include <vector>

#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

// Qt's own cross-thread hand-over (event posting, QSemaphore) synchronises through futexes in
// the uninstrumented Qt library, which ThreadSanitizer cannot see; the Qt event-loop tests are
// skipped under it, and the standard-thread test below covers the dispatcher's own locking.
#if defined(__SANITIZE_THREAD__)
#define KESTROVE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The feature test sits in a nested #if because a preprocessor without __has_feature could not
// parse it in the #elif condition itself. GCC takes the first branch through its own macro.
#define KESTROVE_THREAD_SANITIZER 1
#endif
#endif

namespace {

using Dispatcher = TLDaemonNotificationsDispatcher;
using Outcome = TLDaemonNotificationsDispatcher::Outcome;
using platform::LogLevel;

QString yesNo(bool value)
{
    return value ? QStringLiteral("YES") : QStringLiteral("NO");
}

// Joins path and expanded message of each error, for example "[/x/b.txt: Could not read b.txt]".
// An empty list gives "[]", so a handler called with no errors still leaves a definite text to
// compare.
QString errorsText(const QList<TLErrorInfo> &errors)
{
    QStringList parts;
    for (const TLErrorInfo &e : errors)
        parts << e.path() + QStringLiteral(": ") + e.expandedMessage();
    return QStringLiteral("[") + parts.join(QStringLiteral("; ")) + QStringLiteral("]");
}

// Reduces each item to its "Name" entry, so other keys such as "Size" are not compared. An item
// without a name contributes an empty text rather than being skipped, which keeps the number of
// items visible.
QString itemsText(const QList<QVariantMap> &items)
{
    QStringList names;
    for (const QVariantMap &item : items)
        names << item.value(QStringLiteral("Name")).toString();
    return QStringLiteral("[") + names.join(QStringLiteral(",")) + QStringLiteral("]");
}

// Implements every handler and writes each call down as one line of text built from the typed
// arguments, with the thread it ran on.
class Recorder : public NSDaemonNotifications {
public:
    // Returns a copy taken under the lock, so a test can examine it while another thread is still
    // recording.
    QStringList calls() const
    {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    QThread *lastThread() const
    {
        std::lock_guard lock(_mutex);
        return _lastThread;
    }

    void addBackupPlanNotification(const QString &planId, bool succeeded) override
    {
        record(QStringLiteral("add(%1, %2)").arg(planId, yesNo(succeeded)));
    }
    void removeBackupPlanNotification(const QString &planId, bool succeeded) override
    {
        record(QStringLiteral("remove(%1, %2)").arg(planId, yesNo(succeeded)));
    }
    void modifyBackupPlanNotification(const QString &planId, bool succeeded) override
    {
        record(QStringLiteral("modify(%1, %2)").arg(planId, yesNo(succeeded)));
    }
    // The byte counts are converted to unsigned 64-bit numbers before formatting, so the text is
    // the same whichever integer type they had on arrival. The sample transfer ends in "100/200".
    void fileTransferNotification(const QString &planId, const TLTransferInfo &info) override
    {
        record(QStringLiteral("fileTransfer(%1, %2 %3/%4)")
                   .arg(planId, info.filePath())
                   .arg(info.transferredBytes().toULongLong())
                   .arg(info.totalBytes().toULongLong()));
    }
    // The transfer information is optional within the properties; its absence is written as "none"
    // instead of being dereferenced.
    void backupPlanPropertiesChangedNotification(const QString &planId, const TLBackupPlanProperties &p) override
    {
        record(QStringLiteral("propertiesChanged(%1, pending %2, free %3, connected %4, transfer %5)")
                   .arg(planId)
                   .arg(p.pendingFilesCount())
                   .arg(p.deviceFreeSpace())
                   .arg(yesNo(p.connected()), p.transferInfo() ? p.transferInfo()->filePath() : QStringLiteral("none")));
    }
    void backupFailedNoRetryNotification(const QString &planId) override
    {
        record(QStringLiteral("failedNoRetry(%1)").arg(planId));
    }
    // QMap iterates in key order, so the text does not depend on the order of insertion: P1 comes
    // before P2.
    void deviceFreeSpaceNotification(const QMap<QString, quint64> &freeSpace) override
    {
        QStringList parts;
        for (auto it = freeSpace.cbegin(); it != freeSpace.cend(); ++it)
            parts << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
        record(QStringLiteral("freeSpace(%1)").arg(parts.join(QStringLiteral(", "))));
    }
    void initializingNotification() override { record(QStringLiteral("initializing()")); }
    void initializationDoneNotification() override { record(QStringLiteral("initializationDone()")); }
    void incompatibleBackupPlansNotification() override { record(QStringLiteral("incompatible()")); }
    void pausedNotification() override { record(QStringLiteral("paused()")); }
    void resumedNotification() override { record(QStringLiteral("resumed()")); }
    void globalSettingsUpdatedNotification(const TLGlobalSettingsInfo &settings) override
    {
        record(QStringLiteral("globalSettings(uid %1, autodelete %2)").arg(settings.uid()).arg(yesNo(settings.autodelete())));
    }
    void directoryContentsNotification(const QString &requestId, const QList<QVariantMap> &files,
                                       const QList<QVariantMap> &directories, bool isLastBatch) override
    {
        record(QStringLiteral("directoryContents(%1, %2, %3, %4)")
                   .arg(requestId, itemsText(files), itemsText(directories), yesNo(isLastBatch)));
    }
    void versionsNotification(const QString &requestId, const QList<TLVersionInfo> &versions) override
    {
        QStringList parts;
        for (const TLVersionInfo &v : versions)
            parts << v.id() + QLatin1Char(' ') + v.originalPath();
        record(QStringLiteral("versions(%1, [%2])").arg(requestId, parts.join(QStringLiteral(", "))));
    }
    void searchResultsNotification(const QString &requestId, const QList<QVariantMap> &files, bool isLastBatch) override
    {
        record(QStringLiteral("searchResults(%1, %2, %3)").arg(requestId, itemsText(files), yesNo(isLastBatch)));
    }
    // ISO format shows the UTC marker, so a date that came back in local time would give a
    // different text even if it meant the same instant.
    void fetchSnapshotsResultsNotification(const QString &requestId, const QList<QDateTime> &snapshots,
                                           bool isLastBatch) override
    {
        QStringList dates;
        for (const QDateTime &d : snapshots)
            dates << d.toString(Qt::ISODate);
        record(QStringLiteral("snapshots(%1, [%2], %3)").arg(requestId, dates.join(QStringLiteral(",")), yesNo(isLastBatch)));
    }
    void restoringNotification(const QString &requestId, const QString &path) override
    {
        record(QStringLiteral("restoring(%1, %2)").arg(requestId, path));
    }
    // Tests for a null plan identifier, not an empty one. That keeps "the request named no plan"
    // distinct from a plan identifier that is present but has no characters.
    void restoreCompletedNotification(const QString &requestId, const QString &planId, const QString &path,
                                      const QList<TLErrorInfo> &failedFiles) override
    {
        record(QStringLiteral("restoreCompleted(%1, %2, %3, %4)")
                   .arg(requestId, planId.isNull() ? QStringLiteral("none") : planId, path, errorsText(failedFiles)));
    }
    // The argument is handed over as a plain QVariant, so the conversion to strings happens here
    // and not in the dispatcher. A list of several paths would be joined with commas.
    void restoredFilesNotification(const QVariant &restoredFiles) override
    {
        record(QStringLiteral("restoredFiles(%1)").arg(restoredFiles.toStringList().join(QStringLiteral(","))));
    }
    // Wraps the single error in a list to reuse errorsText(), hence the square brackets in the
    // expected texts of the three failed-transfer handlers.
    void addedFailedTransferNotification(const TLErrorInfo &failure, const QString &planId) override
    {
        record(QStringLiteral("addedFailedTransfer(%1, %2)").arg(errorsText({failure}), planId));
    }
    void removedFailedTransferNotification(const TLErrorInfo &failure, const QString &planId) override
    {
        record(QStringLiteral("removedFailedTransfer(%1, %2)").arg(errorsText({failure}), planId));
    }
    void updatedFailedTransferNotification(const TLErrorInfo &failure, const QString &planId) override
    {
        record(QStringLiteral("updatedFailedTransfer(%1, %2)").arg(errorsText({failure}), planId));
    }

protected:
    // Stores the text and the thread under one lock, so both belong to the same call when seen by
    // another thread. It is protected rather than private because a test derives a class that
    // records from its own handler.
    void record(const QString &call)
    {
        std::lock_guard lock(_mutex);
        _calls << call;
        _lastThread = QThread::currentThread();
    }

private:
    // Mutable so that the const readers can lock it. It guards both members below, which are
    // written on the delivery thread and read on the test's thread.
    mutable std::mutex _mutex;
    QStringList _calls;
    // Kept only for comparison with an expected thread and not dereferenced here. It stays null
    // until the first recorded call.
    QThread *_lastThread = nullptr;
};

// Implements one handler only.
class PausedOnly : public NSDaemonNotifications {
public:
    void pausedNotification() override { ++paused; }
    int paused = 0;
};

// The user information as the daemon packs it: "selector", then one key per argument it has
// a value for (an invalid QVariant leaves its key out).
QVariantMap note(const QString &selector, const QVariantList &params = {})
{
    QVariantMap userInfo{{QStringLiteral("selector"), selector}};
    // Keys count from 1 and follow the position in the list, so a skipped value leaves a gap
    // instead of moving later ones up. For {r1, QVariant(), "/tmp/out", {}} the keys are param1,
    // param3 and param4; an empty list is still a valid value and keeps its key.
    for (qsizetype i = 0; i < params.size(); ++i) {
        if (params.at(i).isValid())
            userInfo.insert(QStringLiteral("param%1").arg(i + 1), params.at(i));
    }
    return userInfo;
}

// What a peer receives: the property-list values after a trip through the format, so numbers
// come back as signed 64-bit integers and dates in UTC.
QVariantMap throughPropertyList(const QVariantMap &userInfo)
{
    // A failure to read is reported with its text but does not stop the test; the caller then goes
    // on with whatever was read.
    QString error;
    const QVariantMap read = platform::plist::readDictionary(platform::plist::write(userInfo), &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return read;
}

// Fixing the time zone keeps the expected texts independent of the machine's own. utc(2024, 3, 4,
// 5) prints as 2024-03-04T05:00:00Z.
QDateTime utc(int y, int m, int d, int h = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, 0), Qt::UTC);
}

TLTransferInfo sampleTransfer()
{
    TLTransferInfo t;
    t.setFilePath(QStringLiteral("/home/ann/Pictures/a.jpg"));
    t.setTotalBytes(quint64(200));
    t.setTransferredBytes(quint64(100));
    return t;
}

// Takes what follows the last slash as the message's argument, so "/home/ann/a.txt" expands to
// "Could not read a.txt". The result is in dictionary form, as an error travels inside a
// notification.
QVariantMap errorDictionary(const QString &path)
{
    return TLErrorInfo::errorInfoWithPath(path, QStringLiteral("Could not read %@"), path.section(QLatin1Char('/'), -1))
        .toDictionary(false);
}

// Sends one well-formed notification per row and compares the call that comes out with a text.
// Because the text is built from the typed arguments, it shows that the right handler ran and also
// that each value reached the right parameter.
TEST(TLDaemonNotificationsDispatcher, EachSelectorCallsItsHandlerWithTypedArguments)
{
    TLBackupPlanProperties properties;
    properties.setPendingFilesCount(7);
    properties.setDeviceFreeSpace(5'000'000'000ULL);
    properties.setConnected(true);
    properties.setTransferInfo(sampleTransfer());
    TLGlobalSettingsInfo settings;
    settings.setUid(501);
    settings.setAutodelete(true);
    TLVersionInfo v1;
    v1.setId(QStringLiteral("V1"));
    v1.setOriginalPath(QStringLiteral("/home/ann/a.txt"));
    // Copied from v1 so that both versions share one path and differ in identifier only; the
    // expected text then shows that the order of the list was kept.
    TLVersionInfo v2 = v1;
    v2.setId(QStringLiteral("V2"));
    const QVariantMap fileA{{QStringLiteral("Name"), QStringLiteral("a.txt")}, {QStringLiteral("Size"), 12}};
    const QVariantMap fileB{{QStringLiteral("Name"), QStringLiteral("b.txt")}};
    const QVariantMap docs{{QStringLiteral("Name"), QStringLiteral("Docs")}};
    // The largest unsigned 64-bit value must survive as a byte count, both directly and through
    // the property list. The row expects 18446744073709551615, not a negative or shortened number.
    const quint64 noSpaceReported = std::numeric_limits<quint64>::max();
    const QString p1 = QStringLiteral("P1");
    const QString r1 = QStringLiteral("R1");

    const struct {
        const char *what;
        QVariantMap userInfo;
        const char *expected;
    } table[] = {
        {"add", note(QStringLiteral("addBackupPlanNotification:succeeded:"), {p1, true}), "add(P1, YES)"},
        {"remove", note(QStringLiteral("removeBackupPlanNotification:succeeded:"), {p1, true}), "remove(P1, YES)"},
        {"modify", note(QStringLiteral("modifyBackupPlanNotification:succeeded:"), {p1, false}), "modify(P1, NO)"},
        {"file transfer",
         note(QStringLiteral("fileTransferNotification:transferInfo:"), {p1, sampleTransfer().toDictionary(false)}),
         "fileTransfer(P1, /home/ann/Pictures/a.jpg 100/200)"},
        {"properties changed",
         note(QStringLiteral("backupPlanPropertiesChangedNotification:newProperties:"),
              {p1, properties.toDictionary(false)}),
         "propertiesChanged(P1, pending 7, free 5000000000, connected YES, transfer /home/ann/Pictures/a.jpg)"},
        {"failed no retry", note(QStringLiteral("backupFailedNoRetryNotification:"), {p1}), "failedNoRetry(P1)"},
        {"free space",
         note(QStringLiteral("deviceFreeSpaceNotification:"),
              {QVariantMap{{p1, quint64(5'000'000'000ULL)}, {QStringLiteral("P2"), noSpaceReported}}}),
         "freeSpace(P1=5000000000, P2=18446744073709551615)"},
        {"initializing", note(QStringLiteral("initializingNotification")), "initializing()"},
        {"initialization done", note(QStringLiteral("initializationDoneNotification")), "initializationDone()"},
        {"incompatible", note(QStringLiteral("incompatibleBackupPlansNotification")), "incompatible()"},
        {"paused", note(QStringLiteral("pausedNotification")), "paused()"},
        {"resumed", note(QStringLiteral("resumedNotification")), "resumed()"},
        {"global settings", note(QStringLiteral("globalSettingsUpdatedNotification:"), {settings.toDictionary(false)}),
         "globalSettings(uid 501, autodelete YES)"},
        {"directory contents",
         note(QStringLiteral("directoryContentsNotification:files:directories:isLastBatch:"),
              {r1, QVariantList{fileA, fileB}, QVariantList{docs}, true}),
         "directoryContents(R1, [a.txt,b.txt], [Docs], YES)"},
        {"versions",
         note(QStringLiteral("versionsNotification:versions:"), {r1, QVariantList{v1.toDictionary(false), v2.toDictionary(false)}}),
         "versions(R1, [V1 /home/ann/a.txt, V2 /home/ann/a.txt])"},
        {"search results", note(QStringLiteral("searchResultsNotification:files:isLastBatch:"), {r1, QVariantList{fileA}, false}),
         "searchResults(R1, [a.txt], NO)"},
        {"snapshots",
         note(QStringLiteral("fetchSnapshotsResultsNotification:snapshots:isLastBatch:"),
              {r1, QVariantList{utc(2024, 1, 2), utc(2024, 3, 4, 5)}, true}),
         "snapshots(R1, [2024-01-02T00:00:00Z,2024-03-04T05:00:00Z], YES)"},
        {"restoring", note(QStringLiteral("restoringNotification:path:"), {r1, QStringLiteral("/home/ann/a.txt")}),
         "restoring(R1, /home/ann/a.txt)"},
        {"restore completed",
         note(QStringLiteral("restoreCompletedNotification:backupPlanId:path:failedFiles:"),
              {r1, p1, QStringLiteral("/tmp/out"), QVariantList{errorDictionary(QStringLiteral("/home/ann/a.txt"))}}),
         "restoreCompleted(R1, P1, /tmp/out, [/home/ann/a.txt: Could not read a.txt])"},
        // The daemon leaves "param2" out when the request named no plan; the later keys stay.
        {"restore completed without a plan",
         note(QStringLiteral("restoreCompletedNotification:backupPlanId:path:failedFiles:"),
              {r1, QVariant(), QStringLiteral("/tmp/out"), QVariantList{}}),
         "restoreCompleted(R1, none, /tmp/out, [])"},
        {"restored files", note(QStringLiteral("restoredFilesNotification:"), {QVariant(QVariantList{QStringLiteral("/a")})}),
         "restoredFiles(/a)"},
        {"added failed transfer",
         note(QStringLiteral("addedFailedTransferNotification:forBackupPlan:"), {errorDictionary(QStringLiteral("/x/b.txt")), p1}),
         "addedFailedTransfer([/x/b.txt: Could not read b.txt], P1)"},
        {"removed failed transfer",
         note(QStringLiteral("removedFailedTransferNotification:forBackupPlan:"), {errorDictionary(QStringLiteral("/x/b.txt")), p1}),
         "removedFailedTransfer([/x/b.txt: Could not read b.txt], P1)"},
        {"updated failed transfer",
         note(QStringLiteral("updatedFailedTransferNotification:forBackupPlan:"), {errorDictionary(QStringLiteral("/x/b.txt")), p1}),
         "updatedFailedTransfer([/x/b.txt: Could not read b.txt], P1)"},
    };

    QSet<QString> covered;
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        // A new dispatcher and target for each row keep the recorded calls of one row out of the
        // next.
        Dispatcher dispatcher(Dispatcher::inlineExecutor());
        auto target = std::make_shared<Recorder>();
        dispatcher.registerTarget(target);
        // Both as built and after the trip through the property-list format.
        EXPECT_EQ(dispatcher.dispatchNotification(row.userInfo), Outcome::Queued);
        // The second dispatch must give the same text as the first even though the stored types
        // may differ after reading back, for example a signed integer where an unsigned one was
        // written.
        EXPECT_EQ(dispatcher.dispatchNotification(throughPropertyList(row.userInfo)), Outcome::Queued);
        const QString expected = QString::fromUtf8(row.expected);
        // Exactly two equal entries are expected, one per dispatch, so a doubled or missing call
        // fails as well as a wrong text.
        EXPECT_EQ(target->calls(), QStringList({expected, expected}));
        covered.insert(row.userInfo.value(QStringLiteral("selector")).toString());
    }
    // The table above reaches every selector the dispatcher knows.
    const QStringList known = Dispatcher::knownSelectors();
    // Comparing whole sets works in both directions. A selector added to the dispatcher without a
    // row above fails here, and so does a row whose selector the dispatcher does not list.
    EXPECT_EQ(QSet<QString>(known.cbegin(), known.cend()), covered);
}

// Only "param2" varies between rows. Leaving the argument out is accepted and means NO, whereas a
// value of another kind is not converted: the real 1.0 and the text "YES" reject the notification
// although both look like a yes.
TEST(TLDaemonNotificationsDispatcher, BooleanArgumentsReadBooleansAndIntegersAndRejectOtherKinds)
{
    const struct {
        const char *what;
        QVariant value; // "param2" of the add notification; invalid: left out
        Outcome outcome;
        const char *expected;
    } table[] = {
        {"missing reads as NO", QVariant(), Outcome::Queued, "add(P1, NO)"},
        {"true", true, Outcome::Queued, "add(P1, YES)"},
        {"false", false, Outcome::Queued, "add(P1, NO)"},
        {"integer 1", qlonglong(1), Outcome::Queued, "add(P1, YES)"},
        {"integer 0", 0, Outcome::Queued, "add(P1, NO)"},
        // A number whose low byte is 0 is still a non-zero number.
        {"integer 256", 256, Outcome::Queued, "add(P1, YES)"},
        {"string YES", QStringLiteral("YES"), Outcome::Rejected, nullptr},
        {"real", 1.0, Outcome::Rejected, nullptr},
        {"data", QByteArray("\x01", 1), Outcome::Rejected, nullptr},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        Dispatcher dispatcher(Dispatcher::inlineExecutor());
        auto target = std::make_shared<Recorder>();
        dispatcher.registerTarget(target);
        EXPECT_EQ(dispatcher.dispatchNotification(
                      note(QStringLiteral("addBackupPlanNotification:succeeded:"), {QStringLiteral("P1"), row.value})),
                  row.outcome);
        // A row without an expected text requires that no call was recorded, so a rejected
        // notification must not reach the handler with a default value.
        EXPECT_EQ(target->calls(), row.expected ? QStringList{QString::fromUtf8(row.expected)} : QStringList{});
    }
}

// Each row has a known selector and at least one argument of the wrong kind, sometimes after good
// ones. No handler may run with part of its arguments, so everything has to be checked before the
// first target is called.
TEST(TLDaemonNotificationsDispatcher, ArgumentsOfTheWrongKindRejectTheWholeNotification)
{
    const QVariantMap goodError = errorDictionary(QStringLiteral("/a"));
    const struct {
        const char *what;
        QVariantMap userInfo;
        const char *problem;
    } table[] = {
        {"plan id as a number", note(QStringLiteral("backupFailedNoRetryNotification:"), {42}), "param1 is not a string"},
        {"transfer as a string",
         note(QStringLiteral("fileTransferNotification:transferInfo:"), {QStringLiteral("P1"), QStringLiteral("x")}),
         "param2 is not a dictionary"},
        {"settings as an array", note(QStringLiteral("globalSettingsUpdatedNotification:"), {QVariant(QVariantList{})}),
         "param1 is not a dictionary"},
        {"a version that is not a dictionary",
         note(QStringLiteral("versionsNotification:versions:"),
              {QStringLiteral("R1"), QVariantList{TLVersionInfo().toDictionary(false), QStringLiteral("V2")}}),
         "param2 is not an array of dictionaries"},
        {"folders as a dictionary",
         note(QStringLiteral("directoryContentsNotification:files:directories:isLastBatch:"),
              {QStringLiteral("R1"), QVariantList{}, QVariantMap{}, true}),
         "param3 is not an array of dictionaries"},
        {"a snapshot that is not a date",
         note(QStringLiteral("fetchSnapshotsResultsNotification:snapshots:isLastBatch:"),
              {QStringLiteral("R1"), QVariantList{utc(2024, 1, 2), QStringLiteral("2024-01-03")}, true}),
         "param2 is not an array of dates"},
        {"negative free space", note(QStringLiteral("deviceFreeSpaceNotification:"), {QVariantMap{{QStringLiteral("P1"), -1}}}),
         "param1 is not a dictionary of byte counts"},
        {"free space as text",
         note(QStringLiteral("deviceFreeSpaceNotification:"), {QVariantMap{{QStringLiteral("P1"), QStringLiteral("12")}}}),
         "param1 is not a dictionary of byte counts"},
        {"failed files as paths",
         note(QStringLiteral("restoreCompletedNotification:backupPlanId:path:failedFiles:"),
              {QStringLiteral("R1"), QStringLiteral("P1"), QStringLiteral("/out"), QStringList{QStringLiteral("/a")}}),
         "param4 is not an array of dictionaries"},
        {"wrong kind after good ones",
         note(QStringLiteral("addedFailedTransferNotification:forBackupPlan:"), {goodError, QVariantList{}}),
         "param2 is not a string"},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        // Created for each row, so the count of warnings below covers this row's dispatch only.
        testsupport::CaptureLogSink log;
        Dispatcher dispatcher(Dispatcher::inlineExecutor());
        auto target = std::make_shared<Recorder>();
        dispatcher.registerTarget(target);
        EXPECT_EQ(dispatcher.dispatchNotification(row.userInfo), Outcome::Rejected);
        EXPECT_TRUE(target->calls().isEmpty());
        const QStringList warnings = log.texts(LogLevel::Warn);
        // An assertion rather than an expectation, because first() below needs a non-empty list.
        ASSERT_EQ(warnings.size(), 1);
        // The warning has to name the selector and end with the parameter and the expected kind,
        // so a log line is enough to find the faulty notification. Parameters are numbered as in
        // the keys: a bad third argument reads "param3 is not an array of dictionaries".
        EXPECT_TRUE(warnings.first().contains(row.userInfo.value(QStringLiteral("selector")).toString()));
        EXPECT_TRUE(warnings.first().endsWith(QLatin1String(row.problem))) << warnings.first().toStdString();
    }
}

// Separates Ignored from Rejected. A selector that is not in the table gives neither a warning nor
// an error, while a known one with bad arguments is warned about.
TEST(TLDaemonNotificationsDispatcher, NotificationsOutsideTheTableAreIgnoredQuietly)
{
    const struct {
        const char *what;
        QVariantMap userInfo;
    } table[] = {
        {"no selector", {{QStringLiteral("param1"), QStringLiteral("P1")}}},
        {"empty selector", note(QString())},
        {"selector not a string", {{QStringLiteral("selector"), 7}}},
        // Methods every object has, or the dispatcher's own: never reachable by name.
        {"dealloc", note(QStringLiteral("dealloc"))},
        {"registerTarget:", note(QStringLiteral("registerTarget:"), {QStringLiteral("x")})},
        {"unknown", note(QStringLiteral("noSuchNotification:"), {QStringLiteral("x")})},
        // The old spelling; the daemon sends backupPlanPropertiesChangedNotification:newProperties:.
        {"old properties spelling",
         note(QStringLiteral("backupPropertiesChangedNotification:newProperties:"), {QStringLiteral("P1"), QVariantMap{}})},
        // Selectors compare exactly.
        {"other case", note(QStringLiteral("PausedNotification"))},
        {"missing colon", note(QStringLiteral("backupFailedNoRetryNotification"), {QStringLiteral("P1")})},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.what);
        testsupport::CaptureLogSink log;
        int executed = 0;
        // Runs the task at once like the inline executor, but counts it first. A count of zero
        // shows that the selector was turned down before anything was handed to the delivery
        // thread, not merely that no target reacted.
        Dispatcher dispatcher([&executed](const Dispatcher::Task &task) {
            ++executed;
            task();
        });
        auto target = std::make_shared<Recorder>();
        dispatcher.registerTarget(target);
        EXPECT_EQ(dispatcher.dispatchNotification(row.userInfo), Outcome::Ignored);
        EXPECT_EQ(executed, 0);
        EXPECT_TRUE(target->calls().isEmpty());
        EXPECT_TRUE(log.texts(LogLevel::Warn).isEmpty());
        EXPECT_TRUE(log.texts(LogLevel::Error).isEmpty());
    }
}

TEST(TLDaemonNotificationsDispatcher, TargetsAreCalledPerRegistrationInOrderUntilUnregistered)
{
    Dispatcher dispatcher(Dispatcher::inlineExecutor());
    QStringList order;
    struct Named : Recorder {
        // Each instance writes its name into a list shared by all of them. The order across
        // targets is visible there, which separate Recorder lists could not show.
        Named(QString n, QStringList *o) : name(std::move(n)), order(o) {}
        void pausedNotification() override { *order << name; }
        QString name;
        QStringList *order;
    };
    auto a = std::make_shared<Named>(QStringLiteral("A"), &order);
    auto b = std::make_shared<Named>(QStringLiteral("B"), &order);
    dispatcher.registerTarget(a);
    dispatcher.registerTarget(b);
    // Registering A again is not merged with its first registration: it adds a second place at the
    // end, so one notification gives A, B, A.
    dispatcher.registerTarget(a);

    dispatcher.dispatchNotification(note(QStringLiteral("pausedNotification")));
    EXPECT_EQ(order, QStringList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}));

    // One unregistration removes both occurrences; one of something never registered is harmless.
    order.clear();
    dispatcher.unregisterTarget(a.get());
    // Never registered, so its address matches no entry; B must still be called afterwards.
    Recorder stranger;
    dispatcher.unregisterTarget(&stranger);
    dispatcher.dispatchNotification(note(QStringLiteral("pausedNotification")));
    EXPECT_EQ(order, QStringList{QStringLiteral("B")});

    // The dispatcher held the only other reference: unregistering releases the target.
    std::weak_ptr<Named> weakB = b;
    b.reset();
    EXPECT_FALSE(weakB.expired());
    // The temporary from lock() keeps the target alive until the end of this statement, so the
    // pointer stays valid during the call. Once the temporary is gone no owner is left, which the
    // next line checks.
    dispatcher.unregisterTarget(weakB.lock().get());
    EXPECT_TRUE(weakB.expired());

    // A null target is refused at registration, so the mistake surfaces at the caller instead of
    // during some later delivery.
    EXPECT_THROW(dispatcher.registerTarget(nullptr), TLException);
}

// A target overrides only the handlers it cares about and inherits the defaults for the rest. The
// dispatcher has to notice when none of the targets overrode the one called, which it can report
// only after trying them all.
TEST(TLDaemonNotificationsDispatcher, OnlyTargetsImplementingAHandlerReceiveIt)
{
    testsupport::CaptureLogSink log;
    Dispatcher dispatcher(Dispatcher::inlineExecutor());
    auto pausedOnly = std::make_shared<PausedOnly>();
    dispatcher.registerTarget(pausedOnly);

    // Nobody handles "resumed": the defaults run, and the dispatcher says so at debug level.
    dispatcher.dispatchNotification(note(QStringLiteral("resumedNotification")));
    EXPECT_EQ(pausedOnly->paused, 0);
    EXPECT_TRUE(log.contains(QStringLiteral("No registered target handles resumedNotification")));

    auto recorder = std::make_shared<Recorder>();
    dispatcher.registerTarget(recorder);
    // Removes the message from the first dispatch; otherwise the last check of this test would
    // find it and fail.
    log.clear();
    dispatcher.dispatchNotification(note(QStringLiteral("resumedNotification")));
    dispatcher.dispatchNotification(note(QStringLiteral("pausedNotification")));
    EXPECT_EQ(pausedOnly->paused, 1);
    EXPECT_EQ(recorder->calls(), QStringList({QStringLiteral("resumed()"), QStringLiteral("paused()")}));
    EXPECT_FALSE(log.contains(QStringLiteral("No registered target handles")));
}

// With the order first, second, third, first, late, a single notification makes five steps: first
// runs and unregisters two targets, second is skipped, third throws, the other entry of first is
// skipped, and late is still called. Unregistering therefore takes effect within the delivery in
// progress.
TEST(TLDaemonNotificationsDispatcher, HandlersMayChangeTheTargetsOrThrowWithoutHarmingOthers)
{
    testsupport::CaptureLogSink log;
    Dispatcher dispatcher(Dispatcher::inlineExecutor());
    struct Scripted : Recorder {
        std::function<void()> onPaused;
        void pausedNotification() override
        {
            // Recorded before the script runs, so that the call counts even when the script
            // throws.
            record(QStringLiteral("paused()"));
            if (onPaused)
                onPaused();
        }
    };
    auto first = std::make_shared<Scripted>();
    auto second = std::make_shared<Scripted>();
    auto third = std::make_shared<Scripted>();
    // The first removes itself (registered twice) and the second; the third throws.
    first->onPaused = [&] {
        // Runs inside the dispatcher's own delivery. A lock held by the dispatcher across the
        // handler call, unless recursive, would block here for good.
        dispatcher.unregisterTarget(first.get());
        dispatcher.unregisterTarget(second.get());
    };
    third->onPaused = [] { throw TLException(kTLInvalidParameterException, QStringLiteral("handler failed")); };
    const auto late = std::make_shared<Recorder>();
    dispatcher.registerTarget(first);
    dispatcher.registerTarget(second);
    dispatcher.registerTarget(third);
    dispatcher.registerTarget(first);
    // Registered after the throwing target on purpose: its call shows that the exception ended one
    // handler and not the whole delivery.
    dispatcher.registerTarget(late);

    dispatcher.dispatchNotification(note(QStringLiteral("pausedNotification")));
    EXPECT_EQ(first->calls().size(), 1);
    EXPECT_TRUE(second->calls().isEmpty());
    EXPECT_EQ(third->calls().size(), 1);
    EXPECT_EQ(late->calls(), QStringList{QStringLiteral("paused()")});
    // The exception does not reach the sender, so its text in the log is the trace it leaves.
    EXPECT_TRUE(log.contains(QStringLiteral("handler failed")));
}

// A delivery thread made of standard parts, so every hand-over is visible to the sanitizers.
class WorkerExecutor {
public:
    WorkerExecutor() : _thread([this] { run(); }) {}
    // Sets the flag under the lock so that the worker cannot miss it between testing its condition
    // and going to sleep. Tasks still queued are run before the thread ends, and joining makes
    // sure it no longer uses the members when they are destroyed.
    ~WorkerExecutor()
    {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        _thread.join();
    }

    // The returned function holds a bare pointer to this object, so the object must outlive every
    // dispatcher that may still call it.
    Dispatcher::Executor executor()
    {
        return [this](Dispatcher::Task task) {
            {
                std::lock_guard lock(_mutex);
                _tasks.push_back(std::move(task));
            }
            _wake.notify_all();
        };
    }
    // Returns once every task queued before it has run.
    void drain()
    {
        // Works because a single thread takes tasks from the front in order: when this one runs,
        // those queued earlier have finished. Calling it from a task on the worker itself would
        // wait forever.
        std::promise<void> done;
        executor()([&done] { done.set_value(); });
        done.get_future().wait();
    }
    std::thread::id id() const { return _thread.get_id(); }

private:
    void run()
    {
        std::unique_lock lock(_mutex);
        for (;;) {
            // The condition is tested again after each wake-up, so a spurious one does no harm.
            // Stopping alone does not end the loop: while tasks remain, the check below fails and
            // the next one is run.
            _wake.wait(lock, [this] { return _stop || !_tasks.empty(); });
            if (_tasks.empty())
                return;
            Dispatcher::Task task = std::move(_tasks.front());
            _tasks.pop_front();
            // The task runs without the lock, so senders can go on queueing and a task may queue
            // another one. The lock is taken back before the loop looks at the queue again.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Dispatcher::Task> _tasks; // guarded by _mutex
    bool _stop = false;                  // guarded by _mutex
    std::thread _thread;                 // last: starts once the rest exists
};

// Four threads send 200 notifications each while this thread registers and unregisters other
// targets. The steady target must receive all 800, on the worker thread, with each sender's own
// sequence intact. The order between different senders is left open.
TEST(TLDaemonNotificationsDispatcher, ConcurrentSendersAndRegistrationChangesDeliverEverythingInOrder)
{
    struct Counter : NSDaemonNotifications {
        void backupFailedNoRetryNotification(const QString &planId) override
        {
            std::lock_guard lock(mutex);
            received << planId;
            // Gathers the identities of all threads that called the handler; the set must end up
            // holding the worker's alone.
            threads.insert(std::this_thread::get_id());
        }
        std::mutex mutex;
        QStringList received;
        std::set<std::thread::id> threads;
    };
    constexpr int kSenders = 4;
    constexpr int kEach = 200;

    // Declared before the dispatcher and so destroyed after it, because the dispatcher's executor
    // points to this object.
    WorkerExecutor worker;
    Dispatcher dispatcher(worker.executor());
    auto steady = std::make_shared<Counter>();
    dispatcher.registerTarget(steady);

    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&dispatcher, s] {
            for (int n = 0; n < kEach; ++n)
                dispatcher.dispatchNotification(note(QStringLiteral("backupFailedNoRetryNotification:"),
                                                     {QStringLiteral("%1-%2").arg(s).arg(n)}));
        });
    }
    // Meanwhile targets come and go.
    for (int i = 0; i < kEach; ++i) {
        // How many notifications reach such a target depends on timing, so nothing is expected of
        // it. Its purpose is to change the list of targets while deliveries are running.
        auto passing = std::make_shared<Counter>();
        dispatcher.registerTarget(passing);
        dispatcher.unregisterTarget(passing.get());
    }
    for (std::thread &t : senders)
        t.join();
    // The senders are joined first, so all their tasks are already queued ahead of the one drain()
    // waits for.
    worker.drain();

    std::lock_guard lock(steady->mutex);
    ASSERT_EQ(steady->received.size(), kSenders * kEach);
    EXPECT_EQ(steady->threads, std::set<std::thread::id>{worker.id()});
    // Each sender's notifications arrive in the order it sent them.
    std::vector<int> next(kSenders, 0);
    // The text "2-17" means sender 2, number 17, and must arrive when next[2] is 17, which then
    // becomes 18. A lost, repeated or overtaken notification breaks the count for its sender.
    for (const QString &planId : std::as_const(steady->received)) {
        const int s = planId.section(QLatin1Char('-'), 0, 0).toInt();
        EXPECT_EQ(planId.section(QLatin1Char('-'), 1).toInt(), next[s]++);
    }
}

// Deliveries through Qt's queued invocation need an application object; one is made for these
// tests when none exists.
class QueuedDelivery : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::coreApplication(); }

    void SetUp() override
    {
#ifdef KESTROVE_THREAD_SANITIZER
        GTEST_SKIP() << "Qt's event hand-over is invisible to ThreadSanitizer";
#endif
        // Created without a parent, since an object with one cannot be moved to another thread. It
        // is moved from the thread that made it, as Qt requires, and calls queued to it then run
        // on the worker.
        _context = new QObject;
        _worker.start();
        _context->moveToThread(&_worker);
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped SetUp. In that case there is neither an object to
        // delete nor a running thread.
        if (!_context)
            return;
        // The object is deleted on the thread it lives in, while that thread still runs its event
        // loop. Blocking until this is done keeps the quit below from overtaking the deletion.
        QMetaObject::invokeMethod(_context, [this] { delete _context; }, Qt::BlockingQueuedConnection);
        _worker.quit();
        _worker.wait();
    }

    // Runs on the worker and returns once every task queued before it has run.
    void flush() { QMetaObject::invokeMethod(_context, [] {}, Qt::BlockingQueuedConnection); }
    // Keeps the worker busy until release() is called.
    void hold()
    {
        // Waits until the worker is inside the blocking task, so whatever is dispatched after
        // hold() returns stays queued. Each hold() needs one release() before flush() or the end
        // of the test, both of which wait for the worker.
        QSemaphore started;
        QMetaObject::invokeMethod(_context, [this, &started] {
            started.release();
            _gate.acquire();
        }, Qt::QueuedConnection);
        started.acquire();
    }
    void release() { _gate.release(); }

    QThread _worker;
    QObject *_context = nullptr;
    // Starts with no permits, so the held task blocks until release() adds one. Were release() to
    // come first, the permit would be kept and the task would pass straight through.
    QSemaphore _gate;
};


TEST_F(QueuedDelivery, HandlersRunOnTheExecutorsThreadInOrder)
{
    Dispatcher dispatcher(Dispatcher::queuedExecutor(_context));
    auto target = std::make_shared<Recorder>();
    dispatcher.registerTarget(target);

    // Sent from a thread of its own, as the bus thread would.
    std::thread sender([&] {
        for (int i = 0; i < 3; ++i)
            dispatcher.dispatchNotification(note(QStringLiteral("backupFailedNoRetryNotification:"), {QStringLiteral("P%1").arg(i)}));
    });
    // Joining before flush() guarantees that the three deliveries are posted ahead of the empty
    // call; otherwise the flush could return too early.
    sender.join();
    flush();
    EXPECT_EQ(target->calls(), QStringList({QStringLiteral("failedNoRetry(P0)"), QStringLiteral("failedNoRetry(P1)"),
                                            QStringLiteral("failedNoRetry(P2)")}));
    EXPECT_EQ(target->lastThread(), &_worker);
}

// Holding the worker fixes the order: the delivery is queued, then the target leaves, then the
// delivery runs. Targets must therefore be looked up when the task runs and not when it is queued.
TEST_F(QueuedDelivery, ATargetUnregisteredBeforeItsDeliveryRunsIsNotCalled)
{
    Dispatcher dispatcher(Dispatcher::queuedExecutor(_context));
    auto gone = std::make_shared<Recorder>();
    auto staying = std::make_shared<Recorder>();
    dispatcher.registerTarget(gone);
    dispatcher.registerTarget(staying);

    hold();
    EXPECT_EQ(dispatcher.dispatchNotification(note(QStringLiteral("pausedNotification"))), Outcome::Queued);
    dispatcher.unregisterTarget(gone.get());
    release();
    flush();

    EXPECT_TRUE(gone->calls().isEmpty());
    EXPECT_EQ(staying->calls(), QStringList{QStringLiteral("paused()")});
}

// The dispatcher is destroyed while its delivery still waits behind the held worker. The delivery
// may neither own the targets nor rely on the dispatcher being there.
TEST_F(QueuedDelivery, DeliveriesQueuedByADestroyedDispatcherDoNothing)
{
    auto target = std::make_shared<Recorder>();
    std::weak_ptr<Recorder> weakTarget = target;
    {
        Dispatcher dispatcher(Dispatcher::queuedExecutor(_context));
        dispatcher.registerTarget(target);
        // Gives up the test's own reference, leaving the dispatcher as the owner, so the weak
        // pointer below tells whether the queued task holds one too.
        target.reset();
        hold();
        dispatcher.dispatchNotification(note(QStringLiteral("pausedNotification")));
    }
    // The queued task does not keep the targets alive, and finds nothing to call.
    EXPECT_TRUE(weakTarget.expired());
    // Only now does the orphaned task run, after the dispatcher has gone; the flush makes sure it
    // has finished within this test.
    release();
    flush();
}

TEST_F(QueuedDelivery, TheSharedDispatcherDeliversOnTheApplicationThread)
{
    Dispatcher &shared = Dispatcher::sharedDaemonNotificationsDispatcher();
    // Two calls must give the same object, or targets registered through one would miss
    // notifications sent through the other.
    EXPECT_EQ(&shared, &Dispatcher::sharedDaemonNotificationsDispatcher());

    auto target = std::make_shared<Recorder>();
    shared.registerTarget(target);
    std::thread sender([&] { shared.dispatchNotification(note(QStringLiteral("initializationDoneNotification"))); });
    sender.join();
    EXPECT_TRUE(target->calls().isEmpty()); // queued, not run on the sending thread
    // No event loop runs in the test, so the events posted to this thread are delivered by hand.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(target->calls(), QStringList{QStringLiteral("initializationDone()")});
    EXPECT_EQ(target->lastThread(), QCoreApplication::instance()->thread());
    // The shared dispatcher is not tied to this test's scope, so the target is removed explicitly
    // rather than left registered for later tests.
    shared.unregisterTarget(target.get());
}

TEST_F(QueuedDelivery, AQueuedExecutorWhoseObjectIsGoneDropsTheTask)
{
    testsupport::CaptureLogSink log;
    auto *context = new QObject;
    Dispatcher dispatcher(Dispatcher::queuedExecutor(context));
    auto target = std::make_shared<Recorder>();
    dispatcher.registerTarget(target);
    delete context;
    // Queued tells that the notification was accepted and given to the executor, not that a
    // handler ran. Here the executor finds its object gone, and the sender still gets the same
    // outcome.
    EXPECT_EQ(dispatcher.dispatchNotification(note(QStringLiteral("pausedNotification"))), Outcome::Queued);
    // Gives a delivery wrongly posted to this thread the chance to run, so that the empty list
    // below means something.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(target->calls().isEmpty());
    // The sender cannot see the loss from the outcome, so it has to show up as a warning.
    EXPECT_FALSE(log.texts(LogLevel::Warn).isEmpty());
}

} // namespace
