#include "helper-tool/RootAuthority.h"

#include "helper-tool/HelperResult.h"
#include "platform/core/Logger.h"

#include <unistd.h>

namespace helpertool {

int RootAuthority::authorize()
{
    if (::getuid() == 0 && ::geteuid() == 0)
        return 0;
    KLOG_ERROR(QStringLiteral("refused: the tool runs as uid %1 (effective %2), not as root")
                   .arg(::getuid())
                   .arg(::geteuid()));
    return kAuthorizationDenied;
}

QString RootAuthority::callerDescription()
{
    const QByteArray pkexecUid = qgetenv("PKEXEC_UID");
    bool number = false;
    const uint uid = pkexecUid.toUInt(&number);
    // Only digits reach the log: the variable is the caller's to set.
    if (number && !pkexecUid.isEmpty() && pkexecUid.size() <= 10 && pkexecUid.front() != '+'
        && pkexecUid.front() != '-')
        return QStringLiteral("uid %1 through pkexec").arg(uid);
    return QStringLiteral("uid %1").arg(::getuid());
}

} // namespace helpertool
