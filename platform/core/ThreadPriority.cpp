#include "platform/core/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

bool lowerCurrentThreadPriority()
{
    constexpr int kLowestPriority = 19;
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kLowestPriority) == 0;
}

} // namespace platform
