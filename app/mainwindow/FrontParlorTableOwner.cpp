/*
 * Gives its caller narrow access to the main window: tally stores, buttons, the source side panel
 * and engine calls are forwarded to _window, while the gauges come from the shared inventory. The
 * two queries returning an optional turn a TLException into a log entry and an empty result.
 */
#include "app/mainwindow/FrontParlorTableOwner.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "app/shell/base/BaseWindowController.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"

namespace hvapp {

// An index outside 0 to 6 gives a default Store. The negative test must precede the cast, since -1
// as size_t would be a huge index.
Store FrontParlorTableOwner::tallyStore(int categoryIndex) const
{
    const std::array<Store, 7> &stores = _window.tallyStore();
    return categoryIndex >= 0 && categoryIndex < int(stores.size()) ? stores[size_t(categoryIndex)] : Store();
}

hvui::GradButton *FrontParlorTableOwner::fApplyBackupButton() const { return _window.fApplyBackupButton; }
hvui::GradButton *FrontParlorTableOwner::fRevertBackupButton() const { return _window.fRevertBackupButton; }
GaugeSideDetailController *FrontParlorTableOwner::sourceSideDetailController() const { return _window._sourceDetail; }

std::optional<TLBackupPlanInfo> FrontParlorTableOwner::backupPlanInfoForMountPath(const QString &mountPath,
                                                                                 const QString &categoryName) const
{
    try {
        return _window.engine().backupPlanInfoForMountPath(mountPath, categoryName);
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("<FrontParlorTableOwner> backupPlanInfoForMountPath> %1").arg(exception.reason()));
        return std::nullopt;
    }
}

void FrontParlorTableOwner::updatePreferredPauseState(bool pause, const QString &backupId)
{
    _window.engine().updatePreferredPauseState(pause, backupId);
}

// Empty means unknown: either there is no daemon connection or the call threw. Callers must check
// for a value before reading it, because a plain truth test on the optional is also true for a
// plan that is not paused.
std::optional<bool> FrontParlorTableOwner::isPlanPaused(const QString &planId)
{
    try {
        if (TLDaemonConnection *daemon = BWCCat_Tolvane::sharedDaemonProxyConnection())
            return daemon->isPaused(planId);
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("<FrontParlorTableOwner> isPlanPaused> %1").arg(exception.reason()));
    }
    return std::nullopt;
}

QString FrontParlorTableOwner::targetMountPath() const { return _window.targetMountPoint(); }

GaugeView *FrontParlorTableOwner::targetSourceGauge() const
{
    return EcoSystemController::sharedEcoSystemController().visibleTargetSourceGauge();
}

GaugeView *FrontParlorTableOwner::targetDestinationGauge() const
{
    return EcoSystemController::sharedEcoSystemController().visibleTargetDestinationGauge();
}

} // namespace hvapp
