// The command server on a private bus, with a fake dispatch function in place of the dispatcher.
#include "daemon/backup/server/TLCommandDispatcher.h"
#include "daemon/backup/server/TLDOServer.h"

#include "daemon/backup/server/TLNotificationListeners.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "platform/ipc/BusCodec.h"
#include "platform/ipc/BusSignalSubscription.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/StandInPolkit.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDateTime>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using TLDaemonCommands::Method;

// Literals are decoded as UTF-8, which the log path holding an umlaut in the result signature test
// relies on.
QString text(const char *s)
{
    return QString::fromUtf8(s);
}

// One call as the dispatch function received it. It is kept by value, so a test can look at it
// after the call has been answered, and an answer can use the caller's mayDo from it.
struct RecordedCall {
    QString member;
    TLCommandCaller caller;
    QVariantList arguments;
};

// Stands in for the dispatcher: records each call and answers what the test set for its member.
// Called on the server's thread and its workers.
class FakeDispatch {
public:
    using Answer = std::function<TLCommandResult(const RecordedCall &call)>;

    // The returned function captures this object, so the fake has to outlive every server made
    // with it. The fixture ensures that by declaring the fake before the server.
    TLDOServer::Dispatch function()
    {
        return [this](const Method &method, const TLCommandCaller &caller, QVariantList arguments) {
            const RecordedCall call{method.member(), caller, std::move(arguments)};
            Answer answer;
            {
                // The lock covers only the recording and the lookup. The answer is copied out and
                // runs after the lock is released, because some tests set answers that block; with
                // the mutex still held, no other call could be recorded or answered until such an
                // answer returned.
                std::lock_guard lock(mutex);
                calls.append(call);
                // A member without an answer of its own yields an empty function here, which
                // selects the default answer below.
                answer = answers.value(call.member);
            }
            return answer ? answer(call) : TLCommandResult::value(defaultAnswer(method.result));
        };
    }

    // An answer of the result's kind, for calls the test does not look at.
    static QVariant defaultAnswer(QLatin1StringView signature)
    {
        // The types count as much as the values: the server turns an answer of the wrong kind into
        // an error, so "u" needs 0u and "t" needs a qulonglong. A signature that is not in the
        // table gives an invalid QVariant.
        const QHash<QString, QVariant> answers{{text("b"), false},       {text("u"), 0u},
                                               {text("t"), qulonglong(0)}, {text("i"), 0},
                                               {text("s"), QString()},   {text("av"), QVariantList{}},
                                               {text("a{sv}"), QVariantMap{}}};
        return answers.value(QString(signature));
    }

    // May be called while the server is running. It replaces an earlier answer for the same member
    // and applies to calls looked up from then on; a call that has already copied its answer keeps
    // the old one.
    void answer(const QString &member, Answer answer)
    {
        std::lock_guard lock(mutex);
        answers.insert(member, std::move(answer));
    }
    void answerValue(const QString &member, const QVariant &value)
    {
        answer(member, [value](const RecordedCall &) { return TLCommandResult::value(value); });
    }
    // Returns a copy taken under the lock, so the test can walk through it while the server's
    // threads go on recording.
    QList<RecordedCall> recorded()
    {
        std::lock_guard lock(mutex);
        return calls;
    }

private:
    std::mutex mutex;
    QList<RecordedCall> calls;     // guarded by mutex
    QHash<QString, Answer> answers; // guarded by mutex
};

// Gives each test its own bus, fake, server and client, so recorded calls and registered listeners
// never carry over from one test to the next.
class TLDOServerTest : public ::testing::Test {
protected:
    // The bus must run before the server is created, because both the server and the client
    // connect to its address. A failed ASSERT here makes gtest skip the test body, so the tests
    // can use server and client without checking them again.
    void SetUp() override
    {
        testsupport::coreApplication();
        ASSERT_TRUE(bus.isRunning());
        server = TLDOServer::create(fake.function(), bus.address());
        ASSERT_NE(server, nullptr);
        client = bus.connect(text("client"));
        ASSERT_TRUE(client.isConnected());
    }

    // The server goes first, while the client, the fake it calls into and the bus it is connected
    // to still exist.
    void TearDown() override { server.reset(); }

