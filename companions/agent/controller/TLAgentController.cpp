/*
 * Keeps the status-item menu in step with the daemon and turns daemon events into desktop notices.
 * The constructor builds the menu, registers the notice kinds and subscribes to the dispatcher and
 * the notification centre before it first tries to connect. Daemon notifications arrive through a
 * small forwarding target, update the cached plan names and the paused, auto-delete and connection
 * flags, and reach the user through postNotice. Menu choices travel the other way, as daemon
 * calls, client launches or a helper request on a worker thread. A timer separately polls the
 * health of the plans.
 */
#include "companions/agent/controller/TLAgentController.h"

#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "companions/agent/menus/TLAlertUserDefaults.h"
#include "companions/agent/menus/TLStatusItemController.h"
#include "companions/agent/menus/TLStatusItemMenu.h"
#include "companions/agent/notices/TLDesktopNoticeCenter.h"
#include "engine/destinations/TLDeviceDictionary.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/base/TLException.h"
#include "engine/model/notifications/NSDaemonNotifications.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "engine/model/plans/TLTransferInfo.h"
#include "engine/ui/NSCatImage.h"
#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/UserDefaults.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QThread>

#include <thread>

namespace {

const QString kHidePennantStatusItem = QStringLiteral("TLHidePennantStatusItem");

// These strings are the keys under which notices are registered and later looked up. A new kind
// must also join the list in registerNoticeKinds, because postNotice drops any kind for which the
// centre returns no notice.
const QString kBackupTransfer = QStringLiteral("BackupTransferNotification");
const QString kBackupTransferFailed = QStringLiteral("BackupTransferFailedNotification");
const QString kRestoreCompleted = QStringLiteral("RestoreCompletedNotification");
const QString kPennantWillClose = QStringLiteral("PennantWillCloseNotification");
const QString kNoAccessRights = QStringLiteral("NoAccessRightsNotification");
const QString kBackupRemoved = QStringLiteral("BackupRemovedNotification");
const QString kNotEnoughFreeSpace = QStringLiteral("NotEnoughFreeSpaceNotification");
const QString kTooManyFailedTransfers = QStringLiteral("TooManyFailedTransfersNotification");
const QString kDeviceDisconnected = QStringLiteral("DeviceDisconnectedNotification");
const QString kPasswordNotLoaded = QStringLiteral("PasswordNotLoadedNotification");
const QString kPasswordNotStored = QStringLiteral("PasswordNotStoredNotification");

// A path ending in a slash gives an empty name, since QFileInfo takes what follows the last
// separator.
QString lastComponent(const QString &path) { return QFileInfo(path).fileName(); }

// The translated text with each "%@" replaced in turn by the next argument (taken as plain text).
QString formatted(const QString &english, const QStringList &arguments)
{
    // Translation comes first, so the placeholders are those of the translated text. They are
    // filled strictly left to right, so a translation cannot swap the arguments.
    const QString text = tlagent::localized(english);
    QString out;
    qsizetype next = 0;
    // One pass over the template only: inserted arguments are not scanned again. "uploading %@ to
    // %@" with "a%@.txt" and "Home" becomes "uploading a%@.txt to Home".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('%') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('@')) {
            // With more placeholders than arguments, value() yields an empty string instead of
            // reading out of range; surplus arguments are ignored.
            out += arguments.value(next++);
            ++i;
        } else {
            out += text.at(i);
        }
    }
    return out;
}

platform::ui::UserDefaults &globalDefaults()
{
    return platform::ui::UserDefaults::domain(QString::fromLatin1(platform::ui::UserDefaults::kGlobalDomain));
}

bool hidePennantStatusItem()
{
    // Synchronizes before reading because the client shares this key and the cached value may be
    // behind.
    globalDefaults().synchronize();
    return globalDefaults().value(kHidePennantStatusItem).toBool();
}

