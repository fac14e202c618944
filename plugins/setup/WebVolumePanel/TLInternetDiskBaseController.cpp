/*
 * Carries an online-disk account between the settings dictionary and the form, and checks that it
 * is complete without contacting the host. Host and user domain have no field: setDeviceSettings
 * keeps them in members and deviceSettings gives them back, the domain as part of the user name.
 * The domain must therefore be set before a complete user name is taken in or given out. Add,
 * Change and Reattach share this code and differ in one constructor flag.
 */
#include "plugins/setup/WebVolumePanel/TLInternetDiskBaseController.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/core/PathAlgebra.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

namespace {

// Null becomes "", so a key that is written holds a string even for an empty field.
QString nonNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

// The flag decides whether deviceSettings adds TLDeviceDoNotUseTolvanePathComponent; the header
// passes true for Add alone.
TLInternetDiskBaseController::TLInternetDiskBaseController(const TLPanelBundle &bundle, bool addsPathComponentKey)
    : TLPanelController(bundle), _addsPathComponentKey(addsPathComponentKey)
{
}

void TLInternetDiskBaseController::connectOutlets(QWidget *)
{
    _folderTextField = outlet<QLineEdit>("folderField");
    _userNameTextField = outlet<QLineEdit>("userNameField");
    _passwordTextField = outlet<QLineEdit>("passwordField");
    _isSecureCheckBox = outlet<QCheckBox>("isSecureBox");
    _keepUpVersionsCheckBox = outlet<QCheckBox>("keepUpVersionsBox");
    _numberOfVersionsTextField = outlet<QLineEdit>("numberOfVersionsField");
    if (_passwordTextField)
        _passwordTextField->setEchoMode(QLineEdit::Password);
    if (auto *tryButton = outlet<QPushButton>("tryButton"))
        connect(tryButton, &QPushButton::clicked, this, &TLInternetDiskBaseController::onTryInternetDisk);
}

// Proposes a folder for a fresh form. It has to run before setDeviceSettings, or it would
// overwrite a stored folder with the default.
void TLInternetDiskBaseController::awakeFromNib()
{
    if (_folderTextField)
        _folderTextField->setText(QStringLiteral("Tolvane Backups"));
}

// With the domain "example" and "anna" in the field the result is "example/anna". Null, as opposed
// to empty, tells deviceSettings to leave the key out.
QString TLInternetDiskBaseController::completeUserName() const
{
    if (_userDomain.isNull())
        return QString();
    return platform::path::stringByAppendingPathComponent(_userDomain, _userNameTextField ? _userNameTextField->text() : QString());
}

// The reverse of completeUserName: with the domain "example", "example/anna" puts "anna" in the
// field. A name such as "other/anna" fails the assertion before the field is touched, since
// showing just "anna" would silently move the account to the current domain.
void TLInternetDiskBaseController::setCompleteUserName(const QString &name)
{
    TL_PARAMETER_ASSERT_TEXT(!_userDomain.isNull() && platform::path::stringByDeletingLastPathComponent(name) == _userDomain,
                             "[[completeUserName stringByDeletingLastPathComponent] isEqualToString:_userDomain]");
    if (_userNameTextField)
        _userNameTextField->setText(platform::path::lastPathComponent(name));
}

void TLInternetDiskBaseController::setUserDomain(const QString &domain)
{
    // Null is refused but an empty string passes, because a null _userDomain means "not set yet"
    // in completeUserName.
    TL_PARAMETER_ASSERT_TEXT(!domain.isNull(), "userDomain != nil");
    _userDomain = domain;
}

// The version, security and creator keys are written on every call. Host and user name are left
// out while unknown, folder and password when the form lacks their field, so a reader must allow
// for missing keys.
QVariantMap TLInternetDiskBaseController::deviceSettings() const
{
    QVariantMap settings;
    settings.insert(TLDeviceKeepUpVersions, integerValue(_keepUpVersionsCheckBox));
    settings.insert(TLDeviceNumberOfVersions, integerValue(_numberOfVersionsTextField));
    settings.insert(TLDeviceIsSecure, integerValue(_isSecureCheckBox));
    if (!_host.isNull())
        settings.insert(TLDeviceDestinationHost, _host);
    if (_folderTextField)
        settings.insert(TLDeviceDestinationDirectory, nonNull(_folderTextField->text()));
    const QString userName = completeUserName();
    if (!userName.isNull())
        settings.insert(TLDeviceDestinationUserName, userName);
    if (_passwordTextField)
        settings.insert(TLDeviceDestinationPassword, nonNull(_passwordTextField->text()));
    settings.insert(TLDeviceCreatorUID, _creatorUID);
    settings.insert(TLDeviceCreatorGID, _creatorGID);
    if (_addsPathComponentKey)
        settings.insert(TLDeviceDoNotUseTolvanePathComponent, true);
    return settings;
}

// Absent keys leave the current value alone. The steps are not undone when one raises: what was
// taken over before it stays.
void TLInternetDiskBaseController::setDeviceSettings(const QVariantMap &settings)
{
    if (_keepUpVersionsCheckBox && settings.contains(TLDeviceKeepUpVersions))
        _keepUpVersionsCheckBox->setChecked(settings.value(TLDeviceKeepUpVersions).toInt() != 0);
    // A value that is no number converts to 0 and is shown as "0".
    if (_numberOfVersionsTextField && settings.contains(TLDeviceNumberOfVersions))
        _numberOfVersionsTextField->setText(QString::number(settings.value(TLDeviceNumberOfVersions).toInt()));
    if (_isSecureCheckBox && settings.contains(TLDeviceIsSecure))
        _isSecureCheckBox->setChecked(settings.value(TLDeviceIsSecure).toInt() != 0);
    if (settings.contains(TLDeviceDestinationHost))
        _host = settings.value(TLDeviceDestinationHost).toString();
    // Must come before the user name, which setCompleteUserName compares with the domain set here.
    if (settings.contains(TLDeviceDestinationUserDomain)) {
        const QVariant domain = settings.value(TLDeviceDestinationUserDomain);
        // A value of another type is turned into null on purpose: setUserDomain then raises, where
        // toString() might have made a usable text of a number.
        setUserDomain(domain.typeId() == QMetaType::QString ? domain.toString() : QString());
    }
    if (_folderTextField && settings.contains(TLDeviceDestinationDirectory))
        _folderTextField->setText(settings.value(TLDeviceDestinationDirectory).toString());
    if (settings.contains(TLDeviceDestinationUserName))
        setCompleteUserName(settings.value(TLDeviceDestinationUserName).toString());
    if (_passwordTextField && settings.contains(TLDeviceDestinationPassword))
        _passwordTextField->setText(settings.value(TLDeviceDestinationPassword).toString());
    // The creator's IDs have no field; they are held so that deviceSettings can hand them back
    // unchanged.
    if (settings.contains(TLDeviceCreatorUID))
        _creatorUID = settings.value(TLDeviceCreatorUID).toInt();
    if (settings.contains(TLDeviceCreatorGID))
        _creatorGID = settings.value(TLDeviceCreatorGID).toInt();
}

// The first failed check ends the run, so the user sees one alert at a time. Nothing is changed
// here.
bool TLInternetDiskBaseController::validateSettings()
{
    if (!checkVersions(_keepUpVersionsCheckBox, _numberOfVersionsTextField, QString()))
        return false;
    // The form has no field for the host: it can come only from a dictionary given to
    // setDeviceSettings.
    if (_host.isEmpty()) {
        showAlert(QStringLiteral("Invalid host."), QStringLiteral("Please provide a valid host where you want to connect."));
        return false;
    }
    if (!_folderTextField || _folderTextField->text().isEmpty()) {
        showAlert(QStringLiteral("Invalid destination folder."),
                  QStringLiteral("Please provide a valid destination folder where you want to backup your files."));
        return false;
    }
    if (!_userNameTextField || _userNameTextField->text().isEmpty()) {
        showAlert(QStringLiteral("Invalid user."), QStringLiteral("Please provide a valid user in order to connect to the shared folder."));
        return false;
    }
    return true;
}

void TLInternetDiskBaseController::onTryInternetDisk()
{
    // StrictMode makes a malformed address invalid instead of letting QUrl repair it.
    const QUrl page(bundle().infoString(QStringLiteral("SalesPageURL")), QUrl::StrictMode);
    // A plain http address fails on the scheme, and an https one without a host name on the last
    // test. QUrl lower-cases the scheme, so "HTTPS" passes.
    if (!page.isValid() || page.scheme() != QStringLiteral("https") || page.host().isEmpty()) {
        KLOG_WARN(QStringLiteral("The online disk's sales page has no https address in the panel's Info.plist"));
        return;
    }
    QDesktopServices::openUrl(page);
}
