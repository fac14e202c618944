// The FTP panel against the local FTP server, and the online-disk panel's user names and presets.
#include "plugins/setup/tests/SetupPanelsTestSupport.h"

#include "engine/destinations/TLDeviceSettingsProtocol.h"
#include "engine/model/base/TLException.h"
#include "engine/model/support/TLBundleSettings.h"
#include "testsupport/CaptureLogSink.h"
#include "testsupport/FtpTestServer.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using setuptest::Kind;
using testsupport::FtpTestServer;
using Sequence = TLDeviceSetupWindow::Sequence;

namespace {

const QString kPingAlert =
    u"Selected host doesn't respond to ping. | Please check if the host entered by you is correct or if it is online."_s;

// A port of 127.0.0.1 on which nothing listens: bound, then closed.
quint16 closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zero-initialising leaves sin_port at 0, which asks the kernel to pick a free port, so the
    // number is unknown until getsockname() reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    // The port is stored in network byte order. On a little-endian machine 8080 (0x1F90) would
    // otherwise read as 0x901F, or 36895.
    return ntohs(address.sin_port);
}

class FtpPanelTest : public testsupport::TempDirTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP() returns from SetUp() and keeps the test body from running, as does a failed
        // ASSERT, so the bodies can use server without a null check.
        if (!setuptest::hasDisplay())
            GTEST_SKIP() << "no X server";
        TempDirTest::SetUp();
        if (!FtpTestServer::available())
            GTEST_SKIP() << "no FTP server on this machine";
        server = std::make_unique<FtpTestServer>(tempPath(u"server"_s), tempPath(u"ftp"_s));
        ASSERT_TRUE(server->start());
    }
    // Only the host varies between callers. The password is wrong on purpose, and its distinctive
    // text can be searched for in the log.
    QVariantMap entries(const QString &host) const
    {
        return setuptest::entries({{u"host"_s, host}, {u"destinationDirectory"_s, u"Backups"_s},
                                   {u"userName"_s, QString::fromLatin1(FtpTestServer::kUser)}, {u"password"_s, u"wrong password"_s}});
    }
    // Owned by the fixture object, which GoogleTest creates anew for each test, so no server state
    // passes from one test to the next.
    std::unique_ptr<FtpTestServer> server;
};

} // namespace

TEST_F(FtpPanelTest, AddAndReattachReachTheHostWhileChangeNeverProbes)
{
    // Three ways to fail: a port that refuses the connection, a name in the reserved .invalid
    // domain that cannot resolve, and a port above the maximum of 65535.
    const QString unreachable[] = {u"127.0.0.1:%1"_s.arg(closedPort()), u"no-such-host.invalid"_s, u"127.0.0.1:99999"_s};
    for (Sequence sequence : {Sequence::Add, Sequence::Reattach, Sequence::Change}) {
        SCOPED_TRACE(int(sequence));
        // A reachable host passes with a wrong password: the panel checks no account.
        setuptest::ShownWindow shown(setuptest::panel(Kind::Ftp), sequence, entries(server->host()));
        TLDeviceSettingsProtocol *controller = shown.controller();
        // Cleared in each pass, so the empty command list expected below speaks for this sequence
        // alone.
        server->clearCommands();
        testsupport::CaptureLogSink log;
        EXPECT_TRUE(controller->validateSettings());
        EXPECT_EQ(shown.takeAlert(), QString());
        EXPECT_TRUE(server->commands().isEmpty()); // a connection only, no login
        for (const QString &host : unreachable) {
            SCOPED_TRACE(qPrintable(host));
            shown.field("hostField")->setText(host);
            // For the same three hosts Add and Reattach must refuse with the ping alert and a log
            // line, while Change must return true and leave no alert.
            const bool change = sequence == Sequence::Change;
            EXPECT_EQ(controller->validateSettings(), change);
            EXPECT_EQ(shown.takeAlert(), change ? QString() : kPingAlert);
            if (!change)
                EXPECT_TRUE(log.contains(u"Selected host \"%1\" doesn't respond to ping"_s.arg(host)));
        }
        // The password is in the dictionary, never on the screen or in the log.
        EXPECT_EQ(controller->deviceSettings().value(u"password"_s), u"wrong password"_s);
        EXPECT_EQ(shown.field("passwordField")->echoMode(), QLineEdit::Password);
        for (const platform::LogRecord &record : log.records())
            EXPECT_FALSE(record.text.contains(u"wrong password"_s));
    }
}

