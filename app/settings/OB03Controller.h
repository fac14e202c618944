#pragma once

#include "app/settings/SettingsHost.h"
#include "app/shell/base/BaseWindowController.h"

#include <QHash>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QTimer;

namespace hvui {
class Checkmark;
}

namespace hvapp {

class DriveSettingsClient;
class DriveSettingsWindow;
class FirstRunHandOver;
class LabelPage;
class RegistrationForm;
class SecurityPages;
class WebRequestWindow;

// The first-run drive settings screen: for the target drive up to three pages (label, security,
// registration) chosen in a column of page buttons, a check mark beside each button whose step was
// completed here, the drive information, a guidance line, the help button, back to the welcome
// page and on to the main window. The pages are the settings room's (LabelPage, SecurityPages,
// RegistrationForm) in their first-run form. The window is the form "OB03" (InterfaceRegistry),
// whose elements are outlets found by their object names. It reaches the program's first-run
// controller only through its FirstRunHandOver. Main thread only.
class OB03Controller final : public BaseWindowController, public SettingsHost {
    Q_OBJECT
public:
    // The screen states (the screen's own numbering).
    enum State { kNone = 0, kLabel = 1, kSetPassword = 2, kRegister = 3, kSecurityGate = 5, kChangePassword = 6 };
    // The hand-over's wait for the tally: one look at once and then one a second, the spinner from
    // the seventh, at most 60 seconds (the look after the 60th one-second step hands over).
    static constexpr int kTallyPollMs = 1000;
    static constexpr int kSpinnerPoll = 7;
    static constexpr int kTallyWaitPolls = 60; // one-second steps

    // The window built and in front, its first state entered, or null (logged "OB03.xib not
    // loaded!") when the form cannot be loaded. The hand-over is kept by the caller for the screen's
    // life.
    static std::unique_ptr<OB03Controller> make(FirstRunHandOver &handOver);
    ~OB03Controller() override;

    // Whether the shared tally scans (tests; empty: the shared file tally's own answer), and the
    // time between two looks (tests; 0: kTallyPollMs).
    static void useTallyScanning(std::function<bool()> scanning);
    static void useTallyPollMs(int milliseconds);

    // The form's awake hook (called while the form loads).
    Q_INVOKABLE void awakeFromNib();
    // The form's registration of an element (sets its object name too).
    void addOutlet(const QString &name, QWidget *widget);
    QWidget *outlet(const QString &name) const { return _outlets.value(name); }
    template <class T>
    T *outlet(const QString &name) const
    {
        return qobject_cast<T *>(outlet(name));
    }

    // ---- states ----
    void doStateChange(int state);
    void preflightStateChange(int state);
    // One page button pressed and on (-1: none), by the model's column.
    void setSoftwareSettingsSelectedButton(int index);
    int state() const { return _state; }
    // The first state, from the selected device page and the product index (-1: none).
    static int firstState(int selectedDeviceSetting, unsigned productIndex);

    // ---- actions ----
    Q_INVOKABLE void doSetLabel(QObject *sender = nullptr) { (void)sender; doStateChange(kLabel); }
    Q_INVOKABLE void doSetSecurity(QObject *sender = nullptr) { (void)sender; doStateChange(kSecurityGate); }
    Q_INVOKABLE void doRegister(QObject *sender = nullptr) { (void)sender; doStateChange(kRegister); }
    // On to the main window: the button disabled at once, then, while the shared tally scans, a look
    // every second with the window answering (the spinner from the seventh look) until it completes
    // or 60 seconds have passed; then the window goes and the hand-over's doFrontParlor.
    Q_INVOKABLE void doContinueToHome(QObject *sender = nullptr);
    Q_INVOKABLE void backToWelcome(QObject *sender = nullptr);
    // The help button: the help page of the state's flow tag.
    Q_INVOKABLE void doHelp(QObject *sender = nullptr) { doInfo(sender); }
    bool waitingForTally() const { return _tallyTimer != nullptr; }
    int tallyPolls() const { return _tallyPolls; }

    // ---- the drive inventory's delegate ----
    Kind kind() const override { return Kind::FirstRunSettings; }
    void zeroDestinationDrives(QObject *sender) override { backToWelcome(sender); }
    void ecoSystemUpdate(QObject *) override {}
    void updateDiskInfoTextField() override;

    // ---- the pages' host ----
    QWidget *settingsPageView(SettingsPage page) const override;
    void swapViews(QWidget *page) override;
    bool pageSwapIsRunning() const override { return false; }
    void setSoftwareSelectedButton(int) override {}
    void setHardwareSelectedButton(int) override {}
    using BaseWindowController::setGuidanceText;
    void setGuidanceText(const QString &text) override { BaseWindowController::setGuidanceText(text); }

    // The steps completed on this screen.
    bool fLabelComplete = false;
    bool fSecurityComplete = false;
    bool fRegistrationComplete = false;

    LabelPage *labelPage() const { return _labelPage.get(); }
    SecurityPages *securityPages() const { return _security.get(); }
    RegistrationForm *registrationForm() const { return _registration.get(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit OB03Controller(FirstRunHandOver &handOver);
    bool construct();
    void configureTexts();
    void attachPages();
    void layOutColumn();
    void showDriveInformation();
    void showPage(QWidget *page);
    void updateMarks();
    void pollTally();
    void countTallyLook();
    void handOver();

    FirstRunHandOver &_handOver;
    QHash<QString, QWidget *> _outlets;
    QStringList _outletOrder;
    int _state = -1;
    std::unique_ptr<DriveSettingsClient> _client;
    std::unique_ptr<DriveSettingsWindow> _driveWindow;
    std::unique_ptr<WebRequestWindow> _webWindow;
    std::unique_ptr<LabelPage> _labelPage;
    std::unique_ptr<SecurityPages> _security;
    std::unique_ptr<RegistrationForm> _registration;
    QPointer<QTimer> _tallyTimer;
    int _tallyPolls = 0;
    bool _handingOver = false;
};

// Registers the form "OB03" with the interface registry (the first construction does).
void registerOB03Form();

} // namespace hvapp
