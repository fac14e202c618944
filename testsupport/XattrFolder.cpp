/*
 * Finds a folder that accepts user extended attributes by writing one, first in the caller's
 * folder and then in newly made temporary ones. A temporary folder that fails the probe is deleted
 * at once.
 */
#include "testsupport/XattrFolder.h"

#include "testsupport/Paths.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <sys/xattr.h>

namespace testsupport {

bool XattrFolder::supportsUserAttributes(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (::setxattr(path.constData(), "user.kestrove.probe", "1", 1, 0) != 0)
        return false;
    ::removexattr(path.constData(), "user.kestrove.probe");
    return true;
}

XattrFolder::XattrFolder(const QString &preferred)
{
    if (!preferred.isEmpty() && supportsUserAttributes(preferred)) {
        _path = preferred;
        return;
    }
    for (const QString &base : {QStringLiteral("/var/tmp"), buildPath({})}) {
        // mkdtemp overwrites the six X's in place, so the pattern must be a writable buffer;
        // afterwards it holds the real folder name.
        QByteArray pattern = QFile::encodeName(base) + "/kestrove-xattr-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            continue;
        const QString made = QFile::decodeName(pattern);
        if (supportsUserAttributes(made)) {
            _path = made;
            _owned = true;
            return;
        }
        QDir(made).removeRecursively();
    }
}

XattrFolder::~XattrFolder()
{
    // The flag is set just for a folder made here, so the caller's preferred folder is left in
    // place.
    if (_owned)
        QDir(_path).removeRecursively();
}

} // namespace testsupport
