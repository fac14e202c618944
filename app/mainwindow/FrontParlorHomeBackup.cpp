// The Home and Backup screens in use: the start/pause control, the advanced view, the end of the
// file tally, the drive inventory's callbacks and the plan-state debug click.

#include "app/mainwindow/FrontParlorController.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/mainwindow/FrontParlorTableOwner.h"
#include "app/mainwindow/FrontParlorView.h"
#include "app/mainwindow/categorytable/DirectoryView.h"
#include "app/views/ScreenState.h"
#include "app/views/controls/SegmentControl.h"
#include "app/views/controls/TabView.h"
#include "app/views/gauges/GaugeView.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "app/views/sidepanel/GaugeSideDetailView.h"
#include "engine/model/base/TLException.h"
#include "platform/core/Logger.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace hvapp {

namespace {

using platform::ui::CGRect;
using platform::ui::YUpGeometry;

// Turns what happens on the Home and Backup tabs (clicks, the end of the file tally, callbacks
// from the drive inventory) into engine calls followed by changes to guidance, gauges, buttons and
// visibility. wireHomeAndBackupControls() connects the controls once their outlets are set; a
// control that is null at that moment stays unconnected. fInAdvancedState says whether the
// category table is open, and toggleAdvancedBackup() flips it and then brings table, gauges and
// inventory in line. When drives vanish, the inventory's callbacks post the change of tab to the
// event loop, so it runs after the rebuild that reported it.
QString text(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

// In milliseconds, as QTimer counts: 60000 / 1000 = 60 s between two writes.
constexpr int kPlanStateDebugInterval = 60000;

// A callback of the inventory, the tally or a control: a daemon that went away ends its daemon
// work with a log line, and the window stays as it is.
template <typename F>
void guarded(const char *what, F &&body)
{
    // A throw skips the rest of the body but not the caller's next statements, so put steps that
    // must run regardless after the guarded() call. Exceptions of other types pass through.
    try {
        body();
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("<FrontParlorController> %1> %2").arg(QLatin1StringView(what), exception.reason()));
    }
}

// The flag means disabled, so callers holding a "mounted" value pass its negation. A null button
// is accepted because outlet() may find none, and update() only schedules the repaint.
void redisplay(hvui::GradButton *button, bool disabled)
{
    if (!button)
        return;
    button->setFDisabledFlag(disabled);
    button->update();
}

} // namespace

void FrontParlorController::wireHomeAndBackupControls()
{
    if (fDirectoryView) {
        // The window owns the table's controller; the view is handed a bare pointer, so the owner
        // has to exist before setController().
        _tableOwner = std::make_unique<FrontParlorTableOwner>(*this);
        fDirectoryView->setController(_tableOwner.get());
    }
    if (_fAdvancedDisclosure) {
        // The button's checked state is dropped here: open or closed is decided by
        // fInAdvancedState alone.
        connect(_fAdvancedDisclosure, &QAbstractButton::clicked, this, [this] { toggleAdvancedBackup(); });
        placeDisclosureAtRest();
    }
    // The action strings are the names of the invokable methods applyBackup and applyRevert.
    // Rename one and its string has to follow, since the compiler doesn't compare them.
    for (auto [button, action] : {std::pair{fApplyBackupButton, "applyBackup"}, std::pair{fRevertBackupButton, "applyRevert"}})
        if (button && button->cell()) {
            button->cell()->setTarget(this);
            button->cell()->setAction(action);
        }
    // The modifiers are read while the click is handled and passed on; debugStateOfPlans() doesn't
    // ask the keyboard itself.
    if (auto *hidden = outlet<QPushButton>(QStringLiteral("hiddenStateOfPlansButton")))
        connect(hidden, &QPushButton::clicked, this, [this] { debugStateOfPlans(QGuiApplication::keyboardModifiers()); });
}

