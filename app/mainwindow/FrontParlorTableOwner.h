#pragma once

#include "app/mainwindow/categorytable/DirectoryViewOwner.h"

namespace hvapp {

class BaseWindowController;

// What the main window's category table asks of its window: the window's tally, its Apply and
// Revert buttons and source side panel, the target's plans through the window's engine client
// (the daemon asked afresh each time) and the target item's two gauges as the strip shows them.
// The window owns it and outlives it. Main thread only.
class FrontParlorTableOwner final : public DirectoryViewOwner {
public:
    explicit FrontParlorTableOwner(BaseWindowController &window) : _window(window) {}

    Store tallyStore(int categoryIndex) const override;
    hvui::GradButton *fApplyBackupButton() const override;
    hvui::GradButton *fRevertBackupButton() const override;
    GaugeSideDetailController *sourceSideDetailController() const override;
    std::optional<TLBackupPlanInfo> backupPlanInfoForMountPath(const QString &mountPath, const QString &categoryName) const override;
    void updatePreferredPauseState(bool pause, const QString &backupId) override;
    // None when the daemon is not there or did not answer (logged).
    std::optional<bool> isPlanPaused(const QString &planId) override;
    QString targetMountPath() const override;
    GaugeView *targetSourceGauge() const override;
    GaugeView *targetDestinationGauge() const override;
    bool showsApplyButtons() const override { return true; }

private:
    BaseWindowController &_window;
};

} // namespace hvapp
