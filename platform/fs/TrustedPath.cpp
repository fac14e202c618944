/*
 * Climbs from a path through its parent folders and returns a reason at the first item that fails
 * a check.
 */
#include "platform/fs/TrustedPath.h"

#include <QFile>

#include <sys/stat.h>

namespace platform::fs {

QString untrustedByRootReason(const QString &path, const QString &top)
{
    QString item = path;
    for (;;) {
        struct stat st {};
        // lstat examines a link itself; stat would follow it, and the test for symbolic links
        // could never match.
        if (::lstat(QFile::encodeName(item).constData(), &st) != 0)
            return QStringLiteral("%1 cannot be examined").arg(item);
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("%1 is a symbolic link").arg(item);
        if (st.st_uid != 0)
            return QStringLiteral("%1 is not owned by root").arg(item);
        if (st.st_mode & (S_IWGRP | S_IWOTH))
            return QStringLiteral("%1 is writable by others than root").arg(item);
        // Tested after the checks, so `top` is examined too: "/opt/a/b" with top "/opt" checks
        // "/opt/a/b", "/opt/a" and "/opt".
        if (item == top || item == QLatin1String("/"))
            return QString();
        const qsizetype slash = item.lastIndexOf(u'/');
        if (slash < 0)
            return QString();
        // "/a" goes up to "/"; "a/b" (relative) to "a".
        item = slash == 0 ? QStringLiteral("/") : item.left(slash);
    }
}

} // namespace platform::fs
