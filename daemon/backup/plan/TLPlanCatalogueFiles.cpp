/*
 * Builds the path of a plan's catalogue and removes its files, or just the links standing at their
 * names. Both removals run the same loop and differ only in the predicate that sees each entry's
 * lstat result. The loop stats and unlinks by name against one descriptor, so swapping the
 * folder's path midway does not redirect it.
 */
#include "daemon/backup/plan/TLPlanCatalogueFiles.h"

#include "platform/core/Logger.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder opened from "/" one component at a time, no link followed; -1 when it cannot be.
int openCatalogueFolder(const QString &folder)
{
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (const QByteArray &name : QFile::encodeName(folder).split('/')) {
        if (fd < 0)
            break;
        if (name.isEmpty() || name == ".")
            continue;
        // The parent descriptor serves only this lookup and is closed whether or not it succeeds;
        // a failure carries -1 into the next turn, which ends the loop.
        const int next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Removes the entry of the folder when `only` accepts what it is (lstat, never followed).
template <class Accept>
bool removeEntries(const QString &folder, const QString &id, Accept only)
{
    const int folderFd = openCatalogueFolder(folder);
    if (folderFd < 0)
        return errno == ENOENT;
    bool removed = true;
    const QByteArray base = QFile::encodeName(id) + ".db";
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const QByteArray name = base + suffix;
        struct stat st {};
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !only(st))
            continue;
        // unlinkat refuses a directory without AT_REMOVEDIR, and with it removes only an empty
        // one.
        const int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
        // An entry gone since the stat counts as removed; after another failure the remaining
        // names are still tried.
        if (::unlinkat(folderFd, name.constData(), flags) != 0 && errno != ENOENT) {
            KLOG_ERROR(QStringLiteral("Cannot remove \"%1/%2\": %3")
                           .arg(folder, QFile::decodeName(name), QString::fromLocal8Bit(std::strerror(errno))));
            removed = false;
        }
    }
    ::close(folderFd);
    return removed;
}

} // namespace

namespace TLPlanCatalogueFiles {

QString path(const QString &folder, const QString &id)
{
    return folder + u'/' + id + QStringLiteral(".db");
}

bool removeLinks(const QString &folder, const QString &id)
{
    return removeEntries(folder, id, [](const struct stat &st) { return S_ISLNK(st.st_mode); });
}

bool remove(const QString &folder, const QString &id)
{
    return removeEntries(folder, id, [](const struct stat &) { return true; });
}

} // namespace TLPlanCatalogueFiles
