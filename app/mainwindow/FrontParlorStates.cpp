// The main window's screen state machine: every screen is entered through doStateChange().

#include "app/mainwindow/FrontParlorController.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/drives/strip/GaugeRegistry.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLFileTally.h"
#include "app/mainwindow/categorytable/DirectoryView.h"
#include "app/restore-browser/HVRestoreController.h"
#include "app/restore-browser/RetrieveScreen.h"
#include "app/settings/DriveInformationText.h"
#include "app/views/ScreenState.h"
#include "app/views/controls/SegmentControl.h"
#include "app/views/controls/TabView.h"
#include "app/views/gauges/GaugeView.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "app/views/sidepanel/GaugeSideDetailView.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"
#include "uikit/HVHelpViewController.h"
#include "uikit/HVStaticMethods.h"

#include <QAbstractButton>
#include <QLabel>
#include <QProgressBar>

namespace hvapp {

namespace {

using platform::ui::CGRect;

// Guidance lines and help flow tags both pass through here, so the tag the help controller
// receives is the string-table entry, not the key itself.
QString stateText(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

// The local shared_ptr keeps the tally alive while isScanning() runs. Having no tally at all
// counts as not scanning.
bool tallyIsScanning()
{
    const std::shared_ptr<TLFileTally> tally = BWCCat_Tolvane::sharedFileTally();
    return tally && tally->isScanning();
}

// One bit per product index: 0x28C is 0x200 + 0x80 + 0x8 + 0x4. Indexes 4 and 8 are in neither
// group, so state 9 in preflightStateChange() sets no flow tag for them.
constexpr std::uint32_t kLabelDisplayGroup = 0x28C; // product indexes 2, 3, 7, 9
constexpr std::uint32_t kNoLabelGroup = 0x63;       // 0, 1, 5, 6

bool inGroup(unsigned productIndex, std::uint32_t group)
{
    // The range test has to come first, because shifting a 32-bit value by 32 or more is
    // undefined. Index 7 gives 0x80, which is in 0x28C; index 4 gives 0x10, which is in neither
    // mask.
    return productIndex <= 9 && ((std::uint32_t(1) << productIndex) & group) != 0;
}

} // namespace

// Turns the remembered selection into the page the software hub opens on. Any value other than 10,
// 2 or 3 falls back to the depth page, so the hub has a page to show whatever was stored.
int FrontParlorController::softwareHubPage(int selectedSoftwareSetting)
{
    switch (selectedSoftwareSetting) {
    case 10: return kFPARLOR_SETTINGS_SCREEN_SYSTEMTHROTTLING;
    case 2: return kFPARLOR_SETTINGS_SCREEN_RESTOREFOLDER;
    case 3: return kFPARLOR_SETTINGS_SCREEN_PREFERENCES;
    default: return kFPARLOR_SETTINGS_SCREEN_DEPTH;
    }
}

int FrontParlorController::driveHubPage(int selectedDeviceSetting, unsigned productIndex)
{
    return DriveSettingsHub::firstPage(selectedDeviceSetting, productIndex);
}

QWidget *FrontParlorController::settingsPageView(SettingsPage page) const
{
    // The enum value is the index, so this list must stay in SettingsPage order; page 4, for
    // example, is fLabelSettingsView. A page inserted in only one of the two would shift every
    // later page to the wrong view. The bounds test below turns a value outside the list into a
    // null pointer instead of an out-of-range read.
    static const char *names[] = {"fSpecDepthView",           "fSpecThrottlingView",       "fSpecFolderView",
                                  "fSpecPreferencesView",     "fLabelSettingsView",        "fSecuritySetSecurityView",
                                  "fSecurityChangeSecurityView", "fSecurityYourDriveIsSecureView", "fRegisterSettingsView",
                                  "fDiagnosticsSettingsView", "fEraseDriveView",           "fHideVCDView",
                                  "fSleepTimerView"};
    const int index = int(page);
    return index >= 0 && index < int(std::size(names)) ? outlet(QString::fromLatin1(names[index])) : nullptr;
}

// Resets the guidance colour and picks the help tag and guidance line for a state. It runs before
// the screen's own handler, so a guidance text set there replaces this one, as enterBackup() does.
void FrontParlorController::preflightStateChange(int state)
{
    setGuidanceTextColor(hvui::HVStaticMethods::gray70Color());
    setHidden(outlet(QStringLiteral("fDiagnosticsProgressLabelTF")), true);
    setHidden(outlet(QStringLiteral("_progBarDiag")), true);

    const bool complete = BWCCat_Tolvane::tallyIsComplete();
    // Null means "leave as it was": a state that sets neither pointer keeps the previous screen's
    // help tag and guidance line.
    const char *flowTag = nullptr;
    const char *guidance = nullptr;
    switch (state) {
    case 0:
        flowTag = "HOME_INFO_URL_FP_HOME";
        guidance = complete ? "HOME_NOTIFICATION_WELCOME" : "HOME_NOTIFICATION_FINDINGFILES";
        break;
    case 1:
        // The tally is tested first, so fileTransferFlag() matters only once it is complete:
        // incomplete gives BCKP1A, complete with the flag set BCKP3A, complete without it BCKP2A.
        flowTag = !complete ? "BACKUP_INFO_URL_FP_BCKP1A" : fileTransferFlag() ? "BACKUP_INFO_URL_FP_BCKP3A" : "BACKUP_INFO_URL_FP_BCKP2A";
        guidance = complete ? "BACKUP_NOTIFICATION_READYTOBACKUP" : "HOME_NOTIFICATION_FINDINGFILES";
        break;
    case 2: flowTag = "RETRIEVE_INFO_URL_FP_RTRV1A"; guidance = "RETRIEVE_NOTIFICATION_SELECTVOLUMETORETRIEVE"; break;
    case 3: flowTag = "SETTINGS_INFO_URL_FP_SETS1A"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDSOFTWARESETTINGS_BASE"; break;
    case 4: flowTag = "SETTINGS_INFO_URL_FP_SETS2A"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDSOFTWARESETTINGS_BASE"; break;
    case 5: flowTag = "SETTINGS_INFO_URL_FP_SETS2B"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDSOFTWARESETTINGS_DEPTH"; break;
    case 6: flowTag = "SETTINGS_INFO_URL_FP_SETS2C"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDSOFTWARESETTINGS_THROTTLING"; break;
    case 7: flowTag = "SETTINGS_INFO_URL_FP_SETS2D"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDSOFTWARESETTINGS_RETRIEVALFOLDER"; break;
    case 8: flowTag = "SETTINGS_INFO_URL_FP_SETS2E"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDSOFTWARESETTINGS_PREFERENCES"; break;
    case 9:
        // The two groups do not cover every index. With index 4 or 8 the flow tag stays null and
        // the help keeps its earlier tag, while the guidance line is still replaced.
        if (inGroup(fProductIndex(), kLabelDisplayGroup))
            flowTag = "SETTINGS_INFO_URL_FP_SETS3A_BETTERBEST";
        else if (inGroup(fProductIndex(), kNoLabelGroup))
            flowTag = "SETTINGS_INFO_URL_FP_SETS3A_GOOD";
        guidance = "GENERIC_NOTIFICATION_ADVANCEDDRIVESETTINGS";
        break;
    case 10: flowTag = "SETTINGS_INFO_URL_FP_SETS4A"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDDRIVESETTINGS_SETLABEL"; break;
    // States 11 and 20 share one tag and text. State 19 has the same guidance but a help tag of
    // its own.
    case 11:
    case 20: flowTag = "SETTINGS_INFO_URL_FP_SETS4B2"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDDRIVESETTINGS_SETSECURITY"; break;
    case 12: flowTag = "SETTINGS_INFO_URL_FP_SETS4C"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDDRIVESETTINGS_REGISTER"; break;
    case 13: flowTag = "SETTINGS_INFO_URL_FP_SETS4D"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDDRIVESETTINGS_DIAGNOSTICS"; break;
    case 14: flowTag = "SETTINGS_INFO_URL_FP_SETS4E"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDDRIVESETTINGS_SLEEPTIMER"; break;
    case 15: flowTag = "SETTINGS_INFO_URL_FP_SETS4F"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDDRIVESETTINGS_ERASE"; break;
    case 19: flowTag = "SETTINGS_INFO_URL_FP_SETS4B3"; guidance = "SETTINGS_NOTIFICATION_ADVANCEDDRIVESETTINGS_SETSECURITY"; break;
    case 25: flowTag = "SETTINGS_INFO_URL_FP_SETS4G"; guidance = "GENERIC_NOTIFICATION_VIRTUALCDSETTINGS"; break;
    default: break; // no flow tag, guidance as it was
    }
    // Without a help controller the tag is dropped and not kept for later; the guidance line is
    // set regardless.
    if (flowTag) {
        if (hvui::HVHelpViewController *help = Util::helpViewController())
            help->setFlowTag(stateText(flowTag));
    }
    if (guidance)
        setGuidanceText(stateText(guidance));
}

// Clears what an earlier settings or home screen may have left visible. doStateChange() calls it
// before any handler, so a handler has to show its own views again: enterHome() brings back
// fHomeLinkView and enterSettingsMain() fGeneralSoftwareSettings.
void FrontParlorController::hideDeviceSettingsComponentViews()
{
    // Relies on SleepTimer being the last enumerator. A page added after it would not be hidden
    // here and would stay over the next screen.
    for (int page = 0; page <= int(SettingsPage::SleepTimer); ++page)
        setHidden(settingsPageView(SettingsPage(page)), true);
    setHidden(outlet(QStringLiteral("fHomeLinkView")), true);
    setHidden(outlet(QStringLiteral("fGeneralSoftwareSettings")), true);
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    setHidden(inventory.scrollLeftButton(), true);
    setHidden(inventory.scrollRightButton(), true);
}

// Runs in a fixed order: fade guard, inventory state, preflight, hiding of the old pages, then one
// handler. Settings pages return early and leave fSelectedScreen alone; the other states share a
// cleanup before their enter method shows what they need.
void FrontParlorController::doStateChange(int state)
{
    // A settings page asked for while a page fades in is ignored whole: nothing is hidden first,
    // so the page being brought in stays on the screen.
    if (_fDoAnimDraw && (screenStateInMask(state, kDeviceSettingsStatesMask) || screenStateInMask(state, kSoftwareSettingsStatesMask)))
        return;
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    // Set for settings pages too, so the inventory's state can differ from fSelectedScreen, which
    // changes only further down.
    inventory.setFDelegateState(state);
    // The size is read once and handed to the enter methods, which place the strip relative to H.
    const double W = _fTabView->width();
    const double H = _fTabView->height();
    preflightStateChange(state);
    hideDeviceSettingsComponentViews();

    // Settings pages: their handler, and the hub or first page stays the selected screen.
    if (screenStateInMask(state, kDeviceSettingsStatesMask)) {
        doHardwareSettings(state);
        return;
    }
    // The fade guard at the top names only the device and software masks. A password state outside
    // both of them is therefore still carried out while a page fades in.
    if (screenStateInMask(state, kPasswordSettingsStatesMask)) {
        doPasswordSettings(state);
        return;
    }
    if (screenStateInMask(state, kSoftwareSettingsStatesMask)) {
        doSoftwareSettings(state);
        return;
    }

    // The common part of every other state.
    fSelectedScreen = state;
    // Both are switched off for every common state. enterBackup() turns the grouping highlight on
    // again for its advanced view, which works only because this cleanup runs before the switch.
    _fTabView->setDrawVerticalRule(false);
    _fTabView->setDrawGroupingHighlight(false);
    // The restore view is hidden only while it sits in this tab view. The retrieve state passes
    // through here as well and calls showRetrieveScreen() afterwards.
    if (QWidget *view = HVRestoreController::instance().view(); view && view->parentWidget() == _fTabView)
        view->hide();
    // The inventory's debug window is not built (detailController() is always null).
    setHidden(_fReselectDestinationButton, true);
    setHidden(_fSelectDestinationButton, true);
    // Hidden for all common states; enterBackup() shows it again.
    setHidden(_lastViewUpdate, true);
    // Gauges are told the new state before the enter method runs, so they already hold it when
    // that method calls updateView().
    for (const auto &items : {inventory.arrayOfSourceItems(), inventory.arrayOfDestinationItems()})
        for (EcoSystemItemController *item : items)
            if (item)
                item->setUILocationIDOfAllGauges(state);
    // The strip's source gauges are a separate list from the inventory items above, and only the
    // first of them receives the state.
    if (EcoSystemView *strip = inventory.fEcoSystemView()) {
        const QList<GaugeView *> gauges = strip->fSourceGaugeArray();
        if (!gauges.isEmpty() && gauges.first())
            gauges.first()->setUILocationID(state);
    }

    switch (state) {
    case kFPARLOR_HOME_SCREEN: enterHome(W, H); break;
    case kFPARLOR_BACKUP_SCREEN: enterBackup(W, H); break;
    case kFPARLOR_RESTORE_SCREEN: enterRetrieve(W, H); break;
    case kFPARLOR_SETTINGS_SCREEN_MAIN: enterSettingsMain(W, H); break;
    case kFPARLOR_SETTINGS_SCREEN_ADVANCED: enterSoftwareHub(W, H); break;
    case kFPARLOR_SETTINGS_SCREEN_ADVANCED_DEVICE: enterDriveHub(W, H); break;
    // A state in no mask and without a case gets the cleanup only: it becomes the selected screen,
    // but no view is shown for it.
    default: break;
    }
}

// Callers pass either H - 632 with height 550 and gauges, or H - 222 with height 140 and none. In
// both, y + height is H - 82, so that edge stays put when the strip changes size. With H = 700, y
// is 68 or 478 and the edge is at 618.
void FrontParlorController::layOutStrip(double y, double height, bool gauges)
{
    EcoSystemView *strip = EcoSystemController::sharedEcoSystemController().fEcoSystemView();
    if (!strip)
        return;
    platform::ui::YUpGeometry::setFrame(strip, CGRect(0, y, _fTabView->width(), height));
    strip->setFDrawGauges(gauges);
}

// Differs from hideAllProgressViewOnly() only in the capitals of the two methods it calls. Those
// are distinct methods, so a slip in case still compiles but takes the other path.
void FrontParlorController::hideAllProgressRecorded(std::initializer_list<int> slotNumbers)
{
    for (int slot : slotNumbers) {
        hideProgTextForState(slot);
        hideProgBarForState(slot);
    }
}

void FrontParlorController::hideAllProgressViewOnly(std::initializer_list<int> slotNumbers)
{
    for (int slot : slotNumbers) {
        hideprogtextforstate(slot);
        hideprogbarforstate(slot);
    }
}

// Slots 0, 3 and 1 are always cleared. Slot 2 is left to the scan test, so its bar is not hidden
// and shown again while a scan is running.
void FrontParlorController::showTallyProgress()
{
    hideAllProgressRecorded({0, 3, 1});
    showGuidanceText();
    // The qualified name calls the base class version directly, bypassing any version in a derived
    // class.
    if (tallyIsScanning())
        BaseWindowController::showProgBarForState(2, true);
    else
        hideProgBarForState(2);
}

void FrontParlorController::enterHome(double, double H)
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    for (GaugeSideDetailController *panel : {_sourceDetail, _destDetail})
        if (panel)
            setHidden(panel->gaugeDetailSideView(), true);
    // The full-height strip with gauges, the same frame that enterBackup() uses.
    layOutStrip(H - 632, 550, true);
    showTallyProgress();
    for (QWidget *widget : {static_cast<QWidget *>(fDirectoryView), static_cast<QWidget *>(fApplyBackupButton),
                            static_cast<QWidget *>(fRevertBackupButton), static_cast<QWidget *>(_fAdvancedDisclosure),
                            static_cast<QWidget *>(_fAdvancedDisclosureLabel), outlet(QStringLiteral("fDeviceSettingsView")),
                            outlet(QStringLiteral("fAdvancedSystemSettingsView"))})
        setHidden(widget, true);
    // Has to be shown here, because hideDeviceSettingsComponentViews() has just hidden it.
    setHidden(outlet(QStringLiteral("fHomeLinkView")), false);
    for (QWidget *widget : {outlet(QStringLiteral("fBackToMainSettingsButton")), static_cast<QWidget *>(_backupVolumeCB),
                            static_cast<QWidget *>(fBackupPauseSegmentControl), static_cast<QWidget *>(_refreshViewButton)})
        setHidden(widget, true);
    setHidden(outlet(QStringLiteral("fGeneralSoftwareSettings")), true);
    inventory.updateView();
    // A null and an empty drive dictionary are treated alike: the boot volume's gauge is then
    // updated directly, after the general updateView().
    if (const DeviceDictionaryPtr drives = inventory.fKvDeviceDict(); !drives || drives->isEmpty()) {
        if (GaugeView *boot = sharedDictOfSourceGaugeViews().gauge(QStringLiteral("bootDevice"), QStringLiteral("/")))
            boot->updateGauge();
    }
}

// Shows the backup controls first, then corrects them for the kind of source and for the advanced
// view. The order matters, since the later blocks override visibility and guidance set earlier.
void FrontParlorController::enterBackup(double, double H)
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    showTallyProgress();
    setHidden(_lastViewUpdate, false);
    for (QWidget *widget : {outlet(QStringLiteral("fDeviceSettingsView")), outlet(QStringLiteral("fAdvancedSystemSettingsView")),
                            outlet(QStringLiteral("fBackToMainSettingsButton")), outlet(QStringLiteral("fGeneralSoftwareSettings"))})
        setHidden(widget, true);
    for (QWidget *widget : {static_cast<QWidget *>(_fAdvancedDisclosure), static_cast<QWidget *>(_fAdvancedDisclosureLabel),
                            static_cast<QWidget *>(_backupVolumeCB), static_cast<QWidget *>(fBackupPauseSegmentControl),
                            static_cast<QWidget *>(_refreshViewButton)})
        setHidden(widget, false);
    // Without a source record the name is empty, which clears the text left from an earlier
    // source.
    const DriveRecordPtr source = inventory.fSourceVolumeDict();
    const QString sourceName = source ? source->string(RecordKey::volume()) : QString();
    if (_backupVolumeCB)
        _backupVolumeCB->setText(sourceName);
    const QStringList location = selectBackupLocation();
    // The mount path and first path part are set as a pair. With fewer than two entries the engine
    // keeps both earlier values.
    if (location.size() >= 2) {
        engine().setFMountPath(location.at(0));
        engine().setFPathPart1(location.at(1));
    }
    // Read once, before toggleAdvancedBackup() can run, so both branches work from the state in
    // which the screen was entered.
    const bool disclosureOn = _fAdvancedDisclosure && _fAdvancedDisclosure->isChecked();
    // For a boot volume backup the apply and revert buttons follow the disclosure control, and the
    // volume name control shown above is hidden again.
    if (inventory.bootVolumeBackup()) {
        setHidden(fApplyBackupButton, !disclosureOn);
        setHidden(fRevertBackupButton, !disclosureOn);
        setHidden(_backupVolumeCB, true);
    } else {
        // The advanced view of another source closes (the disclosure control stays as it is).
        if (disclosureOn)
            toggleAdvancedBackup();
        setHidden(_backupVolumeCB, false);
        if (_backupVolumeCB)
            _backupVolumeCB->setText(sourceName);
    }
    const bool complete = BWCCat_Tolvane::tallyIsComplete();
    // Tested only after the possible toggleAdvancedBackup() call, so the view matches the mode
    // that is left. Either branch replaces the guidance from preflightStateChange().
    if (fInAdvancedState) {
        setGuidanceText(stateText(complete ? "BACKUP_NOTIFICATION_SELECTCONTENTTOBACKUP" : "HOME_NOTIFICATION_FINDINGFILES"));
        if (fDirectoryView) {
            fDirectoryView->updateDirectoryViewTallyValues();
            fDirectoryView->syncTableWithPreferredPauseState();
        }
        _fTabView->setDrawGroupingHighlight(true);
        setHidden(fDirectoryView, false);
        // Overrides the state doStateChange() gave the inventory; fSelectedScreen still says
        // backup.
        inventory.setFDelegateState(kFPARLOR_BACKUP_ADVANCED_SCREEN);
    } else {
        setGuidanceText(stateText(complete ? "BACKUP_NOTIFICATION_READYTOBACKUP" : "HOME_NOTIFICATION_FINDINGFILES"));
        _fTabView->setDrawGroupingHighlight(false);
        setHidden(fDirectoryView, true);
    }
    if (fBackupPauseSegmentControl) {
        // The two segments always get opposite states. With a connected unpaused plan, segment 0
        // is normal and segment 1 pressed; with none, segment 0 is pressed and segment 1 normal.
        const bool running = engine().aConnectedUnpausedTargetPlanExists();
        fBackupPauseSegmentControl->setState(running ? SegmentControl::kStateNormal : SegmentControl::kStatePressed, 0);
        fBackupPauseSegmentControl->setState(running ? SegmentControl::kStatePressed : SegmentControl::kStateNormal, 1);
    }
    layOutStrip(H - 632, 550, true);
    inventory.updateView();
    // The side panels are realigned once the strip has its frame for this screen, and are made
    // visible last.
    if (_destDetail)
        _destDetail->reAlignView();
    if (_sourceDetail)
        _sourceDetail->reAlignView();
    if (EcoSystemView *strip = inventory.fEcoSystemView())
        strip->setFDrawGauges(true);
    for (GaugeSideDetailController *panel : {_sourceDetail, _destDetail})
        if (panel)
            setHidden(panel->gaugeDetailSideView(), false);
}

