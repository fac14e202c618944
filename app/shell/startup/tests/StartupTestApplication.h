#pragma once

#include "testsupport/XvfbApplication.h"

#include <string>

namespace startuptest {

// The process's X server and its widget application on it (xcb), made on first use and kept: the
// first-run window's tests draw on it and the program's runs show their windows there.
inline const std::string &display()
{
    static auto *server = new testsupport::XvfbServer(1280, 1024);
    static char name[] = "app_startup_tests";
    static const bool started = testsupport::startXcbApplication(*server, name);
    static const std::string none;
    return started ? server->display() : none;
}

} // namespace startuptest
