/*
 * Finds a program on a search path, checks that it may be run, and runs it as a child process
 * under a time limit. run() takes a resolved path from locate() and forks nothing without one. It
 * builds the argument and environment strings, forks, and reads a close-on-exec pipe to tell a
 * failed exec from a program that started. waitWithin() then polls for the end, so the time limit
 * counts from a successful exec. The parent must close its own write end before that read, or the
 * read would never see the pipe's end.
 */
#include "helper-tool/TrustedProgramRunner.h"

#include "platform/core/Logger.h"
#include "platform/fs/TrustedPath.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace helpertool {

namespace {

// How often a running program is looked at while the time limit runs.
constexpr std::chrono::milliseconds kWaitStep{10};

// C strings for execve, made before the fork: the child only calls what is safe after one.
struct ExecStrings {
    // The pointers aim into these buffers, so storage must stay as it is once the constructor is
    // done.
    std::vector<QByteArray> storage;
    std::vector<char *> pointers;

    explicit ExecStrings(std::vector<QByteArray> values) : storage(std::move(values))
    {
        // A non-const data() detaches a shared array, so each pointer gets a writable,
        // null-terminated buffer of its own.
        for (QByteArray &value : storage)
            pointers.push_back(value.data());
        // execve finds the end of the list by this null.
        pointers.push_back(nullptr);
    }
};

[[noreturn]] void execChild(const char *path, char *const *argv, char *const *envp, int errorPipe)
{
    ::setpgid(0, 0);
    // A blocked or ignored signal stays so across an exec. main() ignores SIGPIPE, which the
    // program would otherwise inherit.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig)
        ::signal(sig, SIG_DFL);
    const int devNull = ::open("/dev/null", O_RDONLY);
    // With standard input closed, open() may return 0 itself; closing it then would undo the work.
    if (devNull >= 0 && devNull != STDIN_FILENO) {
        ::dup2(devNull, STDIN_FILENO);
        ::close(devNull);
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    // Everything above 2 but the close-on-exec error pipe, which the exec closes.
    if (errorPipe > 3)
        ::close_range(3, static_cast<unsigned>(errorPipe) - 1, 0);
    ::close_range(static_cast<unsigned>(errorPipe) + 1, UINT_MAX, 0);
    ::execve(path, argv, envp);
    // Kept first, since write() may change errno.
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(errorPipe, &error, sizeof error);
    ::_exit(127);
}

// Waits for the child, killing its process group once the deadline has passed.
CommandOutcome waitWithin(pid_t pid, std::chrono::milliseconds timeLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status))
                return CommandOutcome::exited(WEXITSTATUS(status));
            return CommandOutcome::signalled(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        // An interrupted wait falls through to the deadline check and is tried again after the
        // next step.
        if (done < 0 && errno != EINTR)
            return CommandOutcome::notStarted(errno);
        // Checked after waitpid, so a program that has already ended is answered by its status
        // even when late. With a limit of 25 ms the looks come at about 0, 10, 20 and 30 ms, and
        // the last one kills.
        if (std::chrono::steady_clock::now() >= deadline) {
            // The whole group: whatever the program started goes with it.
            ::kill(-pid, SIGKILL);
            // Reaps the killed child, which would otherwise stay a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return CommandOutcome::timedOut();
        }
        std::this_thread::sleep_for(kWaitStep);
    }
}

} // namespace

TrustedProgramRunner::TrustedProgramRunner(QString programName, QByteArray searchPath,
                                           std::chrono::milliseconds timeLimit)
    : _programName(std::move(programName)), _searchPath(std::move(searchPath)), _timeLimit(timeLimit)
{
}

QByteArrayList TrustedProgramRunner::fixedEnvironment()
{
    return {QByteArrayLiteral("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), QByteArrayLiteral("LANG=C")};
}

QString TrustedProgramRunner::locate(int *error, QString *reason) const
{
    const QByteArray name = QFile::encodeName(_programName);
    for (const QByteArray &folder : _searchPath.split(':')) {
        // An empty or relative entry means the current folder, which root never searches.
        if (!folder.startsWith('/'))
            continue;
        const QByteArray candidate = folder + '/' + name;
        struct stat st {};
        // stat follows links, so a link to an executable file passes here and is resolved below.
        // One execute bit is enough: 0755 passes, 0644 does not.
        if (::stat(candidate.constData(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
            continue;
        char resolved[PATH_MAX];
        if (::realpath(candidate.constData(), resolved) == nullptr) {
            *error = errno;
            *reason = QStringLiteral("%1 cannot be resolved").arg(QFile::decodeName(candidate));
            return QString();
        }
        const QString path = QFile::decodeName(resolved);
        // For "/name" the last slash is at 0 and the folder comes out empty, so "/" stands in for
        // it.
        const QString folderPath = path.left(path.lastIndexOf(u'/'));
        const QString untrusted = platform::fs::untrustedByRootReason(path, folderPath.isEmpty() ? QStringLiteral("/") : folderPath);
        if (!untrusted.isNull()) {
            *error = EPERM;
            *reason = untrusted;
            return QString();
        }
        return path;
    }
    *error = ENOENT;
    *reason = QStringLiteral("no %1 on the search path").arg(_programName);
    return QString();
}

CommandOutcome TrustedProgramRunner::run(const QStringList &arguments)
{
    int error = 0;
    QString reason;
    const QString path = locate(&error, &reason);
    if (path.isNull()) {
        KLOG_ERROR(QStringLiteral("%1 not run: %2").arg(_programName, reason));
        return CommandOutcome::notStarted(error);
    }

    std::vector<QByteArray> argv{QFile::encodeName(path)};
    for (const QString &argument : arguments)
        argv.push_back(argument.toUtf8());
    const QByteArrayList environment = fixedEnvironment();
    ExecStrings execArgv(std::move(argv));
    ExecStrings execEnv(std::vector<QByteArray>(environment.begin(), environment.end()));

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return CommandOutcome::notStarted(errno);
    const pid_t pid = ::fork();
    if (pid < 0) {
        // Saved before the closes, which may overwrite errno.
        const int forkError = errno;
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return CommandOutcome::notStarted(forkError);
    }
    if (pid == 0) {
        ::close(errorPipe[0]);
        // Never returns, so the child cannot run on into the parent's code below.
        execChild(execArgv.storage.front().constData(), execArgv.pointers.data(), execEnv.pointers.data(), errorPipe[1]);
    }
    ::setpgid(pid, pid);  // also here, so that a kill never misses a group not made yet
    ::close(errorPipe[1]);
    int execError = 0;
    ssize_t got = 0;
    do {
        got = ::read(errorPipe[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    // A full int means that the exec failed. A successful exec closes the write end unwritten, and
    // the read gives 0.
    if (got == static_cast<ssize_t>(sizeof execError)) {
        // The child has exited with 127 by now or is about to; it is reaped, and the exec's own
        // error is answered in place of that status.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return CommandOutcome::notStarted(execError);
    }
    return waitWithin(pid, _timeLimit);
}

} // namespace helpertool
