#pragma once

#include <QVariant>

namespace helpertool {

class Authority;
class CommandRunner;

// The helper tool's work for one request (see HelperRequest.h): checks the request, then asks
// the authority, then runs systemctl through the runner, in that order, so that a request that
// will be refused never makes anybody asked for a password and nothing runs unauthorised.
//
// Answers kHelperRequestInvalid for a malformed request or a job not on the list (the authority
// is not asked), the authority's refusal, or 0 only when every systemctl run exited 0; otherwise
// the first failed run's result (CommandOutcome::result()), after which nothing more runs. Each
// outcome is logged with what happened.
int CommandProc(const QVariant &request, Authority &authority, CommandRunner &runner);

} // namespace helpertool
