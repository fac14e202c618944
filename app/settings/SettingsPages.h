#pragma once

#include "app/settings/SettingsHost.h"
#include "app/settings/SoftwareSettingsPages.h"

namespace hvapp {

// The drive and password page handlers of the settings screens (the software pages are
// SoftwareSettingsPages), each for its states (ScreenState) and its column of pages. Each brings its page in: every page view of its column hidden, the page of the
// state shown and faded in through the host, the column's button and the page's number (the
// class-wide selected setting of the window-controller base) recorded. A request while a page
// swap runs, or for a state outside the handler's set, does nothing. What each page shows and does
// is the page's own later work. Main thread only.
class DriveSettingsPages {
public:
    explicit DriveSettingsPages(SettingsHost &host) : _host(host) {}
    // States 10 label, 12 registration, 13 diagnostics, 14 sleep timer, 15 erase, 20 security
    // entry, 25 virtual CD.
    void doHardwareSettings(int state);

private:
    SettingsHost &_host;
};

class PasswordSettingsPages {
public:
    explicit PasswordSettingsPages(SettingsHost &host) : _host(host) {}
    // States 11 set a password, 19 change or remove it.
    void doPasswordSettings(int state);

private:
    SettingsHost &_host;
};

// The drive pages' class-wide number of the sleep-timer page: the four characters "SSLT" as one
// 32-bit number.
inline constexpr int kSleepTimerDeviceSetting = 0x53534C54;

} // namespace hvapp
