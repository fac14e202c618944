/*
 * Keeps one process-wide SystemRoots value behind a mutex and copies it in and out, so callers
 * hold no reference to the shared state. ScopedSystemRoots saves the value before replacing it;
 * nested scopes must therefore end in reverse order.
 */
#include "platform/fs/SystemRoots.h"

#include <mutex>

namespace platform::fs {

namespace {
std::mutex rootsMutex;
SystemRoots &currentRoots()  // guarded by rootsMutex
{
    static SystemRoots roots;
    return roots;
}
} // namespace

SystemRoots SystemRoots::current()
{
    std::lock_guard<std::mutex> lock(rootsMutex);
    return currentRoots();
}

void SystemRoots::setCurrent(const SystemRoots &roots)
{
    std::lock_guard<std::mutex> lock(rootsMutex);
    currentRoots() = roots;
}

ScopedSystemRoots::ScopedSystemRoots(const SystemRoots &roots) : _previous(SystemRoots::current())
{
    SystemRoots::setCurrent(roots);
}

ScopedSystemRoots::~ScopedSystemRoots()
{
    SystemRoots::setCurrent(_previous);
}

} // namespace platform::fs
