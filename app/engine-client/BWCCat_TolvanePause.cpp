// The pause state of the target's plans: the user's preference stored in each plan, and the passes
// that bring the plans to it (or pause them all).
#include "app/engine-client/BWCCat_Tolvane.h"

#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/ui/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace hvapp {

namespace {

constexpr int kSegmentPressed = 2;
constexpr int kSegmentNormal = 0x20;

// Runs an entry point of the user or a timer: a lost daemon ends it with a log line.
template <typename F>
void guarded(const char *what, F &&body)
{
    // Only TLException stops here. Whatever the body did before the throw stays done, and the
    // caller goes on after guarded() as if the body had returned.
    try {
        body();
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("%1: %2").arg(QLatin1StringView(what), exception.reason()));
    }
}

} // namespace

// Stores the preference in the plan's device info, under "userInfo", and sends no pause or resume.
// Bringing plans into line with it is the work of setPauseStateOfPlansOnTargetVolume.
void BWCCat_Tolvane::updatePreferredPauseState(bool paused, const QString &planId)
{
    guarded("updatePreferredPauseState", [&] {
        TLDaemonConnection *daemon = sharedDaemonProxyConnection();
        if (!daemon)
            return;
        std::optional<TLBackupPlanInfo> info = daemon->backupPlanInfoForId(planId);
        if (!info || !isOwnPlan(*info))
            return;
        QVariantMap device = info->deviceInfo();
        QVariantMap userInfo = device.value(QStringLiteral("userInfo")).toMap();
        // A plan without the key reads as 0, so it counts as not paused: storing false there
        // changes nothing and sends nothing to the daemon.
        if ((userInfo.value(QStringLiteral("userPausePreference")).toInt() != 0) == paused)
            return;
        // Both maps are local copies, so the change has to travel outwards: userInfo into device,
        // device into info, and info to the daemon. Leaving out one of these steps loses the new
        // value.
        userInfo.insert(QStringLiteral("userPausePreference"), paused);
        device.insert(QStringLiteral("userInfo"), userInfo);
        info->setDeviceInfo(device);
        daemon->modifyBackupPlan(*info, false);
    });
}

// Filters the list the caller fetched and keeps its order. It does not look at the target volume;
// passSteps compares the mount path on the result.
QList<TLBackupPlanInfo> BWCCat_Tolvane::plansToPauseForCategory(const QList<TLBackupPlanInfo> &registered,
                                                                 const QString &category) const
{
    // Every plan of the category, connected or not: a plan the daemon let go for want of space
    // keeps trying (and runs once space is freed), and one caught between its destination's
    // going and the daemon's note of the cause reads as neither. Pause must reach them all.
    QList<TLBackupPlanInfo> plans;
    for (const TLBackupPlanInfo &info : registered)
        if (isProductPlanId(info.id()) && categoryNameFromBackupPlanID(info.id()) == category && isOwnPlan(info))
            plans.append(info);
    return plans;
}

// Works out the whole pass before anything is sent, so the plans are chosen once at the start,
// even when the resumes are later spread over time. An unknown mode gives an empty list, with
// which runPassSteps does nothing.
QList<BWCCat_Tolvane::PassStep> BWCCat_Tolvane::passSteps(int mode) const
{
    QList<PassStep> steps;
    if (mode != kPassPreferred && mode != kPassPauseAll)
        return steps;
    const QString target = targetMountPath();
    const auto step = [&](const TLBackupPlanInfo &info, bool spaced) {
        // A resume needs the preferred mode and a plan whose preference is not paused; under
        // kPassPauseAll each step is a pause. Only resumes are spaced: preferences run, paused,
        // run give a resume with a wait, then a pause directly followed by the second resume.
        const bool resume = mode == kPassPreferred && !preferredPauseStateForBackupID(info.id());
        steps.append({info.id(), resume, resume && spaced});
    };
    if (_host.bootVolumeBackup()) {
        // Pausing all asks the daemon for its plans once.
        TLDaemonConnection *daemon = mode == kPassPauseAll ? sharedDaemonProxyConnection() : nullptr;
        // Without a daemon the list is empty, so pausing all yields no steps. In the preferred
        // mode it is empty too, but unused, as backupPlansForCategory supplies the plans.
        const QList<TLBackupPlanInfo> registered = daemon ? daemon->registeredBackupPlans() : QList<TLBackupPlanInfo>();
        for (const QString &category : defaultCatNameArray())
            for (const TLBackupPlanInfo &info : mode == kPassPauseAll ? plansToPauseForCategory(registered, category)
                                                                      : backupPlansForCategory(category))
                if (info.deviceInfo().value(QString(TLDeviceMountPath)).toString() == target && isOwnPlan(info))
                    step(info, true);
        return steps;
    }
    const DriveRecordPtr source = _host.sourceVolumeRecord();
    // The volume's name follows the category prefix, just as backupPlanRecord writes it into the
    // identifier. Plans for other source volumes on the same target therefore do not match.
    const QString wanted = QString(kVolumePlanCategory) + (source ? source->string(RecordKey::volume()) : QString());
    for (const TLBackupPlanInfo &info : backupPlansForCategory(QString(kVolumePlanCategory)))
        if (info.deviceInfo().value(QString(TLDeviceMountPath)).toString() == target && isOwnPlan(info) &&
            categoryNameFromBackupPlanID(info.id()) == wanted)
            step(info, false);
    return steps;
}

