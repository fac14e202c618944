#include "app/mainwindow/DaemonControl.h"

#include "app/engine-client/BWCCat_Tolvane.h"
#include "app/engine-client/daemon/TLDaemonConnection.h"
#include "engine/model/base/TLException.h"

namespace hvapp {

namespace {

// The command's answer through the shared connection; false with no connection, and false (logged)
// when the daemon did not answer. The connection logs a refusal itself.
template <class Command>
bool forward(const char *member, Command command)
{
    TLDaemonConnection *connection = BWCCat_Tolvane::sharedDaemonProxyConnection();
    if (!connection)
        return false;
    try {
        return command(*connection);
    } catch (const TLException &) {
        TL_LOG_CAUGHT_CONTEXT(QStringLiteral("<FrontParlorController> init> %1").arg(QString::fromLatin1(member)));
        return false;
    }
}

} // namespace

bool BusDaemonControl::isConnected()
{
    return BWCCat_Tolvane::sharedDaemonProxyConnection() != nullptr;
}

bool BusDaemonControl::enableThrottling(bool on)
{
    return forward("enableThrottling:", [on](const TLDaemonConnection &daemon) { return daemon.enableThrottling(on); });
}

bool BusDaemonControl::isPaused()
{
    return forward("isPaused", [](const TLDaemonConnection &daemon) { return daemon.isPaused(); });
}

bool BusDaemonControl::resume()
{
    return forward("resume", [](const TLDaemonConnection &daemon) { return daemon.resume(); });
}

} // namespace hvapp
