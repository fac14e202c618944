/*
 * Presents a folder on an FTP server as a plug-in destination. Settings arrive as a map in
 * attachSettings() or modifySettings() and pass through the setters, which store each field under
 * _fieldsMutex and, once it is released, update the file manager this device owns. connect() hands
 * over the account and folder again before logging in, then sets the connected flag and posts the
 * notification. A lost connection comes back through the observer registered in the constructor.
 * Version texts and the panel path are read from the bundle that contains this code.
 */
#include "plugins/engine/FileHostTarget/TLFileHostTarget.h"

#include "engine/destinations/TLDeviceClass.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/ftp/TLFileHostTargetFileManager.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "engine/model/support/TLBundle.h"
#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/PathAlgebra.h"

#include <QMetaType>

namespace {

// The bundle whose code holds this function.
std::shared_ptr<TLBundle> ownBundle()
{
    // The function's own address identifies the loaded binary, so no path has to be configured.
    // The lookup runs once, on first use, and a failed one is kept as nullptr as well.
    static const std::shared_ptr<TLBundle> bundle = TLBundle::bundleOfLoadedCode(reinterpret_cast<const void *>(&ownBundle));
    return bundle;
}

QVariantMap ownInfoDictionary()
{
    const std::shared_ptr<TLBundle> bundle = ownBundle();
    // Without a bundle the callers work on an empty map, so version() and versionString() need no
    // null check.
    return bundle ? bundle->infoDictionary() : QVariantMap();
}

QString ownInfoString(const char *key)
{
    return TLPropertyListValues::stringValue(ownInfoDictionary().value(QLatin1String(key)));
}

} // namespace

TLFileHostTarget::TLFileHostTarget() : _deviceFileManager(std::make_unique<TLFileHostTargetFileManager>())
{
    // Passing the file manager as sender limits the observer to this device's own connection; a
    // loss on another FTP device does not arrive here. The manager already exists, being made in
    // the initialiser list.
    _observerToken = platform::NotificationCenter::defaultCenter().addObserver(
        this, QString(kTLFileHostTargetFileManagerDisconnectedNotification), _deviceFileManager.get(),
        [this](const platform::Notification &) { fileManagerDidDisconnect(); });
}

TLFileHostTarget::~TLFileHostTarget()
{
    // The callback captures this, so it is removed in the destructor body, while the members it
    // uses still exist.
    platform::NotificationCenter::defaultCenter().removeObserver(_observerToken);
}

QString TLFileHostTarget::classId()
{
    // Device dictionaries carry this id under "classId", and the factory chooses the class by it,
    // so changing it would cut off dictionaries already stored.
    return QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F");
}

quint32 TLFileHostTarget::version()
{
    static const quint32 number = TLDeviceClass::versionNumber(ownInfoDictionary());
    return number;
}

QString TLFileHostTarget::versionString()
{
    // The bundle carries no translations, so the format is the key's own.
    return QStringLiteral("Version %1 (%2)").arg(ownInfoString("CFBundleShortVersionString"), ownInfoString("CFBundleVersion"));
}

void TLFileHostTarget::takeOwnSettings(const QVariantMap &settings, bool warn)
{
    // A missing key and a value that is not a string are treated alike: the field keeps its value.
    // The warning is a fixed text and never contains the value, which matters for the password.
    const auto string = [&](QLatin1StringView key, const char *warning, void (TLFileHostTarget::*setter)(const QString &)) {
        const QVariant value = settings.value(key);
        if (value.typeId() == QMetaType::QString)
            (this->*setter)(value.toString());
        else if (warn)
            KLOG_WARN(QString::fromLatin1(warning));
    };
    const auto number = [&](QLatin1StringView key, const char *warning, void (TLFileHostTarget::*setter)(qint32)) {
        const QVariant value = TLPropertyListValues::numberValue(settings.value(key));
        if (value.isValid())
            (this->*setter)(TLPropertyListValues::int32Value(value));
        else if (warn)
            KLOG_WARN(QString::fromLatin1(warning));
    };
    string(TLDeviceDestinationHost, "nil device destination IP while attaching settings", &TLFileHostTarget::setHost);
    string(TLDeviceDestinationDirectory, "nil destination directory while attaching settings", &TLFileHostTarget::setFolder);
    string(TLDeviceDestinationUserName, "nil user name while attaching settings", &TLFileHostTarget::setUserName);
    string(TLDeviceDestinationPassword, "nil password while attaching settings", &TLFileHostTarget::setPassword);
    number(TLDeviceCreatorUID, "nil creator UID while attaching settings", &TLFileHostTarget::setCreatorUID);
    number(TLDeviceCreatorGID, "nil creator GID while attaching settings", &TLFileHostTarget::setCreatorGID);
}

