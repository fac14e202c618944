// The real program as a user runs it, on an Xvfb server of the test's: the drive service on its
// private bus (the program's system bus) under a root prefix that is the program's too, the real
// daemon on that bus where a test needs one. A dialog or alert is dismissed the way a person closes
// a window (the window manager's delete request), so the program's own path to its exit runs.

#include "app/shell/startup/AgentLink.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "platform/ipc/BusNameWatcher.h"
#include "platform/ipc/DistributedNotifications.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/DriveServiceProcess.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"
#include "app/shell/startup/tests/StartupTestApplication.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>
#include <vector>

namespace {

// The top-level windows of one process on the display, as the X server shows them.
struct ShownWindow {
    Window id;
    int width;
    int height;
};

class XDisplay {
public:
    explicit XDisplay(const std::string &name) : _display(XOpenDisplay(name.c_str())) {}
    ~XDisplay()
    {
        if (_display)
            XCloseDisplay(_display);
    }
    bool isOpen() const { return _display != nullptr; }

    std::vector<ShownWindow> windowsOf(qint64 pid)
    {
        std::vector<ShownWindow> found;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(_display, DefaultRootWindow(_display), &root, &parent, &children, &count))
            return found;
        const Atom pidAtom = XInternAtom(_display, "_NET_WM_PID", False);
        for (unsigned i = 0; i < count; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) != Success)
                continue;
            const bool ours = data && items == 1 && static_cast<qint64>(*reinterpret_cast<unsigned long *>(data)) == pid;
            if (data)
                XFree(data);
            XWindowAttributes attributes {};
            if (ours && XGetWindowAttributes(_display, children[i], &attributes) && attributes.map_state == IsViewable)
                found.push_back({children[i], attributes.width, attributes.height});
        }
        if (children)
            XFree(children);
        return found;
    }

    // The window manager's delete request, as a close button sends it.
    void close(Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(_display, window, False, NoEventMask, &event);
        XFlush(_display);
    }

    // The keyboard's focus to a window, as a person's click gives it; the root takes it from
    // every program.
    void focus(Window window)
    {
        XSetInputFocus(_display, window, RevertToPointerRoot, CurrentTime);
        XFlush(_display);
    }
    void focusRoot() { focus(DefaultRootWindow(_display)); }

private:
    Display *_display;
};

// One run of the program.
class ProgramRun {
public:
    ProgramRun(const QString &root, const QString &bus, const std::string &display, const QString &sessionBus = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!sessionBus.isEmpty())
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), sessionBus);
        environment.insert(QStringLiteral("HVKESTROVE_ROOT"), root);
        environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus);
        environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=0:strict_string_checks=0"));
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start(testsupport::buildPath(QStringLiteral(KESTROVE_APP_PROGRAM)), {});
        _process.waitForStarted(30000);
    }
    ~ProgramRun()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished(30000);
        }
    }
    qint64 pid() const { return _process.processId(); }
    bool waitForExit(int timeoutMs = 60000) { return _process.waitForFinished(timeoutMs); }
    bool isRunning() const { return _process.state() != QProcess::NotRunning; }
    int exitCode() const { return _process.exitCode(); }
    QString output()
    {
        _output += QString::fromLocal8Bit(_process.readAll());
        return _output;
    }
    void terminate() { _process.terminate(); }

private:
    QProcess _process;
    QString _output;
};

