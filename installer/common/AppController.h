#pragma once

#include "installer/common/AppSequence.h"
#include "installer/common/BaseWindowController.h"
#include "installer/common/KestroveVersions.h"
#include "installer/controller/InstallerController.h"
#include "uikit/HVFramelessWindow.h"

#include <QDialog>

#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QProgressBar;
class QTableWidget;
class QTextBrowser;

namespace hvui {
class GradButton;
} // namespace hvui

// The one controller of "HV Kestrove Updater" and "HV Kestrove Uninstaller": their borderless
// window and its screens, the version decision, and the update or removal sequence (AppSequence)
// on its worker. Main thread only (the sequence queues its window changes here).
namespace installer {

class AboutViewController;
class FramelessBackgroundView;
class HVWindowButtonsControl;

class AppController : public BaseWindowController, public InstallerHost, public AppSequenceWindow {
    Q_OBJECT
public:
    enum class Kind { Updater, Uninstaller };
    enum class Screen { Overview, NotInstalled, NotRequired, Ready, Licence, Accepted, Updating, Updated,
                        Question, NothingInstalled, Removing, Removed,
                        // Nothing installed but the catalogue and keychain an earlier removal kept:
                        // the uninstaller removes them once the box is ticked.
                        KeptStateOnly };

    struct Setup {
        Kind kind = Kind::Updater;
        InstallerSetup installer;
        // The updater's "HVKestroveResourceVersion" and "CFBundleShortVersionString".
        QString carriedVersion;
        QString shortVersion;
        std::chrono::milliseconds daemonStopWait{10000};
        std::chrono::milliseconds warmUpWait{45000};
        // Ends the program (the application's quit; tests record it).
        std::function<void()> quit;
    };

    explicit AppController(Setup setup, QObject *parent = nullptr);
    ~AppController() override;

    // Systems older than 10.4.8 (within 10) are refused; any other major version passes.
    static bool systemTooOld(unsigned major, unsigned minor, unsigned bugFix)
    {
        return major == 10 && (minor < 4 || (minor == 4 && bugFix < 8));
    }
    // The start-up gate, before the window is made: on a system too old, the kit's dialog in its
    // "system too old" state (5) is run until it is answered, and the answer is false (quit).
    static bool passesStartupGate();

    // The installed application's Info.plist, where its version is read.
    static QString installedInfoPlist();

    void showWindow();
    Screen screen() const { return _screen; }
    bool nothingToRemove() const { return _nothingToRemove; }
    const KestroveVersions &versions() const { return _versions; }
    bool sequenceRunning() const { return _sequence && _sequence->running(); }
    InstallerController &installer() { return *_installer; }
    // The uninstaller's staging folder ("HalvornU.XXXXXX" in the user-data root).
    const QString &stagingFolder() const { return _staging; }
    QString helpFlowTag() const { return _flowTag; }

    // The window's parts, for the tests.
    hvui::HVFramelessWindow *window() const { return _window; }
    FramelessBackgroundView *contentView() const { return _content; }
    HVWindowButtonsControl *windowButtons() const { return _windowButtons; }
    QLabel *titleText() const { return _title; }
    QLabel *guidanceText() const { return _guidance; }
    QLabel *noticeText() const { return _notice; }
    QLabel *updatingText() const { return _updating; }
    QLabel *warningImage() const { return _warning; }
    QTextBrowser *licenceView() const { return _licence; }
    QProgressBar *progressIndicator() const { return _progress; }
    QProgressBar *warmUpIndicator() const { return _warmUp; }
    QCheckBox *removeStateBox() const { return _removeState; }
    hvui::GradButton *mainButton() const { return _main; }
    hvui::GradButton *customizeButton() const { return _customize; }
    hvui::GradButton *continueButton() const { return _continue; }
    hvui::GradButton *exitButton() const { return _exit; }
    hvui::GradButton *acceptButton() const { return _accept; }
    hvui::GradButton *infoButton() const { return _info; }
    QDialog *componentsSheet() const { return _componentsSheet; }
    QTableWidget *componentsTable() const { return _componentsTable; }
    AboutViewController *aboutController() const { return _about.get(); }

