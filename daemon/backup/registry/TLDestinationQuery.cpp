/*
 * Answers what a destination holds by connecting a short-lived device, collecting its space,
 * permissions and plans, and letting the device go before returning. The query function owns the
 * device and lends its file manager to plansOnDestination, which chooses folders by name and by
 * the presence of a settings file; planInFolder then turns a chosen folder into a plan or a null.
 * The helpers keep no state, so all they need comes in through their arguments. A refused settings
 * file costs just its own plan, while an exception in the query discards the whole answer and
 * gives a not-connected one.
 */
#include "daemon/backup/registry/TLDestinationQuery.h"

#include "daemon/backup/plan/TLDestinationPlanSettings.h"

#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLDeviceFileManagement.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLException.h"
#include "platform/core/TLPropertyListDescription.h"
#include "engine/model/plans/TLPersistentBackupPlanInfo.h"
#include "engine/model/support/NSCommonTolvaneLocations.h"
#include "platform/core/Logger.h"

#include <memory>

namespace {

// A name taken from the destination or from the caller that may stand for one path component.
bool isPlainName(const QString &name)
{
    // The name is joined to a path as it stands, so a slash or ".." could lead to another folder,
    // and a zero character could cut the path short in a C call. The dot names are compared whole:
    // "..old" passes, "a/b" does not.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/')
           && !name.contains(QChar(0));
}

QString childPath(const QString &folder, const QString &name)
{
    // The root already ends in a slash, so "/" and "Docs" give "/Docs" and not "//Docs", while
    // "/Docs" and "Old" give "/Docs/Old".
    return folder.endsWith(u'/') ? QString(folder + name) : QString(folder + u'/' + name);
}

bool holdsSettingsFile(const TLDeviceFileManagement &fileManager, const QString &folder)
{
    // Tests presence only; whether the contents can be used is decided later, when planInFolder
    // reads the file.
    return fileManager.existsFile(childPath(folder, NSCommonTolvaneLocations::tolvanePennantSettingsFileName()));
}

// The plan of the settings file in `folder` (checked); null when it is refused. The plan's name is
// the folder's own unless the file names the same; its destination is the queried one.
std::shared_ptr<const TLBackupPlanInfo> planInFolder(const TLDeviceFileManagement &fileManager, const QString &folder,
                                                     const QString &folderName, bool underTolvane,
                                                     const QVariantMap &queried)
{
    const std::optional<TLPersistentBackupPlanInfo> persistent = TLDestinationPlanSettings::read(fileManager, folder);
    if (!persistent) {
        KLOG_WARN(QStringLiteral("Skipping the backup plan settings file in folder %1: it cannot be loaded").arg(TLPropertyListDescription::text(folder)));
        return nullptr;
    }
    auto plan = std::make_shared<TLBackupPlanInfo>();
    plan->generateId();
    persistent->setInBackupPlanInfo(*plan);
    // Must follow the copy from the settings file, so that the folder's name wins over a different
    // name stored in it.
    if (plan->name() != folderName)
        plan->setName(folderName);
    QVariantMap device = TLDestinationPlanSettings::foundDeviceInfo(queried, persistent->deviceInfo());
    // These two keys go in last because insert replaces a value already in the map: they tell
    // where the file was found, not what was stored. A file in "/Docs" gives true and "Docs"; one
    // in "/Tolvane/Docs" gives false and "Docs".
    device.insert(QString(TLDeviceDoNotUseTolvanePathComponent), !underTolvane);
    device.insert(QString(TLDeviceDestinationDirectorySuffix), folderName);
    plan->setDeviceInfo(device);
    return plan;
}

TLBackupDestinationInfo::PlanList plansOnDestination(const TLDeviceFileManagement &fileManager, const QString &planId,
                                                     const QVariantMap &queried)
{
    const QString root = QStringLiteral("/");
    QStringList candidates;
    if (!planId.isEmpty())
        candidates.append(planId);
    else
        candidates = fileManager.directoriesAtPath(root);

    const QString tolvaneFolder = NSCommonTolvaneLocations::tolvanePennantDestinationFolder();
    TLBackupDestinationInfo::PlanList plans;
    const auto add = [&](const QString &folder, const QString &name, bool underTolvane) {
        // A refused file comes back as null and is dropped here, so the list holds no null plans.
        if (std::shared_ptr<const TLBackupPlanInfo> plan = planInFolder(fileManager, folder, name, underTolvane, queried))
            plans.append(std::move(plan));
    };
    for (const QString &name : std::as_const(candidates)) {
        if (!isPlainName(name))
            continue;
        const QString folder = childPath(root, name);
        // The folder's own settings file is looked for first: a "Tolvane" folder that holds one is
        // a plan itself, and its subfolders are then not searched.
        if (holdsSettingsFile(fileManager, folder)) {
            add(folder, name, false);
        } else if (name == tolvaneFolder) {
            for (const QString &inner : fileManager.directoriesAtPath(folder)) {
                if (!isPlainName(inner))
                    continue;
                const QString planFolder = childPath(folder, inner);
                if (holdsSettingsFile(fileManager, planFolder))
                    add(planFolder, inner, true);
            }
        }
    }
    return plans;
}

// Disconnects the temporary device however the query ends.
struct DisconnectOnExit {
    // Stays null until the connection is up, so a device that did not connect is not disconnected.
    TLGenericDevice *device = nullptr;
    ~DisconnectOnExit()
    {
        if (!device)
            return;
        // Destructors are noexcept by default, so an exception leaving this one would end the
        // daemon; it is logged instead.
        try {
            device->disconnect();
        } catch (...) {
            TL_LOG_CAUGHT();
        }
    }
};

} // namespace

