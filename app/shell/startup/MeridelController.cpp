/*
 * Takes the application from launch to its first window and back out at quit. classSetUp settles
 * once whether this process may run; the constructor then asks the installer whether anything is
 * missing, and start() uses that answer to open the main window, show the first-run window or end
 * the process. Later the do... methods swap the current screen held in _windowController, sharing
 * ownership with the cached first-run screens. The process-wide lock ties the parts together: it
 * is taken in classSetUp, given up before a hand-over to the installed copy, and its file is
 * cleared in quitCleanUp.
 */
#include "app/shell/startup/MeridelController.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/drives/strip/EcoSystemView.h"
#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "app/mainwindow/DaemonControl.h"
#include "app/mainwindow/FrontParlorController.h"
#include "app/settings/FirstRunDriveSettings.h"
#include "app/shell/base/BaseWindowController.h"
#include "app/shell/startup/CategoryFolders.h"
#include "app/shell/startup/OB01Controller.h"
#include "app/shell/startup/SingleInstanceLock.h"
#include "app/shell/startup/StagingFolders.h"
#include "app/shell/startup/VersionGate.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/fs/LabelLinks.h"
#include "platform/fs/Volumes.h"
#include "platform/ui/InterfaceRegistry.h"
#include "platform/ui/MainBundle.h"
#include "platform/ui/UserDefaults.h"
#include "platform/ui/Workspace.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/FramelessWindowPopup.h"
#include "uikit/HVStaticMethods.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

#include <optional>

