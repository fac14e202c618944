#pragma once

namespace platform {

// The niceness of background work (scans, transfers): the lowest scheduling priority.
inline constexpr int kLowestThreadPriority = 19;

// Gives the calling thread a lower scheduling priority (a higher niceness, by default the
// lowest), so background work never slows the machine down. On Linux each thread has its own
// nice value, so only the caller is lowered. The thread is remembered until it ends, so that a
// stopping process can give it its priority back. Answers false when the system refuses, and
// does nothing once restoreLoweredThreadPriorities has run.
bool lowerCurrentThreadPriority(int niceness = kLowestThreadPriority);

// Gives every thread lowered above that is still running the priority it had before, raises any
// other thread of the process that is lower than the caller (one made by a lowered thread takes
// its niceness) to the caller's, and makes later lowering do nothing. A stopping process calls it first: on a busy machine its lowered
// threads would otherwise take a long time to reach the checks that end them.
void restoreLoweredThreadPriorities();

} // namespace platform