// The controller's target of the daemon's notification dispatcher.
class AgentTarget final : public NSDaemonNotifications {
public:
    // Each override only forwards to the controller, and does nothing once the controller is gone.
    explicit AgentTarget(TLAgentController *controller) : _controller(controller) {}
    void initializationDoneNotification() override { if (_controller) _controller->initializationDoneNotification(); }
    void addBackupPlanNotification(const QString &planId, bool succeeded) override
    {
        if (_controller)
            _controller->addBackupPlanNotification(planId, succeeded);
    }
    void removeBackupPlanNotification(const QString &planId, bool succeeded) override
    {
        if (_controller)
            _controller->removeBackupPlanNotification(planId, succeeded);
    }
    void pausedNotification() override { if (_controller) _controller->pausedNotification(); }
    void resumedNotification() override { if (_controller) _controller->resumedNotification(); }
    void globalSettingsUpdatedNotification(const TLGlobalSettingsInfo &settings) override
    {
        if (_controller)
            _controller->globalSettingsUpdatedNotification(settings);
    }
    void fileTransferNotification(const QString &planId, const TLTransferInfo &transferInfo) override
    {
        if (_controller)
            _controller->fileTransferNotification(planId, transferInfo);
    }
    // The daemon's four-parameter selector; the agent takes the plan and the path.
    void restoreCompletedNotification(const QString &, const QString &planId, const QString &path,
                                      const QList<TLErrorInfo> &) override
    {
        if (_controller)
            _controller->restoreCompletedNotification(planId, path);
    }
    void addedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId) override
    {
        if (_controller)
            _controller->addedFailedTransferNotification(failedTransfer, planId);
    }
    void updatedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId) override
    {
        if (_controller)
            _controller->updatedFailedTransferNotification(failedTransfer, planId);
    }

private:
    // QPointer turns null when the controller is destroyed, so a target that the dispatcher still
    // holds does not call into a dead object.
    QPointer<TLAgentController> _controller;
};

} // namespace

// The daemon, center, dispatcher and notices pointers of the setup are used without a null check
// and must be set and outlive the controller; statusItems and the callbacks may be empty.
TLAgentController::TLAgentController(Setup setup) : _setup(std::move(setup))
{
    // Defaults: the bundle's, and the global key the client shares.
    if (!globalDefaults().value(kHidePennantStatusItem).isValid())
        globalDefaults().setValue(kHidePennantStatusItem, false);

    // With the default interval of 600000 ms the first poll comes ten minutes after the start, not
    // at once.
    _timer.setInterval(_setup.pollInterval);
    connect(&_timer, &QTimer::timeout, this, &TLAgentController::postNotificationsIfNecessary);
    _timer.start();
    _connectedToTolvaned = false;

    // The menu must exist before the calls below, since item() and showStatusItem() both reach
    // into it.
    _statusItemMenu.reset(TLStatusItemMenu::statusItemMenu(nullptr, [this](QAction *chosen) {
        handleStatusItemMenuSelection(chosen);
    }));
    disableTolvanedMenuItems();

    if (!hidePennantStatusItem())
        showStatusItem();

    _needsDisplayRestoreBackupPlanWindow = false;
    loadNoticeStates();
    registerNoticeKinds();

    // Shared ownership keeps the target alive for the dispatcher; the destructor unregisters it by
    // its raw pointer.
    _target = std::make_shared<AgentTarget>(this);
    _setup.dispatcher->registerTarget(_target);

    _setup.center->addObserver(this, QString(kConnectedToTolvanedNotification), nullptr,
                               [this](const platform::Notification &) { connectedToTolvanedNotification(); });
    _setup.center->addObserver(this, QString(kTolvanedDidDieNotification), nullptr,
                               [this](const platform::Notification &) { connectionToTolvanedDidDieNotification(); });

    // The result is acted on directly, so the menu gets its starting state here without waiting
    // for a notification. A daemon that is connected but still initializing leaves the menu items
    // disabled for now.
    if (_setup.daemon->connectToDaemon())
        connectedToTolvanedNotification();
    else
        connectionToTolvanedDidDieNotification();

}

void TLAgentController::checkClientAtStart()
{
    if (tolvanePennantIsActive()) {
        // The flags are set before the signals go out. A client that answers at once with a resign
        // notice would otherwise have its answer overwritten.
        _tolvanePennantIsFocused = true;
        emit clientQueryFocused();
        _restoreWindowIsFocused = true;
        emit clientRestoreWindowQueryFocused();
    } else {
        _tolvanePennantIsFocused = false;
        _restoreWindowIsFocused = false;
    }
}

TLAgentController::~TLAgentController()
{
    // The observer callbacks capture a bare this, so they must be removed before the object goes
    // away. The status item is destroyed in this body too, because it was given the raw menu
    // pointer and the menu is freed only afterwards, with the members.
    _setup.center->removeObserver(this);
    _setup.dispatcher->unregisterTarget(_target.get());
    if (_setup.statusItems)
        _setup.statusItems->destroyStatusItem();
}

