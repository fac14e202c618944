#pragma once

#include <QString>

// The fixed names through which the suite's processes find each other: the daemon's command
// connection and notification, and the notifications the client application and the agent
// exchange. A string-class extension written as a namespace of free functions; each answers
// the same-named function of TLBundleSettings, which holds the values. Thread-safe.
namespace NSTolvaneIPC {

// The name under which the daemon offers its command connection and clients look it up.
QString daemonDO();
// The name of the one notification that carries every daemon-to-client notification
// (TLDaemonNotificationsDispatcher reads its user information).
QString daemonDN();

// The daemon on the bus: its well-known name ("com.hvkestrove." + daemonDO()), the path of its
// one object, the interface of its commands and the interface whose one signal, named
// daemonDN(), carries every notification as its user information (a{sv}).
QString daemonBusName();
QString daemonObjectPath();
QString daemonCommandsInterface();
QString daemonNotificationsInterface();

// Between the client application and the agent. The agent observes the first six; the agent
// posts the last three to the application.
QString clientHideStatusItemChangedNotification();
QString clientDidBecomeFocusedNotification();
QString clientDidResignFocusNotification();
QString clientWillCloseNotification();
QString clientRestoreWindowDidBecomeFocusedNotification();
QString clientRestoreWindowDidResignFocusNotification();
QString clientOpenRestoreBackupPlanWindowNotification();
QString clientQueryFocusedNotification();
QString clientRestoreWindowQueryFocusedNotification();

} // namespace NSTolvaneIPC
