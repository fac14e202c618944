// The category plans of the target volume (or the one volume plan), the retrieve folder kept out
// of them, their removal before an erase and the number of kept versions.
#include "app/engine-client/BWCCat_Tolvane.h"

#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "app/engine-client/daemon/TLDestinationImagesProvider.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/destinations/TLExternalHardDiskDevice.h"
#include "engine/model/base/TLException.h"
#include "engine/model/filters/TLDirectoryFilter.h"
#include "engine/model/filters/TLFilterClassIds.h"
#include "engine/model/filters/TLFilterHomeFolder.h"
#include "platform/core/ComputerName.h"
#include "platform/core/Identifiers.h"
#include "platform/core/Logger.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hvapp {

namespace {


// The string table's format `key` (English when it has none) with each "%@" replaced, in order.
QString formatted(const QString &key, const QStringList &arguments)
{
    QString format = platform::ui::MainBundle::localizedString(key);
    if (format.isEmpty())
        format = key;
    // Splitting first means that a "%@" inside an argument is not replaced in turn. "%@/%@/%@%@"
    // gives the five pieces "", "/", "/", "" and "", so the arguments a, b, c, d make "a/b/cd". A
    // missing argument becomes an empty string.
    const QStringList pieces = format.split(QStringLiteral("%@"));
    QString text = pieces.first();
    for (qsizetype i = 1; i < pieces.size(); ++i)
        text += arguments.value(i - 1) + pieces.at(i);
    return text;
}

// A name that becomes one component of the plan's folder path.
QString asComponent(QString name)
{
    // A slash inside a computer or user name would add a folder level and shift the position
    // makePlanFolders counts on for the user's level. "A/B" becomes "A-B".
    return name.replace(u'/', u'-');
}

// The daemon's rules for what becomes a file or folder name: an identifier is one path component
// of at most 200 bytes, each component of a name at most 255 bytes.
bool isUsableComponent(const QString &component, qsizetype maxBytes)
{
    // The limit counts UTF-8 bytes, not characters: 100 letters "é" take 200 bytes and just fit an
    // identifier, 101 do not. "." and ".." are refused because they would move along the path
    // instead of naming a folder.
    return !component.isEmpty() && component != QLatin1StringView(".") && component != QLatin1StringView("..") &&
           !component.contains(u'/') && !component.contains(QChar(0)) && component.toUtf8().size() <= maxBytes;
}

bool isUsableName(const QString &name)
{
    // The split keeps empty parts, so a leading, trailing or doubled slash fails the check: "a//b"
    // has an empty middle component.
    const QStringList components = name.split(u'/');
    for (const QString &component : components)
        if (!isUsableComponent(component, 255))
            return false;
    return true;
}

// Built from the current setting at each call. The tilde is expanded first, because
// updateExclusionFilters compares the directory with those stored in the plans as plain text.
std::shared_ptr<TLDirectoryFilter> retrieveFolderFilter()
{
    const QString folder = TLFilterHomeFolder::expandTilde(
        platform::ui::UserDefaults::standard().value(QStringLiteral("KestroveRestoreFolderSettingKey")).toString());
    auto filter = std::make_shared<TLDirectoryFilter>(folder);
    filter->setIsInclusion(false);
    filter->setName(QStringLiteral("blacklisted retrieve folder"));
    return filter;
}

// The position of the first plain directory filter of a list, -1 for none.
qsizetype firstDirectoryFilter(const TLBackupFilterList &filters)
{
    for (qsizetype i = 0; i < filters.size(); ++i)
        if (filters.at(i)->filterClassId() == QLatin1StringView(kTLDirectoryFilterClassId))
            return i;
    return -1;
}

QString directoryOf(const TLBackupFilter &filter)
{
    // The cast is unchecked. Callers pass only a filter that firstDirectoryFilter found by its
    // class id; with another filter type the behaviour would be undefined.
    return static_cast<const TLDirectoryFilter &>(filter).directory();
}

// Runs a nested event loop that takes no user input, asking `done` every `step`, for at most `bound`.
bool waitOnEventLoop(const std::function<bool()> &done, std::chrono::milliseconds bound, std::chrono::milliseconds step)
{
    // Timers and other events still run while this waits, so other code of the program may run
    // before it returns. Callers should not rely on state they read before the call.
    QEventLoop loop;
    QElapsedTimer elapsed;
    elapsed.start();
    bool reached = false;
    QTimer timer;
    timer.setInterval(step);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        // An exception must not pass through Qt's event loop, so it is caught inside the slot and
        // ends the wait as not reached.
        try {
            reached = done();
        } catch (const TLException &exception) {
            KLOG_ERROR(exception.reason());
            reached = false;
            loop.quit();
            return;
        }
        // Both conditions are looked at only on a tick, so the first check comes after one step
        // and the wait can overrun the bound. With a bound of 1000 ms and a step of 300 ms, the
        // last check falls at about 1200 ms.
        if (reached || elapsed.elapsed() >= bound.count())
            loop.quit();
    });
    timer.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return reached;
}

} // namespace

