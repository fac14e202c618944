/*
 * Turns typed calls into named daemon calls with variant arguments and decodes the answers. Reads
 * go through query() and changes through command(); both hand errors to handleError(), which
 * raises on transport errors and returns after a refusal. A refusal in query() becomes an invalid
 * variant, which the typed methods convert to false, an empty collection or no object. Callers of
 * the methods that return such values therefore cannot tell a refusal from a real empty answer.
 */
#include "app/engine-client/daemon/TLDaemonConnection.h"

#include "engine/model/base/TLCoder.h"
#include "engine/model/commands/TLDaemonCommandsClient.h"
#include "platform/core/Logger.h"

#include <memory>

namespace {

using CallResult = TLDaemonCommandsClient::CallResult;

// Refusals a caller gets as an empty answer; the first two are ordinary (the daemon starting, a
// plan just removed), the others worth a log line.
bool isQuietRefusal(const QString &name)
{
    return name == QLatin1StringView("com.hvkestrove.TLDaemonCommands.Error.NotReady") ||
           name == QLatin1StringView("com.hvkestrove.TLDaemonCommands.Error.UnknownBackupPlan");
}

// Call only with a result that is an error. A transport error leaves by exception at the first
// line, so the code after it, and the callers' fallback answers, deal with refusals alone.
void handleError(const QString &member, const CallResult &result)
{
    result.raiseIfTransportError();
    if (!isQuietRefusal(result.errorName()))
        KLOG_ERROR(QStringLiteral("%1 refused: %2: %3").arg(member, result.errorName(), result.errorMessage()));
}

QVariantMap planForm(const TLBackupPlanInfo &info)
{
    return TLCoder::encode(info, TLCoder::Kind::Keyed).toMap();
}

} // namespace

QVariant TLDaemonConnection::query(const QString &member, const QVariantList &arguments) const
{
    // Counted before the call, so refused and failed queries are included.
    ++_queries;
    const CallResult result = _client.callMember(member, arguments, kQueryTimeoutMs);
    if (result.isError()) {
        handleError(member, result);
        return QVariant();
    }
    return result.value();
}

bool TLDaemonConnection::command(const QString &member, const QVariantList &arguments, int timeoutMs) const
{
    // The observer is told before the call is made, so it also hears of commands that are then
    // refused or raise. Control commands pass through here as well.
    if (_observer)
        _observer(member, arguments);
    const CallResult result = _client.callMember(member, arguments, timeoutMs);
    if (!result.isError())
        return true;
    handleError(member, result);
    return false;
}

bool TLDaemonConnection::isInitializationDone() const
{
    // A refusal such as NotReady gives an invalid variant, and toBool() makes that false: a daemon
    // still starting reads as not initialized.
    return query(QStringLiteral("isInitializationDone"), {}).toBool();
}

bool TLDaemonConnection::isPaused() const
{
    return query(QStringLiteral("isPaused"), {}).toBool();
}

bool TLDaemonConnection::isPaused(const QString &planId) const
{
    // The trailing underscore is part of the member name and marks the variant with an argument:
    // "isPaused_" asks about one plan, "isPaused" about the daemon as a whole.
    return query(QStringLiteral("isPaused_"), {planId}).toBool();
}

QList<TLBackupPlanInfo> TLDaemonConnection::registeredBackupPlans() const
{
    QList<TLBackupPlanInfo> plans;
    for (const QVariant &form : query(QStringLiteral("registeredBackupPlans"), {}).toList()) {
        QString why;
        // Each plan is decoded separately, so an unreadable one costs a warning and is left out
        // while the others are returned. The list can thus be shorter than the daemon's.
        if (std::unique_ptr<TLBackupPlanInfo> info = TLCoder::decodeAs<TLBackupPlanInfo>(form, &why))
            plans.append(*info);
        else
            KLOG_WARN(QStringLiteral("registeredBackupPlans: a plan cannot be read: %1").arg(why));
    }
    return plans;
}

std::optional<TLBackupPlanInfo> TLDaemonConnection::backupPlanInfoForId(const QString &planId) const
{
    const QVariant form = query(QStringLiteral("backupPlanInfoForId_"), {planId});
    // An invalid form means the daemon refused. It is handled before decoding; a form that cannot
    // be decoded also ends as nullopt, without a log line here.
    if (!form.isValid())
        return std::nullopt;
    std::unique_ptr<TLBackupPlanInfo> info = TLCoder::decodeAs<TLBackupPlanInfo>(form);
    return info ? std::optional<TLBackupPlanInfo>(*info) : std::nullopt;
}

