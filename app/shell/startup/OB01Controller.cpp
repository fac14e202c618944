/*
 * Builds the first-run backup screen and runs it from loading until it hands over to the main
 * window or the settings. make() constructs the window from a registered builder, awakeFromNib()
 * wires the named outlets, and doStateChange() then moves the screen between finding files and
 * ready. The drive inventory and its strip are shared with other screens, so this one has to
 * become the inventory's delegate and place the strip again whenever it returns. Continuing may
 * wait on a timer for the running tally, and both ways out end in handOver(). Engine calls mostly
 * run inside guarded(), which logs a TLException and carries on.
 */
#include "app/shell/startup/OB01Controller.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/strip/EcoSystemItemController.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/TLFileTally.h"
#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "app/mainwindow/FrontParlorTableOwner.h"
#include "app/mainwindow/categorytable/DirectoryView.h"
#include "app/shell/startup/MeridelController.h"
#include "app/shell/startup/OB01View.h"
#include "app/views/ScreenState.h"
#include "app/views/ViewsHooks.h"
#include "app/views/gauges/GaugeView.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "app/views/windows/WindowLoading.h"
#include "engine/model/base/TLException.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/Logger.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/FramelessWindowPopup.h"
#include "uikit/GradButton.h"
#include "uikit/GradientButtonCell.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVStaticMethods.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace hvapp {

using hvui::HVStaticMethods;
using platform::ui::CGRect;
using platform::ui::YUpGeometry;

