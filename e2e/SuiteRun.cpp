/*
 * Raises a self-contained desktop for the end-to-end tests and launches the suite's programs in
 * it. start() brings up a virtual X display, a session bus, the drive service with its own bus,
 * and the backup daemon, each step relying on those before it. The run methods then start programs
 * with environment(), which points them at that same root, home, display and buses, so start() has
 * to come first. A ProgramRun owns the process it starts and ends it when destroyed.
 */
#include "e2e/SuiteRun.h"

#include "e2e/ApplicationMachine.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/Paths.h"
#include "testsupport/PrivateBus.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <iostream>

namespace e2e {

ProgramRun::ProgramRun(const QString &program, const QProcessEnvironment &environment) : ProgramRun(program, {}, environment) {}

ProgramRun::ProgramRun(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    // QProcess applies the environment and channel mode at launch, so both are set before start().
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    _process.start(program, arguments);
    _process.waitForStarted(30000);
}

ProgramRun::~ProgramRun()
{
    // The wait after the kill lets the process be reaped before its QProcess goes away.
    if (_process.state() != QProcess::NotRunning) {
        _process.kill();
        _process.waitForFinished(30000);
    }
}

QString ProgramRun::output()
{
    // readAll() drains what has arrived since the last call, so the text is accumulated and each
    // call returns everything so far.
    _output += QString::fromLocal8Bit(_process.readAll());
    return _output;
}

qint64 ProgramRun::peakMemoryKiB() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!isRunning() || !status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as "VmHWM:   20480 kB" loses its six-character label and padding, and its first
    // word gives 20480.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The main window is told from smaller ones by a frame at least 1000 wide. The wait also ends when
// the program exits, so an empty result means either that or the timeout.
std::optional<XScreen::Window> waitForMainWindow(const XScreen &screen, const ProgramRun &program, int timeoutMs)
{
    std::optional<XScreen::Window> shown;
    testsupport::spinUntil(
        [&] {
            for (const XScreen::Window &window : screen.windowsOf(program.pid()))
                if (window.frame.width() >= 1000)
                    shown = window;
            return shown.has_value() || !program.isRunning();
        },
        timeoutMs, 20);
    return shown;
}

void printPeakMemory(const char *what, const ProgramRun &program)
{
    const qint64 kib = program.peakMemoryKiB();
    EXPECT_GT(kib, 0) << what << " does not run";
    // Adding 512 rounds to the nearest MiB: 1535 kB prints as 1, 1536 kB as 2.
    std::cout << "figure: peak memory (VmHWM) of " << what << ": " << (kib + 512) / 1024 << " MiB (" << kib << " kB)" << std::endl;
}

SuiteRun::SuiteRun() = default;

QString SuiteRun::programPath(const QString &relativeToBuild)
{
    // When set, the variable replaces the build tree as the base folder; an empty relative path
    // then yields that folder itself, as installLayout() needs.
    const QString programs = qEnvironmentVariable("KESTROVE_E2E_PROGRAMS");
    if (programs.isEmpty())
        return testsupport::buildPath(relativeToBuild);
    return relativeToBuild.isEmpty() ? programs : programs + u'/' + relativeToBuild;
}

SuiteRun::~SuiteRun()
{
    // Teardown reverses start(): the daemon stops while the bus and drive service it uses are
    // still up. The checks cover a start() that ended partway, and EXPECT lets the remaining steps
    // run after a failure.
    if (_daemon && _daemon->isRunning())
        EXPECT_EQ(_daemon->stop(), 0) << _daemon->logText().right(4000).toStdString();
    _daemon.reset();
    _systemBus.reset();
    if (_service && _service->isRunning())
        EXPECT_EQ(_service->stop(20000), 0);
    _service.reset();
    _session.reset();
    _screen.reset();
    _xvfb.reset();
}

// A failed ASSERT only returns from here, leaving the members already created for the destructor,
// so the caller must check for fatal failures.
void SuiteRun::start()
{
    testsupport::coreApplication();
    ASSERT_TRUE(_folder.isValid());
    _root = _folder.path() + QStringLiteral("/root");
    ASSERT_TRUE(QDir().mkpath(home()));
    _xvfb.emplace(1280, 1024);
    ASSERT_FALSE(_xvfb->display().empty()) << "Xvfb did not start";
    _screen.emplace(_xvfb->display());
    ASSERT_TRUE(_screen->isUsable()) << "the display has no XTest extension";
    _session.emplace();
    ASSERT_TRUE(_session->isRunning()) << "the session bus did not start";
    _service.emplace(programPath(QStringLiteral(HVDM_SERVICE_PROGRAM)),
                     programPath(QStringLiteral(HVDM_SIMCONTROL_PROGRAM)), _root);
    ASSERT_TRUE(_service->start()) << _service->outputText().toStdString();
    // The drive service's bus serves as the system bus for the daemon and the launched programs,
    // so its address is read only once the service has started.
    _systemBusAddress = _service->bus().address();
    _systemBus.emplace(_service->bus().connect(QStringLiteral("e2e-system")));
    const QString daemonRoot = _folder.path() + QStringLiteral("/daemon-root");
    const QString plugins = daemonRoot + QStringLiteral("/var/opt/hvkestrove/HVKestrove/Backup/FSPlugins");
    ASSERT_TRUE(QDir().mkpath(plugins));
    const QString source = programPath(QStringLiteral(KESTROVE_FS_PLUGINS_FOLDER));
    // Bundles are folders, hence the recursive copy, finished before the daemon starts.
    for (const QString &bundle : QDir(source).entryList({QStringLiteral("*.bundle")}, QDir::Dirs)) {
        QProcess copy;
        copy.start(QStringLiteral("cp"), {QStringLiteral("-R"), source + u'/' + bundle, plugins + u'/'});
        ASSERT_TRUE(copy.waitForFinished(60000) && copy.exitCode() == 0) << bundle.toStdString();
    }
    _daemon.emplace(programPath(QStringLiteral(KESTROVE_DAEMON_PATH)), daemonRoot, _systemBusAddress, *_systemBus);
    ASSERT_TRUE(_daemon->start() && _daemon->waitForStartupDone()) << _daemon->logText().toStdString();
}

void SuiteRun::installLayout()
{
    QProcess cmake;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // DESTDIR is put before absolute install paths, so /opt/x lands in _root/opt/x.
    environment.insert(QStringLiteral("DESTDIR"), _root);
    cmake.setProcessEnvironment(environment);
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(KESTROVE_CMAKE_COMMAND), {QStringLiteral("--install"), programPath(QString())});
    ASSERT_TRUE(cmake.waitForFinished(180000));
    ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAll().right(4000).constData();
}