    // The arguments are sent with the types their QVariants hold, and the message's signature
    // follows from those: {7u} travels as "u" and an empty list as the empty signature. The
    // refusal test depends on this to send calls that do not fit.
    static QDBusMessage command(const QString &member, const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
                                                              NSTolvaneIPC::daemonCommandsInterface(), member);
        message.setArguments(arguments);
        return message;
    }
    // Block waits without running this thread's event loop, so the server has to answer from a
    // thread of its own. Refusals and timeouts also come back as a message, of type ErrorMessage,
    // so callers check the type first.
    QDBusMessage call(const QString &member, const QVariantList &arguments = {})
    {
        return client.call(command(member, arguments), QDBus::Block, 30000);
    }

    // gdbus as uid and gid 65534 calling one command; its exit code and output.
    std::unique_ptr<QProcess> startAsNobody(const QString &member, const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // gdbus looks for the system bus at this address, so its --system option leads to the
        // private bus and not to the machine's own.
        environment.insert(text("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
        process->setProcessEnvironment(environment);
        // gdbus reports a failed call on its error channel; merging the channels lets a test find
        // the error's name in the same output as a normal answer.
        process->setProcessChannelMode(QProcess::MergedChannels);
        // setpriv replaces itself with gdbus after changing the ids, so the process's exit code is
        // that of gdbus. No shell is involved: each argument reaches gdbus as written, and it
        // parses the command's arguments as GVariant text.
        process->start(text("setpriv"), QStringList{text("--reuid=65534"), text("--regid=65534"), text("--clear-groups"),
                                                   text("gdbus"), text("call"), text("--system"), text("--dest"),
                                                   NSTolvaneIPC::daemonBusName(), text("--object-path"),
                                                   NSTolvaneIPC::daemonObjectPath(), text("--method"),
                                                   NSTolvaneIPC::daemonCommandsInterface() + u'.' + member}
                                            + arguments);
        // An EXPECT and not an ASSERT, since gtest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }
    // For calls that should succeed, as it expects exit code 0. Spinning lets QProcess notice that
    // the child has ended. The trimmed output is the reply as gdbus prints it, a tuple such as
    // (3,) for the single number 3.
    static QString finished(QProcess &process)
    {
        EXPECT_TRUE(testsupport::spinUntil([&] { return process.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(process.exitCode(), 0);
        return QString::fromLocal8Bit(process.readAll()).trimmed();
    }
    // Changing to another uid needs root, and both tools must be on the search path. Tests that
    // need a second user ask this first and are skipped otherwise.
    static bool canRunAsNobody()
    {
        return geteuid() == 0 && !QStandardPaths::findExecutable(text("setpriv")).isEmpty()
               && !QStandardPaths::findExecutable(text("gdbus")).isEmpty();
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // bus outlives everything connected to it and the fake outlives the server.
    testsupport::PrivateBus bus;
    FakeDispatch fake;
    std::unique_ptr<TLDOServer> server;
    // QDBusConnection has no default constructor; the empty name gives an unconnected placeholder
    // until SetUp assigns the real connection.
    QDBusConnection client{QString()};
};

TEST_F(TLDOServerTest, CallsThatDoNotFitTheProtocolAreRefusedBeforeDispatch)
{
    // The outer type is still a{sv}, so the message's signature fits the method. Only a look
    // inside the values finds the string array, which travels as "as" and not as the "av" that
    // lists use here.
    QVariantMap holdingStrings{{text("list"), QVariant::fromValue(QStringList{text("a")})}};
    struct Refusal {
        const char *what;
        QString member;
        QVariantList arguments;
        QString error;
        QStringList messageHolds;
    };
    // isPaused and isPaused_ are two commands, the first without arguments and the second taking a
    // string. For a signature that does not fit, the message has to quote the expected and the
    // received one, so 7u sent to isPaused_ gives "s" and "u". For a value inside an argument it
    // names the argument, counted from 1, with its part of the selector: the short is in argument
    // 2, fromPaths.
    const QList<Refusal> refusals = {
        {"unknown member", text("noSuchCommand"), {}, text("org.freedesktop.DBus.Error.UnknownMethod"), {text("noSuchCommand")}},
        {"a selector's colon left in", text("isPaused__"), {text("p")}, text("org.freedesktop.DBus.Error.UnknownMethod"), {}},
        {"wrong argument type", text("isPaused_"), {7u}, text("org.freedesktop.DBus.Error.InvalidArgs"), {text("\"s\""), text("\"u\"")}},
        {"missing argument", text("isPaused_"), {}, text("org.freedesktop.DBus.Error.InvalidArgs"), {text("\"s\""), text("\"\"")}},
        {"extra argument", text("isPaused"), {true}, text("org.freedesktop.DBus.Error.InvalidArgs"), {text("\"b\"")}},
        {"a map holding a string array",
         text("queryBackupDestination_forBackupPlan_"),
         {QVariant::fromValue(holdingStrings), QString()},
         text("org.freedesktop.DBus.Error.InvalidArgs"),
         {text("Argument 1 (queryBackupDestination)"), text("as")}},
        {"a list holding a 16-bit number", text("restoreLastVersionOfFiles_fromPaths_toPath_forBackupPlan_"),
         {text("r"), QVariantList{QVariant::fromValue(short(3))}, text("/t"), text("p")},
         text("org.freedesktop.DBus.Error.InvalidArgs"), {text("Argument 2 (fromPaths)")}},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        const QDBusMessage reply = call(r.member, r.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), r.error) << reply.errorMessage().toStdString();
        for (const QString &part : r.messageHolds)
            EXPECT_TRUE(reply.errorMessage().contains(part)) << reply.errorMessage().toStdString();
    }
    // Each call above waited for its reply, so a call that had slipped through to the dispatch
    // would be recorded by now.
    EXPECT_TRUE(fake.recorded().isEmpty());
}

TEST_F(TLDOServerTest, EachAnswerTravelsWithItsMethodsResultSignature)
{
    // Values that are easily lost on the way: D-Bus has no type for a date or a null, the list
    // mixes types and holds a map, and the largest 64-bit number does not fit a signed one.
    const QVariantMap nested{{text("date"), QDateTime(QDate(2024, 5, 1), QTime(10, 30), Qt::UTC)},
                             {text("list"), QVariantList{1, text("two"), QVariantMap{{text("three"), 3.5}}}},
                             {text("null"), QVariant::fromValue(nullptr)},
                             {text("big"), std::numeric_limits<qulonglong>::max()}};
    struct Answer {
        QString member;
        QVariantList arguments;
        QVariant value;
        QString signature;
    };
    // The values are picked to show a wrong type or width: 1 << 40 does not fit 32 bits, -2 needs
    // a sign, and the path holds a character outside ASCII. The empty list and maps have no
    // element to take a type from, yet must still travel as av and a{sv}.
    const QList<Answer> answers = {
        {text("isInitializationDone"), {}, true, text("b")},
        {text("getTotalTipNotDeletedCount_"), {text("p")}, 7u, text("u")},
        {text("getTotalTipNotDeletedSpace_"), {text("p")}, qulonglong(1) << 40, text("t")},
        {text("logLevel"), {}, -2, text("i")},
        {text("logFilePath"), {}, text("/var/log/ü.log"), text("s")},
        {text("registeredBackupPlans"), {}, QVariantList{}, text("av")},
        {text("allBackupPlanProperties"), {}, QVariantMap{}, text("a{sv}")},
        {text("backupPlanInfoForId_"), {text("p")}, nested, text("a{sv}")},
        {text("directoriesFromDirectory_forBackupPlan_andFilter_options_"),
         {text("/d"), text("p"), QVariant::fromValue(QVariantMap{}), 0u},
         QVariantList{nested, QVariantList{}},
         text("av")},
        {text("queryBackupDestination_forBackupPlan_"), {QVariant::fromValue(QVariantMap{}), QString()}, QVariantMap{}, text("a{sv}")},
    };
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.member.toStdString());
        fake.answerValue(a.member, a.value);
        const QDBusMessage reply = call(a.member, a.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(reply.signature(), a.signature);
        ASSERT_EQ(reply.arguments().size(), 1);
        QString error;
        // The reply holds the value in its bus form, with containers still packed; decoding brings
        // back the plain QVariant that the fake answered with, so the two can be compared.
        const std::optional<QVariant> decoded = platform::ipc::decodeValue(reply.arguments().constFirst(), &error);
        ASSERT_TRUE(decoded) << error.toStdString();
        EXPECT_EQ(*decoded, a.value);
        // QVariant's comparison converts between number types, so 7u would equal a 64-bit 7.
        // Comparing the type ids as well shows that the type survived the trip.
        EXPECT_EQ(decoded->typeId(), a.value.typeId());
    }
    // An answer of another kind than the method's is the daemon's failure, not a wrong reply.
    fake.answerValue(text("isThrottling"), 1);
    const QDBusMessage wrong = call(text("isThrottling"));
    EXPECT_EQ(wrong.errorName(), QString(TLDaemonCommands::kFailedError));
}

TEST_F(TLDOServerTest, ErrorsAndOneWayCallsAreAnsweredAsTheCallerAsked)
{
    // The error's name and text must both reach the client unchanged, so it can tell this refusal
    // from others by name.
    fake.answer(text("isPaused_"), [](const RecordedCall &) {
        return TLCommandResult::error(QString(TLDaemonCommands::kUnknownBackupPlanError), text("No plan p"));
    });
    const QDBusMessage refused = call(text("isPaused_"), {text("p")});
    EXPECT_EQ(refused.errorName(), QString(TLDaemonCommands::kUnknownBackupPlanError));
    EXPECT_EQ(refused.errorMessage(), text("No plan p"));

    // A one-way call sent without asking for a reply reaches the dispatch; calls run in order,
    // so the answer to the call after it shows it was handled first.
    const QVariantMap settings{{text("$class"), text("TLGlobalSettingsInfo")}};
    ASSERT_TRUE(client.send(command(text("updateGlobalSettings_"), {QVariant::fromValue(settings)})));
    // This error has nobody waiting for it. The logLevel call that follows must still get its own
    // normal reply.
    fake.answer(text("pause_"), [](const RecordedCall &) {
        return TLCommandResult::error(text("org.freedesktop.DBus.Error.AccessDenied"), text("Not yours"));
    });
    ASSERT_TRUE(client.send(command(text("pause_"), {text("p")})));
    const QDBusMessage after = call(text("logLevel"));
    EXPECT_EQ(after.type(), QDBusMessage::ReplyMessage);
    const QList<RecordedCall> calls = fake.recorded();
    // The four are the refused isPaused_, then updateGlobalSettings_, pause_ and logLevel. The
    // list is complete at this point because logLevel, the last one sent, has been answered.
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls.at(1).member, text("updateGlobalSettings_"));
    // This holds only if the dispatch gets plain QVariants: a map still packed as a QDBusArgument
    // would not equal the one sent.
    EXPECT_EQ(calls.at(1).arguments, (QVariantList{settings}));
    EXPECT_EQ(calls.at(2).member, text("pause_"));
    EXPECT_EQ(calls.at(3).member, text("logLevel"));

    // Asked for a reply anyway, a one-way call gets an empty one, or its error.
    const QDBusMessage empty = call(text("resume"));
    EXPECT_EQ(empty.type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(empty.signature(), QString());
    // The answer set for pause_ above is still in place. Sent one-way its error went unheard; sent
    // with call() the same error comes back.
    EXPECT_EQ(call(text("pause_"), {text("p")}).errorName(), text("org.freedesktop.DBus.Error.AccessDenied"));
}

TEST_F(TLDOServerTest, TheCallersIdentityComesFromTheBus)
{
    fake.answerValue(text("logLevel"), 3);
    ASSERT_EQ(call(text("logLevel")).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(fake.recorded().size(), 1);
    EXPECT_EQ(fake.recorded().at(0).caller.uid, geteuid());
    EXPECT_EQ(fake.recorded().at(0).caller.uniqueName, client.baseService());
    // Nothing registered the client by hand: its first command made it a listener.
    EXPECT_TRUE(server->listeners().contains(client.baseService()));

    if (!canRunAsNobody())
        GTEST_SKIP() << "running a client as another user needs root, setpriv and gdbus";
    auto process = startAsNobody(text("logLevel"), {});
    EXPECT_EQ(finished(*process), text("(3,)"));
    ASSERT_EQ(fake.recorded().size(), 2);
    // The message carries no uid of its own, so this number can only come from what the bus knows
    // about the connection. gdbus opens its own connection, hence the different unique name below.
    EXPECT_EQ(fake.recorded().at(1).caller.uid, 65534u);
    EXPECT_NE(fake.recorded().at(1).caller.uniqueName, client.baseService());
}

// The server hands each caller a way to ask the bus's authority about it; where no polkit runs
// (a private bus) that authority allows root alone.
TEST_F(TLDOServerTest, EachCallerCanBeCheckedWithTheBusAuthority)
{
    // mayDo can be empty, so it is tested before it is called. The outcome is returned as the
    // command's value, which lets the test read what the authority said.
    fake.answer(text("isPaused"), [](const RecordedCall &recorded) {
        const bool allowed = recorded.caller.mayDo &&
                             recorded.caller.mayDo(QString::fromLatin1(TLCommandDispatcher::kControlAction));
        return TLCommandResult::value(allowed);
    });
    const QDBusMessage asRoot = call(text("isPaused"));
    ASSERT_EQ(asRoot.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(asRoot.arguments().value(0).toBool());

    if (!canRunAsNobody())
        GTEST_SKIP() << "running a client as another user needs root, setpriv and gdbus";
    auto process = startAsNobody(text("isPaused"), {});
    // The command itself succeeds and carries the refusal as false, so gdbus exits with 0 and
    // finished() can be used here.
    EXPECT_EQ(finished(*process), text("(false,)"));
}

// With polkit on the bus, the caller's ALLOW_INTERACTIVE_AUTHORIZATION flag decides whether polkit
// may ask the person (CheckAuthorization's AllowUserInteraction flag).
TEST_F(TLDOServerTest, PolkitMayAskThePersonOnlyWhenTheCallersMessageAllowsIt)
{
    server.reset();
    // Grants exactly when the interaction flag is set, so the type of the reply shows whether the
    // flag on the caller's message got as far as polkit.
    testsupport::StandInPolkit polkit(bus, [](const QDBusMessage &call, const testsupport::AuthorityRequest &request) {
        return testsupport::grantOrDeny(call, request.flags == 1);
    });
    server = TLDOServer::create(fake.function(), bus.address());
    ASSERT_NE(server, nullptr);
    fake.answer(text("pause"), [](const RecordedCall &recorded) {
        return recorded.caller.mayDo && recorded.caller.mayDo(QString::fromLatin1(TLCommandDispatcher::kControlAction))
                   ? TLCommandResult::none()
                   : TLCommandResult::error(text("org.freedesktop.DBus.Error.AccessDenied"), text("refused"));
    });
    // The closing true shows that the refusal in the middle is not remembered, and the false
    // before it that the first grant is not either.
    for (const bool interactive : {true, false, true}) {
        SCOPED_TRACE(interactive);
        QDBusMessage message = command(text("pause"));
        message.setInteractiveAuthorizationAllowed(interactive);
        const size_t before = polkit.authority().requests().size();
        const QDBusMessage reply = client.call(message, QDBus::Block, 30000);
        EXPECT_EQ(reply.type(), interactive ? QDBusMessage::ReplyMessage : QDBusMessage::ErrorMessage)
            << reply.errorMessage().toStdString();
        const std::vector<testsupport::AuthorityRequest> requests = polkit.authority().requests();
        // Exactly one new request for each call: polkit is asked every time, and only once.
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().flags, interactive ? 1u : 0u);
        // The subject must be the client's own bus name. With the daemon's name here, polkit would
        // be judging the daemon instead of the caller.
        EXPECT_EQ(requests.back().subject.value(text("name")).toString(), client.baseService());
        EXPECT_EQ(requests.back().actionId, QString::fromLatin1(TLCommandDispatcher::kControlAction));
    }
}

// While polkit asks another user for a password, the server still answers everyone else.
TEST_F(TLDOServerTest, AControlCallWaitingForThePersonsAnswerHoldsUpNoOtherCaller)
{
    if (!canRunAsNobody())
        GTEST_SKIP() << "running a client as another user needs root, setpriv and gdbus";
    server.reset();
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;    // guarded by mutex
    bool answered = false; // guarded by mutex: the person has typed the password
    // Only an interactive check waits for the person; the dialog is then dismissed.
    testsupport::StandInPolkit polkit(bus, [&](const QDBusMessage &call, const testsupport::AuthorityRequest &request) {
        if (request.flags != 1)
            return testsupport::grantOrDeny(call, false, true);
        // The wait below gives up this mutex while it sleeps, which lets the test's thread see
        // asked and later set answered.
        std::unique_lock lock(mutex);
        asked = true;
        changed.notify_all();
        // The bound only keeps a broken server from hanging the test; the order is what is checked.
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return answered; });
        return testsupport::grantOrDeny(call, false);
    });
    server = TLDOServer::create(fake.function(), bus.address());
    ASSERT_NE(server, nullptr);
    fake.answer(text("pause"), [](const RecordedCall &recorded) {
        return recorded.caller.mayDo && recorded.caller.mayDo(QString::fromLatin1(TLCommandDispatcher::kControlAction))
                   ? TLCommandResult::none()
                   : TLCommandResult::error(text("org.freedesktop.DBus.Error.AccessDenied"), text("authorisation was refused"));
    });
    auto process = startAsNobody(text("pause"), {text("--interactive")});
    {
        // Root's call may go out only once the other user's check is really waiting. Sent earlier,
        // it could be answered before the dialog opened and would prove nothing.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return asked; }));
    }
    fake.answerValue(text("logLevel"), 2);
    QDBusPendingCall meanwhile = client.asyncCall(command(text("logLevel")), 60000);
    const bool answeredMeanwhile = testsupport::spinUntil([&] { return meanwhile.isFinished(); }, 30000);
    {
        std::lock_guard lock(mutex);
        answered = true;
    }
    changed.notify_all();
    EXPECT_TRUE(answeredMeanwhile) << "root's call waited for the other user's password dialog";
    ASSERT_TRUE(testsupport::spinUntil([&] { return meanwhile.isFinished(); }, 30000));
    EXPECT_FALSE(meanwhile.isError()) << meanwhile.error().message().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] { return process->state() == QProcess::NotRunning; }, 30000));
    // finished() cannot be used here, as it expects exit code 0 and gdbus fails when the command
    // is refused.
    EXPECT_NE(process->exitCode(), 0);
    const QString output = QString::fromLocal8Bit(process->readAll());
    EXPECT_TRUE(output.contains(text("AccessDenied"))) << output.toStdString();
    EXPECT_TRUE(output.contains(text("authorisation was refused"))) << output.toStdString();
}

