#pragma once

namespace platform {

// Gives the calling thread the lowest scheduling priority (nice 19), so background work (scans,
// transfers) never slows the machine down. On Linux each thread has its own nice value, so only
// the caller is lowered. Answers false when the system refuses.
bool lowerCurrentThreadPriority();

} // namespace platform
