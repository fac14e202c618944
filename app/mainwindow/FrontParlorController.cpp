// The main window's construction, its controls' set-up, its position between runs and its
// teardown.

#include "app/mainwindow/FrontParlorController.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/strip/EcoSystemItemView.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/mainwindow/DaemonControl.h"
#include "app/mainwindow/FrontParlorView.h"
#include "app/mainwindow/categorytable/DirectoryView.h"
#include "app/restore-browser/HVRestoreController.h"
#include "app/restore-browser/RetrieveScreen.h"
#include "app/settings/ClickableTextField.h"
#include "app/settings/RegistrationForm.h"
#include "app/settings/SoftwareUpdateCheck.h"
#include "app/settings/WebRequestWindow.h"
#include "app/settings/SettingsSpecifyRestoreFolderView.h"
#include "app/views/RetrieveFolderSyncPath.h"
#include "app/views/controls/TabView.h"
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "app/views/sidepanel/GaugeSideDetailView.h"
#include "app/views/ViewsHooks.h"
#include "app/views/windows/WindowLoading.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/Logger.h"
#include "platform/core/TLFormat.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/YUpGeometry.h"
#include "uikit/GradButton.h"
#include "uikit/HVStaticMethods.h"
#include "uikit/HVStringCategory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <optional>

namespace hvapp {

void registerTabWindowForm();

namespace {

using platform::ui::CGRect;
using platform::ui::MainBundle;
using platform::ui::UserDefaults;
using platform::ui::YUpGeometry;

// Test or caller-supplied replacement for the daemon's control object, set through
// useDaemonControl. It is a plain pointer: nothing here deletes it, so whoever sets it must keep
// the object alive until another value, or null, is set.
DaemonControl *g_daemonControl = nullptr;
TLDaemonNotificationsDispatcher *g_dispatcher = nullptr;

// Chooses the control object anew on every call, so a replacement set with useDaemonControl takes
// effect at the next call, and setting null goes back to the system one.
DaemonControl &daemonControl()
{
    if (g_daemonControl)
        return *g_daemonControl;
    // Built the first time no replacement is set and then kept for the rest of the process, so the
    // returned reference stays valid.
    static BusDaemonControl systemControl;
    return systemControl;
}

// Same rule as daemonControl: the replacement wins while it is set, otherwise the shared
// dispatcher is used. registerForDaemonNotices stores the result, because this function may give a
// different object by the time the window closes.
TLDaemonNotificationsDispatcher &noticeDispatcher()
{
    return g_dispatcher ? *g_dispatcher : TLDaemonNotificationsDispatcher::sharedDaemonNotificationsDispatcher();
}

QString localized(const char *key) { return MainBundle::localizedString(QString::fromLatin1(key)); }
// For texts that need fixLocalizedString after the lookup. Texts that are still to be formatted
// can use localized first and be fixed once at the end, as the product name line in awakeFromNib
// does.
QString fixed(const char *key) { return hvui::HVStringCategory::fixLocalizedString(localized(key)); }

// Colours a widget's text through its palette. Three roles are set because labels, text fields and
// buttons draw their text with different ones. A null widget is ignored, so callers can pass an
// outlet lookup straight in.
void tint(QWidget *widget, const QColor &color)
{
    if (!widget)
        return;
    // Starts from the widget's current palette so that its other roles keep their colours.
    // setColor without a group sets the active, inactive and disabled groups alike, so a tinted
    // widget keeps this colour even when it is disabled.
    QPalette palette = widget->palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

// Sets the text of whichever kind of widget an outlet turns out to be: a label, a line edit or any
// button. Other kinds are left unchanged, and so is null, since qobject_cast of null gives null
// and every branch is passed over.
void setText(QWidget *widget, const QString &text)
{
    // A field's text is shown as it stands: never read as markup.
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    } else if (auto *field = qobject_cast<QLineEdit *>(widget)) {
        field->setText(text);
    } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        button->setText(text);
    }
}

// The Home software version: the bundle's short version, its "HV Kestrove v" prefix dropped
// (exactly that prefix, letter case included).
QString shortVersion()
{
    // The name of the bundle entry is itself looked up as a localized string first. If that lookup
    // comes back empty, the plain name is used, so infoString is not asked for an empty key.
    const QString keyText = MainBundle::localizedString(QStringLiteral("CFBundleShortVersionString"));
    const QString key = keyText.isEmpty() ? QStringLiteral("CFBundleShortVersionString") : keyText;
    QString version = MainBundle::infoString(key);
    const QString prefix = QStringLiteral("HV Kestrove v");
    // For example, "HV Kestrove v3.0" becomes "3.0", while "hv kestrove v3.0" and a bare "3.0"
    // come back unchanged.
    if (version.startsWith(prefix, Qt::CaseSensitive))
        version = version.mid(prefix.size());
    return version;
}

} // namespace

// The preference key for the window's position. Its value is the two coordinates as text with a
// space between them, such as "120 80"; saveWindowPosition writes it and restoreWindowPosition
// reads it and empties it when the place can't be used.
const QString FrontParlorController::kFrameAutosaveName = QStringLiteral("FrontParlorWindow");

// The dispatcher's target: holds the window weakly, so a notice that arrives after the window went
// does nothing.
struct FrontParlorController::NoticeForwarder final : NSDaemonNotifications {
    explicit NoticeForwarder(FrontParlorController *window) : window(window) {}
    void backupPlanPropertiesChangedNotification(const QString &planId, const TLBackupPlanProperties &properties) override
    {
        // The pointer is tested for each notice, because the dispatcher is given a shared pointer
        // to this object and may still hold it when the window is gone. A live window passes the
        // notice on to its engine.
        if (window)
            window->engine().backupPlanPropertiesChangedNotification(planId, properties);
    }
    QPointer<FrontParlorController> window;
};

// Set it before make: construct sends the start commands as its first step, so a replacement set
// later misses them. Null restores the system control.
void FrontParlorController::useDaemonControl(DaemonControl *control) { g_daemonControl = control; }

// Set it before make as well, because the window registers with the dispatcher while its form is
// being set up and does not move to another one afterwards.
void FrontParlorController::useNoticeDispatcher(TLDaemonNotificationsDispatcher *dispatcher) { g_dispatcher = dispatcher; }

FrontParlorController::FrontParlorController() = default;

void FrontParlorController::registerTabWindow() { registerTabWindowForm(); }

// Creates the window in two steps, because a constructor can't report failure by its result. When
// construct returns false the half-built controller is destroyed on the way out, which is why the
// destructor tests its pointers before using them. The caller owns the returned controller, and
// null means that there is no window.
std::unique_ptr<FrontParlorController> FrontParlorController::make()
{
    std::unique_ptr<FrontParlorController> controller(new FrontParlorController);
    if (!controller->construct())
        return nullptr;
    return controller;
}