void FrontParlorController::enterRetrieve(double, double H)
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    // Slot 3 is not in this list, unlike in the settings screens, which clear all four.
    hideAllProgressRecorded({2, 0, 1});
    for (QWidget *widget : {static_cast<QWidget *>(fBackupPauseSegmentControl), static_cast<QWidget *>(_refreshViewButton),
                            outlet(QStringLiteral("fDeviceSettingsView")), outlet(QStringLiteral("fAdvancedSystemSettingsView")),
                            outlet(QStringLiteral("fBackToMainSettingsButton")), outlet(QStringLiteral("fGeneralSoftwareSettings")),
                            static_cast<QWidget *>(fDirectoryView), static_cast<QWidget *>(fApplyBackupButton),
                            static_cast<QWidget *>(fRevertBackupButton), static_cast<QWidget *>(_fAdvancedDisclosure),
                            static_cast<QWidget *>(_fAdvancedDisclosureLabel), static_cast<QWidget *>(_backupVolumeCB)})
        setHidden(widget, true);
    for (GaugeSideDetailController *panel : {_sourceDetail, _destDetail})
        if (panel)
            setHidden(panel->gaugeDetailSideView(), true);
    layOutStrip(H - 222, 140, false);
    inventory.updateView();
    // The plans are asked for when the callable runs, not here. It captures this, so it must not
    // be called after the controller is gone.
    showRetrieveScreen(HVRestoreController::instance(), [this] { return engine().pathOfConnectedPlans(); });
}

