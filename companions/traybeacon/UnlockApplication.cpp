/*
 * Finds the program of a bundle on a mounted CD by going down from one folder descriptor to the
 * next, so that a link below the mount point is refused at the step where it occurs. The bundle's
 * Info.plist is read through its own descriptor and names the program, which is then opened and
 * checked for type, execute bits and device. The first failed step sets the reason and ends the
 * search.
 */
#include "companions/traybeacon/UnlockApplication.h"

#include "platform/plist/PropertyList.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace traybeacon {

namespace {

// The read buffer is allocated from the file's size, so this limit of 1 MiB also bounds the memory
// taken.
constexpr qsizetype kMaxInfoBytes = 1 << 20;

// A descriptor closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    // A copy would close the same descriptor number twice, perhaps after it had been given to
    // another file.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return _fd; }
    bool ok() const { return _fd >= 0; }

private:
    int _fd;
};

QString errnoText(const char *what, const QString &name)
{
    // Reads errno, so it must be called before another system call can change it. Filling all
    // places in one arg() call keeps a "%1" inside a name from being replaced.
    return QStringLiteral("%1 %2: %3").arg(QString::fromLatin1(what), name, QString::fromLocal8Bit(std::strerror(errno)));
}

bool isPlainName(const QString &name)
{
    // A NUL would cut the name short once it is passed to openat() as a C string.
    return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u".." && !name.contains(QChar(0));
}

} // namespace

QString unlockProgram(const QString &mountPoint, QString *why)
{
    QString ignored;
    QString &reason = why ? *why : ignored;
    // Links in the mount point's own path are followed; the refusal begins below it.
    const Fd root(::open(QFile::encodeName(mountPoint).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat rootStatus {};
    if (!root.ok() || ::fstat(root.get(), &rootStatus) != 0) {
        reason = errnoText("cannot open", mountPoint);
        return {};
    }
    // O_NOFOLLOW guards only the last component of a path, which is why each openat() takes a
    // single one.
    const Fd bundle(::openat(root.get(), "Latchwise.app", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!bundle.ok()) {
        reason = errnoText("cannot open", QStringLiteral("Latchwise.app"));
        return {};
    }
    const Fd contents(::openat(bundle.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!contents.ok()) {
        reason = errnoText("cannot open", QStringLiteral("Latchwise.app/Contents"));
        return {};
    }
    const Fd info(::openat(contents.get(), "Info.plist", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat infoStatus {};
    if (!info.ok() || ::fstat(info.get(), &infoStatus) != 0 || !S_ISREG(infoStatus.st_mode) || infoStatus.st_size > kMaxInfoBytes) {
        reason = QStringLiteral("no readable Info.plist in Latchwise.app");
        return {};
    }
    QByteArray bytes(qsizetype(infoStatus.st_size), '\0');
    qsizetype done = 0;
    // read() may deliver less than asked for, so it is repeated until the buffer is full, the file
    // ends or an error occurs.
    while (done < bytes.size()) {
        const ssize_t got = ::read(info.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (got <= 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    QString error;
    // A missing key gives an empty string, which isPlainName refuses.
    const QString executable = platform::plist::readDictionary(bytes, &error).value(QStringLiteral("CFBundleExecutable")).toString();
    if (!isPlainName(executable)) {
        reason = QStringLiteral("CFBundleExecutable \"%1\" is no plain name").arg(executable);
        return {};
    }
    const Fd macos(::openat(contents.get(), "MacOS", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!macos.ok()) {
        reason = errnoText("cannot open", QStringLiteral("Latchwise.app/Contents/MacOS"));
        return {};
    }
    const QByteArray name = QFile::encodeName(executable);
    const Fd program(::openat(macos.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!program.ok() || ::fstat(program.get(), &status) != 0) {
        reason = errnoText("cannot open", executable);
        return {};
    }
    // One execute bit of the three is enough: 0744 passes, 0644 does not.
    if (!S_ISREG(status.st_mode) || (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        reason = QStringLiteral("%1 is no executable file").arg(executable);
        return {};
    }
    // A file system mounted over a folder of the bundle is no link, so only the device number
    // reveals it.
    if (status.st_dev != rootStatus.st_dev) {
        reason = QStringLiteral("%1 is on another file system than the CD").arg(executable);
        return {};
    }
    return mountPoint + QStringLiteral("/Latchwise.app/Contents/MacOS/") + executable;
}

} // namespace traybeacon
