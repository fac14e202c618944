/*
 * Gates the drive erase behind a confirmation box and locks the navigation while the erase runs. A
 * click on the box sets the erase button's disabled flag; the button's action then runs the
 * window's erase with this object as its sender. During that call the erase reports back through
 * the EraseSender methods, which pass its progress to the diagnostics page and its text to the
 * host.
 */
#include "app/settings/ErasePage.h"

#include "app/settings/DiagnosticsPage.h"
#include "app/settings/DrivePageHelpers.h"
#include "app/settings/DriveSettingsWindow.h"
#include "app/settings/SettingsHost.h"
#include "platform/core/Logger.h"
#include "uikit/GradButton.h"

#include <QAbstractButton>

namespace hvapp {

using namespace drivepages;

ErasePage::ErasePage(SettingsHost &host, DriveSettingsWindow &window, DiagnosticsPage &progress)
    : _host(host), _window(window), _progress(progress)
{
    if (auto *box = outletOf<QAbstractButton>(_window, "fEraseDriveIUnderstandCB"))
        connect(box, &QAbstractButton::clicked, this, [this, box] { doEraseDriveIUnderstand(box); });
    if (auto *erase = outletOf<hvui::GradButton>(_window, "fEraseDriveButton")) {
        erase->cell()->setTarget(this);
        erase->cell()->setAction("doEraseDriveApplyChangingSender");
    }
}

void ErasePage::prepareAfterBringingIn()
{
    // Uses click() because setChecked() does not emit clicked, and it is clicked that runs
    // doEraseDriveIUnderstand and disables the erase button. A box already off is left alone.
    if (auto *box = outletOf<QAbstractButton>(_window, "fEraseDriveIUnderstandCB"); box && box->isChecked())
        box->click();
}

void ErasePage::doEraseDriveIUnderstand(QObject *)
{
    auto *box = outletOf<QAbstractButton>(_window, "fEraseDriveIUnderstandCB");
    if (auto *erase = outletOf<hvui::GradButton>(_window, "fEraseDriveButton")) {
        // A missing box counts as not ticked, so the erase button is then disabled.
        erase->setFDisabledFlag(!box || !box->isChecked());
        erase->update();
    }
}

int ErasePage::doEraseDriveApplyChangingSender(QObject *)
{
    auto *erase = outletOf<hvui::GradButton>(_window, "fEraseDriveButton");
    auto *back = outletOf<hvui::GradButton>(_window, "fBackToMainSettingsButton");
    for (const char *name : {"fHomeTabButton", "fSettingsTabButton", "fBackupTabButton", "fRetrieveTabButton"}) {
        if (auto *tab = outletOf<hvui::GradButton>(_window, name)) {
            tab->setFDisabledFlag(true);
            // repaint() draws at once, where update() would wait for the event loop; the disabled
            // look must be on screen before the erase call below begins.
            tab->repaint();
        }
    }
    for (hvui::GradButton *button : {erase, back}) {
        if (!button)
            continue;
        button->setFDisabledFlag(true);
        button->repaint();
    }
    // Must come before the erase, whose sender calls set up and take down the indicator on the
    // diagnostics page's progress display.
    _progress.placeProgressOn(_window.settingsOutlet(QStringLiteral("fEraseDriveView")));
    const int result = _window.doEraseDriveApply(*this);
    // Reached whatever the result was, since the result is not examined before it is returned. The
    // tabs disabled above are released by enableTabButtons.
    for (hvui::GradButton *button : {erase, back}) {
        if (!button)
            continue;
        button->setFDisabledFlag(false);
        button->update();
    }
    _window.enableTabButtons(true);
    return result;
}

QLabel *ErasePage::progressLabel() { return _progress.fDiagnosticsProgressLabelTF(); }
QLabel *ErasePage::statusLine() { return _window.guidanceLine(); }
void ErasePage::setGuidanceText(const QString &text) { _host.setGuidanceText(text); }
void ErasePage::setupIndeterminateDiagnosticsProgressIndicator() { _progress.setupIndeterminateDiagnosticsProgressIndicator(); }
void ErasePage::takeDownDiagnosticsProgressIndicator() { _progress.takeDownDiagnosticsProgressIndicator(); }

} // namespace hvapp
