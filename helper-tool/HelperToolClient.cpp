/*
 * Starts the helper tool through pkexec, exchanges one request and one response with it, and
 * reduces the outcome to a single integer. The request is checked locally before any descriptor or
 * process exists. After the spawn the order matters: close the child's ends, send the request and
 * signal its end, read the response, close, then reap the child. Only then can resultOfRun weigh
 * the exit status against the response.
 */
#include "helper-tool/HelperToolClient.h"

#include "helper-tool/HelperRequest.h"
#include "helper-tool/HelperResult.h"
#include "helper-tool/HelperToolChannel.h"
#include "helper-tool/SpawnSetup.h"
#include "platform/core/Logger.h"
#include "platform/plist/PropertyList.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace helpertool {

namespace {

// pkexec's own exit statuses when the tool never ran.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

// The answer for how the tool (or pkexec before it) ended and what it wrote.
int resultOfRun(int waitStatus, const QByteArray &response, bool oversize)
{
    // Without a normal exit there is no status to compare, so even a complete response is
    // discarded.
    if (!WIFEXITED(waitStatus)) {
        KLOG_ERROR(QStringLiteral("the helper tool was killed by signal %1").arg(WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0));
        return kHelperToolNoAnswer;
    }
    const int status = WEXITSTATUS(waitStatus);
    const std::optional<int> result = oversize ? std::nullopt : resultFromResponse(response);
    if (result) {
        // Only zero against non-zero has to agree: result 5 with exit status 1 is accepted, while
        // result 0 with exit status 1 is not.
        if ((*result == 0) == (status == 0))
            return *result;
        KLOG_ERROR(QStringLiteral("the helper tool answered %1 but exited with status %2").arg(*result).arg(status));
        return kHelperToolNoAnswer;
    }
    // 126 and 127 are taken as pkexec's own only when nothing was written, because a tool that did
    // run could exit with the same numbers.
    if (response.isEmpty() && status == kPkexecDismissed) {
        KLOG_INFO(QStringLiteral("the helper tool's authorisation was dismissed"));
        return kAuthorizationCanceled;
    }
    if (response.isEmpty() && status == kPkexecNotAuthorized) {
        KLOG_ERROR(QStringLiteral("the helper tool was not authorised"));
        return kAuthorizationDenied;
    }
    KLOG_ERROR(QStringLiteral("the helper tool exited with status %1 without a response").arg(status));
    return kHelperToolNoAnswer;
}

} // namespace

HelperChannel HelperChannel::installed()
{
    return {QStringLiteral(KESTROVE_PKEXEC_PATH), QStringLiteral(KESTROVE_HELPER_TOOL_INSTALL_PATH)};
}

int runHelperRequest(const QString &command, const QString &label)
{
    return runHelperRequest(command, label, HelperChannel::installed());
}

int runHelperRequest(const QString &command, const QString &label, const HelperChannel &channel)
{
    QString reason;
    const std::optional<HelperRequest> request = HelperRequest::fromCommand(command, label, &reason);
    if (!request) {
        KLOG_ERROR(QStringLiteral("helper request not sent: %1").arg(reason));
        return kHelperRequestInvalid;
    }
    const QByteArray requestBytes = platform::plist::write(request->toPropertyList());

    // Standard input is a socket, so that a tool gone early fails the send instead of raising
    // SIGPIPE in the caller; standard output a pipe.
    int input[2];
    // Close-on-exec keeps these ends out of other programs that another thread may start
    // meanwhile. The child's copies made by dup2 do not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)
        return kHelperToolNotStarted;
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return kHelperToolNotStarted;
    }
    const QByteArray pkexec = QFile::encodeName(channel.pkexecPath);
    const QByteArray tool = QFile::encodeName(channel.toolPath);
    // posix_spawn wants non-const pointers. They point into pkexec and tool, which must stay alive
    // until the spawn returns.
    char *const argv[] = {const_cast<char *>(pkexec.constData()), const_cast<char *>(tool.constData()), nullptr};
    pid_t pid = -1;
    int spawnError = 0;
    {
        SpawnSetup setup(input[1], output[1]);
        // The error number is the return value, not errno, which is why spawnError goes to
        // strerror below.
        spawnError = ::posix_spawn(&pid, pkexec.constData(), &setup.actions, &setup.attributes, argv, environ);
    }
    ::close(input[1]);
    ::close(output[1]);
    if (spawnError != 0) {
        ::close(input[0]);
        ::close(output[0]);
        KLOG_ERROR(QStringLiteral("%1 could not be started: %2").arg(channel.pkexecPath, QString::fromLocal8Bit(std::strerror(spawnError))));
        return kHelperToolNotStarted;
    }

    // A tool that ends before reading the request is answered by how it ended.
    writeAll(input[0], requestBytes);
    ::shutdown(input[0], SHUT_WR);
    bool oversize = false;
    // The pipe reports its end only when no write end is open, so this would never return had the
    // parent kept its own output[1].
    const QByteArray response = readBounded(output[0], kMaxMessageBytes, &oversize);
    ::close(output[0]);
    ::close(input[0]);
    int waitStatus = 0;
    // Both descriptors are closed by now, so a tool still writing an oversized response meets a
    // broken pipe instead of blocking on a full one and stalling this wait.
    while (::waitpid(pid, &waitStatus, 0) < 0) {
        if (errno != EINTR) {
            KLOG_ERROR(QStringLiteral("the helper tool could not be waited for: errno %1").arg(errno));
            return kHelperToolNoAnswer;
        }
    }
    return resultOfRun(waitStatus, response, oversize);
}

} // namespace helpertool