// Root's first slow call is held until the other user's slow call has run, while a second slow
// call of root is already sent. The recorded events then show who waited for whom.
TEST_F(TLDOServerTest, ASlowCallHoldsUpOnlyLaterSlowCallsOfItsOwnUser)
{
    if (!canRunAsNobody())
        GTEST_SKIP() << "running a client as another user needs root, setpriv and gdbus";
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;          // guarded by mutex
    QStringList events;            // guarded by mutex
    std::map<uid_t, int> active;   // guarded by mutex
    int mostAtOnceForOneUid = 0;   // guarded by mutex
    auto enter = [&](const RecordedCall &call, const char *event) {
        std::lock_guard lock(mutex);
        events << text(event);
        // Counts the slow calls of one uid that are running together. If root's second one started
        // while the first was waiting, root's count would go from 1 to 2 and the maximum would
        // stay at 2.
        mostAtOnceForOneUid = std::max(mostAtOnceForOneUid, ++active[call.caller.uid]);
    };
    auto leave = [&](const RecordedCall &call) {
        std::lock_guard lock(mutex);
        --active[call.caller.uid];
    };
    // Root's first slow call waits until the other user's slow call has run.
    fake.answer(text("isDestinationConnectedForPlanId_"), [&](const RecordedCall &call) {
        // enter() takes and releases the mutex itself, so it has to run before the lock on the
        // next line.
        enter(call, "first of root");
        std::unique_lock lock(mutex);
        // The bound only keeps a broken server from hanging the test; the order is what is checked.
        released.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        events << text("first of root ends");
        // Counted down directly and not with leave(), which would lock the mutex this thread
        // already holds. The end event above is written under the same lock, so no later event can
        // get in front of it.
        --active[call.caller.uid];
        return TLCommandResult::value(true);
    });
    fake.answer(text("directoriesFromDirectory_forBackupPlan_andFilter_options_"), [&](const RecordedCall &call) {
        enter(call, "second of root");
        leave(call);
        return TLCommandResult::value(QVariantList{});
    });
    // Its event is written before release is set, so "other user" comes before "first of root
    // ends" if the two run side by side. If they had to queue, the first would run into its
    // 30-second bound and the order would be reversed.
    fake.answer(text("queryBackupDestination_forBackupPlan_"), [&](const RecordedCall &call) {
        enter(call, "other user");
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        released.notify_all();
        leave(call);
        return TLCommandResult::value(QVariantMap{});
    });

    QDBusPendingCall first = client.asyncCall(command(text("isDestinationConnectedForPlanId_"), {text("p")}), 60000);
    // The first slow call must have started before the second is sent, or it would not be certain
    // which of them runs first.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        std::lock_guard lock(mutex);
        return !events.isEmpty();
    }, 30000));
    // A second connection with the same uid: calls queue by user, not by connection.
    QDBusConnection second = bus.connect(text("second-root-client"));
    QDBusPendingCall later = second.asyncCall(
        command(text("directoriesFromDirectory_forBackupPlan_andFilter_options_"),
                {text("/d"), text("p"), QVariant::fromValue(QVariantMap{}), 0u}),
        60000);
    // Fast calls of root still run while its slow call waits.
    EXPECT_EQ(call(text("logLevel")).type(), QDBusMessage::ReplyMessage);

    // An empty dictionary gives gdbus no element to tell its type from, so the type is written in
    // front of it. The two quotes are GVariant's empty string, not shell quoting.
    auto other = startAsNobody(text("queryBackupDestination_forBackupPlan_"), {text("@a{sv} {}"), text("''")});
    EXPECT_EQ(finished(*other), text("(@a{sv} {},)"));
    ASSERT_TRUE(testsupport::spinUntil([&] { return first.isFinished() && later.isFinished(); }, 30000));
    EXPECT_FALSE(first.isError()) << first.error().message().toStdString();
    EXPECT_FALSE(later.isError()) << later.error().message().toStdString();

    std::lock_guard lock(mutex);
    // The second call of root was sent before the other user's call but runs last, since it had to
    // wait for the first one to end.
    EXPECT_EQ(events, (QStringList{text("first of root"), text("other user"), text("first of root ends"),
                                   text("second of root")}));
    EXPECT_EQ(mostAtOnceForOneUid, 1);
}

