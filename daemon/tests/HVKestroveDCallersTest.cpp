// The daemon program as callers of several uids meet it: its command policy, the reach of a user's
// notifications, and a client's calls across a daemon that is killed and started again. Callers
// of another uid are the daemon_command_client program run through setpriv.

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLException.h"
#include "engine/model/commands/TLDaemonCommands.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/files/NSCatFileManager.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "platform/core/Identifiers.h"
#include "platform/ipc/BusCodec.h"
#include "platform/ipc/BusSignalSubscription.h"

#include "daemon/tests/DaemonPlanForms.h"
#include "daemon/tests/DaemonPlansTest.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/Paths.h"
#include "testsupport/StandInPolkit.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using TLDaemonCommands::Access;
using TLDaemonCommands::Method;

constexpr uid_t kRootUid = 0;
constexpr uid_t kUserUid = 1;
constexpr uid_t kNobodyUid = 65534;

const QString kOk = QStringLiteral("ok");
const QString kDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
const QString kNotSupported = QStringLiteral("org.freedesktop.DBus.Error.NotSupported");
const QString kUnknownPlan = QString(TLDaemonCommands::kUnknownBackupPlanError);
const QString kUnknownHandle = QString(TLDaemonCommands::kUnknownHandleError);
const QString kSettingsSelector = QStringLiteral("globalSettingsUpdatedNotification:");
const QString kFtpServerClassId = QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");

// What a caller hears from a method of each access class while the daemon holds no plan and no
// handle (the client names plan "Kestrove_Documents_A1" and handle "handle-1"): root reaches the
// manager; the restore service answers NotSupported for the browsing it does not serve yet. The client's
// new plan names no device class, so adding it fails after the call returned.
struct AnswerByAccess {
    Access access;
    QString root;
    QString other;
};
const QList<AnswerByAccess> kAnswersByAccess = {
    {Access::Anyone, kOk, kOk},
    {Access::RootOnly, kOk, kDenied},
    {Access::Control, kOk, kDenied}, // no polkit on the private bus: only root
    {Access::OwnSettings, kOk, kOk},
    {Access::OwnPlan, kUnknownPlan, kUnknownPlan},
    {Access::OwnPlanChange, kUnknownPlan, kUnknownPlan},
    {Access::OwnHandle, kUnknownHandle, kUnknownHandle},
    {Access::OwnPlans, kOk, kOk},
    {Access::NewPlan, kOk, kOk},                          // its destination under /tmp may be written
    {Access::OwnRequest, kNotSupported, kNotSupported},
    {Access::DestinationRead, kNotSupported, kNotSupported}, // its destination under /tmp may be read
};

// Methods answered otherwise than their class.
struct AnswerByMethod {
    int number;
    QString answer;
};
const QList<AnswerByMethod> kAnswersByMethod = {
    {2, kNotSupported},  // daemonIsStarted
    {19, kNotSupported}, // startDaemon
    {20, kNotSupported}, // stopDaemon
    {46, kUnknownPlan},  // queryBackupDestination:forBackupPlan: names a plan
    {28, kOk},           // registerDevice:forBackupPlan: answers no handle for a device it cannot make
    {61, kOk},           // abortRestoreRequest: of a request that is not there changes nothing
    {51, kOk},           // abortDirectoryContentsRequest: likewise
    {54, kOk},           // abortVersionsRequest: likewise
    {60, kOk},           // abortSearchRequest: likewise
    {57, kOk},           // abortSnapshotsRequest: likewise
};

QString expectedAnswer(const Method &method, uid_t uid)
{
    for (const AnswerByMethod &byMethod : kAnswersByMethod)
        if (byMethod.number == method.number)
            return byMethod.answer;
    for (const AnswerByAccess &byAccess : kAnswersByAccess)
        if (byAccess.access == method.access)
            return uid == kRootUid ? byAccess.root : byAccess.other;
    ADD_FAILURE() << "no expected answer for " << method.member().toStdString();
    return {};
}

// The first word of a client's line: "ok" or the error name.
QString outcomeOf(const QString &line)
{
    return line.section(u' ', 0, 0);
}

// The answer after "ok " in a client's line (a one-element JSON array).
QJsonValue answerOf(const QString &line)
{
    return QJsonDocument::fromJson(line.section(u' ', 1).toUtf8()).array().at(0);
}

