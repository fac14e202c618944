#pragma once

#include <QString>

#include <sys/types.h>

// Who a daemon notification is meant for: every client, the connections of one user (a plan's
// owner, a settings owner, the requester of a restore; root's connections hear everything), or
// one connection alone (the answer to a one-way call that was refused).
class TLNotificationAudience {
public:
    static TLNotificationAudience everyone() { return TLNotificationAudience(); }
    static TLNotificationAudience user(uid_t uid) { return TLNotificationAudience(uid); }
    // The bus connection of that unique name, and no other.
    static TLNotificationAudience connection(const QString &uniqueName, uid_t uid)
    {
        TLNotificationAudience audience(uid);
        audience._connection = uniqueName;
        return audience;
    }

    bool isEveryone() const { return _everyone; }
    // The one connection meant, or an empty string for a user's or everyone's.
    const QString &connectionName() const { return _connection; }
    // Meaningful only when !isEveryone().
    uid_t uid() const { return _uid; }

    bool operator==(const TLNotificationAudience &) const = default;

private:
    TLNotificationAudience() = default;
    explicit TLNotificationAudience(uid_t uid) : _everyone(false), _uid(uid) {}

    bool _everyone = true;
    uid_t _uid = 0;
    QString _connection;
};
