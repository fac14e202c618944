// The main window's web requests: the update button and the silent check's timer, the Home links,
// the virtual-CD page's firmware link, the privacy link and the registration form. The classes
// are app/settings'; this only wires them to the window's elements.

#include "app/mainwindow/FrontParlorController.h"

#include "app/settings/Reachability.h"
#include "app/settings/RegistrationForm.h"
#include "app/settings/SoftwareUpdateCheck.h"
#include "app/settings/WebLinks.h"
#include "app/settings/WebRequestWindow.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace hvapp {

void FrontParlorController::wireWebRequests()
{
    _webRequestWindow = WebRequestWindow::forController(*this);

    _updateCheck = std::make_unique<SoftwareUpdateCheck>(*_webRequestWindow, Reachability::system());
    if (auto *update = outlet<hvui::GradButton>(QStringLiteral("fUpdateSoftwareButton"))) {
        update->cell()->setTarget(_updateCheck.get());
        update->cell()->setAction("doUpdateSoftware");
        _updateCheck->setUpdateButton(update);
    }
    // The silent check a minute after the window opens, when automatic checks are on.
    _updateCheck->scheduleAutomaticCheck();

    if (QWidget *matrix = outlet(QStringLiteral("fHomeLinkMatrix"))) {
        for (int row = 0; row < 4; ++row)
            if (auto *cell = matrix->findChild<QPushButton *>(QStringLiteral("cell%1").arg(row)))
                connect(cell, &QPushButton::clicked, this, [row] { WebLinks::doLink(row, BaseWindowController::targetDict()); });
    }
    if (auto *firmware = outlet<QPushButton>(QStringLiteral("_hideVCDDownloadFirmwareButton")))
        connect(firmware, &QPushButton::clicked, this, [] { WebLinks::doDowloadFirmwareUpdater(); });
    if (auto *privacy = outlet<QPushButton>(QStringLiteral("fRegisterPrivacyPolicyButton")))
        connect(privacy, &QPushButton::clicked, this, [this] { doPrivacyPolicy(); });

    RegistrationForm::Controls controls;
    controls.firstName = outlet<QLineEdit>(QStringLiteral("fRegisterFirstNameTextField"));
    controls.lastName = outlet<QLineEdit>(QStringLiteral("fRegisterLastNameTextField"));
    controls.email = outlet<QLineEdit>(QStringLiteral("fRegisterEmailTextField"));
    controls.language = outlet<QComboBox>(QStringLiteral("fRegisterLanguagePopUp"));
    controls.communicate = outlet<QCheckBox>(QStringLiteral("fRegisterCommunicateCB"));
    controls.firstNameLabel = outlet<QLabel>(QStringLiteral("_regDriveFirstNameLabel"));
    controls.lastNameLabel = outlet<QLabel>(QStringLiteral("_regDriveLastNameLabel"));
    controls.emailLabel = outlet<QLabel>(QStringLiteral("_regDriveEMailLabel"));
    auto *save = outlet<hvui::GradButton>(QStringLiteral("fSaveRegistrationButton"));
    controls.registerButton = save;
    // The main window: no alerts; empty fields leave the line grey; "not connected" keeps its colour.
    _registrationForm = std::make_unique<RegistrationForm>(*_webRequestWindow, Reachability::system(), controls,
                                                           RegistrationForm::Options{false, hvui::HVStaticMethods::gray70Color(), QColor()});
    if (save) {
        save->cell()->setTarget(_registrationForm.get());
        save->cell()->setAction("doSaveRegister");
    }
}

} // namespace hvapp
