#include "platform/fs/MountTable.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>
#include <unordered_map>

namespace platform::fs {

namespace {

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

bool parseDevice(QByteArrayView field, unsigned *major, unsigned *minor)
{
    const qsizetype colon = field.indexOf(':');
    if (colon <= 0)
        return false;
    bool okMajor = false, okMinor = false;
    *major = field.first(colon).toUInt(&okMajor);
    *minor = field.sliced(colon + 1).toUInt(&okMinor);
    return okMajor && okMinor;
}

std::optional<MountEntry> parseLine(QByteArrayView line)
{
    // Fields are separated by single spaces; a field may be empty (a mount without a source).
    std::vector<QByteArrayView> fields;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = line.indexOf(' ', start);
        if (end < 0) {
            fields.push_back(line.sliced(start));
            break;
        }
        fields.push_back(line.sliced(start, end - start));
        start = end + 1;
    }
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    if (fields.size() < 9)
        return std::nullopt;
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-")
        ++separator;
    if (separator + 2 >= fields.size())
        return std::nullopt;

    MountEntry entry;
    bool okId = false, okParent = false;
    entry.mountId = fields[0].toInt(&okId);
    entry.parentId = fields[1].toInt(&okParent);
    if (!okId || !okParent || !parseDevice(fields[2], &entry.major, &entry.minor))
        return std::nullopt;
    entry.root = MountTable::decodeField(fields[3]);
    entry.mountPoint = MountTable::decodeField(fields[4]);
    entry.mountOptions = fields[5].toByteArray();
    entry.fsType = MountTable::decodeField(fields[separator + 1]);
    entry.source = MountTable::decodeField(fields[separator + 2]);
    if (separator + 3 < fields.size())
        entry.superOptions = fields[separator + 3].toByteArray();
    if (!entry.mountPoint.startsWith('/'))
        return std::nullopt;
    return entry;
}

bool hasOption(const QByteArray &options, QByteArrayView name)
{
    for (const QByteArray &option : options.split(',')) {
        if (option == name)
            return true;
    }
    return false;
}

bool isPrefixOf(const QByteArray &mountPoint, const QByteArray &path)
{
    if (mountPoint == "/")
        return path.startsWith('/');
    return path.startsWith(mountPoint)
        && (path.size() == mountPoint.size() || path.at(mountPoint.size()) == '/');
}

std::optional<QByteArray> readAll(int fd)
{
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return data;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        data.append(buffer, n);
    }
}

// A mountinfo file kept open so that the kernel can tell when the table changed.
struct WatchedTable {
    int fd = -1;
    std::shared_ptr<const MountTable> table;
};

} // namespace

bool MountEntry::ignoresOwnership() const
{
    static const QByteArrayView kernelTypes[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3"};
    for (QByteArrayView type : kernelTypes) {
        if (fsType == type)
            return true;
    }
    // FUSE block drivers (ntfs-3g, exfat-fuse) report "fuseblk", with or without a subtype.
    // Mounted with permissions enforced they pass "default_permissions" and keep owners.
    if (fsType == "fuseblk" || fsType.startsWith("fuseblk.") || fsType == "fuse.exfat"
        || fsType == "fuse.ntfs-3g" || fsType == "fuse.ntfs")
        return !hasOption(superOptions, "default_permissions");
    return false;
}

QByteArray MountTable::decodeField(QByteArrayView field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) && isOctal(field[i + 3])) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value <= 0xFF) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

MountTable MountTable::parse(QByteArrayView text)
{
    MountTable table;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        if (auto entry = parseLine(text.sliced(start, end - start)))
            table._entries.push_back(std::move(*entry));
        start = end + 1;
    }
    return table;
}

std::optional<MountTable> MountTable::read(const QString &mountInfoPath)
{
    const QByteArray path = QFile::encodeName(mountInfoPath);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const std::optional<QByteArray> text = readAll(fd);
    ::close(fd);
    if (!text)
        return std::nullopt;
    return parse(*text);
}

std::shared_ptr<const MountTable> MountTable::cached(const QString &mountInfoPath)
{
    if (!mountInfoPath.startsWith(QLatin1String("/proc/"))) {
        std::optional<MountTable> table = read(mountInfoPath);
        return table ? std::make_shared<const MountTable>(std::move(*table)) : nullptr;
    }

    static std::mutex mutex;
    static std::unordered_map<QString, WatchedTable> watched;  // guarded by mutex; never released
    std::unique_lock<std::mutex> lock(mutex);
    WatchedTable &slot = watched[mountInfoPath]; // a node of its own, which stays where it is
    if (slot.fd < 0) {
        slot.fd = ::open(QFile::encodeName(mountInfoPath).constData(), O_RDONLY | O_CLOEXEC);
        if (slot.fd < 0)
            return nullptr;
    } else if (slot.table) {
        // The kernel raises POLLPRI (with POLLERR) once per change of the table for each open file.
        // It is asked without the lock (the descriptor stays open for good), so that the threads
        // that check every transfer against the table do not queue behind one another's call:
        // the one that takes the signal reads the table again below, and one asking at that
        // moment gets the table as it was just before the change.
        const int fd = slot.fd;
        std::shared_ptr<const MountTable> table = slot.table;
        lock.unlock();
        pollfd p{fd, POLLPRI, 0};
        if (::poll(&p, 1, 0) == 0)
            return table;
        lock.lock();
    }
    if (::lseek(slot.fd, 0, SEEK_SET) < 0) {
        slot.table.reset();
        return nullptr;
    }
    const std::optional<QByteArray> text = readAll(slot.fd);
    if (!text) {
        slot.table.reset();
        return nullptr;
    }
    slot.table = std::make_shared<const MountTable>(parse(*text));
    return slot.table;
}

const MountEntry *MountTable::mountContaining(const QByteArray &canonicalPath, unsigned major, unsigned minor) const
{
    const MountEntry *sameDevice = nullptr;
    const MountEntry *anyDevice = nullptr;
    for (const MountEntry &entry : _entries) {
        if (!isPrefixOf(entry.mountPoint, canonicalPath))
            continue;
        if (!anyDevice || entry.mountPoint.size() >= anyDevice->mountPoint.size())
            anyDevice = &entry;
        if (entry.major == major && entry.minor == minor
            && (!sameDevice || entry.mountPoint.size() >= sameDevice->mountPoint.size()))
            sameDevice = &entry;
    }
    return sameDevice ? sameDevice : anyDevice;
}

} // namespace platform::fs