TEST_F(TLDOServerTest, AConnectionListensFromItsFirstCallUntilItLeaves)
{
    QString name;
    {
        // The inner scope makes this handle disappear before the disconnect below. Being connected
        // is not enough to be a listener; the checks before and after the call show that the call
        // makes the difference.
        QDBusConnection passing = bus.connect(text("passing-client"));
        name = passing.baseService();
        EXPECT_FALSE(server->listeners().contains(name));
        ASSERT_EQ(passing.call(command(text("logLevel")), QDBus::Block, 30000).type(), QDBusMessage::ReplyMessage);
        EXPECT_TRUE(server->listeners().contains(name));
    }
    // The connection closes once its last handle is gone.
    QDBusConnection::disconnectFromBus(text("passing-client"));
    // The server hears of the departure from the bus some time later, so the test waits for it
    // instead of checking once.
    EXPECT_TRUE(testsupport::spinUntil([&] { return !server->listeners().contains(name); }, 30000));
}

TEST_F(TLDOServerTest, NotificationsAboutOneUserReachOnlyThatUsersAndRootsListeners)
{
    // Three connections of this process stand for a listener of uid 65534, one of root and one
    // that never called.
    struct Listener {
        QString label;
        QDBusConnection connection{QString()};
        QStringList heard;
        std::unique_ptr<platform::ipc::BusSignalSubscription> subscription;
    };
    // Each subscription's handler keeps a plain pointer to its Listener. Holding them by
    // unique_ptr keeps those addresses fixed when the vector grows.
    std::vector<std::unique_ptr<Listener>> listeners;
    for (const char *label : {"nobody", "root", "silent"}) {
        auto listener = std::make_unique<Listener>();
        listener->label = text(label);
        listener->connection = bus.connect(text("listener-") + text(label));
        Listener *raw = listener.get();
        listener->subscription = std::make_unique<platform::ipc::BusSignalSubscription>(
            listener->connection, NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
            NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN(), [raw](const QDBusMessage &message) {
                const std::optional<QVariantMap> info = platform::ipc::decodeMap(message.arguments().value(0));
                raw->heard << (info ? info->value(text("selector")).toString() + u' ' + info->value(text("param1")).toString()
                                    : text("undecodable"));
            });
        ASSERT_TRUE(listener->subscription->isSubscribed());
        listeners.push_back(std::move(listener));
    }
    // Each subscription has to know who owns the daemon's name before anything is posted, as a
    // notification sent earlier could be missed.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (const auto &l : listeners)
            if (l->subscription->currentOwner().isEmpty())
                return false;
        return true;
    }, 30000));
    // All three connections really have this process's uid, so they are registered by hand under
    // the uid they stand for. The silent one is left out.
    server->listeners().add(listeners[0]->connection.baseService(), 65534);
    server->listeners().add(listeners[1]->connection.baseService(), 0);

    struct Sent {
        const char *selector;
        const char *param;
        TLNotificationAudience audience;
    };
    // The first two rows are meant for one user each. pausedNotification names uid 1 as its
    // audience but is expected by all three, so the audience does not narrow that one. The last
    // row serves as the end marker.
    const QList<Sent> sent = {
        {"backupFailedNoRetryNotification", "plan of uid 1", TLNotificationAudience::user(1)},
        {"globalSettingsUpdatedNotification", "settings of 65534", TLNotificationAudience::user(65534)},
        {"pausedNotification", "state", TLNotificationAudience::user(1)},
        {"backupFailedNoRetryNotification", "to everyone", TLNotificationAudience::everyone()},
        {"resumedNotification", "last", TLNotificationAudience::everyone()},
    };
    for (const Sent &s : sent)
        server->postNotification({{text("selector"), text(s.selector)}, {text("param1"), text(s.param)}}, s.audience);
    // Signals of one sender arrive in order: once the last is heard, every earlier one is in.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        for (const auto &l : listeners)
            if (l->heard.isEmpty() || l->heard.constLast() != text("resumedNotification last"))
                return false;
        return true;
    }, 30000));
    const QStringList everyone{text("pausedNotification state"), text("backupFailedNoRetryNotification to everyone"),
                               text("resumedNotification last")};
    // Uid 65534 hears its own settings and the three common ones, but not the plan of uid 1. Root
    // hears all five, and the connection that was never registered only the common three.
    EXPECT_EQ(listeners[0]->heard, QStringList{text("globalSettingsUpdatedNotification settings of 65534")} + everyone);
    EXPECT_EQ(listeners[1]->heard, (QStringList{text("backupFailedNoRetryNotification plan of uid 1"),
                                                text("globalSettingsUpdatedNotification settings of 65534")}
                                    + everyone));
    EXPECT_EQ(listeners[2]->heard, everyone);
}

