#pragma once

#include "engine/model/base/TLErrorInfo.h"
#include "engine/model/plans/TLBackupPlanProperties.h"
#include "engine/model/plans/TLGlobalSettingsInfo.h"
#include "engine/model/plans/TLTransferInfo.h"
#include "engine/model/plans/TLVersionInfo.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The daemon's notifications as a client receives them: one virtual handler for each client
// selector the suite knows (the selector is given above each handler), with typed arguments.
// A client object derives from this class, overrides the handlers it wants and registers
// with TLDaemonNotificationsDispatcher. Every handler it does not override keeps the default,
// which does nothing and tells the dispatcher that this target does not handle the
// notification, so a target sees only what it implements.
//
// Arguments are rebuilt from what the daemon sent: value objects from their dictionary forms,
// lists of value objects element by element, booleans as bool. An argument the daemon left
// out arrives empty: a null string, an empty list or map, NO, or a value object read from an
// empty dictionary. Item dictionaries of the restore service (files and folders of a listing
// or a search) arrive as dictionaries.
//
// Handlers run on the dispatcher's delivery thread (the main thread in the applications), one
// notification after another. A handler may register or unregister targets, itself included.
// An exception that leaves a handler is logged and the next target is called.
class NSDaemonNotifications {
public:
    virtual ~NSDaemonNotifications();

    // Plan registry. "addBackupPlanNotification:succeeded:", "removeBackupPlanNotification:
    // succeeded:", "modifyBackupPlanNotification:succeeded:".
    virtual void addBackupPlanNotification(const QString &planId, bool succeeded);
    virtual void removeBackupPlanNotification(const QString &planId, bool succeeded);
    virtual void modifyBackupPlanNotification(const QString &planId, bool succeeded);

    // Plan progress. "fileTransferNotification:transferInfo:",
    // "backupPlanPropertiesChangedNotification:newProperties:", "backupFailedNoRetryNotification:",
    // "deviceFreeSpaceNotification:" (free bytes of each plan's destination by plan identifier;
    // the largest value when the destination does not report its space).
    virtual void fileTransferNotification(const QString &planId, const TLTransferInfo &transferInfo);
    virtual void backupPlanPropertiesChangedNotification(const QString &planId,
                                                         const TLBackupPlanProperties &newProperties);
    virtual void backupFailedNoRetryNotification(const QString &planId);
    virtual void deviceFreeSpaceNotification(const QMap<QString, quint64> &freeSpaceByPlanId);

    // Daemon state. "initializingNotification", "initializationDoneNotification",
    // "incompatibleBackupPlansNotification", "pausedNotification", "resumedNotification",
    // "globalSettingsUpdatedNotification:".
    virtual void initializingNotification();
    virtual void initializationDoneNotification();
    virtual void incompatibleBackupPlansNotification();
    virtual void pausedNotification();
    virtual void resumedNotification();
    virtual void globalSettingsUpdatedNotification(const TLGlobalSettingsInfo &settings);

    // Restore service answers, each naming the client's request.
    // "directoryContentsNotification:files:directories:isLastBatch:"
    virtual void directoryContentsNotification(const QString &requestId, const QList<QVariantMap> &files,
                                               const QList<QVariantMap> &directories, bool isLastBatch);
    // "versionsNotification:versions:", oldest version first.
    virtual void versionsNotification(const QString &requestId, const QList<TLVersionInfo> &versions);
    // "searchResultsNotification:files:isLastBatch:"
    virtual void searchResultsNotification(const QString &requestId, const QList<QVariantMap> &files,
                                           bool isLastBatch);
    // "fetchSnapshotsResultsNotification:snapshots:isLastBatch:", dates in UTC.
    virtual void fetchSnapshotsResultsNotification(const QString &requestId, const QList<QDateTime> &snapshots,
                                                   bool isLastBatch);
    // "restoringNotification:path:", after each restored item.
    virtual void restoringNotification(const QString &requestId, const QString &path);
    // "restoreCompletedNotification:backupPlanId:path:failedFiles:"; planId and path are null
    // when the request named none, failedFiles holds one record per file that failed.
    virtual void restoreCompletedNotification(const QString &requestId, const QString &planId, const QString &path,
                                              const QList<TLErrorInfo> &failedFiles);
    // "restoredFilesNotification:": no sender in the suite; the value arrives as sent.
    virtual void restoredFilesNotification(const QVariant &restoredFiles);

    // Failed transfers of a plan. "addedFailedTransferNotification:forBackupPlan:",
    // "removedFailedTransferNotification:forBackupPlan:",
    // "updatedFailedTransferNotification:forBackupPlan:".
    virtual void addedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId);
    virtual void removedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId);
    virtual void updatedFailedTransferNotification(const TLErrorInfo &failedTransfer, const QString &planId);

protected:
    NSDaemonNotifications() = default;
    NSDaemonNotifications(const NSDaemonNotifications &) = default;
    NSDaemonNotifications &operator=(const NSDaemonNotifications &) = default;

    // What every default handler does: marks the call on this thread as not handled.
    static void notImplemented();

private:
    friend class TLDaemonNotificationsDispatcher;
    // Set by notImplemented(); the dispatcher clears it before each call and reads it after.
    static thread_local bool t_notImplemented;
};
