// The daemon's authorities on a real dbus-daemon: polkit's side is a stand-in authority object
// under polkit's name (no polkit daemon runs here), the bus and the callers are real.
#include "platform/ipc/BusAuthority.h"

#include "platform/ipc/BusPeerCredentials.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/Fixtures.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/StandInPolkit.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <mutex>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

using platform::ipc::BusAuthority;
using platform::ipc::BusPeerCredentials;
using platform::ipc::FixedBusAuthority;
using platform::ipc::PolkitBusAuthority;

namespace {

QString authorityService() { return QStringLiteral("org.freedesktop.PolicyKit1"); }
QString authorityPath() { return QStringLiteral("/org/freedesktop/PolicyKit1/Authority"); }
QString controlAction() { return QStringLiteral("com.hvkestrove.daemon.control"); }

using testsupport::AuthorityRequest;
using testsupport::authorityDetails;
using testsupport::authorityResult;
using testsupport::grantOrDeny;
using testsupport::StandInAuthority;

class BusAuthorityTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        daemon = bus.connect(QStringLiteral("daemon"));
        ASSERT_TRUE(daemon.isConnected());
    }
    void TearDown() override
    {
        if (standIn)
            authorityConnection.unregisterObject(authorityPath());
        if (authorityThread.isRunning()) {
            authorityThread.quit();
            authorityThread.wait();
        }
    }

    // Puts a stand-in authority answering with `answer` under polkit's name.
    StandInAuthority &startAuthority(StandInAuthority::Answer answer)
    {
        standIn = std::make_unique<StandInAuthority>(std::move(answer));
        // Calls to the object are handled on the thread it belongs to, so it moves before it is
        // registered on the bus.
        standIn->moveToThread(&authorityThread);
        // Started after the stand-in is made, so its thread sees it whole (ThreadSanitizer cannot
        // see the ordering Qt's own event queue gives).
        authorityThread.start();
        // The object is registered before the name is taken, so whoever finds the name's owner
        // also finds the authority object behind it.
        authorityConnection = bus.connect(QStringLiteral("authority"));
        EXPECT_TRUE(authorityConnection.registerVirtualObject(authorityPath(), standIn.get()));
        EXPECT_TRUE(authorityConnection.registerService(authorityService()))
            << qPrintable(authorityConnection.lastError().message());
        return *standIn;
    }
    // A caller's unique name, of a connection that stays until the test ends.
    QString caller(const QString &connectionName) { return bus.connect(connectionName).baseService(); }

    testsupport::PrivateBus bus;
    // A placeholder that is not connected; SetUp replaces it. authorityConnection below stays such
    // a placeholder until startAuthority runs.
    QDBusConnection daemon{QString()};
    QDBusConnection authorityConnection{QString()};
    QThread authorityThread;
    std::unique_ptr<StandInAuthority> standIn;
};

