#pragma once

#include <QImage>
#include <QMap>
#include <QString>

namespace traybeacon {

// The item's images by their resource names: the tray icons ("Mac_tray_Black.icns",
// "Mac_tray_Red.icns", "Mac_tray_Red_dimmed.icns", 16 x 16), the six drive-line images
// ("Mac_DM_Green.png" ... "Mac_DM_Red_Unlocked.png"), the RAID lights ("GreenStatus.tiff",
// "YellowStatus.tiff", "RedStatus.tiff"), the small logo ("Kestrove_logo.png", 20 x 20) and the
// About picture ("KV_Icon_About.png"). A file of that name in the resources folder is taken as it
// is; otherwise the image is drawn. Needs a QGuiApplication.
QMap<QString, QImage> loadImages(const QString &resourcesFolder);

} // namespace traybeacon