namespace hvapp {

namespace {

using platform::ui::MainBundle;

QString startupText(const char *key) { return MainBundle::localizedString(QString::fromLatin1(key)); }

// The kit's multi-state dialog in one state, run modally step by step until a step ends the run.
void runDialogState(int state)
{
    // Without a dialog the function returns silently, so callers must not depend on the user
    // having seen it; they end the run by their own return value.
    std::unique_ptr<hvui::HVFramelessDialogController> dialog = hvui::HVFramelessDialogController::create();
    if (!dialog)
        return;
    // The state is set first because runModal() blocks until the dialog's run is over.
    dialog->doStateChange(state);
    dialog->runModal();
    if (dialog->window())
        dialog->window()->close();
}

// The volume label the drive's virtual CD carries.
const QString kVirtualCDLabel = QStringLiteral("HV Kestrove");

QString installedApplication() { return platform::Paths::at(platform::Paths::Root::Programs, QStringLiteral("HV Kestrove.app")); }

// Whether this program lies on a mounted volume labelled as the drive's virtual CD.
bool runsFromVirtualCD()
{
    // Goes from the program's path to its disk, then from the disk's device name to a label. A
    // device without a label yields an empty string, which does not match.
    const QString program = QCoreApplication::applicationFilePath();
    const std::optional<platform::fs::DiskDescription> disk = platform::fs::Volumes::diskForPath(program);
    if (!disk)
        return false;
    const QHash<QString, QString> labels = platform::fs::readLabelLinks(platform::fs::SystemRoots::current().labelLinksFolder);
    return labels.value(disk->deviceName) == kVirtualCDLabel;
}

// Empty until classSetUp has run; afterwards it holds the outcome that later calls return without
// repeating the lock or the dialog.
std::optional<MeridelController::SetUp> g_setUp;
// Read only while a controller is being constructed, so changing it does not affect a controller
// that already has its installer.
std::function<installer::InstallerSetup()> g_installerSetup;

} // namespace

void MeridelController::useInstallerSetup(std::function<installer::InstallerSetup()> setup) { g_installerSetup = std::move(setup); }

SingleInstanceLock &MeridelController::lock()
{
    // Allocated once and never deleted, so the lock stays usable while other static objects are
    // being destroyed at exit.
    static SingleInstanceLock *instance = new SingleInstanceLock;
    return *instance;
}

MeridelController::SetUp MeridelController::classSetUp()
{
    if (g_setUp)
        return *g_setUp;
    const platform::core::SystemVersionNumbers version = platform::core::SystemVersion::current();
    // The lock comes before the version gate and the defaults, so a second instance leaves here
    // without showing a dialog or registering anything.
    if (lock().acquire() == SingleInstanceLock::Outcome::HeldElsewhere) {
        KLOG_ERROR(QStringLiteral("initialize: Could not get lock on file at launch. Terminating"));
        g_setUp = SetUp::LockHeldElsewhere;
        return *g_setUp;
    }
    if (VersionGate::refuses(version)) {
        runDialogState(5);
        g_setUp = SetUp::SystemTooOld;
        return *g_setUp;
    }
    BaseWindowController::registerApplicationDefaults();
    g_setUp = SetUp::Go;
    return *g_setUp;
}

MeridelController::MeridelController()
{
    BWCCat_Tolvane::setUsingTiger(hvui::HVStaticMethods::usingTiger());
    _installer = std::make_unique<installer::InstallerController>(
        *this, g_installerSetup ? g_installerSetup() : installer::InstallerSetup::defaults(MainBundle::resourcePath()));
    // An empty list of missing components is what sends start() to the main window instead of the
    // first-run window.
    _installComplete = _installer->missingComponents().isEmpty();
    // The licence counts as accepted for this run when nothing needs installing.
    _eulaAccepted = _installComplete;
}

MeridelController::~MeridelController()
{
    // A running install sequence stops at its next test and is waited for.
    _installCancelled = true;
    // Destroying the sequence joins its worker, so this can block until the current installer task
    // returns. It has to happen while the installer, the cancel flag and the window interface the
    // worker refers to still exist.
    _sequence.reset();
    EcoSystemController &inventory = BaseWindowController::sharedEcoSystemController();
    // Another object may have become the delegate in the meantime, and its registration must
    // survive.
    if (inventory.delegate() == this)
        inventory.setDelegate(nullptr);
    // The strip is the inventory's: it leaves the window before the window goes.
    if (EcoSystemView *strip = EcoSystemController::ecoSystemView(); strip && _window && _window->isAncestorOf(strip))
        strip->setParent(nullptr);
    // _window is a QPointer and reads null once the widget has been destroyed elsewhere, which
    // prevents a second delete.
    if (_window)
        delete _window.data();
}

MeridelController::Start MeridelController::start()
{
    bool terminate = false;
    // The daemon is contacted only when the installation is complete; a first run still has to
    // install it.
    if (_installComplete)
        connectToDaemonAtStart(terminate);
    if (terminate)
        return Start::Terminate;
    EcoSystemController &inventory = BaseWindowController::sharedEcoSystemController();

    if (_installComplete) {
        // False leaves the lock file on disk after the release, whereas doFrontParlor passes true
        // and has it removed.
        if (handOverToInstalledCopy(false))
            return Start::Terminate;
        doFrontParlor(nullptr);
    } else {
        Util::bsdNameFromVolume();
        // Staging folders an earlier run of this user left behind.
        StagingFolders::removeEarlier(platform::Paths::root(platform::Paths::Root::Temp));
        BaseWindowController::setSharedSelectedSoftwareSetting(0);
        BaseWindowController::setSharedSelectedDeviceSetting(0);
        if (firstRunHasNoDrive()) {
            runDialogState(19);
            return Start::Terminate;
        }
        inventory.setDelegate(this);
        registerOnBoard();
        // Loading can succeed without supplying the window element, so _window is tested as well.
        // The form must be registered before this call.
        if (!platform::ui::InterfaceRegistry::instance().load(QStringLiteral("OnBoard"), this) || !_window) {
            KLOG_ERROR(QStringLiteral("OnBoard.xib not loaded!"));
            // This early return bypasses the resets at the end, so the same flags are cleared and
            // the folders made here.
            _skipToFrontParlor = _userHasVisitedSettings = _userHasStartedBackup = false;
            makeMissingCategoryPaths();
            return Start::NoWindow;
        }
        if (!_eulaAccepted)
            loadLicence();
        bringToFront(_window);
    }
    _skipToFrontParlor = false;
    _userHasVisitedSettings = false;
    _userHasStartedBackup = false;
    makeMissingCategoryPaths();
    return Start::Running;
}

void MeridelController::connectToDaemonAtStart(bool &terminate)
{
    // No daemon owning its name at all: no connection. One that does is waited for, bounded, until
    // it reports its start-up done.
    TLDaemonProxy &proxy = TLDaemonProxy::sharedInstance();
    TLDaemonConnection *connection = nullptr;
    // An existing proxy is reused; connectToDaemon() runs only when there is none. If both fail,
    // connection stays null and the alert follows.
    if (proxy.daemonProxy() || proxy.connectToDaemon())
        connection = BWCCat_Tolvane::sharedDaemonProxyConnection();
    if (!connection) {
        KLOG_ERROR(QStringLiteral("No connection to HVKestroveD at start"));
        QMessageBox alert(QMessageBox::Critical, QString(), startupText("UNINSTALL_LABEL_RECOMMENDRESTART"));
        alert.setTextFormat(Qt::PlainText);
        alert.addButton(startupText("QUIT"), QMessageBox::AcceptRole);
        alert.exec();
        // terminate is written only on this path, so the caller has to initialise it to false.
        terminate = true;
        return;
    }
    BusDaemonControl control;
    if (control.isPaused())
        control.resume();
    // The stored paused value is cleared along with the resume above, so the setting agrees with
    // the running daemon.
    platform::ui::UserDefaults::standard().setValueForKeyPath(QStringLiteral("values.KestroveDaemonPausedKey"), 0);
    // Only the value 1 turns throttling on; anything else, including a value that is not a number,
    // sends false.
    const bool throttle = platform::ui::UserDefaults::standard().value(QStringLiteral("KestroveThrottlingSettingKey")).toInt() == 1;
    control.enableThrottling(throttle);
}

bool MeridelController::handOverToInstalledCopy(bool removeLockFile)
{
    const QString installed = installedApplication();
    if (!runsFromVirtualCD() || !QFileInfo::exists(installed))
        return false;
    SingleInstanceLock &held = lock();
    // The lock must be free before the installed copy starts, or that copy would find it held and
    // terminate. If it is not held or cannot be released, false lets this process carry on.
    if (!held.isHeld() || !held.release())
        return false;
    if (removeLockFile) {
        const QString path = held.path();
        held.close();
        QFile::remove(path);
    }
    if (!platform::ui::Workspace::launchApplication(installed))
        KLOG_ERROR(QStringLiteral("Could not start %1").arg(installed));
    // True even after a failed launch: the lock has already been given up, so the callers end this
    // process either way.
    return true;
}

bool MeridelController::firstRunHasNoDrive()
{
    EcoSystemController &inventory = BaseWindowController::sharedEcoSystemController();
    const DeviceDictionaryPtr vcds = inventory.fKvVCDDeviceDict();
    if (!vcds || vcds->isEmpty())
        return true;
    const DeviceDictionaryPtr drives = inventory.fKvDeviceDict();
    // Only a single drive is tested for write protection. With two drives the test is skipped and
    // the answer is false, as it is for one drive whose record or volume is missing.
    if (drives && drives->size() == 1) {
        const DriveRecordPtr record = drives->deviceDictFromDeviceBSDName(drives->keys().first());
        const QString volume = record ? record->string(QStringLiteral("volume")) : QString();
        if (!volume.isEmpty() && hvui::HVStaticMethods::volumeIsSoftwareWriteProtected(volume))
            return true;
    }
    return false;
}

void MeridelController::makeMissingCategoryPaths()
{
    CategoryFolders::makeMissingCategoryPaths(platform::Paths::root(platform::Paths::Root::Home));
}

void MeridelController::quitCleanUp(MeridelController *controller)
{
    try {
        // Only a proxy that already exists is used; quitting does not open a new connection. The
        // catch below lets the folder and lock clean-up run even if the daemon call throws.
        if (TLDaemonProxy::sharedInstance().daemonProxy()) {
            BusDaemonControl control;
            if (control.isPaused())
                control.resume();
        }
    } catch (const std::exception &) {
        KLOG_ERROR(QStringLiteral("Exception caught."));
    }
    if (controller && controller->installer())
        StagingFolders::remove(controller->installer()->fDestinationDirPath());
    // The lock has no path if it was never taken, and the default path is used then. The process
    // id check protects a file that belongs to another running instance.
    SingleInstanceLock::removeIfHeldByThisProcess(lock().path().isEmpty() ? SingleInstanceLock::defaultPath() : lock().path());
}

void MeridelController::showFatalAlert(const QString &message, const QString &informativeText)
{
    QMessageBox alert(QMessageBox::Critical, QString(), message);
    // Plain text shows characters such as < in the message literally instead of reading them as
    // markup.
    alert.setTextFormat(Qt::PlainText);
    alert.setInformativeText(informativeText);
    alert.addButton(startupText("QUIT"), QMessageBox::AcceptRole);
    alert.exec();
    QCoreApplication::quit();
}

void MeridelController::bringToFront(QWidget *window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

// ---- hand-over ----

void MeridelController::doFrontParlor(QObject *sender)
{
    (void)sender;
    if (handOverToInstalledCopy(true)) {
        QCoreApplication::quit();
        return;
    }
    hvui::HVStaticMethods::framelessWindowPopup()->hide();
    // Drops only this reference; a first-run screen also held in _OB01Controller or
    // _OB03Controller stays alive. If no main window can be made, _windowController remains null.
    _windowController.reset();
    doPostInstall();
    BaseWindowController::sharedEcoSystemController().setDelegate(this);
    std::unique_ptr<FrontParlorController> main = FrontParlorController::make();
    if (!main) {
        KLOG_ERROR(QStringLiteral("The main window could not be made"));
        return;
    }
    _windowController = std::move(main);
}

void MeridelController::doOB01(QObject *sender)
{
    if (_skipToFrontParlor) {
        doFrontParlor(sender);
        return;
    }
    // With no current screen the post-install set-up has not been followed by one yet, so it runs
    // before the screen is made.
    if (!_windowController)
        doPostInstall();
    if (!_OB01Controller) {
        std::unique_ptr<OB01Controller> screen = OB01Controller::make(*this);
        if (!screen) {
            bringToFront(_window);
            return;
        }
        _OB01Controller = std::move(screen);
    } else {
        // The cast relies on _OB01Controller being filled from OB01Controller::make, as it is just
        // above.
        static_cast<OB01Controller *>(_OB01Controller.get())->showAgain();
    }
    _windowController = _OB01Controller;
}

void MeridelController::doOB03(QObject *sender)
{
    if (_skipToFrontParlor) {
        doFrontParlor(sender);
        return;
    }
    EcoSystemController &inventory = BaseWindowController::sharedEcoSystemController();
    // The null test comes first because two null pointers compare equal, which would skip making
    // the screen and dereference null below.
    if (!_windowController || _windowController != _OB03Controller) {
        if (!_windowController)
            doPostInstall();
        if (!_OB03Controller) {
            std::unique_ptr<BaseWindowController> screen = makeFirstRunDriveSettings(*this);
            if (!screen) {
                KLOG_ERROR(QStringLiteral("doOB03: the first-run drive settings screen could not be made"));
                // On failure the current screen and the inventory's delegate state are left as
                // they were, and the first-run window comes forward again.
                bringToFront(_window);
                return;
            }
            _OB03Controller = std::move(screen);
        }
        _windowController = _OB03Controller;
    }
    // Reached on every successful call, so the state is set and the device unlocked again even
    // when this screen was already current.
    inventory.setFDelegateState(24);
    _windowController->unlockDeviceIfNeeded();
    bringToFront(_windowController->window());
}

} // namespace hvapp
