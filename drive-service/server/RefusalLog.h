#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>
#include <sys/types.h>

namespace platform {
class Clock;
}

namespace hvdm {

// What the server logs of the connections it turns away, bounded: any local user may connect as
// often as it likes, and a line for each would fill the disk. The first refusal of a uid is
// logged as it happens; the next ones within the minute that follows are only counted, and the
// count is logged once that minute ended ("Refused 1234 connections of uid 1000 in the last
// minute"), at the next refusal or when flush() is called. While refusals go on, a uid gets one
// line a minute; a minute without one ends its count.
class RefusalLog {
public:
    static constexpr std::chrono::minutes kWindow{1};

    explicit RefusalLog(const platform::Clock &clock);

    // A refused connection of that process (nullopt: the kernel did not say whose). The lines to
    // log now: the counts of minutes that ended, then this refusal's line when it is the first.
    QStringList refused(std::optional<uid_t> uid, pid_t pid);
    // The counts of the minutes that ended by now.
    QStringList flush();
    // When the earliest minute with a count not yet logged ends; nullopt when there is none.
    std::optional<std::chrono::steady_clock::time_point> nextFlush() const;

private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        quint64 counted = 0; // refusals after the one logged, not yet logged
    };
    // The key of refusals whose peer the kernel did not name.
    static constexpr quint64 kUnknownPeer = quint64(1) << 40;

    void expire(std::chrono::steady_clock::time_point now, QStringList &lines);

    const platform::Clock &_clock;
    std::map<quint64, Window> _windows; // by uid; at most one a uid, so bounded by the uids seen
};

} // namespace hvdm
