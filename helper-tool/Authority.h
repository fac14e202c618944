#pragma once

// Decides, inside the helper tool, whether the request it was given may be carried out. Asked
// once per request, after the request has passed its checks and before anything runs.
namespace helpertool {

class Authority {
public:
    virtual ~Authority() = default;
    // 0 when the request may run; kAuthorizationDenied or kAuthorizationCanceled (HelperResult.h)
    // when it may not.
    virtual int authorize() = 0;
};

} // namespace helpertool
