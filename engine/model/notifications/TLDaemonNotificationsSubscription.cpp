/*
 * Connects the daemon's notification signal on the bus to a dispatcher in this process. The
 * constructor builds two callbacks and gives them to a bus subscription: one unpacks each signal's
 * single map argument and dispatches it, the other reacts when the daemon's bus name changes
 * hands. Greeting the daemon is tied to ownership, so it happens at construction if there is an
 * owner and again whenever a new owner appears.
 */
#include "engine/model/notifications/TLDaemonNotificationsSubscription.h"

#include "engine/model/notifications/NSTolvaneIPC.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"
#include "platform/core/Logger.h"
#include "platform/ipc/BusCodec.h"
#include "platform/ipc/BusSignalSubscription.h"

#include <QDBusMessage>
#include <QDBusPendingCall>

namespace {

// Asks the daemon whether its start-up is done, without waiting: a daemon counts the connections
// that asked it anything as listeners of its notifications. The answer (or error) is dropped.
void greetDaemon(QDBusConnection connection)
{
    QDBusMessage message = QDBusMessage::createMethodCall(NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
                                                          NSTolvaneIPC::daemonCommandsInterface(),
                                                          QStringLiteral("isInitializationDone"));
    connection.asyncCall(message);
}

} // namespace

TLDaemonNotificationsSubscription::TLDaemonNotificationsSubscription(TLDaemonNotificationsDispatcher &dispatcher,
                                                                     const QDBusConnection &connection,
                                                                     OwnerChanged ownerChanged)
{
    auto handler = [&dispatcher](const QDBusMessage &message) {
        const QVariantList arguments = message.arguments();
        QString error;
        std::optional<QVariantMap> userInfo;
        // The count is checked before first(), which must not be called on an empty list. A signal
        // without arguments is logged as "0 arguments instead of one".
        if (arguments.size() != 1)
            error = QStringLiteral("%1 arguments instead of one").arg(arguments.size());
        else
            userInfo = platform::ipc::decodeMap(arguments.first(), &error);
        if (!userInfo) {
            KLOG_WARN(QStringLiteral("Daemon notification dropped: %1").arg(error));
            return;
        }
        dispatcher.dispatchNotification(*userInfo);
    };
    _subscription = std::make_unique<platform::ipc::BusSignalSubscription>(
        connection, NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
        NSTolvaneIPC::daemonNotificationsInterface(), NSTolvaneIPC::daemonDN(), std::move(handler),
        [connection, ownerChanged = std::move(ownerChanged)](const QString &oldOwner, const QString &newOwner) {
            // An empty new owner means there is nobody to greet. The greeting is sent before the
            // caller's callback runs, so it precedes any request made there.
            if (!newOwner.isEmpty())
                greetDaemon(connection);
            if (ownerChanged)
                ownerChanged(oldOwner, newOwner);
        });
    if (!_subscription->currentOwner().isEmpty())
        greetDaemon(connection);
}

// Defined here because the header only forward-declares BusSignalSubscription, and unique_ptr
// needs the complete type to delete it.
TLDaemonNotificationsSubscription::~TLDaemonNotificationsSubscription() = default;

bool TLDaemonNotificationsSubscription::isSubscribed() const
{
    return _subscription->isSubscribed();
}

QString TLDaemonNotificationsSubscription::daemonOwner() const
{
    return _subscription->currentOwner();
}
