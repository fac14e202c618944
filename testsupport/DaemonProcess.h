#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;

namespace platform::ipc {
class BusSignalSubscription;
}

namespace testsupport {

// The real daemon program as a test runs it: a child process on a private bus (its
// DBUS_SYSTEM_BUS_ADDRESS) under a root prefix of its own (HVKESTROVE_ROOT), which dies with the
// test. It listens to the daemon's notifications itself (subscribed before each start), so a test
// can wait, within a bound, for the daemon's name and its start-up to be done.
//
// Standard error of every run goes to a file beside the root; a sanitizer report in it fails the
// test (checked after each run ends and at destruction).
class DaemonProcess {
public:
    // program: the daemon's path; root: its root prefix; connection: the test's connection to
    // the private bus whose address is busAddress.
    DaemonProcess(const QString &program, const QString &root, const QString &busAddress,
                  const QDBusConnection &connection);
    ~DaemonProcess();
    DaemonProcess(const DaemonProcess &) = delete;
    DaemonProcess &operator=(const DaemonProcess &) = delete;

    // Starts a run; false when the program cannot be started.
    bool start();
    // Waits until the daemon owns its bus name and has told clients its start-up is done.
    bool waitForStartupDone(int timeoutMs = 30000);
    // Waits until the process ends; its exit code, or -1 on a crash or time-out.
    int waitForExit(int timeoutMs = 30000);
    // SIGTERM and wait: the exit code, -1 when it crashed or outlived the wait.
    int stop(int timeoutMs = 30000);
    // SIGKILL and reap.
    void kill9();
    bool isRunning() const;
    qint64 pid() const;

    // The selectors of the notifications heard since the last start, in order.
    QStringList notificationsSinceStart() const { return _heard; }
    // The daemon's log file and what it holds now.
    QString logFilePath() const;
    QString logText() const;
    // Standard error of the last run.
    QString standardErrorText() const;

private:
    void checkSanitizerReport();

    QString _program;
    QString _root;
    QString _busAddress;
    QDBusConnection _connection;
    std::unique_ptr<QProcess> _process;
    std::unique_ptr<platform::ipc::BusSignalSubscription> _subscription;
    QStringList _heard;
    int _runs = 0;
    bool _reportChecked = true;
};

} // namespace testsupport