QStringList nonEmptyLines(const QByteArray &output)
{
    return QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts);
}

class HVKestroveDCallersTest : public DaemonPlansTest {
protected:
    // Runs the client to its end; its output lines, one per method called.
    QStringList runClient(uid_t uid, const QStringList &arguments) const
    {
        std::unique_ptr<QProcess> process = clientAs(uid, arguments);
        process->start();
        EXPECT_TRUE(process->waitForFinished(120000)) << "the client of uid " << uid << " did not end";
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
        return nonEmptyLines(process->readAllStandardOutput());
    }

    QDBusMessage callDaemon(const QString &member, const QVariantList &arguments = {}) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
                                                              NSTolvaneIPC::daemonCommandsInterface(), member);
        message.setArguments(arguments);
        return connection->call(message, QDBus::Block, 30000);
    }

    bool daemonAnswers() const
    {
        const QDBusMessage reply = callDaemon(QStringLiteral("isInitializationDone"));
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0) == QVariant(true);
    }

    // Root stores the settings of `uid`.
    void updateSettingsAsRoot(uint uid, bool autodelete) const
    {
        TLGlobalSettingsInfo settings;
        settings.setUid(uid);
        settings.setAutodelete(autodelete);
        const QDBusMessage reply = callDaemon(QStringLiteral("updateGlobalSettings_"),
                                              {QVariant::fromValue(TLCoder::encode(settings, TLCoder::Kind::Keyed).toMap())});
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }
};

TEST_F(HVKestroveDCallersTest, EveryCommandAsRootAndAsOtherUsersOnTheRealDaemon)
{
    QStringList numbers;
    for (const Method &method : TLDaemonCommands::methods())
        numbers << QString::number(method.number);
    ASSERT_EQ(numbers.size(), 65);

    for (const uid_t uid : {kRootUid, kUserUid, kNobodyUid}) {
        SCOPED_TRACE(testing::Message() << "uid " << uid);
        const QStringList lines = runClient(uid, numbers);
        ASSERT_EQ(lines.size(), numbers.size()) << lines.join(u'\n').toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const Method &method = TLDaemonCommands::methods().at(i);
            EXPECT_EQ(outcomeOf(lines.at(i)), expectedAnswer(method, uid))
                << method.number << " " << method.member().toStdString() << ": " << lines.at(i).toStdString();
        }
        EXPECT_TRUE(daemonAnswers()) << "the daemon still answers after uid " << uid;
    }
    EXPECT_TRUE(daemon->isRunning());

    // Uid 1 asks for root's settings and gets its own: root's say autodelete, uid 1's do not.
    updateSettingsAsRoot(kRootUid, true);
    const QStringList query = runClient(kUserUid, {QStringLiteral("--uid"), QStringLiteral("0"), QStringLiteral("6")});
    ASSERT_EQ(query.size(), 1);
    ASSERT_EQ(outcomeOf(query.first()), kOk) << query.first().toStdString();
    const QJsonObject settings = answerOf(query.first()).toObject();
    EXPECT_EQ(settings.value(QString(GLOBALSETTINGSINFO_UID)).toInt(-1), int(kUserUid)) << query.first().toStdString();
    EXPECT_FALSE(settings.value(QString(GLOBALSETTINGSINFO_AUTODELETE)).toBool(true)) << query.first().toStdString();

    // Root sets the log level; uid 65534's attempt changes nothing. Each reads the level after.
    struct LevelChange {
        uid_t uid;
        int asked;
        QString outcome;
        int levelAfter;
    };
    const QList<LevelChange> changes = {
        {kRootUid, 3, kOk, 3},
        {kNobodyUid, 0, kDenied, 3},
        {kRootUid, 1, kOk, 1},
        {kNobodyUid, 3, kDenied, 1},
    };
    for (const LevelChange &change : changes) {
        SCOPED_TRACE(testing::Message() << "uid " << change.uid << " asks for level " << change.asked);
        const QStringList lines =
            runClient(change.uid, {QStringLiteral("--log-level"), QString::number(change.asked), QStringLiteral("63"),
                                   QStringLiteral("64")});
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(outcomeOf(lines.at(0)), change.outcome) << lines.at(0).toStdString();
        ASSERT_EQ(outcomeOf(lines.at(1)), kOk) << lines.at(1).toStdString();
        EXPECT_EQ(answerOf(lines.at(1)).toInt(-1), change.levelAfter);
        const QDBusMessage level = callDaemon(QStringLiteral("logLevel"));
        EXPECT_EQ(level.arguments().value(0), QVariant(change.levelAfter)) << "as root sees it";
    }
}