QByteArray lockContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ProgramProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(startuptest::display().empty()) << "Xvfb or its application did not start";
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/kestrove-startup-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder = QString::fromLocal8Bit(pattern);
        root = folder + QStringLiteral("/root");
        QDir().mkpath(root + QStringLiteral("/home"));
        service.emplace(testsupport::buildPath(QStringLiteral(HVDM_SERVICE_PROGRAM)),
                        testsupport::buildPath(QStringLiteral(HVDM_SIMCONTROL_PROGRAM)), root);
        ASSERT_TRUE(service->start()) << service->outputText().toStdString();
        x.emplace(startuptest::display());
        ASSERT_TRUE(x->isOpen());
    }

    void TearDown() override
    {
        if (daemon && daemon->isRunning())
            EXPECT_EQ(daemon->stop(), 0) << daemon->logText().right(4000).toStdString();
        daemon.reset();
        connection.reset();
        if (service && service->isRunning())
            EXPECT_EQ(service->stop(20000), 0);
        service.reset();
        x.reset();
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }

    std::unique_ptr<ProgramRun> run(const QString &sessionBus = QString())
    {
        return std::make_unique<ProgramRun>(root, service->bus().address(), startuptest::display(), sessionBus);
    }

    // Waits until the program shows a window (the first found); nullopt when it exits or the bound passes.
    std::optional<ShownWindow> waitForWindow(ProgramRun &program, int timeoutMs = 60000)
    {
        std::optional<ShownWindow> shown;
        testsupport::spinUntil(
            [&] {
                const std::vector<ShownWindow> windows = x->windowsOf(program.pid());
                if (!windows.empty())
                    shown = windows.front();
                return shown.has_value() || !program.isRunning();
            },
            timeoutMs, 50);
        return shown;
    }

    // The layout installed under the root prefix, as an installation leaves it.
    void installLayout()
    {
        QProcess cmake;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DESTDIR"), root);
        cmake.setProcessEnvironment(environment);
        cmake.setProcessChannelMode(QProcess::MergedChannels);
        cmake.start(QStringLiteral(KESTROVE_CMAKE_COMMAND), {QStringLiteral("--install"), testsupport::buildPath(QString())});
        ASSERT_TRUE(cmake.waitForFinished(180000));
        ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().right(4000).constData();
    }

    QString lockPath() const { return root + QStringLiteral("/home/.hvkvlock"); }

    QString folder;
    QString root;
    std::optional<testsupport::DriveServiceProcess> service;
    std::optional<XDisplay> x;
    std::optional<QDBusConnection> connection;
    std::optional<testsupport::DaemonProcess> daemon;
};

// A first run without a virtual CD of the maker's drives: dialog 19, closed by the person, then the
// program ends. A second instance started meanwhile ends at once with the lock's log line and leaves
// the first one's lock and staging folder alone; the first one's quit removes the lock it holds.
TEST_F(ProgramProcessTest, ASecondInstanceEndsAndAFirstRunWithoutADriveEndsAfterDialog19)
{
    const QString staging = root + QStringLiteral("/var/tmp/Halvorn.first1");
    std::unique_ptr<ProgramRun> first = run();
    const std::optional<ShownWindow> dialog = waitForWindow(*first);
    ASSERT_TRUE(dialog) << first->output().toStdString();
    ASSERT_EQ(lockContent(lockPath()), QByteArray::number(first->pid()));
    // The first one's staging folder, as its installation would have made it.
    ASSERT_TRUE(QDir().mkpath(staging));

    std::unique_ptr<ProgramRun> second = run();
    ASSERT_TRUE(second->waitForExit());
    EXPECT_TRUE(second->output().contains(QStringLiteral("initialize: Could not get lock on file at launch. Terminating")))
        << second->output().toStdString();
    EXPECT_EQ(lockContent(lockPath()), QByteArray::number(first->pid()));
    EXPECT_TRUE(QFileInfo(staging).isDir());

    // Dialog 19 closed: the first run ends and takes its lock file with it.
    x->close(dialog->id);
    ASSERT_TRUE(first->waitForExit()) << first->output().toStdString();
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(lockPath()));
}

// A lock file whose content is no longer this process's id stays at quit (SIGTERM ends the run
// through the event loop, so the clean-up runs).
TEST_F(ProgramProcessTest, QuitRemovesTheLockOnlyWhenItHoldsThisProcessId)
{
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        std::unique_ptr<ProgramRun> program = run();
        const std::optional<ShownWindow> dialog = waitForWindow(*program);
        ASSERT_TRUE(dialog) << program->output().toStdString();
        ASSERT_EQ(lockContent(lockPath()), QByteArray::number(program->pid()));
        if (replaced) {
            QFile file(lockPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("999999");
            file.close();
        }
        x->close(dialog->id);
        ASSERT_TRUE(program->waitForExit()) << program->output().toStdString();
        EXPECT_EQ(QFile::exists(lockPath()), replaced);
        if (replaced)
            EXPECT_EQ(lockContent(lockPath()), QByteArray("999999"));
    }
}

