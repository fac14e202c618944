/*
 * Moves an FTP destination's settings between the panel's fields and a settings dictionary, and
 * checks them before they are accepted. connectOutlets has to run first, since the other members
 * work through the widget pointers it sets; awakeFromNib then puts in the default folder, and
 * setDeviceSettings can replace it with a stored one. validateSettings checks the entries in order
 * and, if the controller probes, ends with hostIsReachable, which splits the host text and tries
 * plain TCP connections without speaking FTP.
 */
#include "plugins/setup/FileHostPanel/TLFTPBaseController.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"

#include <QCheckBox>
#include <QLineEdit>

#include <cerrno>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Turns a null string into an empty one, so that an entry left blank is stored as empty text and
// not as a null value.
QString nonNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("") : text;
}

// "name", "name:port" or "[address]:port" as name and port; false for a port that is no number
// from 1 to 65535.
bool splitHost(const QString &host, QString *name, quint16 *port)
{
    *port = 21;
    QString portText;
    // Without brackets, exactly one colon means a port: "nas:2121" gives "nas" and 2121. Two or
    // more, as in "fe80::1", are taken as a bare IPv6 address, so the whole text is the name and
    // the port stays 21.
    if (host.startsWith(u'[')) {
        const qsizetype end = host.indexOf(u']');
        if (end < 0)
            return false;
        *name = host.mid(1, end - 1);
        // For "[::1]:2121" the closing bracket is at 4: the name is the three characters from 1,
        // and the port text starts at 6. Any character but a colon after the bracket is refused.
        if (end + 1 < host.size()) {
            if (host.at(end + 1) != u':')
                return false;
            portText = host.mid(end + 2);
        }
    } else if (host.count(u':') == 1) {
        *name = host.section(u':', 0, 0);
        portText = host.section(u':', 1);
    } else {
        *name = host;
    }
    if (!portText.isNull()) {
        bool ok = false;
        const uint value = portText.toUInt(&ok);
        if (!ok || value < 1 || value > 65535)
            return false;
        *port = static_cast<quint16>(value);
    }
    return !name->isEmpty();
}

