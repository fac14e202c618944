/*
 * Moves an account's e-mail address and password between the settings dictionary and the form, and
 * checks them by logging in. connectOutlets fills the field pointers; while one is null, reading
 * gives empty text and writing is skipped. validateSettings turns empty fields away with an alert,
 * otherwise runs logsIn through runBlocking and shows the login-error window when that gives
 * false.
 */
#include "plugins/setup/PrintShopPanel/TLShutterflyBaseController.h"

#include "plugins/setup/PrintShopPanel/TLShutterflyLoginAccountError.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/photoprinting/TLShutterflyFileManager.h"
#include "engine/destinations/photosharing/TLPhotoSiteSettings.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace {

// Turns a null string into an empty one, so that a reader of the dictionary finds a real string
// under the key.
QString nonNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

void openShutterflyLandingPage(const QString &pageName)
{
    const QString url = NSCommonTolvaneLocations::tolvanePennantLandingURL(pageName);
    KLOG_DEBUG(TLFormat::format(QStringLiteral("URL: %@"), url));
    // The sign-up link and the login-error window both come through here, so a missing address is
    // handled in one place.
    if (url.isEmpty()) {
        KLOG_WARN(QStringLiteral("No landing address for the page \"%1\": nothing opened").arg(pageName));
        return;
    }
    QDesktopServices::openUrl(QUrl(url));
}

TLShutterflyBaseController::TLShutterflyBaseController(const TLPanelBundle &bundle) : TLPanelController(bundle) {}

void TLShutterflyBaseController::connectOutlets(QWidget *view)
{
    (void)view;
    _emailTextField = outlet<QLineEdit>("emailField");
    _passwordTextField = outlet<QLineEdit>("passwordField");
    if (_passwordTextField)
        _passwordTextField->setEchoMode(QLineEdit::Password);
    if (auto *signUp = outlet<QPushButton>("signUpButton"))
        connect(signUp, &QPushButton::clicked, this, &TLShutterflyBaseController::onSignUpForAFreeShutterflyAccount);
}

// Both keys are written even when a field is missing or empty; the value is then "".
QVariantMap TLShutterflyBaseController::deviceSettings() const
{
    QVariantMap settings;
    settings.insert(TLDeviceDestinationEmail, nonNull(_emailTextField ? _emailTextField->text() : QString()));
    settings.insert(TLDeviceDestinationPassword, nonNull(_passwordTextField ? _passwordTextField->text() : QString()));
    return settings;
}

// A key that is absent leaves its field as it was, so a partial dictionary changes just what it
// names.
void TLShutterflyBaseController::setDeviceSettings(const QVariantMap &settings)
{
    if (settings.contains(TLDeviceDestinationEmail) && _emailTextField)
        _emailTextField->setText(settings.value(TLDeviceDestinationEmail).toString());
    if (settings.contains(TLDeviceDestinationPassword) && _passwordTextField)
        _passwordTextField->setText(settings.value(TLDeviceDestinationPassword).toString());
}

// Works on its arguments and a manager of its own and touches no widget, which is what lets it run
// off the main thread. Site settings that cannot be read count as a failed login too.
bool TLShutterflyBaseController::logsIn(const QString &email, const QString &password)
{
    const std::optional<TLPhotoSiteSettings> siteSettings = TLPhotoSiteSettings::readSystemSettings();
    if (!siteSettings)
        return false;
    TLShutterflyFileManager manager(*siteSettings);
    // The time limit and the account have to be in place before connect() starts the login.
    manager.setLowSpeedSeconds(kLoginSeconds);
    manager.setEmail(email);
    manager.setPassword(password);
    manager.connect();
    return manager.isConnected();
}

bool TLShutterflyBaseController::validateSettings()
{
    // The texts are read here, on the main thread, and the lambda below captures copies, so the
    // worker does not reach into the fields.
    const QString email = _emailTextField ? _emailTextField->text() : QString();
    const QString password = _passwordTextField ? _passwordTextField->text() : QString();
    // The text is not trimmed: a single space counts as filled in and goes on to the login.
    if (email.isEmpty() || password.isEmpty()) {
        QWidget *window = settingsView() ? settingsView()->window() : nullptr;
        auto *alert = new QMessageBox(window);
        // Nobody keeps a pointer to the alert, so it must delete itself on closing. The method has
        // returned false by then.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::ApplicationModal);
        alert->setIcon(QMessageBox::Warning);
        // Keeps a translated text from being read as rich text, should it contain something like a
        // tag.
        alert->setTextFormat(Qt::PlainText);
        alert->setText(bundle().localizedString(QStringLiteral("Unable to continue.")));
        alert->setInformativeText(
            bundle().localizedString(QStringLiteral("You must fill the email and password fields before continuing.")));
        alert->addButton(bundle().localizedString(QStringLiteral("OK")), QMessageBox::AcceptRole);
        alert->setObjectName(QStringLiteral("alert"));
        alert->show(); // open() would make it window-modal; it does not wait either way
        return false;
    }
    if (runBlocking([email, password] { return logsIn(email, password); }))
        return true;
    // Unlike the alert above, this window runs modally, so false is returned once the user has
    // ended it.
    TLShutterflyLoginAccountError::showLoginAccountError();
    return false;
}

void TLShutterflyBaseController::onSignUpForAFreeShutterflyAccount()
{
    openShutterflyLandingPage(QStringLiteral("photosignup"));
}
