#pragma once

#include "helper-tool/CommandRunner.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <sys/types.h>

// The privileged file tool's work for one request: {flag, operands...}, checked against the
// installed layout (installer/manifest) before anything is done, then carried out as root.
//
//   -i <staging>/HVKestrove/HVUSBHPDriver.rules <staging>/HVKestrove/HV1394HPDriver.rules
//        copies the two udev rules into the rules folder, then "udevadm control --reload"
//   -r HVUSBHPDriver.kext [HV1394HPDriver.kext]   removes those rules files, then reloads udev
//   -r <path>             removes a path of the removal lists (a unit is disabled first)
//   -c <source> <folder>  copies a staged install source into its folder (a unit is enabled);
//                         or parks the catalogue or keychain folder in the root-only parking
//                         folder, or puts a parked one back, each copy compared with its original
//   -r <parking folder>   removes the parked copies, only once each matches its original again
//   -a / -b <unit file>   stops the drive service's / the daemon's unit
//   -d / -e <unit file>   daemon-reload, then starts that unit
//   -g <program>          root:root 0755 on one of the two daemon programs
//   -h HVKestroveTraybeacon, -m kill, -n kill, -p Kestrove
//                         ends the processes whose executable is exactly that installed program
//
// Not thread-safe: one request at a time.
namespace brannock {

struct Context {
    // The user the tool acts for: PKEXEC_UID, or root when root started the tool itself.
    uid_t callerUid = 0;
    // The caller's staging folder, where the tool was started from: install sources must lie in it.
    QString stagingFolder;
    helpertool::CommandRunner *systemctl = nullptr;
    helpertool::CommandRunner *udevadm = nullptr;
    // How long ended processes get after SIGTERM before SIGKILL.
    std::chrono::milliseconds killBound{5000};
    // Tests only: called with the path of a parked or put-back copy before it is compared.
    std::function<void(const QString &copy)> afterParkingCopy;
};

class Brannock {
public:
    explicit Brannock(Context context) : _context(std::move(context)) {}

    // 0 when done; kRequestRefused (BrannockResult.h) with nothing done when the request fails its
    // checks; otherwise the errno or exit status of the first step that failed. Each non-zero
    // answer is logged with why.
    int perform(const QStringList &request);

    // Why the staging folder may not be trusted as the caller's: not a folder directly in the
    // temporary root named like the controller names it, a link on its path, not the caller's,
    // or open to others than its owner (mode other than 0700). A null string when it may.
    QString stagingFolderProblem() const;

private:
    int install(const QStringList &operands);
    int removeRules(const QStringList &operands);
    int remove(const QString &path);
    int copy(const QString &source, const QString &folder);
    int park(const QString &source, const QString &folder, bool intoParking);
    int removeParked(const QString &path);
    int stopUnit(char flag, const QString &file);
    int startUnit(char flag, const QString &file);
    int ownProgram(const QString &program);
    int endProgram(char flag, const QString &operand);

    int runSystemctl(const QStringList &arguments);
    int runUdevadm(const QStringList &arguments);
    QString stagedRelative(const QString &path) const;

    Context _context;
};

// The processes whose /proc/<pid>/exe is exactly `executable`, this process left out.
QList<pid_t> processesRunning(const QString &executable);
// SIGTERM to each, then SIGKILL to those left after `bound`. Answers how many had to be killed.
int endProcesses(const QList<pid_t> &pids, std::chrono::milliseconds bound);

} // namespace brannock
