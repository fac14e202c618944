#pragma once

#include <QApplication>

namespace traybeacontest {

// The process's QApplication (menus and images need one), offscreen unless a test made one on
// Xvfb first.
inline QApplication *application()
{
    if (auto *existing = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return existing;
    static int argc = 1;
    static char name[] = "traybeacon_tests";
    static char *argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

} // namespace traybeacontest