// Asked for anew at each use instead of being cached; the result can be null when there is no
// connection, so callers check it.
TLDaemonConnection *TLAgentController::daemon() const { return _setup.daemon->daemonProxy(); }

// Callers dereference the result directly, so each tag used in this class must be present in the
// menu.
QAction *TLAgentController::item(int tag) const { return tlagent::itemWithTag(*_statusItemMenu, tag); }

// Without a callback the client counts as not active.
bool TLAgentController::tolvanePennantIsActive() const { return _setup.clientIsActive && _setup.clientIsActive(); }

void TLAgentController::showStatusItem()
{
    if (_setup.statusItems)
        _setup.statusItems->setUpStatusItemWithImage(_setup.statusImage, _statusItemMenu.get());
}

// Connection events

void TLAgentController::connectedToTolvanedNotification()
{
    try {
        TLDaemonConnection *connection = daemon();
        // A daemon still starting up is left alone here; initializationDoneNotification finishes
        // the work once it is ready.
        if (connection && connection->isInitializationDone())
            initializeAfterConnection();
    } catch (const TLException &exception) {
        daemonDidNotAnswer(exception);
    }
}

void TLAgentController::initializationDoneNotification()
{
    // Skips a second initialization when the connection event already did it. After a failed
    // attempt the flag is false again, so a later notification can try once more.
    if (_connectedToTolvaned)
        return;
    try {
        initializeAfterConnection();
    } catch (const TLException &exception) {
        daemonDidNotAnswer(exception);
    }
}

void TLAgentController::daemonDidNotAnswer(const TLException &exception)
{
    // A daemon that holds its name but does not answer (hung, or gone in the meantime): logged,
    // and the menu shows it as not running. No exception leaves the agent's event handlers.
    KLOG_ERROR(QStringLiteral("HVKestroveD did not answer: %1").arg(exception.reason()));
    connectionToTolvanedDidDieNotification();
}

void TLAgentController::initializeAfterConnection()
{
    // The flag goes up before the daemon queries below, any of which may throw. Both callers catch
    // TLException and go through daemonDidNotAnswer, which takes the flag, the title and the
    // enabled items back.
    _connectedToTolvaned = true;
    item(tlagent::kTagStartStopService)->setText(tlagent::localized(QStringLiteral("Stop Background Service")));
    createRegisteredBackupPlansDictionary();
    enableTolvanedMenuItems();
    refreshAutoDeleteState();
    refreshPauseAllBackupsState();
}

void TLAgentController::recordPlan(const QString &planId)
{
    TLDaemonConnection *connection = daemon();
    // The plan map is absent while disconnected. Nothing is recorded then, as the whole map is
    // rebuilt on the next connection.
    if (!connection || !_registeredBackupPlans)
        return;
    std::optional<TLBackupPlanInfo> plan;
    // Caught here because this runs from a dispatcher notification, where no caller in this class
    // handles it. The failure leaves plan empty and the method returns below.
    try {
        plan = connection->backupPlanInfoForId(planId);
    } catch (const TLException &exception) {
        KLOG_ERROR(QStringLiteral("HVKestroveD did not answer: %1").arg(exception.reason()));
    }
    if (!plan)
        return;
    _registeredBackupPlans->insert(plan->id(), plan->name());
    if (plan->deviceInfo().value(TLDeviceClassId).toString() == TLPhotoSharingDeviceClassId)
        _photoPlans.insert(plan->id(), plan->name());
}

void TLAgentController::createRegisteredBackupPlansDictionary()
{
    // An empty map means connected with no plans, while an unset optional means not connected. A
    // fresh map also drops plans that vanished while the connection was down.
    _registeredBackupPlans = QMap<QString, QString>();
    _photoPlans.clear();
    TLDaemonConnection *connection = daemon();
    if (!connection)
        return;
    for (const TLBackupPlanInfo &plan : connection->registeredBackupPlans()) {
        _registeredBackupPlans->insert(plan.id(), plan.name());
        if (plan.deviceInfo().value(TLDeviceClassId).toString() == TLPhotoSharingDeviceClassId)
            _photoPlans.insert(plan.id(), plan.name());
    }
}

