// The daemon program as users meet it: started on a private bus under a root of its own.

#include "daemon/catalogue/TLGlobalSettings.h"
#include "daemon/catalogue/TLMasterDBManager.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLExternalHardDiskDevice.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/notifications/NSDaemonNotifications.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "engine/model/notifications/TLDaemonNotificationsSubscription.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "platform/ipc/BusCodec.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"

#include "daemon/tests/DaemonBusTest.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/FileHelpers.h"
#include "testsupport/Paths.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <mutex>

namespace {

// Decodes the text as UTF-8 into an owned QString, so that plain literals and const char pointers
// from the tables below can go where Qt takes a QString. A null pointer gives a null QString.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Records the start-up notifications a client hears, in order.
class StartupRecorder final : public NSDaemonNotifications {
public:
    // The three overrides append one word to the same list, so a test that compares the whole list
    // catches a missing, repeated or reordered notification. Notifications without an override
    // here leave no trace in it.
    void initializingNotification() override { heard << s("initializing"); }
    void incompatibleBackupPlansNotification() override { heard << s("incompatible"); }
    void initializationDoneNotification() override { heard << s("done"); }
    // The tests read and clear this list directly and it has no lock, so the notifications must be
    // delivered on the test's own thread. That is why the dispatchers below are given the inline
    // executor.
    QStringList heard;
};

// Runs one or more statements separated by semicolons. sqlite3_open creates a missing file but no
// missing folder, so the caller makes the folder first. A failed ASSERT leaves this helper and
// marks the test failed, but the calling test goes on.
void execSql(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    // Stays null unless sqlite3_exec fails; the text then belongs to SQLite's allocator and goes
    // back through sqlite3_free, which accepts null.
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

// Lists the plan identifiers in rowid order. The database is opened read-only, so looking at a
// missing file does not create it. A file that cannot be opened or a table that cannot be queried
// gives an empty list, the same as a table without rows.
QStringList planRowIds(const QString &path)
{
    QStringList ids;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when the open fails, so it is closed on this path
        // too; closing null does nothing.
        sqlite3_close(db);
        return ids;
    }
    sqlite3_stmt *statement = nullptr;
    // The text pointer of a column lasts only until the next step, so fromUtf8 copies it within
    // the loop. A failed prepare leaves the statement null, which the finalize below accepts.
    if (sqlite3_prepare_v2(db, "SELECT ID FROM BackupPlans ORDER BY rowid", -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
            ids << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
    // The statement goes before the connection: sqlite3_close refuses to close a connection that
    // still has an unfinalized statement.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return ids;
}

// Builds a complete plan record in which only the plan identifier and the device instance derived
// from it vary: "a_Documents" gets the instance "DEST-a_Documents". Plans stored side by side thus
// share a name, user and destination folder but not an instance.
TLStoredBackupPlan planRecord(const QString &id)
{
    // The same dictionary serves twice: the factory builds the device object from it, and it is
    // also stored raw as the record's device info. A test can therefore damage the raw form alone.
    const QVariantMap device{{QString(TLDeviceClassId), QString(kTLExternalHardDiskDeviceClassId)},
                             {QString(TLDeviceInstanceId), QString(s("DEST-") + id)},
                             {QString(TLDeviceDestinationDirectory), s("/media/ann/Backup Disk/Kestrove")},
                             {QString(TLDeviceMountPath), s("/media/ann/Backup Disk")},
                             {QString(TLDeviceCreatorUID), 501},
                             {QString(TLDeviceCreatorGID), 20},
                             {QString(TLDeviceNumberOfVersions), 3}};
    TLStoredBackupPlan plan;
    plan.setId(id);
    plan.setName(s("Documents"));
    plan.setUID(501);
    plan.setGID(20);
    plan.setDevice(std::shared_ptr<TLGenericDevice>(TLDevicesFactory::sharedInstance().instanceFromDictionary(device)));
    plan.setDeviceInfo(device);
    auto filter = std::make_shared<TLDirectoryFilter>(s("/home/ann/Documents"));
    filter->setIsInclusion(true);
    plan.setInclusionFilters({filter});
    // A fixed moment in UTC keeps the record independent of the clock and time zone of the
    // machine.
    plan.setCreationDate(QDateTime(QDate(2024, 5, 1), QTime(10, 30), Qt::UTC));
    return plan;
}

// The fixture does not start the daemon; each test calls start() itself, so it can first put files
// in place, subscribe, or take the bus name.
class HVKestroveDTest : public DaemonBusTest {
protected:
    // Asks the bus itself which connection holds the daemon's name, independently of what a
    // subscription believes. The answer is the unique connection name, or an empty string when
    // nobody owns the name. The bus does not reuse unique names, so a restarted daemon shows a
    // different one.
    QString owner() const
    {
        return connection->interface()->serviceOwner(NSTolvaneIPC::daemonBusName()).value();
    }
};

TEST_F(HVKestroveDTest, AClientHearsInitializingThenDoneAndTheFirstRunMarkerGoes)
{
    // The marker has to exist before the daemon starts. Its location is absolute while writeFile
    // takes a path under the test's folder, hence the conversion.
    const QString marker = NSCommonTolvaneLocations::tolvanePennantDaemonFirstRunFile();
    writeFile(QDir(tempDir()).relativeFilePath(marker), "first run");
    ASSERT_TRUE(QFileInfo::exists(marker));

    auto recorder = std::make_shared<StartupRecorder>();
    TLDaemonNotificationsDispatcher dispatcher(TLDaemonNotificationsDispatcher::inlineExecutor());
    dispatcher.registerTarget(recorder);
    // Subscribed before the daemon starts: the bus does not keep signals for late listeners, so
    // "initializing" would otherwise be lost.
    TLDaemonNotificationsSubscription subscription(dispatcher, *connection);
    ASSERT_TRUE(subscription.isSubscribed());

    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    // The recorder listens through a subscription of its own, so the end of waitForStartupDone
    // does not prove that both words have arrived here; the event loop runs until they have. The
    // comparison after it then demands exactly these two, in this order.
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder->heard.size() >= 2; }, 10000));
    EXPECT_EQ(recorder->heard, (QStringList{s("initializing"), s("done")}));
    // Compares the owner the subscription tracks with the one the bus reports.
    EXPECT_EQ(subscription.daemonOwner(), owner());
    // The marker goes right after the daemon said it is done.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !QFileInfo::exists(marker); }, 10000));

