#pragma once

#include <QString>

#include <csignal>

class QCoreApplication;

namespace platform {

// SIGTERM (systemd's stop) and SIGINT, blocked in the calling thread and so in every thread it
// starts afterwards: call it first in main(), before any thread exists.
sigset_t blockStopSignals();

// Reads the blocked stop signals from a descriptor on the main loop and quits the application
// when one arrives, with a log line. Where no descriptor can be had, says so once: the program
// then stops only when killed. program names it in that line ("daemon", "service").
void quitOnStopSignals(QCoreApplication &application, const sigset_t &stopSignals, const QString &program);

} // namespace platform
