#pragma once

#include "engine/destinations/TLDeviceDictionary.h"

#include <QLatin1StringView>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class TLBundle;
class TLDeviceFileManagement;
class TLDeviceUIProtocol;

// Local notifications a device posts on the process's default notification centre, with the
// device as sender and no user information.
inline constexpr QLatin1StringView kTLDeviceConnectedNotification{"DeviceConnected"};
inline constexpr QLatin1StringView kTLDeviceDisconnectedNotification{"DeviceDisconnected"};
inline constexpr QLatin1StringView kTLDeviceChangedGUIDNotification{"DeviceChangedGUID"};

// A device is the daemon's handle on the destination of one backup plan: built from the plan's
// device dictionary (TLDeviceDictionary.h), it knows where the plan's folder lies, whether the
// destination can be reached, hands out the destination's file manager and reports its limits.
// TLGenericDevice is the base of every device: identity, versioning settings, connection flags,
// the dictionary conversion and the set-up panel. Device classes (TLMountableDevice, the
// plug-ins) override the class methods classId(), version() and versionString() and answer
// their own classId() from deviceClassId().
//
// Making one: construct it (a fresh instance id), then attachSettings() with the dictionary;
// deviceWithDictionary<T>() does both, so a subclass's own reading of the dictionary applies.
//
// Thread-safety: the flags are atomic and the other fields are guarded by the device's lock,
// so the daemon's plan threads may ask a device while its disk events (TLMountableDevice) or
// settings change it. deviceUI() is serialised by a lock of its own. Not copyable.
class TLGenericDevice {
public:
    TLGenericDevice();
    virtual ~TLGenericDevice();
    TLGenericDevice(const TLGenericDevice &) = delete;
    TLGenericDevice &operator=(const TLGenericDevice &) = delete;

    // A new T, then attachSettings(dictionary).
    template <class T>
    static std::unique_ptr<T> deviceWithDictionary(const QVariantMap &dictionary)
    {
        auto device = std::make_unique<T>();
        device->attachSettings(dictionary);
        return device;
    }

    // Class methods: null, 0xFFFFFFFF and null for the base classes.
    static QString classId() { return QString(); }
    static quint32 version() { return 0xFFFFFFFFu; }
    static QString versionString() { return QString(); }
    // classId() of the object's own class.
    virtual QString deviceClassId() const { return classId(); }

    // --- Settings
    // Takes, when present: "doNotUseTolvanePathComponent", "instanceId", "keepUpVersions",
    // "numberOfVersions", "isSecure", "destinationDirectorySuffix" (through
    // setDestinationDirectorySuffix(), so a subclass's rule applies). A value of another kind
    // than the key's is taken as absent.
    virtual void attachSettings(const QVariantMap &settings);
    // The same, except that "instanceId" is never taken.
    virtual void modifySettings(const QVariantMap &settings);
    // "classId" (the class's, left out when it has none), "instanceId", "keepUpVersions" and
    // "isSecure" and "doNotUseTolvanePathComponent" as booleans, "numberOfVersions" as an
    // integer, "destinationDirectorySuffix"; a null string leaves its key out.
    virtual QVariantMap querySettings() const;
    // The text of querySettings() with its credentials and account names masked; for logs.
    QString description() const;

    // --- Connection
    // Marks the device connected (no notification).
    virtual void connect();
    virtual void disconnect();
    void reconnect();
    // Stores the flag and posts "DeviceConnected" or "DeviceDisconnected".
    void setIsConnected(bool connected);
    bool isConnected() const { return _isConnected; }
    bool isAttached() const { return _isAttached; }
    void setIsAttached(bool attached) { _isAttached = attached; }
    bool hasValidDeviceId() const { return _hasValidDeviceId; }
    void setHasValidDeviceId(bool valid) { _hasValidDeviceId = valid; }
    void pause() { _isPaused = true; }
    void resume() { _isPaused = false; }
    void abort() { _isAborted = true; }
    void stop() {}
    bool isPaused() const { return _isPaused; }
    bool isResumed() const { return !_isPaused; }
    bool isAborted() const { return _isAborted; }

