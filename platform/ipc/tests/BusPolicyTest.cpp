// The daemon's bus policy, checked against a real dbus-daemon: a process of another user (run as
// nobody through setpriv) is held to what the policy file allows.
#include "platform/ipc/tests/BusTestSupport.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace platform::ipc::test;

namespace {

// Outcome of one dbus-send run; an exit code of -1 stands for a client that did not exit normally.
struct PolicyRun {
    int exitCode = -1;
    QString output; // standard output and error together
};

class BusPolicyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Root is needed twice over: to switch the client to another user, and because this
        // process's own connections then count as root's in the checks of what root may do.
        if (geteuid() != 0)
            GTEST_SKIP() << "running a client as another user needs root";
        // These conditions come before the bus check, so a machine that lacks the tools skips the
        // tests instead of failing them.
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("dbus-send")).isEmpty())
            GTEST_SKIP() << "setpriv and dbus-send are needed";
        ASSERT_TRUE(bus.isRunning());
    }

    // dbus-send as uid and gid 65534, no supplementary groups; the event loop runs meanwhile so
    // this process's connections answer it.
    PolicyRun sendAsNobody(const QStringList &arguments)
    {
        QProcess process;
        // dbus-send prints error replies on standard error; merging the channels puts the error
        // name into the output that the tests search.
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Clearing the groups matters because the client would otherwise keep root's supplementary
        // groups, and a rule granted to a group could apply to it. The reply timeout is half the
        // wait below, so an unanswered client gives up by itself first.
        process.start(QStringLiteral("setpriv"),
                      QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups"), QStringLiteral("dbus-send"),
                                  QStringLiteral("--bus=") + bus.address(), QStringLiteral("--reply-timeout=10000")}
                          + arguments);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(process.waitForStarted(10000));
        EXPECT_TRUE(testsupport::spinUntil([&] { return process.state() == QProcess::NotRunning; }, 20000));
        // A crashed client gives -1, which also satisfies a check for a nonzero code. Tests that
        // expect a refusal therefore look for the error name in the output too.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromLocal8Bit(process.readAll())};
    }
    // With --print-reply dbus-send waits for the answer and exits nonzero on an error reply.
    // Arguments follow in its "type:value" form, such as "uint32:0". Signals have no reply and go
    // through sendAsNobody() directly.
    PolicyRun callAsNobody(const QString &destination, const QString &path, const QString &method,
                           const QStringList &arguments = {})
    {
        return sendAsNobody(QStringList{QStringLiteral("--print-reply"), QStringLiteral("--dest=") + destination, path,
                                        method}
                            + arguments);
    }

    testsupport::PrivateBus bus;
};

TEST_F(BusPolicyTest, OnlyRootOwnsTheDaemonsName)
{
    const PolicyRun run = callAsNobody(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus.RequestName"),
                                       {QStringLiteral("string:") + daemonService(), QStringLiteral("uint32:0")});
    EXPECT_NE(run.exitCode, 0);
    // The error name tells a refusal by the policy from other failures, such as a client that
    // could not connect.
    EXPECT_TRUE(run.output.contains(QStringLiteral("AccessDenied"))) << qPrintable(run.output);

    // The name itself can be owned: the same request succeeds for root, so the refusal above
    // depends on the user.
    QDBusConnection root = bus.connect(QStringLiteral("root"));
    EXPECT_TRUE(root.registerService(daemonService()));
}

