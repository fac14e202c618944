#include "platform/plist/ReplaceFile.h"

#include "platform/fs/AtomicWrite.h"
#include "platform/fs/Descriptor.h"
#include "platform/fs/ExtendedAttributes.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::plist::detail {

namespace {

using platform::fs::Descriptor;
using platform::fs::ExtendedAttributes;

// What an existing regular file hands on to the file that replaces it.
struct Inheritance {
    bool present = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<std::pair<QByteArray, QByteArray>> attributes; // user.* names and values
};

// The user.* extended attributes of the item fd refers to (an O_PATH descriptor will do); any
// that cannot be read are left out.
std::vector<std::pair<QByteArray, QByteArray>> userAttributes(int fd)
{
    std::vector<std::pair<QByteArray, QByteArray>> out;
    const ssize_t size = ExtendedAttributes::list(fd, nullptr, nullptr, 0);
    if (size <= 0)
        return out;
    QByteArray names(size, '\0');
    const ssize_t length = ExtendedAttributes::list(fd, nullptr, names.data(), names.size());
    for (const QByteArray &name : names.left(std::max<ssize_t>(length, 0)).split('\0')) {
        if (!name.startsWith("user."))
            continue;
        const ssize_t valueSize = ExtendedAttributes::get(fd, nullptr, name.constData(), nullptr, 0);
        QByteArray value(std::max<ssize_t>(valueSize, 0), '\0');
        if (valueSize >= 0 && ExtendedAttributes::get(fd, nullptr, name.constData(), value.data(), value.size()) == valueSize)
            out.emplace_back(name, value);
    }
    return out;
}

// What the item named `name` in the folder hands on: nothing unless it is a regular file (a
// symbolic link is not followed).
Inheritance inheritanceOf(int folderFd, const QByteArray &name)
{
    Inheritance in;
    const Descriptor old(::openat(folderFd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!old.isValid() || ::fstat(old.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return in;
    in.present = true;
    in.mode = st.st_mode & 0777; // a property list is no program: set-id and sticky bits stay behind
    in.uid = st.st_uid;
    in.gid = st.st_gid;
    in.attributes = userAttributes(old.get());
    return in;
}

// Gives the new file what the old one handed on; answers 0 or an errno. Extended attributes
// and the owner are carried where the file system and the writer allow; the mode must be set
// unless the file system keeps none (EPERM).
int inherit(int fd, const Inheritance &in)
{
    if (!in.present)
        return 0;
    for (const auto &[name, value] : in.attributes)
        ExtendedAttributes::set(fd, nullptr, name.constData(), value.constData(), value.size(), 0);
    if (::fchown(fd, in.uid, in.gid) != 0) {
        // Only root may give a file away; anyone else keeps the new file as its own.
    }
    return ::fchmod(fd, in.mode) == 0 || errno == EPERM ? 0 : errno;
}

bool failed(QString *why, int error)
{
    if (why)
        *why = QString::fromLocal8Bit(std::strerror(error));
    return false;
}

} // namespace

bool replaceFile(const QString &path, const QByteArray &bytes, QString *why)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    const Descriptor folder(::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return failed(why, errno);
    const Inheritance inherited = inheritanceOf(folder.get(), name);

    // A file that inherits a mode starts private, so nothing reads it under a wider one.
    const int error = platform::fs::writeAtomically(folder.get(), name, bytes, inherited.present ? 0600 : 0666,
                                                    platform::fs::AtomicPlacement::Replace,
                                                    [&inherited](int fd) { return inherit(fd, inherited); });
    if (error != 0)
        return failed(why, error);
    ::fsync(folder.get()); // makes the rename durable; the new file is whole either way
    return true;
}

} // namespace platform::plist::detail
