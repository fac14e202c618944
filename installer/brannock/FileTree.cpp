/*
 * Checks, copies, compares and removes file trees through folder descriptors, so that a path
 * component swapped for a link during the work is not followed. A caller opens the parent folders
 * by absolute path and then passes a descriptor plus a single name to the tree functions, which
 * call themselves for each child with the descriptor of the folder just opened. The two check
 * functions change nothing and report the first obstacle, so they belong before a copy. Copying
 * and removing stop at the first error and leave in place what they had already done.
 */
#include "installer/brannock/FileTree.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brannock {

namespace {

QByteArray encoded(const QString &name)
{
    return QFile::encodeName(name);
}

int openChildFolder(int folder, const QString &name)
{
    // O_NOFOLLOW guards only the last component of a path, which is enough here because name is a
    // single component.
    return ::openat(folder, encoded(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int statAt(int folder, const QString &name, struct stat *st)
{
    return ::fstatat(folder, encoded(name).constData(), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// The names in a folder, "." and ".." left out.
int listFolder(int folder, QStringList *names)
{
    // closedir closes the descriptor it was given, so the listing works on one of its own; the
    // caller's stays open for the work on the children. Opening "." anew also starts the listing
    // at the beginning, which a dup would not, since it shares the read position.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return errno;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        const int error = errno;
        ::close(copy);
        return error;
    }
    // readdir answers null both at the end and on failure; only errno tells them apart, so it has
    // to be zero beforehand.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u"..")
            names->append(name);
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

bool rootRuns()
{
    return ::geteuid() == 0;
}

int makeOwned(int fd, mode_t mode)
{
    // The owner changes before the mode, so wider permissions are granted only once root owns the
    // item. Without root the owner is left alone, as fchown to root would fail.
    if (rootRuns() && ::fchown(fd, 0, 0) != 0)
        return errno;
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

int copyFile(int sourceFolder, const QString &name, int destinationFolder, bool keepMode)
{
    const int in = ::openat(sourceFolder, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st {};
    // Checked on the open descriptor rather than by name, so the file tested is the very one that
    // is read.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return EINVAL;
    }
    // Without keepMode a 0700 source becomes 0755 and a 0600 one 0644; with it a 0600 source stays
    // 0600. The mask drops the setuid, setgid and sticky bits.
    const mode_t mode = keepMode ? (st.st_mode & 0777) : (st.st_mode & 0111) ? 0755 : 0644;
    // For the name "a.rules" and process 812 this gives ".a.rules.brannock-812". It lies in the
    // destination folder because a rename works only within one file system.
    const QByteArray temporary = encoded(QStringLiteral(".%1.brannock-%2").arg(name).arg(::getpid()));
    ::unlinkat(destinationFolder, temporary.constData(), 0);
    // O_EXCL makes sure the file is newly created, not one put there after the unlink above. Mode
    // 0600 keeps the contents private until the final mode is set.
    const int out = ::openat(destinationFolder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        ssize_t done = 0;
        while (done < got) {
            // A write may take only part of the buffer, so the rest is offered again from done
            // onwards.
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                error = put < 0 ? errno : EIO;
                break;
            }
            done += put;
        }
        if (error)
            break;
    }
    ::close(in);
    if (!error)
        error = makeOwned(out, mode);
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (!error && ::fsync(out) != 0)
        error = errno;
    // A close can report a late write failure; an earlier error is kept, since it is the cause.
    if (::close(out) != 0 && !error)
        error = errno;
    // The rename replaces an old file in one step, so readers see either the old or the new
    // contents. A link at the final name is itself replaced, not written through.
    if (!error && ::renameat(destinationFolder, temporary.constData(), destinationFolder, encoded(name).constData()) != 0)
        error = errno;
    if (error)
        ::unlinkat(destinationFolder, temporary.constData(), 0);
    return error;
}

} // namespace

FolderFd::~FolderFd()
{
    if (_fd >= 0)
        ::close(_fd);
}

FolderFd &FolderFd::operator=(FolderFd &&other) noexcept
{
    // Without this test a self-assignment would close the descriptor and then keep its number.
    if (this != &other) {
        if (_fd >= 0)
            ::close(_fd);
        _fd = other.release();
    }
    return *this;
}

// On failure names is left empty. "/" succeeds with no names, while "/a/" and "/a//b" fail because
// splitting them yields an empty part.
bool splitCleanPath(const QString &path, QStringList *names)
{
    names->clear();
    if (!path.startsWith(u'/') || path.contains(QChar(0)))
        return false;
    if (path == u"/")
        return true;
    const QStringList parts = path.mid(1).split(u'/');
    for (const QString &part : parts) {
        if (part.isEmpty() || part == u"." || part == u"..")
            return false;
    }
    *names = parts;
    return true;
}

int openFolder(const QString &path, bool create, FolderFd *out)
{
    QStringList names;
    if (!splitCleanPath(path, &names))
        return EINVAL;
    FolderFd current(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid())
        return errno;
    for (const QString &name : names) {
        int fd = openChildFolder(current.get(), name);
        if (fd < 0 && errno == ENOENT && create) {
            // EEXIST is accepted because another process may have made the folder since the failed
            // open; the reopening below still refuses a link there.
            if (::mkdirat(current.get(), encoded(name).constData(), 0755) != 0 && errno != EEXIST)
                return errno;
            fd = openChildFolder(current.get(), name);
            if (fd >= 0) {
                // Applies only to folders that were missing; those already present keep their
                // owner and mode. The explicit mode also undoes what the umask took from mkdirat.
                if (const int error = makeOwned(fd, 0755)) {
                    ::close(fd);
                    return error;
                }
            }
        }
        if (fd < 0)
            return errno;
        // The assignment closes the parent folder, so a deep path does not pile up descriptors.
        current = FolderFd(fd);
    }
    *out = std::move(current);
    return 0;
}

int checkSourceTree(int folder, const QString &name, std::optional<uid_t> owner)
{
    struct stat st {};
    if (const int error = statAt(folder, name, &st))
        return error;
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    // The link count is tested for regular files only, since folders commonly have more than one
    // link.
    if (owner && (st.st_uid != *owner || (S_ISREG(st.st_mode) && st.st_nlink > 1)))
        return EPERM;
    if (S_ISREG(st.st_mode))
        return 0;
    if (!S_ISDIR(st.st_mode))
        return EINVAL;
    const FolderFd inner(openChildFolder(folder, name));
    if (!inner.valid())
        return errno;
    QStringList children;
    if (const int error = listFolder(inner.get(), &children))
        return error;
    for (const QString &child : children) {
        if (const int error = checkSourceTree(inner.get(), child, owner))
            return error;
    }
    return 0;
}

int checkDestinationTree(int sourceFolder, const QString &name, int destinationFolder)
{
    struct stat source {};
    if (const int error = statAt(sourceFolder, name, &source))
        return error;
    struct stat destination {};
    const int missing = statAt(destinationFolder, name, &destination);
    // With nothing at this name, nothing below it can collide either, so the source's children
    // need no look.
    if (missing == ENOENT)
        return 0;
    if (missing)
        return missing;
    if (S_ISLNK(destination.st_mode))
        return ELOOP;
    if (S_ISDIR(source.st_mode) != S_ISDIR(destination.st_mode))
        return EEXIST;
    // Both are non-folders here; a device, socket or pipe at the destination is refused instead of
    // being replaced.
    if (!S_ISDIR(source.st_mode))
        return S_ISREG(destination.st_mode) ? 0 : EEXIST;
    const FolderFd sourceInner(openChildFolder(sourceFolder, name));
    const FolderFd destinationInner(openChildFolder(destinationFolder, name));
    if (!sourceInner.valid() || !destinationInner.valid())
        return errno;
    QStringList children;
    if (const int error = listFolder(sourceInner.get(), &children))
        return error;
    // Walks the source's names only, so extra items in the destination do not matter.
    for (const QString &child : children) {
        if (const int error = checkDestinationTree(sourceInner.get(), child, destinationInner.get()))
            return error;
    }
    return 0;
}

int copyTree(int sourceFolder, const QString &name, int destinationFolder, bool keepModes)
{
    struct stat st {};
    if (const int error = statAt(sourceFolder, name, &st))
        return error;
    if (S_ISLNK(st.st_mode))
        return ELOOP;
    if (S_ISREG(st.st_mode))
        return copyFile(sourceFolder, name, destinationFolder, keepModes);
    if (!S_ISDIR(st.st_mode))
        return EINVAL;
    const FolderFd sourceInner(openChildFolder(sourceFolder, name));
    if (!sourceInner.valid())
        return errno;
    // The folder starts as 0700 and gets its final mode once opened. An existing folder is merged
    // into, but its owner and mode are reset all the same.
    if (::mkdirat(destinationFolder, encoded(name).constData(), 0700) != 0 && errno != EEXIST)
        return errno;
    const FolderFd destinationInner(openChildFolder(destinationFolder, name));
    if (!destinationInner.valid())
        return errno;
    if (const int error = makeOwned(destinationInner.get(), keepModes ? (st.st_mode & 0777) : 0755))
        return error;
    QStringList children;
    if (const int error = listFolder(sourceInner.get(), &children))
        return error;
    for (const QString &child : children) {
        if (const int error = copyTree(sourceInner.get(), child, destinationInner.get(), keepModes))
            return error;
    }
    return 0;
}

int removeTree(int folder, const QString &name)
{
    struct stat st {};
    const int error = statAt(folder, name, &st);
    if (error == ENOENT)
        return 0;
    if (error)
        return error;
    // The stat does not follow links, so a link to a folder lands here and loses only its own
    // name.
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(folder, encoded(name).constData(), 0) == 0 ? 0 : errno;
    {
        const FolderFd inner(openChildFolder(folder, name));
        if (!inner.valid())
            return errno;
        QStringList children;
        if (const int listError = listFolder(inner.get(), &children))
            return listError;
        for (const QString &child : children) {
            if (const int childError = removeTree(inner.get(), child))
                return childError;
        }
    }
    // The folder must be empty by now, as AT_REMOVEDIR fails on one that still has entries; the
    // block above has also closed its descriptor.
    return ::unlinkat(folder, encoded(name).constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

namespace {
// The reads of b are repeated until they match the length got from a, so differing read sizes do
// not count as a difference. If a yields 65536 bytes and b 4096 at a time, sixteen reads of b fill
// one comparison.
bool sameContents(int a, int b)
{
    char bufferA[65536];
    char bufferB[65536];
    for (;;) {
        const ssize_t gotA = ::read(a, bufferA, sizeof bufferA);
        if (gotA < 0)
            return false;
        qsizetype gotB = 0;
        while (gotB < gotA) {
            const ssize_t got = ::read(b, bufferB + gotB, static_cast<size_t>(gotA - gotB));
            if (got <= 0)
                return false;
            gotB += got;
        }
        // At the end of a, one more byte is asked of b; only an end of file there makes them
        // equal.
        if (gotA == 0) {
            char extra;
            return ::read(b, &extra, 1) == 0;
        }
        if (std::memcmp(bufferA, bufferB, static_cast<size_t>(gotA)) != 0)
            return false;
    }
}
} // namespace

bool sameTree(int folderA, int folderB, const QString &name)
{
    struct stat a {};
    struct stat b {};
    if (statAt(folderA, name, &a) != 0 || statAt(folderB, name, &b) != 0)
        return false;
    if (S_ISREG(a.st_mode) && S_ISREG(b.st_mode)) {
        // A cheap way out before any contents are read.
        if (a.st_size != b.st_size)
            return false;
        const FolderFd fileA(::openat(folderA, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        const FolderFd fileB(::openat(folderB, encoded(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        return fileA.valid() && fileB.valid() && sameContents(fileA.get(), fileB.get());
    }
    if (!S_ISDIR(a.st_mode) || !S_ISDIR(b.st_mode))
        return false;
    const FolderFd innerA(openChildFolder(folderA, name));
    const FolderFd innerB(openChildFolder(folderB, name));
    if (!innerA.valid() || !innerB.valid())
        return false;
    QStringList namesA;
    QStringList namesB;
    if (listFolder(innerA.get(), &namesA) != 0 || listFolder(innerB.get(), &namesB) != 0)
        return false;
    // Folder listings come in no fixed order, so both are sorted before they are compared. Owners
    // and modes play no part in the result.
    namesA.sort();
    namesB.sort();
    if (namesA != namesB)
        return false;
    for (const QString &child : namesA) {
        if (!sameTree(innerA.get(), innerB.get(), child))
            return false;
    }
    return true;
}

bool existsAt(int folder, const QString &name)
{
    struct stat st {};
    // Any failure of the lookup gives false, not only a missing item.
    return statAt(folder, name, &st) == 0;
}

} // namespace brannock
