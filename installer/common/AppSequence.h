#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace installer {

class InstallerController;

// How a sequence ended, for the window.
struct SequenceEnd {
    // The administrator's password was not given: nothing was changed.
    bool authorisationCancelled = false;
    // The notice text's key: the completion text, or "GENERIC_ERROR_UNKNOWN".
    QString noticeKey;
    bool succeeded = false;
    // The privileged file tool was not staged: nothing was changed, and the program quits.
    bool toolMissing = false;
};

// What a sequence changes in the window. Every call is made on the main thread: the worker queues
// each one to the context object given to the sequence.
class AppSequenceWindow {
public:
    virtual ~AppSequenceWindow() = default;
    // The updating look: buttons disabled, the progress indicator shown.
    virtual void sequenceStarted() = 0;
    // The drive-status item opened again, as the user, by its bundle identifier (update only).
    virtual void sequenceOpenDriveStatusItem(const QString &bundleIdentifier) = 0;
    // The daemons' warm-up wait begins (true) or ends (false) (update only).
    virtual void sequenceWarmUp(bool running) = 0;
    virtual void sequenceEnded(const SequenceEnd &end) = 0;
};

// The updater's and the uninstaller's sequences, on a worker thread of their own, through the
// installer controller's one tool run (one password prompt). Both stop the running programs and
// services first; then, when the catalogue and keychain are kept, park them (a park that does not
// verify stops the sequence with nothing removed and the services started again); then remove
// both removal lists, the "~" entries as the user. The update copies every built install pair,
// starts the services and the drive-status item, puts the parked state back and waits for the
// daemons to warm up. A parking folder left by a sequence cut short is put back first.
//
// The sequence cannot be cancelled once the password was given; its waits are on the worker, so
// the window stays live.
class AppSequence {
public:
    enum class Kind { Update, Removal };
    struct Options {
        Kind kind = Kind::Update;
        // Park the catalogue and the keychain around the removals and put them back.
        bool keepState = true;
        // After the daemon is stopped, and for the daemons to warm up after an update.
        std::chrono::milliseconds daemonStopWait{10000};
        std::chrono::milliseconds warmUpWait{45000};
    };

    AppSequence(InstallerController &installer, QObject *context, AppSequenceWindow &window, Options options);
    // Cuts a wait short and waits for the worker (its tool run in progress finishes first).
    ~AppSequence();
    AppSequence(const AppSequence &) = delete;
    AppSequence &operator=(const AppSequence &) = delete;

    void start();
    bool running() const { return _running.load(); }
    void wait();

    // Called on the worker once the catalogue and keychain are parked (tests look at the parking
    // folder there).
    std::function<void()> afterParking;

    // The drive-status item's bundle identifier.
    static QString driveStatusItemIdentifier() { return QStringLiteral("com.hvn.kestrovetraybeacon"); }

    // The entries of each removal list that exist, in list order; empty when none does. The
    // maker's list also holds the "~" entries (userItems). For the uninstaller its own rows do not
    // count. The state folder counts only while it holds more than the kept catalogue and keychain.
    static QStringList installedHVComponents(Kind kind);
    static QStringList installedTolvaneComponents(Kind kind);
    // The "~" entries: the application's defaults file, its support folder in the user-data root
    // and its lock file. Removed by the program itself, as the user.
    static QStringList userItems();
    // The uninstaller's own rows (its copy and its desktop entry), left out of its removal.
    static QStringList ownUninstallerRows();
    // Whether the catalogue or the keychain folder is there (kept by an earlier removal, say).
    static bool keptStateLeft();

    // Stages the tool for the uninstaller: a fresh "HalvornU.XXXXXX" in the user-data root (0700,
    // the running user's), the tool copied in (0700) and handed to the controller. The folder, or
    // empty (logged) when none could be made.
    static QString stageToolForRemoval(InstallerController &installer, const QString &toolSource);

private:
    void run();
    void runUpdate();
    void runRemoval();
    bool cancelledNow() const;
    void endWithoutTheTool();
    bool toolStaged() const;
    void toWindow(std::function<void(AppSequenceWindow &)> call);
    void deleteComponent(const QString &path);
    // The first tool run (the password prompt): a parked copy left by a sequence cut short goes
    // back, then the parking folder goes. False when that failed or was refused.
    bool recoverParking();
    void stopEverything();
    bool parkState();
    bool putBackState();
    void restartServices();
    void removeEverything(bool keepOwnRows);
    void endWith(SequenceEnd end);
    // Waits on the worker; false when the sequence is being destroyed.
    bool pause(std::chrono::milliseconds duration);

    InstallerController &_installer;
    QPointer<QObject> _context;
    AppSequenceWindow &_window;
    Options _options;
    std::atomic<bool> _running{false};
    std::atomic<int> _generation{0};
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace installer