void TLFileHostTarget::attachSettings(const QVariantMap &settings)
{
    // The base takes its keys first; setFolder(), called afterwards, joins the folder with
    // whatever suffix the base holds at that moment.
    TLGenericDevice::attachSettings(settings);
    takeOwnSettings(settings, true);
}

void TLFileHostTarget::modifySettings(const QVariantMap &settings)
{
    TLGenericDevice::modifySettings(settings);
    // A modification may carry just some of the keys, so an absent one is normal and logs nothing.
    takeOwnSettings(settings, false);
}

QVariantMap TLFileHostTarget::querySettings() const
{
    // The base's part is collected before locking: _fieldsMutex is a non-recursive std::mutex
    // shared with the base, so a base method that locked it while it is held here would block
    // forever.
    QVariantMap d = TLGenericDevice::querySettings();
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    const auto putString = [&d](QLatin1StringView key, const QString &value) {
        // Tests for null rather than empty: a field never set is left out of the map, while one
        // set to an empty, non-null string is written.
        if (!value.isNull())
            d.insert(key, value);
    };
    putString(TLDeviceDestinationHost, _host);
    putString(TLDeviceDestinationDirectory, _folder);
    putString(TLDeviceDestinationUserName, _userName);
    putString(TLDeviceDestinationPassword, _password);
    // The optional keeps "never set" apart from 0, a difference creatorUID() cannot show because
    // it returns 0 for both.
    if (_creatorUID)
        d.insert(TLDeviceCreatorUID, *_creatorUID);
    if (_creatorGID)
        d.insert(TLDeviceCreatorGID, *_creatorGID);
    return d;
}

QString TLFileHostTarget::host() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _host;
}

void TLFileHostTarget::setHost(const QString &host)
{
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        _host = host;
    }
    _deviceFileManager->setHost(host);
}

QString TLFileHostTarget::folder() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _folder;
}

void TLFileHostTarget::setFolder(const QString &folder)
{
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        _folder = folder;
    }
    // Must stay outside the block above, because rootPath() locks _fieldsMutex itself.
    _deviceFileManager->setDeviceRootPath(rootPath());
}

QString TLFileHostTarget::userName() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _userName;
}

void TLFileHostTarget::setUserName(const QString &userName)
{
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        _userName = userName;
    }
    _deviceFileManager->setUsername(userName);
}

QString TLFileHostTarget::password() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _password;
}

void TLFileHostTarget::setPassword(const QString &password)
{
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        _password = password;
    }
    _deviceFileManager->setPassword(password);
}

qint32 TLFileHostTarget::creatorUID() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _creatorUID.value_or(0);
}

void TLFileHostTarget::setCreatorUID(qint32 uid)
{
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        _creatorUID = uid;
    }
    _deviceFileManager->setUID(uid);
}

qint32 TLFileHostTarget::creatorGID() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _creatorGID.value_or(0);
}

void TLFileHostTarget::setCreatorGID(qint32 gid)
{
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        _creatorGID = gid;
    }
    _deviceFileManager->setGID(gid);
}

void TLFileHostTarget::setDestinationDirectorySuffix(const QString &suffix)
{
    TLGenericDevice::setDestinationDirectorySuffix(suffix);
    _deviceFileManager->setDeviceRootPath(rootPath());
}

