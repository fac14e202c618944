#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

struct Notification {
    QString name;
    const void *sender = nullptr;   // identity only, never dereferenced by the centre
    QVariantMap userInfo;
};

// In-process notification centre: observers register for a name (or every name) and
// optionally one sender; post() calls the matching observers synchronously on the posting
// thread, in the order they were added, outside the centre's lock.
//
// Delivery rules:
// - An observer removed before its turn in a delivery in progress is not called.
// - An observer added during a delivery is not called for that post, only for later ones.
// - An observer may post, add or remove observers from its callback.
// - Once removeObserver() returns on a thread, that thread's later posts never reach the
//   observer; a delivery already running on another thread may still be inside its callback.
// Thread-safe.
class NotificationCenter {
public:
    using Callback = std::function<void(const Notification &)>;
    using Token = std::uint64_t;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter &) = delete;
    NotificationCenter &operator=(const NotificationCenter &) = delete;

    static NotificationCenter &defaultCenter();

    // observer: the owner key used by removeObserver(observer, ...); may be null.
    // name: empty matches every name. sender: null matches every sender.
    Token addObserver(const void *observer, const QString &name, const void *sender, Callback callback);

    void removeObserver(Token token);
    // Removes the observer's registrations that match name (empty: any) and sender (null: any).
    void removeObserver(const void *observer, const QString &name = QString(), const void *sender = nullptr);

    void post(const QString &name, const void *sender = nullptr, const QVariantMap &userInfo = {});
    void post(const Notification &notification);

    std::size_t observerCount() const;

private:
    struct Entry;
    mutable std::mutex _mutex;
    std::vector<std::shared_ptr<Entry>> _entries; // guarded by _mutex
    Token _nextToken = 1;                          // guarded by _mutex
};

} // namespace platform