TEST_F(FtpPanelTest, EmptyFieldsAreRefusedInTheOrderHostFolderUserAndAnEmptyPasswordPasses)
{
    setuptest::ShownWindow shown(setuptest::panel(Kind::Ftp), Sequence::Add, entries(server->host()));
    TLDeviceSettingsProtocol *controller = shown.controller();
    for (const char *name : {"hostField", "folderField", "userNameField", "passwordField"})
        shown.field(name)->clear();
    struct Step { const char *field; QString text; QString alert; };
    // The host filled in is the running server's, because the last validation of this Add
    // controller also probes it and would raise the ping alert for one that is unreachable.
    const Step steps[] = {
        {"hostField", server->host(), u"Invalid host. | Please provide a valid host where you want to connect."_s},
        {"folderField", u"Backups"_s, u"Invalid destination folder. | Please provide a valid destination folder where you want to backup your files."_s},
        {"userNameField", u"ann"_s, u"Invalid user. | Please provide a valid user in order to connect to the shared folder."_s},
    };
    // Each pass expects the alert for the first field still empty and then fills that field, so
    // the next call gets one check further: host, then folder, then user. The call after the loop
    // passes with the password still empty.
    for (const Step &step : steps) {
        EXPECT_FALSE(controller->validateSettings());
        EXPECT_EQ(shown.takeAlert(), step.alert);
        shown.field(step.field)->setText(step.text);
    }
    EXPECT_TRUE(controller->validateSettings());
    const QVariantMap settings = controller->deviceSettings();
    EXPECT_EQ(settings.value(u"password"_s), u""_s);
    EXPECT_EQ(settings.value(u"host"_s), server->host());
    EXPECT_EQ(settings.value(u"destinationDirectory"_s), u"Backups"_s);
    EXPECT_EQ(settings.value(u"userName"_s), u"ann"_s);
}

// A host whose accept queue is full: the kernel drops further connection requests, so each try
// waits out its 2 seconds, as a host that does not answer.
TEST_F(FtpPanelTest, WhileTheHostIsProbedTheWindowPaintsAndItsInputIsDropped)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // A backlog of 0 asks for the shortest accept queue. Nothing here calls accept(), so a
    // connection that enters the queue stays in it.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because a connect() that finds the queue full would otherwise hold up the
        // test itself. The descriptors stay open until the end to keep the queue occupied.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        fillers.push_back(fd);
    }
    // Gives the loopback handshakes time to fill the queue before the probe starts.
    QTest::qWait(200);

    // Reattach is used because it probes the host; a Change controller would return at once and
    // leave nothing to observe.
    setuptest::ShownWindow shown(setuptest::panel(Kind::Ftp), Sequence::Reattach,
                                 entries(u"127.0.0.1:%1"_s.arg(ntohs(address.sin_port))));
    struct PaintCounter : QObject {
        int paints = 0;
        // Adds 1 for a paint event and 0 for others. Returning false lets the event go on to the
        // window, so counting does not alter its behaviour.
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    shown.window().installEventFilter(&counter);
    bool finished = false;
    QObject::connect(&shown.window(), &QDialog::finished, [&] { finished = true; });
    // Stays at -1 if the timers do not fire during the probe, so the check for more than 0 fails
    // both then and when no paint was counted.
    int paintsDuringProbe = -1;
    // Set before the blocking call below, this fires only if the probe keeps handling events. The
    // count is read at 500 + 300 = 800 ms, well within the 2 seconds of the first try.
    QTimer::singleShot(500, &shown.window(), [&] {
        // Cancel by mouse and Escape by key reach nothing while the probe runs.
        QTest::mouseClick(shown.window().cancelButton(), Qt::LeftButton);
        QTest::keyClick(&shown.window(), Qt::Key_Escape);
        // Reset after the input is sent, so earlier paints do not count. update() only queues a
        // paint, which is why the result is read 300 ms later.
        counter.paints = 0;
        shown.window().update();
        QTimer::singleShot(300, &shown.window(), [&] { paintsDuringProbe = counter.paints; });
    });
    EXPECT_FALSE(shown.controller()->validateSettings());
    EXPECT_GT(paintsDuringProbe, 0);
    EXPECT_TRUE(shown.window().isVisible());
    // Delivers what is still queued, so a click or key press that was merely postponed during the
    // probe would close the window here and be noticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(finished);
    EXPECT_EQ(shown.takeAlert(), kPingAlert);
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}

