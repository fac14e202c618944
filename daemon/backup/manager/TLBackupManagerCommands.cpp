/*
 * Carries out the clients' plan, destination and settings commands by turning a method number and
 * a list of variants into calls on the plan registry, the global settings and the destination
 * query. forward() is the entry: short commands are answered inside its switch, while those with
 * more steps have a method of their own. Objects cross the boundary as encoded dictionaries,
 * decoded with TLCoder on the way in and encoded as Keyed on the way out. Everything the commands
 * work on is reached through the manager or a shared instance, and a new plan is handed over to
 * the manager's plan thread.
 */
#include "daemon/backup/manager/TLBackupManagerCommands.h"

#include "daemon/backup/manager/TLBackupManager.h"
#include "daemon/backup/registry/TLDestinationQuery.h"
#include "daemon/backup/registry/TLPlanRegistry.h"
#include "daemon/catalogue/TLGlobalSettings.h"
#include "daemon/catalogue/TLMasterDBManager.h"
#include "engine/destinations/TLDevicesFactory.h"
#include "engine/destinations/TLGenericDevice.h"
#include "engine/model/base/TLCoder.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/plans/TLBackupDestinationInfo.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "platform/core/Logger.h"

namespace {

QVariant keyed(const TLInfoObject &object)
{
    return TLCoder::encode(object, TLCoder::Kind::Keyed);
}

} // namespace

// The answer comes from the registry by way of the manager, and turns true when startDaemon() has
// registered the stored plans and started the watcher thread.
bool TLBackupManagerCommands::isInitializationDone() const
{
    return _manager.isInitializationDone();
}

// An empty optional means no registered plan has this identifier; it must not be confused with 0,
// which is a real owner, root.
std::optional<uid_t> TLBackupManagerCommands::ownerOfPlan(const QString &planId) const
{
    return _manager.ownerOfPlan(planId);
}

TLCommandResult TLBackupManagerCommands::forward(const TLDaemonCommands::Method &method, const TLCommandCaller &caller,
                                                 const QVariantList &arguments)
{
    // The caller's rights play no part here: the dispatcher checks a command before it is
    // forwarded.
    Q_UNUSED(caller);
    TLPlanRegistry &registry = _manager.registry();
    // Read once for the many commands whose first argument is a plan identifier. QList::value()
    // gives an invalid variant for a missing argument, so planId is then empty. Where the first
    // argument is something else, as in cases 6 or 23, planId is simply not used.
    const QString planId = arguments.value(0).toString();
    switch (method.number) {
    case 1: // isInitializationDone
        return TLCommandResult::value(_manager.isInitializationDone());
    case 3: // isPaused
        return TLCommandResult::value(registry.isPaused());
    case 4: // isPaused:
        return TLCommandResult::value(registry.isPaused(planId));
    case 5: // isThrottling
        return TLCommandResult::value(registry.isThrottling());
    case 6: // queryGlobalSettings:
        return queryGlobalSettings(arguments);
    case 7: // updateGlobalSettings:
        return updateGlobalSettings(arguments);
    case 8: { // registeredBackupPlans
        QVariantList infos;
        for (const TLPlanRegistry::PlanPtr &plan : registry.backupPlans())
            infos << keyed(plan->info());
        return TLCommandResult::value(infos);
    }
    case 9: // backupPlanInfoForId:
        // An unknown plan is no error: the client gets an empty dictionary and must tell the two
        // apart by that.
        if (const auto info = registry.backupPlanInfoForId(planId))
            return TLCommandResult::value(keyed(*info));
        return TLCommandResult::value(QVariantMap());
    case 10: // backupPlanPropertiesForId:
        if (const auto properties = registry.backupPlanPropertiesForId(planId))
            return TLCommandResult::value(keyed(*properties));
        return TLCommandResult::value(QVariantMap());
    case 11: // getTotalTipNotDeletedCount:
    // Both totals come from the same properties, so one lookup serves them; a plan that is not
    // registered counts as 0.
    case 12: { // getTotalTipNotDeletedSpace:
        const auto properties = registry.backupPlanPropertiesForId(planId);
        if (method.number == 11)
            return TLCommandResult::value(properties ? properties->storedFilesNoVersionCount() : 0u);
        // The cast fixes the type in the answer as an unsigned 64-bit number, whatever type the
        // conditional yields.
        return TLCommandResult::value(qulonglong(properties ? properties->storedFilesNoVersionBytes() : 0));
    }
    case 13: { // allBackupPlanProperties
        QVariantMap byPlan;
        for (const TLPlanRegistry::PlanPtr &plan : registry.backupPlans())
            byPlan.insert(plan->id(), keyed(plan->properties()));
        return TLCommandResult::value(byPlan);
    }
    // Cases 14 to 17 are two pairs: without an identifier the call concerns the registry as a
    // whole, with one a single plan. A missing identifier in 15 or 17 still takes the single-plan
    // form, with an empty string.
    case 14:
        registry.pause();
        return TLCommandResult::none();
    case 15:
        registry.pause(planId);
        return TLCommandResult::none();
    case 16:
        registry.resume();
        return TLCommandResult::none();
    case 17:
        registry.resume(planId);
        return TLCommandResult::none();
    case 18:
        registry.enableThrottling(arguments.value(0).toBool());
        return TLCommandResult::none();
    case 21: // addBackupPlan:
        return addBackupPlan(arguments);
    case 22:
        registry.unregisterBackupPlan(planId);
        return TLCommandResult::none();
    case 23: { // modifyBackupPlan:changeSettings:
        const std::unique_ptr<TLBackupPlanInfo> info = TLCoder::decodeAs<TLBackupPlanInfo>(arguments.value(0));
        if (!info)
            return TLCommandResult::error(TLCommandErrors::invalidArgs(), QStringLiteral("Argument 1 is no plan definition"));
        // A missing second argument reads as false.
        registry.modifyBackupPlan(*info, arguments.value(1).toBool());
        return TLCommandResult::none();
    }
    case 24:
        registry.relocateBackupPlan(planId, arguments.value(1).toMap());
        return TLCommandResult::none();
    case 25:
        registry.setOtherInfo(arguments.value(0).toMap(), arguments.value(1).toString());
        return TLCommandResult::none();
    case 26:
        // With an unknown identifier nothing is verified, and the client gets the same answer as
        // for a known one.
        if (const TLPlanRegistry::PlanPtr plan = registry.backupPlanForId(planId))
            plan->verify();
        return TLCommandResult::none();
    case 27:
        return TLCommandResult::value(registry.numberOfFailedFilesNoRetry(planId));
    case 45: { // isDestinationConnectedForPlanId:
        const auto info = registry.backupPlanInfoForId(planId);
        // A plan that is not registered counts as not connected, and no destination is queried for
        // it.
        if (!info)
            return TLCommandResult::value(false);
        return TLCommandResult::value(TLDestinationQuery::queryBackupDestination(
                                          info->deviceInfo(), planId, TLDestinationQuery::Credentials::FromKeychain)
                                          .deviceIsConnected());
    }
    case 46: // queryBackupDestination:forBackupPlan:
        return TLCommandResult::value(
            keyed(TLDestinationQuery::queryBackupDestination(arguments.value(0).toMap(), arguments.value(1).toString())));
    case 62: { // queryFailedTransfers:
        const auto failed = registry.queryFailedTransfers(planId);
        QVariantMap byPath;
        // No result and an empty result both answer an empty dictionary.
        if (failed)
            for (auto it = failed->cbegin(); it != failed->cend(); ++it)
                byPath.insert(it.key(), keyed(it.value()));
        return TLCommandResult::value(byPath);
    }
    default:
        // Numbers without a case, such as 2 or 19, end here.
        return TLCommandErrors::notSupported(method);
    }
}

