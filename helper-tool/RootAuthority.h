#pragma once

#include "helper-tool/Authority.h"

#include <QString>

namespace helpertool {

// The installed tool's authority. The tool is not set-uid: it runs as root only when pkexec
// started it after polkit granted the caller the tool's action, or when root ran it. So a run is
// authorised exactly when the real and the effective user are both root. pkexec's PKEXEC_UID,
// which anyone could set in an environment of their own, only names the caller in the log.
class RootAuthority final : public Authority {
public:
    int authorize() override;

    // "uid 1000 through pkexec" when PKEXEC_UID holds a user id, else "uid <real user>": for the log.
    static QString callerDescription();
};

} // namespace helpertool