QString TLFileHostTarget::rootPath() const
{
    // Read before the lock below is taken, since the suffix belongs to the base and the mutex must
    // not be locked twice by one thread.
    const QString suffix = destinationDirectorySuffix();
    QString root = QString(QLatin1String(""));
    {
        std::lock_guard<std::mutex> lock(_fieldsMutex);
        if (!_folder.isEmpty())
            root = platform::path::stringByAppendingPathComponent(root, _folder);
    }
    if (!suffix.isEmpty())
        root = platform::path::stringByAppendingPathComponent(root, suffix);
    // The result has to be relative to the login folder: "/backups" with suffix "Docs" becomes
    // "backups/Docs". With neither part set it stays empty, meaning the login folder itself.
    while (root.startsWith(u'/'))
        root.remove(0, 1);
    return root;
}

TLDeviceFileManagement *TLFileHostTarget::deviceFileManager() const
{
    return _deviceFileManager.get();
}

void TLFileHostTarget::connect()
{
    // Held for the whole login, so a second connect() or a disconnect() waits for its outcome.
    // _fieldsMutex is only taken inside it, never the other way round.
    std::lock_guard<std::mutex> lock(_connectMutex);
    if (!isConnected()) {
        QString host;
        QString user;
        QString password;
        {
            // Copies the three values as one consistent set and frees the lock before the network
            // work, so getters on other threads do not wait for the server.
            std::lock_guard<std::mutex> fields(_fieldsMutex);
            host = _host;
            user = _userName;
            password = _password;
        }
        _deviceFileManager->setHostUsernamePassword(host, user, password);
        _deviceFileManager->setDeviceRootPath(rootPath());
        _deviceFileManager->connect();
        if (!_deviceFileManager->isConnected())
            return;
        // The plan folder is this plan's when its settings file names this device's instance,
        // or when it has none yet (a new plan, whose settings the daemon writes next).
        const bool fresh = !_deviceFileManager->existsFile(NSCommonTolvaneLocations::tolvanePennantSettingsFileName());
        // A folder of another plan does not stop the connection; it only leaves this flag false
        // for the caller to check. The settings file is read only when it exists.
        setHasValidDeviceId(fresh || planSettingsInstanceId(*_deviceFileManager) == instanceId());
        // Asked again because the connection can drop while the settings file is being looked up;
        // a stale true would announce a dead connection.
        storeConnected(_deviceFileManager->isConnected());
        if (!isConnected())
            return;
    }
    // Also reached when the device was connected already, so every successful call announces the
    // connection, with or without a login.
    post(kTLDeviceConnectedNotification);
}

void TLFileHostTarget::disconnect()
{
    std::lock_guard<std::mutex> lock(_connectMutex);
    if (!isConnected())
        return;
    _deviceFileManager->disconnect();
    // The flag follows what the file manager reports, so the notification is posted only if the
    // connection is really closed.
    storeConnected(_deviceFileManager->isConnected());
    if (!isConnected())
        post(kTLDeviceDisconnectedNotification);
}

void TLFileHostTarget::setMaxFilePathLength(quint32 length)
{
    TLGenericDevice::setMaxFilePathLength(length);
    _deviceFileManager->setMaxFilePathLength(length);
}

void TLFileHostTarget::fileManagerDidDisconnect()
{
    // An announcement that arrives when the device already counts as disconnected changes nothing
    // and posts nothing.
    if (!isConnected())
        return;
    storeConnected(false);
    post(kTLDeviceDisconnectedNotification);
}

QString TLFileHostTarget::UIPluginPath() const
{
    static const QString path = [] {
        const std::shared_ptr<TLBundle> bundle = ownBundle();
        return bundle ? bundle->resourcePath() + QStringLiteral("/FileHostPanel.bundle") : QString();
    }();
    return path;
}

TL_DEVICE_PLUGIN(TLFileHostTarget)
