#include "daemon/backup/manager/TLBackupManagerCommands.h"

#include "daemon/backup/manager/TLBackupManager.h"
#include "daemon/catalogue/TLGlobalSettings.h"
#include "daemon/catalogue/TLMasterDBManager.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "platform/core/Logger.h"

namespace {

// The global pause (every plan held at once) is a manager state of its own.
constexpr int kGloballyPausedState = 2;

} // namespace

bool TLBackupManagerCommands::isInitializationDone() const
{
    return _manager.isInitializationDone();
}

std::optional<uid_t> TLBackupManagerCommands::ownerOfPlan(const QString &planId) const
{
    return _manager.ownerOfPlan(planId);
}

TLCommandResult TLBackupManagerCommands::forward(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                                                 const QVariantList &arguments)
{
    Q_UNUSED(caller);
    switch (method.number) {
    case 1: // isInitializationDone
        return TLCommandResult::value(_manager.isInitializationDone());
    case 3: // isPaused
        return TLCommandResult::value(_manager.state() == kGloballyPausedState);
    case 5: // isThrottling: nothing throttles transfers yet
        return TLCommandResult::value(false);
    case 6: // queryGlobalSettings:
        return queryGlobalSettings(arguments);
    case 7: // updateGlobalSettings:
        return updateGlobalSettings(arguments);
    default:
        return TLCommandErrors::notSupported(method);
    }
}

TLCommandResult TLBackupManagerCommands::queryGlobalSettings(const QVariantList &arguments) const
{
    const quint32 uid = arguments.value(0).toUInt();
    std::optional<TLGlobalSettingsInfo> settings = TLGlobalSettings::sharedInstance().userSettings(uid);
    if (!settings) {
        settings.emplace();
        settings->setUid(uid);
    }
    return TLCommandResult::value(TLCoder::encode(*settings, TLCoder::Kind::Keyed));
}

TLCommandResult TLBackupManagerCommands::updateGlobalSettings(const QVariantList &arguments)
{
    QString reason;
    const std::unique_ptr<TLGlobalSettingsInfo> settings =
        TLCoder::decodeAs<TLGlobalSettingsInfo>(arguments.value(0), &reason);
    if (!settings)
        return TLCommandResult::error(TLCommandErrors::invalidArgs(),
                                      QStringLiteral("Argument 1 (updateGlobalSettings): %1").arg(reason));
    TLGlobalSettings::sharedInstance().setUserSettings(*settings);
    if (!TLMasterDBManager::sharedInstance().storeGlobalSettings()) {
        // The cache keeps the change: clients see it until the daemon restarts.
        KLOG_ERROR(QStringLiteral("The global settings of uid %1 are not stored").arg(settings->uid()));
        return TLCommandResult::error(QString(TLDaemonCommands::kFailedError),
                                      QStringLiteral("The global settings could not be stored"));
    }
    _manager.clientProxy().sendNotification(TLClientProxy::packGlobalSettingsUpdatedNotification(*settings),
                                            TLNotificationAudience::user(settings->uid()));
    return TLCommandResult::value(QVariant());
}
