/*
 * Carries the application from launch to quit. The launch first passes the class set-up, which can
 * end it before anything else is made, then creates the agent link and the main controller, joins
 * the two through callbacks, and starts the controller last. Quit says goodbye to the agent before
 * the controller's clean-up, and two flags decide whether that clean-up runs at all.
 */
#include "app/shell/startup/AppDelegate.h"

#include "app/drives/inventory/EcoSystemController.h"
#include "app/drives/inventory/Util.h"
#include "app/mainwindow/FrontParlorController.h"
#include "app/shell/startup/AgentLink.h"
#include "app/shell/startup/MeridelController.h"
#include "platform/core/Logger.h"
#include "platform/ui/MainBundle.h"
#include "uikit/HVFramelessDialogController.h"
#include "uikit/HVFramelessWindow.h"
#include "uikit/HVHelpViewController.h"

#include <QApplication>
#include <QMenuBar>

namespace hvapp {

namespace {

AppDelegate *g_shared = nullptr;

} // namespace

AppDelegate::AppDelegate() { g_shared = this; }

AppDelegate::~AppDelegate()
{
    // The controller goes first, while the link and shared() are still there. A unique_ptr's
    // reset() clears the pointer before deleting, so a callback that arrives meanwhile finds null
    // and does nothing with it.
    _controller.reset();
    _agentLink.reset();
    // Cleared only if it still points here, so a delegate made later keeps its place.
    if (g_shared == this)
        g_shared = nullptr;
}

AppDelegate *AppDelegate::shared() { return g_shared; }

void AppDelegate::awakeFromNib()
{
    _mainMenu = std::make_unique<QMenuBar>();
    QMenu *menu = _mainMenu->addMenu(QStringLiteral("HV Kestrove"));
    menu->addAction(QStringLiteral("About HV Kestrove"), this, [this] { showAboutBox(nullptr); });
    menu->addAction(QStringLiteral("Quit HV Kestrove"), QKeySequence::Quit, qApp, &QCoreApplication::quit);
    // QWidget::actions() returns a copy of the list, so removing an action does not disturb the
    // loop.
    for (QAction *action : _mainMenu->actions()) {
        if (action->text() == QStringLiteral("Debug"))
            _mainMenu->removeAction(action);
    }
}

bool AppDelegate::applicationWillFinishLaunching()
{
    const MeridelController::SetUp setUp = MeridelController::classSetUp();
    if (setUp == MeridelController::SetUp::LockHeldElsewhere) {
        // Remembered for the quit, which must then leave the running instance's files alone. The
        // refusal below sets no flag, so a quit after it still runs the clean-up, with a null
        // controller.
        _refusedByLock = true;
        return false;
    }
    if (setUp == MeridelController::SetUp::SystemTooOld)
        return false;
    // The menu-bar agent sees this instance from here to its quit.
    _agentLink = std::make_unique<AgentLink>(QDBusConnection::sessionBus());
    // The help windows' About control (the screens' and the dialogs').
    for (hvui::HVHelpViewController *help : {Util::helpViewController(), hvui::HVFramelessDialogController::helpViewController()})
        QObject::connect(help, &hvui::HVHelpViewController::aboutRequested, this, [this] { showAboutBox(nullptr); });
    _controller = std::make_unique<MeridelController>();
    // The restore window is the main window's Retrieve screen.
    const auto mainWindow = [this] { return _controller ? dynamic_cast<FrontParlorController *>(_controller->windowController()) : nullptr; };
    // Both callbacks look the main window up at each call, because they are installed before
    // start() and the window controller may be absent or of another class. The dynamic_cast then
    // gives null: not in front, and nothing to open.
    _agentLink->setRestoreWindow({[mainWindow] {
                                      FrontParlorController *main = mainWindow();
                                      return main && main->retrieveScreenInFront();
                                  },
                                  [mainWindow] {
                                      if (FrontParlorController *main = mainWindow())
                                          main->openRetrieveScreen();
                                      else
                                          KLOG_INFO(QStringLiteral("The restore window was asked for before the main window shows"));
                                  }});
    // A tab change moves the Retrieve screen in or out of view without changing the application's
    // state or focus window, so the link's own signals would miss it.
    QObject::connect(&EcoSystemController::sharedEcoSystemController(), &EcoSystemController::frontParlorTabChanged, this,
                     [this] {
                         if (_agentLink)
                             _agentLink->restoreWindowMayHaveChanged();
                     });
    return _controller->start() != MeridelController::Start::Terminate;
}

void AppDelegate::applicationWillTerminate()
{
    // The second flag makes a repeated call harmless: the clean-up runs at most once.
    if (_refusedByLock || _cleanedUp)
        return;
    _cleanedUp = true;
    if (_agentLink)
        _agentLink->applicationWillTerminate();
    // The controller may be null here, when the launch ended before it was made.
    MeridelController::quitCleanUp(_controller.get());
}

void AppDelegate::showAboutBox(QObject *sender)
{
    (void)sender;
    hvui::HVFramelessDialogController::runAboutBox();
}

} // namespace hvapp
