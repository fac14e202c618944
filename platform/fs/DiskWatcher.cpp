/*
 * Keeps the subscriptions of a disk watcher, delivers volume events to them and holds the
 * process-wide shared watcher. An event passes from emitDifferences or a single emit method to
 * deliver, which calls the subscribers one after another on the emitting thread. The subscriber
 * list has its own mutex, released before callbacks run, and each subscriber has another that is
 * held during its callback. The shared pointer is guarded separately by sharedMutex.
 */
#include "platform/fs/DiskWatcher.h"

#include "platform/fs/SystemDiskWatcher.h"

#include <QHash>

#include <atomic>
#include <thread>

namespace platform::fs {

// Held by shared_ptr, so a delivery working from a snapshot can finish with a subscriber that has
// been removed meanwhile.
struct DiskWatcher::Subscriber {
    Token token = 0;
    Callbacks callbacks;
    std::mutex callMutex; // one callback of the subscription at a time; held while it runs
    std::atomic<bool> active{true};
    std::atomic<std::thread::id> runningOn{}; // the thread inside a callback, if any
};

DiskWatcher::~DiskWatcher() = default;

// Stores the callbacks without replaying volumes already present; a subscriber that needs those
// must ask for them itself.
DiskWatcher::Token DiskWatcher::subscribe(Callbacks callbacks)
{
    auto subscriber = std::make_shared<Subscriber>();
    subscriber->callbacks = std::move(callbacks);
    std::lock_guard<std::mutex> lock(_mutex);
    subscriber->token = _nextToken++;
    _subscribers.push_back(subscriber);
    return subscriber->token;
}

void DiskWatcher::unsubscribe(Token token)
{
    std::shared_ptr<Subscriber> removed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto it = _subscribers.begin(); it != _subscribers.end(); ++it) {
            if ((*it)->token == token) {
                removed = *it;
                _subscribers.erase(it);
                break;
            }
        }
    }
    // An unknown or already removed token returns without waiting.
    if (!removed)
        return;
    // Cleared before the wait: a delivery that still has to take callMutex then skips this
    // subscriber, and one already past the check is waited for.
    removed->active = false;
    // Waits for a callback running on another thread. From inside a callback of this very
    // subscription this thread holds the lock already; the flag is enough there.
    if (removed->runningOn.load() != std::this_thread::get_id())
        std::lock_guard<std::mutex> call(removed->callMutex);
}

// Copies the list so that callbacks run without _mutex and may subscribe or unsubscribe. A
// subscriber added during a delivery misses that event.
std::vector<std::shared_ptr<DiskWatcher::Subscriber>> DiskWatcher::snapshot() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _subscribers;
}

std::optional<VolumeDescription> DiskWatcher::describeVolumeAt(const QString &mountPath) const
{
    // An empty path would otherwise match a volume whose volumePath is empty. The comparison is
    // textual, so "/mnt/a/" doesn't find "/mnt/a".
    if (mountPath.isEmpty())
        return std::nullopt;
    for (const VolumeDescription &volume : volumes()) {
        if (volume.volumePath == mountPath)
            return volume;
    }
    return std::nullopt;
}

void DiskWatcher::deliver(std::function<void(const VolumeDescription &)> Callbacks::*which, const VolumeDescription &volume)
{
    for (const std::shared_ptr<Subscriber> &s : snapshot()) {
        std::lock_guard<std::mutex> call(s->callMutex);
        const auto &callback = s->callbacks.*which;
        // Read under callMutex, since unsubscribe may have run after the snapshot was taken.
        if (!s->active || !callback)
            continue;
        s->runningOn = std::this_thread::get_id();
        try {
            callback(volume);
        } catch (...) {
            // A subscriber's failure must not end the watcher's thread or the other deliveries.
        }
        s->runningOn = std::thread::id();
    }
}

void DiskWatcher::emitAppeared(const VolumeDescription &volume)
{
    deliver(&Callbacks::appeared, volume);
}

void DiskWatcher::emitDisappeared(const VolumeDescription &volume)
{
    deliver(&Callbacks::disappeared, volume);
}

void DiskWatcher::emitDescriptionChanged(const VolumeDescription &volume)
{
    deliver(&Callbacks::descriptionChanged, volume);
}

// Matches volumes by deviceName and reports departures, then changes, then arrivals, so a volume
// leaves before another arrives in its place. From sdb1 and sdc1 to a changed sdb1 and sdd1: sdc1
// disappeared, sdb1 changed, sdd1 appeared. The maps point into the two lists, and for a repeated
// name they keep the later entry.
void DiskWatcher::emitDifferences(const std::vector<VolumeDescription> &before, const std::vector<VolumeDescription> &after)
{
    QHash<QString, const VolumeDescription *> old;
    for (const VolumeDescription &v : before)
        old.insert(v.deviceName, &v);
    QHash<QString, const VolumeDescription *> now;
    for (const VolumeDescription &v : after)
        now.insert(v.deviceName, &v);

    for (const VolumeDescription &v : before) {
        if (!now.contains(v.deviceName))
            emitDisappeared(v);
    }
    for (const VolumeDescription &v : after) {
        const VolumeDescription *previous = old.value(v.deviceName);
        if (previous && !(*previous == v))
            emitDescriptionChanged(v);
    }
    for (const VolumeDescription &v : after) {
        if (!old.contains(v.deviceName))
            emitAppeared(v);
    }
}

namespace {

std::mutex sharedMutex;
std::shared_ptr<DiskWatcher> sharedWatcher; // guarded by sharedMutex

} // namespace

std::shared_ptr<DiskWatcher> DiskWatcher::shared()
{
    std::lock_guard<std::mutex> lock(sharedMutex);
    // Created on first use. start() runs with sharedMutex held, so it must not call shared() on
    // this thread; if it throws, nothing is stored and the next call tries again.
    if (!sharedWatcher) {
        auto system = std::make_shared<SystemDiskWatcher>();
        system->start();
        sharedWatcher = system;
    }
    return sharedWatcher;
}

// A null watcher makes the next shared() create a system watcher. Callers that already hold the
// old one keep it alive.
void DiskWatcher::setShared(std::shared_ptr<DiskWatcher> watcher)
{
    std::lock_guard<std::mutex> lock(sharedMutex);
    sharedWatcher = std::move(watcher);
}

ScopedDiskWatcher::ScopedDiskWatcher(std::shared_ptr<DiskWatcher> watcher)
{
    std::lock_guard<std::mutex> lock(sharedMutex);
    _previous = sharedWatcher;
    sharedWatcher = std::move(watcher);
}

// Puts back the watcher found at construction, dropping any set since, so nested scopes must end
// in reverse order.
ScopedDiskWatcher::~ScopedDiskWatcher()
{
    std::lock_guard<std::mutex> lock(sharedMutex);
    sharedWatcher = std::move(_previous);
}

} // namespace platform::fs
