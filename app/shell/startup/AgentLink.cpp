#include "app/shell/startup/AgentLink.h"

#include "engine/model/notifications/NSTolvaneIPC.h"
#include "platform/core/Logger.h"
#include "platform/ipc/DistributedNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QGuiApplication>

namespace hvapp {

namespace {

QStringList noticeNames()
{
    using namespace NSTolvaneIPC;
    return {clientDidBecomeFocusedNotification(), clientDidResignFocusNotification(), clientWillCloseNotification(),
            clientRestoreWindowDidResignFocusNotification(), clientQueryFocusedNotification(),
            clientRestoreWindowQueryFocusedNotification()};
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
    _ownsName = reply.isValid() && reply.value() != QDBusConnectionInterface::ServiceNotRegistered;
    if (!_ownsName) {
        KLOG_WARN(QStringLiteral("AgentLink: could not own %1 on the session bus: %2").arg(name, reply.error().message()));
        return;
    }
    _notifications = std::make_unique<platform::ipc::DistributedNotifications>(_bus, noticeNames());
    using namespace NSTolvaneIPC;
    _notifications->addObserver(clientQueryFocusedNotification(), [this] { postFocus(_active); });
    _notifications->addObserver(clientRestoreWindowQueryFocusedNotification(),
                                [this] { _notifications->post(clientRestoreWindowDidResignFocusNotification()); });
    _active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, &_context, [this](Qt::ApplicationState state) {
        const bool active = state == Qt::ApplicationActive;
        if (active == _active || _closed)
            return;
        _active = active;
        postFocus(active);
    });
}

AgentLink::~AgentLink() = default;

void AgentLink::postFocus(bool active) const
{
    using namespace NSTolvaneIPC;
    _notifications->post(active ? clientDidBecomeFocusedNotification() : clientDidResignFocusNotification());
}

void AgentLink::applicationWillTerminate()
{
    if (_closed || !_ownsName)
        return;
    _closed = true;
    _notifications->post(NSTolvaneIPC::clientWillCloseNotification());
    // A call after the signal on the same connection: the notice is on the bus before the name goes.
    _bus.interface()->unregisterService(QString::fromLatin1(kBusName));
    _ownsName = false;
}

} // namespace hvapp
