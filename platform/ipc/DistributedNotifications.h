#pragma once

#include <QDBusConnection>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace platform::ipc {

// Notices between one user's programs: a bus signal on the session bus (which only that user's
// programs share) whose one argument is the notice's name. Only the names given at construction
// are posted or taken; any other is dropped. Observers run on the thread that made the centre,
// which needs an event loop. A program hears its own posts too.
class DistributedNotifications {
public:
    static constexpr const char *kPath = "/com/hvkestrove/DistributedNotifications";
    static constexpr const char *kInterface = "com.hvkestrove.DistributedNotifications";
    static constexpr const char *kMember = "Notification";

    DistributedNotifications(const QDBusConnection &sessionBus, const QStringList &names);
    ~DistributedNotifications();
    DistributedNotifications(const DistributedNotifications &) = delete;
    DistributedNotifications &operator=(const DistributedNotifications &) = delete;

    // Sends the notice at once; false for a name not taken or when the bus refuses it.
    bool post(const QString &name) const;
    // Calls `callback` for each notice of that name.
    void addObserver(const QString &name, std::function<void()> callback);
    bool isSubscribed() const { return _subscribed; }

private:
    struct State;
    QDBusConnection _bus;
    QSet<QString> _names;
    std::unique_ptr<State> _state;
    bool _subscribed = false;
};

} // namespace platform::ipc