// Installed, but no daemon on the bus: the critical alert, closed by the person, then the exit.
TEST_F(ProgramProcessTest, InstalledWithoutADaemonShowsTheAlertThenEnds)
{
    ASSERT_NO_FATAL_FAILURE(installLayout());
    std::unique_ptr<ProgramRun> program = run();
    const std::optional<ShownWindow> alert = waitForWindow(*program);
    ASSERT_TRUE(alert) << program->output().toStdString();
    EXPECT_TRUE(program->output().contains(QStringLiteral("No connection to HVKestroveD at start"))) << program->output().toStdString();
    EXPECT_LT(alert->width, 700);
    x->close(alert->id);
    ASSERT_TRUE(program->waitForExit()) << program->output().toStdString();
    EXPECT_FALSE(QFile::exists(lockPath()));
}

// Installed with the real daemon on the bus, left globally paused: the main window opens and the
// daemon runs again; the stored throttling reaches it (1 on, any other value off).
TEST_F(ProgramProcessTest, InstalledWithTheDaemonOpensTheMainWindowAndLiftsAPause)
{
    ASSERT_NO_FATAL_FAILURE(installLayout());
    connection.emplace(service->bus().connect(QStringLiteral("startup-test")));
    daemon.emplace(testsupport::buildPath(QStringLiteral(KESTROVE_DAEMON_PATH)), folder + QStringLiteral("/daemon-root"),
                   service->bus().address(), *connection);
    ASSERT_TRUE(daemon->start() && daemon->waitForStartupDone()) << daemon->logText().toStdString();
    const auto ask = [this](const char *member) {
        const TLDaemonCommandsClient probe(*connection);
        return probe.callMember(QString::fromLatin1(member), {});
    };
    const QString defaults = root + QStringLiteral("/home/.config/com.hvn.kestrove.plist");
    for (const int throttling : {2, 1}) {
        SCOPED_TRACE(throttling);
        ASSERT_FALSE(ask("pause").isError());
        ASSERT_TRUE(testsupport::spinUntil([&] { return ask("isPaused").value().toBool(); }, 20000));
        QDir().mkpath(QFileInfo(defaults).path());
        QFile file(defaults);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>KestroveThrottlingSettingKey</key>"
                                  "<integer>%1</integer></dict></plist>\n").arg(throttling).toUtf8());
        file.close();

        std::unique_ptr<ProgramRun> program = run();
        const std::optional<ShownWindow> window = waitForWindow(*program);
        ASSERT_TRUE(window) << program->output().toStdString();
        EXPECT_GE(window->width, 1000) << program->output().toStdString();
        EXPECT_TRUE(testsupport::spinUntil([&] { return !ask("isPaused").value().toBool(); }, 20000));
        EXPECT_EQ(ask("isThrottling").value(), QVariant(throttling == 1));
        program->terminate();
        ASSERT_TRUE(program->waitForExit()) << program->output().toStdString();
        EXPECT_FALSE(QFile::exists(lockPath()));
    }
}

