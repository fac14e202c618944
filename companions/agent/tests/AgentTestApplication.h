#pragma once

#include <QApplication>

namespace agenttest {

// The process's QApplication (menus and images need one), offscreen.
inline QApplication *application()
{
    if (auto *existing = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return existing;
    static int argc = 1;
    static char name[] = "agent_tests";
    static char *argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

} // namespace agenttest