// Works in three steps: decode the definition, check that its device can find the destination,
// then make the plan on the plan thread. A failure in the first two returns before the registry is
// touched.
TLCommandResult TLBackupManagerCommands::addBackupPlan(const QVariantList &arguments)
{
    QString reason;
    const std::unique_ptr<TLBackupPlanInfo> info = TLCoder::decodeAs<TLBackupPlanInfo>(arguments.value(0), &reason);
    if (!info)
        return TLCommandResult::error(TLCommandErrors::invalidArgs(), QStringLiteral("Argument 1 (addBackupPlan): %1").arg(reason));
    // A plan whose device cannot find its destination would never connect nor back up: refused
    // here with the key it lacks (a dictionary no device class answers is refused by the registry).
    if (const std::unique_ptr<TLGenericDevice> device =
            TLDevicesFactory::sharedInstance().instanceFromClientDictionary(info->deviceInfo())) {
        // The device exists only to answer this question and is destroyed with the block.
        if (const std::optional<QString> missing = TLBackupPlan::missingDestinationKey(info->deviceInfo(), *device)) {
            const QString why = QStringLiteral("the device dictionary has no \"%1\", which its device needs to find the destination")
                                    .arg(*missing);
            KLOG_ERROR(QStringLiteral("Backup plan \"%1\" was not added: %2").arg(info->id(), why));
            // The notification goes to the user named in the definition, the error below to the
            // caller. They can differ: when root adds a plan for uid 501, root gets the error and
            // 501 the notification.
            _manager.clientProxy().sendNotification(TLClientProxy::packAddBackupPlanNotification(info->id(), false),
                                                    TLNotificationAudience::user(info->uid()));
            return TLCommandResult::error(TLCommandErrors::invalidArgs(), QStringLiteral("Argument 1 (addBackupPlan): %1").arg(why));
        }
    }
    // The plan lives on the plan thread: its timers run there and its device's disk events arrive
    // there.
    _manager.runOnPlanThread([&] { _manager.registry().addBackupPlan(*info, _manager.planEnvironment()); });
    // Reached only after the work has ended, because runOnPlanThread() waits for it; that wait is
    // what lets the lambda use info by reference.
    return TLCommandResult::none();
}

TLCommandResult TLBackupManagerCommands::queryGlobalSettings(const QVariantList &arguments) const
{
    const quint32 uid = arguments.value(0).toUInt();
    std::optional<TLGlobalSettingsInfo> settings = TLGlobalSettings::sharedInstance().userSettings(uid);
    // A user without settings gets default ones carrying the uid asked for, so the client always
    // receives a full object. Nothing is stored by asking.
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
    // The cache is changed before storing, since storeGlobalSettings() takes no settings of its
    // own.
    TLGlobalSettings::sharedInstance().setUserSettings(*settings);
    if (!TLMasterDBManager::sharedInstance().storeGlobalSettings()) {
        // The cache keeps the change: clients see it until the daemon restarts.
        KLOG_ERROR(QStringLiteral("The global settings of uid %1 are not stored").arg(settings->uid()));
        // Returning here also skips the notification, so clients are told of an update only once
        // it is stored.
        return TLCommandResult::error(QString(TLDaemonCommands::kFailedError),
                                      QStringLiteral("The global settings could not be stored"));
    }
    _manager.clientProxy().sendNotification(TLClientProxy::packGlobalSettingsUpdatedNotification(*settings),
                                            TLNotificationAudience::user(settings->uid()));
    // Answers with a value holding an invalid variant, where the changing commands inside
    // forward() answer none().
    return TLCommandResult::value(QVariant());
}
