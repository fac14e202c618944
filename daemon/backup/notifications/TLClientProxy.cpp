/*
 * Builds the dictionaries that tell clients what the daemon is doing and passes them to whichever
 * sender is installed. The pack functions keep no state: each names a selector and hands its
 * encoded arguments to notification(), which numbers them by position. Sending is a separate step:
 * sendNotification() takes its own reference to the current sender under the mutex and calls it
 * after unlocking, so setSender() can swap senders while sends are in progress. Packing needs no
 * sender, but a dictionary sent while none is installed is dropped, not queued.
 */
#include "daemon/backup/notifications/TLClientProxy.h"

#include "engine/model/base/NSCatArray.h"
#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "engine/model/plans/TLTransferInfo.h"
#include "engine/model/plans/TLVersionInfo.h"
#include "platform/core/Logger.h"

#include <QVariantList>

#include <initializer_list>
#include <utility>

namespace {

// A string argument; a null string is an absent argument, whose key is left out.
QVariant stringArgument(const QString &value)
{
    // Null and empty differ here: QString() becomes an invalid QVariant, which notification()
    // skips, while an empty but non-null string is valid and still gets its key.
    return value.isNull() ? QVariant() : QVariant(value);
}

// The user information of one notification: the selector, then each valid argument under
// "param<position>" (positions count from 1, so an absent argument leaves a gap, not a shift).
QVariantMap notification(const QString &selector, std::initializer_list<QVariant> arguments = {})
{
    // The keys as literals, not formatted per notification: a restore sends one per file.
    static constexpr QStringView keys[] = {u"param1", u"param2", u"param3", u"param4"};
    // The selector is written even without arguments, so a dictionary with no "param" key is a
    // complete notification.
    QVariantMap userInfo{{QStringLiteral("selector"), selector}};
    int position = 1;
    for (const QVariant &argument : arguments) {
        // Positions start at 1 and the array at 0, hence the minus one. From position 5 on the
        // array has no entry, so the key is formatted instead of read past the end.
        if (argument.isValid())
            userInfo.insert(position <= 4 ? keys[position - 1].toString() : QStringLiteral("param%1").arg(position), argument);
        // Counts absent arguments too: for {invalid, true} the first turn inserts nothing and the
        // bool lands under "param2".
        ++position;
    }
    return userInfo;
}

// Wraps each element in its own QVariant, in order and with its type kept, so a date stays a
// QDateTime and an item stays a QVariantMap. An empty input gives an empty but valid list, so its
// parameter is still sent.
template <class T>
QVariantList variantList(const QList<T> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const T &value : values)
        list.append(QVariant::fromValue(value));
    return list;
}

// Stores each count explicitly as qulonglong, which holds the full 64-bit range. Zero counts stay
// as entries, and an empty input gives an empty map that is still a valid argument.
QVariantMap byteCounts(const QMap<QString, quint64> &counts)
{
    QVariantMap map;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        map.insert(it.key(), QVariant(qulonglong(it.value())));
    return map;
}

} // namespace

// Allocates before taking the lock, so the critical section is one pointer swap. A thread that
// copied the old pointer just before the swap still calls the old sender, possibly after this
// returns; whatever that sender captures must live long enough.
void TLClientProxy::setSender(Sender sender)
{
    std::shared_ptr<const Sender> installed;
    // An empty function leaves the pointer null, so sendNotification() has a single condition to
    // test and never calls an empty std::function.
    if (sender)
        installed = std::make_shared<const Sender>(std::move(sender));
    std::lock_guard lock(_mutex);
    _sender.swap(installed);
    // The previous sender is released outside the lock, when `installed` goes.
}

void TLClientProxy::sendNotification(const QVariantMap &userInfo, const TLNotificationAudience &audience) const
{
    // This reference keeps the callable alive for the whole call even if setSender() replaces it
    // meanwhile. The call runs unlocked, so a sender may call back into the proxy without
    // deadlocking, but it can also run on several threads at once and must guard its own state.
    std::shared_ptr<const Sender> sender;
    {
        std::lock_guard lock(_mutex);
        sender = _sender;
    }
    if (!sender) {
        // Names only the selector; the arguments, such as paths and identifiers, do not go into
        // the log line.
        KLOG_DEBUG(QStringLiteral("No client notification sender: dropped %1")
                       .arg(userInfo.value(QStringLiteral("selector")).toString()));
        return;
    }
    (*sender)(userInfo, audience);
}

QVariantMap TLClientProxy::packInitializingNotification()
{
    return notification(QStringLiteral("initializingNotification"));
}

QVariantMap TLClientProxy::packIncompatibleBackupPlansNotification()
{
    return notification(QStringLiteral("incompatibleBackupPlansNotification"));
}

QVariantMap TLClientProxy::packInitializationDoneNotification()
{
    return notification(QStringLiteral("initializationDoneNotification"));
}

// The selector has one colon per argument, and the arguments must be listed in the selector's
// order, since the position alone decides the key. A null planId leaves just the bool, under
// "param2".
QVariantMap TLClientProxy::packAddBackupPlanNotification(const QString &planId, bool succeeded)
{
    return notification(QStringLiteral("addBackupPlanNotification:succeeded:"),
                        {stringArgument(planId), QVariant(succeeded)});
}

