#pragma once

#include <QByteArray>
#include <QString>

// Path helpers the event readers share. Paths from the kernel are bytes; the daemon takes only
// paths that are valid UTF-8.
namespace TLEventPaths {

// "<call> failed with error <ENAME> (<text>)".
QString callFailure(const char *call, int error);
// The path of an open descriptor (its /proc/self/fd link); null when it cannot be read or is no
// path (a pipe, a socket). Check it with sameItem(): a deleted item's path is not its own.
QByteArray descriptorPath(int fd);
// Whether path names the item open on fd (same device and inode).
bool sameItem(const QByteArray &path, int fd);
// The folder itself when path is one, else its nearest ancestor that is; "/" at worst.
QString nearestExistingFolder(const QString &path);
// The top folder of the mount that holds folder (where it is mounted); folder itself when the
// kernel cannot tell mounts apart.
QString mountTop(const QString &folder);
// folder + "/" + name, without doubling the "/" of the root.
QByteArray join(const QByteArray &folder, const QByteArray &name);
// false when bytes are not valid UTF-8 (out untouched).
bool decode(const QByteArray &bytes, QString *out);
// bytes for a log line, with anything outside printable ASCII as \xHH.
QString escaped(const QByteArray &bytes);

} // namespace TLEventPaths
