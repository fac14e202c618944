#include "engine/model/commands/TLDaemonCommandsClient.h"

#include "engine/model/base/TLException.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "engine/model/notifications/TLDaemonNotificationsSubscription.h"
#include "platform/ipc/BusCodec.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <QEventLoop>
#include <QHash>
#include <QPoint>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// One call as the stand-in daemon saw it: arguments decoded as the daemon decodes them.
struct SeenCall {
    QString member;
    QString signature;
    // An argument the codec could not read stands here as the text "undecodable: " plus the
    // codec's message, so a comparison fails with the reason in its output.
    QVariantList arguments;
    bool replyRequired = true;
    // Taken from message.service(), which for a received call is the caller's unique bus name;
    // comparable with the caller's QDBusConnection::baseService().
    QString sender;
    bool interactiveAuthorization = false; // the bus's ALLOW_INTERACTIVE_AUTHORIZATION flag
};

// What the stand-in answers to a member: reply arguments, or an error.
struct ScriptedAnswer {
    QVariantList arguments;
    // A non-empty name makes the answer an error and the arguments are then ignored. With all
    // three fields empty the answer is a reply without arguments.
    QString errorName;
    QString errorMessage;
};

// The daemon's bus object played by the test: it records every call to the commands interface
// and answers from a script, or with a value of the method's result signature.
class StandInDaemon {
public:
    enum class Takeover { Never, Replace };

    // Only notes where the bus is; nothing touches the bus before start().
    explicit StandInDaemon(const testsupport::PrivateBus &bus, Takeover takeover = Takeover::Never)
        : _address(bus.address()), _takeover(takeover)
    {
    }
    // The thread uses this object's members through its captured this, so it must have ended
    // before they are destroyed.
    ~StandInDaemon() { leave(); }
    StandInDaemon(const StandInDaemon &) = delete;
    StandInDaemon &operator=(const StandInDaemon &) = delete;

    // Connects on a thread of its own, exports the object and takes the name; answers whether all
    // of that worked.
    bool start()
    {
        static std::atomic<int> counter{0};
        _connectionName = QStringLiteral("stand-in-daemon-%1").arg(++counter);
        _thread.reset(QThread::create([this] { run(); }));
        _thread->start();
        std::unique_lock lock(_mutex);
        // The predicate covers both orders: if run() has reported before this thread gets here,
        // the wait returns at once instead of missing the notification.
        _changed.wait(lock, [this] { return _started.has_value(); });
        return *_started;
    }

    // Gives the name back and leaves the bus.
    void leave()
    {
        // Makes a second call harmless: tests call leave() themselves and the destructor calls it
        // again.
        if (!_thread)
            return;
        _thread->quit();
        // Joining means run() has unregistered the object and let go of the connection by the time
        // leave() returns. The recorded calls and the unique name stay readable afterwards.
        _thread->wait();
        _thread.reset();
    }

