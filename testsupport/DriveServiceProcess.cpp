#include "testsupport/DriveServiceProcess.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"
#include "testsupport/StandInLogind.h"
#include "testsupport/StandInPolkit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {

namespace {

QString readWholeFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Whether a stream socket at the path takes a connection now.
bool listening(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs a terminating zero within sun_path, which the zeroed struct supplies. On
    // Linux the array has 108 bytes, so 107 is the longest name accepted.
    if (std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file whose listener is gone refuses the connection, so success shows more than that
    // the path exists.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The service and the control tool both start from this environment, so they resolve the same
// root; only start() adds the bus address.
QProcessEnvironment environmentUnder(const QString &root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HVKESTROVE_ROOT"), root);
    return environment;
}

} // namespace

bool holdsSanitizerReport(const QString &output)
{
    // This is a plain substring search: "runtime error:" anywhere in the output counts as a
    // report.
    for (const char *marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                               "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer"}) {
        if (output.contains(QLatin1String(marker)))
            return true;
    }
    return false;
}

DriveServiceProcess::DriveServiceProcess(const QString &serviceProgram, const QString &controlProgram,
                                         const QString &root)
    : DriveServiceProcess(serviceProgram, controlProgram, root, Options{})
{
}

DriveServiceProcess::DriveServiceProcess(const QString &serviceProgram, const QString &controlProgram,
                                         const QString &root, const Options &options)
    : _serviceProgram(serviceProgram), _controlProgram(controlProgram), _root(root),
      _bus(std::make_unique<PrivateBus>())
{
    coreApplication();
    // chmod() sets the exact mode, whereas the permissions of folders made by mkpath() are reduced
    // by the umask.
    const QString shared = _root + QStringLiteral("/var/tmp");
    EXPECT_TRUE(QDir().mkpath(shared)) << qPrintable(shared);
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    if (!_bus->isRunning())
        return;
    if (options.polkit)
        _polkit = std::make_unique<StandInPolkit>(*_bus, [](const QDBusMessage &call, const AuthorityRequest &) {
            return grantOrDeny(call, false);
        });
    if (options.logind)
        _logind = std::make_unique<StandInLogind>(*_bus, options.consoleUid);
}

DriveServiceProcess::~DriveServiceProcess()
{
    // The service is ended first because the report check passes over a running process.
    if (isRunning())
        kill9();
    checkSanitizerReport();
    // The stand-ins leave the bus before it stops.
    _logind.reset();
    _polkit.reset();
}

bool DriveServiceProcess::start(int timeoutMs)
{
    // Has to come before ++_runs, since outputFile() would otherwise name the new run's file.
    checkSanitizerReport();
    if (isRunning() || !_bus->isRunning())
        return false;
    ++_runs;
    _process = std::make_unique<QProcess>();
    QProcessEnvironment environment = environmentUnder(_root);
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), _bus->address());
    _process->setProcessEnvironment(environment);
    _process->setProgram(_serviceProgram);
    _process->setArguments({QStringLiteral("--simulated-drives"), QStringLiteral("0")});
    _process->setStandardInputFile(QProcess::nullDevice());
    // Sanitizers write to standard error by default; merging sends that to the same file as
    // standard output, where checkSanitizerReport() looks.
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->setStandardOutputFile(outputFile());
    // Set in the child before the program is executed, so the service is killed when the thread
    // that started it ends, even if no destructor runs.
    _process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    _process->start();
    _reportChecked = false;
    if (!_process->waitForStarted(10000))
        return false;
    // Both sockets open before the service's main loop runs; the bus's control socket second.
    return spinUntil([this] { return !isRunning() || (listening(socketPath()) && listening(controlSocketPath())); },
                     timeoutMs)
           && isRunning();
}

