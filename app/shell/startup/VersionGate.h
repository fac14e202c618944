#pragma once

#include "platform/core/SystemVersion.h"

namespace hvapp {

// The oldest systems the application refuses: 10.3 and older, and 10.4 up to 10.4.7. Every other
// version passes, any major version other than 10 included.
struct VersionGate {
    static bool refuses(const platform::core::SystemVersionNumbers &version)
    {
        if (version.major != 10)
            return false;
        return version.minor <= 3 || (version.minor == 4 && version.bugFix <= 7);
    }
};

} // namespace hvapp