// A loopback TCP port nothing listens on (bound, read, closed): a connection to it is refused at once.
quint16 closedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Whose destination folder is checked as a folder of this computer: uid 65534 adds a plan (21) and
// registers a destination (28) with each device dictionary. An FTP server's folder is on the
// server, with or without a leading "/", and is taken; a folder of this computer the caller may
// not write stays refused whatever class the dictionary names, or when it names none.
TEST_F(HVKestroveDCallersTest, AnFtpFolderIsNotCheckedAsALocalOneAndALocalFolderStaysChecked)
{
    // A folder root alone may enter, and one of the caller's, in a test folder anyone may enter.
    const QString privateFolder = tempPath(QStringLiteral("private/Backups"));
    const QString ownFolder = tempPath(QStringLiteral("nobody/Backups"));
    ASSERT_TRUE(QDir().mkpath(privateFolder));
    ASSERT_TRUE(QDir().mkpath(ownFolder));
    ASSERT_EQ(::chmod(QFile::encodeName(tempPath(QString())).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(privateFolder).constData(), 0700), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(tempPath(QStringLiteral("nobody"))).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(ownFolder).constData(), kNobodyUid, kNobodyUid), 0);

    // The FTP device fails to log in at once, so each call answers without waiting on a server.
    const quint16 port = closedLoopbackPort();
    ASSERT_NE(port, 0);
    const auto ftpDevice = [&](const QString &folder) {
        return QJsonObject{{QString(TLDeviceClassId), kFtpServerClassId},
                           {QString(TLDeviceInstanceId), platform::newGuid()},
                           {QString(TLDeviceDestinationHost), QStringLiteral("127.0.0.1:%1").arg(port)},
                           {QString(TLDeviceDestinationUserName), QStringLiteral("someone")},
                           {QString(TLDeviceDestinationPassword), QStringLiteral("secret")},
                           {QString(TLDeviceDestinationDirectory), folder}};
    };
    const auto folderDevice = [](const QString &classId, const QString &folder) {
        QJsonObject device{{QString(TLDeviceInstanceId), platform::newGuid()},
                           {QString(TLDeviceDestinationDirectory), folder},
                           {QString(TLDeviceMountPath), NSCatFileManager::mountPathForFolder(folder)}};
        if (!classId.isNull())
            device.insert(QString(TLDeviceClassId), classId);
        return device;
    };

    struct Case {
        const char *what;
        QJsonObject device;
        QString answer;
    };
    const QList<Case> cases = {
        {"an FTP folder with a leading slash", ftpDevice(QStringLiteral("/backups")), kOk},
        {"an FTP folder without one", ftpDevice(QStringLiteral("backups")), kOk},
        {"an FTP folder whose path is also a private local one", ftpDevice(privateFolder), kOk},
        {"the caller's own folder on the internal disk", folderDevice(daemonplans::internalDiskClassId(), ownFolder), kOk},
        {"a private folder on the internal disk", folderDevice(daemonplans::internalDiskClassId(), privateFolder), kDenied},
        {"a private folder on an external disk", folderDevice(QString(kTLExternalHardDiskDeviceClassId), privateFolder), kDenied},
        {"a private folder of a class no plug-in answers",
         folderDevice(QStringLiteral("00000000-0000-0000-0000-000000000000"), privateFolder), kDenied},
        {"a private folder of the FTP class in other letters", folderDevice(kFtpServerClassId.toLower(), privateFolder), kDenied},
        {"a private folder naming no class", folderDevice(QString(), privateFolder), kDenied},
    };
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases.at(i);
        SCOPED_TRACE(c.what);
        const QString device = QString::fromUtf8(QJsonDocument(c.device).toJson(QJsonDocument::Compact));
        const QStringList lines = runClient(kNobodyUid, {QStringLiteral("--plan"), QStringLiteral("Kestrove_Destination_D%1").arg(i),
                                                         QStringLiteral("--device"), device, QStringLiteral("21"),
                                                         QStringLiteral("28")});
        ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
        EXPECT_EQ(outcomeOf(lines.at(0)), c.answer) << "addBackupPlan_: " << lines.at(0).toStdString();
        EXPECT_EQ(outcomeOf(lines.at(1)), c.answer) << "registerDevice:forBackupPlan: " << lines.at(1).toStdString();
    }
    EXPECT_TRUE(daemonAnswers());
}