int DriveServiceProcess::stop(int timeoutMs)
{
    if (!_process)
        return -1;
    if (isRunning()) {
        _process->terminate();
        if (!_process->waitForFinished(timeoutMs)) {
            // The kill comes before the check, which would otherwise skip the running process and
            // leave its report unread here.
            kill9();
            checkSanitizerReport();
            return -1;
        }
    }
    checkSanitizerReport();
    // Also reached when the run ended before stop() was called, so its own exit code is returned.
    return _process->exitStatus() == QProcess::NormalExit ? _process->exitCode() : -1;
}

void DriveServiceProcess::kill9()
{
    if (!_process)
        return;
    _process->kill();
    _process->waitForFinished(10000);
}

bool DriveServiceProcess::isRunning() const { return _process && _process->state() != QProcess::NotRunning; }

qint64 DriveServiceProcess::pid() const { return _process ? _process->processId() : 0; }

DriveServiceProcess::ControlAnswer DriveServiceProcess::control(const QStringList &words, int timeoutMs)
{
    QProcess tool;
    tool.setProcessEnvironment(environmentUnder(_root));
    tool.setStandardInputFile(QProcess::nullDevice());
    tool.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    tool.start(_controlProgram, words);
    ControlAnswer answer;
    // A tool that could not be started takes this branch too; the answer keeps its exitCode of -1
    // and an empty line.
    if (!tool.waitForFinished(timeoutMs)) {
        tool.kill();
        tool.waitForFinished(10000);
        ADD_FAILURE() << "HVDMSimControl " << words.join(QLatin1Char(' ')).toStdString() << " did not end in time";
        return answer;
    }
    const QString errors = QString::fromUtf8(tool.readAllStandardError());
    if (holdsSanitizerReport(errors))
        ADD_FAILURE() << "HVDMSimControl " << words.join(QLatin1Char(' ')).toStdString() << " reported:\n"
                      << errors.toStdString();
    // After a crash exitCode stays at -1, though any output is still returned in line.
    if (tool.exitStatus() == QProcess::NormalExit)
        answer.exitCode = tool.exitCode();
    // ok() compares the whole line, so the line end has to go: "ok\n" becomes "ok".
    answer.line = tool.readAllStandardOutput().trimmed();
    return answer;
}

bool DriveServiceProcess::attach(const QStringList &fields)
{
    return control(QStringList{QStringLiteral("attach")} + fields).ok();
}

bool DriveServiceProcess::detach(const QString &drive) { return control({QStringLiteral("detach"), drive}).ok(); }

// The paths the service finds through its paths table under the root prefix.
QString DriveServiceProcess::socketPath() const { return _root + QStringLiteral("/var/tmp/com.HV.HVDMService/Socket"); }

// This suffix adds 40 bytes to the root. With the 107 that listening() accepts on Linux, a root
// longer than 67 bytes keeps start() from ever seeing this socket.
QString DriveServiceProcess::controlSocketPath() const
{
    return _root + QStringLiteral("/var/tmp/com.HV.HVDMService/SimulatedBus");
}

QString DriveServiceProcess::logFilePath() const { return _root + QStringLiteral("/var/opt/hvkestrove/Logs/HVDMService.log"); }

QString DriveServiceProcess::statusFilePath() const
{
    return _root + QStringLiteral("/var/opt/hvkestrove/HVKestrove/HVDMStatus.plist");
}

QString DriveServiceProcess::outputText() const { return readWholeFile(outputFile()); }

// The number keeps runs apart: the first start() writes "HVDMService.output-1.txt". Before that
// the count is 0, and outputText() is empty if no such file exists.
QString DriveServiceProcess::outputFile() const { return _root + QStringLiteral("/HVDMService.output-%1.txt").arg(_runs); }

void DriveServiceProcess::checkSanitizerReport()
{
    // The flag starts as true and start() clears it, so nothing is read before a first run and an
    // ended run is reported once.
    if (_reportChecked || isRunning())
        return;
    _reportChecked = true;
    const QString text = outputText();
    if (holdsSanitizerReport(text))
        ADD_FAILURE() << "The drive service's run " << _runs << " reported:\n" << text.toStdString();
}

} // namespace testsupport
