#pragma once

#include <QString>
#include <QStringList>

// Runs one systemctl command for the helper tool. The tool's CommandProc hands it each argument
// vector of a request in turn; tests put a recording runner in its place.
namespace helpertool {

// How one run ended.
struct CommandOutcome {
    enum class Kind {
        Exited,      // value: the exit status
        Signalled,   // value: the signal that killed it
        NotStarted,  // value: the errno of the failed start (ENOENT not found, EPERM not trusted, ...)
        TimedOut,    // killed after its time limit; value unused
    };
    Kind kind = Kind::NotStarted;
    int value = 0;

    static CommandOutcome exited(int status) { return {Kind::Exited, status}; }
    static CommandOutcome signalled(int signal) { return {Kind::Signalled, signal}; }
    static CommandOutcome notStarted(int error) { return {Kind::NotStarted, error}; }
    static CommandOutcome timedOut() { return {Kind::TimedOut, 0}; }

    // The request's answer for it: the exit status, the errno of a failed start, ETIMEDOUT for a
    // time-out, -1 when killed by a signal.
    int result() const;
    // What happened, for the log: "exited with status 5", "was killed by signal 9", ...
    QString describe() const;
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs systemctl with these arguments (not counting its own name) and waits for its end.
    virtual CommandOutcome run(const QStringList &arguments) = 0;
};

} // namespace helpertool
