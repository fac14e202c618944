#pragma once

#include "engine/destinations/TLGenericDevice.h"
#include "engine/destinations/TLMountableDeviceFileManager.h"
#include "platform/fs/DiskWatcher.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// A destination folder on a mounted volume (an external or internal disk). It owns a
// TLMountableDeviceFileManager rooted at the destination directory, with the plan folder
// (["Tolvane" /] destinationDirectorySuffix) as device root path, and follows its volume
// through the process's disk watcher (platform::fs::DiskWatcher::shared()).
//
// A volume is recognised by the plan-settings file in the plan's folder, never by its name: a
// volume mounted under a new name that holds this device's instance id is taken (mount path and
// destination directory move with it), one that does not is refused. A volume whose UUID is
// the stored one is also taken where it was, so that a plan's first connection works before its
// settings file exists; a volume without a UUID matches no stored UUID.
//
// Disk events are handled on the thread that made the device, through that thread's Qt event
// loop, and only while it runs; they change the connection fields and post the notifications
// synchronously there. Every setter of a location field also sets the file manager.
// Thread-safety as for TLGenericDevice.
class TLMountableDevice : public TLGenericDevice {
public:
    // Not connected; subscribed to disk events, delivered to the calling thread.
    TLMountableDevice();
    // Unsubscribes; events still queued for the device are dropped.
    ~TLMountableDevice() override;

    // Takes the base's keys, then "destinationDirectory", "mountPath", "creatorUID", "creatorGID"
    // and "deviceGUID" (16 bytes); each missing one is logged at info level.
    void attachSettings(const QVariantMap &settings) override;
    void modifySettings(const QVariantMap &settings) override;
    // The base's keys, "destinationDirectory", "mountPath", "creatorUID", "creatorGID" and, when
    // known, "deviceGUID".
    QVariantMap querySettings() const override;

    // Attached: the volume at the stored mount path, validated (validateDADescription); not
    // attached: whether the stored mount path is a mount point now. Then setIsConnected().
    void connect() override;
    // Marks the device not connected and posts "DeviceDisconnected".
    void disconnect() override;
    // Whether the stored mount path is a mount point now.
    bool isConnectable() const;

    TLDeviceFileManagement *deviceFileManager() const override { return _fileManager.get(); }
    TLMountableDeviceFileManager *mountableFileManager() const { return _fileManager.get(); }
    // Measured with folders made under the plan folder (measureMaxFilePathLength).
    quint32 retrieveMaxFilePathLength() override;
    // Whether the other is a mounted device whose destination directory is this one's or an
    // ancestor of it (whole path components).
    bool deviceBackupDestinationsOverlap(const TLGenericDevice &other) const override;

    // Whether the volume holds this plan's folder; takes it when it does (see the class
    // comment). Posts "DeviceChangedGUID" once when the volume's UUID is a new one.
    bool validateDADescription(const platform::fs::VolumeDescription &volume);
    // Whether the plan-settings file found below mountPath, where the stored destination
    // directory lies below the stored mount path, holds this device's instance id. On a match
    // the device is marked connected (no notification) and its mount path and destination
    // directory move to mountPath.
    bool instanceIdMatchesAtMountPath(const QString &mountPath);

    // Fields.
    QString destinationDirectory() const;
    void setDestinationDirectory(const QString &path);
    QString destinationMountPath() const;
    // Also sets the connected flag to whether the path is a mount point now, when the path
    // differs from the stored one (no notification).
    void setDestinationMountPath(const QString &path);
    qint32 creatorUID() const;
    void setCreatorUID(qint32 uid);
    qint32 creatorGID() const;
    void setCreatorGID(qint32 gid);
    QString diskBSDName() const;
    QByteArray volumeUUID() const;
    void setVolumeUUID(const QByteArray &uuid);
    void setDestinationDirectorySuffix(const QString &suffix) override;
    void setDoNotUseTolvanePathComponent(bool doNotUse) override;
    void setMaxFilePathLength(quint32 length) override;

    // The longest storable path, probed with folders through a file manager whose root path and
    // device root path are rootLength and deviceRootLength characters long: 0 when the first
    // folder cannot be made, 1022 when a path of the whole budget can, else the longest path
    // found by bisection plus the two roots and 13.
    static quint32 measureMaxFilePathLength(TLDeviceFileManagement &fileManager, qsizetype rootLength,
                                            qsizetype deviceRootLength);
    // A probe path of `length` characters made of components of "/" and componentLength random
    // digits (the remainder as one shorter component); a hidden one starts with "/.".
    static QString probePath(qsizetype length, qsizetype componentLength, bool hidden);

private:
    void takeLocationSettings(const QVariantMap &settings, const QString &verb);
    void applyPlanFolder();
    void mountCallback(const platform::fs::VolumeDescription &volume);
    void unmountCallback(const platform::fs::VolumeDescription &volume);
    void descriptionChangedCallback(const platform::fs::VolumeDescription &volume);

    struct Session;
    std::unique_ptr<TLMountableDeviceFileManager> _fileManager;
    std::shared_ptr<Session> _session;
    QString _destinationDirectory; // guarded by _fieldsMutex
    QString _destinationMountPath; // guarded by _fieldsMutex
    qint32 _creatorUID;            // guarded by _fieldsMutex
    qint32 _creatorGID;            // guarded by _fieldsMutex
    QString _diskBSDName;          // guarded by _fieldsMutex
    QByteArray _volumeUUID;        // guarded by _fieldsMutex
};
