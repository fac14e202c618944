#pragma once

#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class NSDaemonNotifications;
class QAction;
class QMenu;
class TLDaemonConnection;
class TLDaemonNotificationsDispatcher;
class TLDaemonProxy;
class TLException;
class TLDesktopNoticeCenter;
class TLErrorInfo;
class TLGlobalSettingsInfo;
class TLStatusItemController;
class TLTransferInfo;

namespace platform {
class NotificationCenter;
}

// The whole of the agent's logic: it follows the daemon's connection, keeps the status-item menu
// in step with it, turns daemon events into desktop notices, runs the plan-health poll and carries
// out the menu's actions. Main thread; the start and stop of the daemon runs its helper request on
// a worker thread and takes the status back on the main thread (not shown).
class TLAgentController : public QObject {
    Q_OBJECT
public:
    struct Setup {
        TLDaemonProxy *daemon = nullptr;
        platform::NotificationCenter *center = nullptr;       // the connection's notices
        TLDaemonNotificationsDispatcher *dispatcher = nullptr;
        TLDesktopNoticeCenter *notices = nullptr;
        TLStatusItemController *statusItems = nullptr;
        QString clientBundleId;                                // Info.plist "TLClientBundleId"
        QString clientAppName;                                 // Info.plist "TLClientAppName"
        QString daemonPList;                                   // Info.plist "TLDaemonPList"
        std::chrono::milliseconds pollInterval{600000};
        quint32 uid = 0;                                       // the real user id
        // The helper tool's request ("load" or "unload", the daemon's label) → status; run on a
        // worker thread.
        std::function<int(const QString &command, const QString &label)> helperRequest;
        // Launches the client application (asynchronously or not).
        std::function<void(const QString &bundleId, bool async)> launchClient;
        // Whether the client application is the active one.
        std::function<bool()> clientIsActive;
        QImage statusImage;                                    // "pennant16x16"
        QByteArray applicationIconData;                        // TIFF of "Pennant"
    };

    explicit TLAgentController(Setup setup);
    ~TLAgentController() override;

    // The last step of the start, once the client's link is attached: a client running now counts
    // as in front (both flags YES) and is asked for its focus (it answers with its resign notices).
    void checkClientAtStart();

    QMenu *statusItemMenu() const { return _statusItemMenu.get(); }
    bool connectedToTolvaned() const { return _connectedToTolvaned; }
    bool paused() const { return _paused; }
    bool autodelete() const { return _autodelete; }
    bool doNotShowNotifications() const { return _doNotShowNotifications; }
    bool clientIsFocused() const { return _tolvanePennantIsFocused; }
    bool restoreWindowIsFocused() const { return _restoreWindowIsFocused; }
    std::optional<QMap<QString, QString>> registeredBackupPlans() const { return _registeredBackupPlans; }
    QMap<QString, QString> photoPlans() const { return _photoPlans; }
    int disconnectedStatusInterval() const { return _disconnectedStatusInterval; }
    // The helper request's last status (-1 before any).
    int lastHelperStatus() const { return _lastHelperStatus; }

    // Menu action by tag.
    void handleStatusItemMenuSelection(QAction *item);

    // The client's notices (the distributed notifications' handlers).
    void hidePennantStatusItemChanged();
    void tolvanePennantDidBecomeFocused();
    void tolvanePennantDidResignFocus();
    void tolvanePennantWillClose();
    void restoreWindowDidBecomeFocused() { _restoreWindowIsFocused = true; }
    void restoreWindowDidResignFocus() { _restoreWindowIsFocused = false; }
    // The client's bus name appearing (launch) and leaving (end).
    void clientLaunched() { _tolvanePennantIsFocused = true; }
    void clientFinished() { _tolvanePennantIsFocused = false; }

    // The plan-health poll (the timer's tick).
    void postNotificationsIfNecessary();
    bool canDisplayNotice(const QString &kind) const;

    // The daemon's notifications as the dispatcher hands them.
    void initializationDoneNotification();
    void addBackupPlanNotification(const QString &planId, bool succeeded);
    void removeBackupPlanNotification(const QString &planId, bool succeeded);
    void pausedNotification();
    void resumedNotification();
    void globalSettingsUpdatedNotification(const TLGlobalSettingsInfo &settings);
    void fileTransferNotification(const QString &planId, const TLTransferInfo &transferInfo);
    void restoreCompletedNotification(const QString &planId, const QString &path);
    void addedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId);
    void updatedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId);

signals:
    // Posted to the client: the two focus queries and the open-restore-window request.
    void clientQueryFocused();
    void clientRestoreWindowQueryFocused();
    void clientOpenRestoreBackupPlanWindow();
    // The helper request has answered.
    void helperRequestFinished(int status);
    // A run of the plan-health poll has ended.
    void planHealthPolled();
    // A notice was handed to the notice centre.
    void noticePosted(const QString &kind);

private:
    void connectedToTolvanedNotification();
    void connectionToTolvanedDidDieNotification();
    void daemonDidNotAnswer(const TLException &exception);
    void handleStatusItemMenuTag(int tag);
    void initializeAfterConnection();
    void createRegisteredBackupPlansDictionary();
    void setAutoDeleteState(bool on);
    void setPauseAllBackupsState(bool pauseTitle);
    void setDoNotShowNoticesState(bool disableTitle);
    void refreshAutoDeleteState();
    void refreshPauseAllBackupsState();
    void enableTolvanedMenuItems();
    void disableTolvanedMenuItems();
    void loadNoticeStates();
    void registerNoticeKinds();
    void launchTolvanePennantAsync(bool async);
    bool tolvanePennantIsActive() const;
    void showStatusItem();

    void handleRestartTolvaned();
    void handleRestoreFiles();
    void handleDoNotShowNotices();
    void handleAutoDelete();
    void handlePauseAllBackups();
    void handleOpenTolvanePennant();

    void postNotice(const QString &kind, const QString &text, const QString &identifier,
                    const std::optional<QByteArray> &icon = std::nullopt);
    QString planName(const QString &planId) const;
    void recordPlan(const QString &planId);
    TLDaemonConnection *daemon() const;
    QAction *item(int tag) const;

    Setup _setup;
    std::unique_ptr<QMenu> _statusItemMenu;
    std::shared_ptr<NSDaemonNotifications> _target;
    QTimer _timer;
    bool _connectedToTolvaned = false;
    bool _tolvanePennantIsFocused = false;
    bool _restoreWindowIsFocused = false;
    bool _paused = false;
    bool _autodelete = false;
    bool _doNotShowNotifications = false;
    bool _needsDisplayRestoreBackupPlanWindow = false;
    bool _helperRunning = false;
    int _lastHelperStatus = -1;
    std::optional<QMap<QString, QString>> _registeredBackupPlans;
    QMap<QString, QString> _photoPlans;
    qint32 _disconnectedStatusInterval = 0;
};
