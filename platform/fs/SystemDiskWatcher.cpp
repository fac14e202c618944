/*
 * Keeps a list of the system's volumes and reports how it changes. readSystem joins udev's
 * records, the by-UUID links and the mount table by device name. rescan puts the new list in place
 * of the old under _mutex and hands both to emitDifferences. start takes a first reading, opens
 * the descriptors and only then starts run(), which sleeps in poll and rescans when something
 * changed. stop wakes that thread through the eventfd, joins it and then closes the descriptors.
 */
#include "platform/fs/SystemDiskWatcher.h"

#include "platform/fs/FileSystemKind.h"
#include "platform/fs/MountTable.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::fs {

namespace {

// A UUID's text as 16 bytes (see the class comment).
QByteArray uuidBytes(const QString &text)
{
    // A missing UUID stays an empty array rather than becoming the digest of an empty text, so it
    // differs from every 16-byte result.
    if (text.isEmpty())
        return QByteArray();
    QByteArray hex = text.toLatin1();
    hex.replace('-', QByteArray());
    bool allHex = !hex.isEmpty();
    for (char c : hex)
        allHex = allHex && isxdigit(static_cast<unsigned char>(c));
    // "1A2B-3C4D" leaves 8 digits, so 4 bytes, placed after 12 zero bytes. The limit of 32 digits
    // keeps the padding length from going negative.
    if (allHex && hex.size() % 2 == 0 && hex.size() <= 32) {
        const QByteArray bytes = QByteArray::fromHex(hex);
        return QByteArray(16 - bytes.size(), '\0') + bytes;
    }
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5);
}

// Kernel name of the block device major:minor from sysfs; null when sysfs has no such device.
QString blockDeviceName(const QString &sysfsRoot, unsigned major, unsigned minor)
{
    const QString link = QStringLiteral("%1/dev/block/%2:%3").arg(sysfsRoot).arg(major).arg(minor);
    const QFileInfo info(link);
    if (!info.exists())
        return QString();
    // The link "dev/block/8:17" leads to the device's own folder in sysfs, whose last component,
    // such as "sdb1", is the kernel name.
    return QFileInfo(info.symLinkTarget().isEmpty() ? info.canonicalFilePath() : info.symLinkTarget()).fileName();
}

// The kernel name of the block device a mount comes from.
QString mountDeviceName(const QString &sysfsRoot, const MountEntry &entry)
{
    if (entry.major != 0) {
        const QString name = blockDeviceName(sysfsRoot, entry.major, entry.minor);
        if (!name.isEmpty())
            return name;
    }
    // File systems such as btrfs give their mounts a device number of their own; the source
    // names the block device.
    if (entry.source.startsWith("/dev/")) {
        struct stat st {};
        // stat follows links, so a source such as "/dev/mapper/data" leads to the node behind it.
        // st_rdev is the device that node stands for; st_dev would be the file system holding the
        // node.
        if (::stat(entry.source.constData(), &st) == 0 && S_ISBLK(st.st_mode)) {
            const QString name = blockDeviceName(sysfsRoot, ::major(st.st_rdev), ::minor(st.st_rdev));
            if (!name.isEmpty())
                return name;
        }
    }
    return QString();
}

} // namespace

// Owns the libudev context and monitor. The constructor keeps a Udev only when it has a context,
// so fileSystems() can rely on one; the monitor stays null until start() sets it, and drain() may
// be called only when it is set. The mutex lets one thread enumerate in a rescan while the
// watching thread drains.
struct SystemDiskWatcher::Udev {
    struct udev *context = nullptr;
    struct udev_monitor *monitor = nullptr;
    std::mutex mutex; // libudev objects are not thread-safe

    ~Udev()
    {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }

