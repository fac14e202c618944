#pragma once

#include <QString>

// The one call the application, the agent, the updater and the uninstaller make to have the
// helper tool start or stop a job as root.
namespace helpertool {

// How the tool is reached: pkexec, by absolute path, runs the installed tool as root once polkit
// grants the caller the tool's action ("com.hvkestrove.helper.manage-daemon"), asking for an
// administrator's password when the action's defaults want one.
struct HelperChannel {
    QString pkexecPath;
    QString toolPath;

    // The build's pkexec and the tool's installed path (the path the polkit action names).
    static HelperChannel installed();
};

// Sends {"CommandName": command, "DaemonPList": label} to the tool and answers its result
// (HelperResult.h): 0 when the job was started or stopped; kHelperRequestInvalid, without
// starting anything, for a request the tool would refuse; kAuthorizationCanceled when the
// password dialog was dismissed (pkexec's 126) and kAuthorizationDenied when the caller is not
// authorised (pkexec's 127), both with nothing run; kHelperToolNotStarted when pkexec cannot be
// started; kHelperToolNoAnswer when the tool ended without a well-formed response or with an
// exit status that contradicts it; otherwise the tool's own result (a systemctl exit status,
// errno or -1).
//
// Blocks until the tool has ended, which includes the time a person takes over the password
// dialog: call it from a worker thread, never from a GUI or bus thread. Thread-safe.
int runHelperRequest(const QString &command, const QString &label);
int runHelperRequest(const QString &command, const QString &label, const HelperChannel &channel);

} // namespace helpertool
