#pragma once

#include "daemon/backup/notifications/TLNotificationAudience.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

class TLBackupPlanProperties;
class TLErrorInfo;
class TLGlobalSettingsInfo;
class TLTransferInfo;
class TLVersionInfo;

// The daemon's sender of client notifications. Each notification is one user-information
// dictionary: the client handler's selector under "selector" and its arguments under "param1" to
// "param4" (an absent argument leaves out only its own key). The pack operations build it; the
// caller hands it straight to sendNotification() with the audience it is meant for.
//
// Argument encodings: plan and request identifiers and paths as strings; BOOL as a bool; value
// objects as their dictionary forms (toDictionary(false), nothing masked); lists of value objects
// as lists of those forms; dictionaries, lists of item dictionaries and lists of dates unchanged.
//
// The proxy holds only where notifications go (the sender the command server installs); until a
// sender is set, notifications are dropped (debug log), as they are when no client listens.
// Thread-safe: any thread may pack and send.
class TLClientProxy {
public:
    // Puts one notification on the bus for its audience. Must not block on a client.
    using Sender = std::function<void(const QVariantMap &userInfo, const TLNotificationAudience &audience)>;

    TLClientProxy() = default;
    TLClientProxy(const TLClientProxy &) = delete;
    TLClientProxy &operator=(const TLClientProxy &) = delete;

    // Replaces the sender (an empty one drops notifications from now on).
    void setSender(Sender sender);
    void sendNotification(const QVariantMap &userInfo,
                          const TLNotificationAudience &audience = TLNotificationAudience::everyone()) const;

    // The pack operations, one per client selector.
    static QVariantMap packInitializingNotification();
    static QVariantMap packIncompatibleBackupPlansNotification();
    static QVariantMap packInitializationDoneNotification();
    static QVariantMap packAddBackupPlanNotification(const QString &planId, bool succeeded);
    static QVariantMap packRemoveBackupPlanNotification(const QString &planId, bool succeeded);
    static QVariantMap packModifyBackupPlanNotification(const QString &planId, bool succeeded);
    static QVariantMap packFileTransferNotification(const QString &planId, const TLTransferInfo &transferInfo);
    static QVariantMap packBackupPlanPropertiesChangedNotification(const QString &planId,
                                                                              const TLBackupPlanProperties &properties);
    static QVariantMap packDeviceFreeSpaceNotification(const QMap<QString, quint64> &freeSpaceByPlanId);
    static QVariantMap packPausedNotification();
    static QVariantMap packResumedNotification();
    static QVariantMap packBackupFailedNoRetryNotification(const QString &planId);
    // A file first recorded in a plan's failed transfers, and recorded again.
    static QVariantMap packAddedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId);
    static QVariantMap packUpdatedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId);
    static QVariantMap packGlobalSettingsUpdatedNotification(const TLGlobalSettingsInfo &settings);
    static QVariantMap packDirectoryContentsNotification(const QString &requestId,
                                                                                   const QList<QVariantMap> &files,
                                                                                   const QList<QVariantMap> &directories,
                                                                                   bool isLastBatch);
    static QVariantMap packVersionsNotification(const QString &requestId, const QList<TLVersionInfo> &versions);
    static QVariantMap packSearchResultsNotification(const QString &requestId,
                                                                    const QList<QVariantMap> &files, bool isLastBatch);
    static QVariantMap packFetchSnapshotsResultsNotification(const QString &requestId,
                                                                                const QList<QDateTime> &snapshots,
                                                                                bool isLastBatch);
    static QVariantMap packRestoringNotification(const QString &requestId, const QString &path);
    // A null planId (a request that names no plan) leaves out "param2" only.
    static QVariantMap packRestoreCompletedNotification(const QString &requestId,
                                                                                  const QString &planId,
                                                                                  const QString &path,
                                                                                  const QList<TLErrorInfo> &failedFiles);

private:
    mutable std::mutex _mutex;
    std::shared_ptr<const Sender> _sender; // guarded by _mutex; copied out before it is called
};