void BWCCat_Tolvane::setPauseStateOfPlansOnTargetVolume(int mode)
{
    // A new pass ends one still waiting between its resumes.
    if (_passTimer) {
        _passTimer->invalidate();
        _passTimer.reset();
    }
    // A callback left over from an older pass carries the older number and stops. If pass 4 is
    // waiting and a new pass makes the count 5, the callback compares 4 with 5 and returns without
    // sending.
    const quint64 generation = ++_passGeneration;
    guarded("setPauseStateOfPlansOnTargetVolume", [&] { runPassSteps(passSteps(mode), generation); });
}

// Sends steps until one is spaced, then returns and leaves the rest to the timer, whose callback
// calls this method again with the shorter list.
void BWCCat_Tolvane::runPassSteps(QList<PassStep> steps, quint64 generation)
{
    while (!steps.isEmpty()) {
        const PassStep step = steps.takeFirst();
        // The connection is asked for again at each step, since it may be gone after a wait. A
        // null one drops the remaining steps.
        TLDaemonConnection *daemon = sharedDaemonProxyConnection();
        if (!daemon)
            return;
        // A step the daemon fails to answer is logged; the rest are still sent.
        guarded("setPauseStateOfPlansOnTargetVolume", [&] {
            if (step.resume)
                daemon->resume(step.planId);
            else
                daemon->pause(step.planId);
        });
        if (step.spaced) {
            // The rest follows after the spacing, the event loop turning meanwhile.
            _passTimer = _scheduler.schedule(kResumeSpacing, [this, steps, generation] {
                if (generation != _passGeneration)
                    return;
                // Must come before runPassSteps, which may put the timer of the next wait into the
                // same member; resetting afterwards would drop that timer and end the pass early.
                _passTimer.reset();
                guarded("setPauseStateOfPlansOnTargetVolume", [&] { runPassSteps(steps, generation); });
            });
            return;
        }
    }
}

// The order matters: plans are created first when no connected one exists, and the pass comes last
// so that it finds them. createBackupPlan leaves a new plan paused, so it is this pass that can
// set it running.
void BWCCat_Tolvane::applyPreferredPauseStateToPlans()
{
    guarded("applyPreferredPauseStateToPlans", [&] {
        if (_host.targetIsWriteProtected()) {
            _host.runDialog(1);
            _host.setPauseSegmentStates(kSegmentPressed, kSegmentNormal);
            return;
        }
        if (!aConnectedTargetPlanExists()) {
            threadedCreateBackupPlanSetForTarget();
            _host.syncPauseStateWithTable();
        } else if (!_host.tableIsSyncedWithPauseState()) {
            _host.openAdvancedView();
            // With another answer than 2 the table is not synced, yet the pass below still runs,
            // on the preferences as they are stored.
            if (_host.runDialog(12) == 2)
                _host.syncPauseStateWithTable();
        }
        setPauseStateOfPlansOnTargetVolume(kPassPreferred);
    });
}

void BWCCat_Tolvane::pausePlansRegardlessOfPreferredState()
{
    guarded("pausePlansRegardlessOfPreferredState", [&] {
        if (_host.targetIsWriteProtected()) {
            _host.runDialog(1);
            _host.setPauseSegmentStates(kSegmentNormal, kSegmentPressed);
            return;
        }
        // Pause always pauses; the confirmation is asked only while the drive has room and it
        // is not switched off.
        const bool askFirst = _driveHasSpace &&
                              platform::ui::UserDefaults::standard().value(QStringLiteral("KestroveStopBackupDontShowKey")).toInt() == 0;
        // Declining sends no pause and selects segment 1, the one doSegmentAction ties to the
        // preferred state. The progress bar and text are hidden after either answer.
        if (!askFirst || _host.runDialog(13) == 2)
            setPauseStateOfPlansOnTargetVolume(kPassPauseAll);
        else
            _host.selectPauseSegment(1);
        _host.hideProgBarForState(0);
        _host.hideProgTextForState(0);
    });
}