void TLAgentController::connectionToTolvanedDidDieNotification()
{
    // Unset rather than emptied, so planName returns an empty name and recordPlan does nothing
    // until a connection is initialized again. The photo plans stay until that rebuild clears
    // them.
    _registeredBackupPlans.reset();
    _connectedToTolvaned = false;
    item(tlagent::kTagStartStopService)->setText(tlagent::localized(QStringLiteral("Start Background Service")));
    disableTolvanedMenuItems();
}

void TLAgentController::refreshAutoDeleteState()
{
    TLDaemonConnection *connection = daemon();
    // No connection reads as off. An exception from the query passes on to the caller of
    // initializeAfterConnection.
    _autodelete = connection && connection->queryGlobalSettings(_setup.uid).autodelete();
    setAutoDeleteState(_autodelete);
}

void TLAgentController::refreshPauseAllBackupsState()
{
    TLDaemonConnection *connection = daemon();
    _paused = connection && connection->isPaused();
    // The argument says which title to show, not the state: with _paused true it is false, and the
    // item reads "Resume All Backups".
    setPauseAllBackupsState(!_paused);
}

// Plan events

void TLAgentController::addBackupPlanNotification(const QString &planId, bool succeeded)
{
    if (succeeded)
        recordPlan(planId);
}

void TLAgentController::removeBackupPlanNotification(const QString &planId, bool succeeded)
{
    if (!succeeded)
        return;
    // The plan map may be unset at this point, but the photo map always exists, so only the first
    // needs the check.
    if (_registeredBackupPlans)
        _registeredBackupPlans->remove(planId);
    _photoPlans.remove(planId);
}

void TLAgentController::pausedNotification()
{
    _paused = true;
    setPauseAllBackupsState(false);
}

void TLAgentController::resumedNotification()
{
    _paused = false;
    setPauseAllBackupsState(true);
}

void TLAgentController::globalSettingsUpdatedNotification(const TLGlobalSettingsInfo &settings)
{
    // Settings can arrive for other users too; only those of the agent's own uid may change this
    // menu.
    if (settings.uid() != _setup.uid)
        return;
    _autodelete = settings.autodelete();
    setAutoDeleteState(_autodelete);
}

// Menu state

void TLAgentController::enableTolvanedMenuItems()
{
    for (int tag : {tlagent::kTagRestoreFiles, tlagent::kTagAutoDelete, tlagent::kTagPauseAll})
        item(tag)->setEnabled(true);
}

void TLAgentController::disableTolvanedMenuItems()
{
    // The service, notices and open-client items are left enabled, so the user can still start the
    // daemon while it is down.
    for (int tag : {tlagent::kTagRestoreFiles, tlagent::kTagAutoDelete, tlagent::kTagPauseAll})
        item(tag)->setEnabled(false);
}

void TLAgentController::setAutoDeleteState(bool on) { item(tlagent::kTagAutoDelete)->setChecked(on); }

void TLAgentController::setPauseAllBackupsState(bool pauseTitle)
{
    item(tlagent::kTagPauseAll)
        ->setText(tlagent::localized(pauseTitle ? QStringLiteral("Pause All Backups") : QStringLiteral("Resume All Backups")));
}

void TLAgentController::setDoNotShowNoticesState(bool disableTitle)
{
    item(tlagent::kTagNotices)
        ->setText(tlagent::localized(disableTitle ? QStringLiteral("Disable Notifications")
                                                  : QStringLiteral("Enable Notifications")));
}

void TLAgentController::loadNoticeStates()
{
    // The stored flag is negative and the title parameter positive, hence the inversion: notices
    // suppressed means the item offers "Enable Notifications".
    _doNotShowNotifications = TLAlertUserDefaults::doNotShowNotices();
    setDoNotShowNoticesState(!_doNotShowNotifications);
}

// Client

void TLAgentController::hidePennantStatusItemChanged()
{
    if (hidePennantStatusItem()) {
        if (_setup.statusItems)
            _setup.statusItems->destroyStatusItem();
    } else {
        showStatusItem();
    }
}

void TLAgentController::tolvanePennantDidBecomeFocused()
{
    _tolvanePennantIsFocused = true;
    // Delivers a restore request that handleRestoreFiles left pending. The flag is cleared before
    // the signal, so a focus event raised while it is handled cannot open the window twice.
    if (_needsDisplayRestoreBackupPlanWindow) {
        _needsDisplayRestoreBackupPlanWindow = false;
        emit clientOpenRestoreBackupPlanWindow();
    }
}

