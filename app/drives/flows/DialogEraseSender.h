#pragma once

#include "app/drives/flows/EraseSender.h"

namespace hvapp {

// The kit's dialog as an erase's sender: its guidance line is the progress label; no status line.
class DialogEraseSender final : public EraseSender {
public:
    explicit DialogEraseSender(hvui::HVFramelessDialogController &dialog) : _dialog(dialog) {}
    QLabel *progressLabel() override;
    void setGuidanceText(const QString &text) override;
    void setupIndeterminateDiagnosticsProgressIndicator() override;
    void takeDownDiagnosticsProgressIndicator() override;
    hvui::HVFramelessDialogController *dialog() override { return &_dialog; }

private:
    hvui::HVFramelessDialogController &_dialog;
};

} // namespace hvapp
