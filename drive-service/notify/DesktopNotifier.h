#pragma once

#include "drive-service/devices/Notifier.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace hvdm {

// Shows notices on the console user's desktop: starts the helper program (HVDMNotify) as that
// user (fork; groups dropped to the user's own group, then its gid and uid; execve with a fixed
// environment: the user's session bus, HOME, PATH and LANG only; no descriptor inherited) and does
// not wait for it (it is started through a child that exits at once, so nothing is left to reap).
// The helper never runs where root could be taken back after the change of uid.
// Without a console user the notice goes nowhere but the log (Notify always logs). Thread-safe.
class DesktopNotifier final : public Notifier {
public:
    struct Options {
        QString helperProgram;
        // The console user's uid, none when nobody is at the console.
        std::function<std::optional<uid_t>()> consoleUser;
        // The session bus of a user; by default "unix:path=/run/user/<uid>/bus".
        std::function<QByteArray(uid_t)> sessionBus;
    };

    explicit DesktopNotifier(Options options);
    void show(const QString &header, const QString &message, Level level) override;

    // Starts the helper for that user; false when it could not be started. Used by show().
    bool start(uid_t uid, const QString &header, const QString &message, Level level) const;

private:
    Options _options;
};

} // namespace hvdm
