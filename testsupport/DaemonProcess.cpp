/*
 * Runs the daemon as a child process and observes it through its exit status, its bus
 * notifications and its standard error. start() subscribes and then launches; the handler fills
 * the list of selectors that waitForStartupDone() polls. The run counter names the standard error
 * file, so an ended run's report has to be read before the counter moves on.
 */
#include "testsupport/DaemonProcess.h"

#include "platform/ipc/BusCodec.h"
#include "platform/ipc/BusSignalSubscription.h"
#include "testsupport/PrivateBus.h"

#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <sys/prctl.h>

namespace testsupport {

namespace {

const QString kDaemonBusName = QStringLiteral("com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection");

QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

DaemonProcess::DaemonProcess(const QString &program, const QString &root, const QString &busAddress,
                             const QDBusConnection &connection)
    : _program(program), _root(root), _busAddress(busAddress), _connection(connection)
{
}

DaemonProcess::~DaemonProcess()
{
    // The report check skips a running process, so the daemon has to be ended first.
    if (isRunning())
        kill9();
    checkSanitizerReport();
}

bool DaemonProcess::start()
{
    checkSanitizerReport();
    _heard.clear();
    _subscription = std::make_unique<platform::ipc::BusSignalSubscription>(
        _connection, kDaemonBusName, QStringLiteral("/com/hvkestrove/TolvaneDaemon"),
        QStringLiteral("com.hvkestrove.TLDaemonNotifications"), QStringLiteral("VUDozivaDOD_TolvaneDaemonNotification"),
        [this](const QDBusMessage &message) {
            const QVariantList arguments = message.arguments();
            // Only a message with exactly one argument that decodes to a map is recorded; a map
            // without a selector adds an empty string.
            if (arguments.size() != 1)
                return;
            if (std::optional<QVariantMap> userInfo = platform::ipc::decodeMap(arguments.first()))
                _heard << userInfo->value(QStringLiteral("selector")).toString();
        });

    ++_runs;
    _process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HVKESTROVE_ROOT"), _root);
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), _busAddress);
    _process->setProcessEnvironment(environment);
    _process->setProgram(_program);
    _process->setStandardOutputFile(QProcess::nullDevice());
    // The suffix is joined to the root's own name: root "/tmp/a" gives "/tmp/a.stderr-2.txt" for
    // the second run, beside the folder and not in it.
    _process->setStandardErrorFile(_root + QStringLiteral(".stderr-%1.txt").arg(_runs));
    // Runs in the child before the program is executed. The kernel then sends SIGKILL when the
    // thread that started the child ends, even if the destructor never runs.
    _process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    _process->start();
    _reportChecked = false;
    return _process->waitForStarted(10000);
}

bool DaemonProcess::waitForStartupDone(int timeoutMs)
{
    // Needs an earlier start(), which creates _subscription. The notifications arrive through the
    // event loop that spinUntil() turns.
    return spinUntil(
        [this] {
            return !_subscription->currentOwner().isEmpty() &&
                   _heard.contains(QStringLiteral("initializationDoneNotification"));
        },
        timeoutMs);
}

int DaemonProcess::waitForExit(int timeoutMs)
{
    if (!_process)
        return -1;
    // waitForFinished() returns false for a process that has already ended, so the state is tested
    // first and an earlier exit still gives its code.
    if (_process->state() != QProcess::NotRunning && !_process->waitForFinished(timeoutMs))
        return -1;
    checkSanitizerReport();
    return _process->exitStatus() == QProcess::NormalExit ? _process->exitCode() : -1;
}

int DaemonProcess::stop(int timeoutMs)
{
    if (!isRunning())
        return waitForExit(timeoutMs);
    _process->terminate();
    // -1 can mean a crash or a time-out; isRunning() tells them apart, and a survivor is killed
    // with the result left at -1.
    const int code = waitForExit(timeoutMs);
    if (isRunning())
        kill9();
    return code;
}

void DaemonProcess::kill9()
{
    if (!_process)
        return;
    _process->kill();
    _process->waitForFinished(10000);
}

bool DaemonProcess::isRunning() const
{
    return _process && _process->state() != QProcess::NotRunning;
}

qint64 DaemonProcess::pid() const
{
    return _process ? _process->processId() : 0;
}

QString DaemonProcess::logFilePath() const
{
    // The engine's logs folder under the root prefix (see NSCommonTolvaneLocations).
    return _root + QStringLiteral("/var/opt/hvkestrove/HVKestrove/Backup/Logs/Tolvaned.log");
}

QString DaemonProcess::logText() const
{
    return readAll(logFilePath());
}

QString DaemonProcess::standardErrorText() const
{
    return readAll(_root + QStringLiteral(".stderr-%1.txt").arg(_runs));
}

void DaemonProcess::checkSanitizerReport()
{
    // Returning here leaves the flag unset, so a run that is still writing gets checked by a later
    // call.
    if (_reportChecked || isRunning())
        return;
    _reportChecked = true;
    const QString text = standardErrorText();
    for (const char *marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                               "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer"}) {
        if (text.contains(QLatin1String(marker))) {
            ADD_FAILURE() << "The daemon's run " << _runs << " reported:\n" << text.toStdString();
            return;
        }
    }
}

} // namespace testsupport