// Brings the daemon in line with the stored preferences before any part of the window exists. The
// answers to the commands are not used, so a refusal or a silent daemon does not stop the start.
// isPaused is false when the daemon does not answer, and in that case no resume is sent.
void FrontParlorController::sendDaemonStartCommands()
{
    DaemonControl &daemon = daemonControl();
    if (daemon.isConnected()) {
        // A stored 1 asks for throttling. A missing or non-numeric value reads as 0 through toInt
        // and so asks for throttling to be off.
        const bool throttle = UserDefaults::standard().valueForKeyPath(QStringLiteral("values.KestroveThrottlingSettingKey")).toInt() == 1;
        daemon.enableThrottling(throttle);
        // A daemon left globally paused by an earlier run runs again.
        if (daemon.isPaused())
            daemon.resume();
    }
    // Cleared whether or not a daemon was connected, so each run starts with the stored pause
    // state at 0.
    UserDefaults::standard().setValueForKeyPath(QStringLiteral("values.KestroveDaemonPausedKey"), 0);
}

// Builds the window in a fixed order: daemon commands, form, drive strip, settings pages, drive
// hub, then the Home tab, the position and finally the tally thread. The steps after
// loadWindowInterface use _fTabView and window() without testing them, so they must stay below its
// failure return.
bool FrontParlorController::construct()
{
    sendDaemonStartCommands();
    _fTabLabelArray = {localized("GENERIC_TAB_HOME"), localized("GENERIC_TAB_BACKUP"), localized("GENERIC_TAB_RETRIEVE"),
                       localized("GENERIC_TAB_SETTINGS")};
    // These fields are reset before the form is loaded, so that set-up code running during the
    // load finds them in their starting state.
    fCancelBackup = false;
    fArrayOfCenterPoints.clear();
    _fDoAnimDraw = false;

    static const bool registered = (registerTabWindow(), true);
    (void)registered;
    // The callback hands over the window only once _fTabView is set, which awakeFromNib does from
    // the form's outlets. Without a tab view it gives null instead of a window that the steps
    // below could not use.
    if (!loadWindowInterface(QStringLiteral("TabWindow"), this, [this] { return _fTabView ? window() : nullptr; },
                             QStringLiteral("TabWindow.xib not loaded!")))
        return false;

    placeDriveStrip();
    attachSoftwarePages();
    // The hub gets this controller together with three callbacks. They capture this, so they may
    // run only while the controller lives.
    _driveHub = DriveSettingsHub::forController(*this, *this,
                                                {[this](int state) { doStateChange(state); },
                                                 [this](int state) { doPasswordSettings(state); },
                                                 [this](int index) { setDeviceSettingsSelectedButton(index); }});
    // Every text field's change of text.
    for (QLineEdit *field : window()->findChildren<QLineEdit *>())
        connect(field, &QLineEdit::textChanged, this, [this, field] { textDidChange(field); });
    // Taken over before the first tab is selected, so the inventory already reports to this window
    // when selectTab runs. The destructor gives the place up again, unless another delegate has
    // been set by then.
    EcoSystemController::sharedEcoSystemController().setDelegate(this);
    selectTab(fHomeTabButton());

    // The filter goes in before the window is placed and shown, so the moves caused by those two
    // steps pass through eventFilter too. _windowPlaced is still false then, and they are not
    // saved.
    window()->installEventFilter(this);
    restoreWindowPosition();
    showInFront(window());
    // From here on a Move event counts as the user's own and is stored. Setting this before
    // restoreWindowPosition or showInFront would let their moves overwrite the saved position.
    _windowPlaced = true;

    // The flag is cleared before the thread is created. In the other order a quick tally could
    // finish first and have its completion wiped out here.
    BWCCat_Tolvane::setTallyIsComplete(false);
    createTallyThread();
    return true;
}

// Collects the software settings controls by their outlet names and hands them to _softwarePages
// as one set. The page buttons are listed as depth, throttling, folder and preferences, so a
// button's index stands for its page and the order must not change.
void FrontParlorController::attachSoftwarePages()
{
    SoftwareSettingsControls controls;
    controls.pageButtons = {outlet<hvui::GradButton>(QStringLiteral("fSysSettingsDepthButton")),
                            outlet<hvui::GradButton>(QStringLiteral("fSysSettingsThrottlingButton")),
                            outlet<hvui::GradButton>(QStringLiteral("fSysSettingsFolderButton")),
                            outlet<hvui::GradButton>(QStringLiteral("fSysSettingsPrefsButton"))};
    controls.depthField = outlet<QLineEdit>(QStringLiteral("fDepthTF"));
    controls.depthStepper = outlet<QSpinBox>(QStringLiteral("_depthAdjuster"));
    controls.applyDepth = outlet<hvui::GradButton>(QStringLiteral("fApplyDepthButton"));
    controls.throttling = outlet<QCheckBox>(QStringLiteral("_deviceSettingsCBThrottling"));
    controls.restorePath = outlet<QLineEdit>(QStringLiteral("fRestorePathTF"));
    controls.applyFolder = outlet<hvui::GradButton>(QStringLiteral("fApplyFolderButton"));
    controls.browse = outlet<hvui::GradButton>(QStringLiteral("fBrowseButton"));
    controls.autoLaunch = outlet<QCheckBox>(QStringLiteral("_deviceSettingsPrefCBAutoLaunch"));
    controls.autoCheckUpdates = outlet<QCheckBox>(QStringLiteral("_deviceSettingsPrefUpdateCB"));
    // The stepper stands at the right of a field sized for two digits.
    if (controls.depthField && controls.depthStepper) {
        // The field becomes 60 pixels wide and the stepper 18, with a gap of 2 between them. With
        // the field at x = 100, the field covers 100 to 159 and the stepper 162 to 179. Both get
        // the field's old height plus 4, and the old geometry is copied first because the next
        // line changes it.
        const QRect field = controls.depthField->geometry();
        controls.depthField->setGeometry(field.x(), field.y(), 60, field.height() + 4);
        controls.depthStepper->setGeometry(field.x() + 62, field.y(), 18, field.height() + 4);
    }
    // Must exist before attach, which receives it by reference. The controller owns it through the
    // unique pointer.
    _softwareServices = std::make_unique<WindowSoftwareSettingsServices>(*this, window());
    _softwarePages.attach(controls, *_softwareServices, [this](int state) { doStateChange(state); });
    // The folder view works on the same path field as the software pages, controls.restorePath, so
    // both see one value. Clicks on the label above it are reported to _softwarePages, which is a
    // member of this controller.
    if (auto *folderView = outlet<SettingsSpecifyRestoreFolderView>(QStringLiteral("fSpecFolderView"))) {
        auto *label = outlet<ClickableTextField>(QStringLiteral("fRecoverFolderLabelTF"));
        folderView->setRecoverFolderLabelTF(label);
        folderView->setRestorePathTF(controls.restorePath);
        if (label)
            label->setDelegate(&_softwarePages);
    }
}

QString FrontParlorController::sharedRetrieveFolderSyncPath()
{
    return RetrieveFolderSyncPath::sharedRetrieveFolderSyncPath();
}

void FrontParlorController::setSharedRetrieveFolderSyncPath(const QString &path)
{
    RetrieveFolderSyncPath::setSharedRetrieveFolderSyncPath(path);
}

