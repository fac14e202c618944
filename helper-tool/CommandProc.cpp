/*
 * Carries one decoded request through to a single integer answer. HelperRequest turns the value
 * into a checked command and unit, the authority gives its verdict, and the runner receives the
 * argument vectors one at a time. No state outlives the call, and the first step that fails
 * decides the answer.
 */
#include "helper-tool/CommandProc.h"

#include "helper-tool/Authority.h"
#include "helper-tool/CommandRunner.h"
#include "helper-tool/HelperRequest.h"
#include "helper-tool/HelperResult.h"
#include "platform/core/Logger.h"

namespace helpertool {

int CommandProc(const QVariant &request, Authority &authority, CommandRunner &runner)
{
    QString reason;
    const std::optional<HelperRequest> checked = HelperRequest::fromPropertyList(request, &reason);
    if (!checked) {
        KLOG_ERROR(QStringLiteral("request refused: %1").arg(reason));
        return kHelperRequestInvalid;
    }
    // Any non-zero status counts as a refusal and is passed on unchanged.
    if (const int status = authority.authorize(); status != 0) {
        KLOG_ERROR(QStringLiteral("request \"%1\" not authorised (%2)").arg(checked->commandName()).arg(status));
        return status;
    }
    KLOG_INFO(QStringLiteral("launchd plist path: %1").arg(checked->unit));
    // A "load" yields two runs, so a failed daemon-reload returns below and the start is never
    // tried.
    for (const QStringList &arguments : checked->systemctlRuns()) {
        const CommandOutcome outcome = runner.run(arguments);
        const QString command = QStringLiteral("systemctl %1").arg(arguments.join(u' '));
        if (outcome.kind == CommandOutcome::Kind::Exited && outcome.value == 0) {
            KLOG_INFO(QStringLiteral("%1 done").arg(command));
            continue;
        }
        KLOG_ERROR(QStringLiteral("%1 %2").arg(command, outcome.describe()));
        // A run that failed without saying so still fails the request.
        const int result = outcome.result();
        // A failed start carrying errno 0 has result() 0, which would read as success; it becomes
        // -1 here.
        return result != 0 ? result : -1;
    }
    return 0;
}

} // namespace helpertool
