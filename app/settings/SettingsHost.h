#pragma once

#include <QString>

class QWidget;

namespace hvapp {

// The settings pages of a window, by the outlet that shows each one.
enum class SettingsPage {
    Depth,             // fSpecDepthView
    Throttling,        // fSpecThrottlingView
    Folder,            // fSpecFolderView
    Preferences,       // fSpecPreferencesView
    Label,             // fLabelSettingsView
    SetSecurity,       // fSecuritySetSecurityView
    ChangeSecurity,    // fSecurityChangeSecurityView
    YourDriveIsSecure, // fSecurityYourDriveIsSecureView
    Register,          // fRegisterSettingsView
    Diagnostics,       // fDiagnosticsSettingsView
    Erase,             // fEraseDriveView
    HideVCD,           // fHideVCDView
    SleepTimer,        // fSleepTimerView
};

// What the settings pages ask of the window that shows them: the main window and the first-run
// drive settings screen implement it. Main thread only.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;

    // The page's view in the window; null when the window has none.
    virtual QWidget *settingsPageView(SettingsPage page) const = 0;
    // Fades the page in (the window's page swap); the pages' own numbers are read at its end.
    virtual void swapViews(QWidget *page) = 0;
    // A page swap runs: page requests are ignored meanwhile.
    virtual bool pageSwapIsRunning() const = 0;
    // The buttons the two settings columns highlight at the end of the next page swap.
    virtual void setSoftwareSelectedButton(int index) = 0;
    virtual void setHardwareSelectedButton(int index) = 0;
    // An already localised text on the window's guidance line.
    virtual void setGuidanceText(const QString &text) = 0;
};

} // namespace hvapp
