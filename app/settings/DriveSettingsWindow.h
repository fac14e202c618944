#pragma once

#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>

class QLabel;
class QWidget;

namespace hvapp {

class BaseWindowController;
class EraseSender;

// What the drive settings hub and its pages ask of their window beyond the page host
// (SettingsHost): its elements by name, the target drive's model, serial number and security state,
// the drive picture, the password pages, the screen state machine, the column's highlight, the erase
// and the tab buttons. Main thread only.
class DriveSettingsWindow {
public:
    virtual ~DriveSettingsWindow() = default;

    // The window's element of that object name, or null.
    virtual QWidget *settingsOutlet(const QString &name) const = 0;
    // The target drive's model index (0 unknown, 1 to 9) and product id.
    virtual unsigned productIndex() const = 0;
    virtual QString productId() const = 0;
    // The target record's serial number as it stands (it may carry white space), empty without one.
    virtual QString targetSerialNumber() const = 0;
    // The target's security state (0 no password, 1 locked, 2 unlocked, 6 out of unlocks, 7 no
    // key; -1 when it cannot be asked), and the window's record of it.
    virtual int targetEncryptionStatus() = 0;
    virtual void setSecurityState(int state) = 0;
    virtual void pickDiskImage() = 0;
    virtual void doPasswordSettings(int state) = 0;
    virtual void doStateChange(int state) = 0;
    // The column's button of that index pressed and on, the others normal.
    virtual void setDeviceSettingsSelectedButton(int index) = 0;
    // The window's guidance line, with a number tag ([text, tag]), and its label.
    virtual void setGuidanceTextArgs(const QVariantList &textAndTag) = 0;
    virtual QLabel *guidanceLine() const = 0;
    // The erase of the target drive with the sender showing its steps; its result.
    virtual int doEraseDriveApply(EraseSender &sender) = 0;
    // YES enables, NO disables the four tab buttons.
    virtual void enableTabButtons(bool enable) = 0;
};

// A window controller as the drive pages' window; the calls only the subclass has come as hooks.
struct DriveSettingsWindowHooks {
    std::function<void(int)> doStateChange;
    std::function<void(int)> doPasswordSettings;
    std::function<void(int)> setDeviceSettingsSelectedButton;
};
std::unique_ptr<DriveSettingsWindow> makeDriveSettingsWindow(BaseWindowController &controller, DriveSettingsWindowHooks hooks);

} // namespace hvapp