    const QString log = daemon->logText();
    EXPECT_TRUE(log.contains(s("Build number")));
    EXPECT_TRUE(log.contains(s("About to enumerate through plans")));
    EXPECT_TRUE(log.contains(s("Done enumerating through plans")));
    // Anyone can look at the daemon object: it carries the commands and the notification signal.
    const QDBusMessage introspection = connection->call(QDBusMessage::createMethodCall(
        NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(), s("org.freedesktop.DBus.Introspectable"),
        s("Introspect")));
    ASSERT_EQ(introspection.type(), QDBusMessage::ReplyMessage) << introspection.errorMessage().toStdString();
    // value(0) gives an invalid QVariant when the reply has no argument, so the text is then empty
    // and the checks below fail without a crash.
    const QString xml = introspection.arguments().value(0).toString();
    // The names are spelled out here and not taken from NSTolvaneIPC: other programs rely on them,
    // so a changed constant must fail this test.
    EXPECT_TRUE(xml.contains(s("<interface name=\"com.hvkestrove.TLDaemonNotifications\">"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(s("<signal name=\"VUDozivaDOD_TolvaneDaemonNotification\">"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(s("<interface name=\"com.hvkestrove.TLDaemonCommands\">"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(s("<method name=\"updateGlobalSettings_\">"))) << xml.toStdString();

    EXPECT_EQ(daemon->stop(), 0);
    // The loss of the name reaches the subscription as a bus signal, which may come after stop()
    // has returned, so the check spins the event loop.
    EXPECT_TRUE(testsupport::spinUntil([&] { return subscription.daemonOwner().isEmpty(); }, 10000));
    EXPECT_TRUE(daemon->logText().contains(s("Stopped")));
}

TEST_F(HVKestroveDTest, IncompatibleDatabasesAreMovedAsideAndNothingIsDeleted)
{
    const QString dbFolder = NSCommonTolvaneLocations::tolvanePennantDBFolder();
    // SQLite creates the database file but not its folder, and the daemon that would otherwise use
    // the folder has not run yet.
    ASSERT_TRUE(QDir().mkpath(dbFolder));
    const QString master = dbFolder + s("/MasterDB.db");
    // A BackupPlans table with just these two columns is what the daemon must find incompatible.
    // The row "old" identifies the file, so that it can be recognised after the move.
    execSql(master, "CREATE TABLE BackupPlans (ID TEXT, Name TEXT); INSERT INTO BackupPlans VALUES ('old', 'kept');");
    ASSERT_TRUE(QFileInfo::exists(master));

    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    // Comparing the whole list proves that the incompatibility is announced once, after the start
    // of initialization and before its end.
    EXPECT_EQ(daemon->notificationsSinceStart(),
              (QStringList{s("initializingNotification"), s("incompatibleBackupPlansNotification"),
                           s("initializationDoneNotification")}));
    EXPECT_TRUE(daemon->logText().contains(s("Incompatible backup plans detected")));
    EXPECT_EQ(daemon->stop(), 0);

    // Finding the row "old" under the backup folder shows that the content moved along, which the
    // mere existence of a file there would not.
    const QString moved = NSCommonTolvaneLocations::tolvanePennantDBBackupFolder() + s("/MasterDB.db");
    EXPECT_EQ(planRowIds(moved), QStringList{s("old")}) << "the old master database moved whole";
    // The new master database holds no plan.
    EXPECT_TRUE(planRowIds(master).isEmpty());
}

TEST_F(HVKestroveDTest, StoredPlansLoadWithTheirIdentifiersLoggedAndEveryRowKept)
{
    {
        // The inner scope closes the test's own manager before the file is edited and the daemon
        // opens it. The settings are declared first because the manager is given them by reference
        // and must be destroyed before them.
        TLGlobalSettings settings;
        TLMasterDBManager master(TLMasterDBManager::defaultPath(), settings);
        ASSERT_TRUE(master.storeBackupPlans({planRecord(s("Kestrove_Documents_A1")), planRecord(s("Kestrove_Music_B2")),
                                             planRecord(s("Kestrove_Movies_C3"))}));
    }
    // A row this build cannot read is skipped, and stays.
    execSql(TLMasterDBManager::defaultPath(), "UPDATE BackupPlans SET OtherInfo = '{' WHERE ID = 'Kestrove_Music_B2'");
    // Taken after the damage, so the size check confirms that the UPDATE left all three rows in
    // place.
    const QStringList rowsBefore = planRowIds(TLMasterDBManager::defaultPath());
    ASSERT_EQ(rowsBefore.size(), 3);

    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    EXPECT_EQ(daemon->stop(), 0);

    const QString log = daemon->logText();
    // Searches for identifiers begin at this position, so a mention earlier in the log does not
    // count. indexOf answers -1 for missing text: a missing identifier then fails "at > about",
    // and a missing end line fails "at < done".
    const qsizetype about = log.indexOf(s("About to enumerate through plans"));
    const qsizetype done = log.indexOf(s("Done enumerating through plans"));
    ASSERT_GE(about, 0);
    for (const char *id : {"Kestrove_Documents_A1", "Kestrove_Movies_C3"}) {
        const qsizetype at = log.indexOf(QString::fromUtf8(id), about);
        EXPECT_TRUE(at > about && at < done) << id;
    }
    // Searches to the end of the log and not just to the end of the enumeration, so a later
    // mention of the unreadable plan fails as well.
    EXPECT_EQ(log.indexOf(s("Kestrove_Music_B2"), about), -1) << "an unreadable plan is not registered";
    // Starting the plans writes them again; the unreadable row is kept.
    QStringList rowsAfter = planRowIds(TLMasterDBManager::defaultPath());
    // Both lists are sorted because a rewrite of the plans may change the row order; what must
    // hold is that the same identifiers are there.
    rowsAfter.sort();
    QStringList expectedRows = rowsBefore;
    expectedRows.sort();
    EXPECT_EQ(rowsAfter, expectedRows);
}

TEST_F(HVKestroveDTest, StoredPlansThatCannotRunAreLoggedAndTheirRowsKeptWhateverTheirPlace)
{
    // Rows sorted after a plan that starts (whose start writes the plans), each with why it is
    // not used or cannot connect as the log gives it.
    TLStoredBackupPlan noInstance = planRecord(s("m_NoInstance"));
    // Only the raw dictionary loses its instance identifier. The device object in the record was
    // built earlier from the full dictionary and is left as it was.
    QVariantMap device = noInstance.deviceInfo();
    device.remove(QString(TLDeviceInstanceId));
    noInstance.setDeviceInfo(device);
    // The prefixes a, m, q and z fix the order, so the plan that starts comes before the three
    // that have trouble. A null text means that no log line is demanded for that row.
    const struct {
        TLStoredBackupPlan record;
        const char *logged;
    } rows[] = {
        {planRecord(s("a_Documents")), nullptr},
        {noInstance, "Backup plan \"m_NoInstance\" cannot connect to its destination: its device dictionary has no \"instanceId\""},
        // Its catalogue cannot be opened: a folder lies where the file goes.
        {planRecord(s("q_NoCatalogue")), "Backup plan \"q_NoCatalogue\" did not start, its row is kept"},
        // Written by an older build or by hand: an identifier the daemon refuses.
        {planRecord(s("z/bad")),
         "Backup plan \"z/bad\" is not started, its row is kept: plan identifier \"z/bad\": contains \"/\""},
    };
    {
        TLGlobalSettings settings;
        TLMasterDBManager master(TLMasterDBManager::defaultPath(), settings);
        QList<TLStoredBackupPlan> records;
        for (const auto &row : rows)
            records << row.record;
        ASSERT_TRUE(master.storeBackupPlans(records));
    }
    // Makes a folder with the name the catalogue file would have. SQLite cannot open a folder as a
    // database, so this plan fails whatever user runs the test.
    ASSERT_TRUE(QDir().mkpath(NSCommonTolvaneLocations::tolvanePennantDBFolder() + s("/q_NoCatalogue.db")));
    QStringList rowsBefore = planRowIds(TLMasterDBManager::defaultPath());
    rowsBefore.sort();
    // Confirms the starting point: storing accepts even the identifier "z/bad", so its refusal has
    // to come from the daemon.
    ASSERT_EQ(rowsBefore, (QStringList{s("a_Documents"), s("m_NoInstance"), s("q_NoCatalogue"), s("z/bad")}));

    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    EXPECT_EQ(daemon->stop(), 0);

    const QString log = daemon->logText();
    for (const auto &row : rows) {
        if (row.logged) {
            EXPECT_TRUE(log.contains(s(row.logged))) << row.logged << "\n" << log.toStdString();
        }
    }
    QStringList rowsAfter = planRowIds(TLMasterDBManager::defaultPath());
    rowsAfter.sort();
    // Equality of the sorted lists fails on a lost row as well as on an added or doubled one.
    EXPECT_EQ(rowsAfter, rowsBefore);
}

TEST_F(HVKestroveDTest, ASecondDaemonOnTheSameStateExitsAndTheFirstKeepsItsName)
{
    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    // Remembered before the second process starts, to tell afterwards that the name stayed with
    // the same connection and was not lost and taken again.
    const QString first = owner();
    ASSERT_FALSE(first.isEmpty());

    // The second process gets the same root and the same bus as the first, so it meets both the
    // state and the name in use.
    testsupport::DaemonProcess second(testsupport::buildPath(s(KESTROVE_DAEMON_PATH)), tempPath(s("root")), bus->address(), *connection);
    ASSERT_TRUE(second.start());
    // start() succeeds because the process does launch; the refusal shows in its exit code and its
    // standard error.
    EXPECT_NE(second.waitForExit(), 0);
    EXPECT_TRUE(second.standardErrorText().contains(s("another daemon runs on this state")))
        << second.standardErrorText().toStdString();
    EXPECT_EQ(owner(), first);
    EXPECT_TRUE(daemon->isRunning());
}

TEST_F(HVKestroveDTest, WithTheNameTakenElsewhereTheDaemonRunsWithoutItsServer)
{
    QDBusConnection other = bus->connect(s("name-holder"));
    // ServiceRegistered means this connection is now the owner and not merely waiting in a queue,
    // so the daemon is sure to find the name taken.
    ASSERT_EQ(other.interface()->registerService(NSTolvaneIPC::daemonBusName()).value(),
              QDBusConnectionInterface::ServiceRegistered);

    ASSERT_TRUE(daemon->start());
    // The log marks the end of start-up here, unlike in the other tests, because the daemon cannot
    // be reached under its bus name.
    ASSERT_TRUE(testsupport::spinUntil([&] { return daemon->logText().contains(s("Done enumerating through plans")); },
                                       30000));
    EXPECT_TRUE(daemon->logText().contains(s("The command server is not running")));
    EXPECT_EQ(owner(), other.baseService());
    EXPECT_TRUE(daemon->isRunning());
    EXPECT_EQ(daemon->stop(), 0);
}

TEST_F(HVKestroveDTest, ALookAlikeSignalIsNotDispatched)
{
    auto recorder = std::make_shared<StartupRecorder>();
    TLDaemonNotificationsDispatcher dispatcher(TLDaemonNotificationsDispatcher::inlineExecutor());
    dispatcher.registerTarget(recorder);
    TLDaemonNotificationsSubscription subscription(dispatcher, *connection);
    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone());
    // Both genuine notifications must be in before the list is cleared; a late one would otherwise
    // be mistaken for an accepted imitation.
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder->heard.size() >= 2; }, 10000));
    recorder->heard.clear();

    // Another connection (root may send on the interface) imitates the daemon, broadcast and
    // straight to the client.
    QDBusConnection impostor = bus->connect(s("impostor"));
    // An empty destination keeps the broadcast form; the second round replaces it with a signal
    // addressed to the client's unique name. Path, interface and member equal the genuine ones, so
    // the sender is what sets these signals apart.
    for (const QString &destination : {QString(), connection->baseService()}) {
        QDBusMessage fake = QDBusMessage::createSignal(NSTolvaneIPC::daemonObjectPath(),
                                                       NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN());
        if (!destination.isEmpty())
            fake = QDBusMessage::createTargetedSignal(destination, NSTolvaneIPC::daemonObjectPath(),
                                                      NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN());
        // The payload names a notification the recorder knows, so a dispatched imitation would
        // show up as "done" in the list.
        fake.setArguments({QVariant::fromValue(QVariantMap{{s("selector"), s("initializationDoneNotification")}})});
        ASSERT_TRUE(impostor.send(fake));
    }
    // A round trip through the impostor's bus connection and ours lets both signals arrive first.
    impostor.interface()->serviceOwner(NSTolvaneIPC::daemonBusName());
    connection->interface()->serviceOwner(NSTolvaneIPC::daemonBusName());
    // The condition is never met, so this runs the event loop for the full 500 ms and gives
    // signals already received the time to be dispatched. An empty list right after sending would
    // prove nothing.
    testsupport::spinUntil([] { return false; }, 500);
    EXPECT_TRUE(recorder->heard.isEmpty()) << recorder->heard.join(u' ').toStdString();
}

TEST_F(HVKestroveDTest, AfterAKillTheRestartedDaemonIsHeard)
{
    auto recorder = std::make_shared<StartupRecorder>();
    TLDaemonNotificationsDispatcher dispatcher(TLDaemonNotificationsDispatcher::inlineExecutor());
    dispatcher.registerTarget(recorder);
    // Declared before the subscription, whose callback refers to it, so that it outlives the
    // callback. Losing the name is reported as an empty new owner.
    QStringList owners;
    TLDaemonNotificationsSubscription subscription(dispatcher, *connection,
                                                   [&](const QString &, const QString &newOwner) { owners << newOwner; });
    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone());
    const QString first = owner();

    // The process gets no chance to release its name or say goodbye; the bus drops the name when
    // the connection breaks.
    daemon->kill9();
    // Waiting for the loss before the restart keeps the two lives of the daemon apart: what is
    // heard after the clear belongs to the new process.
    ASSERT_TRUE(testsupport::spinUntil([&] { return subscription.daemonOwner().isEmpty(); }, 10000));
    recorder->heard.clear();

    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder->heard.size() >= 2; }, 10000));
    // The subscription is the one made before the kill, so this shows that it follows the name to
    // its new owner without being set up again.
    EXPECT_EQ(recorder->heard, (QStringList{s("initializing"), s("done")}));
    EXPECT_NE(owner(), first);
    EXPECT_EQ(subscription.daemonOwner(), owner());
    EXPECT_TRUE(owners.contains(QString())) << "the subscription saw the daemon go";
}

