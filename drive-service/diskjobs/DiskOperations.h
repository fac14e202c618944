#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QPair>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>
#include <sys/types.h>

namespace hvdm {

// What the machines do to a disk outside the service. Called on worker threads; thread-safe.
class DiskOperations {
public:
    virtual ~DiskOperations() = default;
    // Unmounts every file system of the whole disk and its partitions, deepest mount first (forced:
    // detached even while in use). 0, or the errno of the first refusal (EBUSY while in use).
    virtual int unmountDisk(const QByteArray &diskName, bool force) = 0;
    // Mounts the disk's file systems again; ENOTSUP where nothing here mounts (the step is skipped).
    virtual int mountDisk(const QByteArray &diskName) = 0;
    // The node that is blanked, and its device number (0: not checked).
    virtual QString nodePath(const QByteArray &diskName) const = 0;
    virtual dev_t deviceNumber(const QByteArray &diskName) const = 0;
    // Whether the node is the whole disk (never a partition): the file-system step's check.
    virtual bool isWholeDisk(const QByteArray &diskName) const = 0;
};

// The running system: "/dev/<name>" nodes, sysfs for device numbers and partitions, the mount
// table. While the disk manager (udisks2) has its name on the given bus (platform/disks'
// UdisksClient), each mounted file system is unmounted through it (Filesystem.Unmount, "force" when
// forced; a refusal, or a file system it does not know, is EBUSY) and the disk's file systems not
// mounted are mounted again through it (Filesystem.Mount; EIO when one fails or it knows none);
// without it umount2(2) unmounts (MNT_DETACH when forced) and nothing mounts (ENOTSUP).
class SystemDiskOperations final : public DiskOperations {
public:
    explicit SystemDiskOperations(QString sysfsRoot = QStringLiteral("/sys"), QString devFolder = QStringLiteral("/dev"),
                                  QString mountInfo = QStringLiteral("/proc/self/mountinfo"),
                                  std::optional<QDBusConnection> systemBus = std::nullopt);
    int unmountDisk(const QByteArray &diskName, bool force) override;
    int mountDisk(const QByteArray &diskName) override;
    QString nodePath(const QByteArray &diskName) const override;
    dev_t deviceNumber(const QByteArray &diskName) const override;
    bool isWholeDisk(const QByteArray &diskName) const override;

    // The mount points on the disk or its partitions, deepest first.
    QList<QByteArray> mountPointsOf(const QByteArray &diskName) const;
    // The same with the kernel name of the disk or partition each is on.
    QList<QPair<QByteArray, QByteArray>> mountsOf(const QByteArray &diskName) const;

private:
    bool disksManaged() const;

    const QString _sysfs;
    const QString _dev;
    const QString _mountInfo;
    std::optional<QDBusConnection> _bus;
};

// Simulated disks: sparse files "<folder>/<name>" that nothing mounts. A disk can be held busy
// (unmounting it is refused with EBUSY, as a volume an application keeps a file open on).
class SimulatedDiskOperations final : public DiskOperations {
public:
    explicit SimulatedDiskOperations(QString folder);
    // Makes the disk's sparse file of that size, or gives an existing one that size; false when it
    // cannot.
    bool createDisk(const QByteArray &diskName, qint64 size);
    void setBusy(const QByteArray &diskName, bool busy);

    int unmountDisk(const QByteArray &diskName, bool force) override;
    int mountDisk(const QByteArray &diskName) override;
    QString nodePath(const QByteArray &diskName) const override;
    dev_t deviceNumber(const QByteArray &) const override { return 0; }
    bool isWholeDisk(const QByteArray &diskName) const override;

private:
    const QString _folder;
    mutable std::mutex _mutex;
    QSet<QByteArray> _busy; // guarded by _mutex
};

} // namespace hvdm
