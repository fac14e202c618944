#pragma once

// The numbers a helper-tool request answers besides 0 (done) and the outcome of a systemctl run
// (its exit status, the errno of a failed start, -1 when it was killed).
namespace helpertool {

// The request is malformed or names a job the tool may not touch; nothing ran.
inline constexpr int kHelperRequestInvalid = -50;
// The caller is not authorised to run the tool as root; nothing ran.
inline constexpr int kAuthorizationDenied = -60005;
// The person asked for an administrator's password dismissed the dialog; nothing ran.
inline constexpr int kAuthorizationCanceled = -60006;
// The tool could not be started (pkexec is missing or cannot be run).
inline constexpr int kHelperToolNotStarted = -60031;
// The tool ended without a well-formed answer (it crashed, or what it wrote is no response).
inline constexpr int kHelperToolNoAnswer = -60032;

} // namespace helpertool