QString BWCCat_Tolvane::userName() const
{
    // The process's account, which the plans are made for.
    if (const passwd *entry = getpwuid(_host.uid()))
        return QString::fromLocal8Bit(entry->pw_name);
    // An account without a passwd entry is named by its number, so the plan's folder path still
    // gets a user level.
    return QString::number(_host.uid());
}

// Only fills in a record; nothing reaches the daemon or the disk here. An empty result means that
// the source volume or the category's inclusion is lacking, or that the names cannot serve as file
// names.
std::optional<TLBackupPlanInfo> BWCCat_Tolvane::backupPlanRecord(const QString &category) const
{
    TLBackupPlanInfo info;
    info.generateId();
    // The generated identifier is kept as the last part of the final one,
    // "Kestrove_<category>_<guid>". Two plans of the same category, say on two targets, thus stay
    // distinct.
    const QString guid = info.id();
    const QString computer = asComponent(platform::core::ComputerName::current());
    const QString user = asComponent(userName());
    if (category.startsWith(QString(kVolumePlanCategory))) {
        const DriveRecordPtr source = _host.sourceVolumeRecord();
        const QString volume = source ? source->string(RecordKey::volume()) : QString();
        const QString mountPoint = source ? source->string(RecordKey::mountpoint()) : QString();
        if (volume.isEmpty() || mountPoint.isEmpty()) {
            KLOG_ERROR(QStringLiteral("No source volume for the volume plan"));
            return std::nullopt;
        }
        info.setId(QStringLiteral("Kestrove_") + QString(kVolumePlanCategory) + volume + u'_' + guid);
        info.setName(formatted(QStringLiteral("%@/%@/%@%@"), {computer, user, QString(kVolumePlanCategory), asComponent(volume)}));
        auto directory = std::make_shared<TLDirectoryFilter>(mountPoint);
        directory->setIsInclusion(true);
        directory->setName(mountPoint);
        info.setInclusionFilters({directory});
        info.setExclusionFilters({});
    } else {
        const std::shared_ptr<const TLBackupFilter> inclusion = sharedInclusions().value(category);
        if (!inclusion)
            return std::nullopt;
        info.setId(QStringLiteral("Kestrove_") + category + u'_' + guid);
        info.setName(formatted(QStringLiteral("%@/%@/%@"), {computer, user, category}));
        // The inclusion is shared between plans, so the tilde is expanded in a copy and the shared
        // filter keeps its general form.
        std::shared_ptr<TLBackupFilter> expanded = inclusion->copy();
        expanded->expandTildeInPath();
        info.setInclusionFilters({expanded});
        if (sharedExclusions().contains(category))
            info.setExclusionFilters(sharedExclusions().value(category));
    }
    // Checked once for both branches, after the volume or category name has gone into the strings,
    // and before a caller can create folders from them.
    if (!isUsableComponent(info.id(), 200) || !isUsableName(info.name())) {
        KLOG_ERROR(QStringLiteral("The backup plan %1 (%2) cannot be made: its identifier or name is not a usable file name")
                       .arg(info.id(), info.name()));
        return std::nullopt;
    }
    info.setCreationDate(QDateTime::currentDateTimeUtc());
    info.setNeedsReattach(false);
    info.setUID(_host.uid());
    info.setGID(_host.gid());
    QVariantMap device;
    device.insert(QString(TLDeviceClassId), TLExternalHardDiskDevice::classId());
    device.insert(QString(TLDeviceInstanceId), platform::newGuid());
    device.insert(QString(TLDeviceCreatorUID), static_cast<uint>(_host.uid()));
    device.insert(QStringLiteral("creatorGID"), static_cast<uint>(_host.gid()));
    device.insert(QString(TLDeviceMountPath), _fMountPath);
    // With _fPathPart1 as "/Vol/Disk" the plans go below "/Vol/Disk/HV Arkfold", and the plan's
    // name adds the computer, user and category levels.
    device.insert(QString(TLDeviceDestinationDirectory), QString(_fPathPart1 + QStringLiteral("/HV Arkfold")));
    device.insert(QString(TLDeviceDoNotUseTolvanePathComponent), true);
    device.insert(QString(TLDeviceIsSecure), false);
    device.insert(QString(TLDeviceKeepUpVersions), true);
    // The setting is read when the plan is made. Plans that exist already get a new number through
    // setBackupDepth, which writes the same key.
    device.insert(QString(TLDeviceNumberOfVersions),
                  platform::ui::UserDefaults::standard().value(QStringLiteral("KestroveDepthSettingKey")).toInt());
    // A new plan prefers to run, although createBackupPlan pauses it once it is listed.
    // updatePreferredPauseState changes this same key.
    device.insert(QStringLiteral("userInfo"), QVariantMap{{QStringLiteral("userPausePreference"), false}});
    info.setDeviceInfo(device);
    return info;
}

