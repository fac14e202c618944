/*
 * Turns descriptors and raw bytes into paths, compares paths with the live file system, and words
 * errors and odd names for the log. The path of a descriptor can be confirmed against the open
 * item, extended by an entry's name and then decoded. No state is kept between calls, so an answer
 * about the file system may be outdated as soon as it is given.
 */
#include "plugins/engine/LegacyEventTap/TLEventPaths.h"

#include "platform/core/PathAlgebra.h"

#include <QFile>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <optional>

namespace TLEventPaths {

QString callFailure(const char *call, int error)
{
    // Null for a number without a name, which is then printed itself; 5 gives "EIO".
    const char *name = strerrorname_np(error);
    return QStringLiteral("%1 failed with error %2 (%3)")
        .arg(QString::fromUtf8(call), name ? QString::fromUtf8(name) : QString::number(error),
             QString::fromLocal8Bit(strerror(error)));
}

QByteArray descriptorPath(int fd)
{
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    QByteArray path(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), path.data(), std::size_t(path.size()));
    // readlink cuts a long target short without an error, so a result that fills the buffer counts
    // as failed.
    if (length <= 0 || length >= path.size())
        return QByteArray();
    path.truncate(int(length));
    // A deleted item reads as its old path with " (deleted)" after it: only sameItem() can tell
    // that from a folder really named so.
    if (!path.startsWith('/'))
        return QByteArray();
    return path;
}

bool sameItem(const QByteArray &path, int fd)
{
    struct stat byPath {};
    struct stat open {};
    // Inode numbers are unique only within one device, hence both tests. stat follows symbolic
    // links, so a link to the item matches too.
    return ::stat(path.constData(), &byPath) == 0 && ::fstat(fd, &open) == 0 && byPath.st_dev == open.st_dev &&
           byPath.st_ino == open.st_ino;
}

QString nearestExistingFolder(const QString &path)
{
    QString folder = path.isEmpty() ? QStringLiteral("/") : path;
    for (;;) {
        struct stat info {};
        if (::stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return folder;
        // Ends the climb even if "/" itself cannot be examined. A relative path is not climbed.
        if (folder == u"/" || !folder.startsWith(u'/'))
            return QStringLiteral("/");
        folder = platform::path::stringByDeletingLastPathComponent(folder);
    }
}

QString mountTop(const QString &folder)
{
    auto mountOf = [](const QString &path) -> std::optional<quint64> {
        struct statx info {};
        if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0 ||
            !(info.stx_mask & STATX_MNT_ID))
            return std::nullopt;
        return quint64(info.stx_mnt_id);
    };
    const std::optional<quint64> mount = mountOf(folder);
    if (!mount)
        return folder;
    QString top = folder;
    while (top != u"/") {
        const QString parent = platform::path::stringByDeletingLastPathComponent(top);
        // From /mnt/usb/a, with a mount at /mnt/usb, the climb stops there because /mnt has
        // another mount ID. A parent that cannot be examined yields no ID, which differs too and
        // also ends it.
        if (parent.isEmpty() || mountOf(parent) != mount)
            break;
        top = parent;
    }
    return top;
}

QByteArray join(const QByteArray &folder, const QByteArray &name)
{
    if (folder.endsWith('/'))
        return folder + name;
    return folder + '/' + name;
}

bool decode(const QByteArray &bytes, QString *out)
{
    // An initial U+FEFF is part of the name, not a byte-order mark to drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return false;
    *out = text;
    return true;
}

QString escaped(const QByteArray &bytes)
{
    QString text;
    for (char c : bytes) {
        // char may be signed, and a negative value would not print as two hex digits. The bytes C3
        // A9 become \xc3\xa9; a backslash stays single.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f)
            text += QLatin1Char(c);
        else
            text += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

} // namespace TLEventPaths
