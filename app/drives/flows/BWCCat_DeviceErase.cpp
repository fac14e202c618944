#include "app/drives/flows/BWCCat_Device.h"
#include "app/drives/flows/DialogEraseSender.h"

#include "uikit/HVFramelessDialogController.h"

namespace hvapp {

QLabel *DialogEraseSender::progressLabel() { return _dialog.guidanceText(); }
void DialogEraseSender::setGuidanceText(const QString &text) { _dialog.setGuidanceText(text); }
void DialogEraseSender::setupIndeterminateDiagnosticsProgressIndicator() { _dialog.setupIndeterminateDiagnosticsProgressIndicator(); }
void DialogEraseSender::takeDownDiagnosticsProgressIndicator() { _dialog.takeDownDiagnosticsProgressIndicator(); }

int BWCCat_Device::doEraseDriveApply(EraseSender &)
{
    return -100;
}

} // namespace hvapp