QProcessEnvironment SuiteRun::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HVKESTROVE_ROOT"), _root);
    environment.insert(QStringLiteral("HOME"), home());
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), _systemBusAddress);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _session->address());
    environment.insert(QStringLiteral("DISPLAY"), QString::fromStdString(_xvfb->display()));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The toolkit publishes its accessibility tree on the session's accessibility bus.
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=0:strict_string_checks=0"));
    return environment;
}

// With a machine, the process started is its launcher, which is handed the program through its
// arguments.
std::unique_ptr<ProgramRun> SuiteRun::runApplication(const ApplicationMachine *machine) const
{
    const QString program = programPath(QStringLiteral(KESTROVE_APP_PROGRAM));
    if (!machine)
        return std::make_unique<ProgramRun>(program, environment());
    return std::make_unique<ProgramRun>(machine->launcher(), machine->launcherArguments(program), environment());
}

std::unique_ptr<ProgramRun> SuiteRun::runAgent() const
{
    return std::make_unique<ProgramRun>(programPath(QStringLiteral(KESTROVE_AGENT_PROGRAM)), environment());
}

std::unique_ptr<ProgramRun> SuiteRun::runStatusItem() const
{
    return std::make_unique<ProgramRun>(programPath(QStringLiteral(KESTROVE_STATUS_ITEM_PROGRAM)), environment());
}

// Unlike the other run methods, this takes the program path as given, without programPath().
std::unique_ptr<ProgramRun> SuiteRun::runProgram(const QString &program, const ApplicationMachine *machine) const
{
    if (!machine)
        return std::make_unique<ProgramRun>(program, environment());
    return std::make_unique<ProgramRun>(machine->launcher(), machine->launcherArgumentsWithPrograms(program), environment());
}

} // namespace e2e
