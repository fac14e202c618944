/*
 * Runs a helper program under the console user's account to display a notice, from a process that
 * may itself be root. The request goes from show(), which finds the user, to start(), which
 * prepares the arguments and environment and then forks twice. The grandchild sheds descriptors
 * and privileges before it becomes the helper, while the caller waits only for the short-lived
 * child between them.
 */
#include "drive-service/notify/DesktopNotifier.h"

#include "platform/core/Logger.h"

#include <QByteArrayList>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace hvdm {

DesktopNotifier::DesktopNotifier(Options options) : _options(std::move(options))
{
    // Filled in here so that start() can call it without a check; uid 1000 gives
    // unix:path=/run/user/1000/bus.
    if (!_options.sessionBus)
        _options.sessionBus = [](uid_t uid) { return QByteArray("unix:path=/run/user/") + QByteArray::number(uid) + "/bus"; };
}

void DesktopNotifier::show(const QString &header, const QString &message, Level level)
{
    const std::optional<uid_t> uid = _options.consoleUser ? _options.consoleUser() : std::nullopt;
    if (!uid)
        return;
    if (!start(*uid, header, message, level))
        KLOG_WARN(QStringLiteral("The notice could not be shown on the desktop of user %1").arg(*uid));
}

bool DesktopNotifier::start(uid_t uid, const QString &header, const QString &message, Level level) const
{
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    // A missing account is reported as 0 with a null result, so both are tested. The strings of
    // the entry, such as pw_dir, live in the buffer, which must outlast their use.
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        KLOG_WARN(QStringLiteral("No account for console user %1").arg(uid));
        return false;
    }
    const gid_t gid = found->pw_gid;
    const QByteArrayList arguments{_options.helperProgram.toLocal8Bit(),
                                   level == Level::Stop ? QByteArray("stop") : QByteArray("caution"), header.toUtf8(),
                                   message.toUtf8()};
    const QByteArrayList environment{"DBUS_SESSION_BUS_ADDRESS=" + _options.sessionBus(uid),
                                     QByteArray("HOME=") + found->pw_dir, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    // These pointers refer into the byte arrays above, so both lists must stay alive and unchanged
    // until execve.
    std::vector<char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(const_cast<char *>(argument.constData()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const QByteArray &variable : environment)
        envp.push_back(const_cast<char *>(variable.constData()));
    envp.push_back(nullptr);
    const long descriptorLimit = ::sysconf(_SC_OPEN_MAX);

    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        // The first child starts the helper and exits, so the helper is nobody's to reap here.
        const pid_t helper = ::fork();
        if (helper != 0)
            ::_exit(helper < 0 ? 1 : 0);
        // If close_range fails, descriptors are closed one by one, up to 65535 at most.
        if (::close_range(3, ~0U, 0) != 0) {
            for (long fd = 3; fd < descriptorLimit && fd < 65536; ++fd)
                ::close(int(fd));
        }
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            // With a standard descriptor closed beforehand, open may return 0 to 2, which must
            // then stay open.
            if (null > 2)
                ::close(null);
        }
        // The uid goes last, because changing the groups and gid needs the privileges it gives up.
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(127);
        if (uid != 0 && ::setuid(0) == 0)
            ::_exit(127); // root could be taken back: never run the helper so
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // This status is the first child's: it tells whether the second fork worked, not how the
    // helper ended.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace hvdm
