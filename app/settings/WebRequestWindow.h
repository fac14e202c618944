#pragma once

#include "app/drives/strip/DriveRecord.h"

#include <QColor>
#include <QString>

#include <memory>

class QWidget;

namespace hvapp {

class BaseWindowController;

// What the update check and the registration form ask of their window: its guidance line, the
// kit's dialog, the target drive. Main thread only.
class WebRequestWindow {
public:
    virtual ~WebRequestWindow() = default;
    virtual void setGuidanceText(const QString &text) = 0;
    virtual void setGuidanceTextColor(const QColor &color) = 0;
    // The target drive's record, or null.
    virtual DriveRecordPtr targetRecord() const = 0;
    // The target's virtual-CD version (empty when none).
    virtual QString vcdVersion() const = 0;
    // The kit's dialog in that state with that guidance text, run modally until it is dismissed;
    // the button pressed (1 to 3, -1 for none).
    virtual int runKitDialog(int state, const QString &guidance) = 0;
    // The parent of alerts (may be null).
    virtual QWidget *alertParent() const = 0;

    // A screen controller's: its guidance line, the drive inventory's target, the kit's dialog.
    static std::unique_ptr<WebRequestWindow> forController(BaseWindowController &controller);
};

} // namespace hvapp
