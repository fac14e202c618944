// brannock: the privileged file tool. Started once per install sequence as root by pkexec from the
// caller's staging folder, it serves the caller's requests on its standard input, answers each on
// its standard output and logs to standard error (BrannockChannel.h).
#include "helper-tool/RootAuthority.h"
#include "helper-tool/TrustedProgramRunner.h"
#include "installer/brannock/Brannock.h"
#include "installer/brannock/BrannockChannel.h"
#include "platform/core/Logger.h"

#include <QFile>
#include <QFileInfo>

#include <climits>
#include <csignal>
#include <unistd.h>

namespace {

// PKEXEC_UID when it holds a plain user id; else the real user (root when root ran the tool).
uid_t callerUid()
{
    const QByteArray value = qgetenv("PKEXEC_UID");
    bool number = false;
    const uint uid = value.toUInt(&number);
    const bool digits = !value.isEmpty() && value.size() <= 10
                        && std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits && number ? static_cast<uid_t>(uid) : ::getuid();
}

// The folder the tool was started from, as the kernel names its executable.
QString ownFolder()
{
    char target[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", target, PATH_MAX);
    if (length <= 0)
        return QString();
    const QString path = QFile::decodeName(QByteArray(target, length));
    return path.left(path.lastIndexOf(u'/'));
}

} // namespace

int main()
{
    ::close_range(3, UINT_MAX, 0);
    ::signal(SIGPIPE, SIG_IGN);

    KLOG_INFO(QStringLiteral("started for %1").arg(helpertool::RootAuthority::callerDescription()));
    const bool root = ::getuid() == 0 && ::geteuid() == 0;
    const QByteArray path = qgetenv("PATH");
    helpertool::TrustedProgramRunner systemctl(QStringLiteral("systemctl"), path, std::chrono::seconds(KESTROVE_BRANNOCK_RUN_TIMEOUT));
    helpertool::TrustedProgramRunner udevadm(QStringLiteral("udevadm"), path, std::chrono::seconds(KESTROVE_BRANNOCK_RUN_TIMEOUT));
    brannock::Context context;
    context.callerUid = callerUid();
    context.stagingFolder = ownFolder();
    context.systemctl = &systemctl;
    context.udevadm = &udevadm;
#ifdef KESTROVE_BRANNOCK_FAULT_HOOK
    // The tests' build of the tool only (brannock_with_fault_hook): appends to each parked or
    // put-back copy's file named by HVKESTROVE_PARKING_FAULT before it is compared.
    if (const QString name = qEnvironmentVariable("HVKESTROVE_PARKING_FAULT"); !name.isEmpty()) {
        context.afterParkingCopy = [name](const QString &copy) {
            QFile file(copy + u'/' + name);
            if (file.open(QIODevice::Append))
                file.write("changed");
        };
    }
#endif
    brannock::Brannock tool(context);
    return brannock::serveRequests(STDIN_FILENO, STDOUT_FILENO, tool, root) == 0 ? 0 : 1;
}
