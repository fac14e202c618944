#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

class TLBackupPlanInfo;
class TLDeviceUIProtocol;

// The picture of each plan's destination: the set-up panel's own picture when it has one, else
// the icon of the destination volume, kept on disk as one TIFF file per plan identifier
// ("<identifier>.tiff" in the engine's destination-images folder) so that it stays available
// after the volume has gone. The application asks for it just before it hands a new plan to the
// daemon; the agent carries the same class.
//
// An identifier names a cache file only when it is one plain path component (not empty, not
// "." or "..", no "/"); any other is logged and touches nothing. The folder is made (0700) when
// a picture is written; pictures are written whole (platform/fs writeAtomically), never
// following a link. The volume icon is the theme's folder icon, else the widget style's drive
// picture; both need the process's QApplication, without which there is no icon.
//
// One instance per process (sharedInstance(), a function-local static). Main thread.
class TLDestinationImagesProvider {
public:
    static TLDestinationImagesProvider &sharedInstance();
    TLDestinationImagesProvider(const TLDestinationImagesProvider &) = delete;
    TLDestinationImagesProvider &operator=(const TLDestinationImagesProvider &) = delete;

    // The picture of the plan's destination, or a null image: the panel's own picture when it
    // has one; else the cached one; else the icon of the folder the plan's "mountPath" names,
    // cached under the plan's identifier; else the panel's picture (null without a panel).
    QImage imageForBackupPlan(const TLBackupPlanInfo &backupPlan);
    // The same with the set-up panel given (null: the device has none).
    QImage imageForBackupPlan(const TLBackupPlanInfo &backupPlan, TLDeviceUIProtocol *deviceUI);
    // The cached picture, or a null image when the file is missing or unreadable.
    QImage imageWithId(const QString &imageId) const;
    // Writes the picture's TIFF form to the identifier's cache file; false (logged) when it
    // cannot be written.
    bool setImage(const QImage &image, const QString &imageId);
    // Deletes every file and link of the cache folder that is not the cache file of one of the
    // identifiers; folders are left, and links are removed, never followed.
    void purgeNotNeededImagesUsingIds(const QStringList &ids);

    // The cache folder, tilde expanded.
    static QString cacheFolder();
    // The cache file of an identifier; null for one that is not a plain component.
    static QString imagePathForId(const QString &imageId);
    // The icon of a folder (see the class comment); null without a QApplication.
    static QImage workspaceIconForFile(const QString &path);

    // Tests: how many times a volume icon was asked for.
    int workspaceRequests() const { return _workspaceRequests; }

private:
    TLDestinationImagesProvider() = default;
    static bool isPlainIdentifier(const QString &imageId);

    int _workspaceRequests = 0;
};
