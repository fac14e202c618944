#pragma once

#include "testsupport/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace testsupport {

// The disk manager (udisks2) as the suite uses it, for a private bus: the name
// org.freedesktop.UDisks2 with its object manager (GetManagedObjects) and one object per block
// device, answering Filesystem.Mount and Unmount, Block.Format and
// PartitionTable.CreatePartitionAndFormat from a table of block devices the test fills. Object
// paths are numbered ("block_devices/obj3"), never made from the device's name, so a caller that
// builds paths from names finds nothing.
//
// Every call is recorded as one line: "Mount sdq1", "Unmount sdq1 force", "Format sdq gpt",
// "Format sdq1 ext4 Roamcase", "CreatePartitionAndFormat sdq ext4 Roamcase". A refusal set for a
// method answers its calls with that error until cleared. A hook may act on a successful call
// before it is answered (on the stand-in's thread). Runs on its own thread and connection, so a
// test may block its main thread on a call. Use from the main thread; `bus` must outlive it.
class StandInUdisks {
public:
    struct Block {
        QString name;        // kernel name, "sdq1"; the device node is "/dev/<name>"
        QString partitionOf; // the whole disk's name, for a partition
        QString fsType;      // "ext4"; empty: no file system; "gpt": a partition table
        QString label;
        QStringList mountPoints;
    };
    // Called on the stand-in's thread after a successful call changed the table, before the reply:
    // the method, the block's name and, for a Mount, the mount point chosen (it may return another).
    using Hook = std::function<QString(const QString &method, const Block &block, const QString &mountPoint)>;

    explicit StandInUdisks(const PrivateBus &bus);
    ~StandInUdisks();
    StandInUdisks(const StandInUdisks &) = delete;
    StandInUdisks &operator=(const StandInUdisks &) = delete;

    void addBlock(const Block &block);
    void removeBlock(const QString &name);
    std::optional<Block> block(const QString &name) const;
    QList<Block> blocks() const;

    // Answers calls of `method` ("Mount", "Unmount", "Format", "CreatePartitionAndFormat") with the
    // error; an empty name answers them again.
    void refuse(const QString &method, const QString &errorName, const QString &message = QStringLiteral("refused"));
    // Answers nothing to calls of `method` while set (a disk manager that hangs).
    void setSilent(const QString &method, bool silent);
    void setHook(Hook hook);
    // How a new partition of a disk is named (default: "sdq" -> "sdq1", "nvme0n1" -> "nvme0n1p1").
    using PartitionNaming = std::function<QString(const QString &disk, int number)>;
    void setPartitionNaming(PartitionNaming naming);
    QStringList calls() const;
    void clearCalls();
    // Takes the name off the bus (a disk manager that stopped), or puts it back.
    void setOnBus(bool onBus);

    class Object;

private:
    std::unique_ptr<Object> _object;
    QThread _thread;
    QDBusConnection _connection{QString()};
};

} // namespace testsupport
