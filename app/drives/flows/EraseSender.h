#pragma once

#include <QString>

class QLabel;

namespace hvui {
class HVFramelessDialogController;
}

namespace hvapp {

// What shows an erase's progress (BWCCat_Device::doEraseDriveApply): the kit's dialog
// (DialogEraseSender) or the settings page's erase part, which implements it. Main thread.
class EraseSender {
public:
    virtual ~EraseSender() = default;
    // The progress label (the dialog's guidance line; the page's diagnostics progress label).
    virtual QLabel *progressLabel() = 0;
    // The status line (the page's guidance line); the dialog has none.
    virtual QLabel *statusLine() { return nullptr; }
    virtual void setGuidanceText(const QString &text) = 0;
    virtual void setupIndeterminateDiagnosticsProgressIndicator() = 0;
    virtual void takeDownDiagnosticsProgressIndicator() = 0;
    // The dialog, when the sender is one.
    virtual hvui::HVFramelessDialogController *dialog() { return nullptr; }
};

} // namespace hvapp
