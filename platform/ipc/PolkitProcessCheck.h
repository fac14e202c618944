#pragma once

#include <QDBusMessage>
#include <QString>

#include <sys/types.h>

namespace platform::ipc {

// polkit's CheckAuthorization about a process, as the drive service asks about its socket peers
// and the application about itself before an erase: a "unix-process" subject (pid, start time,
// uid), no details, polkit allowed to ask the person (AllowUserInteraction, and the message's
// interactive-authorisation flag).

// How long an answer may take while the person types a password.
inline constexpr int kPolkitInteractiveWaitMs = 5 * 60 * 1000;

QString polkitServiceName();
// The call for `actionId` about the process.
QDBusMessage polkitProcessCheck(pid_t pid, uid_t uid, const QString &actionId);
// Whether polkit's reply grants the action; otherwise why not, in *reason (an error, a reply of
// another signature, "not authorized").
bool polkitGranted(const QDBusMessage &reply, QString *reason);
// The process's start time in clock ticks since boot (field 22 of /proc/<pid>/stat); 0 when it
// cannot be read. polkit tells a process from a later one with the same pid by it.
quint64 processStartTime(pid_t pid);

} // namespace platform::ipc