// Puts the process's shared drive strip into this window's tab view and fixes what lies above and
// below it. It needs the form's outlets, so it runs after the form is loaded. The strip is only
// borrowed: the destructor takes it out again.
void FrontParlorController::placeDriveStrip()
{
    EcoSystemView *strip = placeSharedDriveStrip(_fTabView, _fTabView->rect().width());
    if (!strip)
        return;
    // The strip right below the disclosure button; the category table and its two buttons right
    // above the strip, each later one placed between the strip and the earlier ones.
    QWidget *disclosure = outlet(QStringLiteral("fAdvancedDisclosure"));
    // stackUnder works between widgets with the same parent, so the disclosure button has to be a
    // child of the tab view, as the strip is.
    if (disclosure)
        strip->stackUnder(disclosure);
    // Qt keeps sibling widgets in stacking order, lowest first, so putting a widget under the
    // strip's next neighbour puts it right above the strip. From "strip, disclosure" the three
    // calls below give "strip, table, disclosure", then "strip, apply, table, disclosure", then
    // "strip, revert, apply, table, disclosure".
    const auto aboveStrip = [this, strip](QWidget *widget) {
        if (!widget)
            return;
        // Done before the list is read: a widget coming from another parent is added at the end of
        // the tab view's children, and only then is it a sibling that stackUnder can move.
        widget->setParent(_fTabView);
        const QObjectList &siblings = _fTabView->children();
        const qsizetype at = siblings.indexOf(strip);
        QWidget *next = nullptr;
        // Children that are not widgets are stepped over, and so is the widget itself, which may
        // already stand right after the strip and can't be stacked under itself.
        for (qsizetype i = at + 1; i < siblings.size() && !next; ++i) {
            auto *candidate = qobject_cast<QWidget *>(siblings.at(i));
            if (candidate && candidate != widget)
                next = candidate;
        }
        // With no widget above the strip, raising to the top is the same as standing right above
        // it.
        if (next)
            widget->stackUnder(next);
        else
            widget->raise();
    };
    aboveStrip(fDirectoryView);
    aboveStrip(fApplyBackupButton);
    aboveStrip(fRevertBackupButton);
}

// Records a widget of the form under its name for the later outlet lookups. If a name comes twice,
// the later widget replaces the earlier one in the lookup, while _outletOrder keeps the name once,
// at its first place. The widget must not be null.
void FrontParlorController::addOutlet(const QString &name, QWidget *widget)
{
    widget->setObjectName(name);
    if (!_outlets.contains(name))
        _outletOrder.append(name);
    _outlets.insert(name, widget);
}

// Returns a new list in tab order: Home, Backup, Retrieve, Settings. The index matches the tag
// that awakeFromNib gives each button.
QList<hvui::GradButton *> FrontParlorController::fTabButtonArray() const
{
    return {_tabButtons.begin(), _tabButtons.end()};
}

