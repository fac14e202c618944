#pragma once

class QObject;
class QWidget;

namespace hvui {
class GradButton;
}

namespace hvapp {

// What the drive inventory asks of the window controller that shows the drive strip (the main
// window, its first-run twins and the first-run settings window implement it). Every call has a
// neutral default, so a window answers only what it has; which window-specific calls the
// inventory makes depends on kind(). Main thread only.
class EcoSystemDelegate {
public:
    // The window's class, for the inventory's class tests: the main window exactly, a window
    // derived from it, the first-run window, the first-run settings window, any other.
    enum class Kind { MainWindow, DerivedFromMainWindow, FirstRun, FirstRunSettings, Other };

    virtual ~EcoSystemDelegate() = default;
    virtual Kind kind() const { return Kind::Other; }
    // The main window itself (isMemberOfClass) or a window derived from it (isKindOfClass).
    bool isMainWindowExactly() const { return kind() == Kind::MainWindow; }
    bool isKindOfMainWindow() const { return kind() == Kind::MainWindow || kind() == Kind::DerivedFromMainWindow; }

    // The unlock flow for the target: 1 unlocked, 2 nothing to unlock, -1 refused or failed, -2
    // erased, -4 no mounted volume.
    virtual int unlockDeviceIfNeeded() { return 2; }
    virtual bool eraseDriveIsUnderway() { return false; }
    // The screens re-read the target, its gauges and its lock state.
    virtual void ecoSystemUpdate(QObject *sender) { (void)sender; }
    // No destination left: back to the welcome or home state.
    virtual void zeroDestinationDrives(QObject *sender) { (void)sender; }
    // Main window only.
    virtual void enableTabButtons(bool enable) { (void)enable; }
    virtual hvui::GradButton *fBackupTabButton() { return nullptr; }
    virtual hvui::GradButton *fRetrieveTabButton() { return nullptr; }
    virtual hvui::GradButton *fSettingsTabButton() { return nullptr; }
    virtual int fSelectedTab() { return 0; }
    // Lays out the tab whose index the sender's tag() holds.
    virtual void selectTab(QObject *sender) { (void)sender; }
    virtual QWidget *backupVolumeCB() { return nullptr; }
    virtual QWidget *fAdvancedDisclosure() { return nullptr; }
    virtual QWidget *fAdvancedDisclosureLabel() { return nullptr; }
    // The source gauges and side panels from the last tally.
    virtual void finishTally() {}
    // A new tally of the source (the destination chooser asks for it).
    virtual void createTallyThread() {}
    // First-run settings window only: its drive text.
    virtual void updateDiskInfoTextField() {}
};

} // namespace hvapp