// A command to the daemon, answered within a bound.
QDBusMessage command(QDBusConnection &connection, const char *member, const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
                                                          NSTolvaneIPC::daemonCommandsInterface(), s(member));
    // The C++ types of the arguments decide the D-Bus signature: 501u is sent as "u", a QString as
    // "s" and a QVariantMap as "a{sv}".
    message.setArguments(arguments);
    // Blocks without running the event loop. When no answer comes within 30 seconds the result is
    // an error message, so callers check the type before they use the arguments.
    return connection.call(message, QDBus::Block, 30000);
}

// Wraps a one-entry map the given number of times: a depth of 2 gives inner, inner, leaf. A depth
// of 20 is thus 21 maps in all, counting the innermost.
QVariantMap nestedMaps(int depth)
{
    QVariantMap map{{s("leaf"), true}};
    for (int i = 0; i < depth; ++i)
        map = QVariantMap{{s("inner"), map}};
    return map;
}

TEST_F(HVKestroveDTest, TheDaemonAnswersCommandsAndSurvivesHostileOnes)
{
    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();

    const QDBusMessage done = command(*connection, "isInitializationDone");
    ASSERT_EQ(done.type(), QDBusMessage::ReplyMessage) << done.errorMessage().toStdString();
    EXPECT_EQ(done.signature(), s("b"));
    EXPECT_EQ(done.arguments().value(0), QVariant(true));

    const QVariantMap unknownClass{{QString(TLCoder::kClassKey), s("TLNoSuchClass")}, {s("Uid"), 0u}};
    // One call that must be refused: a label for the failure trace, the method, its arguments and
    // the D-Bus error name expected back.
    struct Hostile {
        const char *what;
        const char *member;
        QVariantList arguments;
        const char *error;
    };
    // The cases fail at different points: 7u has the wrong type for a plan identifier, the strings
    // have the right type but an unacceptable value, and the last method does not exist. fromValue
    // keeps a map together as one single argument.
    const QList<Hostile> hostile = {
        {"wrong signature", "isPaused_", {7u}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a plan identifier that climbs out", "isPaused_", {s("../x")}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a 1 MiB string", "isPaused_", {QString(1024 * 1024, u'x')}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a deep map", "updateGlobalSettings_", {QVariant::fromValue(nestedMaps(20))}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"an unknown class", "updateGlobalSettings_", {QVariant::fromValue(unknownClass)}, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"an unknown method", "formatEverything", {}, "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const Hostile &h : hostile) {
        SCOPED_TRACE(h.what);
        const QDBusMessage reply = command(*connection, h.member, h.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), s(h.error)) << reply.errorMessage().toStdString();
        // A valid call follows each refusal, so a daemon that broke is caught at the case that
        // broke it. An error reply has no true as its first argument and fails the comparison.
        EXPECT_EQ(command(*connection, "isInitializationDone").arguments().value(0), QVariant(true))
            << "the daemon still answers";
    }
    EXPECT_TRUE(daemon->isRunning());
}