// Turns the loaded form into the working window: first the outlets are fetched into members, then
// texts, colours, button styles and places are set, and last come the parts that talk to the
// daemon, the inventory and the restore controller. Most outlets are tested before use, so a form
// without one of them still loads.
void FrontParlorController::awakeFromNib()
{
    // The base's elements and the controller's own.
    const auto label = [this](const char *name) { return outlet<QLabel>(QString::fromLatin1(name)); };
    const auto grad = [this](const char *name) { return outlet<hvui::GradButton>(QString::fromLatin1(name)); };
    _fTabView = outlet<TabView>(QStringLiteral("fTabView"));
    _fFrontParlorView = outlet<FrontParlorView>(QStringLiteral("fFrontParlorView"));
    _tabButtons = {grad("fHomeTabButton"), grad("fBackupTabButton"), grad("fRetrieveTabButton"), grad("fSettingsTabButton")};
    _invertLabelCB = outlet<QAbstractButton>(QStringLiteral("_invertLabelCB"));
    _fAdvancedDisclosure = outlet<QAbstractButton>(QStringLiteral("fAdvancedDisclosure"));
    _backupVolumeCB = outlet<QAbstractButton>(QStringLiteral("backupVolumeCB"));
    _guidanceText = label("_guidanceText");
    _progTextHome = label("_progTextHome");
    _progTextBackup = label("_progTextBackup");
    _progTextRestore = label("_progTextRestore");
    _lastViewUpdate = label("_lastViewUpdate");
    _fAdvancedDisclosureLabel = label("fAdvancedDisclosureLabel");
    fEnterLabelTextField = outlet<QLineEdit>(QStringLiteral("fEnterLabelTextField"));
    fEnterLabelTextField2 = outlet<QLineEdit>(QStringLiteral("fEnterLabelTextField2"));
    fDiskInfoLabel = label("fDiskInfoLabel");
    fDiskInfoTextField = label("fDiskInfoTextField");
    _progBarHome = outlet<QProgressBar>(QStringLiteral("_progBarHome"));
    _progBarBackup = outlet<QProgressBar>(QStringLiteral("_progBarBackup"));
    _progBarRestore = outlet<QProgressBar>(QStringLiteral("_progBarRestore"));
    fDirectoryView = outlet<DirectoryView>(QStringLiteral("fDirectoryView"));
    fBackupPauseSegmentControl = outlet<SegmentControl>(QStringLiteral("fBackupPauseSegmentControl"));
    _saveLabelButton = grad("_saveLabelButton");
    fApplyBackupButton = grad("fApplyBackupButton");
    fRevertBackupButton = grad("fRevertBackupButton");
    _refreshViewButton = grad("_refreshViewButton");
    setFDiskImageView(dynamic_cast<DriveImageView *>(outlet(QStringLiteral("fDiskImageView"))));
    // Nothing below can work without the tab view, which becomes the parent of most pages.
    // Returning here also leaves out the notice registration and the side panels.
    if (!_fTabView || !_fFrontParlorView)
        return;

    const QColor grey = hvui::HVStaticMethods::gray70Color();
    const QColor blue = hvui::HVStaticMethods::blueColor();
    // 1. The link font.
    const QFont linkFont(QStringLiteral("Helvetica"), -1);
    // The -1 above leaves the point size to Qt, and the pixel size set here replaces it, so link
    // text is 12 pixels high whatever the screen's resolution.
    QFont link = linkFont;
    link.setPixelSize(12);

    // A kit button: prepared, titled, its scheme on the button (fixed size) or on its cell.
    enum Flag { Rollover = 1, Shadow = 2, Disabled = 4, Hidden = 8, CellShadow = 16 };
    // Returns null when the form has no such button, so callers that go on with the result must
    // test it. A null key keeps the form's own title, and scheme 0 leaves the scheme alone
    // whatever onCell says. For example, scheme 3 with onCell and Rollover | Hidden (1 + 8 = 9)
    // sets scheme 3 on the cell, turns rollover on and hides the button.
    const auto kit = [&](const char *name, const char *key, int scheme, bool onCell, int flags) {
        hvui::GradButton *button = grad(name);
        if (!button)
            return button;
        hvui::HVStaticMethods::prepareButton(button);
        if (key) {
            button->cell()->setTitle(localized(key));
            button->setText(localized(key));
        }
        if (scheme && onCell)
            button->cell()->setFScheme(scheme);
        else if (scheme)
            button->setFScheme(scheme);
        if (flags & Rollover)
            button->setFRolloverFlag(true);
        // Shadow and CellShadow have the same effect here: either bit sets the button's shadow
        // flag.
        if (flags & (Shadow | CellShadow))
            button->setFShadowFlag(true);
        if (flags & Disabled)
            button->setFDisabledFlag(true);
        if (flags & Hidden)
            button->hide();
        return button;
    };
    // Sets an element's text by its outlet name. setText ignores null, so a name that the form
    // doesn't have is passed over silently; a misspelt name therefore shows up as a missing text
    // and not as an error.
    const auto text = [&](const char *name, const QString &value) { setText(outlet(QString::fromLatin1(name)), value); };

    // 2. The gauge side panels.
    _sourceDetail = new GaugeSideDetailController(0, this);
    _destDetail = new GaugeSideDetailController(1, this);
    // The panels' side views move into the tab view. Each data array gets "0" at index 0 and at
    // index 1, so those two entries can be read before any drive has delivered figures; entries
    // already there would move back by two.
    for (GaugeSideDetailController *panel : {_sourceDetail, _destDetail}) {
        if (QWidget *side = panel->gaugeDetailSideView())
            side->setParent(_fTabView);
        panel->getDataArray().insert(0, QStringLiteral("0"));
        panel->getDataArray().insert(1, QStringLiteral("0"));
    }

    // 3. The tab buttons and the information button; a click selects the button's tab.
    const char *tabKeys[] = {"GENERIC_TAB_HOME", "GENERIC_TAB_BACKUP", "GENERIC_TAB_RETRIEVE", "GENERIC_TAB_SETTINGS"};
    const char *tabNames[] = {"fHomeTabButton", "fBackupTabButton", "fRetrieveTabButton", "fSettingsTabButton"};
    // The tag, the name, the title key and the tab view's slot all come from the same index, so
    // the two arrays above must keep the same order. Backup, for instance, is tag 1 and slot 1.
    for (int tab = 0; tab < 4; ++tab) {
        if (hvui::GradButton *button = kit(tabNames[tab], tabKeys[tab], 25, false, Rollover)) {
            button->setTag(tab);
            button->cell()->setTarget(this);
            button->cell()->setAction("selectTab");
            _fTabView->setTabButton(tab, button);
        }
    }
    kit("fInfoButton", nullptr, 4, false, Rollover);

    // 4. The tab header's first title rectangle.
    if (QLabel *tabLabel = label("fTabLabel")) {
        // The width given by the form is kept before placeTitle runs, so that the original value
        // stays known whatever is later done to the label.
        _tabLabelNibWidth = tabLabel->width();
        placeTitle(_fSelectedTab);
    }

    // 5. The software settings pages' and the Settings screen's texts.
    text("fDepthLabelTF", localized("SETTINGS_LABEL_NUMBEROFVERSIONS"));
    text("fDepthTitleTF", localized("SETTINGS_LABEL_SETFILEHISTORY"));
    text("fSpecThrottlingLabelTF", localized("SETTINGS_LABEL_SELECTIDLEOPTION"));
    tint(outlet(QStringLiteral("fSpecThrottlingLabelTF")), grey);
    text("fSpecThrottlingTitleTF", localized("SETTINGS_LABEL_SETSYSTEMTHROTTLING"));
    text("fRestorePathTitleTF", localized("SETTINGS_LABEL_SETRETRIEVEFOLDER"));
    text("fPreferencesLabelTF", localized("SETTINGS_LABEL_SELECTOPTIONSTOAUTOMATE"));
    text("fPreferencesTitleTF", localized("SETTINGS_LABEL_SETPREFERENCES"));
    text("fGeneralSoftwareSettingsLabelTF", localized("SETTINGS_LABEL_SOFTWARESETTINGS"));
    text("fGeneralHardwareSettingsLabelTF", localized("GENERIC_LABEL_DRIVESETTINGS"));
    text("fGeneralSoftwareSettingsInfoTF", localized("SETTINGS_LABEL_SOFTWARESETTINGSBLURB"));
    text("fGeneralHardwareSettingsInfoTF", localized("SETTINGS_LABEL_DRIVESETTINGSBLURB"));
    for (const char *name : {"fGeneralSoftwareSettingsInfoTF", "fGeneralHardwareSettingsInfoTF"})
        if (QLabel *blurb = label(name))
            blurb->setWordWrap(true);

    // 7. The Home links.
    if (QWidget *links = outlet(QStringLiteral("fHomeLinkView"))) {
        // Qt hides a widget when it gets a new parent, so show has to come after setParent.
        // Without it the links would stay invisible after the move.
        links->setParent(_fTabView);
        links->show();
        YUpGeometry::setFrame(links, CGRect(800, 75, links->width(), links->height()));
    }
    text("fHomeLinkViewLabel", localized("HOME_LABEL_HVONLINE"));
    if (QWidget *matrix = outlet(QStringLiteral("fHomeLinkMatrix"))) {
        const char *linkKeys[] = {"HOME_HYPERLINK_HVSTORE", "HOME_HYPERLINK_SERVICES", "HOME_HYPERLINK_CONTACTUS",
                                  "HOME_HYPERLINK_USERMANUAL"};
        // The form names the link buttons cell0 to cell3, and row n takes the n-th key: cell0 is
        // the store and cell3 the user manual. A missing cell is skipped without shifting the
        // others.
        for (int row = 0; row < 4; ++row) {
            if (auto *cell = matrix->findChild<QPushButton *>(QStringLiteral("cell%1").arg(row))) {
                cell->setText(localized(linkKeys[row]));
                cell->setFont(link);
                tint(cell, blue);
            }
        }
    }
    // 8. The software version.
    const QString version = shortVersion();
    text("fSoftwareVersionTF", TLFormat::format(fixed("SETTINGS_LABEL_SOFTWAREVERSION"), version));

    // 9. The Backup screen.
    fInAdvancedState = false;
    // Apply, Revert and the gauge update button start hidden, in line with fInAdvancedState being
    // false. kit only hides; showing them again is up to the code that changes the state.
    kit("fApplyBackupButton", "GENERIC_BUTTON_APPLY", 3, true, Rollover | Hidden);
    kit("fRevertBackupButton", "BACKUP_BUTTON_REVERT", 3, true, Rollover | Hidden);
    kit("_refreshViewButton", "BACKUP_BUTTON_UPDATEGAUGES", 3, true, Rollover | Hidden);
    text("fAdvancedDisclosureLabel", localized("GENERIC_DISCLOSURETRIANGLE_ADVANCEDVIEW"));
    tint(_fAdvancedDisclosureLabel, grey);
    setHidden(_fAdvancedDisclosureLabel, true);
    if (fBackupPauseSegmentControl) {
        // Segment 0 is Pause and segment 1 is Start, so code that handles a click by its segment
        // number depends on this order.
        fBackupPauseSegmentControl->setTitle(localized("BACKUP_BUTTON_PAUSEBACKUPTOGGLE"), 0);
        fBackupPauseSegmentControl->setTitle(localized("BACKUP_BUTTON_STARTBACKUPTOGGLE"), 1);
        fBackupPauseSegmentControl->setDelegate(this);
        fBackupPauseSegmentControl->hide();
    }
    for (QLabel *progress : {_progTextHome, _progTextBackup, _progTextRestore})
        tint(progress, grey);
    setHidden(_fAdvancedDisclosure, true);
    setHidden(_backupVolumeCB, true);
    setSharedSelectedSoftwareSetting(0);
    // The image view and its text field are tested separately, because the view can exist without
    // a text field.
    if (DriveImageView *image = fDiskImageView(); image && image->textField()) {
        image->textField()->setText(localized("SETTINGS_LABEL_LOCKICON"));
        tint(image->textField(), grey);
    }

    // 10. The Settings main screen.
    if (QWidget *general = outlet(QStringLiteral("fGeneralSoftwareSettings")))
        YUpGeometry::setFrame(general, CGRect(0, 60, general->width(), general->height()));
    kit("fUpdateSoftwareButton", "SETTINGS_BUTTON_UPDATESOFTWARE", 3, true, Rollover);
    kit("fAdvancedSystemSettingsButton", "SETTINGS_BUTTON_ADVANCEDSYSTEMSETTINGS", 0, true, Rollover | CellShadow);
    kit("fAdvancedDeviceSettingsButton", "SETTINGS_BUTTON_ADVANCEDDRIVESETTINGS", 0, true, Rollover | CellShadow);
    kit("fBackToMainSettingsButton", "SETTINGS_BUTTON_BACKTOMAINSETTINGS", 0, true, Hidden | Shadow | Rollover);
    setSharedSelectedDeviceSetting(0);

    // 11. The software settings column and pages.
    kit("fSysSettingsDepthButton", "SETTINGS_LABEL_SETFILEHISTORY", 5, true, Rollover);
    kit("fSysSettingsThrottlingButton", "SETTINGS_BUTTON_SYSTEMTHROTTLE", 5, true, Rollover);
    kit("fSysSettingsFolderButton", "SETTINGS_BUTTON_CHANGERETRIEVEFOLDER", 5, true, Rollover);
    kit("fSysSettingsPrefsButton", "SETTINGS_BUTTON_PREFERENCES", 5, true, Rollover);
    kit("fApplyDepthButton", "SETTINGS_BUTTON_APPLY", 1, true, Shadow | Rollover);
    kit("fApplyFolderButton", "SETTINGS_BUTTON_APPLY", 1, true, Disabled | Shadow | Rollover);
    kit("fBrowseButton", "SETTINGS_BUTTON_BROWSE", 3, true, Rollover);
    text("fSysSettingsInfoLabelTF", TLFormat::format(localized("SETTINGS_LABEL_ABOUTYOURSOFTWARE")));
    const QString versionText = TLFormat::format(localized("SETTINGS_LABEL_SOFTWAREVERSION"), version);
    // The text is built from the inside out: the version goes into its own line, that line goes
    // into the product name text, and the finished text is fixed once. That is why the inner line
    // uses localized, while fSoftwareVersionTF above uses fixed.
    text("fSysSettingsInfoTF",
         hvui::HVStringCategory::fixLocalizedString(TLFormat::format(localized("SETTINGS_LABEL_PRODUCTNAME"), versionText)));
    if (QWidget *system = outlet(QStringLiteral("fAdvancedSystemSettingsView")))
        YUpGeometry::setFrame(system, CGRect(15, 60, system->width(), system->height()));
    // The four pages share one origin and keep their own sizes, so they cover one another and
    // depend on being shown one at a time.
    for (const char *name : {"fSpecDepthView", "fSpecThrottlingView", "fSpecFolderView", "fSpecPreferencesView"})
        if (QWidget *page = outlet(QString::fromLatin1(name)))
            YUpGeometry::setFrame(page, CGRect(240, 60, page->width(), page->height()));

    // 12. The drive settings column and the virtual CD's choices.
    kit("_deviceSettingsBtnLabel", "SETTINGS_BUTTON_SETLABEL", 5, true, Rollover);
    kit("_deviceSettingsBtnSecurity", "SETTINGS_BUTTON_SETSECURITY", 5, true, Rollover);
    kit("_deviceSettingsBtnRegister", "SETTINGS_BUTTON_REGISTRATION", 5, true, Rollover);
    kit("_deviceSettingsBtnDiagnostics", "SETTINGS_BUTTON_DIAGNOSTICS", 5, true, Rollover);
    kit("_deviceSettingsBtnDriveErase", "SETTINGS_BUTTON_ERASEDRIVE", 5, true, Rollover);
    kit("_deviceSettingsBtnHideVCD", "SETTINGS_BUTTON_VIRTUALCD", 5, true, Rollover);
    if (QWidget *matrix = outlet(QStringLiteral("fHideVCDMatrix"))) {
        const char *keys[] = {"SETTINGS_RADIOBUTTON_ENABLEVCD", "SETTINGS_RADIOBUTTON_DISABLEVCD"};
        // Row 0 is "enable" and row 1 is "disable"; the radio buttons are found by the names cell0
        // and cell1.
        for (int row = 0; row < 2; ++row)
            if (auto *cell = matrix->findChild<QRadioButton *>(QStringLiteral("cell%1").arg(row))) {
                cell->setText(localized(keys[row]));
                cell->setFont(link);
                tint(cell, grey);
            }
    }
    kit("_deviceSettingsBtnSleepTime", "SETTINGS_BUTTON_SETSLEEPTIMER", 5, true, Rollover);

    // 13. The label page.
    text("fDiskInfoLabel", localized("SETTINGS_LABEL_ABOUTDRIVE"));
    text("fLabelInfoTextField", fixed("SETTINGS_LABEL_ENTERTITLE"));
    text("fLabelInfoTextField2", localized("SETTINGS_LABEL_TITLEDISPLAY"));
    text("fLabelTitleTextField", localized("SETTINGS_BUTTON_SETLABEL"));
    if (fDiskInfoTextField) {
        fDiskInfoTextField->setTextFormat(Qt::PlainText);
        fDiskInfoTextField->setWordWrap(true);
        fDiskInfoTextField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        fDiskInfoTextField->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    kit("_saveLabelButton", "SETTINGS_BUTTON_SAVELABEL", 1, true, Rollover | Shadow);
    if (_invertLabelCB) {
        _invertLabelCB->setText(localized("SETTINGS_CHECKBOX_INVERTLABEL"));
        _invertLabelCB->setFont(link);
        tint(_invertLabelCB, grey);
    }

    // 14. The security pages.
    text("fSetSecuritySubHeadingTF", localized("SETTINGS_LABEL_SETSECURITY"));
    text("fSetSecuritySubHeadingGuidanceTF", localized("SETTINGS_LABEL_CREATEASECUREDRIVE"));
    kit("fSetSecuritySaveSecuritySettingsButton", "SETTINGS_BUTTON_SAVESECURITY", 1, true, Rollover | Shadow | Disabled);
    kit("fChangeSecurityUpdateSecuritySettingsButton", "SETTINGS_BUTTON_UPDATESECURITY", 1, true, Rollover | Shadow);
    text("fChangeSecuritySubHeadingTF", localized("SETTINGS_LABEL_DRIVESECURED"));
    text("fChangeSecuritySubHeadingGuidanceTF", localized("SETTINGS_LABEL_IFYOUWANTTOCHANGE"));
    text("_changeSecurityOldPasswordLabel", localized("SETTINGS_LABEL_CURRENTPASSWORD"));
    text("fChangeSecurityHintTF", QString());
    setHidden(outlet(QStringLiteral("fChangeSecurityHintTF")), true);
    text("fChangeSecurityHintLabel", localized("GENERIC_LABEL_PASSWORDHINT"));
    text("_changeSecurityNewPasswordLabel", localized("SETTINGS_LABEL_CHOOSEPASSWORD"));
    text("_changeSecurityVerifyPasswordLabel", localized("SETTINGS_LABEL_VERIFYPASSWORD"));
    text("_changeSecurityNewHintLabel", localized("GENERIC_LABEL_PASSWORDHINT"));
    for (const char *name : {"_changeSecurityNewPasswordLabel", "_changeSecurityVerifyPasswordLabel", "_changeSecurityNewHintLabel"})
        tint(outlet(QString::fromLatin1(name)), hvui::HVStaticMethods::lightGrayColor());
    text("fChangeSecurityRemoveSecurityLabel", localized("SETTINGS_RADIOBUTTON_REMOVESECURITY"));
    text("fChangeSecurityChangePasswordLabel", localized("SETTINGS_RADIOBUTTON_CHANGEPASSWORD"));
    // The fields for a new password start disabled, in step with the light grey given to their
    // labels above.
    for (const char *name : {"fChangeSecurityChangeNewPasswordTF", "fChangeSecurityChangeVerifyPasswordTF", "fChangeSecurityChangeHintTF"})
        if (QWidget *field = outlet(QString::fromLatin1(name)))
            field->setEnabled(false);
    text("fYourDriveIsSecureSubHeadingTF", localized("SETTINGS_LABEL_DRIVESECURED"));
    text("fYourDriveIsSecureSubHeadingGuidanceTF", localized("SETTINGS_LABEL_IFYOUWANTTOCHANGE"));
    kit("fYourDriveIsSecureChangeSecuritySettingsButton", "SETTINGS_BUTTON_CHANGESECURITY", 1, true, Rollover | Shadow);
    text("_setSecurityEnterPasswordLabel", localized("SETTINGS_LABEL_CHOOSEPASSWORD"));
    text("_setSecurityConfirmPasswordLabel", localized("SETTINGS_LABEL_VERIFYPASSWORD"));
    text("_setSecurityHintLabel", localized("GENERIC_LABEL_PASSWORDHINT"));
    text("fSetSecurityIUnderstandLabel", localized("SETTINGS_CHECKBOX_IUNDERSTAND"));
    text("fSetSecurityCannotRetrieveTF", localized("SETTINGS_LABEL_CANNOTRETRIEVEPASSWORD"));
    // The checkbox's own text is emptied because the wording stands in the separate label
    // fSetSecurityIUnderstandLabel. It is unchecked explicitly, so the page starts without consent
    // whatever the form says.
    if (auto *understand = outlet<QCheckBox>(QStringLiteral("fSetSecurityIUnderstandCB"))) {
        understand->setText(QString());
        understand->setChecked(false);
    }
    text("fSetSecurityWarningLabel", localized("GENERIC_LABEL_WARNING"));

    // 15. The registration page.
    text("fRegisterTitleTextField", localized("SETTINGS_BUTTON_REGISTERDRIVE"));
    text("fRegisterInfoTextField", localized("SETTINGS_LABEL_CUSTOMERPROFILE"));
    kit("fSaveRegistrationButton", "SETTINGS_BUTTON_REGISTERDRIVE", 1, true, Rollover | Shadow);
    text("_regDriveFirstNameLabel", localized("SETTINGS_LABEL_FIRSTNAME"));
    text("_regDriveLastNameLabel", localized("SETTINGS_LABEL_LASTNAME"));
    text("_regDriveEMailLabel", localized("SETTINGS_LABEL_EMAILADDRESS"));
    text("fRegisterRequiredTextField", localized("SETTINGS_LABEL_REQUIREDFIELD"));
    text("fRegisterLanguageLabel", localized("SETTINGS_LABEL_LANGUAGE"));
    text("fRegisterCommunicateTextField", localized("SETTINGS_CHECKBOX_HVCOMMUNICATIONS"));
    if (auto *privacy = outlet<QPushButton>(QStringLiteral("fRegisterPrivacyPolicyButton"))) {
        privacy->setText(localized("SETTINGS_HYPERLINK_PRIVACY"));
        privacy->setFlat(true);
        QFont underlined = privacy->font();
        underlined.setUnderline(true);
        privacy->setFont(underlined);
        tint(privacy, blue);
    }
    if (auto *languages = outlet<QComboBox>(QStringLiteral("fRegisterLanguagePopUp"))) {
        // Each language is inserted at its own position in languageLabels, so the popup's index
        // can be used as an index into that list. Items already in the popup would be pushed
        // behind them.
        const QStringList &labels = hvui::HVStaticMethods::languageLabels();
        for (int i = 0; i < labels.size(); ++i)
            languages->insertItem(i, labels.at(i));
        languages->setCurrentIndex(0);
    }

    // 16. The diagnostics and erase pages.
    text("fDiagnosticsTitleTextField", localized("SETTINGS_LABEL_DIAGNOSTICSHEAD"));
    if (auto *quick = kit("fDiagnosticsTestDriveQuickButton", "SETTINGS_BUTTON_QUICKDRIVETEST", 1, true, Shadow | Rollover))
        quick->setTag(0);
    if (auto *extended = kit("fDiagnosticsTestDriveExtendedButton", "SETTINGS_BUTTON_COMPLETEDRIVETEST", 1, true, Shadow | Rollover))
        extended->setTag(0);
    text("_eraseDriveTitleField", localized("SETTINGS_LABEL_ERASEDRIVE"));
    text("fEraseDriveWarningLabel", localized("GENERIC_LABEL_WARNING"));
    text("fEraseDriveWarningTF", localized("GENERIC_LABEL_ERASEWARNINGBLURB"));
    text("fEraseDriveIUnderstandTF", localized("SETTINGS_CHECKBOX_IUNDERSTAND"));
    kit("fEraseDriveButton", "SETTINGS_BUTTON_ERASEDRIVE", 1, true, Rollover | Shadow | Disabled);
    kit("fDiagnosticsSmartStatusButton", "SETTINGS_BUTTON_QUICKSMARTSTATUS", 1, true, Shadow | Rollover);

    // 17. The sleep timer and virtual CD pages.
    text("_sleepTimerTitleField", localized("SETTINGS_LABEL_SETSLEEPTIMER"));
    kit("fSleepTimerSetTimeButton", "SETTINGS_BUTTON_SETTIMER", 1, true, Shadow | Rollover);
    text("fSleepTimerSetTimeLabel", localized("SETTINGS_BUTTON_SETSLEEPTIMER"));
    text("fSleepTimerSetTimeInfoTF", fixed("SETTINGS_LABEL_SLEEPERTIMERBLURB"));
    tint(outlet(QStringLiteral("fSleepTimerSetTimeInfoTF")), grey);
    text("_hideVCDTitleField", localized("SETTINGS_LABEL_VIRTUALCDSETTINGSTITLE"));
    kit("fHideVCDApplyButton", "SETTINGS_BUTTON_APPLYVCDSETTINGS", 1, true, Rollover | Shadow);
    text("_hideVCDInfoTF", fixed("SETTINGS_LABEL_VCDENABLEDISABLEBLURB"));
    text("_hideVCDInfo2TF", fixed("SETTINGS_LABEL_VCDENABLEDISABLEINSTRUCTIONS"));
    text("_hideVCDPowerCycleTF", localized("SETTINGS_LABEL_POWERCYCLEDRIVE"));
    if (auto *firmware = outlet<QPushButton>(QStringLiteral("_hideVCDDownloadFirmwareButton"))) {
        firmware->setText(localized("SETTINGS_LABEL_VCDFIRMWARELINK"));
        firmware->setFlat(true);
        QFont underlined = firmware->font();
        underlined.setUnderline(true);
        firmware->setFont(underlined);
        firmware->setStyleSheet(QStringLiteral("text-align: left"));
        tint(firmware, blue);
    }

    // 18. The diagnostics texts.
    text("fDiagnosticsSMARTTestInfoTF", localized("SETTINGS_LABEL_QUICKSMARTSTATUSBLURB"));
    text("fDiagnosticsQuickTestInfoTF", localized("SETTINGS_LABEL_QUICKDRIVETESTBLURB"));
    text("fDiagnosticsExtendedTestInfoTF", localized("SETTINGS_LABEL_COMPLETEDRIVETESTBLURB"));
    for (const char *name : {"fDiagnosticsSMARTTestInfoTF", "fDiagnosticsQuickTestInfoTF", "fDiagnosticsExtendedTestInfoTF"})
        tint(outlet(QString::fromLatin1(name)), grey);

    // 19. The sleep timer's choices: 10, 15, 30, 45, 90 minutes, never (the page sends the index).
    if (auto *timer = outlet<QComboBox>(QStringLiteral("fSleepTimerSetTimePU"))) {
        // Emptied first so that entries from the form can't shift the positions. The loop then
        // fills 0 to 4 and "never" takes 5; choosing 45 minutes, for example, gives index 3.
        timer->clear();
        int index = 0;
        for (const char *number : {"GENERIC_NUMBER_10", "GENERIC_NUMBER_15", "GENERIC_NUMBER_30", "GENERIC_NUMBER_45", "GENERIC_NUMBER_90"})
            timer->insertItem(index++, TLFormat::format(localized("SETTINGS_MENUITEM_AFTERNMINUTES"), localized(number)));
        timer->insertItem(5, localized("SETTINGS_MENUITEM_NEVER"));
        timer->setCurrentIndex(0);
    }

    // 20 and 21. The pages' places and their stacking: each later one above the earlier ones.
    if (QWidget *device = outlet(QStringLiteral("fDeviceSettingsView")))
        YUpGeometry::setFrame(device, CGRect(5, 60, device->width(), device->height()));
    const char *devicePages[] = {"fLabelSettingsView", "fSecuritySetSecurityView", "fSecurityChangeSecurityView",
                                 "fSecurityYourDriveIsSecureView", "fRegisterSettingsView", "fDiagnosticsSettingsView",
                                 "fEraseDriveView", "fHideVCDView", "fSleepTimerView"};
    for (const char *name : devicePages)
        if (QWidget *page = outlet(QString::fromLatin1(name)))
            YUpGeometry::setFrame(page, CGRect(356, 10, page->width(), page->height()));
    // The device pages come first and the views that hold whole screens last. Since each page is
    // raised in turn, fDeviceSettingsView ends on top of all the others; a new page's place in
    // this list decides what it covers.
    QStringList stacking;
    for (const char *name : devicePages)
        stacking.append(QString::fromLatin1(name));
    stacking << QStringLiteral("fGeneralSoftwareSettings") << QStringLiteral("fSpecDepthView")
             << QStringLiteral("fSpecThrottlingView") << QStringLiteral("fSpecFolderView")
             << QStringLiteral("fSpecPreferencesView") << QStringLiteral("fHomeLinkView")
             << QStringLiteral("fAdvancedSystemSettingsView") << QStringLiteral("fDeviceSettingsView");
    for (const QString &name : stacking)
        if (QWidget *page = outlet(name)) {
            // The parent is set before raise, because raise orders a widget among its current
            // siblings. A page that changes its parent here is also hidden by Qt until it is shown
            // again.
            page->setParent(_fTabView);
            page->raise();
        }

    // 22. The preference values.
    text("fDepthTF", QString::number(UserDefaults::standard().valueForKeyPath(QStringLiteral("values.KestroveDepthSettingKey")).toInt()));
    text("_deviceSettingsPrefUpdateCBText", localized("SETTINGS_CHECKBOX_AUTOMATICALLYCHECKFORUPDATES"));
    text("_deviceSettingsPrefCBAutoLaunchText", localized("SETTINGS_CHECKBOX_OPENKESTROVE"));
    text("_deviceSettingsCBThrottlingText", localized("SETTINGS_CHECKBOX_IDLEBACKUPONLY"));
    // Any number other than 0 checks the box; a missing value reads as 0 and leaves it unchecked.
    const auto checkFrom = [&](const char *name, const char *keyPath) {
        if (auto *box = outlet<QCheckBox>(QString::fromLatin1(name)))
            box->setChecked(UserDefaults::standard().valueForKeyPath(QString::fromLatin1(keyPath)).toInt() != 0);
    };
    checkFrom("_deviceSettingsCBThrottling", "values.KestroveThrottlingSettingKey");
    checkFrom("_deviceSettingsPrefCBAutoLaunch", "values.KestroveAutoLaunchSettingKey");
    checkFrom("_deviceSettingsPrefUpdateCB", "values.KestroveAutoCheckUpdatesSettingKey");

    // 23. The category table's location label.
    if (fDirectoryView && fDirectoryView->fLocationLabel())
        fDirectoryView->fLocationLabel()->setText(hvui::HVStaticMethods::computerName());

    // 24. Daemon notices from now on.
    registerForDaemonNotices();

    // 25. The inventory; without a drive of the maker, Backup and Retrieve start disabled.
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    // The refresh comes first so that the test below sees the drives present now. A null
    // dictionary and an empty one both count as having no drive.
    inventory.refreshDriveInventoryAndUpdateView();
    if (const DeviceDictionaryPtr drives = inventory.fKvDeviceDict(); !drives || drives->isEmpty()) {
        for (hvui::GradButton *button : {fBackupTabButton(), fRetrieveTabButton()})
            if (button) {
                // This is the button's own flag and not Qt's enabled state, so the button is asked
                // to repaint itself to show the change.
                button->setFDisabledFlag(true);
                button->update();
            }
    }

    // 26. The Retrieve screen's two buttons, and 28 its view.
    _fSelectDestinationButton = new hvui::GradButton(_fTabView);
    _fReselectDestinationButton = new hvui::GradButton(_fTabView);
    YUpGeometry::setFrame(_fSelectDestinationButton, CGRect(756, 12, 250, 40));
    YUpGeometry::setFrame(_fReselectDestinationButton, CGRect(15, 12, 250, 40));
    const auto retrieveButton = [](hvui::GradButton *button, const char *key) {
        hvui::HVStaticMethods::prepareButton(button);
        button->setFRolloverFlag(true);
        button->cell()->setFScheme(2);
        button->cell()->setFShadowFlag(true);
        button->cell()->setTitle(localized(key));
        button->setText(localized(key));
    };
    retrieveButton(_fSelectDestinationButton, "RETRIEVE_BUTTON_SELECTDESTINATION");
    retrieveButton(_fReselectDestinationButton, "RETRIEVE_BUTTON_RESELECTDESTINATION");
    // The restore controller is shared by the whole process and receives this window's buttons, so
    // the destructor has to take them back with setLeftButton before they are deleted. The buttons
    // are hidden after this call, so they start out of sight even if it shows them.
    wakeRetrieveScreen(HVRestoreController::instance(), _fTabView, _fReselectDestinationButton, _fSelectDestinationButton);
    _fSelectDestinationButton->hide();
    _fReselectDestinationButton->hide();

    // 29. The category table's sizes, and the Home and Backup screens' controls.
    wireHomeAndBackupControls();
    if (fDirectoryView)
        fDirectoryView->updateDirectoryViewTallyValues();

    // The update check with its silent timer, the web links and the registration form.
    wireWebRequests();
}

// Registers a small forwarding object in place of the window itself. The dispatcher that was used
// is remembered, so that the destructor unregisters from that same one even if useNoticeDispatcher
// has been called in between.
void FrontParlorController::registerForDaemonNotices()
{
    _noticeForwarder = std::make_shared<NoticeForwarder>(this);
    _noticeDispatcher = &noticeDispatcher();
    _noticeDispatcher->registerTarget(_noticeForwarder);
}

// Target of the textChanged connections made in construct. They cover the line edits that the
// window contains at that moment, including the editor inside a spin box; a field added later has
// to be connected separately.
void FrontParlorController::textDidChange(QLineEdit *field) { (void)field; }

void FrontParlorController::setGuidanceTextHidden(bool hidden)
{
    if (hidden)
        hideGuidanceText();
    else
        showGuidanceText();
}

// Accepts null, so that an element missing from the form can be passed without a test.
void FrontParlorController::setHidden(QWidget *widget, bool hidden)
{
    if (widget)
        widget->setHidden(hidden);
}

// ---- the window's position between runs ----

void FrontParlorController::restoreWindowPosition()
{
    // A first run, or a position dropped earlier, gives an empty string and so no parts, and the
    // window stays where the form put it. Text with any number of parts other than two is ignored
    // in the same way.
    const QStringList saved = UserDefaults::standard().value(kFrameAutosaveName).toString().split(u' ', Qt::SkipEmptyParts);
    QWidget *top = window();
    if (saved.size() == 2) {
        bool xOk = false;
        bool yOk = false;
        const QPoint origin(saved[0].toInt(&xOk), saved[1].toInt(&yOk));
        // The window's title area must lie on a screen; elsewhere the saved place is dropped.
        const QRect titleArea(origin, QSize(top->width(), 40));
        bool onScreen = false;
        for (const QScreen *screen : QGuiApplication::screens())
            onScreen = onScreen || screen->geometry().intersects(titleArea);
        // The two flags from toInt matter here, because text that isn't a number gives 0, which
        // would otherwise pass as a place at the screen's edge.
        if (xOk && yOk && onScreen) {
            top->move(origin);
            return;
        }
        KLOG_INFO(QStringLiteral("<FrontParlorController> restoreWindowPosition> the saved position %1 is on no screen")
                      .arg(saved.join(u' ')));
        // Emptying the value makes the next start skip this test and use the form's place, unless
        // the window has been moved and saved in the meantime.
        UserDefaults::standard().setValue(kFrameAutosaveName, QString());
    }
}

void FrontParlorController::saveWindowPosition()
{
    // For a top-level window pos and move both count the window's frame, so saving and restoring
    // does not shift the window by the height of its title bar from run to run.
    const QPoint origin = window()->pos();
    UserDefaults::standard().setValue(kFrameAutosaveName, QStringLiteral("%1 %2").arg(origin.x()).arg(origin.y()));
}

// Watches the window's own events without holding any back: every event goes on to the base class,
// whose answer is returned.
bool FrontParlorController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window()) {
        switch (event->type()) {
        case QEvent::Move:
            if (_windowPlaced)
                saveWindowPosition();
            break;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
            // The background's wash follows the key status.
            if (_fFrontParlorView)
                _fFrontParlorView->update();
            break;
        default: break;
        }
    }
    return BaseWindowController::eventFilter(watched, event);
}

