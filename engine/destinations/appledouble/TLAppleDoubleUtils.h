#pragma once

#include <QByteArray>
#include <QString>

// The resource fork of a local file, which Linux file systems keep in the extended attribute
// "user.com.apple.ResourceFork" (platform/fs CatalogInfo.h), and the names of the side file's
// entries. Every access names the file by path without following a final symbolic link.
// Stateless; thread-safe.
namespace TLAppleDoubleUtils {

// The largest resource fork a file here can hold (the kernel's limit on one attribute value).
// A file system may hold less: ext4 takes about 4 KiB.
inline constexpr qsizetype kMaxResourceForkSize = 65536;
// The largest enciphered fork (entry 0x80000002): a fork and a cipher stream's 16-byte vector,
// which goes in front of the fork when the file's data is empty.
inline constexpr qsizetype kMaxEncipheredResourceForkSize = kMaxResourceForkSize + 16;

// Size of the file's resource fork; 0 when it has none or it cannot be read.
quint32 resourceForkSize(const QString &path);
// The whole fork, which must be expectedSize bytes: raises "AppleDouble Exception" with
// "Number of bytes expected to be read doesn't match for <path>" when it is not, "Unable to read
// from resource fork for <path>" when it cannot be read.
QByteArray readResourceFork(const QString &path, quint32 expectedSize);
// Makes data the file's whole resource fork, replacing any earlier one (empty data removes it).
// Raises "Unable to write data to resource fork" when it cannot be stored (too large for the
// file system, a file that cannot carry attributes).
void writeResourceFork(const QString &path, const QByteArray &data);
// "Data fork entry", "Resource fork entry", ... "Uknown entry".
QString stringForEntryID(quint32 entryID);

} // namespace TLAppleDoubleUtils