std::optional<TLBackupPlanProperties> TLDaemonConnection::backupPlanPropertiesForId(const QString &planId) const
{
    const QVariant form = query(QStringLiteral("backupPlanPropertiesForId_"), {planId});
    if (!form.isValid())
        return std::nullopt;
    std::unique_ptr<TLBackupPlanProperties> properties = TLCoder::decodeAs<TLBackupPlanProperties>(form);
    return properties ? std::optional<TLBackupPlanProperties>(*properties) : std::nullopt;
}

QMap<QString, TLBackupPlanProperties> TLDaemonConnection::allBackupPlanProperties() const
{
    QMap<QString, TLBackupPlanProperties> all;
    const QVariantMap forms = query(QStringLiteral("allBackupPlanProperties"), {}).toMap();
    for (auto it = forms.cbegin(); it != forms.cend(); ++it) {
        QString why;
        // An identifier whose properties cannot be read is missing from the map, so callers should
        // expect plans without an entry.
        if (std::unique_ptr<TLBackupPlanProperties> properties = TLCoder::decodeAs<TLBackupPlanProperties>(it.value(), &why))
            all.insert(it.key(), *properties);
        else
            KLOG_WARN(QStringLiteral("allBackupPlanProperties: the properties of %1 cannot be read: %2").arg(it.key(), why));
    }
    return all;
}

void TLDaemonConnection::addBackupPlan(const TLBackupPlanInfo &info) const
{
    // The result of command() is dropped here, as in the other void methods: the caller learns of
    // a transport error by exception, but not of a refusal.
    command(QStringLiteral("addBackupPlan_"), {planForm(info)});
}

void TLDaemonConnection::removeBackupPlan(const QString &planId) const
{
    command(QStringLiteral("removeBackupPlan_"), {planId});
}

void TLDaemonConnection::modifyBackupPlan(const TLBackupPlanInfo &info, bool changeSettings) const
{
    command(QStringLiteral("modifyBackupPlan_changeSettings_"), {planForm(info), changeSettings});
}

void TLDaemonConnection::pause(const QString &planId) const
{
    command(QStringLiteral("pause_"), {planId});
}

void TLDaemonConnection::resume(const QString &planId) const
{
    command(QStringLiteral("resume_"), {planId});
}

bool TLDaemonConnection::enableThrottling(bool enable) const
{
    return command(QStringLiteral("enableThrottling_"), {enable}, TLDaemonCommandsClient::kAuthorizationTimeoutMs);
}

bool TLDaemonConnection::resume() const
{
    // "resume" without an underscore addresses all plans; the overload with a plan identifier
    // sends "resume_".
    return command(QStringLiteral("resume"), {}, TLDaemonCommandsClient::kAuthorizationTimeoutMs);
}

bool TLDaemonConnection::pauseAll() const
{
    // Sends "pause", the counterpart of "resume". The "pause_" member used by pause() stops a
    // single plan.
    return command(QStringLiteral("pause"), {}, TLDaemonCommandsClient::kAuthorizationTimeoutMs);
}

TLGlobalSettingsInfo TLDaemonConnection::queryGlobalSettings(quint32 uid) const
{
    const QVariant form = query(QStringLiteral("queryGlobalSettings_"), {uid});
    if (form.isValid())
        if (std::unique_ptr<TLGlobalSettingsInfo> info = TLCoder::decodeAs<TLGlobalSettingsInfo>(form))
            return *info;
    // Reached after a refusal and after a form that cannot be decoded. The uid is filled in so
    // that the result still names the user who was asked for.
    TLGlobalSettingsInfo empty;
    empty.setUid(uid);
    return empty;
}

void TLDaemonConnection::updateGlobalSettings(const TLGlobalSettingsInfo &settings) const
{
    // The settings travel in the same keyed map form that planForm() makes for plans.
    command(QStringLiteral("updateGlobalSettings_"), {TLCoder::encode(settings, TLCoder::Kind::Keyed).toMap()});
}