void FrontParlorController::enterSettingsMain(double, double H)
{
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    setHidden(outlet(QStringLiteral("fAdvancedSystemSettingsView")), true);
    setHidden(outlet(QStringLiteral("fDeviceSettingsView")), true);
    // Uses the view-only variant, where home, backup and retrieve use the recorded one.
    hideAllProgressViewOnly({2, 0, 3, 1});
    for (GaugeSideDetailController *panel : {_sourceDetail, _destDetail})
        if (panel)
            setHidden(panel->gaugeDetailSideView(), true);
    for (QWidget *widget : {static_cast<QWidget *>(fApplyBackupButton), static_cast<QWidget *>(fRevertBackupButton),
                            static_cast<QWidget *>(_fAdvancedDisclosure), static_cast<QWidget *>(_fAdvancedDisclosureLabel),
                            static_cast<QWidget *>(fBackupPauseSegmentControl), static_cast<QWidget *>(fDirectoryView),
                            static_cast<QWidget *>(_refreshViewButton), outlet(QStringLiteral("fBackToMainSettingsButton")),
                            static_cast<QWidget *>(_backupVolumeCB)})
        setHidden(widget, true);
    setHidden(outlet(QStringLiteral("fGeneralSoftwareSettings")), false);
    layOutStrip(H - 222, 140, false);
    inventory.updateView();
    pickDiskImage();
    // Without a target drive the label keeps its previous text. Plain text format stops Qt from
    // reading markup characters in the drive's details as rich text.
    if (const DriveRecordPtr target = inventory.fTargetVolumeDict(); target && fDiskInfoTextField) {
        fDiskInfoTextField->setTextFormat(Qt::PlainText);
        fDiskInfoTextField->setText(driveInformationText(*target));
    }
    if (auto *advanced = outlet<hvui::GradButton>(QStringLiteral("fAdvancedDeviceSettingsButton"))) {
        // The button is enabled only while the saved device is still mounted. This is evaluated on
        // entry, so a later unmount does not reach it through this method.
        advanced->setFDisabledFlag(!inventory.savedButtonDeviceStillMounted());
        advanced->update();
    }
    _fTabView->update();
}

