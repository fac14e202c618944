#pragma once

#include <sys/types.h>

// Who a daemon notification is meant for: every client, or the connections of one user (a plan's
// owner, a settings owner, the requester of a restore). Root's connections hear everything.
class TLNotificationAudience {
public:
    static TLNotificationAudience everyone() { return TLNotificationAudience(); }
    static TLNotificationAudience user(uid_t uid) { return TLNotificationAudience(uid); }

    bool isEveryone() const { return _everyone; }
    // Meaningful only when !isEveryone().
    uid_t uid() const { return _uid; }

    bool operator==(const TLNotificationAudience &) const = default;

private:
    TLNotificationAudience() = default;
    explicit TLNotificationAudience(uid_t uid) : _everyone(false), _uid(uid) {}

    bool _everyone = true;
    uid_t _uid = 0;
};
