#pragma once

#include "e2e/DesktopSessionBus.h"
#include "e2e/XScreen.h"
#include "testsupport/DaemonProcess.h"
#include "testsupport/DriveServiceProcess.h"
#include "testsupport/XvfbServer.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace e2e {

// One run of a program of the suite as a person starts it: on the walk's display and buses,
// under its root prefix, with its home there. Killed at destruction if it still runs.
class ProgramRun {
public:
    ProgramRun(const QString &program, const QProcessEnvironment &environment);
    ProgramRun(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    qint64 pid() const { return _process.processId(); }
    bool isRunning() const { return _process.state() != QProcess::NotRunning; }
    // Waits for its end: false when it outlived the wait.
    bool waitForExit(int timeoutMs = 60000) { return _process.waitForFinished(timeoutMs); }
    int exitCode() const { return _process.exitCode(); }
    QString output();
    // Its peak resident memory so far (VmHWM of /proc/<pid>/status) in KiB; -1 when it does not run.
    qint64 peakMemoryKiB() const;

private:
    QProcess _process;
    QString _output;
};

// Prints a program's peak memory as a figure line: "figure: peak memory (VmHWM) of <what>: ...".
void printPeakMemory(const char *what, const ProgramRun &program);

// The program's main window (a window of the main window's width) once it shows within the wait;
// none when the wait passed or the program ended.
std::optional<XScreen::Window> waitForMainWindow(const XScreen &screen, const ProgramRun &program, int timeoutMs = 120000);

// What `./dev run` starts, under a throw-away root prefix: a private Xvfb, the real drive service
// on its private system bus, the real daemon on that bus, a private session bus that is also the
// accessibility bus; then the application, the agent and the drive-status item, each its own
// process. Failures of the start are the current test's fatal failures (check HasFatalFailure()).
class SuiteRun {
public:
    SuiteRun();
    ~SuiteRun();
    SuiteRun(const SuiteRun &) = delete;
    SuiteRun &operator=(const SuiteRun &) = delete;

    // The process's application object, Xvfb and its screen, the buses, the drive service and
    // the daemon.
    void start();
    // The build laid out under the root prefix, as an installation leaves it.
    void installLayout();

    // With a machine: in its mount namespace, where it sees the machine's drive and pkexec.
    std::unique_ptr<ProgramRun> runApplication(const class ApplicationMachine *machine = nullptr) const;
    // The menu-bar agent and the drive-status item, from the build.
    std::unique_ptr<ProgramRun> runAgent() const;
    std::unique_ptr<ProgramRun> runStatusItem() const;
    // Any program (one of the installation under the root prefix, or of the build) on the walk's
    // display and buses; with a machine, in its mount namespace, the installed programs at their
    // own paths.
    std::unique_ptr<ProgramRun> runProgram(const QString &program, const class ApplicationMachine *machine = nullptr) const;

    // A file of the build whose programs the suite runs (daemon, drive service, application,
    // companions, their plug-ins and installed layout): this build, or the build folder that
    // KESTROVE_E2E_PROGRAMS names (a release build of the same tree, for its figures).
    static QString programPath(const QString &relativeToBuild);

    QString root() const { return _root; }
    // A scratch folder of the run's.
    QString folder() const { return _folder.path(); }
    QString home() const { return _root + QStringLiteral("/home"); }
    const std::string &display() const { return _xvfb->display(); }
    XScreen &screen() { return *_screen; }
    DesktopSessionBus &session() { return *_session; }
    testsupport::DriveServiceProcess &driveService() { return *_service; }
    testsupport::DaemonProcess &daemon() { return *_daemon; }
    // The test's connection to the system bus.
    QDBusConnection systemBus() const { return *_systemBus; }

private:
    QProcessEnvironment environment() const;

    QTemporaryDir _folder;
    QString _root;
    std::optional<testsupport::XvfbServer> _xvfb;
    std::optional<XScreen> _screen;
    std::optional<DesktopSessionBus> _session;
    std::optional<testsupport::DriveServiceProcess> _service;
    QString _systemBusAddress;
    std::optional<QDBusConnection> _systemBus;
    std::optional<testsupport::DaemonProcess> _daemon;
};

} // namespace e2e
