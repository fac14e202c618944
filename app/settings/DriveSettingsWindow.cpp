/*
 * Adapts a BaseWindowController to the interface the drive pages work with. Most calls pass
 * straight to the controller; the state change, the password settings and the column highlight go
 * through hooks given at creation. Elements are looked up by object name at each request, so no
 * widget pointer is kept here.
 */
#include "app/settings/DriveSettingsWindow.h"

#include "app/shell/base/BaseWindowController.h"

#include <QWidget>

namespace hvapp {

namespace {

// Holds the controller by reference, so the controller must outlive this object, while the hooks
// are moved in and owned.
class ControllerWindow final : public DriveSettingsWindow {
public:
    ControllerWindow(BaseWindowController &controller, DriveSettingsWindowHooks hooks)
        : _controller(controller), _hooks(std::move(hooks))
    {
    }

    QWidget *settingsOutlet(const QString &name) const override
    {
        QWidget *window = _controller.window();
        // With no window there is nothing to search, and callers get the same null as for an
        // unknown name.
        if (!window)
            return nullptr;
        // findChild searches descendants and leaves out the object it is called on, so the
        // window's own name is compared first.
        if (window->objectName() == name)
            return window;
        return window->findChild<QWidget *>(name);
    }
    unsigned productIndex() const override { return _controller.fProductIndex(); }
    QString productId() const override { return _controller.fPid(); }
    QString targetSerialNumber() const override { return _controller.targetSerialNumber(); }
    int targetEncryptionStatus() override { return _controller.targetEncryptionStatus(); }
    void setSecurityState(int state) override { _controller.setFSecurityState(state); }
    void pickDiskImage() override { _controller.pickDiskImage(); }
    void doPasswordSettings(int state) override { call(_hooks.doPasswordSettings, state); }
    void doStateChange(int state) override { call(_hooks.doStateChange, state); }
    void setDeviceSettingsSelectedButton(int index) override { call(_hooks.setDeviceSettingsSelectedButton, index); }
    void setGuidanceTextArgs(const QVariantList &textAndTag) override { _controller.setGuidanceTextArgs(textAndTag); }
    QLabel *guidanceLine() const override { return _controller.guidanceText(); }
    int doEraseDriveApply(EraseSender &sender) override { return _controller.doEraseDriveApply(sender); }
    void enableTabButtons(bool enable) override { _controller.enableTabButtons(enable); }

private:
    static void call(const std::function<void(int)> &hook, int value)
    {
        // Calling an empty std::function throws std::bad_function_call; this test turns an unset
        // hook into a call that does nothing.
        if (hook)
            hook(value);
    }

    BaseWindowController &_controller;
    DriveSettingsWindowHooks _hooks;
};

} // namespace

std::unique_ptr<DriveSettingsWindow> makeDriveSettingsWindow(BaseWindowController &controller, DriveSettingsWindowHooks hooks)
{
    return std::make_unique<ControllerWindow>(controller, std::move(hooks));
}

} // namespace hvapp
