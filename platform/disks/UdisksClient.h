#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

class QDBusMessage;

namespace platform::disks {

// One block device as the disk manager (udisks2) lists it.
struct UdisksBlock {
    QDBusObjectPath path;
    QByteArray device;          // Block.Device, "/dev/sdb1"
    QString idType;             // Block.IdType, "ext4"; empty when unknown
    QString idLabel;            // Block.IdLabel
    bool hasFilesystem = false; // the object has the Filesystem interface
    QByteArrayList mountPoints; // Filesystem.MountPoints
    bool hasPartitionTable = false;
    QDBusObjectPath partitionOf; // Partition.Table, for a partition; empty otherwise

    // The kernel name: the device node's last component ("sdb1").
    QByteArray kernelName() const;
    bool isPartition() const { return !partitionOf.path().isEmpty(); }
};

// The answer of one call to the disk manager.
struct UdisksResult {
    bool ok = false;
    QString errorName;            // the bus error's name; "org.freedesktop.DBus.Error.NoReply" when the wait ended
    QString errorMessage;
    QString mountPath;            // Mount: where the file system was mounted
    QDBusObjectPath createdBlock; // CreatePartitionAndFormat: the new partition
    explicit operator bool() const { return ok; }
    // "name: message", for a log line.
    QString errorText() const;
};

// The disk manager (udisks2, org.freedesktop.UDisks2) on a bus: finds block devices by their
// device node (Block.Device in GetManagedObjects), never by an object path made from a name, and
// mounts, unmounts and formats them. Every call waits a bounded time (kListWaitMs for listings,
// kMountWaitMs for mounts, kFormatWaitMs for formats). With Wait::Block the calling thread blocks
// (worker threads); with Wait::EventLoop a nested event loop that takes no user input runs meanwhile
// (the main thread: windows keep painting, timers and queued calls run). Use one client per thread.
class UdisksClient {
public:
    enum class Wait { Block, EventLoop };
    static constexpr int kListWaitMs = 10000;
    static constexpr int kMountWaitMs = 55000;
    static constexpr int kFormatWaitMs = 300000;

    struct Bounds {
        int listMs = kListWaitMs;
        int mountMs = kMountWaitMs;
        int formatMs = kFormatWaitMs;
    };

    explicit UdisksClient(QDBusConnection bus, Wait wait = Wait::Block);
    UdisksClient(QDBusConnection bus, Wait wait, Bounds bounds);

    // Whether the disk manager has its name on the bus (or can be started by it).
    bool isAvailable() const;
    // Every block device; nullopt when the listing failed or made no sense.
    std::optional<QList<UdisksBlock>> blocks() const;
    // The block whose device node is `device` ("/dev/sdb", or the kernel name "sdb").
    std::optional<UdisksBlock> blockOf(const QByteArray &device) const;
    // The file systems of a whole disk: its partitions that carry one, or the disk itself when
    // it carries one and has no partitions. Empty when the disk is not known.
    QList<UdisksBlock> fileSystemsOfDisk(const QByteArray &device) const;

    UdisksResult mount(const QDBusObjectPath &block, const QVariantMap &options = {}) const;
    UdisksResult unmount(const QDBusObjectPath &block, bool force) const;
    // Block.Format: "gpt" lays down an empty partition table; "ext4" and the like a file system
    // ("label" in options names it).
    UdisksResult format(const QDBusObjectPath &block, const QString &type, const QVariantMap &options = {}) const;
    // PartitionTable.CreatePartitionAndFormat: size 0 is the whole free space.
    UdisksResult createPartitionAndFormat(const QDBusObjectPath &table, quint64 offset, quint64 size,
                                          const QString &formatType, const QVariantMap &formatOptions,
                                          const QString &name = {}) const;

    static QString serviceName() { return QStringLiteral("org.freedesktop.UDisks2"); }

private:
    QDBusMessage call(const QDBusMessage &message, int timeoutMs) const;
    UdisksResult objectCall(const QDBusObjectPath &block, const QString &interface, const QString &method,
                            const QVariantList &arguments, int timeoutMs) const;

    QDBusConnection _bus;
    Wait _wait;
    Bounds _bounds;
};

} // namespace platform::disks