    // InstallerHost.
    bool installCancelled() const override { return _cancelled.load(); }
    void setInstallCancelled(bool cancelled) override { _cancelled = cancelled; }
    void showFatalAlert(const QString &message, const QString &informativeText) override;

    // AppSequenceWindow.
    void sequenceStarted() override;
    void sequenceOpenDriveStatusItem(const QString &bundleIdentifier) override;
    void sequenceWarmUp(bool running) override;
    void sequenceEnded(const SequenceEnd &end) override;

    // At quit: the staging folder goes; the uninstaller's own copy goes after a removal ran, or
    // when nothing else of the suite is left (a kept catalogue or keychain counts).
    void applicationWillTerminate();

public slots:
    void doContinueToUpdate(QObject *sender = nullptr);
    void doEula(QObject *sender = nullptr);
    void doAccept(QObject *sender = nullptr);
    // The update button: the licence from the ready screen, the update from the licence's accept;
    // a quit once nothing is left to do.
    void doUpdateButton(QObject *sender = nullptr);
    void doUpdate(QObject *sender = nullptr);
    void doRemove(QObject *sender = nullptr);
    // The info button: the help window; with the Alt key held, the installed-components sheet.
    void doInfo(QObject *sender = nullptr);
    // The about box: the kit's dialog in its about state, run modally.
    void showAboutBox(QObject *sender = nullptr);
    // The About window, opened by a click on the copyright line at the foot of the window.
    void openAboutWindow();
    QLabel *footerText() const { return _footer; }
    void doQuit(QObject *sender = nullptr);
    void revealInstalledComponents(bool optionHeld);
    void ok(QObject *sender = nullptr);

private:
    void buildWindow();
    void awakeUpdater();
    void awakeUninstaller();
    void showFirstScreen();
    void showReadyScreen(bool buttonsEnabled);
    void setFlowTag(const char *key);
    void quit();
    void showSheet(const QString &message, const QString &informative, bool quitAfter);
    bool eventFilter(QObject *watched, QEvent *event) override;

    Setup _setup;
    std::atomic<bool> _cancelled{false};
    std::unique_ptr<InstallerController> _installer;
    std::unique_ptr<AppSequence> _sequence;
    std::unique_ptr<AboutViewController> _about;
    KestroveVersions _versions;
    Screen _screen = Screen::Overview;
    bool _nothingToRemove = false;
    bool _removalRan = false;
    // The uninstaller's first screen, shown again when the password is not given.
    Screen _question = Screen::Question;
    QString _staging;
    QString _flowTag;
    // The keys held with the last press on the info button.
    Qt::KeyboardModifiers _infoModifiers;

    QPointer<hvui::HVFramelessWindow> _window;
    FramelessBackgroundView *_content = nullptr;
    HVWindowButtonsControl *_windowButtons = nullptr;
    QLabel *_title = nullptr;
    QLabel *_guidance = nullptr;
    QLabel *_notice = nullptr;
    QLabel *_updating = nullptr;
    QLabel *_warning = nullptr;
    QLabel *_footer = nullptr;
    QTextBrowser *_licence = nullptr;
    QProgressBar *_progress = nullptr;
    QProgressBar *_warmUp = nullptr;
    QCheckBox *_removeState = nullptr;
    hvui::GradButton *_main = nullptr;
    hvui::GradButton *_customize = nullptr;
    hvui::GradButton *_continue = nullptr;
    hvui::GradButton *_exit = nullptr;
    hvui::GradButton *_accept = nullptr;
    hvui::GradButton *_info = nullptr;
    QPointer<QDialog> _componentsSheet;
    QTableWidget *_componentsTable = nullptr;
};

} // namespace installer
