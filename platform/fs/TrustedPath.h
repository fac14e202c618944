#pragma once

#include <QString>

// Whether a root process may trust what lies at a path: run it, load it as code. Anyone who
// could change the file, or any folder on the way to it, could make root run their code.
// Thread-safe (no shared state).
namespace platform::fs {

// Why `path` may not be trusted by root, checking it and every folder above it up to and
// including `top` (up to "/" when `top` is not above it): each must be owned by root, writable
// by no one else, and none a symbolic link. A null string when it may be trusted; a reason
// naming the first item that fails otherwise, also when an item cannot be examined.
QString untrustedByRootReason(const QString &path, const QString &top);

} // namespace platform::fs
