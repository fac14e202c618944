#pragma once

#include "testsupport/CoreApplication.h"
#include "testsupport/ImageExpectations.h"
#include "testsupport/XvfbApplication.h"

#include <string>

namespace installertest {

// The process's X server and its widget application on it (xcb), made on first use and kept; the
// window tests draw there. Empty when no server could be started.
inline const std::string &display()
{
    static auto *server = new testsupport::XvfbServer(1280, 1024);
    static char name[] = "installer_app_tests";
    static const bool started = testsupport::startXcbApplication(*server, name);
    static const std::string none;
    return started ? server->display() : none;
}

// The process's widget application: on the server when one runs, else offscreen.
inline void application()
{
    if (display().empty())
        testsupport::ensureWidgetApplication();
}

} // namespace installertest
