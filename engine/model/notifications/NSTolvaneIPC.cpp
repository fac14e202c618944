/*
 * Answers the names used for communication between the suite's processes. Most functions forward
 * to the function of the same name in TLBundleSettings, so those values have a single source. The
 * bus name is put together from a fixed prefix and daemonDO(), while the object path and the two
 * interface names are constants.
 */
#include "engine/model/notifications/NSTolvaneIPC.h"

#include "engine/model/support/TLBundleSettings.h"

namespace NSTolvaneIPC {

QString daemonDO() { return TLBundleSettings::daemonDO(); }
QString daemonDN() { return TLBundleSettings::daemonDN(); }

// Follows daemonDO(), so a changed setting moves the bus name too. The joined text must still be a
// valid D-Bus name, and the daemon and its clients must arrive at the same one to meet.
QString daemonBusName() { return QStringLiteral("com.hvkestrove.") + daemonDO(); }
QString daemonObjectPath() { return QStringLiteral("/com/hvkestrove/TolvaneDaemon"); }
QString daemonCommandsInterface() { return QStringLiteral("com.hvkestrove.TLDaemonCommands"); }
QString daemonNotificationsInterface() { return QStringLiteral("com.hvkestrove.TLDaemonNotifications"); }

QString clientHideStatusItemChangedNotification() { return TLBundleSettings::clientHideStatusItemChangedNotification(); }
QString clientDidBecomeFocusedNotification() { return TLBundleSettings::clientDidBecomeFocusedNotification(); }
QString clientDidResignFocusNotification() { return TLBundleSettings::clientDidResignFocusNotification(); }
QString clientWillCloseNotification() { return TLBundleSettings::clientWillCloseNotification(); }
QString clientRestoreWindowDidBecomeFocusedNotification()
{
    return TLBundleSettings::clientRestoreWindowDidBecomeFocusedNotification();
}
QString clientRestoreWindowDidResignFocusNotification()
{
    return TLBundleSettings::clientRestoreWindowDidResignFocusNotification();
}
QString clientOpenRestoreBackupPlanWindowNotification()
{
    return TLBundleSettings::clientOpenRestoreBackupPlanWindowNotification();
}
QString clientQueryFocusedNotification() { return TLBundleSettings::clientQueryFocusedNotification(); }
QString clientRestoreWindowQueryFocusedNotification()
{
    return TLBundleSettings::clientRestoreWindowQueryFocusedNotification();
}

} // namespace NSTolvaneIPC
