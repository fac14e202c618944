/*
 * Adapts a screen controller to the narrow window interface. Guidance calls go straight to the
 * controller, while the target record and the virtual CD version come from application-wide
 * sources, so adapters of two controllers report the same drive. runKitDialog has a course of its
 * own: it creates a dialog, runs it to its end and destroys it within the call.
 */
#include "app/settings/WebRequestWindow.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/shell/base/BaseWindowController.h"
#include "platform/ui/ModalSession.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"

#include <QLabel>

namespace hvapp {

namespace {

class ControllerWebRequestWindow final : public WebRequestWindow {
public:
    explicit ControllerWebRequestWindow(BaseWindowController &controller) : _controller(controller) {}

    void setGuidanceText(const QString &text) override { _controller.setGuidanceText(text); }
    void setGuidanceTextColor(const QColor &color) override { _controller.setGuidanceTextColor(color); }
    DriveRecordPtr targetRecord() const override { return BaseWindowController::targetDict(); }
    QString vcdVersion() const override { return EcoSystemController::sharedEcoSystemController().vcdVersion(); }
    QWidget *alertParent() const override { return _controller.window(); }

    int runKitDialog(int state, const QString &guidance) override
    {
        std::unique_ptr<hvui::HVFramelessDialogController> dialog = hvui::HVFramelessDialogController::create();
        if (!dialog)
            return -1; // logged by the kit
        dialog->doStateChange(state);
        dialog->setGuidanceText(guidance);
        if (dialog->guidanceText())
            dialog->guidanceText()->show();
        platform::ui::ModalSession *session = dialog->beginModalSession();
        // The body is empty because run() does the work. A null session skips the loop, and the
        // button value is still read.
        while (session && session->run() == platform::ui::ModalSession::kRunContinues) {
        }
        dialog->endModalSession();
        // Read before the window is closed; the dialog object itself goes when this function
        // returns.
        const int answer = dialog->fButtonValue();
        if (dialog->window())
            dialog->window()->close();
        return answer;
    }

private:
    // Held by reference: the controller must outlive this object.
    BaseWindowController &_controller;
};

} // namespace

std::unique_ptr<WebRequestWindow> WebRequestWindow::forController(BaseWindowController &controller)
{
    return std::make_unique<ControllerWebRequestWindow>(controller);
}

} // namespace hvapp
