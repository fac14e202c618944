/*
 * Keeps one list of registrations and delivers a notification in two stages: post() gathers the
 * matching entries under the mutex, then runs their callbacks with it released. The gathered list
 * can outlive an entry's place in the registry, so removal both erases the entry and clears its
 * active flag, which post() checks just before each call.
 */
#include "platform/core/NotificationCenter.h"

#include <atomic>

namespace platform {

struct NotificationCenter::Entry {
    Token token;
    const void *observer;
    QString name;
    const void *sender;
    Callback callback;
    // Atomic because removal clears it under the mutex while post() reads it without. The other
    // fields are set before the entry joins _entries and stay unchanged, so delivery reads them
    // unlocked.
    std::atomic<bool> active{true};
};

NotificationCenter &NotificationCenter::defaultCenter()
{
    // Allocated once and never deleted, so code running during static destruction can still use
    // it.
    static NotificationCenter *center = new NotificationCenter;
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const void *observer, const QString &name,
                                                          const void *sender, Callback callback)
{
    std::lock_guard lock(_mutex);
    auto entry = std::make_shared<Entry>();
    entry->token = _nextToken++;
    entry->observer = observer;
    entry->name = name;
    entry->sender = sender;
    entry->callback = std::move(callback);
    _entries.push_back(entry);
    return entry->token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(_mutex);
    std::erase_if(_entries, [token](const std::shared_ptr<Entry> &e) {
        if (e->token != token)
            return false;
        e->active.store(false);
        return true;
    });
}

void NotificationCenter::removeObserver(const void *observer, const QString &name, const void *sender)
{
    std::lock_guard lock(_mutex);
    std::erase_if(_entries, [&](const std::shared_ptr<Entry> &e) {
        // The observer must match exactly, null included. A registration for every name has an
        // empty name, so removing with name "A" leaves it in place.
        if (e->observer != observer || (!name.isEmpty() && e->name != name) || (sender && e->sender != sender))
            return false;
        e->active.store(false);
        return true;
    });
}

void NotificationCenter::post(const QString &name, const void *sender, const QVariantMap &userInfo)
{
    post(Notification{name, sender, userInfo});
}

void NotificationCenter::post(const Notification &notification)
{
    // Take the matching entries under the lock, call them outside it: a callback may then post,
    // add or remove observers without deadlock. The shared pointers keep each callback alive
    // for its call even when it removes itself.
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(_mutex);
        for (const auto &e : _entries) {
            if ((e->name.isEmpty() || e->name == notification.name) && (!e->sender || e->sender == notification.sender))
                targets.push_back(e);
        }
    }
    for (const auto &e : targets) {
        if (e->active.load())
            e->callback(notification);
    }
}

std::size_t NotificationCenter::observerCount() const
{
    std::lock_guard lock(_mutex);
    return _entries.size();
}

} // namespace platform
