// Plan queries of the target volume: every answer asked afresh from the daemon.
#include "app/engine-client/BWCCat_Tolvane.h"

#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "engine/destinations/TLDeviceDictionary.h"

#include <QFileInfo>

namespace hvapp {

namespace {

// Narrows the daemon's registered plans by id prefix, category, creator and connection, then
// condenses what is left into short text lists per category. The yes/no answers and the backup
// path are read back out of those lists by position, so the order and wording of the texts are a
// contract between planStateTexts and its readers. Without a daemon connection the queries give an
// empty, false or not-connected answer. The one state kept here is a process-wide pair of maps
// between plan ids and filter ids, which destinationPathParts rebuilds and the static accessors
// copy out or replace.
const QString kNotConnected = QStringLiteral("notConnected");

QVariant deviceValue(const TLBackupPlanInfo &info, const QString &key)
{
    return info.deviceInfo().value(key);
}

// A plan for which the daemon has no properties counts as not connected.
bool isConnected(TLDaemonConnection &daemon, const QString &planId)
{
    const std::optional<TLBackupPlanProperties> properties = daemon.backupPlanPropertiesForId(planId);
    return properties && properties->connected();
}

} // namespace

bool BWCCat_Tolvane::isProductPlanId(const QString &planId)
{
    return planId.startsWith(QLatin1StringView("Kestrove_"));
}

// Takes the second underscore-separated field: "Kestrove_Music_7" gives "Music". A category name
// holding an underscore itself would be cut at it.
QString BWCCat_Tolvane::categoryNameFromBackupPlanID(const QString &planId)
{
    if (!isProductPlanId(planId))
        return QString();
    const QStringList fields = planId.split(u'_');
    return fields.size() < 2 ? QString() : fields.at(1);
}

bool BWCCat_Tolvane::isOwnPlan(const TLBackupPlanInfo &info) const
{
    const QVariant creator = deviceValue(info, QStringLiteral("creatorUID"));
    // The validity test matters because a missing creatorUID would convert to 0 and so match a
    // process running as uid 0.
    return creator.isValid() && creator.toULongLong() == static_cast<qulonglong>(_host.uid());
}

QList<TLBackupPlanInfo> BWCCat_Tolvane::backupPlansForCategory(const QString &category) const
{
    QList<TLBackupPlanInfo> kept;
    TLDaemonConnection *daemon = sharedDaemonProxyConnection();
    if (!daemon)
        return kept;
    for (const TLBackupPlanInfo &info : daemon->registeredBackupPlans()) {
        if (!isProductPlanId(info.id()))
            continue;
        const QString planCategory = categoryNameFromBackupPlanID(info.id());
        // A category plan by its exact name; every volume plan by the prefix.
        const bool matches = category == QString(kVolumePlanCategory) ? planCategory.startsWith(QString(kVolumePlanCategory))
                                                             : planCategory == category;
        // The connection test stands last because it costs another daemon query, made only for
        // plans that passed the other tests.
        if (matches && isOwnPlan(info) && isConnected(*daemon, info.id()))
            kept.append(info);
    }
    return kept;
}

// The first match in the daemon's order wins. Mount paths are compared as plain strings, so a
// trailing slash or an alias of the path does not match.
std::optional<TLBackupPlanInfo> BWCCat_Tolvane::backupPlanInfoForMountPath(const QString &mountPath,
                                                                           const QString &category) const
{
    for (const TLBackupPlanInfo &info : backupPlansForCategory(category))
        if (deviceValue(info, QString(TLDeviceMountPath)).toString() == mountPath && isOwnPlan(info))
            return info;
    return std::nullopt;
}

// Maps each plan id to three lists: root directories, then mount path, destination directory and
// name, then pause state and number of versions. Unlike backupPlansForCategory it also takes other
// users' plans and unconnected ones.
QVariantMap BWCCat_Tolvane::allSubmittedPlansAndPathsDict()
{
    QVariantMap dict;
    TLDaemonConnection *daemon = sharedDaemonProxyConnection();
    if (!daemon)
        return dict;
    for (const TLBackupPlanInfo &info : daemon->registeredBackupPlans()) {
        if (!isProductPlanId(info.id()))
            continue;
        QStringList roots;
        for (const auto &filter : info.inclusionFilters())
            roots << filter->rootDirectories();
        QVariantList paths;
        QVariantList states;
        const std::optional<TLBackupPlanProperties> properties = daemon->backupPlanPropertiesForId(info.id());
        const QVariant pauseState = properties ? QVariant(properties->pauseState()) : QVariant(0u);
        // The placeholders keep both lists at their usual length, so readers can index them
        // without checking.
        if (info.deviceInfo().isEmpty()) {
            paths = {QStringLiteral("err: mountPath deviceInfo is nil"), QStringLiteral("err: destinationDirectory deviceInfo is nil"),
                     QStringLiteral("err: backup plan name is nil")};
            states = {pauseState, 0};
        } else {
            paths = {deviceValue(info, QString(TLDeviceMountPath)), deviceValue(info, QString(TLDeviceDestinationDirectory)),
                     info.name()};
            states = {pauseState, deviceValue(info, QStringLiteral("numberOfVersions"))};
        }
        dict.insert(info.id(), QVariantList{roots, paths, states});
    }
    return dict;
}

// Gives preference, state and folder, in that order: aConnectedUnpausedTargetPlanExists looks for
// "running" at index 1 and pathOfConnectedPlans takes index 2. The debug variants only add
// trailing spaces, so that both preferences are 16 characters long and both states 20.
QStringList BWCCat_Tolvane::planStateTexts(const TLBackupPlanInfo &info, bool debugTexts) const
{
    TLDaemonConnection *daemon = sharedDaemonProxyConnection();
    const std::optional<TLBackupPlanProperties> properties =
        daemon ? daemon->backupPlanPropertiesForId(info.id()) : std::nullopt;
    // With no properties to read, the plan is reported as running.
    const bool paused = properties && properties->pauseState() != 0;
    const bool preferPaused = preferredPauseStateForBackupID(info.id());
    const QString preference = preferPaused ? QStringLiteral("preferred: pause")
                                            : (debugTexts ? QStringLiteral("preferred: run  ") : QStringLiteral("preferred: run"));
    const QString state = paused ? (debugTexts ? QStringLiteral("    tolvane: paused ") : QStringLiteral("    tolvane: paused"))
                                 : QStringLiteral("    tolvane: running");
    const QString folder = deviceValue(info, QString(TLDeviceDestinationDirectory)).toString() + u'/' + info.name();
    return {preference, state, folder};
}

// An entry holds either the single text kNotConnected or the three texts of planStateTexts;
// callers tell the two apart by size or by the first text.
QMap<QString, QStringList> BWCCat_Tolvane::planStatesOfTargetVolume() const
{
    QMap<QString, QStringList> states;
    if (_host.bootVolumeBackup()) {
        const QString target = targetMountPath();
        for (const QString &category : defaultCatNameArray()) {
            // Stays in place when no plan matches, so every default category has a key. If several
            // plans match, the last one's texts remain.
            QStringList entry{kNotConnected};
            for (const TLBackupPlanInfo &info : backupPlansForCategory(category))
                if (deviceValue(info, QString(TLDeviceMountPath)).toString() == target && isOwnPlan(info))
                    entry = planStateTexts(info, false);
            states.insert(category, entry);
        }
        return states;
    }
    const QList<TLBackupPlanInfo> plans = backupPlansForCategory(QString(kVolumePlanCategory));
    if (plans.isEmpty()) {
        states.insert(QString(kVolumePlanCategory), {kNotConnected});
        return states;
    }
    QStringList entry{kNotConnected};
    for (const TLBackupPlanInfo &info : plans)
        if (isOwnPlan(info))
            entry = planStateTexts(info, false);
    // The key comes from the last plan, as do the texts, and may be longer than
    // kVolumePlanCategory since volume plans are matched by prefix.
    states.insert(categoryNameFromBackupPlanID(plans.last().id()), entry);
    return states;
}

bool BWCCat_Tolvane::aConnectedTargetPlanExists() const
{
    const QMap<QString, QStringList> states = planStatesOfTargetVolume();
    for (const QStringList &entry : states)
        if (!entry.isEmpty() && entry.first() != kNotConnected)
            return true;
    return false;
}

bool BWCCat_Tolvane::aConnectedUnpausedTargetPlanExists() const
{
    const QMap<QString, QStringList> states = planStatesOfTargetVolume();
    // The size test skips not-connected entries, which have no second text.
    for (const QStringList &entry : states)
        if (entry.size() > 1 && entry.at(1).contains(QLatin1StringView("running")))
            return true;
    return false;
}

QString BWCCat_Tolvane::pathOfConnectedPlans() const
{
    const QMap<QString, QStringList> states = planStatesOfTargetVolume();
    for (const QString &category : defaultCatNameArray()) {
        const QStringList entry = states.value(category);
        if (entry.size() < 3 || !QFileInfo::exists(entry.at(2)))
            continue;
        // Cuts the plan's folder and its slash: "/Volumes/D/Set/Music" less 6 characters for
        // "Music" gives "/Volumes/D/Set". This relies on the plan's name being as long as its
        // category's.
        return entry.at(2).chopped(category.size() + 1);
    }
    return QString();
}

bool BWCCat_Tolvane::preferredPauseStateForBackupID(const QString &planId) const
{
    TLDaemonConnection *daemon = sharedDaemonProxyConnection();
    if (!daemon)
        return false;
    const std::optional<TLBackupPlanInfo> info = daemon->backupPlanInfoForId(planId);
    if (!info)
        return false;
    // An absent userInfo or preference converts to 0, so only a stored 1 means pause.
    return info->deviceInfo().value(QStringLiteral("userInfo")).toMap().value(QStringLiteral("userPausePreference")).toInt() == 1;
}

namespace {
// Two directions of one relation; each setter below replaces one map and leaves the other as it
// was.
struct PlanFilterMaps {
    QMap<QString, QString> filterByPlan;
    QMap<QString, QString> planByFilter;
};
PlanFilterMaps &planFilterMaps()
{
    static PlanFilterMaps maps;
    return maps;
}
} // namespace

QMap<QString, QString> BWCCat_Tolvane::sharedDictOfInclusionFilterIdByPlanId() { return planFilterMaps().filterByPlan; }
void BWCCat_Tolvane::setSharedDictOfInclusionFilterIdByPlanId(const QMap<QString, QString> &map)
{
    planFilterMaps().filterByPlan = map;
}
QMap<QString, QString> BWCCat_Tolvane::sharedDictOfPlanIdByInclusionFilterId() { return planFilterMaps().planByFilter; }
void BWCCat_Tolvane::setSharedDictOfPlanIdByInclusionFilterId(const QMap<QString, QString> &map)
{
    planFilterMaps().planByFilter = map;
}

// Returns whether the maps were rebuilt; without a daemon the previous ones stay. Covers every
// registered plan, whatever its prefix or creator.
bool BWCCat_Tolvane::destinationPathParts()
{
    TLDaemonConnection *daemon = sharedDaemonProxyConnection();
    if (!daemon)
        return false;
    PlanFilterMaps maps;
    for (const TLBackupPlanInfo &info : daemon->registeredBackupPlans()) {
        if (info.inclusionFilters().isEmpty() || !info.inclusionFilters().first())
            continue;
        // Only a plan's first filter is recorded. Should two plans share a filter id, planByFilter
        // keeps the later plan.
        const QString filterId = info.inclusionFilters().first()->instanceId();
        maps.filterByPlan.insert(info.id(), filterId);
        maps.planByFilter.insert(filterId, info.id());
    }
    // Replaces both maps together once complete, which also drops plans no longer registered.
    planFilterMaps() = std::move(maps);
    return true;
}

} // namespace hvapp
