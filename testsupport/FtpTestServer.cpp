/*
 * Runs a Python FTP server as a child process and steers it with signals and files in a scratch
 * folder. start() spawns the child and polls for the port file to learn where it listens. From
 * then on a positive _pid means there is a child to signal and reap, while _port outlives kill()
 * so that the next start asks for the same port. The command log is read and emptied here from
 * outside the server.
 */
#include "testsupport/FtpTestServer.h"

#include "testsupport/Paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testsupport {

namespace {

// The system's Python, which has the packaged pyftpdlib (a Python first on PATH may not).
constexpr const char *kFtpServerPython = "/usr/bin/python3";

QString ftpServerScript()
{
    return sourcePath(QStringLiteral("testsupport/ftp_test_server.py"));
}

} // namespace

FtpTestServer::FtpTestServer(const QString &root, const QString &scratch, Options options)
    : _root(root), _scratch(scratch), _options(options)
{
    QDir().mkpath(_root);
    QDir().mkpath(_scratch);
}

FtpTestServer::~FtpTestServer()
{
    if (_pid > 0) {
        thaw();
        kill();
    }
}

bool FtpTestServer::available()
{
    // An executable Python may still lack the library, so the import itself is tried;
    // std::system() gives 0 only when it succeeded.
    return ::access(kFtpServerPython, X_OK) == 0
           && std::system("/usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1") == 0;
}

bool FtpTestServer::start()
{
    if (_pid > 0)
        return true;
    const QString portFile = _scratch + QStringLiteral("/port");
    // A port file left by an earlier run would be taken at once for the new server's answer.
    QFile::remove(portFile);
    QList<QByteArray> args = {kFtpServerPython,
                              QFile::encodeName(ftpServerScript()),
                              QFile::encodeName(_root),
                              kUser,
                              kPassword,
                              QFile::encodeName(portFile),
                              QFile::encodeName(_scratch + QStringLiteral("/commands.log"))};
    if (_options.refuseReplacingRename)
        args.append("--no-replace-rename");
    if (_options.throttleBytesPerSecond > 0)
        args.append("--throttle=" + QByteArray::number(_options.throttleBytesPerSecond));
    for (const auto &[folder, line] : std::as_const(_options.extraListingLines))
        args.append("--extra-listing=" + folder.toUtf8() + '/' + line.toUtf8());
    // Zero until a start has read a port; after a kill() the old number is passed on, so an
    // address taken from host() stays valid.
    if (_port != 0)
        args.append("--port=" + QByteArray::number(_port));
    // argv only points into the byte arrays of args, which must stay alive and unchanged until
    // posix_spawn() returns.
    std::vector<char *> argv;
    for (QByteArray &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, kFtpServerPython, nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start the FTP test server\n");
        return false;
    }
    _pid = pid;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        QFile f(portFile);
        if (f.open(QIODevice::ReadOnly)) {
            _port = quint16(f.readAll().trimmed().toUInt());
            return true;
        }
        int status = 0;
        // With WNOHANG the call gives 0 while the child runs. Once it gives the pid, the child is
        // already reaped, so _pid is cleared lest a later signal hit a process that reuses the
        // number.
        if (::waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            std::fprintf(stderr, "the FTP test server ended at start (status %d)\n", status);
            return false;
        }
        QThread::msleep(20);
    }
    std::fprintf(stderr, "the FTP test server did not come up within 20 s\n");
    kill();
    return false;
}

void FtpTestServer::kill()
{
    // The guard matters: ::kill() with -1 would signal every process this user may signal.
    if (_pid <= 0)
        return;
    ::kill(_pid, SIGKILL);
    // Reaps the child, so isRunning() turns false only after the process has ended.
    int status = 0;
    ::waitpid(_pid, &status, 0);
    _pid = -1;
}

void FtpTestServer::freeze()
{
    // The kernel keeps a stopped process's sockets open, so clients meet silence, not a closed
    // connection.
    if (_pid > 0)
        ::kill(_pid, SIGSTOP);
}

void FtpTestServer::thaw()
{
    if (_pid > 0)
        ::kill(_pid, SIGCONT);
}

QString FtpTestServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(_port);
}

QStringList FtpTestServer::commands() const
{
    QFile f(_scratch + QStringLiteral("/commands.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void FtpTestServer::clearCommands()
{
    // Opening with Truncate does the emptying; nothing needs to be written.
    QFile f(_scratch + QStringLiteral("/commands.log"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.close();
}

} // namespace testsupport
