/*
 * Tells the agent over the session bus whether the application and its restore window are in
 * front, and serves the agent's queries and its request to open that window. The constructor goes
 * in steps: a connected bus, then the name, then the notifications and the Qt signals; a failure
 * in the first two leaves the notifications null and the name unowned, which the later calls
 * check. The last known states are cached, so signals post only changes, while a focus query is
 * answered even when nothing changed. Closing is final and silences the restore window's notices.
 */
#include "app/shell/startup/AgentLink.h"

#include "engine/model/notifications/NSTolvaneIPC.h"
#include "platform/core/Logger.h"
#include "platform/ipc/DistributedNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QGuiApplication>
#include <QWindow>

namespace hvapp {

namespace {

QStringList noticeNames()
{
    using namespace NSTolvaneIPC;
    // Both directions are listed: the first five names are posted by this link, the last three are
    // observed.
    return {clientDidBecomeFocusedNotification(), clientDidResignFocusNotification(), clientWillCloseNotification(),
            clientRestoreWindowDidBecomeFocusedNotification(), clientRestoreWindowDidResignFocusNotification(),
            clientQueryFocusedNotification(), clientRestoreWindowQueryFocusedNotification(),
            clientOpenRestoreBackupPlanWindowNotification()};
}

} // namespace

AgentLink::AgentLink(const QDBusConnection &sessionBus) : _bus(sessionBus)
{
    if (!_bus.isConnected()) {
        KLOG_WARN(QStringLiteral("AgentLink: no session bus, the agent will not see the application: %1").arg(_bus.lastError().message()));
        return;
    }
    const QString name = QString::fromLatin1(kBusName);
    // Queued behind an instance that is handing over (started from the drive's virtual CD, it
    // starts this one and quits): the name comes here as it leaves.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = _bus.interface()->registerService(
        name, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    // Waiting in the queue counts as owning: a ServiceQueued reply sets this to true, and only an
    // invalid reply or ServiceNotRegistered leaves it false.
    _ownsName = reply.isValid() && reply.value() != QDBusConnectionInterface::ServiceNotRegistered;
    if (!_ownsName) {
        KLOG_WARN(QStringLiteral("AgentLink: could not own %1 on the session bus: %2").arg(name, reply.error().message()));
        return;
    }
    _notifications = std::make_unique<platform::ipc::DistributedNotifications>(_bus, noticeNames());
    using namespace NSTolvaneIPC;
    _notifications->addObserver(clientQueryFocusedNotification(), [this] { postFocus(_active); });
    _notifications->addObserver(clientRestoreWindowQueryFocusedNotification(), [this] {
        if (_closed)
            return;
        // The fresh answer is also stored, so the next change is measured against what the agent
        // was last told. With false cached and the window now in front, the query posts the
        // focused notice, and a following check that also finds true posts nothing.
        _restoreInFront = restoreWindowInFront();
        postRestoreFocus(_restoreInFront);
    });
    _notifications->addObserver(clientOpenRestoreBackupPlanWindowNotification(), [this] {
        if (_closed)
            return;
        if (!_restoreWindow.open) {
            KLOG_INFO(QStringLiteral("AgentLink: the restore window was asked for before the main window shows"));
            return;
        }
        _restoreWindow.open();
        restoreWindowMayHaveChanged();
    });
    // The starting state is only recorded, not posted; the agent learns it by a query or from the
    // next change.
    _active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &_context, [this](Qt::ApplicationState state) {
        const bool active = state == Qt::ApplicationActive;
        if (active != _active && !_closed) {
            _active = active;
            postFocus(active);
        }
        // Runs even when the active flag did not change, since the restore window is compared with
        // its own cached state.
        restoreWindowMayHaveChanged();
    });
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, &_context, [this] { restoreWindowMayHaveChanged(); });
}

void AgentLink::setRestoreWindow(RestoreWindow window)
{
    _restoreWindow = std::move(window);
    // Compares at once: a window already in front is announced here, and replacing one in front by
    // an empty one posts the resign notice.
    restoreWindowMayHaveChanged();
}

bool AgentLink::restoreWindowInFront() const
{
    // An empty std::function throws when called, so a missing callback is read as not in front.
    return _restoreWindow.inFront && _restoreWindow.inFront();
}

void AgentLink::restoreWindowMayHaveChanged()
{
    if (!_notifications || _closed)
        return;
    const bool inFront = restoreWindowInFront();
    if (inFront == _restoreInFront)
        return;
    _restoreInFront = inFront;
    postRestoreFocus(inFront);
}

// Uses the notifications without a null check; its callers are an observer, which exists only with
// them, and the check above, which returns early when they are null.
void AgentLink::postRestoreFocus(bool inFront) const
{
    using namespace NSTolvaneIPC;
    _notifications->post(inFront ? clientRestoreWindowDidBecomeFocusedNotification() : clientRestoreWindowDidResignFocusNotification());
}

// Defined here because the unique_ptr needs the complete DistributedNotifications type to delete
// it. No closing notice is posted by destruction alone.
AgentLink::~AgentLink() = default;

void AgentLink::postFocus(bool active) const
{
    using namespace NSTolvaneIPC;
    _notifications->post(active ? clientDidBecomeFocusedNotification() : clientDidResignFocusNotification());
}

void AgentLink::applicationWillTerminate()
{
    // Owning the name also implies that the notifications exist, since the constructor makes them
    // right after it gets the name.
    if (_closed || !_ownsName)
        return;
    _closed = true;
    _notifications->post(NSTolvaneIPC::clientWillCloseNotification());
    // A call after the signal on the same connection: the notice is on the bus before the name goes.
    _bus.interface()->unregisterService(QString::fromLatin1(kBusName));
    _ownsName = false;
}

} // namespace hvapp
