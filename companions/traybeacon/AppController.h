#pragma once

#include "platform/fs/DiskWatcher.h"
#include "platform/fs/SystemRoots.h"
#include "platform/ui/StatusItem.h"

#include <QDBusConnection>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSocketNotifier;
class QTimer;
class QWidget;

namespace traybeacon {

// The drive-status item: shows the maker's drives in the tray while the drive service's status
// file exists, built from that file, and mounts and unmounts their volumes, opens the unlock
// application from a locked drive's CD and opens the application. Its one input is the status
// file, watched through one inotify descriptor on the support folder. Main thread only; every
// wait (mounts, unmounts) is bounded and runs the event loop or a timer meanwhile.
class AppController : public QObject {
    Q_OBJECT
public:
    // The icon shown: the normal pair (two phases of the same image) or the alarm pair.
    enum class Icon { Normal, NormalAlternate, Red, RedDimmed };

    struct Setup {
        QString supportFolder;     // the watched folder
        QString statusFilePath;    // watched and counted: the service's status file
        QString menuStatusFilePath; // read for the menu: the folder joined with "StatusFileName"
        QVariantMap privateStrings; // Info.plist "PrivateStrings"
        QString bundleName, shortVersion, copyright;
        QString applicationPath;   // the installed application's bundle
        QString preferencesPath;   // the application's defaults domain file
        platform::fs::SystemRoots roots = platform::fs::SystemRoots::current();
        QDBusConnection systemBus{QString()}; // the disk manager's (and logind's) bus
        std::function<std::unique_ptr<platform::ui::StatusItem>()> makeStatusItem;
        // Starts a bundle or program; the workspace's by default.
        std::function<bool(const QString &path)> launchApplication;
        // Starts a program with an argument vector in a working folder; the workspace's by default.
        std::function<bool(const QString &program, const QStringList &arguments, const QString &workingFolder)> launchProgram;
        // Shows a critical alert with one "OK" button; a message box by default.
        std::function<void(const QString &message, const QString &informative)> alert;
        int mountAttempts = 10;
        int mountRetryMs = 1000;
        int unmountPasses = 3;
        // Waits of the disk-manager calls (a test shortens them).
        int diskCallMs = 55000;
    };

    explicit AppController(Setup setup, QObject *parent = nullptr);
    ~AppController() override;

    // Start-up from the menu's first build on: the inotify descriptor, the folder's watch, the
    // item shown when the status file exists. False when no descriptor could be made (the program
    // then exits with -1).
    bool start();

    void displayTraybeacon();
    void hideTraybeacon();
    void constructMenu();
    void mountDevice(const QString &name);
    void dismountDevice(const QString &name);
    void launchUnlockUtility(const QString &cdName);
    void launchKestrove();
    void revealAboutWindow();
    void alterHVIcon();
    // Whether a file system of that disk (or a partition or stacked device of it) is mounted; its
    // first mount point in *mountPoint when given.
    bool devicehasMountedVolumes(const QString &name, QString *mountPoint = nullptr) const;

    // What tests and the program read.
    QMenu *menu() const { return _menu.get(); }
    platform::ui::StatusItem *statusItem() const { return _statusItem.get(); }
    bool monitoring() const { return _monitoring; }
    int previousCount() const { return _previousCount; }
    int statusFileWatches() const { return _statusFileWatches; }
    Icon currentIcon() const { return _icon; }
    bool flashing() const { return _flashTimer != nullptr; }
    bool mountPending() const { return _pendingMounts > 0; }
    QWidget *aboutWindow() const { return _aboutWindow; }
    // The image of a named resource ("Mac_DM_Green.png"); null when unknown.
    QImage image(const QString &name) const { return _images.value(name); }
    QImage iconImage(Icon icon) const;

    // The command a line carries ("mountDevice: sdb"), empty for an information line.
    static QString commandOf(const QAction *action);

    // Reads what inotify reported (the socket notifier's handler).
    void socketCallBack();
    // The support folder changed (the folder's own events, or the status file's name while it is
    // not watched): the item starts following the file when it is there.
    void folderEvent();

private slots:
    void prepareForSleep(bool sleeping);

private:
    int watch(const QString &path);
    void statusFileWritten();
    void statusFileDeleted();
    void autoLaunchTest();
    int driveCount() const;
    void showIcon();
    void addDrive(QMenu *menu, const QVariantMap &drive);
    QAction *addLine(QMenu *menu, const QString &title, const QString &command = {}, const QString &name = {});
    void mountAttempt(const QString &name, int attempt, std::function<void()> done);
    void runCommand(const QString &command, const QString &name);

    Setup _setup;
    QMap<QString, QImage> _images;
    std::unique_ptr<QMenu> _menu;
    std::unique_ptr<platform::ui::StatusItem> _statusItem;
    QTimer *_flashTimer = nullptr;
    int _pendingMounts = 0;
    Icon _icon = Icon::Normal;
    int _kqfd = -1;
    int _folderWatch = -1;
    QSocketNotifier *_runLoopSocket = nullptr;
    int _previousCount = 0;
    bool _monitoring = false;
    int _statusFileWatches = 0;
    QString _installedVersion;
    QPointer<QWidget> _aboutWindow;
    platform::fs::DiskWatcher::Token _diskWatch = 0;
    std::shared_ptr<platform::fs::DiskWatcher> _diskWatcher;
};

} // namespace traybeacon