// One notification line of a listener: its selector and, for settings, whose they are.
struct HeardNotification {
    QString selector;
    int uid = -1;

    bool operator==(const HeardNotification &) const = default;
};

HeardNotification heardFrom(const QString &line)
{
    return {line.section(u' ', 0, 0), answerOf(line).toObject().value(QString(GLOBALSETTINGSINFO_UID)).toInt(-1)};
}

QList<HeardNotification> settingsHeard(const QStringList &lines)
{
    QList<HeardNotification> heard;
    for (const QString &line : lines)
        if (line.startsWith(kSettingsSelector))
            heard << heardFrom(line);
    return heard;
}

std::ostream &operator<<(std::ostream &out, const HeardNotification &heard)
{
    return out << heard.selector.toStdString() << " uid " << heard.uid;
}

// A listener of another uid: the client program in its listening mode.
struct ListenerProcess {
    uid_t uid;
    std::unique_ptr<QProcess> process;
    QStringList lines;

    void readLines() { lines << nonEmptyLines(process->readAllStandardOutput()); }
};

TEST_F(HVKestroveDCallersTest, AUsersSettingsNotificationReachesOnlyThatUserAndRoot)
{
    // Root listens in this process; its connection has called the daemon.
    QList<HeardNotification> rootHeard;
    platform::ipc::BusSignalSubscription rootListener(
        *connection, NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
        NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN(), [&](const QDBusMessage &message) {
            const std::optional<QVariantMap> userInfo = platform::ipc::decodeMap(message.arguments().value(0));
            if (userInfo && userInfo->value(QStringLiteral("selector")) == kSettingsSelector) {
                const TLGlobalSettingsInfo settings(userInfo->value(QStringLiteral("param1")).toMap());
                rootHeard << HeardNotification{kSettingsSelector, int(settings.uid())};
            }
        });
    ASSERT_TRUE(rootListener.isSubscribed());
    ASSERT_TRUE(daemonAnswers());

    std::vector<ListenerProcess> listeners;
    for (const uid_t uid : {kUserUid, kNobodyUid}) {
        listeners.push_back({uid, clientAs(uid, {QStringLiteral("listen"), QStringLiteral("120")}), {}});
        listeners.back().process->start();
    }
    for (ListenerProcess &listener : listeners) {
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                listener.readLines();
                return listener.lines.contains(QStringLiteral("ready")) ||
                       listener.process->state() == QProcess::NotRunning;
            },
            60000));
        ASSERT_TRUE(listener.lines.contains(QStringLiteral("ready")))
            << "uid " << listener.uid << ": " << listener.process->readAllStandardError().toStdString();
    }

    // Uid 1's settings, then uid 65534's, then uid 1's again: each listener hears the last change
    // of its own uid after any earlier one sent to it, so once it has, nothing else is on its way.
    for (const uid_t uid : {kUserUid, kNobodyUid, kUserUid})
        updateSettingsAsRoot(uid, true);
    const HeardNotification userHeard{kSettingsSelector, int(kUserUid)};
    const HeardNotification nobodyHeard{kSettingsSelector, int(kNobodyUid)};
    const QList<QList<HeardNotification>> expectedByListener = {{userHeard, userHeard}, {nobodyHeard}};
    for (size_t i = 0; i < listeners.size(); ++i) {
        ListenerProcess &listener = listeners.at(i);
        EXPECT_TRUE(testsupport::spinUntil(
            [&] {
                listener.readLines();
                return settingsHeard(listener.lines).size() >= expectedByListener.at(i).size();
            },
            30000))
            << "uid " << listener.uid << " heard: " << listener.lines.join(u' ').toStdString();
    }
    ASSERT_TRUE(testsupport::spinUntil([&] { return rootHeard.size() >= 3; }, 30000)) << testing::PrintToString(rootHeard);

    for (size_t i = 0; i < listeners.size(); ++i) {
        ListenerProcess &listener = listeners.at(i);
        SCOPED_TRACE(testing::Message() << "listener of uid " << listener.uid);
        listener.process->closeWriteChannel();
        EXPECT_TRUE(listener.process->waitForFinished(30000));
        EXPECT_EQ(listener.process->exitCode(), 0) << listener.process->readAllStandardError().toStdString();
        listener.readLines();
        EXPECT_EQ(settingsHeard(listener.lines), expectedByListener.at(i)) << listener.lines.join(u'\n').toStdString();
    }
    EXPECT_EQ(rootHeard, (QList<HeardNotification>{userHeard, nobodyHeard, userHeard}));
}

