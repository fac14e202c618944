#pragma once

#include <QByteArray>
#include <QString>

// Replaces a file's directory entry with new contents in one step, for files a root process
// writes in folders other users can change. Thread-safe (no shared state).
namespace platform::plist::detail {

// Writes bytes to a new, randomly named file in path's folder (O_CREAT|O_EXCL|O_NOFOLLOW),
// syncs it and renames it over path, so that a reader sees the old file or the new one, never
// a part. A symbolic link at path is itself replaced, never followed. An existing regular file
// hands its permission bits, its owner (where the writer may set it) and its user.* extended
// attributes to the new file; a new file is made 0666 less the umask. On failure path is left
// as it was, no temporary file remains, and *why (when given) says what failed.
bool replaceFile(const QString &path, const QByteArray &bytes, QString *why);

} // namespace platform::plist::detail
