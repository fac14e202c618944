// The daemon connection as the window controllers reach it.
#include "app/engine-client/BWCCat_Tolvane.h"

#include "app/engine-client/daemon/TLDaemonProxy.h"
#include "engine/model/notifications/TLDaemonNotificationsDispatcher.h"

namespace hvapp {

namespace {
// Chooses the daemon proxy through one class-wide pointer, null until useDaemonProxy sets it, and
// ends a window's timers, tally thread and notice registration on destruction.
TLDaemonProxy *&proxyInUse()
{
    static TLDaemonProxy *proxy = nullptr;
    return proxy;
}
} // namespace

BWCCat_Tolvane::BWCCat_Tolvane(BWCTolvaneHost &host, InventoryScheduler &scheduler) : _host(host), _scheduler(scheduler) {}

BWCCat_Tolvane::~BWCCat_Tolvane()
{
    if (_passTimer)
        _passTimer->invalidate();
    if (_tallyWaitTimer)
        _tallyWaitTimer->invalidate();
    // Waits for the thread while the members still exist; they are destroyed only after this body
    // ends.
    stopTallyThread();
    if (_noticeDispatcher && _noticeTarget)
        _noticeDispatcher->unregisterTarget(_noticeTarget.get());
}

void BWCCat_Tolvane::useDaemonProxy(TLDaemonProxy *proxy)
{
    proxyInUse() = proxy;
}

TLDaemonConnection *BWCCat_Tolvane::sharedDaemonProxyConnection()
{
    // Passing null to useDaemonProxy brings the shared instance back.
    TLDaemonProxy &proxy = proxyInUse() ? *proxyInUse() : TLDaemonProxy::sharedInstance();
    return proxy.connectionAfterStartupWait();
}

} // namespace hvapp
