#pragma once

// The numbers a request to the privileged file tool answers besides 0 (done), an errno value of a
// failed file operation, and the exit status of a failed systemctl or udevadm run.
namespace brannock {

// The request is malformed, or names a path, unit, program or folder outside the installed
// layout, or its staging folder fails the checks; nothing was done.
inline constexpr int kRequestRefused = -50;
// The tool does not run as root (it was not started through pkexec); nothing was done.
inline constexpr int kNotAuthorised = -60005;
// The administrator's password dialog was dismissed (pkexec's 126); nothing was done.
inline constexpr int kAuthorisationCancelled = -60006;
// The tool could not be started, or ended without answering.
inline constexpr int kToolNotStarted = -60031;
inline constexpr int kToolNoAnswer = -60032;

} // namespace brannock