TEST_F(BusPolicyTest, AnotherUsersNotificationNeverReachesAListener)
{
    // Both inboxes are set up before anything is sent; their constructor makes a round trip to the
    // bus, so the subscription is in place when it returns.
    SignalInbox notifications(bus.connect(QStringLiteral("listener")), daemonPath(), notificationsInterface(),
                              notificationMember());
    SignalInbox probes(bus.connect(QStringLiteral("prober")), daemonPath(), QStringLiteral("com.hvkestrove.test.Probe"),
                       QStringLiteral("Ping"));

    const QString member = notificationsInterface() + u'.' + notificationMember();
    // Exit code 0 says that the signal was sent, not that it was delivered; whether the bus let it
    // through shows in the inbox.
    EXPECT_EQ(sendAsNobody({QStringLiteral("--type=signal"), daemonPath(), member}).exitCode, 0);
    // Signals on other interfaces pass, so a probe sent afterwards shows the bus has routed the first.
    EXPECT_EQ(sendAsNobody({QStringLiteral("--type=signal"), daemonPath(), QStringLiteral("com.hvkestrove.test.Probe.Ping")})
                  .exitCode,
              0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !probes.messages.isEmpty(); }, 10000));
    // The inboxes sit on different connections, so the probe's arrival does not prove that the
    // other one has been read. The condition is constantly false, which makes this a plain wait
    // for a late notification to surface.
    testsupport::spinUntil([] { return false; }, 100);
    EXPECT_TRUE(notifications.messages.isEmpty());

    // Root's notification reaches the listener.
    QDBusConnection root = bus.connect(QStringLiteral("root"));
    // Without this counterpart, an inbox that could not receive anything would pass the emptiness
    // check above.
    ASSERT_TRUE(root.send(QDBusMessage::createSignal(daemonPath(), notificationsInterface(), notificationMember())));
    EXPECT_TRUE(testsupport::spinUntil([&] { return !notifications.messages.isEmpty(); }, 10000));
}

TEST_F(BusPolicyTest, AnyoneMayCallTheDaemonsCommandsAndIntrospectIt)
{
    QDBusConnection daemon = bus.connect(QStringLiteral("daemon"));
    ASSERT_TRUE(daemon.registerService(daemonService()));
    QObject exported; // an object with no interfaces: a call reaches it and is answered
    ASSERT_TRUE(daemon.registerObject(daemonPath(), &exported));

    const PolicyRun command =
        callAsNobody(daemonService(), daemonPath(), commandsInterface() + QStringLiteral(".NoSuchCommand"));
    // The call is expected to fail at the object, which has no such method. An unknown-method or
    // unknown-interface error proves that the policy let it through.
    EXPECT_NE(command.exitCode, 0);
    EXPECT_FALSE(command.output.contains(QStringLiteral("AccessDenied"))) << qPrintable(command.output);
    EXPECT_TRUE(command.output.contains(QStringLiteral("UnknownMethod"))
                || command.output.contains(QStringLiteral("UnknownInterface")))
        << qPrintable(command.output);

    // The D-Bus layer answers these two for a registered path, so they succeed although the object
    // exports nothing itself.
    for (const QString &method : {QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect"),
                                  QStringLiteral("org.freedesktop.DBus.Peer.Ping")}) {
        const PolicyRun run = callAsNobody(daemonService(), daemonPath(), method);
        EXPECT_EQ(run.exitCode, 0) << qPrintable(method) << ": " << qPrintable(run.output);
    }
    const PolicyRun properties =
        callAsNobody(daemonService(), daemonPath(), QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
                     {QStringLiteral("string:") + commandsInterface()});
    // The bare object may answer with an error for an interface it does not have, so the exit code
    // is left unchecked and the test rules out a refusal by the policy.
    EXPECT_FALSE(properties.output.contains(QStringLiteral("AccessDenied"))) << qPrintable(properties.output);

    // Any other interface of the daemon stays closed.
    const PolicyRun other =
        callAsNobody(daemonService(), daemonPath(), QStringLiteral("com.hvkestrove.test.Other.Method"));
    EXPECT_NE(other.exitCode, 0);
    // The method does not exist, so the call would fail even if it were let through; the access
    // error is what shows that the bus stopped it.
    EXPECT_TRUE(other.output.contains(QStringLiteral("AccessDenied"))) << qPrintable(other.output);
}

} // namespace
