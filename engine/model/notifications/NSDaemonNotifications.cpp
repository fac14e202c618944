/*
 * Supplies the default body of each daemon notification handler: it ignores its arguments and
 * calls notImplemented(), which raises a flag private to the current thread. The dispatcher lowers
 * that flag, calls a handler on a target and then looks at the flag. An override replaces the
 * default body, so the flag stays down and the target counts as having handled the notification.
 */
#include "engine/model/notifications/NSDaemonNotifications.h"

// Thread-local because dispatchers may deliver on different threads at once, and one delivery must
// not see the mark left by another.
thread_local bool NSDaemonNotifications::t_notImplemented = false;

// Defined out of line, so compilers that place the vtable with the first non-inline virtual
// function emit it in this one source file.
NSDaemonNotifications::~NSDaemonNotifications() = default;

void NSDaemonNotifications::notImplemented()
{
    // Only ever raises the flag; lowering it is left to the dispatcher. An override that also
    // calls its base version therefore ends up reported as not handled, even though its own code
    // ran.
    t_notImplemented = true;
}

void NSDaemonNotifications::addBackupPlanNotification(const QString &, bool) { notImplemented(); }
void NSDaemonNotifications::removeBackupPlanNotification(const QString &, bool) { notImplemented(); }
void NSDaemonNotifications::modifyBackupPlanNotification(const QString &, bool) { notImplemented(); }
void NSDaemonNotifications::fileTransferNotification(const QString &, const TLTransferInfo &) { notImplemented(); }
void NSDaemonNotifications::backupPlanPropertiesChangedNotification(const QString &, const TLBackupPlanProperties &)
{
    notImplemented();
}
void NSDaemonNotifications::backupFailedNoRetryNotification(const QString &) { notImplemented(); }
void NSDaemonNotifications::deviceFreeSpaceNotification(const QMap<QString, quint64> &) { notImplemented(); }
void NSDaemonNotifications::initializingNotification() { notImplemented(); }
void NSDaemonNotifications::initializationDoneNotification() { notImplemented(); }
void NSDaemonNotifications::incompatibleBackupPlansNotification() { notImplemented(); }
void NSDaemonNotifications::pausedNotification() { notImplemented(); }
void NSDaemonNotifications::resumedNotification() { notImplemented(); }
void NSDaemonNotifications::globalSettingsUpdatedNotification(const TLGlobalSettingsInfo &) { notImplemented(); }
void NSDaemonNotifications::directoryContentsNotification(const QString &, const QList<QVariantMap> &,
                                                          const QList<QVariantMap> &, bool)
{
    notImplemented();
}
void NSDaemonNotifications::versionsNotification(const QString &, const QList<TLVersionInfo> &) { notImplemented(); }
void NSDaemonNotifications::searchResultsNotification(const QString &, const QList<QVariantMap> &, bool)
{
    notImplemented();
}
void NSDaemonNotifications::fetchSnapshotsResultsNotification(const QString &, const QList<QDateTime> &, bool)
{
    notImplemented();
}
void NSDaemonNotifications::restoringNotification(const QString &, const QString &) { notImplemented(); }
void NSDaemonNotifications::restoreCompletedNotification(const QString &, const QString &, const QString &,
                                                         const QList<TLErrorInfo> &)
{
    notImplemented();
}
void NSDaemonNotifications::restoredFilesNotification(const QVariant &) { notImplemented(); }
void NSDaemonNotifications::addedFailedTransferNotification(const TLErrorInfo &, const QString &) { notImplemented(); }
void NSDaemonNotifications::removedFailedTransferNotification(const TLErrorInfo &, const QString &)
{
    notImplemented();
}
void NSDaemonNotifications::updatedFailedTransferNotification(const TLErrorInfo &, const QString &)
{
    notImplemented();
}