// The disclosure control and its label beside it.
void FrontParlorController::placeDisclosureAtRest()
{
    if (!_fAdvancedDisclosure)
        return;
    const CGRect frame = YUpGeometry::frameOf(_fAdvancedDisclosure);
    // Only the origin moves; the size is the one the control already has.
    YUpGeometry::setFrame(_fAdvancedDisclosure, CGRect(kDisclosureRestX, kDisclosureRestY, frame.size.width, frame.size.height));
    if (_fAdvancedDisclosureLabel) {
        const CGRect label = YUpGeometry::frameOf(_fAdvancedDisclosureLabel);
        // The label starts 4 points right of the control on the same y. With a control 20 wide, x
        // is 261 + 20 + 4 = 285 and y is 476.
        YUpGeometry::setFrame(_fAdvancedDisclosureLabel,
                              CGRect(kDisclosureRestX + frame.size.width + 4, kDisclosureRestY, label.size.width, label.size.height));
    }
}

void FrontParlorController::segmentControlDidChangeSelection(SegmentControl *control, int index)
{
    if (control != fBackupPauseSegmentControl)
        return;
    // Pause always pauses the target's plans (only the stop question depends on the drive's room);
    // Run applies each plan's preference, making the plan set first when there is none.
    if (index == 0)
        engine().pausePlansRegardlessOfPreferredState();
    else if (index == 1)
        engine().applyPreferredPauseStateToPlans();
}

// Tells the gauges which screen they are on: those of every source and destination item, then the
// first gauge of the strip's source array, which is reached through the strip and not through an
// item.
void FrontParlorController::setAdvancedGaugeLocation(int location)
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    for (const auto &items : {inventory.arrayOfSourceItems(), inventory.arrayOfDestinationItems()})
        for (EcoSystemItemController *item : items)
            if (item)
                item->setUILocationIDOfAllGauges(location);
    if (EcoSystemView *strip = inventory.fEcoSystemView()) {
        const QList<GaugeView *> gauges = strip->fSourceGaugeArray();
        if (!gauges.isEmpty() && gauges.first())
            gauges.first()->setUILocationID(location);
    }
}

void FrontParlorController::toggleAdvancedBackup(QObject *)
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    const bool complete = BWCCat_Tolvane::tallyIsComplete();
    // Flipped before anything else, so the branches below act on the new state: false becomes true
    // and the opening branch runs.
    fInAdvancedState = !fInAdvancedState;
    // The side panel is hidden while things move and comes back at the end, after reAlignView()
    // has placed it.
    if (_destDetail)
        setHidden(_destDetail->gaugeDetailSideView(), true);
    setHidden(fDirectoryView, true);

    if (fInAdvancedState) {
        // Before the tally's end the guidance stays (it tells that files are being found).
        if (complete)
            setGuidanceText(text("BACKUP_NOTIFICATION_SELECTCONTENTTOBACKUP"));
        setAdvancedGaugeLocation(kFPARLOR_BACKUP_ADVANCED_SCREEN);
        _fTabView->setDrawGroupingHighlight(true);
        _fTabView->update();
        setHidden(fDirectoryView, false);
        if (fDirectoryView)
            fDirectoryView->updateDirectoryViewTallyValues();
        setHidden(fApplyBackupButton, false);
        setHidden(fRevertBackupButton, false);
        // A dirty table is left as it stands, so reopening the view doesn't overwrite its
        // selection. A clean one is filled afresh: everything selected when the target has no
        // connected plan, otherwise the rows follow the plans' preferred pause state. If the
        // engine throws here, the view still opens.
        if (fDirectoryView && !fDirectoryView->isDirty()) {
            guarded("toggleAdvancedBackup", [this] {
                if (!engine().aConnectedTargetPlanExists())
                    fDirectoryView->selectAllPlans();
                else
                    fDirectoryView->syncTableWithPreferredPauseState();
            });
        }
        // The state is set before updateView() so that the update already runs with the new
        // screen. The closing branch keeps the same order.
        inventory.setFDelegateState(kFPARLOR_BACKUP_ADVANCED_SCREEN);
        inventory.updateView();
        // Comes after the table has been filled, as does the gauge sync below, so both follow the
        // selection just made.
        engine().syncApplyBackupButton();
        if (fDirectoryView)
            fDirectoryView->syncDestinationGaugeElementsWithTableState();
    } else {
        // Closing undoes the opening: gauge location, guidance, buttons, highlight and inventory
        // state go back to the plain Backup screen. The table's selection isn't touched.
        setAdvancedGaugeLocation(kFPARLOR_BACKUP_SCREEN);
        if (complete)
            setGuidanceText(text("BACKUP_NOTIFICATION_READYTOBACKUP"));
        setHidden(fApplyBackupButton, true);
        setHidden(fRevertBackupButton, true);
        setHidden(fDirectoryView, true);
        _fTabView->setDrawGroupingHighlight(false);
        _fTabView->update();
        placeDisclosureAtRest();
        inventory.setFDelegateState(kFPARLOR_BACKUP_SCREEN);
        inventory.updateView();
    }
    if (BWCCat_Tolvane::usingTiger())
        resetGaugeTrackingRects();
    if (_destDetail) {
        _destDetail->reAlignView();
        setHidden(_destDetail->gaugeDetailSideView(), false);
    }
}