void TLAgentController::tolvanePennantDidResignFocus() { _tolvanePennantIsFocused = false; }

void TLAgentController::tolvanePennantWillClose()
{
    if (!_doNotShowNotifications)
        postNotice(kPennantWillClose,
                   QStringLiteral("Tolvane Steadfile will continue to run in the background and yield system resources "
                                  "to other active applications."),
                   _setup.clientAppName);
}

void TLAgentController::launchTolvanePennantAsync(bool async)
{
    if (_setup.launchClient)
        _setup.launchClient(_setup.clientBundleId, async);
}

// Menu actions

void TLAgentController::handleStatusItemMenuSelection(QAction *chosen)
{
    if (!chosen)
        return;
    // The single catch for the menu handlers, which call the daemon without handling exceptions
    // themselves.
    try {
        handleStatusItemMenuTag(tlagent::tagOf(*chosen));
    } catch (const TLException &exception) {
        // The daemon stopped answering between the menu's opening and the choice.
        KLOG_ERROR(QStringLiteral("HVKestroveD did not answer: %1").arg(exception.reason()));
    }
}

void TLAgentController::handleStatusItemMenuTag(int tag)
{
    switch (tag) {
    case tlagent::kTagStartStopService:
        handleRestartTolvaned();
        break;
    case tlagent::kTagRestoreFiles:
        handleRestoreFiles();
        break;
    case tlagent::kTagNotices:
        handleDoNotShowNotices();
        break;
    case tlagent::kTagAutoDelete:
        handleAutoDelete();
        break;
    case tlagent::kTagPauseAll:
        handlePauseAllBackups();
        break;
    case tlagent::kTagOpenClient:
        handleOpenTolvanePennant();
        break;
    default:
        break;
    }
}

void TLAgentController::handleRestoreFiles()
{
    // Must be set before the branch. If the client is active, the direct call below consumes it at
    // once; if not, it waits through the launch until the client reports its focus.
    _needsDisplayRestoreBackupPlanWindow = true;
    if (tolvanePennantIsActive())
        tolvanePennantDidBecomeFocused();
    else
        launchTolvanePennantAsync(false);
}

void TLAgentController::handleDoNotShowNotices()
{
    const bool old = _doNotShowNotifications;
    _doNotShowNotifications = !old;
    // The old value is exactly the title wanted now. Going from shown (false) to suppressed (true)
    // passes false, which gives "Enable Notifications".
    setDoNotShowNoticesState(old);
    TLAlertUserDefaults::setDoNotShowNotifications(_doNotShowNotifications);
}

void TLAgentController::handleAutoDelete()
{
    TLDaemonConnection *connection = daemon();
    if (!connection)
        return;
    // The current settings are read first so that the update changes auto-delete alone and sends
    // the other values back as they were. The new value is the inverse of the cached _autodelete,
    // which is itself updated only when globalSettingsUpdatedNotification comes back.
    TLGlobalSettingsInfo settings = connection->queryGlobalSettings(_setup.uid);
    settings.setUid(_setup.uid);
    settings.setAutodelete(!_autodelete);
    connection->updateGlobalSettings(settings);
}

void TLAgentController::handlePauseAllBackups()
{
    // _paused is not touched here: pausedNotification and resumedNotification change it and the
    // title once the daemon reports the switch.
    TLDaemonConnection *connection = daemon();
    if (!connection)
        return;
    // A refusal (no control right) is logged by the connection; the title stays.
    if (_paused)
        connection->resume();
    else
        connection->pauseAll();
}

void TLAgentController::handleOpenTolvanePennant() { launchTolvanePennantAsync(true); }

