/*
 * Turns the way a systemctl run ended into an integer answer and a log phrase, both chosen by
 * kind, which also settles what value means.
 */
#include "helper-tool/CommandRunner.h"

#include <cerrno>
#include <cstring>

namespace helpertool {

int CommandOutcome::result() const
{
    switch (kind) {
    case Kind::Exited: return value;
    // Returned as it is, signal 9 could not be told from exit status 9; describe() still names it.
    case Kind::Signalled: return -1;
    case Kind::NotStarted: return value;
    case Kind::TimedOut: return ETIMEDOUT;
    }
    // Reached only if kind holds none of the enumerators, which then counts as a failure.
    return -1;
}

QString CommandOutcome::describe() const
{
    switch (kind) {
    case Kind::Exited: return QStringLiteral("exited with status %1").arg(value);
    case Kind::Signalled: return QStringLiteral("was killed by signal %1").arg(value);
    case Kind::NotStarted:
        return QStringLiteral("could not be started: %1 (errno %2)").arg(QString::fromLocal8Bit(std::strerror(value))).arg(value);
    case Kind::TimedOut: return QStringLiteral("did not finish within its time limit and was killed");
    }
    return QString();
}

} // namespace helpertool