    QString uniqueName() const
    {
        std::lock_guard lock(_mutex);
        return _uniqueName;
    }
    QList<SeenCall> calls() const
    {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    QStringList members() const
    {
        QStringList names;
        // Takes no lock of its own because calls() does; std::mutex is not recursive, so holding
        // it here as well would deadlock.
        for (const SeenCall &seen : calls())
            names << seen.member;
        return names;
    }
    void script(const QString &member, ScriptedAnswer answer)
    {
        std::lock_guard lock(_mutex);
        // Replaces any earlier script for the member and stays in force for each later call of it,
        // until the next script() for that member.
        _script.insert(member, std::move(answer));
    }

private:
    // Receives the raw messages sent to the daemon's object path, so that signature and flags can
    // be recorded as they arrived. It is a local of run(), which leave() joins, so the reference
    // to its owner stays valid for its whole life.
    class BusObject final : public QDBusVirtualObject {
    public:
        explicit BusObject(StandInDaemon &owner) : _owner(owner) {}
        QString introspect(const QString &) const override { return QString(); }
        // Returning false leaves a message to QtDBus and out of the record: anything that is not a
        // method call on the commands interface. Returning true takes responsibility for the
        // reply, which handle() sends or deliberately omits.
        bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
        {
            if (message.type() != QDBusMessage::MethodCallMessage
                || message.interface() != NSTolvaneIPC::daemonCommandsInterface())
                return false;
            _owner.handle(message, connection);
            return true;
        }

    private:
        StandInDaemon &_owner;
    };

    void run()
    {
        QDBusConnection connection = QDBusConnection::connectToBus(_address, _connectionName);
        // Made on this thread so that it belongs to it and its calls are delivered here. It must
        // stay alive until unregisterObject() below.
        BusObject object(*this);
        bool ok = connection.isConnected()
                  && connection.registerVirtualObject(NSTolvaneIPC::daemonObjectPath(), &object,
                                                      QDBusConnection::SingleNode);
        if (ok) {
            const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
                connection.interface()->registerService(NSTolvaneIPC::daemonBusName(),
                                                        _takeover == Takeover::Replace
                                                            ? QDBusConnectionInterface::ReplaceExistingService
                                                            : QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::AllowReplacement);
            // Only outright ownership counts. With DontQueueService and a name already taken, the
            // valid reply says the service was not registered, and start() answers false.
            ok = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
        }
        {
            // Notified under the lock: once start() has returned, the object may be destroyed.
            std::lock_guard lock(_mutex);
            // Set on failure too: start() waits for a value to be present, not for true, and would
            // otherwise wait for ever.
            _started = ok;
            _uniqueName = connection.baseService();
            _changed.notify_all();
        }
        // After a failed start the loop is skipped and the thread goes straight to the clean-up,
        // so leave() finds it finished or about to finish.
        if (ok) {
            // Calls arrive as events on this thread; leave() ends the loop (even before it runs).
            QEventLoop loop;
            loop.exec();
        }
        connection.unregisterObject(NSTolvaneIPC::daemonObjectPath());
        // A QDBusConnection object holds a reference to the connection. The local one is dropped
        // first, so that disconnectFromBus() can release the last one and really close it, which
        // makes the bus give up the name.
        connection = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(_connectionName);
    }

    void handle(const QDBusMessage &message, const QDBusConnection &connection)
    {
        SeenCall seen{message.member(), message.signature(), {}, message.isReplyRequired(), message.service(),
                      message.isInteractiveAuthorizationAllowed()};
        const QString signature = message.signature();
        for (const QVariant &argument : message.arguments()) {
            QString error;
            // Maps travel as message arguments (a{sv}), read as maps; everything else as values.
            const bool isMap = argument.userType() == qMetaTypeId<QDBusArgument>()
                               && argument.value<QDBusArgument>().currentSignature() == QLatin1String("a{sv}");
            // The split matters for a top-level map with a "$date" key: read as a map it stays
            // one, which is why the snapshot date in the first test arrives as {"$date": 100.0}
            // and not as a QDateTime.
            std::optional<QVariant> value;
            if (isMap) {
                if (auto map = platform::ipc::decodeMap(argument, &error))
                    value = QVariant(*map);
            } else {
                value = platform::ipc::decodeValue(argument, &error);
            }
            seen.arguments << (value ? *value : QVariant(QStringLiteral("undecodable: ") + error));
        }
        // Worked out first and then overridden by a script if there is one, so tests need to
        // script only the members whose answer they care about.
        ScriptedAnswer answer = defaultAnswer(message.member());
        {
            std::lock_guard lock(_mutex);
            _calls << seen;
            if (_script.contains(message.member()))
                answer = _script.value(message.member());
        }
        // The sender asked for no reply, so none goes out, not even a scripted error. The call has
        // already been recorded at this point.
        if (!message.isReplyRequired())
            return;
        if (!answer.errorName.isEmpty()) {
            connection.send(message.createErrorReply(answer.errorName, answer.errorMessage));
            return;
        }
        // Each entry of the scripted list becomes one reply argument, so it must be a value the
        // codec can encode. Maps go through encodeMap() to travel as a{sv}, mirroring the way
        // arguments were read above.
        QVariantList encoded;
        for (const QVariant &value : answer.arguments) {
            if (value.typeId() == QMetaType::QVariantMap)
                encoded << QVariant(*platform::ipc::encodeMap(value.toMap()));
            else
                encoded << *platform::ipc::encodeValue(value);
        }
        connection.send(message.createReply(encoded));
    }

    // Builds an answer that fits the protocol table, so that a client call to an unscripted member
    // succeeds: an error for a member the table lacks, no arguments for a one-way method,
    // otherwise a zero, false or empty value of the result type.
    static ScriptedAnswer defaultAnswer(const QString &member)
    {
        const TLDaemonCommands::Method *method = TLDaemonCommands::methodForMember(member);
        if (!method)
            return {{}, QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member};
        if (method->isOneWay())
            return {}; // an empty reply, to a caller that waits for one
        // The C++ type of each value decides the signature it is sent with, hence 0u for u but 0
        // for i; the client refuses an answer of another signature. A result signature without an
        // entry here would yield an invalid QVariant, so a new one in the table needs its line.
        static const QHash<QString, QVariant> byResult = {
            {QStringLiteral("b"), QVariant(false)},          {QStringLiteral("u"), QVariant(0u)},
            {QStringLiteral("t"), QVariant(qulonglong(0))}, {QStringLiteral("i"), QVariant(0)},
            {QStringLiteral("s"), QVariant(QString())},      {QStringLiteral("av"), QVariant(QVariantList())},
            {QStringLiteral("a{sv}"), QVariant(QVariantMap())},
        };
        return {{byResult.value(QString(method->result))}, {}, {}};
    }

    const QString _address;
    const Takeover _takeover;
    // Written by start() before the thread exists and not changed afterwards, so run() reads it
    // without the lock.
    QString _connectionName;
    // Touched only by start() and leave(), which belong to the test's thread; empty before start()
    // and after leave().
    std::unique_ptr<QThread> _thread;
    // Mutable because the const readers lock it too.
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    // Empty until run() has tried to take the name, then whether that worked; this is the
    // condition start() waits on.
    std::optional<bool> _started;               // guarded by _mutex
    QString _uniqueName;                        // guarded by _mutex
    QList<SeenCall> _calls;                     // guarded by _mutex
    QHash<QString, ScriptedAnswer> _script;     // guarded by _mutex
};

// Throws for a member missing from the table, so a misspelt name in a test fails that test instead
// of dereferencing null.
const TLDaemonCommands::Method &methodNamed(const QString &member)
{
    const TLDaemonCommands::Method *method = TLDaemonCommands::methodForMember(member);
    if (!method)
        throw std::logic_error("no such method in the table");
    return *method;
}

// Dates are counted from 2001-01-01 00:00 UTC, the same origin as the number in a tagged "$date"
// map: utcDate(100) is 00:01:40 on that day and travels as 100.0.
QDateTime utcDate(qint64 secondsSince2001)
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addSecs(secondsSince2001);
}

class TLDaemonCommandsClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The client's died and returned callbacks arrive through an event loop on this thread,
        // and Qt's event loops need the application object.
        testsupport::coreApplication();
        ASSERT_TRUE(bus.isRunning());
    }

    // Waits until the stand-in has seen `count` calls.
    bool waitForCalls(const StandInDaemon &daemon, qsizetype count)
    {
        return testsupport::spinUntil([&] { return daemon.calls().size() >= count; }, 10000);
    }

    testsupport::PrivateBus bus;
};

TEST_F(TLDaemonCommandsClientTest, EveryArgumentKindReachesTheDaemonWithTheMethodsExactSignature)
{
    StandInDaemon daemon(bus);
    ASSERT_TRUE(daemon.start());
    TLDaemonCommandsClient client(bus.connect(QStringLiteral("client")));
    // True straight after construction, before this thread has processed events: the client learns
    // of an owner that was there first without waiting for an owner change.
    EXPECT_TRUE(client.isDaemonPresent());
    EXPECT_EQ(client.daemonOwner(), daemon.uniqueName());

    // Holds a date and a mixed list inside the map, to check nested values. A nested date comes
    // back as a QDateTime, unlike the top-level snapshot date, so this map is expected to arrive
    // unchanged.
    const QVariantMap planInfo{{QStringLiteral("$class"), QStringLiteral("TLBackupPlanInfo")},
                               {QStringLiteral("name"), QStringLiteral("Documents")},
                               {QStringLiteral("created"), utcDate(3600)},
                               {QStringLiteral("excluded"), QVariantList{QStringLiteral("/tmp"), 7}}};
    const QVariantMap filter{{QStringLiteral("$class"), QStringLiteral("TLGroupFilter")},
                             {QStringLiteral("filters"), QVariantList{}}};
    struct Row {
        QString member;
        QVariantList arguments;
        // Differs from `arguments` only where the type changes on the way: a QDateTime becomes its
        // tagged map and a QStringList becomes a QVariantList.
        QVariantList arrived; // as the daemon decodes them
    };
    // The literal suffixes are part of the test, since the client compares Qt types exactly: 501u
    // fits u, while a plain 501 would be refused as an int.
    const QList<Row> rows = {
        {QStringLiteral("isPaused_"), {QStringLiteral("plan-1")}, {QStringLiteral("plan-1")}},
        {QStringLiteral("queryGlobalSettings_"), {501u}, {501u}},
        {QStringLiteral("enableThrottling_"), {true}, {true}},
        {QStringLiteral("setLogLevel_"), {-2}, {-2}},
        {QStringLiteral("modifyBackupPlan_changeSettings_"), {planInfo, false}, {planInfo, false}},
        // An empty map and list keep their signatures; a path list may be a QStringList; a
        // snapshot date may be a QDateTime, which travels as its tagged map.
        {QStringLiteral("recursiveRestore_fromPath_toPath_forBackupPlan_andFilter_snapshotDate_options_dontRestore_otherVersionFiles_"),
         {QStringLiteral("request-1"), QStringLiteral("/home/a"), QStringLiteral("/tmp/out"), QStringLiteral("plan-1"),
          QVariantMap(), utcDate(100), 3u, QVariantList(), QVariantMap{{QStringLiteral("/home/a/f"), QStringLiteral("v9")}}},
         {QStringLiteral("request-1"), QStringLiteral("/home/a"), QStringLiteral("/tmp/out"), QStringLiteral("plan-1"),
          QVariantMap(), QVariantMap{{QStringLiteral("$date"), 100.0}}, 3u, QVariantList(),
          QVariantMap{{QStringLiteral("/home/a/f"), QStringLiteral("v9")}}}},
        {QStringLiteral("restoreLastVersionOfFiles_fromPaths_srcUser_toUser_uid_gid_forBackupPlan_"),
         {QStringLiteral("request-2"), QStringList{QStringLiteral("/a"), QStringLiteral("/b")}, QStringLiteral("ann"),
          QStringLiteral("bob"), 1001u, 100u, QStringLiteral("plan-2")},
         {QStringLiteral("request-2"), QVariantList{QStringLiteral("/a"), QStringLiteral("/b")}, QStringLiteral("ann"),
          QStringLiteral("bob"), 1001u, 100u, QStringLiteral("plan-2")}},
        {QStringLiteral("directoriesFromDirectory_forBackupPlan_andFilter_options_"),
         {QStringLiteral("/"), QStringLiteral("plan-1"), filter, 0u}, {QStringLiteral("/"), QStringLiteral("plan-1"), filter, 0u}},
        {QStringLiteral("registerDevice_forBackupPlan_"), {QVariantMap(), QVariantMap()}, {QVariantMap(), QVariantMap()}},
        {QStringLiteral("isInitializationDone"), {}, {}},
    };

    for (const Row &row : rows) {
        SCOPED_TRACE(row.member.toStdString());
        const TLDaemonCommands::Method &method = methodNamed(row.member);
        // The record grows across rows, so the count before the call is the index of this row's
        // entry: for the third row it is 2, the wait is for 3 calls, and at(2) is read.
        const qsizetype before = daemon.calls().size();
        const TLDaemonCommandsClient::CallResult result = client.call(method, row.arguments);
        EXPECT_FALSE(result.isError()) << result.errorName().toStdString() << ": " << result.errorMessage().toStdString();
        ASSERT_TRUE(waitForCalls(daemon, before + 1));
        const SeenCall seen = daemon.calls().at(before);
        EXPECT_EQ(seen.member, row.member);
        EXPECT_EQ(seen.signature, method.inSignature());
        EXPECT_EQ(seen.arguments, row.arrived);
        // Control methods wait for the daemon's answer: polkit may refuse them.
        EXPECT_EQ(seen.replyRequired, !method.isOneWay() || method.access == TLDaemonCommands::Access::Control);
        // Holds for control methods as well: they wait for the daemon, but the empty reply still
        // leaves no value.
        if (method.isOneWay()) {
            EXPECT_FALSE(result.value().isValid());
        }
    }
    // callMember() finds the method by its bus name.
    EXPECT_FALSE(client.callMember(QStringLiteral("isPaused"), {}).isError());
    // The ten rows made one call each, so this is the eleventh.
    ASSERT_TRUE(waitForCalls(daemon, rows.size() + 1));
    EXPECT_EQ(daemon.calls().last().member, QStringLiteral("isPaused"));
}