void TLAgentController::handleRestartTolvaned()
{
    // One request at a time; further choices are ignored until the running one has answered.
    if (!_setup.helperRequest || _helperRunning)
        return;
    _helperRunning = true;
    // Picked from the connection state at the moment of the click: connected asks for "unload",
    // otherwise "load".
    const QString command = _connectedToTolvaned ? QStringLiteral("unload") : QStringLiteral("load");
    QPointer<TLAgentController> self(this);
    // The worker gets its own copies of the callback, command and label, because the controller
    // may be destroyed while the detached thread is still waiting for the helper.
    std::thread([self, request = _setup.helperRequest, command, label = _setup.daemonPList] {
        const int status = request(command, label);
        // Queued on the application object rather than the controller, which may no longer exist.
        // The pointer is tested only on the main thread, where the controller lives, so it cannot
        // vanish between the test and its use.
        QMetaObject::invokeMethod(qApp, [self, status] {
            if (!self)
                return;
            // Cleared before the signal, so a slot may start the next request straight away. The
            // menu title is not changed by the status; it follows the connection events.
            self->_helperRunning = false;
            self->_lastHelperStatus = status;
            emit self->helperRequestFinished(status);
        }, Qt::QueuedConnection);
    }).detach();
}

// Notices

void TLAgentController::registerNoticeKinds()
{
    TLDesktopNoticeCenter &centre = *_setup.notices;
    centre.setApplicationName(_setup.clientAppName);
    centre.setApplicationIconData(_setup.applicationIconData);
    for (const QString &kind : {kBackupTransfer, kBackupTransferFailed, kRestoreCompleted, kPennantWillClose,
                                kNoAccessRights, kBackupRemoved, kNotEnoughFreeSpace, kTooManyFailedTransfers,
                                kDeviceDisconnected, kPasswordNotLoaded, kPasswordNotStored})
        centre.addNotificationWithName(kind, _setup.clientAppName);
    // Comes last, when the name, the icon and all kinds are in place.
    centre.registerWithService();
}

void TLAgentController::postNotice(const QString &kind, const QString &text, const QString &identifier,
                                   const std::optional<QByteArray> &icon)
{
    // The centre keeps the notice of a kind and posts it by name, so whatever is set here stays on
    // it until the next post of that kind.
    TLDesktopNotice *notice = _setup.notices->notificationWithName(kind);
    if (!notice)
        return;
    notice->setDescription(text);
    notice->setIdentifier(identifier);
    // No icon leaves the notice's present one alone, whereas an empty byte array replaces it.
    if (icon)
        notice->setIconData(*icon);
    _setup.notices->postNotificationWithName(kind);
    emit noticePosted(kind);
}

QString TLAgentController::planName(const QString &planId) const
{
    // Gives an empty string both when disconnected and for an unknown plan, so a notice is still
    // posted, only without the name.
    return _registeredBackupPlans ? _registeredBackupPlans->value(planId) : QString();
}

bool TLAgentController::canDisplayNotice(const QString &kind) const
{
    if (_doNotShowNotifications)
        return false;
    // Transfer notices are held back while the client is in front, and the restore notice below
    // only while its restore window is. The remaining kinds depend on the mute switch alone.
    if (kind == kBackupTransferFailed || kind == kBackupTransfer)
        return !_tolvanePennantIsFocused;
    if (kind == kRestoreCompleted)
        return !_restoreWindowIsFocused;
    return true;
}

void TLAgentController::fileTransferNotification(const QString &planId, const TLTransferInfo &transferInfo)
{
    // Tested before anything else, so no thumbnail is loaded for a notice that will not be shown.
    if (!canDisplayNotice(kBackupTransfer))
        return;
    const QString file = lastComponent(transferInfo.filePath());
    if (_photoPlans.contains(planId)) {
        // An image that cannot be loaded gives empty icon data, which also clears the thumbnail of
        // the previous transfer. The other branch passes empty data for the same reason.
        const QImage thumbnail = NSCatImage::imageWithPath(transferInfo.filePath(), QSize(128, 128));
        postNotice(kBackupTransfer, formatted(QStringLiteral("uploading %@ to %@"), {file, planName(planId)}),
                   _setup.clientAppName, thumbnail.isNull() ? QByteArray() : NSCatImage::tiffRepresentation(thumbnail));
    } else {
        postNotice(kBackupTransfer,
                   formatted(QStringLiteral("safeguarding %@ to %@"), {file, planName(planId)}),
                   _setup.clientAppName, QByteArray());
    }
}

void TLAgentController::restoreCompletedNotification(const QString &planId, const QString &path)
{
    if (!canDisplayNotice(kRestoreCompleted))
        return;
    postNotice(kRestoreCompleted,
               formatted(QStringLiteral("%@ restored from %@"), {lastComponent(path), planName(planId)}),
               _setup.clientAppName);
}