// The strip over a hub, the panels and the general settings view gone, the back button and the
// hub's column shown.
void FrontParlorController::enterHub(double H, const QString &column)
{
    // Shared by both hubs. The column is passed by outlet name, and the caller opens a page in it
    // afterwards.
    layOutStrip(H - 222, 140, false);
    hideAllProgressViewOnly({2, 0, 3, 1});
    for (GaugeSideDetailController *panel : {_sourceDetail, _destDetail})
        if (panel)
            setHidden(panel->gaugeDetailSideView(), true);
    setHidden(outlet(QStringLiteral("fGeneralSoftwareSettings")), true);
    setHidden(outlet(QStringLiteral("fBackToMainSettingsButton")), false);
    setHidden(outlet(column), false);
}

void FrontParlorController::enterSoftwareHub(double, double H)
{
    enterHub(H, QStringLiteral("fAdvancedSystemSettingsView"));
    // Calls the page handler directly instead of doStateChange(), so the fade guard is not
    // consulted and fSelectedScreen stays on the hub.
    doSoftwareSettings(softwareHubPage(sharedSelectedSoftwareSetting()));
}

void FrontParlorController::enterDriveHub(double, double H)
{
    enterHub(H, QStringLiteral("fDeviceSettingsView"));
    // Same path as the software hub, but the first page depends on the product index as well as on
    // the remembered selection.
    doHardwareSettings(driveHubPage(sharedSelectedDeviceSetting(), fProductIndex()));
}

} // namespace hvapp
