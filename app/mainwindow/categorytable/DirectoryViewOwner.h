#pragma once

#include "app/views/gauges/GaugeValueRecords.h"
#include "engine/model/plans/TLBackupPlanInfo.h"

#include <QString>

#include <optional>

namespace hvui {
class GradButton;
}

namespace hvapp {

class GaugeSideDetailController;
class GaugeView;

// What the category table needs of the window that holds it (the main window or the first-run
// backup window). Main thread only.
class DirectoryViewOwner {
public:
    virtual ~DirectoryViewOwner() = default;

    // The tally's record of a category index (0 to 6, GaugeCategories' order).
    virtual Store tallyStore(int categoryIndex) const = 0;
    virtual hvui::GradButton *fApplyBackupButton() const = 0;
    virtual hvui::GradButton *fRevertBackupButton() const = 0;
    virtual GaugeSideDetailController *sourceSideDetailController() const = 0;
    // The first plan of the category on the volume mounted at the path whose creator is the
    // window's user; none when there is none.
    virtual std::optional<TLBackupPlanInfo> backupPlanInfoForMountPath(const QString &mountPath,
                                                                       const QString &categoryName) const = 0;
    // Stores a plan's preferred pause state (true: paused).
    virtual void updatePreferredPauseState(bool pause, const QString &backupId) = 0;
    // Whether the daemon has the plan paused; none when it did not answer within the bus's time-out.
    virtual std::optional<bool> isPlanPaused(const QString &planId) = 0;
    // The target volume's real mount point.
    virtual QString targetMountPath() const = 0;
    // The target drive's gauges as the strip shows them; null when it shows none.
    virtual GaugeView *targetSourceGauge() const = 0;
    virtual GaugeView *targetDestinationGauge() const = 0;
    // Whether a check-box change enables the owner's Apply and Revert buttons.
    virtual bool showsApplyButtons() const = 0;
};

} // namespace hvapp