TLBackupDestinationInfo TLDestinationQuery::queryBackupDestination(const QVariantMap &deviceInfo, const QString &planId,
                                                                   Credentials credentials)
{
    try {
        const TLDevicesFactory &factory = TLDevicesFactory::sharedInstance();
        std::unique_ptr<TLGenericDevice> device = credentials == Credentials::FromKeychain
                                                      ? factory.instanceFromDictionary(deviceInfo)
                                                      : factory.instanceFromClientDictionary(deviceInfo);
        // Declared after the device and therefore destroyed before it: the disconnect runs while
        // the device still exists, on a return as well as on an exception.
        DisconnectOnExit disconnect;
        if (device)
            device->connect();
        TLBackupDestinationInfo info;
        if (!device || !device->isConnected()) {
            KLOG_WARN(QStringLiteral("Couldn't connect to device \"%1\"")
                          .arg(TLPropertyListDescription::text(TLDeviceDictionary::masked(deviceInfo))));
            info.setDeviceIsConnected(false);
            return info;
        }
        info.setDeviceIsConnected(true);
        disconnect.device = device.get();

        TLDeviceFileManagement *fileManager = device->deviceFileManager();
        // Without a file manager the answer still says connected, with no disk space and an empty
        // plan list.
        const std::optional<TLDiskSpaceInfo> space = fileManager ? fileManager->diskSpaceInfo() : std::nullopt;
        info.setDiskSpaceInfoIsAvail(space.has_value());
        if (space) {
            info.setFreeDiskSpace(space->freeDiskSpace());
            info.setTotalDiskSpace(space->totalDiskSpace());
        }
        info.setPermissions(device->creatorPermissionsOnDestination());

        info.setBackupPlans(fileManager ? plansOnDestination(*fileManager, planId, deviceInfo)
                                        : TLBackupDestinationInfo::PlanList());
        return info;
    } catch (...) {
        TL_LOG_CAUGHT();
    }
    // Starts from a fresh object, so nothing gathered before the exception reaches the caller.
    TLBackupDestinationInfo failed;
    failed.setDeviceIsConnected(false);
    return failed;
}
