// The desktop notices through the helper program, on a private bus where the test stands in for
// the desktop's notification service.

#include "drive-service/notify/DesktopNotifier.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/StandInNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

using namespace hvdm;

namespace {

// The uid the test names as console user when the suite runs as root, so that a notice sent under
// root's own uid fails the check.
constexpr uid_t kNobody = 65534;

using testsupport::StandInNotifications;

class DesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::coreApplication();
        ASSERT_TRUE(bus.isRunning());
        connection = std::make_unique<QDBusConnection>(bus.connect(QStringLiteral("notifications-stand-in")));
        // The object goes up before the name, so a caller that finds the service also finds the
        // object behind it.
        ASSERT_TRUE(connection->registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &standIn));
        ASSERT_TRUE(connection->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    void TearDown() override
    {
        connection->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        connection->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }

    DesktopNotifier notifier(std::optional<uid_t> console)
    {
        DesktopNotifier::Options options;
        options.helperProgram = testsupport::buildPath(QStringLiteral(HVDM_NOTIFY_PROGRAM));
        options.consoleUser = [console] { return console; };
        // The address is copied and both lambdas capture by value, because the notifier goes on
        // using them after this function has returned.
        const QByteArray address = bus.address().toUtf8();
        options.sessionBus = [address](uid_t) { return address; };
        return DesktopNotifier(options);
    }

    testsupport::PrivateBus bus;
    std::unique_ptr<QDBusConnection> connection;
    StandInNotifications standIn;
};

} // namespace

TEST_F(DesktopNotifierTest, TheNoticeReachesTheDesktopFromTheConsoleUser)
{
    // An ordinary user cannot take on another uid, so the test then names its own.
    const uid_t console = ::geteuid() == 0 ? kNobody : ::geteuid();
    auto desktop = notifier(console);
    Notify(desktop, QStringLiteral("Deskvault Corva"), 32);
    // The notice comes from another process, so the test waits up to 15 s for it instead of
    // reading the list at once.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !standIn.notices().isEmpty(); }, 15000));
    const auto notice = standIn.notices().first();
    EXPECT_EQ(notice.uid, console) << "sent by the console user, never root";
    EXPECT_EQ(notice.application, QStringLiteral("HV Kestrove"));
    EXPECT_EQ(notice.summary, QStringLiteral("Deskvault Corva is in use and cannot be powered off."));
    EXPECT_EQ(notice.body, QStringLiteral("Try quitting applications and try again."));
    // The helper sends 1 for a caution and 2 for a stop; either passes here.
    EXPECT_GE(notice.urgency, 1);
}

TEST_F(DesktopNotifierTest, NobodyAtTheConsoleNoNotice)
{
    auto desktop = notifier(std::nullopt);
    Notify(desktop, QStringLiteral("Deskvault Corva"), 32);
    // The condition is never true, so this waits out the full 500 ms and gives a wrongly sent
    // notice time to arrive.
    testsupport::spinUntil([] { return false; }, 500);
    EXPECT_TRUE(standIn.notices().isEmpty());
}

TEST_F(DesktopNotifierTest, TheHelperRefusesArgumentsThatMakeNoSense)
{
    // In turn: no arguments, an unknown kind, no message, and a header of 5000 characters where
    // 4096 is the limit. The helper returns 2 for these before it looks for a bus.
    const QList<QStringList> cases{{}, {QStringLiteral("loud"), QStringLiteral("h"), QStringLiteral("m")},
                                   {QStringLiteral("stop"), QStringLiteral("h")},
                                   {QStringLiteral("stop"), QString(5000, QLatin1Char('x')), QStringLiteral("m")}};
    for (const QStringList &arguments : cases) {
        QProcess helper;
        helper.start(testsupport::buildPath(QStringLiteral(HVDM_NOTIFY_PROGRAM)), arguments);
        ASSERT_TRUE(helper.waitForFinished(10000));
        EXPECT_EQ(helper.exitCode(), 2) << qPrintable(arguments.join(QLatin1Char(' ')));
    }
    EXPECT_TRUE(standIn.notices().isEmpty());
}
