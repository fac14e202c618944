// The backup daemon's entry: a root service that systemd starts and stops. It reads no argument.

#include "daemon/backup/manager/TLBackupManager.h"
#include "daemon/backup/manager/TLDaemonInstanceLock.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Logger.h"
#include "platform/core/StopSignals.h"
#include "platform/core/ThreadPriority.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// How long a stop may take before the process ends anyway; systemd waits longer than this.
constexpr std::chrono::seconds kStopBound{20};

// Ends the process when stopping outlives kStopBound: a stuck thread must not keep the daemon
// (and its lock) alive. Every store the daemon keeps survives an abrupt end.
class StopWatchdog {
public:
    StopWatchdog()
        : _thread([this] {
              std::unique_lock lock(_mutex);
              if (!_done.wait_for(lock, kStopBound, [this] { return _finished; })) {
                  std::fputs("HVKestroveD: stopping took too long; ending now\n", stderr);
                  ::_exit(1);
              }
          })
    {
    }
    ~StopWatchdog()
    {
        {
            std::lock_guard lock(_mutex);
            _finished = true;
        }
        _done.notify_one();
        _thread.join();
    }

private:
    std::mutex _mutex;
    std::condition_variable _done;
    bool _finished = false;
    std::thread _thread;
};

} // namespace

int main(int argc, char **argv)
{
    // SIGTERM (systemd's stop) and SIGINT end the run loop; they are blocked in every thread
    // and read from a descriptor by the main loop. A closed client socket must not kill us.
    const sigset_t stopSignals = platform::blockStopSignals();
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication application(argc, argv);

    platform::Logger &logger = platform::Logger::instance();
    if (logger.initLogger(QStringLiteral("Tolvaned"), NSCommonTolvaneLocations::tolvanePennantLogsFolder(), false))
        logger.setStandardErrorEnabled(false);

    // Taken before any database is opened: two daemons on one state would run every plan twice.
    TLDaemonInstanceLock instanceLock;
    QString lockError;
    if (!instanceLock.acquire(TLDaemonInstanceLock::defaultPath(), &lockError)) {
        KLOG_ERROR(QStringLiteral("Not starting: %1").arg(lockError));
        std::fprintf(stderr, "HVKestroveD: not starting: %s\n", qPrintable(lockError));
        return 1;
    }

    TLBackupManager &manager = TLBackupManager::sharedInstance();
    // The restore service is made with the backup manager and reaches plans through its registry.
    manager.startDaemon();
    manager.startRestoreService();

    platform::quitOnStopSignals(application, stopSignals, QStringLiteral("daemon"));

    application.exec();

    {
        StopWatchdog watchdog;
        // The background threads must reach their stop checks soon, however busy the machine.
        platform::restoreLoweredThreadPriorities();
        manager.stopDaemon();
    }
    KLOG_INFO(QStringLiteral("Stopped"));
    return 0;
}
