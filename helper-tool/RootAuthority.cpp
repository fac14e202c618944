/*
 * Grants a request only to a process running as root and supplies a caller description for
 * logging. The decision rests on the process's user ids alone; the environment feeds nothing but
 * the description.
 */
#include "helper-tool/RootAuthority.h"

#include "helper-tool/HelperResult.h"
#include "platform/core/Logger.h"

#include <algorithm>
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
    // Only a plain user id reaches the log: the variable is the caller's to set.
    const bool digits = !pkexecUid.isEmpty() && pkexecUid.size() <= 10
                        && std::all_of(pkexecUid.begin(), pkexecUid.end(), [](char c) { return c >= '0' && c <= '9'; });
    bool number = false;
    // Ten digits can still overflow: 4294967295 converts, 4294967296 leaves number false, and the
    // real uid is reported instead.
    const uint uid = pkexecUid.toUInt(&number);
    if (digits && number)
        return QStringLiteral("uid %1 through pkexec").arg(uid);
    return QStringLiteral("uid %1").arg(::getuid());
}

} // namespace helpertool