// One try: the first address of the name that accepts a connection within the time.
bool connectsWithin(const QByteArray &name, quint16 port, int seconds)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    bool connected = false;
    for (addrinfo *a = found; a && !connected; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and poll can limit the wait, which the
        // system would otherwise choose.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // The limit holds for each address, not for the whole list, and the name lookup above
            // is outside it: two silent addresses at 2 seconds take 4 seconds per try.
            if (::poll(&p, 1, seconds * 1000) == 1) {
                // Being writable only means that the attempt is over; SO_ERROR tells whether it
                // worked, so a refused connection does not count as connected.
                int error = 0;
                socklen_t length = sizeof error;
                connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

} // namespace

TLFTPBaseController::TLFTPBaseController(const TLPanelBundle &bundle, bool addsPathComponentKey, bool probes)
    : TLPanelController(bundle), _addsPathComponentKey(addsPathComponentKey), _probes(probes)
{
}

void TLFTPBaseController::connectOutlets(QWidget *)
{
    _hostTextField = outlet<QLineEdit>("hostField");
    _folderTextField = outlet<QLineEdit>("folderField");
    _userNameTextField = outlet<QLineEdit>("userNameField");
    _passwordTextField = outlet<QLineEdit>("passwordField");
    _isSecureCheckBox = outlet<QCheckBox>("isSecureBox");
    _keepUpVersionsCheckBox = outlet<QCheckBox>("keepUpVersionsBox");
    _numberOfVersionsTextField = outlet<QLineEdit>("numberOfVersionsField");
    if (_passwordTextField)
        _passwordTextField->setEchoMode(QLineEdit::Password);
}

void TLFTPBaseController::awakeFromNib()
{
    // Set without looking at the present text, so stored settings have to be put in after this, or
    // the default replaces them.
    if (_folderTextField)
        _folderTextField->setText(QStringLiteral("Tolvane Backups"));
}

QVariantMap TLFTPBaseController::deviceSettings() const
{
    QVariantMap settings;
    settings.insert(TLDeviceKeepUpVersions, integerValue(_keepUpVersionsCheckBox));
    settings.insert(TLDeviceNumberOfVersions, integerValue(_numberOfVersionsTextField));
    settings.insert(TLDeviceIsSecure, integerValue(_isSecureCheckBox));
    if (_hostTextField)
        settings.insert(TLDeviceDestinationHost, nonNull(_hostTextField->text()));
    if (_folderTextField)
        settings.insert(TLDeviceDestinationDirectory, nonNull(_folderTextField->text()));
    if (_userNameTextField)
        settings.insert(TLDeviceDestinationUserName, nonNull(_userNameTextField->text()));
    if (_passwordTextField)
        settings.insert(TLDeviceDestinationPassword, nonNull(_passwordTextField->text()));
    // No field shows these two; setDeviceSettings keeps them, so that an edited destination gives
    // back the creator it came with.
    settings.insert(TLDeviceCreatorUID, _creatorUID);
    settings.insert(TLDeviceCreatorGID, _creatorGID);
    // The Add controller alone asks for this; for Change and Reattach the key is left out, not set
    // to false.
    if (_addsPathComponentKey)
        settings.insert(TLDeviceDoNotUseTolvanePathComponent, true);
    return settings;
}

void TLFTPBaseController::setDeviceSettings(const QVariantMap &settings)
{
    const auto setText = [&](QLatin1StringView key, QLineEdit *field) {
        if (field && settings.contains(key))
            field->setText(settings.value(key).toString());
    };
    if (_keepUpVersionsCheckBox && settings.contains(TLDeviceKeepUpVersions))
        _keepUpVersionsCheckBox->setChecked(settings.value(TLDeviceKeepUpVersions).toInt() != 0);
    if (_numberOfVersionsTextField && settings.contains(TLDeviceNumberOfVersions))
        _numberOfVersionsTextField->setText(QString::number(settings.value(TLDeviceNumberOfVersions).toInt()));
    if (_isSecureCheckBox && settings.contains(TLDeviceIsSecure))
        _isSecureCheckBox->setChecked(settings.value(TLDeviceIsSecure).toInt() != 0);
    setText(TLDeviceDestinationHost, _hostTextField);
    setText(TLDeviceDestinationDirectory, _folderTextField);
    setText(TLDeviceDestinationUserName, _userNameTextField);
    setText(TLDeviceDestinationPassword, _passwordTextField);
    if (settings.contains(TLDeviceCreatorUID))
        _creatorUID = settings.value(TLDeviceCreatorUID).toInt();
    if (settings.contains(TLDeviceCreatorGID))
        _creatorGID = settings.value(TLDeviceCreatorGID).toInt();
}

bool TLFTPBaseController::validateSettings()
{
    if (!checkVersions(_keepUpVersionsCheckBox, _numberOfVersionsTextField, QStringLiteral("Invalid number of versions (%d)")))
        return false;
    // From here on a bad entry gives one alert and ends the check. The network is tried last, once
    // the local entries have passed.
    const QString host = _hostTextField ? _hostTextField->text() : QString();
    if (host.isEmpty()) {
        KLOG_WARN(TLFormat::format(QStringLiteral("Invalid host \"%@\""), host));
        showAlert(QStringLiteral("Invalid host."), QStringLiteral("Please provide a valid host where you want to connect."));
        return false;
    }
    const QString folder = _folderTextField ? _folderTextField->text() : QString();
    if (folder.isEmpty()) {
        KLOG_WARN(TLFormat::format(QStringLiteral("Destination folder \"%@\" doesn't exist"), folder));
        showAlert(QStringLiteral("Invalid destination folder."),
                  QStringLiteral("Please provide a valid destination folder where you want to backup your files."));
        return false;
    }
    const QString user = _userNameTextField ? _userNameTextField->text() : QString();
    if (user.isEmpty()) {
        KLOG_WARN(TLFormat::format(QStringLiteral("Invalid user name \"%@\""), user));
        showAlert(QStringLiteral("Invalid user."), QStringLiteral("Please provide a valid user in order to connect to the shared folder."));
        return false;
    }
    if (!_probes)
        return true;
    // The lambda holds its own copy of the host and calls a static method, so the check touches no
    // widget or member, wherever runBlocking runs it.
    if (!runBlocking([host] { return hostIsReachable(host); })) {
        KLOG_WARN(TLFormat::format(QStringLiteral("Selected host \"%@\" doesn't respond to ping"), host));
        showAlert(QStringLiteral("Selected host doesn't respond to ping."),
                  QStringLiteral("Please check if the host entered by you is correct or if it is online."));
        return false;
    }
    return true;
}

bool TLFTPBaseController::hostIsReachable(const QString &host, int attempts, int seconds)
{
    QString name;
    quint16 port = 0;
    // Text that cannot be split, such as "nas:0", counts as unreachable without a connection being
    // tried.
    if (!splitHost(host, &name, &port))
        return false;
    const QByteArray encoded = name.toUtf8();
    // Tries follow each other without a pause: one silent address costs 4 x 2 = 8 seconds by
    // default, while a refusal uses up its tries almost at once.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (connectsWithin(encoded, port, seconds))
            return true;
    }
    return false;
}