namespace {

// These three hooks are shared by all instances and keep their value until replaced, so a test
// that sets one has to put it back.
std::function<bool()> g_tallyScanning;
int g_tallyPollMs = 0;
TLDaemonNotificationsDispatcher *g_dispatcher = nullptr;

QString text(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

// A set hook answers alone and the real tally is then not asked. Without a hook, a missing tally
// counts as not scanning, so continueToHome() does not wait for it.
bool sharedTallyScans()
{
    if (g_tallyScanning)
        return g_tallyScanning();
    const std::shared_ptr<TLFileTally> tally = BWCCat_Tolvane::sharedFileTally();
    return tally && tally->isScanning();
}

// The screen's own window height; the strip is 550 high, 632 below the top.
constexpr int kHeight = 700;
// Bottom-up coordinates of the disclosure, used both when the form is built and when the advanced
// view closes. In the 700 high window a 16 high box at 476 has its top edge 700 - 476 - 16 = 208
// below the top.
constexpr double kDisclosureX = 261;
constexpr double kDisclosureY = 476;

// Runs the body and logs a TLException under the given name. Other exception types pass through,
// and whatever the body had not yet done when it threw stays undone.
template <typename F>
void guarded(const char *what, F &&body)
{
    try {
        body();
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("<OB01Controller> %1> %2").arg(QLatin1StringView(what), exception.reason()));
    }
}

void setTextColor(QLabel *label, const QColor &color)
{
    // The palette is copied, changed and set back, so the label keeps its other colours.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// Takes a null widget, because outlets and side panel views may be absent.
void setHiddenWidget(QWidget *widget, bool hidden)
{
    if (widget)
        widget->setVisible(!hidden);
}

// Creates the widgets with their parents, frames and outlet names only. Texts, actions and fonts
// follow in awakeFromNib(), which finds the widgets by the same names, so a name changed here has
// to change there too.
void buildOB01(OB01Controller &owner)
{
    auto *window = new hvui::HVFramelessWindow(QRect(0, 0, OB01Controller::kSimpleWidth, kHeight));
    window->setObjectName(QStringLiteral("OB01"));
    window->setWindowTitle(QStringLiteral("HV Kestrove"));
    const auto add = [&](const char *name, QWidget *widget, QWidget *parent, const CGRect &frame) {
        // The parent comes before the frame, since a bottom-up frame is measured within the
        // parent. The widget is returned so that a caller can chain hide() on it, which keeps it
        // hidden when the window is shown.
        widget->setParent(parent);
        YUpGeometry::setFrame(widget, frame);
        owner.addOutlet(QString::fromLatin1(name), widget);
        return widget;
    };
    auto *content = new OB01View(window);
    // As wide as the window: the advanced view widens both (its table and buttons lie beyond the
    // simple view's width, hidden there).
    add("fOB01View", content, window, CGRect(0, 0, OB01Controller::kSimpleWidth, kHeight));
    // The heading row, above the strip (which runs from 82 to 632 below the top).
    add("fHeadingTextField", new QLabel, content, CGRect(37, 644, 350, 30));
    // Bottom-up 646 with a height of 30 puts the button from 24 to 54 below the top, clear of the
    // strip that begins at 82.
    add("_refreshViewButton", new hvui::GradButton, content, CGRect(400, 646, 160, 30));
    add("fInfoButton", new hvui::GradButton, content, CGRect(575, 642, 36, 36));
    for (const char *name : {"_progTextBackup", "_progTextHome"})
        add(name, new QLabel, content, CGRect(37, 626, 350, 14))->hide();
    for (const char *name : {"_progBarBackup", "_progBarHome"}) {
        auto *bar = new QProgressBar;
        bar->setTextVisible(false);
        add(name, bar, content, CGRect(400, 630, 160, 10))->hide();
    }
    add("fAdvancedDisclosure", new QCheckBox, content, CGRect(kDisclosureX, kDisclosureY, 16, 16));
    add("fAdvancedDisclosureLabel", new QLabel, content, CGRect(kDisclosureX + 20, kDisclosureY, 160, 16));
    // Between the two gauges of the advanced view's strip, inside the grouping highlight.
    add("fDirectoryView", new DirectoryView, content, CGRect(252, 150, 362, 310));
    add("fApplyBackupButton", new hvui::GradButton, content, CGRect(272, 110, 150, 30));
    add("fRevertBackupButton", new hvui::GradButton, content, CGRect(444, 110, 150, 30));
    // Under the strip: the guidance, then the buttons row with the start/pause control.
    add("_guidanceText", new QLabel, content, CGRect(17, 62, 590, 17));
    add("fBackButton", new hvui::GradButton, content, CGRect(17, 12, 180, 36));
    add("fBackupPauseSegmentControl", new SegmentControl(QRect(0, 0, 180, 29), 2), content, CGRect(222, 15, 180, 29));
    add("fStartBackupButton", new hvui::GradButton, content, CGRect(428, 12, 180, 36));
    owner.setWindow(window);
}

} // namespace

// Stands between the dispatcher and the screen, so that the dispatcher is never given the screen
// itself. The QPointer turns null when the screen is destroyed, and a plan notice arriving after
// that is dropped.
struct OB01Controller::NoticeForwarder final : NSDaemonNotifications {
    explicit NoticeForwarder(OB01Controller *screen) : screen(screen) {}
    void backupPlanPropertiesChangedNotification(const QString &planId, const TLBackupPlanProperties &properties) override
    {
        if (screen)
            screen->engine().backupPlanPropertiesChangedNotification(planId, properties);
    }
    QPointer<OB01Controller> screen;
};

void OB01Controller::useTallyScanning(std::function<bool()> scanning) { g_tallyScanning = std::move(scanning); }
void OB01Controller::useTallyPollMs(int milliseconds) { g_tallyPollMs = milliseconds; }
void OB01Controller::useNoticeDispatcher(TLDaemonNotificationsDispatcher *dispatcher) { g_dispatcher = dispatcher; }

OB01Controller::OB01Controller(MeridelController &controller) : _controller(controller) {}

// Detaches the screen from everything that outlives it: the dispatcher, the picture centres hook,
// the inventory and the shared strip.
OB01Controller::~OB01Controller()
{
    // A plan-set creation still running stops.
    fCancelBackup = true;
    fArrayOfCenterPoints.clear();
    if (_tallyTimer)
        _tallyTimer->stop();
    leaveNotices();
    ViewsHooks::pictureCentres = {};
    EcoSystemController &inventory = sharedEcoSystemController();
    // Another screen may have become the delegate in the meantime; its registration has to stay.
    if (inventory.delegate() == this)
        inventory.setDelegate(nullptr);
    // Qt deletes children with their parent. The strip belongs to the shared inventory, so it is
    // taken out of this window before the window goes, and only if it still sits in it.
    if (EcoSystemView *strip = inventory.fEcoSystemView(); strip && window() && window()->isAncestorOf(strip))
        strip->setParent(nullptr);
}

std::unique_ptr<OB01Controller> OB01Controller::make(MeridelController &controller)
{
    // The constructor is private, which rules out std::make_unique. When construct() fails, the
    // half-built screen is destroyed on return, so the destructor has to cope with a missing
    // window.
    std::unique_ptr<OB01Controller> screen(new OB01Controller(controller));
    if (!screen->construct())
        return nullptr;
    return screen;
}

bool OB01Controller::construct()
{
    // The static local makes the registration happen once per run. The builder receives its owner
    // as an argument, so the one registration serves each screen made later.
    static const bool registered = [] {
        platform::ui::InterfaceRegistry::instance().registerInterface(QStringLiteral("OB01"), [](QObject *owner) {
            if (auto *screen = qobject_cast<OB01Controller *>(owner))
                buildOB01(*screen);
        });
        return true;
    }();
    (void)registered;
    fCancelBackup = false;
    fArrayOfCenterPoints.clear();
    // The form counts as loaded only when the content view's outlet exists. Otherwise the lambda
    // gives null, construct() returns false and make() returns null.
    if (!loadWindowInterface(QStringLiteral("OB01"), this, [this] { return outlet(QStringLiteral("fOB01View")) ? window() : nullptr; },
                             QStringLiteral("OB01.xib not loaded!")))
        return false;
    window()->installEventFilter(this);
    showInFront(window());
    // Qt hides a widget when it changes its parent, as the destructor does with the strip, so the
    // strip is shown explicitly.
    if (EcoSystemView *strip = sharedEcoSystemController().fEcoSystemView())
        strip->show();
    // A missing daemon is logged and no more; the screen still opens and the tally still starts.
    if (TLDaemonConnection *daemon = BWCCat_Tolvane::sharedDaemonProxyConnection())
        guarded("init", [daemon] { daemon->enableThrottling(true); });
    else
        KLOG_ERROR(QStringLiteral("<OB01Controller>init> HVKestroveD was not avaialable when it should have been."));
    // Comes last, because the end of the tally calls back into tallyDidFinish(), which uses the
    // window, the table and the gauges set up above.
    createTallyThread();
    return true;
}

// The name serves as object name and as lookup key. A second widget under the same name replaces
// the first in the table.
void OB01Controller::addOutlet(const QString &name, QWidget *widget)
{
    widget->setObjectName(name);
    _outlets.insert(name, widget);
}

// Resolves the outlets, then wires panels, buttons, table, inventory and notices in that order. An
// outlet that is missing or of another type comes back null, hence the checks throughout the
// class. Without the content view nothing is wired at all.
void OB01Controller::awakeFromNib()
{
    const auto grad = [this](const char *name) { return outlet<hvui::GradButton>(QString::fromLatin1(name)); };
    const auto label = [this](const char *name) { return outlet<QLabel>(QString::fromLatin1(name)); };
    _view = outlet<OB01View>(QStringLiteral("fOB01View"));
    _fBackButton = grad("fBackButton");
    _fStartBackupButton = grad("fStartBackupButton");
    _fInfoButton = grad("fInfoButton");
    _guidanceText = label("_guidanceText");
    fHeadingTextField = label("fHeadingTextField");
    _progTextBackup = label("_progTextBackup");
    _progBarBackup = outlet<QProgressBar>(QStringLiteral("_progBarBackup"));
    _progTextHome = label("_progTextHome");
    _progBarHome = outlet<QProgressBar>(QStringLiteral("_progBarHome"));
    _fAdvancedDisclosure = outlet<QAbstractButton>(QStringLiteral("fAdvancedDisclosure"));
    _fAdvancedDisclosureLabel = label("fAdvancedDisclosureLabel");
    fDirectoryView = outlet<DirectoryView>(QStringLiteral("fDirectoryView"));
    fBackupPauseSegmentControl = outlet<SegmentControl>(QStringLiteral("fBackupPauseSegmentControl"));
    fApplyBackupButton = grad("fApplyBackupButton");
    fRevertBackupButton = grad("fRevertBackupButton");
    _refreshViewButton = grad("_refreshViewButton");
    if (!_view)
        return;
    QWidget *content = _view;
    const QColor grey = HVStaticMethods::gray70Color();

    // 1. The side panels.
    _sourceDetail = new GaugeSideDetailController(0, this);
    // Side 0 is the source and side 1 the destination.
    _destDetail = new GaugeSideDetailController(1, this);
    for (GaugeSideDetailController *panel : {_sourceDetail, _destDetail}) {
        if (QWidget *side = panel->gaugeDetailSideView())
            side->setParent(content);
        // Gives each panel entries 0 and 1 to show before any figures have arrived.
        panel->getDataArray().insert(0, QStringLiteral("0"));
        panel->getDataArray().insert(1, QStringLiteral("0"));
    }

    // 3. The buttons.
    struct Kit {
        hvui::GradButton *button;
        const char *key;
        int cellScheme;
        bool shadow;
        bool hidden;
        // The name of one of this class's Q_INVOKABLE methods. It is a plain string, so renaming
        // the method without changing it here goes unnoticed by the compiler.
        const char *action;
    };
    for (const Kit &kit : {Kit{_fBackButton, "GENERIC_BUTTON_BACKTOWELCOME", 0, true, false, "backToWelcome"},
                           Kit{_fStartBackupButton, "SETTINGS_BUTTON_CONTINUETOHOME", 0, true, false, "continueToHome"},
                           Kit{fApplyBackupButton, "GENERIC_BUTTON_APPLY", 3, false, true, "applyBackup"},
                           Kit{fRevertBackupButton, "BACKUP_BUTTON_REVERT", 3, false, true, "applyRevert"},
                           Kit{_refreshViewButton, "BACKUP_BUTTON_UPDATEGAUGES", 3, false, false, "doRefresh"}}) {
        if (!kit.button)
            continue;
        HVStaticMethods::prepareButton(kit.button);
        kit.button->cell()->setTitle(text(kit.key));
        kit.button->setText(text(kit.key));
        // Scheme 0 in the table means that the button keeps the scheme it has after
        // prepareButton().
        if (kit.cellScheme)
            kit.button->cell()->setFScheme(kit.cellScheme);
        if (kit.shadow)
            kit.button->setFShadowFlag(true);
        kit.button->setFRolloverFlag(true);
        kit.button->cell()->setTarget(this);
        kit.button->cell()->setAction(kit.action);
        if (kit.hidden)
            kit.button->hide();
    }
    if (_fInfoButton) {
        HVStaticMethods::prepareButton(_fInfoButton);
        _fInfoButton->setFScheme(4);
        _fInfoButton->setFRolloverFlag(true);
        _fInfoButton->cell()->setTarget(this);
        _fInfoButton->cell()->setAction("doHelp");
    }
    if (fHeadingTextField) {
        QFont heading(QStringLiteral("Helvetica"));
        heading.setPixelSize(21);
        fHeadingTextField->setFont(heading);
        // Plain text keeps Qt from reading markup into a localized string that happens to look
        // like rich text.
        fHeadingTextField->setTextFormat(Qt::PlainText);
    }
    if (_guidanceText)
        _guidanceText->setTextFormat(Qt::PlainText);
    // 4. The disclosure and its label.
    if (_fAdvancedDisclosureLabel) {
        _fAdvancedDisclosureLabel->setText(text("GENERIC_DISCLOSURETRIANGLE_ADVANCEDVIEW"));
        setTextColor(_fAdvancedDisclosureLabel, grey);
    }
    // clicked is sent for user clicks and not for setChecked(). The toggle flips fInAdvancedState
    // without reading the box, so checking the box from code would not switch the view.
    if (_fAdvancedDisclosure)
        connect(_fAdvancedDisclosure, &QAbstractButton::clicked, this, [this] { toggleAdvancedBackup(); });
    if (fDirectoryView) {
        // The view gets a bare pointer; the owner object stays with this screen.
        _tableOwner = std::make_unique<FrontParlorTableOwner>(*this);
        fDirectoryView->setController(_tableOwner.get());
        fDirectoryView->hide();
    }

    // 5. The drive inventory: this screen its delegate, the target and the backup location.
    EcoSystemController &inventory = sharedEcoSystemController();
    inventory.setDelegate(this);
    inventory.autoSelectTargetVolume();
    const QStringList location = selectBackupLocation();
    // The list holds the mount path and then the first path part. A shorter list leaves the
    // engine's current paths as they are.
    if (location.size() >= 2) {
        engine().setFMountPath(location.at(0));
        engine().setFPathPart1(location.at(1));
    }
    // 6, 7. The strip, below the disclosure; the table and its buttons above it.
    placeStrip();
    inventory.updateView();
    inventory.setImagePlacement();
    // 9. The daemon's notices.
    registerForNotices();
    // 10, 11. The progress text and the start/pause control.
    if (_progTextBackup)
        setTextColor(_progTextBackup, grey);
    if (fBackupPauseSegmentControl) {
        // Segment 0 pauses and segment 1 starts; segmentControlDidChangeSelection() relies on this
        // order.
        fBackupPauseSegmentControl->setTitle(text("BACKUP_BUTTON_PAUSEBACKUPTOGGLE"), 0);
        fBackupPauseSegmentControl->setTitle(text("BACKUP_BUTTON_STARTBACKUPTOGGLE"), 1);
        fBackupPauseSegmentControl->setDelegate(this);
    }
    // 12, 13.
    setGuidanceText(QString());
    if (EcoSystemView *strip = inventory.fEcoSystemView())
        strip->setFDrawGauges(true);
    // 14. A tally of an earlier window that has ended brings state 27 through its end call.
    if (!BWCCat_Tolvane::tallyIsComplete())
        doStateChange(kInventoryScreen);
}

// Puts the shared strip into this window and restores the stacking order. The strip takes the
// window's current width, so a caller that changes the width has to resize the window first.
void OB01Controller::placeStrip()
{
    if (!_view)
        return;
    EcoSystemView *strip = placeSharedDriveStrip(_view, window() ? window()->width() : kSimpleWidth);
    if (!strip)
        return;
    // The panels are aligned after the strip has been placed, as their positions go with it.
    for (GaugeSideDetailController *panel : {_sourceDetail, _destDetail})
        if (panel)
            panel->reAlignView();
    if (_fAdvancedDisclosure)
        strip->stackUnder(_fAdvancedDisclosure);
    // The table, its buttons and the disclosure label share the strip's area and would be covered
    // by it. The disclosure is raised after them and ends up on top.
    for (QWidget *above : {static_cast<QWidget *>(fDirectoryView), static_cast<QWidget *>(fApplyBackupButton),
                           static_cast<QWidget *>(fRevertBackupButton), static_cast<QWidget *>(_fAdvancedDisclosureLabel)})
        if (above)
            above->raise();
    if (_fAdvancedDisclosure)
        _fAdvancedDisclosure->raise();
}

// Does nothing when already registered, so each way of showing the screen may call it. After a
// failure _registered stays false and the next showAgain() tries again.
void OB01Controller::registerForNotices()
{
    if (_registered)
        return;
    try {
        _forwarder = std::make_shared<NoticeForwarder>(this);
        // The dispatcher is remembered, so that leaveNotices() unregisters from the same one even
        // if the test hook has changed since.
        _dispatcher = g_dispatcher ? g_dispatcher : &TLDaemonNotificationsDispatcher::sharedDaemonNotificationsDispatcher();
        _dispatcher->registerTarget(_forwarder);
        _registered = true;
    } catch (const std::exception &exception) {
        KLOG_ERROR(QString::fromLocal8Bit(exception.what()));
    }
}

// May be called repeatedly: continueToHome() calls it and the destructor calls it again, and the
// second call finds _registered false.
void OB01Controller::leaveNotices()
{
    if (_registered && _dispatcher && _forwarder)
        _dispatcher->unregisterTarget(_forwarder.get());
    _registered = false;
}

// Gives the state number to the gauges of all source and destination items, and to the strip's
// first source gauge, which is set separately.
void OB01Controller::setGaugeLocation(int location)
{
    EcoSystemController &inventory = sharedEcoSystemController();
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

// Enters a state. Any number updates the selected screen, gauge location and gauges, but only 26
// and 27 change texts and controls. A usual run goes to 26 from awakeFromNib() and to 27 from
// tallyDidFinish().
void OB01Controller::doStateChange(int state)
{
    EcoSystemController &inventory = sharedEcoSystemController();
    // Read once, so that help page, progress bar and guidance within one call agree even if the
    // tally ends meanwhile.
    const bool complete = BWCCat_Tolvane::tallyIsComplete();
    fSelectedScreen = state;
    inventory.setImagePlacement();
    setGaugeLocation(state);
    guarded("doStateChange", [this] { engine().updateGaugesFromBackupPlan(); });

    if (state == kInventoryScreen) {
        setHelpFlowTag(text("BACKUP_INFO_URL_BCKP1A"));
        // The text and bar of indices 0 and 1 are put away first, then index 2, the one used while
        // files are being found, is brought up.
        for (int index : {0, 1}) {
            if (QLabel *label = progTextForState(index))
                label->hide();
            if (QProgressBar *bar = progressBarForState(index))
                bar->hide();
        }
        if (progtextisvisibleforstate(2))
            showprogtextforstate(2);
        if (progbarisvisibleforstate(2))
            showprogbarforstate(2);
        if (!complete)
            showProgBarForState(2, true);
        else if (QProgressBar *bar = progressBarForState(2))
            bar->hide();
        if (fHeadingTextField)
            fHeadingTextField->setText(text("GENERIC_LABEL_BACKUP"));
        setGuidanceText(text("HOME_NOTIFICATION_FINDINGFILES"), 10);
    } else if (state == kReadyScreen) {
        // State 27 can be entered with the tally still running, as showAgain() does, so the help
        // page and the guidance depend on the tally as well as on the state.
        if (!complete)
            setHelpFlowTag(text("BACKUP_INFO_URL_BCKP1A"));
        else
            setHelpFlowTag(text(fileTransferFlag() ? "BACKUP_INFO_URL_FP_BCKP3A" : "BACKUP_INFO_URL_FP_BCKP2A"));
        inventory.setFDelegateState(fInAdvancedState ? kONBOARD_POST_INSTALL_BACKUP_ADVANCED : kONBOARD_POST_INSTALL_BACKUP);
        inventory.updateView();
        // While the progress bar of index 0 is visible, the guidance line is left as it is.
        if (!progbarisvisibleforstate(0)) {
            if (!complete)
                setGuidanceText(text("HOME_NOTIFICATION_FINDINGFILES"), 12);
            else
                setGuidanceTextArgs({text(fInAdvancedState ? "BACKUP_NOTIFICATION_SELECTCONTENTTOBACKUP" : "BACKUP_NOTIFICATION_READYTOBACKUP"), 17});
        }
        if (_view) {
            _view->setDrawGroupingHighlight(fInAdvancedState);
            _view->update();
        }
        setHiddenWidget(fDirectoryView, !fInAdvancedState);
        if (_fStartBackupButton) {
            // continueToHome() disables this button before it leaves; a screen shown again gets it
            // back here.
            _fStartBackupButton->setFDisabledFlag(false);
            _fStartBackupButton->cell()->setTitle(text("BACKUP_BUTTON_CONTINUETOHOME"));
            _fStartBackupButton->setText(text("BACKUP_BUTTON_CONTINUETOHOME"));
            _fStartBackupButton->update();
        }
        if (EcoSystemView *strip = inventory.fEcoSystemView())
            strip->update();
    }
}

// Delegate and strip are taken back before the state change, because another screen may have held
// both and doStateChange() works on the shared inventory.
void OB01Controller::showAgain()
{
    registerForNotices();
    sharedEcoSystemController().setDelegate(this);
    placeStrip();
    doStateChange(kReadyScreen);
    showInFront(window());
}

void OB01Controller::finishTally()
{
    BaseWindowController::finishTally();
    tallyDidFinish();
}

// Away from the front, when another object is the delegate, the state stays as it was, but the
// table and the source gauges still take the tally's values.
void OB01Controller::tallyDidFinish()
{
    if (sharedEcoSystemController().delegate() == this)
        doStateChange(kReadyScreen);
    if (fDirectoryView)
        fDirectoryView->syncDestinationGaugeElementsWithTableState();
    // Runs after the state change, which sets the gauges from the backup plan; the other way
    // round, the plan's values would be written last.
    guarded("finishTally", [this] { engine().resetSourceGaugesToTallyValues(); });
    sharedEcoSystemController().updateView();
}

// Hides both side panels, aligns both, updates the lock state and only then shows them, so that no
// panel is seen at its old place.
void OB01Controller::ecoSystemUpdate(QObject *)
{
    guarded("ecoSystemUpdate", [this] { engine().updateGaugesFromBackupPlan(); });
    for (GaugeSideDetailController *panel : {_sourceDetail, _destDetail})
        if (panel && panel->gaugeDetailSideView())
            panel->gaugeDetailSideView()->hide();
    for (GaugeSideDetailController *panel : {_sourceDetail, _destDetail})
        if (panel)
            panel->reAlignView();
    updateGaugeLockState();
    for (GaugeSideDetailController *panel : {_sourceDetail, _destDetail})
        if (panel && panel->gaugeDetailSideView())
            panel->gaugeDetailSideView()->show();
}

// Flips between the simple view, 625 wide, and the advanced one, 830 wide; the height stays. The
// table and the destination panel are hidden first and come back once their new places are known.
void OB01Controller::toggleAdvancedBackup(QObject *)
{
    EcoSystemController &inventory = sharedEcoSystemController();
    const bool complete = BWCCat_Tolvane::tallyIsComplete();
    QWidget *top = window();
    fInAdvancedState = !fInAdvancedState;
    setHiddenWidget(fDirectoryView, true);
    if (_destDetail)
        setHiddenWidget(_destDetail->gaugeDetailSideView(), true);
    if (fInAdvancedState) {
        if (complete)
            setGuidanceText(text("BACKUP_NOTIFICATION_SELECTCONTENTTOBACKUP"));
        if (fDirectoryView)
            fDirectoryView->updateDirectoryViewTallyValues();
        if (_view)
            _view->setDrawGroupingHighlight(true);
        setHiddenWidget(fDirectoryView, false);
        setHiddenWidget(fApplyBackupButton, false);
        setHiddenWidget(fRevertBackupButton, false);
        // A dirty table holds choices not yet applied, so it is left alone. A clean one selects
        // all plans when the connected target has none, and otherwise follows the preferred pause
        // state.
        if (fDirectoryView && !fDirectoryView->isDirty()) {
            guarded("toggleAdvancedBackup", [this] {
                if (!engine().aConnectedTargetPlanExists())
                    fDirectoryView->selectAllPlans();
                else
                    fDirectoryView->syncTableWithPreferredPauseState();
            });
        }
        inventory.setFDelegateState(kONBOARD_POST_INSTALL_BACKUP_ADVANCED);
        inventory.updateView();
        // Window and content are widened before placeStrip(), which reads the window's width.
        if (top)
            top->resize(kAdvancedWidth, top->height());
        if (_view)
            _view->resize(kAdvancedWidth, _view->height());
        placeStrip();
        guarded("toggleAdvancedBackup", [this] { engine().syncApplyBackupButton(); });
        if (fDirectoryView)
            fDirectoryView->updateDirectoryViewTallyValues();
    } else {
        if (complete)
            setGuidanceText(text("BACKUP_NOTIFICATION_READYTOBACKUP"));
        inventory.setFDelegateState(kONBOARD_POST_INSTALL_BACKUP);
        inventory.updateView();
        setHiddenWidget(fApplyBackupButton, true);
        setHiddenWidget(fRevertBackupButton, true);
        setHiddenWidget(fDirectoryView, true);
        if (_view)
            _view->setDrawGroupingHighlight(false);
        if (_fAdvancedDisclosure) {
            const CGRect frame = YUpGeometry::frameOf(_fAdvancedDisclosure);
            // Back to the simple view's corner, with the present size kept.
            YUpGeometry::setFrame(_fAdvancedDisclosure, CGRect(kDisclosureX, kDisclosureY, frame.size.width, frame.size.height));
        }
        if (top)
            top->resize(kSimpleWidth, top->height());
        if (_view)
            _view->resize(kSimpleWidth, _view->height());
        placeStrip();
    }
    if (BWCCat_Tolvane::usingTiger())
        resetGaugeTrackingRects();
    if (_destDetail) {
        _destDetail->reAlignView();
        setHiddenWidget(_destDetail->gaugeDetailSideView(), false);
    }
    if (_view)
        _view->update();
}

void OB01Controller::applyBackup(QObject *) { guarded("applyBackup", [this] { engine().applyBackup(); }); }

void OB01Controller::applyRevert(QObject *) { guarded("applyRevert", [this] { engine().applyRevert(); }); }

// Pausing acts at once. Starting first takes the backup location afresh, so that the plans go to
// the volume selected now.
void OB01Controller::segmentControlDidChangeSelection(SegmentControl *control, int index)
{
    if (control != fBackupPauseSegmentControl)
        return;
    if (index == 0) {
        guarded("pause", [this] { engine().pausePlansRegardlessOfPreferredState(); });
    } else if (index == 1) {
        const QStringList location = selectBackupLocation();
        if (location.size() >= 2) {
            engine().setFMountPath(location.at(0));
            engine().setFPathPart1(location.at(1));
        }
        // Set outside guarded(), so it holds even when the start below throws; continueToHome()
        // then no longer runs dialog 16.
        _controller.setUserHasStartedBackup(true);
        guarded("start", [this] { engine().applyPreferredPauseStateToPlans(); });
    }
}

int OB01Controller::runScreenDialog(int state)
{
    _dialogsRun.append(state);
    return runDialog(state);
}

// Runs the dialogs that are still due, leaves the dispatcher, then hands over at once or waits for
// the tally. A second press during the wait or the hand-over is ignored.
void OB01Controller::continueToHome(QObject *)
{
    if (_tallyTimer || _handingOver)
        return;
    _dialogsRun.clear();
    bool toSettings = false;
    // The dialog runs only if the backup was never started. Answer 1 keeps the user here, and
    // since the dispatcher has not been left yet, notices go on arriving.
    if (!_controller.userHasStartedBackup() && runScreenDialog(16) == 1)
        return;
    if (!_controller.userHasVisitedSettings()) {
        pickDiskImage();
        const unsigned index = fProductIndex();
        // Chooses between two dialogs by product index: 7 gives dialog 14, for example, and 4
        // gives dialog 15.
        const bool labelModel = index == 2 || index == 3 || index == 7 || index == 9;
        if (runScreenDialog(labelModel ? 14 : 15) == 1)
            toSettings = true;
    }
    // Placed after the last point where the user can stay, so both routes below leave
    // unregistered; showAgain() registers anew.
    leaveNotices();
    // The way to the settings does not wait for the tally.
    if (toSettings) {
        handOver(true);
        return;
    }
    if (_fStartBackupButton) {
        _fStartBackupButton->setFDisabledFlag(true);
        _fStartBackupButton->repaint();
    }
    _tallyPolls = 0;
    // With no scan running, or a finished one, there is nothing to wait for and no timer is made.
    if (!sharedTallyScans() || BWCCat_Tolvane::tallyIsComplete()) {
        handOver(false);
        return;
    }
    // The window keeps painting while the tally runs on; its input is blocked meanwhile.
    if (window())
        window()->setEnabled(false);
    // The first look counts at once, before the timer's first tick.
    countTallyLook();
    _tallyTimer = new QTimer(this);
    _tallyTimer->setInterval(g_tallyPollMs > 0 ? g_tallyPollMs : kTallyPollMs);
    connect(_tallyTimer, &QTimer::timeout, this, &OB01Controller::pollTally);
    _tallyTimer->start();
}

// One tick of the wait. It ends when the tally is complete, when it no longer scans, or when the
// looks are used up.
void OB01Controller::pollTally()
{
    if (BWCCat_Tolvane::tallyIsComplete() || !sharedTallyScans()) {
        handOver(false);
        return;
    }
    countTallyLook();
    // The count is 1 before the first tick, so the 60th tick brings it to 61 and ends the wait,
    // about 60 seconds after the press at the default interval.
    if (_tallyPolls > kTallyWaitPolls) {
        KLOG_WARN(QStringLiteral("<OB01Controller> continueToHome> the tally did not complete in %1 steps of the wait; the main window shows the rest")
                      .arg(kTallyWaitPolls));
        handOver(false);
    }
}

void OB01Controller::countTallyLook()
{
    ++_tallyPolls;
    // The equality starts the spinner once per wait. As the first look comes at second 0, the
    // seventh comes after about six seconds.
    if (_tallyPolls == kSpinnerPoll)
        animateProgressIndeterminateProgress();
}

// Undoes the wait, closes the window and queues the next screen. It also serves the routes that
// never waited, so the timer may be null here.
void OB01Controller::handOver(bool toSettings)
{
    if (_tallyTimer) {
        _tallyTimer->stop();
        // This may run inside the timer's own timeout signal, where a direct delete would destroy
        // the sender during its call.
        _tallyTimer->deleteLater();
        _tallyTimer = nullptr;
    }
    // The same window is shown again on a return, so its input must not stay blocked.
    if (window())
        window()->setEnabled(true);
    deanimateProgressIndeterminateProgress();
    // Blocks another continue until the queued call has run.
    _handingOver = true;
    doClose();
    // From the event loop: the main controller may release this screen while it builds the next.
    QTimer::singleShot(0, &_controller, [screen = QPointer<OB01Controller>(this), controller = &_controller, toSettings] {
        if (screen)
            screen->_handingOver = false;
        if (toSettings)
            controller->doOB03(screen.data());
        else
            controller->doFrontParlor(screen.data());
    });
}

// Hides the window and keeps the dispatcher registration, so notices still reach the engine while
// the welcome page is up and showAgain() has nothing to register.
void OB01Controller::backToWelcome(QObject *)
{
    HVStaticMethods::framelessWindowPopup()->hide();
    if (window())
        window()->hide();
    _controller.doBackToWelcome(this);
}

// Repaints the content when the window becomes active or inactive. The event is only observed and
// goes on to the base class.
bool OB01Controller::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window() && (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate) && _view)
        _view->update();
    return BaseWindowController::eventFilter(watched, event);
}

} // namespace hvapp
