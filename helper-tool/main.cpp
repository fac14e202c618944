// TolvanedHelperTool: serves one request per run, started as root by pkexec (HelperToolClient.h).
// Reads the request on standard input, writes the response on standard output, logs to standard
// error, and exits 0 only when the request's result is 0.
#include "helper-tool/HelperToolChannel.h"
#include "helper-tool/RootAuthority.h"
#include "helper-tool/TrustedProgramRunner.h"
#include "platform/core/Logger.h"

#include <csignal>
#include <climits>
#include <unistd.h>

int main()
{
    // Nothing the caller left open travels further, and a reader gone away is an error to handle,
    // not a signal that ends the tool before it answers.
    ::close_range(3, UINT_MAX, 0);
    ::signal(SIGPIPE, SIG_IGN);

    KLOG_INFO(QStringLiteral("request from %1").arg(helpertool::RootAuthority::callerDescription()));
    helpertool::RootAuthority authority;
    helpertool::TrustedProgramRunner runner(QStringLiteral("systemctl"), qgetenv("PATH"),
                                            std::chrono::seconds(KESTROVE_HELPER_SYSTEMCTL_TIMEOUT));
    const int result = helpertool::serveHelperRequest(STDIN_FILENO, STDOUT_FILENO, authority, runner);
    return result == 0 ? 0 : 1;
}