// ---- teardown ----

namespace {
// Holds the replacement for the system bus, empty until useSystemBus sets one. An optional is used
// because QDBusConnection has no default constructor, and the function-local static is created at
// its first use.
std::optional<QDBusConnection> &testSystemBus()
{
    static std::optional<QDBusConnection> bus;
    return bus;
}
} // namespace

// Keeps a copy, so the caller's object may go away after the call; copies of a QDBusConnection
// refer to the same connection. Null removes the replacement, and systemBus then answers with the
// base class's bus.
void FrontParlorController::useSystemBus(const QDBusConnection *bus)
{
    if (bus)
        testSystemBus() = *bus;
    else
        testSystemBus().reset();
}

QDBusConnection FrontParlorController::systemBus() { return testSystemBus() ? *testSystemBus() : BaseWindowController::systemBus(); }

// Undoes what construct and awakeFromNib set up outside this object, before the base class takes
// the window down. It also runs for a controller whose construct failed, so the window, the tab
// view and the notice registration may be absent.
FrontParlorController::~FrontParlorController()
{
    if (_planStateDebugTimer)
        _planStateDebugTimer->stop();
    // The table is told first that its controller is going, so it no longer holds a pointer to
    // this object during the rest of the teardown.
    if (fDirectoryView)
        fDirectoryView->setController(nullptr);
    // Needed although the forwarder holds the window weakly: its QPointer is cleared in a base
    // class destructor, after this body has finished. Until then a notice would still reach a
    // window that is being taken apart.
    if (_noticeDispatcher && _noticeForwarder)
        _noticeDispatcher->unregisterTarget(_noticeForwarder.get());
    // Hiding and removing the views below can cause more window events, and those should no longer
    // arrive in eventFilter.
    if (window())
        window()->removeEventFilter(this);
    if (_theAnimation)
        _theAnimation->stop();
    // The process's shared views go back out of the window before it is deleted.
    EcoSystemController &inventory = EcoSystemController::sharedEcoSystemController();
    // Taken out only if it still sits in this window, since another window may have claimed the
    // shared strip. Left in place, it would be deleted with the tab view, because a Qt parent
    // deletes its children, and the inventory would keep a dangling pointer.
    if (EcoSystemView *strip = inventory.fEcoSystemView(); strip && _fTabView && strip->parentWidget() == _fTabView) {
        strip->hide();
        strip->setParent(nullptr);
    }
    // The shared restore view gets the same treatment for the same reason: the restore controller
    // lives on and would otherwise refer to a deleted view.
    if (QWidget *view = HVRestoreController::instance().view(); view && _fTabView && view->parentWidget() == _fTabView) {
        view->hide();
        view->setParent(nullptr);
    }
    // The two buttons belong to the tab view and go with it, so the shared controller must let go
    // of them now.
    HVRestoreController::instance().setLeftButton(nullptr, nullptr);
    ViewsHooks::pictureCentres = {};
    // The delegate is cleared only if it is still this window. The cast makes the comparison use
    // this object's EcoSystemDelegate part, the same pointer type that setDelegate was given.
    if (inventory.delegate() == static_cast<EcoSystemDelegate *>(this))
        inventory.setDelegate(nullptr);
    // The panels were created with a pointer to this controller, so they are deleted here, while
    // the controller's members still exist.
    delete _sourceDetail;
    delete _destDetail;
    _sourceDetail = nullptr;
    _destDetail = nullptr;
}

} // namespace hvapp
