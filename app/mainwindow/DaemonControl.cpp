#include "app/mainwindow/DaemonControl.h"

#include "app/engine-client/BWCCat_Tolvane.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "platform/core/Logger.h"

namespace hvapp {

namespace {

// Logs a refused or unanswered command; true when it was answered.
bool answered(const char *member, const TLDaemonCommandsClient::CallResult &result)
{
    if (!result.isError())
        return true;
    KLOG_ERROR(QStringLiteral("<FrontParlorController> init> %1 refused: %2: %3")
                   .arg(QString::fromLatin1(member), result.errorName(), result.errorMessage()));
    return false;
}

} // namespace

BusDaemonControl::BusDaemonControl(const QDBusConnection &bus) : _bus(bus) {}

BusDaemonControl::~BusDaemonControl() = default;

const TLDaemonCommandsClient &BusDaemonControl::client()
{
    if (!_client)
        _client = std::make_unique<TLDaemonCommandsClient>(_bus);
    return *_client;
}

bool BusDaemonControl::isConnected()
{
    return BWCCat_Tolvane::sharedDaemonProxyConnection() != nullptr;
}

bool BusDaemonControl::enableThrottling(bool on)
{
    return answered("enableThrottling:", client().callMember(QStringLiteral("enableThrottling_"), {on},
                                                             TLDaemonCommandsClient::kAuthorizationTimeoutMs));
}

bool BusDaemonControl::isPaused()
{
    const auto result = client().callMember(QStringLiteral("isPaused"), {}, 5000);
    return answered("isPaused", result) && result.value().toBool();
}

bool BusDaemonControl::resume()
{
    return answered("resume", client().callMember(QStringLiteral("resume"), {},
                                                  TLDaemonCommandsClient::kAuthorizationTimeoutMs));
}

} // namespace hvapp
