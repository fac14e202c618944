#pragma once

#include "app/drives/inventory/EcoSystemDelegate.h"
#include "app/settings/FirstRunHandOver.h"
#include "app/shell/startup/InstallSequence.h"
#include "app/shell/startup/WelcomeAnimationView.h"
#include "installer/controller/InstallerController.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTimer;

namespace hvui {
class GradButton;
}

namespace hvapp {

class BaseWindowController;
class OB00View;
class SingleInstanceLock;

// The application's one main controller, made by the application delegate at launch and kept for
// the life of the process. Its class set-up (classSetUp) takes the single-instance lock, applies
// the version gate and registers the defaults; its start-up (start) connects to the daemon and
// opens the main window when the installation is complete, else shows the first-run window "OnBoard"
// (its states in MeridelFirstRun.cpp). The first-run screens hand control on through it.
// Main thread only.
class MeridelController final : public QObject, public EcoSystemDelegate, public FirstRunHandOver,
                                public installer::InstallerHost, public WelcomeAnimationDelegate,
                                public InstallSequenceWindow {
    Q_OBJECT
public:
    enum class SetUp { Go, LockHeldElsewhere, SystemTooOld };
    enum class Start { Running, Terminate, NoWindow };

    // ---- process-wide ----
    // Runs once per process (later calls answer the first one's outcome): the lock, the version
    // gate (dialog state 5 when refused) and the registered defaults.
    static SetUp classSetUp();
    // The process's lock ("~/.hvkvlock" in the home root).
    static SingleInstanceLock &lock();

    MeridelController();
    ~MeridelController() override;

    // The start-up decision, run once after construction: Running with the main window or the
    // first-run window shown; Terminate when the daemon cannot be reached, the installed copy was
    // started instead, or a first run has no drive to install for; NoWindow when "OnBoard" did not
    // load (logged) and no window is shown.
    Start start();
    // The clean-up at quit: the daemon resumed when paused (bounded), this run's staging folder
    // removed, the lock file removed when it holds this process's id.
    static void quitCleanUp(MeridelController *controller);

    // Creates and marks the category folders of the home root.
    static void makeMissingCategoryPaths();

    // ---- hand-over ----
    void doFrontParlor(QObject *sender) override;
    void doOB01(QObject *sender) override;
    void doOB03(QObject *sender);
    Q_INVOKABLE void doBackToWelcome(QObject *sender) override;
    BaseWindowController *windowController() const { return _windowController.get(); }

    // ---- accessors ----
    void setUserHasVisitedSettings(bool visited) override { _userHasVisitedSettings = visited; }
    bool userHasVisitedSettings() const { return _userHasVisitedSettings; }
    void setUserHasStartedBackup(bool started) { _userHasStartedBackup = started; }
    bool userHasStartedBackup() const { return _userHasStartedBackup; }
    void setStateTag(int tag) { _stateTag = tag; }
    int stateTag() const { return _stateTag; }
    bool installCancelled() const override { return _installCancelled; }
    void setInstallCancelled(bool cancelled) override { _installCancelled = cancelled; }
    void showFatalAlert(const QString &message, const QString &informativeText) override;
    bool installComplete() const { return _installComplete; }
    void setInstallComplete(bool complete) { _installComplete = complete; }
    bool eulaAccepted() const { return _eulaAccepted; }
    void setEulaAccepted(bool accepted) { _eulaAccepted = accepted; }
    bool skipToFrontParlor() const { return _skipToFrontParlor; }
    void setSkipToFrontParlor(bool skip) { _skipToFrontParlor = skip; }
    bool shutdownServices() const { return _shutdownServices; }
    installer::InstallerController *installer() const { return _installer.get(); }

    // ---- the first-run window (MeridelFirstRun.cpp) ----
    QWidget *window() const { return _window; }
    OB00View *contentView() const { return _contentView; }
    int state() const { return _state; }
    // The form's awake hook: configures the window's controls and shows state 0.
    Q_INVOKABLE void awakeFromNib();
    // The form's registration of an element (object name set too).
    void addOutlet(const QString &name, QWidget *widget);
    QWidget *outlet(const QString &name) const;
    template <class T>
    T *outlet(const QString &name) const
    {
        return qobject_cast<T *>(outlet(name));
    }
    // Registers the form "OnBoard" with the interface registry (the first start does).
    static void registerOnBoard();

    void doStateChange(int state);
    Q_INVOKABLE void doBackup(QObject *sender);
    Q_INVOKABLE void doSetup(QObject *sender);
    Q_INVOKABLE void doSkipAndInstall(QObject *sender);
    Q_INVOKABLE void doInstall(QObject *sender);
    Q_INVOKABLE void doInstallFromLicense(QObject *sender);
    Q_INVOKABLE void doBackToWelcomeFromLicense(QObject *sender);
    Q_INVOKABLE void doCancelInstallFromInstalling(QObject *sender);
    Q_INVOKABLE void goOnToOB01AfterInstall(QObject *sender);
    Q_INVOKABLE void goOnToFrontParlorAfterInstall(QObject *sender);
    Q_INVOKABLE void goOnToOB03AfterInstall(QObject *sender);
    Q_INVOKABLE void doInfo(QObject *sender);
    Q_INVOKABLE void doClose(QObject *sender);
    Q_INVOKABLE void doMinimize(QObject *sender);
    Q_INVOKABLE void doMaximize(QObject *sender);
    Q_INVOKABLE void doMenu(QObject *sender) { (void)sender; }
    // The licence text loaded into the licence view ("INSTALL_LABEL_USEAGREE" names its resource).
    void loadLicence();

    // The drive inventory's delegate answers while the window is the delegate.
    Kind kind() const override { return Kind::FirstRun; }
    int unlockDeviceIfNeeded() override { return -1; }
    bool eraseDriveIsUnderway() override { return false; }
    void ecoSystemUpdate(QObject *sender) override;
    void zeroDestinationDrives(QObject *sender) override;

    WelcomeAnimationView *flashView() const { return _flashView; }
    // The ten requests of the animation's set-up: the hardware type, the two buttons' titles, the
    // seven texts.
    void configureIBOFlashView();
    // The animation's calls: "setup" runs doSetup, then "backup" doBackup (case-insensitive).
    QString welcomeAnimationCall(WelcomeAnimationView *view, const QString &call) override;
    // The product index the paragraph follows (Util::targetDeviceProductIndex unless set; tests).
    static void setProductIndexSource(unsigned (*source)());
    // The installer's set-up for controllers made from now on (tests; empty: the installed defaults).
    static void useInstallerSetup(std::function<installer::InstallerSetup()> setup);

    // ---- the installation (MeridelInstall.cpp) ----
    // Starts the install sequence on its worker (installEverything).
    void startInstallation();
    // The sequence's end when not cancelled: the post-install set-up, complete, state 7.
    void finishInstall();
    // The inventory refreshed and given its state by tag; once per run, the category filters.
    void doPostInstall();
    void updateProgressBarLabel(const QString &text);
    InstallSequence *installSequence() const { return _sequence.get(); }
    void installBarIndeterminate() override;
    void installCancelEnabled(bool enabled) override;
    void installStartCountdown() override;
    void installOpenDriveStatusItem(const QString &bundleIdentifier) override;
    void installEnded(bool cancelled) override;

private:
    void connectToDaemonAtStart(bool &terminate);
    bool handOverToInstalledCopy(bool removeLockFile);
    bool firstRunHasNoDrive();
    void bringToFront(QWidget *window);
    void setHelpFlowTag(const QString &key);
    void showStrip(bool shown);
    void setLines(bool top, bool bottom, bool strip);
    void choosePath(bool backup);
    void showInstallTitle();

    std::atomic<bool> _installCancelled{false};
    bool _installComplete = false;
    bool _skipToFrontParlor = false;
    bool _shutdownServices = true;
    bool _userHasVisitedSettings = false;
    bool _userHasStartedBackup = false;
    bool _eulaAccepted = false;
    int _stateTag = 0;
    int _state = -1;
    std::shared_ptr<BaseWindowController> _windowController;
    std::shared_ptr<BaseWindowController> _OB01Controller;
    std::shared_ptr<BaseWindowController> _OB03Controller;
    std::unique_ptr<installer::InstallerController> _installer;
    std::unique_ptr<InstallSequence> _sequence;
    QPointer<QTimer> _countdown;

    QPointer<QWidget> _window;
    OB00View *_contentView = nullptr;
    WelcomeAnimationView *_flashView = nullptr;
    QHash<QString, QWidget *> _outlets;
};

} // namespace hvapp