// Asks about five caller and action pairs, then checks the requests the authority recorded, so
// both the answers and the exact question sent to polkit are pinned.
TEST_F(BusAuthorityTest, PolkitAnswersWhatTheAuthoritySaysAboutTheCallerWithoutInteraction)
{
    const QString alice = caller(QStringLiteral("alice"));
    const QString bob = caller(QStringLiteral("bob"));
    // (is_authorized, is_challenge) per action; only alice gets the control action.
    StandInAuthority &authority = startAuthority([alice](const QDBusMessage &call, const AuthorityRequest &request) {
        // Decides by the name in the request's subject, so the answer is right only if the daemon
        // passed on the caller's name and not its own.
        if (request.actionId == controlAction())
            return grantOrDeny(call, request.subject.value(QStringLiteral("name")).toString() == alice);
        if (request.actionId == QLatin1StringView("com.hvkestrove.test.granted"))
            return grantOrDeny(call, true);
        // Not authorized but challengeable: polkit would grant after a password. Without
        // interaction this must count as a refusal.
        if (request.actionId == QLatin1StringView("com.hvkestrove.test.challenge"))
            return grantOrDeny(call, false, true);
        return grantOrDeny(call, false);
    });
    PolkitBusAuthority polkit(daemon);

    const struct {
        QString caller;
        QString action;
        bool authorized;
    } rows[] = {
        {alice, controlAction(), true},
        {bob, controlAction(), false},
        {bob, QStringLiteral("com.hvkestrove.test.granted"), true},
        {alice, QStringLiteral("com.hvkestrove.test.challenge"), false},
        {alice, QStringLiteral("com.hvkestrove.test.denied"), false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(qPrintable(row.caller + u' ' + row.action));
        EXPECT_EQ(polkit.isAuthorized(row.caller, row.action), row.authorized);
    }

    const std::vector<AuthorityRequest> requests = authority.requests();
    // One request per row, in row order. The check must stop the test on a mismatch, since the
    // loop below indexes rows by request number; it also shows that no answer came from a cache.
    ASSERT_EQ(requests.size(), std::size(rows));
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        const AuthorityRequest &request = requests[i];
        // In order: the subject structure (kind and details), the action, the details map, the
        // flags and the cancellation id.
        EXPECT_EQ(request.signature, QStringLiteral("(sa{sv})sa{ss}us"));
        EXPECT_EQ(request.subjectKind, QStringLiteral("system-bus-name"));
        EXPECT_EQ(request.subject, (QVariantMap{{QStringLiteral("name"), rows[i].caller}}));
        EXPECT_EQ(request.actionId, rows[i].action);
        EXPECT_TRUE(request.details.isEmpty());
        EXPECT_EQ(request.flags, 0u) << "unless the caller allows it, polkit must not ask the caller anything";
        EXPECT_EQ(request.cancellationId, QString());
    }
}

// polkit may ask the person (its AllowUserInteraction flag) only when the daemon's caller allowed
// it; the person's answer is polkit's: a password typed grants, a dismissed dialog refuses.
TEST_F(BusAuthorityTest, PolkitMayAskThePersonOnlyWhenInteractionIsAllowed)
{
    using Interaction = BusAuthority::Interaction;
    const QString alice = caller(QStringLiteral("alice"));
    // An action that needs a password: a challenge without interaction; with it, the dialog's
    // outcome, which the test sets.
    bool personAuthenticates = true;
    // The answer runs on the authority's thread while the test changes personAuthenticates on its
    // own, so both sides take this lock. The answer holds references to these locals, which is
    // sound because each isAuthorized call returns before the test body ends.
    std::mutex mutex;
    StandInAuthority &authority = startAuthority([&](const QDBusMessage &call, const AuthorityRequest &request) {
        // Without the interaction flag the action answers with a challenge, whatever the person
        // would have done.
        if (request.flags != 1)
            return grantOrDeny(call, false, true);
        std::lock_guard lock(mutex);
        if (personAuthenticates)
            return grantOrDeny(call, true);
        // A dismissed dialog is neither a grant nor a challenge; the details carry
        // polkit.dismissed to tell it apart.
        return call.createReply(QVariant::fromValue(
            authorityResult(false, false, QMap<QString, QString>{{QStringLiteral("polkit.dismissed"), QStringLiteral("true")}})));
    });
    PolkitBusAuthority polkit(daemon);
    // The last row repeats the first after a grant and a dismissal, so neither an earlier answer
    // nor an earlier permission to interact may carry over to a later call.
    const struct {
        const char *what;
        Interaction interaction;
        bool personAuthenticates;
        uint flags;
        bool authorized;
    } rows[] = {
        {"no interaction", Interaction::None, true, 0, false},
        {"interaction, the password typed", Interaction::Allowed, true, 1, true},
        {"interaction, the dialog dismissed", Interaction::Allowed, false, 1, false},
        {"no interaction again", Interaction::None, true, 0, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        {
            std::lock_guard lock(mutex);
            personAuthenticates = row.personAuthenticates;
        }
        // Counting before the call ties the last recorded request to this row: exactly one more
        // must appear, so an answer given without asking polkit fails here.
        const size_t before = authority.requests().size();
        EXPECT_EQ(polkit.isAuthorized(alice, controlAction(), row.interaction), row.authorized);
        const std::vector<AuthorityRequest> requests = authority.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().flags, row.flags);
        EXPECT_EQ(requests.back().subject, (QVariantMap{{QStringLiteral("name"), alice}}));
        EXPECT_EQ(requests.back().actionId, controlAction());
    }
    // Without an interaction named, none is allowed.
    EXPECT_FALSE(polkit.isAuthorized(alice, controlAction()));
    // The default is checked in the request as well as in the answer, since a flag of 1 would have
    // been granted or refused by the dialog's outcome.
    EXPECT_EQ(authority.requests().back().flags, 0u);
}

