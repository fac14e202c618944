#pragma once

#include "app/restore-browser/items/HVTolvaneFSItem.h"

#include <QString>

#include <QStringList>

#include <memory>
#include <vector>

namespace hvapp {

// Where a backup's files lie on a destination, as the daemon lays out the engine client's
// category plans: "<mount point>/HV Arkfold/<computer>/<user>/<category>", then the user's home
// folder (the source path of the home), then the backed-up tree under its own names.
namespace HVBackupLayout {

// The categories the browser reads, in the order it shows them.
QStringList browsedCategories();

// The home folder of the backed-up account named user, as the application's filters expand "~"
// for it: the process's own home (TLFilterHomeFolder, which a test root prefix moves) for the
// process's own account, else the user database's, else "/home/<user>" ("/root" for "root").
// Null for a name that is not one plain path component.
QString homeFolderOfUser(const QString &user);

// The folder of one category's backed-up home: null when a component is not one plain path
// component (empty, ".", "..", or holding "/" or NUL), so nothing outside the mount is named.
QString categoryRoot(const QString &mountPoint, const QString &computer, const QString &user, const QString &category);

// The stored names of a plan folder: the "RenamingMappings" of its ".TolvaneBackupPlanSettings.plist"
// (read within the property-list reader's limits; nothing else of the file is used), only the
// entries a reader may trust (TLBackupTreeNames::acceptedRenamingMappings). Empty when the file
// is missing or unreadable.
std::shared_ptr<const HVTolvaneFSItem::StoredNames> storedNamesOfPlan(const QString &planFolder);

// The roots of a retrieve of every file of a backup, pathToBackup being
// "<mount point>/HV Arkfold/<computer>/<user>": one HVTolvaneFSItem per category whose backed-up
// home is a folder (a link there is left out), in the order of browsedCategories(), each on and
// knowing its plan's stored names. None when pathToBackup is not of that shape.
std::vector<std::unique_ptr<HVFileSystemItem>> retrieveAllRoots(const QString &pathToBackup);

} // namespace HVBackupLayout

} // namespace hvapp