void FrontParlorController::applyBackup(QObject *) { guarded("applyBackup", [this] { engine().applyBackup(); }); }

void FrontParlorController::applyRevert(QObject *) { guarded("applyRevert", [this] { engine().applyRevert(); }); }

void FrontParlorController::finishTally()
{
    BaseWindowController::finishTally();
    tallyDidFinish();
}

void FrontParlorController::tallyDidFinish()
{
    switch (fSelectedTab()) {
    case 0: setGuidanceText(text("HOME_NOTIFICATION_WELCOME")); break;
    case 1: {
        setGuidanceText(text("BACKUP_NOTIFICATION_READYTOBACKUP"));
        if (fDirectoryView)
            fDirectoryView->syncDestinationGaugeElementsWithTableState();
        // The log line carries the name finishTally, not this method's. If the gauge reset throws,
        // the backup state isn't synced, yet the help tag and the inventory update below still
        // follow.
        guarded("finishTally", [this] {
            engine().resetSourceGaugesToTallyValues();
            engine().syncCurrentBackupState();
        });
        // The tag changes only once the tally is complete: the 3A key with the file transfer flag
        // set, the 2A key without it.
        if (BWCCat_Tolvane::tallyIsComplete())
            setHelpFlowTag(text(fileTransferFlag() ? "BACKUP_INFO_URL_FP_BCKP3A" : "BACKUP_INFO_URL_FP_BCKP2A"));
        EcoSystemController::sharedEcoSystemController().updateView();
        break;
    }
    default: break; // Retrieve and Settings: the engine client's work only
    }
}

