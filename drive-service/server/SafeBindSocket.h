#pragma once

#include <QString>

#include <sys/types.h>

namespace hvdm {

// Binds a local stream socket to path, in a folder of its own that nobody else controls:
//  1. the path is shorter than 104 bytes (EINVAL);
//  2. it has a folder, and the folder a parent (EINVAL);
//  3. the parent exists (its stat errno), has the sticky bit and belongs to root or to
//     trustedUid, the service's own user (EINVAL);
//  4. the folder is made 0755 (an existing one is taken);
//  5. the folder is a directory (not a link), belongs to the effective user and has exactly the
//     permission bits 0755 (EINVAL);
//  6. any old socket file is removed and the socket bound, mode 0666: every local user may
//     connect, and the peer check at accept decides who is served.
// Answers 0 or an errno value; on a refusal, why (when given) says what is wrong in words (the
// folder's owner or mode, a link in its place, a parent without the sticky bit).
int SafeBindSocket(int descriptor, const QString &path, uid_t trustedUid, QString *why = nullptr);

// A non-blocking, close-on-exec local stream socket bound with SafeBindSocket and listening with a
// backlog of 5. Answers its descriptor, or -1 after logging why ("<noSocketText>: <error>" when no
// socket could be made, "Cannot listen on <path>: <what is wrong>" otherwise).
int ListenOnSafeSocket(const QString &path, uid_t trustedUid, const QString &noSocketText);

} // namespace hvdm