    // Block devices holding a file system: kernel name -> UUID text (possibly empty).
    QHash<QString, QString> fileSystems()
    {
        std::lock_guard<std::mutex> lock(mutex);
        QHash<QString, QString> out;
        struct udev_enumerate *e = udev_enumerate_new(context);
        if (!e)
            return out;
        udev_enumerate_add_match_subsystem(e, "block");
        udev_enumerate_scan_devices(e);
        struct udev_list_entry *entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e))
        {
            struct udev_device *d = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!d)
                continue;
            const char *type = udev_device_get_property_value(d, "ID_FS_TYPE");
            const char *usage = udev_device_get_property_value(d, "ID_FS_USAGE");
            // Containers are left out by their usage: an encrypted partition has a type but the
            // usage "crypto". A record without any usage is accepted on its type alone.
            if (type && *type && (!usage || qstrcmp(usage, "filesystem") == 0)) {
                const char *uuid = udev_device_get_property_value(d, "ID_FS_UUID");
                // The strings belong to the device record and are copied before it is released. A
                // file system without a UUID is still entered, with an empty value, so that it is
                // listed as a volume.
                out.insert(QString::fromUtf8(udev_device_get_sysname(d)), uuid ? QString::fromUtf8(uuid) : QString());
            }
            udev_device_unref(d);
        }
        udev_enumerate_unref(e);
        return out;
    }

    // Empties the monitor's queue.
    void drain()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The events' contents are not needed, since a rescan reads everything again, but events
        // left in the queue would make poll return at once.
        while (struct udev_device *d = udev_monitor_receive_device(monitor))
            udev_device_unref(d);
    }
};

SystemDiskWatcher::SystemDiskWatcher() : SystemDiskWatcher(Options())
{
}

SystemDiskWatcher::SystemDiskWatcher(Options options) : _options(std::move(options))
{
    if (_options.useUdev) {
        auto udev = std::make_unique<Udev>();
        udev->context = udev_new();
        // Without a context _udev stays null, and the watcher goes on with the mount table and the
        // by-UUID links alone.
        if (udev->context)
            _udev = std::move(udev);
    }
}

SystemDiskWatcher::~SystemDiskWatcher()
{
    stop();
}

std::vector<VolumeDescription> SystemDiskWatcher::readSystem() const
{
    std::vector<VolumeDescription> out;
    QHash<QString, qsizetype> byName;

    QHash<QString, QString> uuids; // device name -> UUID text
    QHash<QString, QString> udevFileSystems;
    if (_udev)
        udevFileSystems = _udev->fileSystems();
    // Only UUIDs that udev knows are taken over, so a device it lists without one can still get it
    // from the by-UUID links below.
    for (auto it = udevFileSystems.cbegin(); it != udevFileSystems.cend(); ++it) {
        if (!it.value().isEmpty())
            uuids.insert(it.key(), it.value());
    }
    if (!_options.byUuidFolder.isEmpty()) {
        const QDir folder(_options.byUuidFolder);
        for (const QFileInfo &link : folder.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            if (!link.isSymLink())
                continue;
            const QString device = QFileInfo(link.symLinkTarget()).fileName();
            if (!device.isEmpty() && !uuids.contains(device))
                uuids.insert(device, link.fileName());
        }
    }

    if (const std::optional<MountTable> table = MountTable::read(_options.roots.mountInfoPath)) {
        for (const MountEntry &entry : table->entries()) {
            // A bind mount of a folder has that folder as its root, not "/", and so does not count
            // as a volume.
            if (entry.root != "/" || FileSystemKind::isVirtualType(entry.fsType))
                continue;
            VolumeDescription volume;
            volume.deviceName = mountDeviceName(_options.roots.sysfsRoot, entry);
            // A mount without a block device, such as a network share, goes by its source
            // ("server:/export"), or by its type when the source is empty.
            if (volume.deviceName.isEmpty())
                volume.deviceName = QString::fromUtf8(entry.source.isEmpty() ? entry.fsType : entry.source);
            if (byName.contains(volume.deviceName))
                continue; // the first mount of a device gives its mount point
            volume.volumePath = QFile::decodeName(entry.mountPoint);
            volume.volumeUUID = uuidBytes(uuids.value(volume.deviceName));
            byName.insert(volume.deviceName, static_cast<qsizetype>(out.size()));
            out.push_back(volume);
        }
    }

    QStringList unmounted = udevFileSystems.keys();
    // QHash gives its keys in no fixed order; sorting them makes the list come out the same for
    // the same system. Mounted volumes come before these, in mount table order.
    unmounted.sort();
    for (const QString &name : unmounted) {
        if (byName.contains(name))
            continue;
        byName.insert(name, static_cast<qsizetype>(out.size()));
        out.push_back(VolumeDescription{name, QString(), uuidBytes(uuids.value(name))});
    }
    return out;
}