// Notifications posted by several threads at once, as a restore's helpers do: every one is heard
// once, and those of one thread in the order it posted them, also when a call's answer comes
// between them.
TEST_F(TLDOServerTest, NotificationsPostedByManyThreadsAtOnceAllArriveEachThreadsInOrder)
{
    QDBusConnection listening = bus.connect(text("listener-many"));
    std::mutex mutex;
    std::map<QString, QList<int>> heard; // guarded by mutex: per thread, the numbers in arrival order
    int count = 0;                       // guarded by mutex
    // Declared after the mutex and the data its handler uses, so it is destroyed before them.
    platform::ipc::BusSignalSubscription subscription(
        listening, NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(), NSTolvaneIPC::daemonNotificationsInterface(),
        NSTolvaneIPC::daemonDN(), [&](const QDBusMessage &message) {
            const std::optional<QVariantMap> info = platform::ipc::decodeMap(message.arguments().value(0));
            std::lock_guard lock(mutex);
            ++count;
            if (info)
                heard[info->value(text("param1")).toString()] << info->value(text("param2")).toInt();
        });
    ASSERT_TRUE(subscription.isSubscribed());
    ASSERT_TRUE(testsupport::spinUntil([&] { return !subscription.currentOwner().isEmpty(); }, 30000));
    server->listeners().add(listening.baseService(), 0);

    constexpr int kThreads = 4;
    constexpr int kEach = 300;
    std::vector<std::thread> posters;
    // t is captured by value, since the loop goes on changing it while the threads run. It travels
    // as param1 and i as param2, which lets the handler sort the arrivals by thread.
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                server->postNotification({{text("selector"), text("restoringNotification:path:")},
                                          {text("param1"), QString::number(t)},
                                          {text("param2"), i}},
                                         TLNotificationAudience::user(0));
        });
    // Calls answered while the notifications go out.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(call(text("logLevel")).type(), QDBusMessage::ReplyMessage);
    for (std::thread &poster : posters)
        poster.join();
    // The predicate takes the lock itself, so the test's own lock may be taken only after this
    // wait. The wait ends at 4 * 300 = 1200 arrivals or more, and the exact count is checked
    // afterwards.
    ASSERT_TRUE(testsupport::spinUntil([&] {
        std::lock_guard lock(mutex);
        return count >= kThreads * kEach;
    }, 30000));
    std::lock_guard lock(mutex);
    EXPECT_EQ(count, kThreads * kEach);
    QList<int> inOrder;
    for (int i = 0; i < kEach; ++i)
        inOrder << i;
    // An undecodable message raises count but adds nothing to this map, so it would show up here
    // or as a gap in a thread's numbers.
    ASSERT_EQ(heard.size(), size_t(kThreads));
    // Each thread's list must be exactly 0 to 299; a lost, repeated or swapped notification makes
    // it differ.
    for (const auto &[thread, numbers] : heard)
        EXPECT_EQ(numbers, inOrder) << "thread " << thread.toStdString();
}

