#include "engine/model/notifications/NSTolvaneIPC.h"

#include "engine/model/support/TLBundleSettings.h"

namespace NSTolvaneIPC {

QString daemonDO() { return TLBundleSettings::daemonDO(); }
QString daemonDN() { return TLBundleSettings::daemonDN(); }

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
