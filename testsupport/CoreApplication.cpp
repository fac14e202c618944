/*
 * Gives tests an application object and a bounded wait that keeps the event loop turning between
 * checks of a condition.
 */
#include "testsupport/CoreApplication.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace testsupport {

QCoreApplication *coreApplication()
{
    if (QCoreApplication *existing = QCoreApplication::instance())
        return existing;
    // QCoreApplication keeps a reference to argc and uses argv later, so both have to outlive this
    // call.
    static int argc = 1;
    static char name[] = "kestrove_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *application = new QCoreApplication(argc, argv);
    return application;
}

bool spinUntil(const std::function<bool()> &condition, int timeoutMs, int checkEveryMs)
{
    coreApplication();
    const QDeadlineTimer deadline(timeoutMs);
    // The timer wakes the blocked loop so the condition and the deadline are seen promptly.
    QTimer tick;
    tick.start(5);
    QElapsedTimer sinceCheck;
    while (!condition()) {
        sinceCheck.start();
        // With checkEveryMs 0, elapsed() < 0 is false, so one turn of the loop follows each check.
        do {
            if (deadline.hasExpired())
                return condition();
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        } while (sinceCheck.elapsed() < checkEveryMs);
    }
    return true;
}

} // namespace testsupport