// Feeds the daemon error replies and replies of the wrong shape. The malformed ones all carry true
// where the grant would be, so a reader that skipped the signature check could take them for a
// grant.
TEST_F(BusAuthorityTest, PolkitRefusesWhenTheAuthorityAnswersAnErrorOrTheWrongSignature)
{
    const QString alice = caller(QStringLiteral("alice"));
    // Starts with an empty answer; each row sets its own before the first call is made.
    StandInAuthority &authority = startAuthority({});
    const struct {
        const char *what;
        StandInAuthority::Answer answer;
    } rows[] = {
        {"an error",
         [](const QDBusMessage &call, const AuthorityRequest &) {
             return call.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                          QStringLiteral("Action is not registered"));
         }},
        {"access denied",
         [](const QDBusMessage &call, const AuthorityRequest &) {
             return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QString());
         }},
        {"a bare boolean", [](const QDBusMessage &call, const AuthorityRequest &) { return call.createReply(true); }},
        {"the result's fields unwrapped",
         [](const QDBusMessage &call, const AuthorityRequest &) {
             // The same three fields as a proper result, but sent as three arguments instead of
             // one structure.
             return call.createReply(QVariantList{true, false, QVariant::fromValue(authorityDetails())});
         }},
        {"details of the wrong type",
         [](const QDBusMessage &call, const AuthorityRequest &) {
             // A structure that grants, but whose details map holds variants where polkit sends
             // strings, so the signature differs only in its last part.
             return call.createReply(
                 QVariant::fromValue(authorityResult(true, false, QMetaType::fromType<QDBusVariant>())));
         }},
        {"a second argument",
         [](const QDBusMessage &call, const AuthorityRequest &) {
             // The first argument alone would be a valid grant; the extra one must spoil it.
             return call.createReply(QVariantList{QVariant::fromValue(authorityResult(true, false)), true});
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        authority.setAnswer(row.answer);
        // A new object for each row, so nothing it may remember from one failure affects the next.
        PolkitBusAuthority polkit(daemon);
        EXPECT_FALSE(polkit.isAuthorized(alice, controlAction()));
    }
    // Each row did reach the authority, so no refusal came from a call that failed on its way
    // there.
    EXPECT_EQ(authority.requests().size(), std::size(rows));

    // The same stand-in granting, so the refusals above came from the answers alone.
    authority.setAnswer([](const QDBusMessage &call, const AuthorityRequest &) { return grantOrDeny(call, true); });
    EXPECT_TRUE(PolkitBusAuthority(daemon).isAuthorized(alice, controlAction()));
}