TEST(OnlineDiskPanelTest, TheCompleteUserNameJoinsTheDomainAndAMismatchRaises)
{
    if (!setuptest::hasDisplay())
        GTEST_SKIP() << "no X server";
    TLDeviceUIProtocol *panel = setuptest::panel(Kind::Online);
    // Change: the window gives no presets when the engine has none (this build's Info.plist).
    TLBundleSettings::setInfoPlistPathForTesting(u"/nonexistent/Info.plist"_s);
    setuptest::ShownWindow shown(panel, Sequence::Change);
    TLDeviceSettingsProtocol *controller = shown.controller();
    ASSERT_NE(controller, nullptr);

    // Without a domain a user name cannot be set, and the keys after it keep their values.
    controller->setDeviceSettings({{u"password"_s, u"before"_s}});
    // QVariantMap sorts "password" before "userName", so the unchanged password shows that the
    // controller handles the user name first and does not follow the map's order.
    EXPECT_THROW(controller->setDeviceSettings({{u"userName"_s, u"U"_s}, {u"password"_s, u"after"_s}}), TLException);
    EXPECT_FALSE(controller->deviceSettings().contains(u"userName"_s));
    EXPECT_EQ(controller->deviceSettings().value(u"password"_s), u"before"_s);

    // The field shows only the part after the domain: "D/U" with domain "D" gives "U", and
    // deviceSettings() joins them to "D/U" again. The host is needed for the validation further
    // down, which refuses an empty one.
    controller->setDeviceSettings({{u"userDomain"_s, u"D"_s}, {u"userName"_s, u"D/U"_s}, {u"host"_s, u"disk.example"_s}});
    EXPECT_EQ(shown.field("userNameField")->text(), u"U"_s);
    QVariantMap settings = controller->deviceSettings();
    EXPECT_EQ(settings.value(u"userName"_s), u"D/U"_s);
    EXPECT_FALSE(settings.contains(u"userDomain"_s));
    EXPECT_FALSE(settings.contains(u"doNotUseTolvanePathComponent"_s));
    // The domain kept from the earlier call serves a later dictionary without one; another does not.
    controller->setDeviceSettings({{u"userName"_s, u"D/V"_s}});
    EXPECT_EQ(shown.field("userNameField")->text(), u"V"_s);
    // A try block instead of EXPECT_THROW, so that the exception's name and reason can be
    // examined. "E/W" does not start with the kept domain "D".
    try {
        controller->setDeviceSettings({{u"userName"_s, u"E/W"_s}, {u"password"_s, u"after"_s}});
        ADD_FAILURE() << "no exception";
    } catch (const TLException &e) {
        EXPECT_EQ(e.name(), u"TLInvalidParameterException"_s);
        EXPECT_TRUE(e.reason().startsWith(u"Invalid parameter not satisfying: "_s));
    }
    EXPECT_EQ(shown.field("userNameField")->text(), u"V"_s);
    EXPECT_EQ(controller->deviceSettings().value(u"password"_s), u"before"_s);
    // A key that is present with a null value is not treated like a missing key: it raises instead
    // of leaving the kept domain in place.
    EXPECT_THROW(controller->setDeviceSettings({{u"userDomain"_s, QVariant()}}), TLException);

    // An empty password passes; the password field never shows its text.
    EXPECT_TRUE(controller->validateSettings());
    EXPECT_EQ(shown.field("passwordField")->echoMode(), QLineEdit::Password);
    // The path is static state and would otherwise carry over into later tests in the same
    // process.
    TLBundleSettings::setInfoPlistPathForTesting(QString());
}

TEST(OnlineDiskPanelTest, TheWindowPresetsTheEnginesHostAndDomainAndCatchesAPanelsException)
{
    if (!setuptest::hasDisplay())
        GTEST_SKIP() << "no X server";
    TLDeviceUIProtocol *panel = setuptest::panel(Kind::Online);
    TLBundleSettings::setInfoPlistPathForTesting(u"/nonexistent/Info.plist"_s);
    {
        // A fresh add controller without the engine's host refuses with "Invalid host.".
        setuptest::ShownWindow shown(panel, Sequence::Add);
        EXPECT_EQ(shown.field("folderField")->text(), u"Tolvane Backups"_s);
        EXPECT_FALSE(shown.controller()->validateSettings());
        EXPECT_EQ(shown.takeAlert(), u"Invalid host. | Please provide a valid host where you want to connect."_s);

        // A user name without a domain: the window catches and logs the panel's exception.
        testsupport::CaptureLogSink log;
        // The sink must exist before this window, since the exception is raised and logged while
        // the entries are applied during construction. Reaching the next line shows that it did
        // not escape.
        setuptest::ShownWindow again(panel, Sequence::Reattach, {{u"userName"_s, u"U"_s}});
        EXPECT_TRUE(log.contains(u"Invalid parameter not satisfying: "_s));
    }

    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    const QString plist = QDir::tempPath() + u"/kestrove-setup-engine-%1.plist"_s.arg(::getpid());
    QFile file(plist);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>InternetDiskHost</key><string>disk.example</string>"
               "<key>InternetDiskUserDomain</key><string>D</string></dict></plist>");
    // Closing flushes the buffered text, so the whole plist is on disk before anything reads it.
    file.close();
    TLBundleSettings::setInfoPlistPathForTesting(plist);
    {
        // Only the user name is given. The host and the domain "D" come from the plist, and
        // without that domain "D/ann" would raise.
        setuptest::ShownWindow shown(panel, Sequence::Add, {{u"userName"_s, u"D/ann"_s}});
        QTest::mouseClick(shown.window().okButton(), Qt::LeftButton);
        EXPECT_EQ(shown.window().result(), QDialog::Accepted);
        const QVariantMap settings = shown.window().deviceSettings();
        EXPECT_EQ(settings.value(u"host"_s), u"disk.example"_s);
        EXPECT_EQ(settings.value(u"userName"_s), u"D/ann"_s);
        EXPECT_EQ(settings.value(u"doNotUseTolvanePathComponent"_s), true);
    }
    TLBundleSettings::setInfoPlistPathForTesting(QString());
    QFile::remove(plist);
}