TEST_F(HVKestroveDTest, RootReadsAndChangesAUsersGlobalSettingsAndHearsTheChange)
{
    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();

    // A user without settings has the defaults, carrying the user's id.
    const QDBusMessage first = command(*connection, "queryGlobalSettings_", {501u});
    ASSERT_EQ(first.type(), QDBusMessage::ReplyMessage) << first.errorMessage().toStdString();
    EXPECT_EQ(first.signature(), s("a{sv}"));
    // The map arrives in the bus library's own form and is unpacked before decoding. A reply that
    // cannot be unpacked counts as an empty map, and the assertion below stops the test on a null
    // result before it is used.
    std::unique_ptr<TLGlobalSettingsInfo> settings =
        TLCoder::decodeAs<TLGlobalSettingsInfo>(platform::ipc::decodeMap(first.arguments().value(0)).value_or(QVariantMap()));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->uid(), 501u);
    // Establishes that the value starts out false, so a true read later can only come from the
    // update.
    EXPECT_FALSE(settings->autodelete());

    // The record just read goes back with one field changed. It carries uid 501 itself, as the
    // update call has no separate argument for the user.
    settings->setAutodelete(true);
    const QVariant form = TLCoder::encode(*settings, TLCoder::Kind::Keyed);
    const QDBusMessage update = command(*connection, "updateGlobalSettings_", {QVariant::fromValue(form.toMap())});
    ASSERT_EQ(update.type(), QDBusMessage::ReplyMessage) << update.errorMessage().toStdString();
    // An empty signature means that the reply confirms the call without returning a value.
    EXPECT_EQ(update.signature(), QString());
    // Root's connection listens since its first command, so it hears the change about uid 501.
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return daemon->notificationsSinceStart().contains(s("globalSettingsUpdatedNotification:")); }, 10000))
        << daemon->notificationsSinceStart().join(u' ').toStdString();

    // Asks the daemon again and decodes a fresh object, so the check does not look at the copy
    // changed above.
    const QDBusMessage again = command(*connection, "queryGlobalSettings_", {501u});
    ASSERT_EQ(again.type(), QDBusMessage::ReplyMessage) << again.errorMessage().toStdString();
    std::unique_ptr<TLGlobalSettingsInfo> stored =
        TLCoder::decodeAs<TLGlobalSettingsInfo>(platform::ipc::decodeMap(again.arguments().value(0)).value_or(QVariantMap()));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->uid(), 501u);
    EXPECT_TRUE(stored->autodelete());

    // The settings outlive the daemon: the master database holds them.
    EXPECT_EQ(daemon->stop(), 0);
    // Starts empty and is filled from the file alone, after the daemon has exited, so the value
    // found must have been written to disk.
    TLGlobalSettings cache;
    TLMasterDBManager master(TLMasterDBManager::defaultPath(), cache);
    ASSERT_TRUE(master.loadGlobalSettings());
    // Asserted first because reading an empty optional on the next line would be undefined
    // behaviour.
    ASSERT_TRUE(cache.userSettings(501).has_value());
    EXPECT_TRUE(cache.userSettings(501)->autodelete());
}

} // namespace
