/*
 * Turns SIGTERM and SIGINT into a normal quit of the event loop. Blocked signals stay pending
 * until a signalfd hands them to a socket notifier, whose slot may log and call quit(), which a
 * signal handler could not safely do. Blocking has to come first, or the signal's default action
 * ends the process.
 */
#include "platform/core/StopSignals.h"

#include "platform/core/Logger.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace platform {

sigset_t blockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

void quitOnStopSignals(QCoreApplication &application, const sigset_t &stopSignals, const QString &program)
{
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        KLOG_ERROR(QStringLiteral("Cannot read stop signals; the %1 stops only when killed").arg(program));
        return;
    }
    auto *notifier = new QSocketNotifier(signalFd, QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [signalFd] {
        signalfd_siginfo info{};
        // Empties the queue; the descriptor is non-blocking, so read() fails once nothing is
        // pending and ends the loop.
        while (::read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            KLOG_INFO(QStringLiteral("Signal %1 received: stopping").arg(info.ssi_signo));
            QCoreApplication::quit();
        }
    });
}

} // namespace platform
