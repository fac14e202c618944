#pragma once

#include <QObject>

#include <memory>

class QMenuBar;

namespace hvapp {

class AgentLink;
class MeridelController;

// The application's delegate: its main menu (About and Quit), the main controller made when the
// application will finish launching, the About box, and the clean-up at quit. The first-run
// screens reach the main controller through controller(). Main thread only.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;

    // The process's delegate (null before one is made).
    static AppDelegate *shared();

    // Builds the main menu without a "Debug" item.
    void awakeFromNib();
    // The class set-up and the start-up decision. False when the application is to end before its
    // event loop runs (a second instance, a refused system, no daemon, no drive for a first run).
    bool applicationWillFinishLaunching();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return true; }
    // The quit clean-up; an instance refused by the lock skips it entirely, so that it touches
    // neither the running instance's staging folder nor its lock file.
    void applicationWillTerminate();
    MeridelController *controller() const { return _controller.get(); }
    QMenuBar *mainMenu() const { return _mainMenu.get(); }

    // The About box (dialog state 6); the help window's About control reaches it too.
    Q_INVOKABLE void showAboutBox(QObject *sender = nullptr);

private:
    std::unique_ptr<AgentLink> _agentLink;
    std::unique_ptr<MeridelController> _controller;
    std::unique_ptr<QMenuBar> _mainMenu;
    bool _refusedByLock = false;
    bool _cleanedUp = false;
};

} // namespace hvapp