TEST_F(TLDaemonCommandsClientTest, AnswersOfEverySignatureDecodeAndErrorsComeBackByName)
{
    StandInDaemon daemon(bus);
    ASSERT_TRUE(daemon.start());
    TLDaemonCommandsClient client(bus.connect(QStringLiteral("client")));

    const QVariantMap plan{{QStringLiteral("$class"), QStringLiteral("TLBackupPlanInfo")},
                           {QStringLiteral("lastBackup"), utcDate(86400)},
                           {QStringLiteral("size"), qulonglong(1) << 40}};
    struct Row {
        QString member;
        QVariantList arguments;
        QVariant answer;
    };
    // Numbers are chosen to show a narrowed or re-signed type: 4000000000 does not fit a signed
    // 32-bit int, 1 << 50 does not fit 32 bits at all, and -3 needs a signed one.
    const QList<Row> rows = {
        {QStringLiteral("isPaused"), {}, true},
        {QStringLiteral("getTotalTipNotDeletedCount_"), {QStringLiteral("plan-1")}, 4000000000u},
        {QStringLiteral("getTotalTipNotDeletedSpace_"), {QStringLiteral("plan-1")}, qulonglong(1) << 50},
        {QStringLiteral("logLevel"), {}, -3},
        {QStringLiteral("logFilePath"), {}, QStringLiteral("/var/log/Tolvaned.log")},
        {QStringLiteral("registeredBackupPlans"), {}, QVariantList{plan, QStringLiteral("x"), utcDate(5)}},
        {QStringLiteral("registeredBackupPlans"), {}, QVariantList()},
        {QStringLiteral("allBackupPlanProperties"), {}, QVariantMap{{QStringLiteral("plan-1"), plan}}},
        // A map answer is a map even when it looks like a tagged date.
        {QStringLiteral("queryFailedTransfers_"), {QStringLiteral("plan-1")}, QVariantMap{{QStringLiteral("$date"), 1.5}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.member.toStdString());
        // The answer is wrapped in a list of one, so a QVariantList answer is sent as a single av
        // argument and not spread over several. The second registeredBackupPlans row replaces the
        // script of the first.
        daemon.script(row.member, {{row.answer}, {}, {}});
        const TLDaemonCommandsClient::CallResult result = client.callMember(row.member, row.arguments);
        ASSERT_FALSE(result.isError()) << result.errorName().toStdString() << ": " << result.errorMessage().toStdString();
        // Checked apart from the value because QVariant's comparison converts between numeric
        // types: an int 0 and a uint 0 compare equal.
        EXPECT_EQ(result.value().typeId(), row.answer.typeId());
        EXPECT_EQ(result.value(), row.answer);
    }

    // The daemon's error answer: name and message, not a transport failure.
    daemon.script(QStringLiteral("backupPlanInfoForId_"),
                  {{}, QString(TLDaemonCommands::kUnknownBackupPlanError), QStringLiteral("No plan plan-9")});
    const TLDaemonCommandsClient::CallResult refused =
        client.callMember(QStringLiteral("backupPlanInfoForId_"), {QStringLiteral("plan-9")});
    ASSERT_TRUE(refused.isError());
    EXPECT_EQ(refused.errorName(), TLDaemonCommands::kUnknownBackupPlanError);
    EXPECT_EQ(refused.errorMessage(), QStringLiteral("No plan plan-9"));
    EXPECT_FALSE(refused.value().isValid());
    // The daemon was reached and spoke, so raising on transport errors must let this result pass
    // for the caller to inspect.
    EXPECT_FALSE(refused.isTransportError());
    EXPECT_NO_THROW(refused.raiseIfTransportError());

    // An answer of another signature than the table's is not taken.
    daemon.script(QStringLiteral("isThrottling"), {{QStringLiteral("yes")}, {}, {}});
    const TLDaemonCommandsClient::CallResult odd = client.callMember(QStringLiteral("isThrottling"), {});
    EXPECT_EQ(odd.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature"));
    EXPECT_FALSE(odd.isTransportError());
}

TEST_F(TLDaemonCommandsClientTest, AOneWayCallIsSentWithoutWaitingForAnAnswer)
{
    StandInDaemon daemon(bus);
    ASSERT_TRUE(daemon.start());
    TLDaemonCommandsClient client(bus.connect(QStringLiteral("client")));

    // The stand-in never answers a call that asks for no reply: a client waiting for one would
    // get NoReply instead of this empty answer.
    const TLDaemonCommandsClient::CallResult result = client.callMember(QStringLiteral("pause_"), {QStringLiteral("plan-1")});
    EXPECT_FALSE(result.isError()) << result.errorName().toStdString();
    EXPECT_FALSE(result.value().isValid());
    // The client came back without hearing from the daemon, so the call may still be on its way.
    ASSERT_TRUE(waitForCalls(daemon, 1));
    const SeenCall seen = daemon.calls().first();
    EXPECT_EQ(seen.member, QStringLiteral("pause_"));
    EXPECT_FALSE(seen.replyRequired);
    EXPECT_EQ(seen.arguments, (QVariantList{QStringLiteral("plan-1")}));
}

TEST_F(TLDaemonCommandsClientTest, ArgumentsThatDoNotFitAreRefusedBeforeAnythingIsSent)
{
    StandInDaemon daemon(bus);
    ASSERT_TRUE(daemon.start());
    TLDaemonCommandsClient client(bus.connect(QStringLiteral("client")));

    struct Row {
        QString member;
        QVariantList arguments;
    };
    // Each row breaks one rule. No conversion is tried, even where Qt could do it, as from int to
    // uint or bool. In the string row the explicit length of 5 keeps the embedded NUL, which a
    // plain literal conversion would stop at.
    const QList<Row> rows = {
        {QStringLiteral("isPaused_"), {}},                                                    // too few
        {QStringLiteral("isPaused"), {QStringLiteral("plan-1")}},                            // too many
        {QStringLiteral("isPaused_"), {QVariant()}},                                         // nothing for s
        {QStringLiteral("isPaused_"), {QByteArray("plan-1")}},                               // bytes for s
        {QStringLiteral("isPaused_"), {QString::fromUtf16(u"pl\0an", 5)}},                        // a string libdbus cuts
        {QStringLiteral("queryGlobalSettings_"), {501}},                                     // int for u
        {QStringLiteral("enableThrottling_"), {1}},                                          // int for b
        {QStringLiteral("setLogLevel_"), {2u}},                                              // uint for i
        {QStringLiteral("addBackupPlan_"), {QVariantList()}},                                // list for a{sv}
        {QStringLiteral("addBackupPlan_"), {QVariantMap{{QStringLiteral("k"), QVariant::fromValue(QPoint(1, 2))}}}},
        {QStringLiteral("restoreLastVersionOfFiles_fromPaths_toPath_forBackupPlan_"),
         {QStringLiteral("r"), QVariantMap(), QStringLiteral("/t"), QStringLiteral("p")}},   // map for av
        {QStringLiteral("addBackupPlan_"), {utcDate(1)}},                                    // a date is only a snapshot date
        {QStringLiteral("noSuchMethod"), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.member.toStdString());
        const TLDaemonCommandsClient::CallResult result = client.callMember(row.member, row.arguments);
        ASSERT_TRUE(result.isError());
        // The table lookup comes before the argument check, so an unknown member is reported as
        // such; the other rows name real methods and fail on their arguments.
        EXPECT_EQ(result.errorName(), row.member == QStringLiteral("noSuchMethod")
                                          ? QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod")
                                          : QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        EXPECT_FALSE(result.errorMessage().isEmpty());
        EXPECT_FALSE(result.isTransportError());
    }
    // Also covers leaving out the error pointer, which may be null: the refusal then shows only as
    // an empty optional.
    EXPECT_FALSE(TLDaemonCommandsClient::encodeArguments(methodNamed(QStringLiteral("isPaused_")), {5}));

    // A call that answers comes after everything sent before it: the stand-in saw only that.
    EXPECT_FALSE(client.callMember(QStringLiteral("isInitializationDone"), {}).isError());
    EXPECT_EQ(daemon.members(), QStringList{QStringLiteral("isInitializationDone")});
}

TEST_F(TLDaemonCommandsClientTest, TellsWhenTheDaemonDiesAndReturns)
{
    // Declared before the client, whose callbacks write to it by reference, so it is destroyed
    // after the client. It needs no lock, as the callbacks run on this thread.
    QStringList events;
    TLDaemonCommandsClient client(bus.connect(QStringLiteral("client")), [&] { events << QStringLiteral("died"); },
                                  [&] { events << QStringLiteral("returned"); });
    EXPECT_FALSE(client.isDaemonPresent());
    auto waitForEvents = [&](qsizetype count) {
        return testsupport::spinUntil([&] { return events.size() >= count; }, 10000);
    };

    auto first = std::make_unique<StandInDaemon>(bus);
    ASSERT_TRUE(first->start());
    ASSERT_TRUE(waitForEvents(1));
    EXPECT_TRUE(client.isDaemonPresent());
    EXPECT_EQ(client.daemonOwner(), first->uniqueName());

    first->leave();
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_FALSE(client.isDaemonPresent());

    StandInDaemon second(bus);
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(client.daemonOwner(), second.uniqueName());

    // A new daemon that takes the name over at once: died, then returned.
    StandInDaemon third(bus, StandInDaemon::Takeover::Replace);
    ASSERT_TRUE(third.start());
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_EQ(client.daemonOwner(), third.uniqueName());
    EXPECT_EQ(events, (QStringList{QStringLiteral("returned"), QStringLiteral("died"), QStringLiteral("returned"),
                                   QStringLiteral("died"), QStringLiteral("returned")}));

    // Calls go to the owner of the name.
    EXPECT_FALSE(client.callMember(QStringLiteral("logLevel"), {}).isError());
    EXPECT_EQ(third.members(), QStringList{QStringLiteral("logLevel")});
    // The second is still connected to the bus but no longer owns the name, so an empty record
    // shows that calls follow the name and not an owner remembered from before.
    EXPECT_TRUE(second.calls().isEmpty());
}

TEST_F(TLDaemonCommandsClientTest, WithoutADaemonACallIsATransportErrorThatRaises)
{
    TLDaemonCommandsClient client(bus.connect(QStringLiteral("client")));
    ASSERT_FALSE(client.isDaemonPresent());

    const TLDaemonCommandsClient::CallResult result = client.callMember(QStringLiteral("isPaused"), {});
    ASSERT_TRUE(result.isError());
    // Either name may come from the bus for a name without an owner; the client counts both as
    // transport errors.
    EXPECT_TRUE(result.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")
                || result.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
        << result.errorName().toStdString();
    EXPECT_TRUE(result.isTransportError());
    // Caught by hand instead of with EXPECT_THROW, to look at the exception's name and reason as
    // well as its type.
    try {
        result.raiseIfTransportError();
        ADD_FAILURE() << "no exception raised";
    } catch (const TLException &exception) {
        EXPECT_EQ(exception.name(), kTLDaemonCommandsClientException);
        EXPECT_TRUE(exception.reason().contains(result.errorName()));
    }

    // A connection that is not connected reports it for both kinds of call.
    TLDaemonCommandsClient offline(QDBusConnection(QStringLiteral("never-connected")));
    for (const QString &member : {QStringLiteral("isPaused"), QStringLiteral("pause")}) {
        SCOPED_TRACE(member.toStdString());
        const TLDaemonCommandsClient::CallResult lost = offline.callMember(member, {});
        EXPECT_EQ(lost.errorName(), QStringLiteral("org.freedesktop.DBus.Error.Disconnected"));
        EXPECT_THROW(lost.raiseIfTransportError(), TLException);
    }
}

// pause, resume and enableThrottling: act on every user's backups; polkit may ask the person for a
// password, and may refuse. The client lets it ask and waits, so a refusal is an answer, not "done".
TEST_F(TLDaemonCommandsClientTest, ControlMethodsLetPolkitAskAndHearARefusalAsAnError)
{
    StandInDaemon daemon(bus);
    ASSERT_TRUE(daemon.start());
    TLDaemonCommandsClient client(bus.connect(QStringLiteral("client")));
    const QString refused = QStringLiteral("acts on every user's backups: authorisation was refused");
    const struct {
        QString member;
        QVariantList arguments;
    } controls[] = {{QStringLiteral("pause"), {}}, {QStringLiteral("resume"), {}}, {QStringLiteral("enableThrottling_"), {false}}};
    for (const auto &control : controls) {
        SCOPED_TRACE(control.member.toStdString());
        const TLDaemonCommands::Method &method = methodNamed(control.member);
        ASSERT_EQ(method.access, TLDaemonCommands::Access::Control);

        daemon.script(control.member, {{}, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), control.member + u' ' + refused});
        const qsizetype before = daemon.calls().size();
        const TLDaemonCommandsClient::CallResult denied = client.call(method, control.arguments);
        ASSERT_EQ(daemon.calls().size(), before + 1);
        EXPECT_TRUE(daemon.calls().last().replyRequired);
        EXPECT_TRUE(daemon.calls().last().interactiveAuthorization);
        ASSERT_TRUE(denied.isError());
        EXPECT_TRUE(denied.isAccessDenied());
        EXPECT_EQ(denied.errorMessage(), control.member + u' ' + refused);
        EXPECT_FALSE(denied.value().isValid());
        // Not a lost daemon: a caller that raises on transport errors goes on.
        EXPECT_FALSE(denied.isTransportError());
        EXPECT_NO_THROW(denied.raiseIfTransportError());

        daemon.script(control.member, {});
        const TLDaemonCommandsClient::CallResult done = client.call(method, control.arguments);
        EXPECT_FALSE(done.isError()) << done.errorName().toStdString();
        EXPECT_FALSE(done.isAccessDenied());
    }

    // A one-way method of the caller's own plan is still sent without waiting or asking.
    daemon.script(QStringLiteral("pause_"), {{}, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), refused});
    EXPECT_FALSE(client.callMember(QStringLiteral("pause_"), {QStringLiteral("plan-1")}).isError());
    // Three control methods called twice each, refused and then done, make 6; this call is the
    // seventh.
    ASSERT_TRUE(waitForCalls(daemon, 7));
    EXPECT_FALSE(daemon.calls().last().replyRequired);
    EXPECT_FALSE(daemon.calls().last().interactiveAuthorization);
}

TEST_F(TLDaemonCommandsClientTest, ANotificationSubscriptionAsksEachNewDaemonWhetherItsStartUpIsDone)
{
    auto first = std::make_unique<StandInDaemon>(bus);
    ASSERT_TRUE(first->start());
    const QDBusConnection connection = bus.connect(QStringLiteral("listener"));
    TLDaemonNotificationsDispatcher dispatcher(TLDaemonNotificationsDispatcher::inlineExecutor());
    // Outlives the subscription declared after it, whose callback appends here.
    QStringList owners;
    TLDaemonNotificationsSubscription subscription(dispatcher, connection,
                                                   [&](const QString &, const QString &newOwner) { owners << newOwner; });
    // The test itself calls nothing: the question comes from the subscription, here for a daemon
    // that was already running when it was made.
    ASSERT_TRUE(waitForCalls(*first, 1));
    EXPECT_EQ(first->members(), QStringList{QStringLiteral("isInitializationDone")});
    // Shows that the question went out on the connection handed to the subscription, not on
    // another one.
    EXPECT_EQ(first->calls().first().sender, connection.baseService());

    first->leave();
    StandInDaemon second(bus);
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(waitForCalls(second, 1));
    EXPECT_EQ(second.members(), QStringList{QStringLiteral("isInitializationDone")});
    EXPECT_EQ(second.calls().first().sender, connection.baseService());
    // The owner callback still hears of both changes.
    ASSERT_TRUE(testsupport::spinUntil([&] { return owners.size() >= 2; }, 10000));
    // The empty string is the first daemon leaving, the second entry its successor. The daemon
    // already present at the start is not reported as a change.
    EXPECT_EQ(owners, (QStringList{QString(), second.uniqueName()}));
}

} // namespace
