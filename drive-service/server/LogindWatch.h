#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace hvdm {

// What the service takes from logind on the system bus:
// - the console user: the user of seat0's active session, followed as sessions change;
// - sleep: a "delay" inhibitor, so that before the system sleeps (PrepareForSleep) the sleep hook
//   runs; the inhibitor is let go when the hook says it is done (or when logind's own delay
//   ends), and taken again after waking.
// Without logind (containers, tests without a stand-in) the service runs without either, which
// is logged once: only root, the service's user and the administrator groups are served.
// Lives on the main thread; never blocks it on the bus.
class LogindWatch : public QObject {
    Q_OBJECT
public:
    // Runs before sleep; calls done (on the main thread) once the drives are ready for it.
    using SleepHook = std::function<void(std::function<void()> done)>;

    explicit LogindWatch(QDBusConnection systemBus, QObject *parent = nullptr);
    ~LogindWatch() override;

    // Looks for logind and, when it runs, subscribes and takes the inhibitor.
    void start();
    void setSleepHook(SleepHook hook) { _sleepHook = std::move(hook); }
    std::optional<uid_t> consoleUid() const { return _consoleUid; }
    bool holdsInhibitor() const { return _inhibitor.isValid(); }

private Q_SLOTS:
    void prepareForSleep(bool sleeping);
    void seatChanged();

private:
    void takeInhibitor();
    void readConsoleUser();

    QDBusConnection _bus;
    SleepHook _sleepHook;
    std::optional<uid_t> _consoleUid;
    QDBusUnixFileDescriptor _inhibitor;
    bool _running = false;
};

} // namespace hvdm
