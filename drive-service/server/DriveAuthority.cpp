/*
 * Asks polkit whether a peer's process may carry out an action, without holding up the main
 * thread. With no bus the refusal is given before checkAuthorization returns; otherwise the call
 * goes out asynchronously and a watcher passes the verdict to the callback from the event loop.
 * Both paths log the outcome.
 */
#include "drive-service/server/DriveAuthority.h"

#include "platform/core/Logger.h"
#include "platform/ipc/PolkitProcessCheck.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace hvdm {

namespace {

// polkit may wait for the person to type a password: a generous bound, then a refusal.
constexpr int kAuthorizationTimeoutMs = platform::ipc::kPolkitInteractiveWaitMs;

} // namespace

PolkitDriveAuthority::PolkitDriveAuthority(QDBusConnection systemBus, QObject *parent)
    : QObject(parent), _bus(std::move(systemBus))
{
}

quint64 PolkitDriveAuthority::processStartTime(pid_t pid) { return platform::ipc::processStartTime(pid); }

void PolkitDriveAuthority::checkAuthorization(const PeerIdentity &peer, const QString &actionId, Answer answer)
{
    if (!_bus.isConnected()) {
        KLOG_WARN(QStringLiteral("%1 refused to process %2 (uid %3): no system bus").arg(actionId).arg(peer.pid).arg(peer.uid));
        // This answer arrives inside the call, so a caller must have its waiting state set before
        // it asks.
        answer(false);
        return;
    }
    const QDBusMessage call = platform::ipc::polkitProcessCheck(peer.pid, peer.uid, actionId);
    // The watcher is a child of this object: if the authority is destroyed first, the callback is
    // never run.
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call, kAuthorizationTimeoutMs), this);
    // pid and uid are copied because peer is a reference into a connection that may be gone by
    // then.
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, answer = std::move(answer), actionId, pid = peer.pid, uid = peer.uid] {
                watcher->deleteLater();
                QString reason;
                const bool authorized = platform::ipc::polkitGranted(watcher->reply(), &reason);
                if (authorized)
                    KLOG_INFO(QStringLiteral("%1 authorized for process %2 (uid %3)").arg(actionId).arg(pid).arg(uid));
                else
                    KLOG_WARN(QStringLiteral("%1 refused to process %2 (uid %3): %4").arg(actionId).arg(pid).arg(uid).arg(reason));
                answer(authorized);
            });
}

} // namespace hvdm