bool BWCCat_Tolvane::makePlanFolders(const QString &destinationDirectory, const QString &planName)
{
    // Each missing level is made by this process (as the user) and opened without following a
    // link, so the daemon never makes them as root and a planted link leads nowhere. The user's
    // own level ("<computer>/<user>") is 0700 where the file system keeps modes.
    const QStringList levels = destinationDirectory.split(u'/', Qt::SkipEmptyParts) + planName.split(u'/', Qt::SkipEmptyParts);
    // Counts from zero: "/Vol/Disk/HV Arkfold" has three levels, 0 to 2, so with the plan name
    // "mac/ann/System" the computer is level 3 and the user level 4, which is 3 + 1.
    const qsizetype userLevel = destinationDirectory.split(u'/', Qt::SkipEmptyParts).size() + 1;
    int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    for (qsizetype i = 0; i < levels.size(); ++i) {
        const QByteArray name = QFile::encodeName(levels.at(i));
        // The name is resolved against the open parent folder, not a path from the root, so
        // renaming a level above cannot redirect the walk. EEXIST is no failure: the existing
        // entry is tried by the open below.
        const bool made = ::mkdirat(folder, name.constData(), 0755) == 0;
        if (!made && errno != EEXIST) {
            KLOG_ERROR(QStringLiteral("The plan folder %1 cannot be made: %2").arg(levels.mid(0, i + 1).join(u'/'), QString::fromLocal8Bit(strerror(errno))));
            ::close(folder);
            return false;
        }
        // O_NOFOLLOW refuses a symbolic link and O_DIRECTORY a plain file, also where the entry
        // existed before. The parent is closed right after, so one descriptor is held at a time
        // and the failure return leaks none.
        const int next = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(folder);
        if (next < 0) {
            KLOG_ERROR(QStringLiteral("The plan folder %1 cannot be opened: %2").arg(levels.mid(0, i + 1).join(u'/'), QString::fromLocal8Bit(strerror(errno))));
            return false;
        }
        folder = next;
        // Only a folder made in this call is narrowed; one that existed keeps its mode. The result
        // is ignored, as a file system without modes may refuse the change.
        if (made && i == userLevel)
            ::fchmod(folder, 0700);
    }
    ::close(folder);
    return true;
}

bool BWCCat_Tolvane::waitForNewPlan(const QString &planId) const
{
    return waitOnEventLoop(
        [&] {
            // A missing connection counts as not listed yet, so polling goes on until the bound
            // and a daemon that comes back in time is still found.
            TLDaemonConnection *daemon = sharedDaemonProxyConnection();
            return daemon && daemon->backupPlanPropertiesForId(planId).has_value();
        },
        kNewPlanWaitBound, kNewPlanWaitStep);
}

// The order is fixed: folders, picture, adding, waiting, pausing. The folders come before
// addBackupPlan so that the daemon finds them already made by the user.
void BWCCat_Tolvane::createBackupPlan(const QString &category)
{
    try {
        const std::optional<TLBackupPlanInfo> info = backupPlanRecord(category);
        if (!info)
            return;
        const QVariantMap device = info->deviceInfo();
        makePlanFolders(device.value(QString(TLDeviceDestinationDirectory)).toString(), info->name());
        TLDaemonConnection *daemon = sharedDaemonProxyConnection();
        if (!daemon)
            return;
        // The destination's picture is cached while the volume is there to give its icon.
        TLDestinationImagesProvider::sharedInstance().imageForBackupPlan(*info);
        daemon->addBackupPlan(*info);
        // The pause below names the plan by its identifier, so it is sent only once the daemon
        // lists the plan. On a timeout the plan has been submitted but no pause follows.
        if (!waitForNewPlan(info->id())) {
            KLOG_ERROR(QStringLiteral("HVKestroveD did not list the new backup plan %1 within %2 seconds")
                           .arg(info->id())
                           .arg(kNewPlanWaitBound.count() / 1000));
            return;
        }
        // Fetched again because the event loop ran during the wait and the earlier pointer may no
        // longer hold. The plan then stays paused until a pass or another caller resumes it.
        if (TLDaemonConnection *listed = sharedDaemonProxyConnection())
            listed->pause(info->id());
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("Exception caught while adding the backup plan to HVKestroveD. %1").arg(exception.reason()));
    }
}