void FrontParlorController::ecoSystemUpdate(QObject *)
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    guarded("ecoSystemUpdate", [this] {
        engine().resetSourceGaugesToTallyValues();
        engine().updateGaugesFromBackupPlan();
    });
    // Outside the guard, so lock marks and tab buttons are refreshed even when the engine's gauge
    // update failed.
    updateGaugeLockState();
    auto *advancedDevice = outlet<hvui::GradButton>(QStringLiteral("fAdvancedDeviceSettingsButton"));
    // A null dictionary and an empty one count alike as no drives; that branch leaves Home and
    // Settings as they are.
    if (const DeviceDictionaryPtr drives = inventory.fKvDeviceDict(); drives && !drives->isEmpty()) {
        const bool mounted = inventory.savedButtonVolumeStillMounted();
        redisplay(fBackupTabButton(), !mounted);
        redisplay(fRetrieveTabButton(), !mounted);
        redisplay(advancedDevice, false);
        redisplay(fHomeTabButton(), false);
        redisplay(fSettingsTabButton(), false);
    } else {
        redisplay(fBackupTabButton(), true);
        redisplay(fRetrieveTabButton(), true);
        redisplay(advancedDevice, true);
    }
    if (_fFrontParlorView)
        _fFrontParlorView->update();

    // The chosen drive's volume went while a screen of it is shown (the rebuild after an unmount
    // forgets the chosen item): once the strip's rebuild that told it is over, and when it still
    // holds, the window goes to Settings.
    const auto volumeGone = [this] {
        if (fSelectedTab() != 1 && fSelectedTab() != 2)
            return false;
        // Asked anew on each call, because this check runs a second time from the timer, when the
        // inventory may have changed.
        const EcoSystemController &now = EcoSystemController::sharedEcoSystemController();
        if (now.savedButtonVolumeStillMounted())
            return false;
        // Without a chosen item (a rebuild after a mount notice forgets it) the target's volume tells.
        const DriveRecordPtr target = now.fTargetVolumeDict();
        const DeviceDictionaryPtr drives = now.fKvDeviceDict();
        const QString name = target ? target->string(RecordKey::volume()) : QString();
        // No target, or one without a volume name, counts as gone. With a name, the volume is gone
        // when no drive in the dictionary has a partition of that name.
        return name.isEmpty() || !drives || !drives->partitionDictFromVolumeName(name);
    };
    if (volumeGone()) {
        // The second check drops the move if the volume is back or another tab was chosen in the
        // meantime. The lambda holds its own copy of volumeGone, and a window destroyed first
        // cancels the call.
        QTimer::singleShot(0, this, [this, volumeGone] {
            if (volumeGone())
                savedVolumeWasUnmounted();
        });
    }
}

void FrontParlorController::zeroDestinationDrives(QObject *)
{
    KLOG_INFO(QStringLiteral("got to FP zeroDestinationDrives"));
    // The inventory tells it in the middle of its rebuild; Home's own rebuild follows that one.
    QTimer::singleShot(0, this, [this] {
        // layOutSelectedTab() skips the checks of selectTab(). The same constant serves as tab
        // index and as state for doStateChange(), so both numberings must agree on it.
        layOutSelectedTab(kFPARLOR_HOME_SCREEN);
        redisplay(fBackupTabButton(), true);
        redisplay(fRetrieveTabButton(), true);
        doStateChange(kFPARLOR_HOME_SCREEN);
    });
}

void FrontParlorController::savedVolumeWasUnmounted(QObject *)
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    redisplay(outlet<hvui::GradButton>(QStringLiteral("fAdvancedDeviceSettingsButton")), !inventory.savedButtonVolumeStillMounted());
    // Settings is reached the same way as Home in zeroDestinationDrives(), but at once:
    // ecoSystemUpdate() has already waited for the next turn of the event loop. Another caller in
    // the middle of a rebuild would have to defer it too.
    layOutSelectedTab(kFPARLOR_SETTINGS_SCREEN_MAIN);
    redisplay(fBackupTabButton(), true);
    redisplay(fRetrieveTabButton(), true);
    doStateChange(kFPARLOR_SETTINGS_SCREEN_MAIN);
}

void FrontParlorController::debugStateOfPlans(Qt::KeyboardModifiers modifiers)
{
    // Without Shift the click does nothing, not even the sound.
    if (!(modifiers & Qt::ShiftModifier))
        return;
    // One timer for the window's life, however often it is asked for; it goes with the window.
    if (!_planStateDebugTimer) {
        _planStateDebugTimer = new QTimer(this);
        _planStateDebugTimer->setInterval(kPlanStateDebugInterval);
        connect(_planStateDebugTimer, &QTimer::timeout, this,
                [this] { guarded("debugStateOfPlans", [this] { engine().planStatesOfTargetVolumeDebug(); }); });
        // The first write comes one full interval after this click, not with it.
        _planStateDebugTimer->start();
    }
    // Outside the block above, so each Shift click is answered by the sound, also when the timer
    // is already running.
    platform::ui::SystemSound::play(QStringLiteral("Glass"));
}

} // namespace hvapp