TEST_F(HVKestroveDCallersTest, AfterAKillACallInFlightFailsAndLaterCallsReachTheNewDaemon)
{
    int died = 0;
    int returned = 0;
    const TLDaemonCommandsClient client(*connection, [&] { ++died; }, [&] { ++returned; });
    ASSERT_TRUE(client.isDaemonPresent());
    const TLDaemonCommandsClient::CallResult before = client.callMember(QStringLiteral("isPaused"), {});
    ASSERT_FALSE(before.isError()) << before.errorName().toStdString();

    // A stopped daemon reads nothing, so a call made now is still unanswered when it is killed.
    ASSERT_EQ(::kill(pid_t(daemon->pid()), SIGSTOP), 0);
    // The signal is sent at once but takes effect a moment later: until every thread has stopped
    // (state "T"), the daemon could still answer.
    const auto stopped = [pid = daemon->pid()] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && line.size() > close + 2 && line.at(close + 2) == 'T';
    };
    ASSERT_TRUE(testsupport::spinUntil(stopped, 10000));
    std::atomic<bool> calling = false;
    std::future<TLDaemonCommandsClient::CallResult> inFlight = std::async(std::launch::async, [&] {
        calling = true;
        return client.callMember(QStringLiteral("isPaused"), {});
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return calling.load(); }, 10000));
    daemon->kill9();
    ASSERT_EQ(inFlight.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const TLDaemonCommandsClient::CallResult lost = inFlight.get();
    EXPECT_TRUE(lost.isTransportError()) << lost.errorName().toStdString();
    EXPECT_THROW(lost.raiseIfTransportError(), TLException);

    ASSERT_TRUE(testsupport::spinUntil([&] { return died == 1; }, 10000));
    EXPECT_FALSE(client.isDaemonPresent());
    const TLDaemonCommandsClient::CallResult nobody = client.callMember(QStringLiteral("isInitializationDone"), {});
    EXPECT_TRUE(nobody.isTransportError()) << nobody.errorName().toStdString();
    EXPECT_THROW(nobody.raiseIfTransportError(), TLException);

    ASSERT_TRUE(daemon->start());
    ASSERT_TRUE(daemon->waitForStartupDone()) << daemon->logText().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return returned == 1; }, 10000));
    const TLDaemonCommandsClient::CallResult after = client.callMember(QStringLiteral("isInitializationDone"), {});
    ASSERT_FALSE(after.isError()) << after.errorName().toStdString();
    EXPECT_EQ(after.value(), QVariant(true));
    EXPECT_NO_THROW(after.raiseIfTransportError());
    // A round trip on the connection lets any late owner change arrive before the counts are read.
    EXPECT_TRUE(daemonAnswers());
    QCoreApplication::processEvents();
    EXPECT_EQ(died, 1);
    EXPECT_EQ(returned, 1);
    EXPECT_EQ(client.daemonOwner(), connection->interface()->serviceOwner(NSTolvaneIPC::daemonBusName()).value());
}

// The same callers with a plan of root's and one of uid 1 running, each backing up a folder of its
// own into a destination folder on the internal disk (root adds both).
class HVKestroveDCallersWithPlansTest : public HVKestroveDCallersTest {
protected:
    void SetUp() override
    {
        HVKestroveDCallersTest::SetUp();
        if (HasFatalFailure())
            return;
        rootPlanId = addedPlan(QStringLiteral("RootDocuments"), kRootUid);
        userPlanId = addedPlan(QStringLiteral("UserDocuments"), kUserUid);
    }