// Starts no thread: the plans are made one after another on the calling thread, and each creation
// waits in a nested event loop. The caller gets control back when the last one is done or given
// up.
void BWCCat_Tolvane::threadedCreateBackupPlanSetForTarget()
{
    _host.animateProgressIndeterminateProgress();
    if (!sharedDaemonProxyConnection()) {
        KLOG_ERROR(QStringLiteral("FrontParlorController>threadedCreateBackupPlanSetForTarget failed to connect to daemon"));
        _host.deanimateProgressIndeterminateProgress();
        return;
    }
    try {
        const QVariantMap plansAndPaths = allSubmittedPlansAndPathsDict();
        if (_host.bootVolumeBackup()) {
            const QString target = targetMountPath();
            for (const QString &category : defaultCatNameArray()) {
                // Asked before each category, so cancelling keeps the plans made so far and skips
                // the rest.
                if (_host.cancelBackup())
                    break;
                bool planned = false;
                for (const TLBackupPlanInfo &plan : backupPlansForCategory(category)) {
                    TLDaemonConnection *daemon = sharedDaemonProxyConnection();
                    const std::optional<TLBackupPlanInfo> current = daemon ? daemon->backupPlanInfoForId(plan.id()) : std::nullopt;
                    // Each plan's entry is a list whose second element is again a list of paths;
                    // the first of these is compared with the target. Missing elements read as
                    // empty, so an unknown plan does not match.
                    const QVariantList pathArray = plansAndPaths.value(plan.id()).toList().value(1).toList();
                    KLOG_DEBUG(QStringLiteral("pathArray %1").arg(pathArray.isEmpty() ? QString() : pathArray.value(0).toString()));
                    if (current && isOwnPlan(*current) && pathArray.value(0).toString() == target)
                        planned = true;
                }
                // A category counts as planned only when the daemon still knows an own plan with
                // the target's path. Plans of the same category on another volume do not prevent a
                // new one here.
                if (!planned)
                    createBackupPlan(category);
            }
            // Runs on a later turn of the event loop, when this object may be gone. The weak
            // pointer to _alive then fails to lock and the object is not touched.
            QTimer::singleShot(0, [this, alive = std::weak_ptr<int>(_alive)] {
                if (alive.lock())
                    syncApplyBackupButton();
            });
        } else {
            createBackupPlan(QString(kVolumePlanCategory));
        }
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("threadedCreateBackupPlanSetForTarget: %1").arg(exception.reason()));
    }
    // Reached after an exception too, since the catch is above it. The early return for a missing
    // daemon has to stop the progress display itself.
    _host.deanimateProgressIndeterminateProgress();
}

void BWCCat_Tolvane::updateExclusionFilters()
{
    try {
        const std::shared_ptr<TLDirectoryFilter> retrieve = retrieveFolderFilter();
        bool anyPlans = true;
        for (const QString &category : defaultCatNameArray()) {
            const QList<TLBackupPlanInfo> plans = backupPlansForCategory(category);
            if (plans.isEmpty()) {
                // "System" may lack a plan without consequence. Another category without one ends
                // the loop and leads to the shared list below, while plans already handled keep
                // their change.
                if (category == QLatin1StringView("System"))
                    continue;
                anyPlans = false;
                break;
            }
            for (TLBackupPlanInfo plan : plans) {
                TLBackupFilterList exclusions = plan.exclusionFilters();
                const qsizetype at = firstDirectoryFilter(exclusions);
                // A plan that already excludes the folder ends the whole method, not just this
                // turn of the loop, after its list has been passed on as the shared one.
                if (at >= 0 && directoryOf(*exclusions.at(at)) == retrieve->directory()) {
                    updateSharedExclusionsWithExclusions(exclusions);
                    return;
                }
                // The first plain directory filter is taken to be the retrieve folder, so a
                // changed setting replaces the old folder instead of adding a second. A list [x,
                // directory "/old"] gets the new filter at index 1; a list without a directory
                // filter grows by one.
                if (at >= 0)
                    exclusions[at] = retrieve;
                else
                    exclusions.append(retrieve);
                plan.setExclusionFilters(exclusions);
                if (TLDaemonConnection *daemon = sharedDaemonProxyConnection())
                    daemon->modifyBackupPlan(plan, true);
                updateSharedExclusionsWithExclusions(exclusions);
            }
        }
        if (anyPlans)
            return;
        // The shared exclusions are what backupPlanRecord gives to new plans, so the folder is
        // entered there when a needed category has no plan yet. The first default category
        // supplies the starting list.
        TLBackupFilterList shared = sharedExclusions().value(defaultCatNameArray().first());
        const qsizetype at = firstDirectoryFilter(shared);
        if (at >= 0 && directoryOf(*shared.at(at)) == retrieve->directory())
            return;
        if (at >= 0)
            shared[at] = retrieve;
        else
            shared.append(retrieve);
        updateSharedExclusionsWithExclusions(shared);
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("updateExclusionFilters: %1").arg(exception.reason()));
    }
}