    // --- Destination access and limits
    // The destination's file manager, owned by the device; null for the base.
    virtual TLDeviceFileManagement *deviceFileManager() const { return nullptr; }
    // 1 read + 2 write + 4 execute.
    virtual qint32 creatorPermissionsOnDestination() const { return 7; }
    // The longest path the destination can store: 0xFFFFFFFF for the base.
    virtual quint32 retrieveMaxFilePathLength();
    // Whether the device knows the destination's name limits (maxFileNameLength,
    // invalidFilenameCharacters); otherwise the daemon measures them.
    virtual bool knowsFilenameLimitations() const { return false; }
    virtual bool deviceBackupDestinationsOverlap(const TLGenericDevice &other) const;

    // --- Set-up panel
    // Path of the device's set-up panel bundle; null for the base classes.
    virtual QString UIPluginPath() const { return QString(); }
    // The panel object, made on first request from the bundle at UIPluginPath() and kept by the
    // device; null (logged) when it cannot be made, and the next call tries again.
    TLDeviceUIProtocol *deviceUI();

    // --- Fields
    QString destinationDirectorySuffix() const;
    virtual void setDestinationDirectorySuffix(const QString &suffix);
    QString pluginPath() const;
    void setPluginPath(const QString &path);
    QString name() const;
    void setName(const QString &name);
    QString instanceId() const;
    void setInstanceId(const QString &instanceId);
    bool keepUpVersions() const { return _keepUpVersions; }
    void setKeepUpVersions(bool keep) { _keepUpVersions = keep; }
    qint32 numberOfVersions() const { return _numberOfVersions; }
    void setNumberOfVersions(qint32 count) { _numberOfVersions = count; }
    bool isSecure() const { return _isSecure; }
    void setIsSecure(bool secure) { _isSecure = secure; }
    bool doNotUseTolvanePathComponent() const { return _doNotUseTolvanePathComponent; }
    virtual void setDoNotUseTolvanePathComponent(bool doNotUse) { _doNotUseTolvanePathComponent = doNotUse; }
    quint32 maxFileNameLength() const { return _maxFilenameLength; }
    void setMaxFileNameLength(quint32 length) { _maxFilenameLength = length; }
    quint32 maxFilePathLength() const { return _maxFilePathLength; }
    virtual void setMaxFilePathLength(quint32 length) { _maxFilePathLength = length; }
    QString invalidFilenameCharacters() const;
    void setInvalidFilenameCharacters(const QString &characters);

    // The "instanceId" of the "DeviceInfo" of the plan-settings file in the plan folder the file
    // manager reaches; nullopt when there is no such file or it cannot be read (it is read only
    // up to 16 MiB). How a device recognises the destination of its own plan.
    static std::optional<QString> planSettingsInstanceId(const TLDeviceFileManagement &fileManager);

protected:
    // The base's part of attachSettings()/modifySettings().
    void takeSettings(const QVariantMap &settings, bool takeInstanceId);
    // Posts a notification named `name` with this device as sender.
    void post(QLatin1StringView name) const;
    // Sets the connected flag without a notification.
    void storeConnected(bool connected) { _isConnected = connected; }
    // Guards the string fields of the base; subclasses may use it for theirs.
    mutable std::mutex _fieldsMutex;

private:
    QString _destinationDirectorySuffix; // guarded by _fieldsMutex
    QString _pluginPath;                 // guarded by _fieldsMutex
    QString _name;                       // guarded by _fieldsMutex
    QString _instanceId;                 // guarded by _fieldsMutex
    std::atomic<bool> _keepUpVersions{true};
    std::atomic<qint32> _numberOfVersions{2};
    std::atomic<bool> _isSecure{false};
    std::atomic<bool> _isAttached{false};
    std::atomic<bool> _isPaused{false};
    std::atomic<bool> _isConnected{false};
    std::atomic<bool> _hasValidDeviceId{false};
    std::atomic<bool> _isAborted{false};
    std::atomic<bool> _doNotUseTolvanePathComponent{false};
    std::atomic<quint32> _maxFilenameLength{0};
    std::atomic<quint32> _maxFilePathLength{0};
    QString _invalidFilenameCharacters; // guarded by _fieldsMutex

    std::mutex _uiMutex;
    std::unique_ptr<TLDeviceUIProtocol> _deviceUI; // guarded by _uiMutex
    std::shared_ptr<TLBundle> _uiBundle;           // guarded by _uiMutex; keeps the panel's code

};