void SystemDiskWatcher::rescan()
{
    // Held until the differences are reported, so that two rescans cannot report out of order. The
    // mutex is not recursive: calling rescan on the same thread from within emitDifferences would
    // deadlock.
    std::lock_guard<std::mutex> scan(_scanMutex);
    std::vector<VolumeDescription> now = readSystem();
    std::vector<VolumeDescription> before;
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        before.swap(_volumes);
        _volumes = now;
        report = _scanned;
        _scanned = true;
    }
    // Runs after _mutex is released, so code reached from here can call volumes().
    if (report)
        emitDifferences(before, now);
}

std::vector<VolumeDescription> SystemDiskWatcher::volumes() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _volumes;
}

bool SystemDiskWatcher::start()
{
    if (_started.exchange(true))
        return true;
    // Done on the calling thread, so volumes() is already filled when this call returns, even if
    // it returns false.
    rescan();
    _wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Without this descriptor stop() could not wake the thread, and its join would wait forever,
    // so no thread is started.
    if (_wakeFd < 0)
        return false;
    if (_udev) {
        _udev->monitor = udev_monitor_new_from_netlink(_udev->context, "udev");
        if (_udev->monitor
            && (udev_monitor_filter_add_match_subsystem_devtype(_udev->monitor, "block", nullptr) < 0
                || udev_monitor_enable_receiving(_udev->monitor) < 0)) {
            // With the monitor null again, run() polls no udev descriptor and the result of
            // start() depends on the mount table alone.
            udev_monitor_unref(_udev->monitor);
            _udev->monitor = nullptr;
        }
    }
    // The kernel signals POLLPRI on an open mount table after each mount or unmount; poll itself
    // takes the signal, so the file need not be read by the thread.
    _mountFd = ::open(QFile::encodeName(_options.roots.mountInfoPath).constData(), O_RDONLY | O_CLOEXEC);
    const bool watching = _mountFd >= 0 || (_udev && _udev->monitor);
    // Started last, because run() reads the descriptors and the monitor without a lock.
    _thread = std::thread([this] { run(); });
    return watching;
}

void SystemDiskWatcher::stop()
{
    if (_thread.joinable()) {
        const uint64_t one = 1;
        // Nothing reads the eventfd, so it stays readable and ends the thread even if a rescan is
        // running at this moment.
        [[maybe_unused]] const ssize_t n = ::write(_wakeFd, &one, sizeof one);
        _thread.join();
    }
    // Closed only after the join: the thread may still be polling these numbers, which the system
    // could hand out again. Setting them to -1 makes a second stop() harmless.
    for (int *fd : {&_wakeFd, &_mountFd}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void SystemDiskWatcher::run()
{
    const int udevFd = (_udev && _udev->monitor) ? udev_monitor_get_fd(_udev->monitor) : -1;
    for (;;) {
        // poll ignores entries with a negative descriptor, so a missing mount table or monitor
        // just never signals.
        pollfd fds[3] = {{_wakeFd, POLLIN, 0}, {_mountFd, POLLPRI, 0}, {udevFd, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        // Drained before the rescan, so that an event arriving while the system is being read
        // wakes poll once more.
        if (fds[2].revents & POLLIN)
            _udev->drain();
        if (fds[1].revents || fds[2].revents) {
            // An exception leaving the thread's function would terminate the process.
            try {
                rescan();
            } catch (...) {
                // A failed reading is tried again at the next change.
            }
        }
    }
}

} // namespace platform::fs