// The menu-bar agent's view of the program on a private session bus, through the agent's own
// layers: the program's bus name comes with its run (after an instance handing over lets it go)
// and goes after its closing notice; focus
// given and taken by the person comes as the focus notices, and the agent's queries are answered
// with the state of the moment.
TEST_F(ProgramProcessTest, TheAgentSeesTheProgramTakeItsNameComeToTheFrontGoBackAndClose)
{
    using namespace NSTolvaneIPC;
    testsupport::PrivateBus sessionBus;
    ASSERT_TRUE(sessionBus.isRunning());
    const QDBusConnection agent = sessionBus.connect(QStringLiteral("agent-stand-in"));
    QStringList seen;
    platform::ipc::BusNameWatcher::Callbacks callbacks;
    callbacks.appeared = [&](const QString &) { seen << QStringLiteral("appeared"); };
    callbacks.vanished = [&](const QString &) { seen << QStringLiteral("vanished"); };
    callbacks.replaced = [&](const QString &, const QString &) { seen << QStringLiteral("replaced"); };
    platform::ipc::BusNameWatcher watcher(agent, QString::fromLatin1(hvapp::AgentLink::kBusName), callbacks);
    const QStringList names{clientDidBecomeFocusedNotification(), clientDidResignFocusNotification(), clientWillCloseNotification(),
                            clientRestoreWindowDidResignFocusNotification(), clientQueryFocusedNotification(),
                            clientRestoreWindowQueryFocusedNotification()};
    platform::ipc::DistributedNotifications notices(agent, names);
    const QHash<QString, QString> shortNames{{clientDidBecomeFocusedNotification(), QStringLiteral("focused")},
                                             {clientDidResignFocusNotification(), QStringLiteral("resigned")},
                                             {clientWillCloseNotification(), QStringLiteral("closing")},
                                             {clientRestoreWindowDidResignFocusNotification(), QStringLiteral("restore resigned")}};
    for (auto it = shortNames.cbegin(); it != shortNames.cend(); ++it)
        notices.addObserver(it.key(), [&seen, name = it.value()] { seen << name; });
    const auto waitFor = [&](const QStringList &expected) { return testsupport::spinUntil([&] { return seen == expected; }, 60000, 20); };

    // An instance handing over (as one started from the drive's virtual CD does) still holds the
    // name as the program starts: the program waits in the bus's queue and takes the name as the
    // other lets go.
    const QDBusConnection previous = sessionBus.connect(QStringLiteral("previous-instance"));
    ASSERT_TRUE(previous.interface()->registerService(QString::fromLatin1(hvapp::AgentLink::kBusName)).isValid());
    ASSERT_TRUE(testsupport::spinUntil([&] { return seen == QStringList{QStringLiteral("appeared")}; }, 60000, 20));
    const QString previousOwner = watcher.currentOwner();
    seen.clear();

    std::unique_ptr<ProgramRun> program = run(sessionBus.address());
    const std::optional<ShownWindow> dialog = waitForWindow(*program);
    ASSERT_TRUE(dialog) << program->output().toStdString();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        const QStringList queued = agent.interface()->call(QStringLiteral("ListQueuedOwners"), QString::fromLatin1(hvapp::AgentLink::kBusName))
                                       .arguments().value(0).toStringList();
        return queued.size() == 2;
    }, 60000, 20)) << program->output().toStdString();
    EXPECT_EQ(watcher.currentOwner(), previousOwner);
    ASSERT_TRUE(previous.interface()->unregisterService(QString::fromLatin1(hvapp::AgentLink::kBusName)).isValid());
    ASSERT_TRUE(testsupport::spinUntil([&] { return seen.contains(QStringLiteral("replaced")); }, 60000, 20))
        << seen.join(u',').toStdString() << program->output().toStdString();
    EXPECT_FALSE(seen.contains(QStringLiteral("vanished"))) << "the name goes straight to the program";
    EXPECT_NE(watcher.currentOwner(), previousOwner);
    EXPECT_FALSE(watcher.currentOwner().isEmpty());

    // The shown dialog may have taken the focus as it opened; the person takes it away. The
    // answer to a query then is the state of that moment.
    x->focusRoot();
    ASSERT_TRUE(notices.post(clientQueryFocusedNotification()));
    ASSERT_TRUE(testsupport::spinUntil([&] { return seen.size() > 1 && seen.last() == QStringLiteral("resigned"); }, 60000, 20))
        << seen.join(u',').toStdString();
    QStringList expected = seen;

    x->focus(dialog->id);
    expected << QStringLiteral("focused");
    ASSERT_TRUE(waitFor(expected)) << seen.join(u',').toStdString() << program->output().toStdString();
    ASSERT_TRUE(notices.post(clientQueryFocusedNotification()));
    expected << QStringLiteral("focused");
    ASSERT_TRUE(waitFor(expected)) << seen.join(u',').toStdString();
    // There is no restore window to be in front.
    ASSERT_TRUE(notices.post(clientRestoreWindowQueryFocusedNotification()));
    expected << QStringLiteral("restore resigned");
    ASSERT_TRUE(waitFor(expected)) << seen.join(u',').toStdString();

    x->focusRoot();
    expected << QStringLiteral("resigned");
    ASSERT_TRUE(waitFor(expected)) << seen.join(u',').toStdString() << program->output().toStdString();
    ASSERT_TRUE(notices.post(clientQueryFocusedNotification()));
    expected << QStringLiteral("resigned");
    ASSERT_TRUE(waitFor(expected)) << seen.join(u',').toStdString();

    // Closed by the person: the closing notice, then the name leaves the bus.
    x->close(dialog->id);
    ASSERT_TRUE(program->waitForExit()) << program->output().toStdString();
    expected << QStringLiteral("closing") << QStringLiteral("vanished");
    EXPECT_TRUE(waitFor(expected)) << seen.join(u',').toStdString() << program->output().toStdString();
}

} // namespace
