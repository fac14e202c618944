#pragma once

#include "engine/destinations/TLGenericDevice.h"

#include <memory>
#include <mutex>
#include <optional>

class TLFileHostTargetFileManager;

// The FTP destination: a folder on an FTP server, reached through the FTP file manager this
// device owns. The principal class of the FileHostTarget plug-in bundle, class id
// "12AC8995-2DBC-47E7-B90B-FA83D0239C8F".
//
// Settings (device dictionary keys, besides the base's): "host" (the server, "name" or
// "name:port"), "destinationDirectory" (the folder below the account's login folder),
// "userName", "password", "creatorUID", "creatorGID" (owner given to downloaded files). The
// password is the user's secret: it travels in the device dictionary to the plan, which keeps it
// in the keychain (TLDeviceDictionary::storedForm); it is never logged, and description()
// masks it. A key missing when the settings are attached leaves its field and logs a warning.
//
// The plan's folder on the server (rootPath()) is the destination folder joined with the plan's
// folder name (the destination-directory suffix), relative to the login folder.
//
// Connection: connect() logs in (when not connected) and posts "DeviceConnected" once
// connected; a failed login posts nothing. At each login the device checks that the plan folder
// is its plan's (hasValidDeviceId): its plan-settings file names this device's instance, or
// there is none yet. disconnect() posts "DeviceDisconnected". A lost
// connection, announced by the file manager from a thread of its own, clears the connected flag
// and posts "DeviceDisconnected" there.
//
// Thread-safety: the fields are guarded by the base's lock and the flags are atomic, so the
// daemon's plan threads may ask the device while its file manager reports a lost connection.
class TLFileHostTarget : public TLGenericDevice {
public:
    TLFileHostTarget();
    ~TLFileHostTarget() override;

    static QString classId();
    // (major << 20) + (minor << 16) + build from the bundle's Info.plist; read once.
    static quint32 version();
    // "Version <CFBundleShortVersionString> (<CFBundleVersion>)".
    static QString versionString();
    QString deviceClassId() const override { return classId(); }

    void attachSettings(const QVariantMap &settings) override;
    void modifySettings(const QVariantMap &settings) override;
    QVariantMap querySettings() const override;

    QString host() const;
    void setHost(const QString &host);
    QString folder() const;
    void setFolder(const QString &folder);
    QString userName() const;
    void setUserName(const QString &userName);
    QString password() const;
    void setPassword(const QString &password);
    qint32 creatorUID() const;
    void setCreatorUID(qint32 uid);
    qint32 creatorGID() const;
    void setCreatorGID(qint32 gid);
    void setDestinationDirectorySuffix(const QString &suffix) override;
    // The plan's folder on the server, without a leading "/".
    QString rootPath() const;

    TLDeviceFileManagement *deviceFileManager() const override;
    TLFileHostTargetFileManager *ftpFileManager() const { return _deviceFileManager.get(); }
    void connect() override;
    void disconnect() override;
    void setMaxFilePathLength(quint32 length) override;
    // 255 for every server.
    quint32 retrieveMaxFilePathLength() override { return 255; }
    // "<bundle>/Contents/Resources/FileHostPanel.bundle".
    QString UIPluginPath() const override;

private:
    void takeOwnSettings(const QVariantMap &settings, bool warn);
    void fileManagerDidDisconnect();

    QString _host;       // guarded by _fieldsMutex
    QString _folder;     // guarded by _fieldsMutex
    QString _userName;   // guarded by _fieldsMutex
    QString _password;   // guarded by _fieldsMutex
    std::optional<qint32> _creatorUID; // guarded by _fieldsMutex
    std::optional<qint32> _creatorGID; // guarded by _fieldsMutex
    const std::unique_ptr<TLFileHostTargetFileManager> _deviceFileManager;
    quint64 _observerToken = 0;
    std::mutex _connectMutex; // serialises connect() and disconnect()
};
