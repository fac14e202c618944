/*
 * Holds the state shared by all destination devices and converts it from and to the plan's device
 * dictionary. Both ways of taking settings pass through takeSettings(), which calls the setters,
 * two of them virtual, so that a subclass can react to a new value. Connection changes are stored
 * in a flag and announced through the notification centre with the device as sender. The set-up
 * panel is loaded lazily under a mutex of its own, while the string fields share _fieldsMutex,
 * which is not recursive: code holding it must not call the string accessors.
 */
#include "engine/destinations/TLGenericDevice.h"

#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLDeviceUIProtocol.h"
#include "platform/core/TLFormat.h"
#include "platform/core/TLPropertyListDescription.h"
#include "engine/model/base/TLPropertyListValues.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "engine/model/support/NSTolvaneStringUtils.h"
#include "engine/model/support/TLBundle.h"
#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"
#include "platform/plist/PropertyList.h"

#include <QMetaType>

namespace {

// The dictionary's value under key when it is a number (booleans included).
std::optional<QVariant> numberAt(const QVariantMap &settings, QLatin1StringView key)
{
    const QVariant number = TLPropertyListValues::numberValue(settings.value(key));
    if (!number.isValid())
        return std::nullopt;
    return number;
}

// An empty string still counts as present; a missing key or a value of another type gives nullopt.
std::optional<QString> stringAt(const QVariantMap &settings, QLatin1StringView key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

} // namespace

// The generated identifier stands for a new destination until attachSettings() finds an
// "instanceId" to put in its place.
TLGenericDevice::TLGenericDevice() : _instanceId(NSTolvaneStringUtils::generateGUID())
{
}

TLGenericDevice::~TLGenericDevice() = default;

// Applies the keys one by one, so a partial dictionary changes just what it names: without
// "numberOfVersions", a new device keeps its default of 2.
void TLGenericDevice::takeSettings(const QVariantMap &settings, bool takeInstanceId)
{
    if (const auto v = numberAt(settings, TLDeviceDoNotUseTolvanePathComponent))
        setDoNotUseTolvanePathComponent(TLPropertyListValues::boolValue(*v));
    // The identifier ties the device to the settings file at its destination, so modifySettings()
    // passes false and an edit cannot turn the device into another plan's.
    if (takeInstanceId) {
        if (const auto v = stringAt(settings, TLDeviceInstanceId))
            setInstanceId(*v);
    }
    if (const auto v = numberAt(settings, TLDeviceKeepUpVersions))
        setKeepUpVersions(TLPropertyListValues::boolValue(*v));
    if (const auto v = numberAt(settings, TLDeviceNumberOfVersions))
        setNumberOfVersions(TLPropertyListValues::int32Value(*v));
    if (const auto v = numberAt(settings, TLDeviceIsSecure))
        setIsSecure(TLPropertyListValues::boolValue(*v));
    // This setter is virtual: in TLMountableDevice it also recomputes the plan folder, using the
    // path-component flag taken at the top of this method.
    if (const auto v = stringAt(settings, TLDeviceDestinationDirectorySuffix))
        setDestinationDirectorySuffix(*v);
}

void TLGenericDevice::attachSettings(const QVariantMap &settings)
{
    takeSettings(settings, true);
}

void TLGenericDevice::modifySettings(const QVariantMap &settings)
{
    takeSettings(settings, false);
}

QVariantMap TLGenericDevice::querySettings() const
{
    QVariantMap d;
    const auto putString = [&d](QLatin1StringView key, const QString &value) {
        // The test is for null and not for empty, so a suffix deliberately set to "" survives a
        // round trip through the dictionary.
        if (!value.isNull())
            d.insert(key, value);
    };
    // The virtual call gives the identifier of the object's real class, which the factory needs to
    // make the same kind of device again.
    putString(TLDeviceClassId, deviceClassId());
    putString(TLDeviceInstanceId, instanceId());
    d.insert(TLDeviceKeepUpVersions, keepUpVersions());
    d.insert(TLDeviceNumberOfVersions, numberOfVersions());
    d.insert(TLDeviceIsSecure, isSecure());
    d.insert(TLDeviceDoNotUseTolvanePathComponent, doNotUseTolvanePathComponent());
    putString(TLDeviceDestinationDirectorySuffix, destinationDirectorySuffix());
    return d;
}

QString TLGenericDevice::description() const
{
    return TLPropertyListDescription::text(TLDeviceDictionary::masked(querySettings()));
}

void TLGenericDevice::connect()
{
    storeConnected(true);
}

void TLGenericDevice::disconnect()
{
}

void TLGenericDevice::reconnect()
{
    // Both calls are virtual. On a mountable device, observers therefore get "DeviceDisconnected"
    // first and then the outcome of the new connection attempt.
    disconnect();
    connect();
}

void TLGenericDevice::setIsConnected(bool connected)
{
    // The flag is stored before the post, so an observer that asks isConnected() while handling
    // the notification sees the new state. The post is made even when the value did not change.
    _isConnected = connected;
    post(connected ? kTLDeviceConnectedNotification : kTLDeviceDisconnectedNotification);
}

void TLGenericDevice::post(QLatin1StringView name) const
{
    platform::NotificationCenter::defaultCenter().post(QString(name), this);
}

quint32 TLGenericDevice::retrieveMaxFilePathLength()
{
    return 0xFFFFFFFFu;
}

std::optional<QString> TLGenericDevice::planSettingsInstanceId(const TLDeviceFileManagement &fileManager)
{
    constexpr quint64 kMaxSettingsFileSize = 16 * 1024 * 1024;
    const QString settingsFile = NSCommonTolvaneLocations::tolvanePennantSettingsFileName();
    // The size is asked for before the content, so a file above 16777216 bytes is turned down
    // without being loaded. An unknown size is treated as no usable file.
    const quint64 size = fileManager.fileSize(settingsFile);
    if (size == TLDeviceFileManagement::kUnknownFileSize || size > kMaxSettingsFileSize)
        return std::nullopt;
    const std::optional<QByteArray> content = fileManager.contentOfFile(settingsFile);
    if (!content)
        return std::nullopt;
    QString error;
    const QVariantMap settings = platform::plist::readDictionary(*content, &error);
    // The error text, not an empty dictionary, is what marks a failed parse.
    if (!error.isEmpty())
        return std::nullopt;
    const QVariantMap deviceInfo = TLPropertyListValues::dictionaryValue(settings.value(QStringLiteral("DeviceInfo")));
    return TLPropertyListValues::stringValue(deviceInfo.value(TLDeviceInstanceId));
}

bool TLGenericDevice::deviceBackupDestinationsOverlap(const TLGenericDevice &) const
{
    return false;
}

TLDeviceUIProtocol *TLGenericDevice::deviceUI()
{
    // Held through loading and creation, so two threads asking at once get the same panel instead
    // of making two.
    std::lock_guard<std::mutex> lock(_uiMutex);
    if (_deviceUI)
        return _deviceUI.get();
    const QString path = UIPluginPath();
    QString reason;
    std::shared_ptr<TLBundle> bundle = TLBundle::bundleWithPath(path, &reason);
    if (!bundle || !bundle->load(QString(), &reason)) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to load the UI bundle at path %@"), path));
        KLOG_DEBUG(reason);
        return nullptr;
    }
    const auto version = reinterpret_cast<TLDeviceUIInterfaceVersionFunction>(bundle->principalClassSymbol("interfaceVersion"));
    const auto create = reinterpret_cast<TLDeviceUICreateFunction>(bundle->principalClassSymbol("create"));
    // The version has to be compared before create() is called, because an object built with
    // another class layout could not be used through this interface.
    if (!version || !create || version() != TLDeviceUIInterfaceVersion) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable to get the principal class for UI bundle at path %@"), path));
        return nullptr;
    }
    std::unique_ptr<TLDeviceUIProtocol> ui;
    // A throwing panel constructor is turned into the same null result as a failed creation, so
    // callers have one case to handle.
    try {
        ui.reset(create());
    } catch (...) {
        ui.reset();
    }
    if (!ui) {
        KLOG_ERROR(TLFormat::format(QStringLiteral("Unable instantiate the class named %@"), bundle->principalClassName()));
        return nullptr;
    }
    // The members are filled after the last check, so a failed attempt leaves nothing behind that
    // the next call could mistake for a panel.
    _uiBundle = std::move(bundle);
    _deviceUI = std::move(ui);
    return _deviceUI.get();
}

QString TLGenericDevice::destinationDirectorySuffix() const
{
    // The string getters return a copy made under the lock, so a caller's value stays unchanged
    // when another thread sets the field.
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _destinationDirectorySuffix;
}

void TLGenericDevice::setDestinationDirectorySuffix(const QString &suffix)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _destinationDirectorySuffix = suffix;
}

QString TLGenericDevice::pluginPath() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _pluginPath;
}

void TLGenericDevice::setPluginPath(const QString &path)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _pluginPath = path;
}

QString TLGenericDevice::name() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _name;
}

void TLGenericDevice::setName(const QString &name)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _name = name;
}

QString TLGenericDevice::instanceId() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _instanceId;
}

// Replaces the identifier in this object alone; the settings file at the destination is not
// rewritten.
void TLGenericDevice::setInstanceId(const QString &instanceId)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _instanceId = instanceId;
}

QString TLGenericDevice::invalidFilenameCharacters() const
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    return _invalidFilenameCharacters;
}

void TLGenericDevice::setInvalidFilenameCharacters(const QString &characters)
{
    std::lock_guard<std::mutex> lock(_fieldsMutex);
    _invalidFilenameCharacters = characters;
}