TEST_F(TLDOServerTest, IntrospectionDescribesTheCommandInterface)
{
    const QDBusMessage reply = client.call(QDBusMessage::createMethodCall(
        NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(), text("org.freedesktop.DBus.Introspectable"),
        text("Introspect")));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    const QString xml = reply.arguments().value(0).toString();
    EXPECT_TRUE(xml.contains(text("<interface name=\"com.hvkestrove.TLDaemonCommands\">")));
    EXPECT_TRUE(xml.contains(text("<interface name=\"com.hvkestrove.TLDaemonNotifications\">")));
    EXPECT_TRUE(xml.contains(text("<method name=\"queryGlobalSettings_\">")));
    const qsizetype commands = xml.indexOf(text("<interface name=\"com.hvkestrove.TLDaemonCommands\">"));
    // Cuts out the text from the command interface's opening tag up to its closing one, so that
    // methods of the other interfaces, such as Introspect, are not counted below.
    const QString commandInterface = xml.mid(commands, xml.indexOf(text("</interface>"), commands) - commands);
    // The counts are compared with the table of methods and not with fixed numbers, so a new
    // command needs no change here. The next check does the same for one-way commands and their
    // NoReply annotation.
    EXPECT_EQ(commandInterface.count(text("<method name=")), TLDaemonCommands::methods().size());
    EXPECT_EQ(commandInterface.count(text("org.freedesktop.DBus.Method.NoReply")),
              std::count_if(TLDaemonCommands::methods().cbegin(), TLDaemonCommands::methods().cend(),
                            [](const TLDaemonCommands::Method &m) { return m.isOneWay(); }));
}

} // namespace
