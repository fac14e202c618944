/*
 * Relays between the session bus and a TLAgentController in both directions. The constructor
 * builds the notice channel and the bus name watcher, and attach later supplies the controller
 * that both feed. Until then _controller is null and name changes are dropped, though
 * clientIsRunning already answers from the watcher. The controller is held by plain pointer, so it
 * must stay alive for as long as notices or name changes can be delivered.
 */
#include "companions/agent/controller/TLClientLink.h"

#include "companions/agent/controller/TLAgentController.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "platform/ipc/BusNameWatcher.h"
#include "platform/ipc/DistributedNotifications.h"

namespace {

// Covers both directions: the six names attach observes and the three it posts. A name added in
// attach belongs here too, because the channel is built with this list.
QStringList clientNoticeNames()
{
    using namespace NSTolvaneIPC;
    return {clientHideStatusItemChangedNotification(),
            clientDidBecomeFocusedNotification(),
            clientDidResignFocusNotification(),
            clientWillCloseNotification(),
            clientRestoreWindowDidBecomeFocusedNotification(),
            clientRestoreWindowDidResignFocusNotification(),
            clientOpenRestoreBackupPlanWindowNotification(),
            clientQueryFocusedNotification(),
            clientRestoreWindowQueryFocusedNotification()};
}

} // namespace

TLClientLink::TLClientLink(const QDBusConnection &sessionBus, const QString &clientBundleId)
    : _notifications(std::make_unique<platform::ipc::DistributedNotifications>(sessionBus, clientNoticeNames()))
{
    platform::ipc::BusNameWatcher::Callbacks callbacks;
    callbacks.appeared = [this](const QString &) {
        // The watcher exists before attach is called, so a change can come while there is no
        // controller.
        if (_controller)
            _controller->clientLaunched();
    };
    callbacks.vanished = [this](const QString &) {
        if (_controller)
            _controller->clientFinished();
    };
    _watcher = std::make_unique<platform::ipc::BusNameWatcher>(sessionBus, clientBundleId, callbacks);
}

// Defined here because destroying the unique_ptr members needs the complete types, which the
// header only forward-declares.
TLClientLink::~TLClientLink() = default;

bool TLClientLink::clientIsRunning() const { return !_watcher->currentOwner().isEmpty(); }

void TLClientLink::attach(TLAgentController &controller)
{
    using namespace NSTolvaneIPC;
    _controller = &controller;
    TLAgentController *c = &controller;
    platform::ipc::DistributedNotifications &n = *_notifications;
    n.addObserver(clientHideStatusItemChangedNotification(), [c] { c->hidePennantStatusItemChanged(); });
    n.addObserver(clientDidBecomeFocusedNotification(), [c] { c->tolvanePennantDidBecomeFocused(); });
    n.addObserver(clientDidResignFocusNotification(), [c] { c->tolvanePennantDidResignFocus(); });
    n.addObserver(clientWillCloseNotification(), [c] { c->tolvanePennantWillClose(); });
    n.addObserver(clientRestoreWindowDidBecomeFocusedNotification(), [c] { c->restoreWindowDidBecomeFocused(); });
    n.addObserver(clientRestoreWindowDidResignFocusNotification(), [c] { c->restoreWindowDidResignFocus(); });
    // The controller is also the context object, so Qt drops these three connections when it is
    // destroyed. The lambdas hold n by reference, so this link has to outlive any emission of the
    // signals.
    QObject::connect(c, &TLAgentController::clientQueryFocused, c, [&n] { n.post(clientQueryFocusedNotification()); });
    QObject::connect(c, &TLAgentController::clientRestoreWindowQueryFocused, c,
                     [&n] { n.post(clientRestoreWindowQueryFocusedNotification()); });
    QObject::connect(c, &TLAgentController::clientOpenRestoreBackupPlanWindow, c,
                     [&n] { n.post(clientOpenRestoreBackupPlanWindowNotification()); });
}