QVariantMap TLClientProxy::packRemoveBackupPlanNotification(const QString &planId, bool succeeded)
{
    return notification(QStringLiteral("removeBackupPlanNotification:succeeded:"),
                        {stringArgument(planId), QVariant(succeeded)});
}

QVariantMap TLClientProxy::packModifyBackupPlanNotification(const QString &planId, bool succeeded)
{
    return notification(QStringLiteral("modifyBackupPlanNotification:succeeded:"),
                        {stringArgument(planId), QVariant(succeeded)});
}

QVariantMap TLClientProxy::packFileTransferNotification(const QString &planId, const TLTransferInfo &transferInfo)
{
    return notification(QStringLiteral("fileTransferNotification:transferInfo:"),
                        {stringArgument(planId), transferInfo.toDictionary(false)});
}

QVariantMap TLClientProxy::packBackupPlanPropertiesChangedNotification(const QString &planId,
                                                                       const TLBackupPlanProperties &properties)
{
    return notification(QStringLiteral("backupPlanPropertiesChangedNotification:newProperties:"),
                        {stringArgument(planId), properties.toDictionary(false)});
}

// With no plans the empty map is still sent under "param1", so the client gets an empty result and
// not a missing argument.
QVariantMap TLClientProxy::packDeviceFreeSpaceNotification(const QMap<QString, quint64> &freeSpaceByPlanId)
{
    return notification(QStringLiteral("deviceFreeSpaceNotification:"), {byteCounts(freeSpaceByPlanId)});
}

QVariantMap TLClientProxy::packPausedNotification()
{
    return notification(QStringLiteral("pausedNotification"));
}

QVariantMap TLClientProxy::packResumedNotification()
{
    return notification(QStringLiteral("resumedNotification"));
}

QVariantMap TLClientProxy::packBackupFailedNoRetryNotification(const QString &planId)
{
    return notification(QStringLiteral("backupFailedNoRetryNotification:"), {stringArgument(planId)});
}

// The order follows the selector: the error's dictionary is "param1" and the plan "param2", the
// reverse of the file transfer and properties notifications.
QVariantMap TLClientProxy::packAddedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId)
{
    return notification(QStringLiteral("addedFailedTransferNotification:forBackupPlan:"),
                        {failedTransfer.toDictionary(false), stringArgument(planId)});
}

QVariantMap TLClientProxy::packUpdatedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId)
{
    return notification(QStringLiteral("updatedFailedTransferNotification:forBackupPlan:"),
                        {failedTransfer.toDictionary(false), stringArgument(planId)});
}

QVariantMap TLClientProxy::packGlobalSettingsUpdatedNotification(const TLGlobalSettingsInfo &settings)
{
    return notification(QStringLiteral("globalSettingsUpdatedNotification:"), {settings.toDictionary(false)});
}

// Both lists are present even when empty, so a last batch without items can still carry
// isLastBatch, which stays at "param4".
QVariantMap TLClientProxy::packDirectoryContentsNotification(const QString &requestId, const QList<QVariantMap> &files,
                                                             const QList<QVariantMap> &directories, bool isLastBatch)
{
    return notification(QStringLiteral("directoryContentsNotification:files:directories:isLastBatch:"),
                        {stringArgument(requestId), variantList(files), variantList(directories), QVariant(isLastBatch)});
}

// variantList() would wrap the C++ objects themselves; NSCatArray::toDictionary() makes the list
// of their dictionary forms instead.
QVariantMap TLClientProxy::packVersionsNotification(const QString &requestId, const QList<TLVersionInfo> &versions)
{
    return notification(QStringLiteral("versionsNotification:versions:"),
                        {stringArgument(requestId), NSCatArray::toDictionary(versions, false)});
}

QVariantMap TLClientProxy::packSearchResultsNotification(const QString &requestId, const QList<QVariantMap> &files,
                                                         bool isLastBatch)
{
    return notification(QStringLiteral("searchResultsNotification:files:isLastBatch:"),
                        {stringArgument(requestId), variantList(files), QVariant(isLastBatch)});
}

// The dates travel as QDateTime values; nothing here formats them as strings.
QVariantMap TLClientProxy::packFetchSnapshotsResultsNotification(const QString &requestId,
                                                                 const QList<QDateTime> &snapshots, bool isLastBatch)
{
    return notification(QStringLiteral("fetchSnapshotsResultsNotification:snapshots:isLastBatch:"),
                        {stringArgument(requestId), variantList(snapshots), QVariant(isLastBatch)});
}

QVariantMap TLClientProxy::packRestoringNotification(const QString &requestId, const QString &path)
{
    return notification(QStringLiteral("restoringNotification:path:"),
                        {stringArgument(requestId), stringArgument(path)});
}

// Without a plan the path stays at "param3" and the failures at "param4". When no file failed,
// "param4" holds an empty list.
QVariantMap TLClientProxy::packRestoreCompletedNotification(const QString &requestId, const QString &planId,
                                                            const QString &path, const QList<TLErrorInfo> &failedFiles)
{
    return notification(QStringLiteral("restoreCompletedNotification:backupPlanId:path:failedFiles:"),
                        {stringArgument(requestId), stringArgument(planId), stringArgument(path),
                         NSCatArray::toDictionary(failedFiles, false)});
}