// Goes through three states of polkit's name: owned by nobody, owned by a connection without the
// authority object, and owned by an authority that grants everything. The first two must refuse,
// and the third shows which caller names are never put to polkit.
TEST_F(BusAuthorityTest, PolkitRefusesWhenNoAuthorityIsOnTheBusAndNeverAsksAboutAWellKnownName)
{
    const QString alice = caller(QStringLiteral("alice"));
    PolkitBusAuthority polkit(daemon);
    EXPECT_FALSE(polkit.isAuthorized(alice, controlAction()));

    // The name owned, but not by an authority object.
    QDBusConnection impostor = bus.connect(QStringLiteral("impostor"));
    ASSERT_TRUE(impostor.registerService(authorityService()));
    EXPECT_FALSE(polkit.isAuthorized(alice, controlAction()));
    // The name has to be free again, or startAuthority below could not register it.
    impostor.unregisterService(authorityService());

    // This authority grants every request, so a refusal below can come only from the daemon's own
    // check of the caller's name.
    StandInAuthority &authority =
        startAuthority([](const QDBusMessage &call, const AuthorityRequest &) { return grantOrDeny(call, true); });
    for (const QString &name : {QStringLiteral("com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection"),
                                QStringLiteral("org.freedesktop.DBus"), QString(), QStringLiteral(":")}) {
        SCOPED_TRACE(qPrintable(name));
        EXPECT_FALSE(polkit.isAuthorized(name, controlAction()));
    }
    // Checked before the next call, which does reach the authority. A well-known name can change
    // owner, and neither it, an empty name nor a bare ":" may become the subject of a question.
    EXPECT_TRUE(authority.requests().empty());
    EXPECT_TRUE(polkit.isAuthorized(alice, controlAction()));
}

