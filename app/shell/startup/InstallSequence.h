#pragma once

#include <QPointer>
#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

namespace installer {
class InstallerController;
}

namespace hvapp {

// What the install sequence changes in the first-run window. Every call is made on the main
// thread: the worker queues each one to the context object given to the sequence.
class InstallSequenceWindow {
public:
    virtual ~InstallSequenceWindow() = default;
    // Step 1: the progress bar indeterminate and animated.
    virtual void installBarIndeterminate() = 0;
    // Steps 13 and 15: the cancel button's disabled flag (the install button still cancels).
    virtual void installCancelEnabled(bool enabled) = 0;
    // After the first install pair: the timed countdown (eleven steps one second apart).
    virtual void installStartCountdown() = 0;
    // Step 21: the drive-status item, opened as the user by its bundle identifier.
    virtual void installOpenDriveStatusItem(const QString &bundleIdentifier) = 0;
    // Step 27: state 6 when cancelled, else finishInstall.
    virtual void installEnded(bool cancelled) = 0;
};

// The first run's install sequence, on a worker thread of its own. It removes an earlier
// installation and puts every built component of the layout in place through the installer
// controller's one tool run (one password prompt), starts both services and the drive-status
// item, and hands its end to the window. The catalogue and the keychain of an earlier
// installation are parked before anything is removed and put back after the install pairs; a
// park that does not verify ends the sequence as cancelled, with nothing removed.
//
// A test of the cancel flag means: when the flag is set, go to the end. The flag is the main
// controller's, written by the window's actions on the main thread and by the installer
// controller on the worker.
class InstallSequence {
public:
    InstallSequence(installer::InstallerController &installer, std::atomic<bool> &cancelled, QObject *context,
                    InstallSequenceWindow &window, bool shutdownServices);
    // Waits for a running sequence (the tool run in progress finishes first).
    ~InstallSequence();
    InstallSequence(const InstallSequence &) = delete;
    InstallSequence &operator=(const InstallSequence &) = delete;

    // Starts the sequence on a new thread. A sequence that ran before is waited for first.
    void start();
    // Whether the worker is still running.
    bool running() const { return _running.load(); }
    // Waits for the worker of the last start.
    void wait();

    // Called on the worker before each install pair with its index (tests cancel there).
    std::function<void(int)> beforePair;

    // Step 26: sets "ihavebeeninstalled" to value in a staged copy of the installed application's
    // Info.plist and has the tool copy it over the installed one. False when the installed one
    // cannot be read, the copy cannot be written, the bundle was not staged, or the tool failed.
    // Worker thread (the tool's session).
    bool modifyInstalledAppPlistInstalledKeyValue(const QString &value);

    // The drive-status item's bundle identifier (step 21).
    static QString driveStatusItemIdentifier() { return QStringLiteral("com.hvn.kestrovetraybeacon"); }

private:
    void run();
    bool cancelledNow() const { return _cancelled.load(); }
    void toWindow(std::function<void(InstallSequenceWindow &)> call);
    // The mend: parks the catalogue and keychain folders that exist. False when a park failed.
    bool parkState();
    void putBackState();
    void deleteComponent(const QString &path);

    installer::InstallerController &_installer;
    std::atomic<bool> &_cancelled;
    QPointer<QObject> _context;
    InstallSequenceWindow &_window;
    bool _shutdownServices;
    std::atomic<bool> _running{false};
    // Counts the starts: a queued call of an earlier run that arrives after a new start is dropped.
    std::atomic<int> _generation{0};
    std::thread _thread;
};

} // namespace hvapp
