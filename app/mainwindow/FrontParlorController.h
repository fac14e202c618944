#pragma once

#include "app/restore-browser/HVRetrieveScreenHost.h"
#include "app/settings/DriveSettingsHub.h"
#include "app/settings/SettingsHost.h"
#include "app/settings/SettingsPages.h"
#include "app/settings/WindowSoftwareSettingsServices.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/views/controls/SegmentControl.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

#include <memory>

class QLineEdit;
class TLDaemonNotificationsDispatcher;
#include <QPropertyAnimation>
class QTimer;

namespace hvapp {

class DaemonControl;
class DirectoryViewOwner;
class FrontParlorView;
class RegistrationForm;
class SoftwareUpdateCheck;
class WebRequestWindow;
class TabView;

// The application's main window: four tabs (Home, Backup, Retrieve, Settings) over one tab view
// with the drive strip, the two gauge side panels and the settings pages, each screen laid out by
// doStateChange(). The window is the form "TabWindow" (InterfaceRegistry), whose every element is
// an outlet found by its object name. Main thread only.
class FrontParlorController final : public BaseWindowController, public SettingsHost, public HVRetrieveScreenHost,
                                    public SegmentControlDelegate {
    Q_OBJECT
public:
    // The window built, configured and in front with the Home tab laid out, or null (logged) when
    // its form cannot be loaded.
    static std::unique_ptr<FrontParlorController> make();
    ~FrontParlorController() override;

    // The daemon control the next construction uses (tests; null: the system bus's).
    static void useDaemonControl(DaemonControl *control);
    // The dispatcher the next construction registers with (tests; null: the process's shared one).
    static void useNoticeDispatcher(TLDaemonNotificationsDispatcher *dispatcher);
    // The bus the windows made from now on ask for the disk manager and the authorisation (tests;
    // null: the system bus).
    static void useSystemBus(const QDBusConnection *bus);
    // Registers the form "TabWindow" with the interface registry (the first construction does).
    static void registerTabWindow();
    // The key under which the window's position is kept ("FrontParlorWindow").
    static const QString kFrameAutosaveName;

    // The form's awake hook: configures every control (called while the form loads).
    Q_INVOKABLE void awakeFromNib();

    // ---- outlets ----
    // The element of the form with that object name, or null.
    QWidget *outlet(const QString &name) const { return _outlets.value(name); }
    template <class T>
    T *outlet(const QString &name) const
    {
        return qobject_cast<T *>(outlet(name));
    }
    // Every outlet's name, in the form's order.
    QStringList outletNames() const { return _outletOrder; }
    // The form's registration of an element (sets its object name too).
    void addOutlet(const QString &name, QWidget *widget);

    TabView *fTabView() const { return _fTabView; }
    FrontParlorView *fFrontParlorView() const { return _fFrontParlorView; }
    hvui::GradButton *fHomeTabButton() const { return _tabButtons[0]; }
    hvui::GradButton *fBackupTabButton() override { return _tabButtons[1]; }
    hvui::GradButton *fRetrieveTabButton() override { return _tabButtons[2]; }
    hvui::GradButton *fSettingsTabButton() override { return _tabButtons[3]; }
    const QStringList &fTabLabelArray() const { return _fTabLabelArray; }
    QList<hvui::GradButton *> fTabButtonArray() const;
    // The drive tests' cancel flags, set by the diagnostics controller.
    void setCancelShortTest(bool cancel) { _fCancelShortTest = cancel; }
    void setCancelLongTest(bool cancel) { _fCancelLongTest = cancel; }
    bool fCancelShortTest() const { return _fCancelShortTest; }
    bool fCancelLongTest() const { return _fCancelLongTest; }
    hvui::GradButton *fSelectDestinationButton() const { return _fSelectDestinationButton; }
    hvui::GradButton *fReselectDestinationButton() const { return _fReselectDestinationButton; }

    // ---- tabs and page swaps ----
    // Switches to the tab the sender's tag() names (a kit button or the drive inventory), or plays
    // "Frog" and changes nothing when Backup or Retrieve is asked for without a chosen drive or
    // with its volume gone.
    Q_INVOKABLE void selectTab(QObject *sender) override;
    void selectTabIndex(int tab);
    // The Retrieve screen is what the person has in front: the window active and its tab shown.
    bool retrieveScreenInFront() const;
    // The window to the front, with the Retrieve tab when it can be chosen (as a click on its
    // button would); otherwise the tab shown stays.
    void openRetrieveScreen();
    // YES clears, NO sets the disabled flag of the four tab buttons.
    void enableTabButtons(bool enable) override;
    // Fades the page in over 0.5 s (ease-in); page requests are ignored until it ends.
    void swapViews(QWidget *page) override;
    // The fade's end: the columns' highlights and the focus of the page shown.
    void animationDidReachProgressMark();
    // The two settings columns: the button of the page shown pressed and on, the others normal.
    void setSoftwareSettingsSelectedButton(int index);
    void setDeviceSettingsSelectedButton(int index);
    bool fDoAnimDraw() const { return _fDoAnimDraw; }
    QPropertyAnimation *theAnimation() const { return _theAnimation; }
    int softwareSelectedButton() const { return _softwareSelectedButton; }
    int hardwareSelectedButton() const { return _hardwareSelectedButton; }

    // ---- the state machine ----
    void doStateChange(int state);
    void preflightStateChange(int state);
    // Hides every settings page, the Home link view and the strip's scroll buttons.
    void hideDeviceSettingsComponentViews();
    void doSoftwareSettings(int state) { _softwarePages.doSoftwareSettings(state); }
    // The software pages (their actions and field rules).
    SoftwareSettingsPages &softwarePages() { return _softwarePages; }
    // The retrieve-folder text the settings page shares with the Retrieve screen's chooser.
    static QString sharedRetrieveFolderSyncPath();
    static void setSharedRetrieveFolderSyncPath(const QString &path);
    void doHardwareSettings(int state)
    {
        if (_driveHub)
            _driveHub->doHardwareSettings(state);
    }
    // The drive settings hub and its pages (made with the window).
    DriveSettingsHub *driveSettingsHub() const { return _driveHub.get(); }
    void doPasswordSettings(int state)
    {
        if (_driveHub)
            _driveHub->security().doPasswordSettings(state);
    }
    // The page a hub opens: the software hub by the selected software setting, the drive hub by the
    // selected device setting and the product index.
    static int softwareHubPage(int selectedSoftwareSetting);
    static int driveHubPage(int selectedDeviceSetting, unsigned productIndex);

    // Each text field's change of text (the settings pages follow their own fields).
    void textDidChange(QLineEdit *field);

    // ---- the settings pages' host ----
    QWidget *settingsPageView(SettingsPage page) const override;
    bool pageSwapIsRunning() const override { return _fDoAnimDraw; }
    void setSoftwareSelectedButton(int index) override { _softwareSelectedButton = index; }
    void setHardwareSelectedButton(int index) override { _hardwareSelectedButton = index; }

    // ---- the drive inventory's and the retrieve screen's window ----
    Kind kind() const override { return Kind::MainWindow; }
    using BaseWindowController::setGuidanceText;
    void setGuidanceText(const QString &text) override { BaseWindowController::setGuidanceText(text); }
    int selectedScreen() const override { return fSelectedScreen; }
    void setGuidanceTextHidden(bool hidden) override;
    void showIndeterminateProgressForState(int state) override { BaseWindowController::showIndeterminateProgressForState(state); }
    void showProgBarForState(int state, double fraction) override { BaseWindowController::showProgBarForState(state, fraction); }
    using BaseWindowController::showProgBarForState;
    void hideProgBarForState(int state) override { BaseWindowController::hideProgBarForState(state); }
    bool progBarIsIndeterminateForState(int state) const override { return progBarIsAnimating(state); }
    void showProgTextForState(int state, const QString &text) override { BaseWindowController::showProgTextForState(state, text); }
    using BaseWindowController::showProgTextForState;
    void hideProgTextForState(int state) override { BaseWindowController::hideProgTextForState(state); }

    // The update check (with the silent check's timer) and the registration form (app/settings).
    SoftwareUpdateCheck *updateCheck() const { return _updateCheck.get(); }
    RegistrationForm *registrationForm() const { return _registrationForm.get(); }

    // ---- the Home and Backup screens (FrontParlorHomeBackup.cpp) ----
    // The start/pause control: 0 pauses every plan of the target, 1 runs them as the user prefers;
    // any other index does nothing.
    void segmentControlDidChangeSelection(SegmentControl *control, int index) override;
    // Opens or closes the advanced view (the category table with Apply and Revert).
    Q_INVOKABLE void toggleAdvancedBackup(QObject *sender = nullptr);
    // The disclosure control's place while the view is closed (y up in the tab view).
    static constexpr double kDisclosureRestX = 261;
    static constexpr double kDisclosureRestY = 476;
    // The end of a tally: the engine client's work, then the window's (tallyDidFinish).
    void finishTally() override;
    // The guidance, gauges and help tag of the tab shown, after the engine client's end of a tally.
    void tallyDidFinish() override;
    // The inventory's drives changed: gauges, lock marks and the tab buttons; on Backup or
    // Retrieve with the saved drive's volume gone, savedVolumeWasUnmounted follows.
    void ecoSystemUpdate(QObject *sender) override;
    // No destination left: Home, with Backup and Retrieve disabled (on the next turn of the event
    // loop, after the strip's rebuild that found it).
    void zeroDestinationDrives(QObject *sender) override;
    // The saved drive's volume went: Settings, with Backup and Retrieve disabled.
    void savedVolumeWasUnmounted(QObject *sender = nullptr);
    // The Apply and Revert buttons of the advanced view.
    Q_INVOKABLE void applyBackup(QObject *sender);
    Q_INVOKABLE void applyRevert(QObject *sender);
    // The hidden control's click: with Shift held, the target's plan states are written to the
    // desktop folder every 60 s from one timer (started once, stopped with the window), and
    // "Glass" plays.
    void debugStateOfPlans(Qt::KeyboardModifiers modifiers);
    QTimer *planStateDebugTimer() const { return _planStateDebugTimer; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    QDBusConnection systemBus() override;

private:
    FrontParlorController();
    bool construct();
    void sendDaemonStartCommands();
    void placeDriveStrip();
    void attachSoftwarePages();
    void restoreWindowPosition();
    void saveWindowPosition();
    void registerForDaemonNotices();
    void placeTitle(int tab);
    void layOutStrip(double y, double height, bool gauges);
    void hideAllProgressRecorded(std::initializer_list<int> slotNumbers);
    void hideAllProgressViewOnly(std::initializer_list<int> slotNumbers);
    void showTallyProgress();
    void enterHome(double W, double H);
    void enterBackup(double W, double H);
    void enterRetrieve(double W, double H);
    void enterSettingsMain(double W, double H);
    void enterHub(double H, const QString &column);
    void enterSoftwareHub(double W, double H);
    void enterDriveHub(double W, double H);
    // The tab selected and laid out (selectTab's steps without its checks and its state change).
    void layOutSelectedTab(int tab);
    void wireHomeAndBackupControls();
    void setAdvancedGaugeLocation(int location);
    void placeDisclosureAtRest();
    static void setHidden(QWidget *widget, bool hidden);

    struct NoticeForwarder;

    QHash<QString, QWidget *> _outlets;
    QStringList _outletOrder;
    TabView *_fTabView = nullptr;
    FrontParlorView *_fFrontParlorView = nullptr;
    std::array<hvui::GradButton *, 4> _tabButtons{};
    QStringList _fTabLabelArray;
    double _tabLabelNibWidth = 0;
    bool _fCancelShortTest = false;
    bool _fCancelLongTest = false;
    bool _fDoAnimDraw = false;
    int _softwareSelectedButton = 0;
    int _hardwareSelectedButton = 0;
    QPointer<QPropertyAnimation> _theAnimation;
    hvui::GradButton *_fSelectDestinationButton = nullptr;
    hvui::GradButton *_fReselectDestinationButton = nullptr;
    SoftwareSettingsPages _softwarePages{*this};
    std::unique_ptr<WindowSoftwareSettingsServices> _softwareServices;
    std::unique_ptr<DriveSettingsHub> _driveHub;
    std::shared_ptr<NoticeForwarder> _noticeForwarder;
    TLDaemonNotificationsDispatcher *_noticeDispatcher = nullptr;
    bool _windowPlaced = false;
    // The update check, the web links and the registration form (FrontParlorWebRequests.cpp).
    void wireWebRequests();
    std::unique_ptr<WebRequestWindow> _webRequestWindow;
    std::unique_ptr<SoftwareUpdateCheck> _updateCheck;
    std::unique_ptr<RegistrationForm> _registrationForm;
    std::unique_ptr<DirectoryViewOwner> _tableOwner;
    QTimer *_planStateDebugTimer = nullptr;
};

} // namespace hvapp