void TLAgentController::addedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId)
{
    if (!canDisplayNotice(kBackupTransferFailed))
        return;
    postNotice(kBackupTransferFailed,
               formatted(QStringLiteral("transfer of %@ to %@ failed"), {lastComponent(failedTransfer.path()), planName(planId)}),
               _setup.clientAppName);
}

void TLAgentController::updatedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId)
{
    // An update is announced just like a new failure, so a file that fails repeatedly can produce
    // several notices.
    addedFailedTransferNotification(failedTransfer, planId);
}

void TLAgentController::postNotificationsIfNecessary()
{
    // The destructor emits planHealthPolled on every way out, including the early return when
    // notices are off. Being declared first, it runs after the other locals are gone.
    struct Ended {
        TLAgentController *controller;
        ~Ended() { emit controller->planHealthPolled(); }
    } ended{this};
    // A muted run neither asks the daemon nor advances the disconnection counter.
    if (_doNotShowNotifications)
        return;
    QMap<QString, TLBackupPlanProperties> plans;
    try {
        // Without a connection the map stays empty, so the run posts nothing and ends normally.
        if (TLDaemonConnection *connection = daemon())
            plans = connection->allBackupPlanProperties();
    } catch (const TLException &) {
        KLOG_ERROR(QStringLiteral("An error occured while communicating with the daemon !!!"));
        plans.clear();
    }
    // Findings are gathered over all plans and posted afterwards, so each kind appears at most
    // once per run however many plans share the problem.
    bool removed = false, notLoaded = false, notStored = false, noRights = false, noSpace = false, tooMany = false,
         disconnected = false;
    for (const TLBackupPlanProperties &plan : plans) {
        // Only plans that are disconnected and still have files waiting are of interest.
        if (plan.connected() || plan.pendingFilesCount() == 0)
            continue;
        // A disconnected plan's errors: its own bits and the cause of the disconnection.
        const quint32 bits = plan.backupPlanErrors() | quint32(plan.deviceDisconnectedCause());
        // The first match wins, so each plan contributes one finding and the order of the tests is
        // their priority. Bits 0x5 set removed but not noSpace, and a plan with any of these bits
        // does not count towards the disconnection counter.
        if (bits & 0x4)
            removed = true;
        else if (bits & 0x10)
            notLoaded = true;
        else if (bits & 0x20)
            notStored = true;
        else if (bits & 0x2)
            noRights = true;
        else if (bits & 0x1)
            noSpace = true;
        else if (bits & 0x8)
            tooMany = true;
        else if (++_disconnectedStatusInterval == 24) {
            // The counter is shared by all plans and kept between runs, so it counts plans seen,
            // not polls. At the default interval one such plan brings the notice after 24 polls,
            // or four hours; two plans bring it after 12 polls, or two hours. It starts over only
            // here.
            disconnected = true;
            _disconnectedStatusInterval = 0;
        }
    }
    const QString id = _setup.clientAppName;
    if (removed)
        postNotice(kBackupRemoved, tlagent::localized(QStringLiteral("One of the backup plans was deleted from the destination. You can remove the backup plan or ...")), id);
    if (notLoaded)
        postNotice(kPasswordNotLoaded, tlagent::localized(QStringLiteral("Cannot load backup plan password from keychain")), id);
    if (notStored)
        postNotice(kPasswordNotStored, tlagent::localized(QStringLiteral("Cannot store backup plan password in keychain")), id);
    if (noRights)
        postNotice(kNoAccessRights, tlagent::localized(QStringLiteral("One of the destinations you are backing up to became read-only. Please verify that you have rights to backup to that location.")), id);
    if (noSpace)
        postNotice(kNotEnoughFreeSpace, tlagent::localized(QStringLiteral("There is not enough free space in one of the destinations you are backing up to. Remove some of that items that you are backing up or delete some files from the destination to free space.")), id);
    if (tooMany)
        postNotice(kTooManyFailedTransfers, tlagent::localized(QStringLiteral("There were too may failed transfers.")), id);
    // Unlike the other notices of this poll, this one carries its own identifier instead of the
    // client's name.
    if (disconnected)
        postNotice(kDeviceDisconnected, tlagent::localized(QStringLiteral("One of the devices you are backing up to is disconnected.")), QStringLiteral("disconnect"));
}