    QString addedPlan(const QString &name, uid_t uid)
    {
        const TLBackupPlanInfo plan = newFolderPlan(name, uid);
        addPlanAsRoot(plan);
        return plan.id();
    }

    // The plans of a listing the client printed: registeredBackupPlans or allBackupPlanProperties.
    static QStringList listedPlans(const QString &line)
    {
        return daemonplans::planIdsIn(answerOf(line).toVariant());
    }

    QStringList plansAsRootSees() const
    {
        const QStringList lines = runClient(kRootUid, {QStringLiteral("8")});
        return lines.size() == 1 && outcomeOf(lines.first()) == kOk ? listedPlans(lines.first()) : QStringList();
    }

    QString rootPlanId;
    QString userPlanId;
};

// The methods that name a plan: by identifier, or inside a plan definition (23). A new plan (21)
// is not a reach to an existing one.
bool namesAPlan(const Method &method)
{
    return method.number != 21 && std::any_of(method.arguments.begin(), method.arguments.end(), [](TLDaemonCommands::ArgumentKind kind) {
               return kind == TLDaemonCommands::ArgumentKind::PlanId || kind == TLDaemonCommands::ArgumentKind::OptionalPlanId ||
                      kind == TLDaemonCommands::ArgumentKind::PlanInfo;
           });
}

// Those that remove a plan or change its definition or destination: called on a plan the caller
// cannot reach only, so that both plans stay as they are.
bool changesAPlansDefinition(const Method &method)
{
    return method.number == 22 || method.number == 23 || method.number == 24;
}

TEST_F(HVKestroveDCallersWithPlansTest, RootReachesEveryPlanAUserOnlyTheirsAndNobodyNone)
{
    ASSERT_FALSE(HasFailure());
    QStringList both{rootPlanId, userPlanId};
    both.sort();
    ASSERT_EQ(plansAsRootSees(), both);

    struct Reach {
        uid_t uid;
        QString planId;
        bool reaches;
    };
    const QList<Reach> reaches = {
        {kRootUid, rootPlanId, true},   {kRootUid, userPlanId, true},    {kUserUid, userPlanId, true},
        {kUserUid, rootPlanId, false},  {kNobodyUid, rootPlanId, false}, {kNobodyUid, userPlanId, false},
    };
    for (const Reach &reach : reaches) {
        SCOPED_TRACE(testing::Message() << "uid " << reach.uid << " on " << reach.planId.toStdString());
        QList<const Method *> called;
        QStringList arguments{QStringLiteral("--plan"), reach.planId};
        for (const Method &method : TLDaemonCommands::methods()) {
            if (namesAPlan(method) && !(reach.reaches && changesAPlansDefinition(method))) {
                called << &method;
                arguments << QString::number(method.number);
            }
        }
        // The 27 methods of docs/daemon-bus.md that reach one's own plans, 23, 24 and 46; less 22 to 24 on a
        // plan the caller reaches.
        ASSERT_EQ(called.size(), reach.reaches ? 27 : 30);
        const QStringList lines = runClient(reach.uid, arguments);
        ASSERT_EQ(lines.size(), called.size()) << lines.join(u'\n').toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString outcome = outcomeOf(lines.at(i));
            const std::string what = std::to_string(called.at(i)->number) + " " + called.at(i)->member().toStdString() +
                                     ": " + lines.at(i).toStdString();
            EXPECT_EQ(outcome, reach.reaches ? kOk : kUnknownPlan) << what;
        }
        EXPECT_TRUE(daemonAnswers());
    }
    EXPECT_EQ(plansAsRootSees(), both) << "no caller removed a plan it cannot reach";

    // Uid 1 removes its own plan; root hears it go.
    const QStringList removal = runClient(kUserUid, {QStringLiteral("--plan"), userPlanId, QStringLiteral("22")});
    ASSERT_EQ(removal, QStringList{kOk});
    const QString removed = QStringLiteral("removeBackupPlanNotification:succeeded:");
    ASSERT_TRUE(testsupport::spinUntil([&] { return !log->of(removed, userPlanId).isEmpty(); }, 60000))
        << log->summary().toStdString();
    EXPECT_EQ(log->of(removed, userPlanId).first().value(QStringLiteral("param2")), QVariant(true));
    EXPECT_EQ(plansAsRootSees(), QStringList{rootPlanId});
}