// Uses one PolkitBusAuthority through three kinds of failure, three calls each: nobody under the
// name, an error reply, a malformed reply. Nine refusals must leave three warnings, the count
// going 1, 2, 3.
TEST_F(BusAuthorityTest, PolkitWarnsOncePerKindOfFailure)
{
    const QString alice = caller(QStringLiteral("alice"));
    testsupport::CaptureLogSink log(platform::LogLevel::Warn);
    PolkitBusAuthority polkit(daemon);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(polkit.isAuthorized(alice, controlAction()));
    EXPECT_EQ(log.texts(platform::LogLevel::Warn).size(), 1);
    // The bus itself answers with this error when nobody owns the name, so the warning has to pass
    // on the real cause.
    EXPECT_TRUE(log.contains(QStringLiteral("ServiceUnknown")))
        << qPrintable(log.texts(platform::LogLevel::Warn).join(u'\n'));

    StandInAuthority &authority = startAuthority([](const QDBusMessage &call, const AuthorityRequest &) {
        return call.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                     QStringLiteral("broken"));
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(polkit.isAuthorized(alice, controlAction()));
    EXPECT_EQ(log.texts(platform::LogLevel::Warn).size(), 2);

    authority.setAnswer([](const QDBusMessage &call, const AuthorityRequest &) { return call.createReply(true); });
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(polkit.isAuthorized(alice, controlAction()));
    EXPECT_EQ(log.texts(platform::LogLevel::Warn).size(), 3);

    authority.setAnswer([](const QDBusMessage &call, const AuthorityRequest &) { return grantOrDeny(call, true); });
    EXPECT_TRUE(polkit.isAuthorized(alice, controlAction()));
    // The grant adds no warning, so the count stays at 3.
    EXPECT_EQ(log.texts(platform::LogLevel::Warn).size(), 3);
}

// Shares one PolkitBusAuthority between four threads that ask about two callers with opposite
// answers. A reply handed to the wrong thread would show up as a wrong answer.
TEST_F(BusAuthorityTest, PolkitAnswersCallersOnManyThreadsAtOnce)
{
    const QString alice = caller(QStringLiteral("alice"));
    const QString bob = caller(QStringLiteral("bob"));
    StandInAuthority &authority = startAuthority([alice](const QDBusMessage &call, const AuthorityRequest &request) {
        return grantOrDeny(call, request.subject.value(QStringLiteral("name")).toString() == alice);
    });
    PolkitBusAuthority polkit(daemon);
    std::atomic<int> right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Thread 0 begins with alice and thread 1 with bob, and each then alternates, so
                // both callers tend to be in flight together. Over the 40 calls each is asked
                // about 20 times.
                const bool asAlice = (t + i) % 2 == 0;
                // Counts correct answers, so a refusal of bob scores just as a grant to alice
                // does.
                if (polkit.isAuthorized(asAlice ? alice : bob, controlAction()) == asAlice)
                    ++right;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    // 4 threads of 10 calls each; the matching number of requests shows that each call asked the
    // authority for itself.
    EXPECT_EQ(right, 40);
    EXPECT_EQ(authority.requests().size(), 40u);
}

// Covers both ways to make a FixedBusAuthority: from a set of uids, where the action plays no
// part, and from a function of uid and action.
TEST_F(BusAuthorityTest, FixedDecidesByTheCallersUidAsTheBusReportsIt)
{
    BusPeerCredentials credentials(daemon);
    const QString me = caller(QStringLiteral("me"));
    // The callers are connections of this very process, so the bus reports the process's own
    // effective uid for them.
    const uid_t myUid = geteuid();
    const struct {
        const char *what;
        QSet<uid_t> uids;
        bool authorized;
    } rows[] = {
        {"my uid", {myUid}, true},
        {"nobody", {}, false},
        {"another uid", {myUid + 1}, false},
        {"several uids", {myUid + 1, myUid}, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        FixedBusAuthority fixed(credentials, row.uids);
        EXPECT_EQ(fixed.isAuthorized(me, controlAction()), row.authorized);
    }

    // The uid matches in both checks below, so only the action separates the grant from the
    // refusal.
    FixedBusAuthority byAction(credentials, [myUid](uid_t uid, const QString &actionId) {
        return uid == myUid && actionId == controlAction();
    });
    EXPECT_TRUE(byAction.isAuthorized(me, controlAction()));
    EXPECT_FALSE(byAction.isAuthorized(me, QStringLiteral("com.hvkestrove.test.other")));
}

// A caller whose uid can't be looked up must be refused before the rule is asked.
TEST_F(BusAuthorityTest, FixedRefusesCallersTheBusDoesNotKnowAndWarnsOnce)
{
    BusPeerCredentials credentials(daemon);
    QDBusConnection owner = bus.connect(QStringLiteral("owner"));
    ASSERT_TRUE(owner.registerService(QStringLiteral("com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection")));
    testsupport::CaptureLogSink log(platform::LogLevel::Warn);
    // The rule accepts any uid and action, so the refusals below can come only from the failed
    // lookup.
    FixedBusAuthority everyone(credentials, [](uid_t, const QString &) { return true; });
    for (const QString &name :
         {QStringLiteral(":1.999999"), QStringLiteral("com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection"), QString()}) {
        SCOPED_TRACE(qPrintable(name));
        EXPECT_FALSE(everyone.isAuthorized(name, controlAction()));
    }
    // Three refused names share one warning.
    EXPECT_EQ(log.texts(platform::LogLevel::Warn).size(), 1);
    EXPECT_TRUE(everyone.isAuthorized(caller(QStringLiteral("me")), controlAction()));
}

// Without polkit the choice falls on the fixed rule for root.
TEST_F(BusAuthorityTest, ForConnectionLetsOnlyRootThroughWhenNoPolkitIsOnTheBus)
{
    BusPeerCredentials credentials(daemon);
    const std::unique_ptr<BusAuthority> authority = BusAuthority::forConnection(daemon, credentials);
    ASSERT_TRUE(authority);
    EXPECT_NE(dynamic_cast<FixedBusAuthority *>(authority.get()), nullptr);
    // The expected answer follows the uid the tests run under: true as root, false for anyone
    // else.
    EXPECT_EQ(authority->isAuthorized(caller(QStringLiteral("me")), controlAction()), geteuid() == 0);
    // Refused even when the tests run as root, because the bus knows no such caller and so has no
    // uid to compare.
    EXPECT_FALSE(authority->isAuthorized(QStringLiteral(":1.999999"), controlAction()));
}

TEST_F(BusAuthorityTest, ForConnectionAsksPolkitWhenItOwnsItsNameOnTheBus)
{
    BusPeerCredentials credentials(daemon);
    StandInAuthority &authority =
        startAuthority([](const QDBusMessage &call, const AuthorityRequest &) { return grantOrDeny(call, false); });
    const std::unique_ptr<BusAuthority> chosen = BusAuthority::forConnection(daemon, credentials);
    ASSERT_TRUE(chosen);
    EXPECT_NE(dynamic_cast<PolkitBusAuthority *>(chosen.get()), nullptr);
    // Refused even as root: polkit decides.
    const QString me = caller(QStringLiteral("me"));
    EXPECT_FALSE(chosen->isAuthorized(me, controlAction()));
    // Exactly one request: choosing the authority asked for no authorization, and the refusal is
    // polkit's own.
    ASSERT_EQ(authority.requests().size(), 1u);
    EXPECT_EQ(authority.requests().front().subject.value(QStringLiteral("name")).toString(), me);
}

// Walks the policy file with a stream reader and keeps the open elements in `path`, root first, so
// each piece of text can be placed by its ancestors.
TEST(BusAuthorityPolicyFileTest, DeclaresTheControlActionForAnAdministratorOfAnActiveLocalSession)
{
    QXmlStreamReader xml(testsupport::readFixture(QStringLiteral("packaging/polkit/com.hvkestrove.daemon.policy")));
    QString doctype, root, currentAction, description, message;
    QStringList actions;
    QMap<QString, QString> defaults;
    QStringList path;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            doctype = xml.dtdName().toString();
            break;
        case QXmlStreamReader::StartElement: {
            const QString name = xml.name().toString();
            // Tested before the element is appended: an empty path means that this is the
            // outermost one.
            if (path.isEmpty())
                root = name;
            if (name == QLatin1StringView("action"))
                actions.append(xml.attributes().value(QStringLiteral("id")).toString());
            path.append(name);
            break;
        }
        case QXmlStreamReader::EndElement:
            path.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // Drops indentation and text outside an action, such as a vendor element directly
            // under the root. The size test comes before at(1), which needs two entries.
            if (xml.isWhitespace() || path.size() < 2 || path.at(1) != QLatin1StringView("action"))
                break;
            // Text is appended because the reader may deliver one element's text in several
            // pieces.
            if (path.last() == QLatin1StringView("description"))
                description += xml.text();
            else if (path.last() == QLatin1StringView("message"))
                message += xml.text();
            else if (path.size() == 4 && path.at(2) == QLatin1StringView("defaults"))
                defaults.insert(path.last(), xml.text().toString());
            break;
        default:
            break;
        }
    }
    // atEnd() is also true after a parse error, so a broken file ends the loop quietly and is
    // caught only here.
    ASSERT_FALSE(xml.hasError()) << qPrintable(xml.errorString()) << " at line " << xml.lineNumber();
    EXPECT_EQ(doctype, QStringLiteral("policyconfig"));
    EXPECT_EQ(root, QStringLiteral("policyconfig"));
    // The list must hold this one action and no other; texts of several actions would also run
    // together in `description` and `message`.
    EXPECT_EQ(actions, QStringList{controlAction()});
    EXPECT_EQ(description, QStringLiteral("Pause, resume or throttle every user's backups"));
    EXPECT_TRUE(message.contains(QStringLiteral("pause, resume or throttle every user's backups")))
        << qPrintable(message);
    // Compares the whole map, so a missing default fails as surely as a wrong one. For example,
    // the path policyconfig, action, defaults, allow_any has four entries and is stored under
    // "allow_any".
    EXPECT_EQ(defaults, (QMap<QString, QString>{{QStringLiteral("allow_any"), QStringLiteral("no")},
                                                {QStringLiteral("allow_inactive"), QStringLiteral("no")},
                                                {QStringLiteral("allow_active"), QStringLiteral("auth_admin_keep")}}));
}

} // namespace
