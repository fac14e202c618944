#pragma once

#include "testsupport/XvfbServer.h"

#include <QApplication>
#include <QString>

#include <cstdlib>

namespace testsupport {

// Makes the process's widget application on the server's display, on the xcb platform, for the
// rest of the process; `programName` must outlive it (a literal). False when the server did not
// start or Qt chose another platform. Call once, before anything makes an application object.
inline bool startXcbApplication(const XvfbServer &server, char *programName)
{
    if (server.display().empty())
        return false;
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char *argv[] = {programName, nullptr};
    new QApplication(argc, argv);
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

} // namespace testsupport