void BWCCat_Tolvane::applyBackup()
{
    guarded("applyBackup", [&] {
        if (_host.isFirstRunBackupScreen()) {
            const QStringList location = _host.selectBackupLocation();
            // A shorter list keeps the previous target and the method goes on. The two paths must
            // be set before plans are created, because backupPlanRecord builds the destination
            // from them.
            if (location.size() >= 2) {
                setFMountPath(location.at(0));
                setFPathPart1(location.at(1));
            }
        }
        if (_host.targetIsWriteProtected()) {
            _host.runDialog(19);
            return;
        }
        if (!aConnectedTargetPlanExists())
            threadedCreateBackupPlanSetForTarget();
        _host.syncPauseStateWithTable();
        // With another segment pressed, plans may be created and the table synced, but no pass is
        // started from here.
        if (_host.pressedPauseSegment() == 1)
            setPauseStateOfPlansOnTargetVolume(kPassPreferred);
    });
}

void BWCCat_Tolvane::applyRevert()
{
    guarded("applyRevert", [&] { _host.syncTableWithPreferredPauseState(); });
}

void BWCCat_Tolvane::syncApplyBackupButton()
{
    // Only the result 1 disables the buttons; each other value leaves them enabled.
    guarded("syncApplyBackupButton", [&] { _host.setApplyRevertDisabled(_host.tableInSyncWithPlans() == 1); });
}

void BWCCat_Tolvane::doSegmentAction(int segment)
{
    if (segment == 0)
        pausePlansRegardlessOfPreferredState();
    else if (segment == 1)
        applyPreferredPauseStateToPlans();
}

QString BWCCat_Tolvane::anomalyFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("/TolvanePlanAnomolies");
}

QMap<QString, QStringList> BWCCat_Tolvane::planStatesOfTargetVolumeDebug(const QString &anomalyFile) const
{
    // Declared outside the guarded body, so the categories gathered before a daemon error are
    // still returned. Without a boot volume backup the map is empty and no file is written.
    QMap<QString, QStringList> states;
    guarded("planStatesOfTargetVolumeDebug", [&] {
        if (!_host.bootVolumeBackup())
            return;
        const QString target = targetMountPath();
        QStringList lines;
        for (const QString &category : sharedInclusions().keys()) {
            // Stays the entry of a category with no own plan on the target. With several such
            // plans the last one's texts are kept, though each mismatch adds its own line.
            QStringList entry{QStringLiteral("notConnected")};
            for (const TLBackupPlanInfo &info : backupPlansForCategory(category)) {
                if (info.deviceInfo().value(QString(TLDeviceMountPath)).toString() != target || !isOwnPlan(info))
                    continue;
                entry = planStateTexts(info, true);
                const bool preferPaused = entry.at(0).contains(QLatin1StringView("pause"));
                const bool paused = entry.at(1).contains(QLatin1StringView("paused"));
                if (preferPaused != paused)
                    lines << QStringLiteral("NON MATCHING PAUSE STATE %1 %2 %3 %4")
                                 .arg(QDateTime::currentDateTime().toString(Qt::ISODate), entry.at(0), entry.at(1), entry.at(2));
            }
            states.insert(category, entry);
        }
        if (lines.isEmpty())
            return;
        const QString path = anomalyFile.isEmpty() ? anomalyFilePath() : anomalyFile;
        QString text;
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly))
            text = QString::fromUtf8(existing.readAll());
        else if (existing.exists())
            KLOG_WARN(QStringLiteral("existingString error %1").arg(existing.errorString()));
        if (text.isEmpty())
            text = QStringLiteral("Anomalies");
        for (const QString &line : lines)
            text += u'\n' + line;
        // QSaveFile replaces the target only on commit, so a failed write leaves the old file as
        // it was. As the whole file is replaced, the earlier text is read first and the new lines
        // are added to it.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
            KLOG_ERROR(QStringLiteral("The anomaly file %1 cannot be written: %2").arg(path, file.errorString()));
    });
    return states;
}

} // namespace hvapp
