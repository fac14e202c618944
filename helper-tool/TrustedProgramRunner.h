#pragma once

#include "helper-tool/CommandRunner.h"

#include <QByteArray>
#include <QString>

#include <chrono>

namespace helpertool {

// Runs a program found by name on a search path (the tool's PATH, so that tests can put a fake
// systemctl first), as root may: only a program that root owns and no one else can change, in a
// folder likewise, with no symbolic link on the way once resolved. The first program of that
// name on the path decides; when it fails the check, nothing runs (no later one is tried).
//
// Each run is fork + execv of the resolved path with a fixed argument vector and a fixed
// environment ("PATH" of the system folders, "LANG=C"), standard input from /dev/null, standard
// output sent to standard error (the tool's standard output carries its response), descriptors
// above 2 closed, signals at their defaults, in a process group of its own. A run still going
// after the time limit is killed with its whole group and answered as a time-out.
//
// Not thread-safe: one run at a time.
class TrustedProgramRunner final : public CommandRunner {
public:
    TrustedProgramRunner(QString programName, QByteArray searchPath, std::chrono::milliseconds timeLimit);

    CommandOutcome run(const QStringList &arguments) override;

    // The resolved path of the first program of this name on the search path (only absolute
    // folders are searched). A null string with *error set to ENOENT when there is none, or to
    // EPERM when the first one found may not be trusted; *reason says why.
    QString locate(int *error, QString *reason) const;

    // The environment every run gets, nothing inherited.
    static QByteArrayList fixedEnvironment();

private:
    QString _programName;
    QByteArray _searchPath;
    std::chrono::milliseconds _timeLimit;
};

} // namespace helpertool
