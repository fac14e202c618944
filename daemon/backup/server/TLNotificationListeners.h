#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <sys/types.h>

// The bus connections that hear the daemon's notifications meant for one user. A connection
// listens from its first command until it leaves the bus; each user keeps at most
// kMaxPerUid listening connections, and a newer one pushes out that user's oldest.
//
// Connections are named by their unique bus names (":1.42"), which the bus never reuses, so an
// entry left behind by a missed departure can never be mistaken for another peer.
//
// Thread-safe: one lock guards the tables; every answer is a copy.
class TLNotificationListeners {
public:
    TLNotificationListeners() = default;
    // Takes the lock once more, so the last changes made on the bus's thread are seen whole.
    ~TLNotificationListeners()
    {
        std::lock_guard lock(_mutex);
    }
    TLNotificationListeners(const TLNotificationListeners &) = delete;
    TLNotificationListeners &operator=(const TLNotificationListeners &) = delete;
    static constexpr int kMaxPerUid = 32;

    // Records that the connection listens for `uid`. A connection already listening keeps its
    // place. Answers the connection pushed out to make room (the uid's oldest), or nothing.
    std::optional<QString> add(const QString &uniqueName, uid_t uid);
    // Forgets the connection (it left the bus). Unknown names are ignored.
    void remove(const QString &uniqueName);

    // The connections that hear a notification meant for `uid`: that user's, then root's, each
    // once, oldest first within a user.
    QStringList recipients(uid_t uid) const;
    // The connections listening for exactly this uid, oldest first.
    QStringList listenersOf(uid_t uid) const;
    bool contains(const QString &uniqueName) const;
    int size() const;

private:
    mutable std::mutex _mutex;
    QHash<uid_t, QStringList> _byUid; // guarded by _mutex; oldest first
    QHash<QString, uid_t> _uidOf;     // guarded by _mutex
};