TEST_F(HVKestroveDCallersWithPlansTest, ListsHoldOnlyTheCallersOwnPlans)
{
    ASSERT_FALSE(HasFailure());
    QStringList both{rootPlanId, userPlanId};
    both.sort();
    struct Listing {
        uid_t uid;
        QStringList plans;
    };
    const QList<Listing> listings = {{kRootUid, both}, {kUserUid, {userPlanId}}, {kNobodyUid, {}}};
    for (const Listing &listing : listings) {
        SCOPED_TRACE(testing::Message() << "uid " << listing.uid);
        const QStringList lines = runClient(listing.uid, {QStringLiteral("8"), QStringLiteral("13")});
        ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
        for (const QString &line : lines) {
            ASSERT_EQ(outcomeOf(line), kOk) << line.toStdString();
            EXPECT_EQ(listedPlans(line), listing.plans) << line.toStdString();
        }
    }
}

// An installed system: polkit owns its name on the daemon's bus. The control action wants an
// administrator's password from a user (auth_admin_keep), which polkit asks for through the user's
// agent, only when the call allows it; the stand-in plays the person at that dialog.
class HVKestroveDCallersWithPolkitTest : public HVKestroveDCallersTest {
protected:
    void beforeDaemonStarts() override
    {
        polkit = std::make_unique<testsupport::StandInPolkit>(
            *bus, [this](const QDBusMessage &call, const testsupport::AuthorityRequest &request) {
                if (request.flags != 1)
                    return testsupport::grantOrDeny(call, false, true);
                if (personAuthenticates)
                    return testsupport::grantOrDeny(call, true);
                return call.createReply(QVariant::fromValue(testsupport::authorityResult(
                    false, false, QMap<QString, QString>{{QStringLiteral("polkit.dismissed"), QStringLiteral("true")}})));
            });
    }
    void TearDown() override
    {
        polkit.reset();
        HVKestroveDCallersTest::TearDown();
    }

    std::atomic<bool> personAuthenticates{false};
    std::unique_ptr<testsupport::StandInPolkit> polkit;
};

TEST_F(HVKestroveDCallersWithPolkitTest, AUserActsOnEveryonesBackupsOnlyOncePolkitHasTheirPassword)
{
    const QStringList before = runClient(kRootUid, {QStringLiteral("3"), QStringLiteral("5")});
    ASSERT_EQ(before, (QStringList{QStringLiteral("ok [false]"), QStringLiteral("ok [false]")}));

    // The dialog dismissed: each refusal says so, and nothing changed.
    const QStringList dismissed =
        runClient(kUserUid, {QStringLiteral("14"), QStringLiteral("18"), QStringLiteral("3"), QStringLiteral("5")});
    ASSERT_EQ(dismissed.size(), 4) << dismissed.join(u'\n').toStdString();
    for (const QString &line : dismissed.mid(0, 2)) {
        EXPECT_EQ(outcomeOf(line), kDenied) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("authorisation was refused"))) << line.toStdString();
    }
    EXPECT_EQ(dismissed.mid(2), before);
    const std::vector<testsupport::AuthorityRequest> asked = polkit->authority().requests();
    ASSERT_EQ(asked.size(), 2u);
    for (const testsupport::AuthorityRequest &request : asked) {
        EXPECT_EQ(request.flags, 1u) << "polkit was not allowed to ask the person";
        EXPECT_EQ(request.actionId, QStringLiteral("com.hvkestrove.daemon.control"));
    }

    // The password typed: done.
    personAuthenticates = true;
    const QStringList granted = runClient(kUserUid, {QStringLiteral("14"), QStringLiteral("3")});
    EXPECT_EQ(granted, (QStringList{kOk, QStringLiteral("ok [true]")}));

    // Root is never asked about.
    const QStringList asRoot = runClient(kRootUid, {QStringLiteral("16"), QStringLiteral("3")});
    EXPECT_EQ(asRoot, (QStringList{kOk, QStringLiteral("ok [false]")}));
    EXPECT_EQ(polkit->authority().requests().size(), 3u);
    EXPECT_TRUE(daemon->isRunning());
}

} // namespace