// Returns -1 without a serial number, 1 when no plans are listed or there is no daemon, and 0
// otherwise, even if no plan matched. The list is cleared first, so it is valid after each result.
int BWCCat_Tolvane::kestroveBackupPlanIdsForTargetDevice(QStringList *planIds) const
{
    planIds->clear();
    const QString serial = _host.targetSerialNumber();
    if (serial.isEmpty())
        return -1;
    TLDaemonConnection *daemon = sharedDaemonProxyConnection();
    const QList<TLBackupPlanInfo> plans = daemon ? daemon->registeredBackupPlans() : QList<TLBackupPlanInfo>();
    if (plans.isEmpty())
        return 1;
    const DeviceDictionaryPtr drives = _host.kvDeviceDict();
    if (!drives)
        return 0;
    // Several records can carry the same serial number, such as the volumes of one drive, so the
    // search goes on after a match and gathers the plans of each mount point. The contains() check
    // keeps an identifier from being listed twice.
    for (const DriveRecordPtr &record : drives->allRecords()) {
        if (!record || record->string(RecordKey::serial()) != serial)
            continue;
        const QString mountPoint = record->string(RecordKey::mountpoint());
        if (mountPoint.isEmpty())
            continue;
        for (const TLBackupPlanInfo &plan : plans) {
            if (!isProductPlanId(plan.id()) || !isOwnPlan(plan) || planIds->contains(plan.id()))
                continue;
            if (plan.deviceInfo().value(QString(TLDeviceMountPath)).toString() != mountPoint)
                continue;
            // The daemon is not null here: without it the plan list would have been empty and the
            // method would have returned 1.
            const std::optional<TLBackupPlanProperties> properties = daemon->backupPlanPropertiesForId(plan.id());
            if (properties && properties->connected())
                planIds->append(plan.id());
        }
    }
    return 0;
}

void BWCCat_Tolvane::removeBackupPlans(const QStringList &planIds)
{
    // An exception from one removal leaves the loop, so the plans after it stay.
    // deleteAllKestroveBackupPlansForTargetDevice catches it and returns -1.
    for (const QString &planId : planIds)
        if (TLDaemonConnection *daemon = sharedDaemonProxyConnection())
            daemon->removeBackupPlan(planId);
}

int BWCCat_Tolvane::deleteAllKestroveBackupPlansForTargetDevice()
{
    try {
        QStringList planIds;
        // The results -1 and 1 come with an empty list, so the removal that follows does nothing
        // and the code is simply passed on.
        const int result = kestroveBackupPlanIdsForTargetDevice(&planIds);
        removeBackupPlans(planIds);
        return result;
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("deleteAllKestroveBackupPlansForTargetDevice: %1").arg(exception.reason()));
        return -1;
    }
}

bool BWCCat_Tolvane::setBackupDepth(int versions)
{
    try {
        TLDaemonConnection *daemon = sharedDaemonProxyConnection();
        if (!daemon)
            return true;
        // Covers each own plan the daemon lists, not just those on the target volume. An exception
        // midway leaves the earlier plans with the new number and the later ones with the old.
        for (TLBackupPlanInfo plan : daemon->registeredBackupPlans()) {
            if (!isOwnPlan(plan))
                continue;
            QVariantMap device = plan.deviceInfo();
            device.insert(QString(TLDeviceNumberOfVersions), versions);
            plan.setDeviceInfo(device);
            daemon->modifyBackupPlan(plan, false);
        }
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("setBackupDepth: %1").arg(exception.reason()));
    }
    return true;
}

} // namespace hvapp
