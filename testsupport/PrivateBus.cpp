/*
 * Runs a dbus-daemon as a child process and opens connections to it. The constructor fills in a
 * configuration template, forks the daemon and reads its address from a pipe. It stores the
 * address as its very last step, so each early return leaves the bus reported as not running. The
 * destructor goes the other way: connections first, then the daemon.
 */
#include "testsupport/PrivateBus.h"

#include "testsupport/CoreApplication.h"
#include "testsupport/Paths.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr int kBusStartTimeoutMs = 20000;

QString busUserName()
{
    // Looks up the effective user, and falls back to root when that uid has no password entry.
    const passwd *entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QStringLiteral("root");
}

// Reads the daemon's first line (its address) from `fd`, waiting at most until `deadline`.
QString readBusAddress(int fd, const QDeadlineTimer &deadline, QString *failure)
{
    QByteArray text;
    char buffer[512];
    // One read may bring just part of the line, so the pieces are gathered until a newline
    // arrives.
    while (!text.contains('\n')) {
        pollfd p{fd, POLLIN, 0};
        // The remaining time is worked out anew each round, so interrupted or partial reads do not
        // lengthen the wait. It is held at 0 or more because poll() takes a negative timeout as
        // "wait forever".
        const int ready = poll(&p, 1, static_cast<int>(qMax<qint64>(0, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            *failure = QStringLiteral("dbus-daemon printed no address within %1 ms").arg(kBusStartTimeoutMs);
            return {};
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *failure = QStringLiteral("dbus-daemon exited before printing its address (see its messages above)");
            return {};
        }
        text.append(buffer, n);
    }
    return QString::fromUtf8(text.left(text.indexOf('\n'))).trimmed();
}

} // namespace

PrivateBus::PrivateBus() : _dir(QDir::tempPath() + QStringLiteral("/kestrove-bus-XXXXXX"))
{
    coreApplication();
    if (!_dir.isValid()) {
        ADD_FAILURE() << "cannot make a folder for the private bus: " << qPrintable(_dir.errorString());
        return;
    }
    // Other users (a test's child run as nobody) must reach the socket in this folder.
    chmod(QFile::encodeName(_dir.path()).constData(), 0755);

    QFile templateFile(sourcePath(QStringLiteral("packaging/dbus/development-bus.conf.in")));
    if (!templateFile.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << qPrintable(templateFile.fileName());
        return;
    }
    QString config = QString::fromUtf8(templateFile.readAll());
    const QString listenAddress = QStringLiteral("unix:path=") + _dir.filePath(QStringLiteral("socket"));
    // The template is XML, so a & or < in a path would break the file if it were not escaped.
    config.replace(QStringLiteral("@LISTEN_ADDRESS@"), listenAddress.toHtmlEscaped());
    config.replace(QStringLiteral("@POLICY_FILE@"), policyFile().toHtmlEscaped());
    config.replace(QStringLiteral("@DEVELOPER_USER@"), busUserName().toHtmlEscaped());
    const QString configPath = _dir.filePath(QStringLiteral("bus.conf"));
    QFile configFile(configPath);
    if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config.toUtf8()) < 0 || !configFile.flush()) {
        ADD_FAILURE() << "cannot write " << qPrintable(configPath);
        return;
    }
    configFile.close();

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return;
    }
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    const QByteArray configArgument = QByteArray("--config-file=") + QFile::encodeName(configPath);
    constexpr int kAddressFd = 3;
    const QByteArray printArgument = QByteArray("--print-address=") + QByteArray::number(kAddressFd);
    const char *argv[] = {"dbus-daemon", configArgument.constData(), "--nofork", printArgument.constData(), nullptr};
    const pid_t parent = getpid();
    _pid = fork();
    if (_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) // the test died before the line above
            _exit(127);
        if (dup2(pipeFds[1], kAddressFd) < 0) // dup2 clears close-on-exec on the copy
            _exit(127);
        execvp(argv[0], const_cast<char *const *>(argv));
        // Reached when execvp() fails. _exit() skips the exit handlers and buffered output that
        // the child copied from the test process.
        _exit(127);
    }
    // The parent's write end must be closed before reading. While it stayed open, a daemon that
    // died early would cause no end of file, and the read would wait out the whole timeout.
    close(pipeFds[1]);
    if (_pid < 0) {
        close(pipeFds[0]);
        ADD_FAILURE() << "fork: " << strerror(errno);
        return;
    }
    QString failure;
    const QString address = readBusAddress(pipeFds[0], QDeadlineTimer(kBusStartTimeoutMs), &failure);
    close(pipeFds[0]);
    if (address.isEmpty()) {
        ADD_FAILURE() << "private bus: " << qPrintable(failure);
        return;
    }
    // Connecting to a Unix socket takes write permission on its file. The daemon has made the
    // socket by the time it prints its address, so the mode is changed here and not earlier.
    chmod(QFile::encodeName(_dir.filePath(QStringLiteral("socket"))).constData(), 0777);
    _address = address;
}

PrivateBus::~PrivateBus()
{
    for (const QString &name : std::as_const(_connectionNames))
        QDBusConnection::disconnectFromBus(name);
    // Also true when the daemon started but gave no address in time. The child is reaped here,
    // before _dir is destroyed and removes the folder holding its socket.
    if (_pid > 0) {
        kill(_pid, SIGTERM);
        int status = 0;
        while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

QDBusConnection PrivateBus::connect(const QString &connectionName) const
{
    // Noted down because the destructor can disconnect only by name; the list is mutable so that
    // this method can stay const.
    _connectionNames.append(connectionName);
    return QDBusConnection::connectToBus(_address, connectionName);
}

QString PrivateBus::policyFile() const
{
    return sourcePath(QStringLiteral("packaging/dbus/com.hvkestrove.VUDozivaDOD_TolvaneDaemonConnection.conf"));
}

} // namespace testsupport
