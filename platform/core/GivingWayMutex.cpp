#include "platform/core/GivingWayMutex.h"

namespace platform {

void GivingWayMutex::lock()
{
    if (_mutex.try_lock())
        return;
    _waiting.fetch_add(1);
    _mutex.lock();
    // Under _turnMutex, so that a thread giving way cannot miss the change between its look and
    // its wait.
    {
        std::lock_guard turn(_turnMutex);
        _waiting.fetch_sub(1);
    }
    _turnTaken.notify_all();
}

void GivingWayMutex::lockGivingWay()
{
    if (_waiting.load() > 0) {
        std::unique_lock turn(_turnMutex);
        _turnTaken.wait(turn, [this] { return _waiting.load() == 0; });
    }
    _mutex.lock();
}

} // namespace platform
