#include "drive-service/server/RefusalLog.h"

#include "platform/core/Clock.h"

namespace hvdm {

RefusalLog::RefusalLog(const platform::Clock &clock) : _clock(clock) {}

void RefusalLog::expire(std::chrono::steady_clock::time_point now, QStringList &lines)
{
    for (auto it = _windows.begin(); it != _windows.end();) {
        Window &window = it->second;
        if (now < window.start + kWindow) {
            ++it;
            continue;
        }
        if (window.counted == 0) {
            it = _windows.erase(it);
            continue;
        }
        lines << (it->first == kUnknownPeer
                      ? QStringLiteral("Refused %1 connections of unknown processes in the last minute").arg(window.counted)
                      : QStringLiteral("Refused %1 connections of uid %2 in the last minute").arg(window.counted).arg(it->first));
        // The next minute counts on without a line of its own first.
        window = Window{now, 0};
        ++it;
    }
}

QStringList RefusalLog::refused(std::optional<uid_t> uid, pid_t pid)
{
    const std::chrono::steady_clock::time_point now = _clock.monotonicNow();
    QStringList lines;
    expire(now, lines);
    const quint64 key = uid ? quint64(*uid) : kUnknownPeer;
    const auto it = _windows.find(key);
    if (it != _windows.end()) {
        ++it->second.counted;
        return lines;
    }
    _windows.emplace(key, Window{now, 0});
    lines << (uid ? QStringLiteral("Connection of process %1 (uid %2) refused").arg(pid).arg(*uid)
                  : QStringLiteral("Connection of an unknown process refused"));
    return lines;
}

QStringList RefusalLog::flush()
{
    QStringList lines;
    expire(_clock.monotonicNow(), lines);
    return lines;
}

std::optional<std::chrono::steady_clock::time_point> RefusalLog::nextFlush() const
{
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (const auto &[key, window] : _windows)
        if (window.counted > 0 && (!earliest || window.start + kWindow < *earliest))
            earliest = window.start + kWindow;
    return earliest;
}

} // namespace hvdm
