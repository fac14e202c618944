/*
 * Simulates the disk manager with a table of block devices that both the test and D-Bus calls
 * change. StandInUdisks is the test's side, on the main thread; its Object holds the table and
 * answers calls on a thread of its own, and one mutex guards what they share. A call is found by
 * its object path, recorded, possibly silenced or refused, then applied to the table, shown to the
 * hook and answered. A disk and its partitions are separate entries, linked by the disk's name in
 * partitionOf.
 */
#include "testsupport/StandInUdisks.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>

namespace testsupport {

namespace {

QString managerPath() { return QStringLiteral("/org/freedesktop/UDisks2"); }
QString serviceName() { return QStringLiteral("org.freedesktop.UDisks2"); }

// Paths travel as byte arrays with a closing NUL, as udisks2 sends them: "/dev/sdq" becomes 9
// bytes.
QByteArray nulTerminated(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    bytes.append('\0');
    return bytes;
}

bool isFileSystem(const StandInUdisks::Block &block) { return !block.fsType.isEmpty() && block.fsType != QLatin1StringView("gpt"); }

// A disk name ending in a digit needs a "p" to keep the numbers apart: "mmcblk0" and 2 give
// "mmcblk0p2". The isEmpty() test comes first because back() must not be called on an empty
// string.
QString defaultPartitionName(const QString &disk, int number)
{
    return disk + (disk.isEmpty() || !disk.back().isDigit() ? QString() : QStringLiteral("p")) + QString::number(number);
}

} // namespace

// The table and its bus handler. The fields are open to StandInUdisks, which locks the mutex
// itself; the helpers below do not lock, so their caller must already hold it.
class StandInUdisks::Object final : public QDBusVirtualObject {
public:
    Object()
    {
        // QtDBus can only marshal these types once they are registered; managedObjects() sends
        // both.
        qDBusRegisterMetaType<QByteArrayList>();
        qDBusRegisterMetaType<QMap<QString, QVariantMap>>();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &) const override { return {}; }

    mutable std::mutex mutex;
    QList<Block> blocks;       // guarded by mutex
    // Entries stay when a block is removed, so a device added again under the same name gets its
    // old object path back.
    QHash<QString, int> ids;   // name -> object number, guarded by mutex
    int nextId = 1;            // guarded by mutex
    QStringList calls;         // guarded by mutex
    QHash<QString, std::pair<QString, QString>> refusals; // guarded by mutex
    QSet<QString> silent;      // guarded by mutex
    Hook hook;                 // guarded by mutex
    PartitionNaming partitionName; // guarded by mutex

    // An unknown name yields "obj0", which matches no block because numbering starts at 1.
    QString pathOf(const QString &name) const { return managerPath() + QStringLiteral("/block_devices/obj") + QString::number(ids.value(name)); }
    qsizetype indexOfPath(const QString &path) const
    {
        for (qsizetype i = 0; i < blocks.size(); ++i)
            if (pathOf(blocks.at(i).name) == path)
                return i;
        return -1;
    }
    void add(const Block &block)
    {
        if (!ids.contains(block.name))
            ids.insert(block.name, nextId++);
        // A known name is overwritten in place and keeps its position and path; a new one is
        // appended, which may move the list's elements and invalidate references into it.
        for (Block &existing : blocks)
            if (existing.name == block.name) {
                existing = block;
                return;
            }
        blocks << block;
    }
    void removePartitionsOf(const QString &disk)
    {
        blocks.removeIf([&](const Block &b) { return b.partitionOf == disk; });
    }
    // Counts the disk itself and its partitions, so formatting "sdq" is refused while "sdq1" is
    // mounted.
    bool anyMountOn(const QString &disk) const
    {
        for (const Block &b : blocks)
            if ((b.name == disk || b.partitionOf == disk) && !b.mountPoints.isEmpty())
                return true;
        return false;
    }
    QDBusMessage managedObjects(const QDBusMessage &call) const;
};

QDBusMessage StandInUdisks::Object::managedObjects(const QDBusMessage &call) const
{
    QDBusArgument out;
    out.beginMap(QMetaType::fromType<QDBusObjectPath>(), QMetaType::fromType<QMap<QString, QVariantMap>>());
    // Interfaces depend on the block's state: Filesystem is present for a file system even when
    // unmounted, with an empty MountPoints, while a "gpt" disk gets PartitionTable instead and
    // reports an empty IdType.
    for (const Block &block : blocks) {
        QMap<QString, QVariantMap> interfaces;
        interfaces.insert(QStringLiteral("org.freedesktop.UDisks2.Block"),
                          {{QStringLiteral("Device"), nulTerminated(QStringLiteral("/dev/") + block.name)},
                           {QStringLiteral("IdType"), isFileSystem(block) ? block.fsType : QString()},
                           {QStringLiteral("IdLabel"), block.label}});
        if (isFileSystem(block)) {
            QByteArrayList points;
            for (const QString &point : block.mountPoints)
                points << nulTerminated(point);
            interfaces.insert(QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                              {{QStringLiteral("MountPoints"), QVariant::fromValue(points)}});
        }
        if (block.fsType == QLatin1StringView("gpt"))
            interfaces.insert(QStringLiteral("org.freedesktop.UDisks2.PartitionTable"), {{QStringLiteral("Type"), QStringLiteral("gpt")}});
        // The table's path is looked up at query time, so a partition may be added before its
        // disk, but the disk must have been added by now for the path to lead to it.
        if (!block.partitionOf.isEmpty())
            interfaces.insert(QStringLiteral("org.freedesktop.UDisks2.Partition"),
                              {{QStringLiteral("Table"), QVariant::fromValue(QDBusObjectPath(pathOf(block.partitionOf)))}});
        out.beginMapEntry();
        out << QDBusObjectPath(pathOf(block.name)) << interfaces;
        out.endMapEntry();
    }
    out.endMap();
    return call.createReply(QVariant::fromValue(out));
}

bool StandInUdisks::Object::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    // A unique_lock, because the paths below release it early: before error replies are sent and
    // before the hook runs.
    std::unique_lock lock(mutex);
    const QString method = message.member();
    if (message.path() == managerPath()) {
        if (message.interface() != QLatin1StringView("org.freedesktop.DBus.ObjectManager") || method != QLatin1StringView("GetManagedObjects"))
            return false;
        connection.send(managedObjects(message));
        return true;
    }
    const qsizetype index = indexOfPath(message.path());
    // Builds the error while the table is still locked, then unlocks and sends. It returns true,
    // as an error reply also counts as handled, so callers can write "return fail(...)".
    auto fail = [&](const char *name, const QString &text) {
        const QDBusMessage reply = message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.") + QLatin1StringView(name), text);
        lock.unlock();
        connection.send(reply);
        return true;
    };
    // Comes before the recording, so calls to unknown objects do not show up in calls().
    if (index < 0)
        return fail("NotFound", QStringLiteral("No such object"));
    Block &block = blocks[index];
    const QList<QVariant> args = message.arguments();
    QString line = method + QLatin1Char(' ') + block.name;
    // value() rather than at() lets a call with missing arguments be recorded with empty text. For
    // CreatePartitionAndFormat, argument 5 is the file system type and 6 the format options.
    if (method == QLatin1StringView("Unmount") && qdbus_cast<QVariantMap>(args.value(0)).value(QStringLiteral("force")).toBool())
        line += QStringLiteral(" force");
    else if (method == QLatin1StringView("Format"))
        line += QLatin1Char(' ') + args.value(0).toString()
                + (qdbus_cast<QVariantMap>(args.value(1)).contains(QStringLiteral("label"))
                       ? QLatin1Char(' ') + qdbus_cast<QVariantMap>(args.value(1)).value(QStringLiteral("label")).toString()
                       : QString());
    else if (method == QLatin1StringView("CreatePartitionAndFormat"))
        line += QLatin1Char(' ') + args.value(5).toString() + QLatin1Char(' ')
                + qdbus_cast<QVariantMap>(args.value(6)).value(QStringLiteral("label")).toString();
    // Recorded before the checks below, so calls that are silenced, refused or fail are listed
    // too.
    calls << line;
    // Claims the call as handled without replying, which leaves the caller waiting until its own
    // timeout. Silence wins over a refusal set for the same method.
    if (silent.contains(method))
        return true;
    if (refusals.contains(method)) {
        const auto refusal = refusals.value(method);
        const QDBusMessage reply = message.createErrorReply(refusal.first, refusal.second);
        lock.unlock();
        connection.send(reply);
        return true;
    }

    // Stays invalid for Unmount and Format, which are then answered with an empty reply.
    QVariant answer;
    QString mountPoint;
    if (method == QLatin1StringView("Mount") && message.interface() == QLatin1StringView("org.freedesktop.UDisks2.Filesystem")) {
        if (!isFileSystem(block))
            return fail("NotSupported", QStringLiteral("No file system"));
        if (!block.mountPoints.isEmpty())
            return fail("AlreadyMounted", QStringLiteral("Already mounted"));
        // A block labelled "Roamcase" goes to "/media/Roamcase", an unlabelled "sdq1" to
        // "/media/sdq1". It is only stored further down, since the hook may choose another.
        mountPoint = QStringLiteral("/media/") + (block.label.isEmpty() ? block.name : block.label);
    } else if (method == QLatin1StringView("Unmount") && message.interface() == QLatin1StringView("org.freedesktop.UDisks2.Filesystem")) {
        if (block.mountPoints.isEmpty())
            return fail("NotMounted", QStringLiteral("Not mounted"));
        block.mountPoints.clear();
    } else if (method == QLatin1StringView("Format") && message.interface() == QLatin1StringView("org.freedesktop.UDisks2.Block")) {
        if (anyMountOn(block.name))
            return fail("DeviceBusy", QStringLiteral("Mounted"));
        // A copy, because removing partitions can shift the list's elements, and a reference to
        // block.name would then no longer be reliable during the removal.
        const QString name = block.name;
        block.fsType = args.value(0).toString();
        block.label = block.fsType == QLatin1StringView("gpt") ? QString()
                                                               : qdbus_cast<QVariantMap>(args.value(1)).value(QStringLiteral("label")).toString();
        removePartitionsOf(name);
    } else if (method == QLatin1StringView("CreatePartitionAndFormat")
               && message.interface() == QLatin1StringView("org.freedesktop.UDisks2.PartitionTable")) {
        if (block.fsType != QLatin1StringView("gpt"))
            return fail("NotSupported", QStringLiteral("No partition table"));
        // Copied because add() below may reallocate the list; `block` must not be used after it.
        const QString disk = block.name;
        // One more than the disk's present partitions: 1 on an empty table, 3 when two exist.
        int number = 1;
        for (const Block &other : std::as_const(blocks))
            if (other.partitionOf == disk)
                ++number;
        Block partition;
        partition.name = partitionName ? partitionName(disk, number) : defaultPartitionName(disk, number);
        partition.partitionOf = disk;
        partition.fsType = args.value(5).toString();
        partition.label = qdbus_cast<QVariantMap>(args.value(6)).value(QStringLiteral("label")).toString();
        add(partition);
        answer = QVariant::fromValue(QDBusObjectPath(pathOf(partition.name)));
    } else {
        return fail("NotSupported", QStringLiteral("Not supported here"));
    }
    const Block changed = blocks.at(indexOfPath(message.path()) >= 0 ? indexOfPath(message.path()) : 0);
    const Hook hookNow = hook;
    lock.unlock();
    if (hookNow) {
        const QString chosen = hookNow(method, changed, mountPoint);
        if (!chosen.isEmpty())
            mountPoint = chosen;
    }
    if (method == QLatin1StringView("Mount")) {
        std::lock_guard again(mutex);
        // Looked up afresh, since the table may have changed while unlocked and the old index and
        // reference may be stale. If the block is gone, nothing is stored but the caller still
        // gets the mount point.
        const qsizetype now = indexOfPath(message.path());
        if (now >= 0)
            blocks[now].mountPoints << mountPoint;
        answer = mountPoint;
    }
    connection.send(answer.isValid() ? message.createReply(answer) : message.createReply());
    return true;
}

StandInUdisks::StandInUdisks(const PrivateBus &bus) : _object(std::make_unique<Object>())
{
    static std::atomic<int> counter{0};
    _connection = bus.connect(QStringLiteral("stand-in-udisks-%1").arg(++counter));
    // Registered before it moves: QtDBus gives the object a child of its own while registering.
    EXPECT_TRUE(_connection.registerVirtualObject(managerPath(), _object.get(), QDBusConnection::VirtualObjectRegisterOption::SubPath));
    _object->moveToThread(&_thread);
    _thread.start();
    // The name is taken last, so a client that finds the service also finds its object registered
    // and its thread started.
    setOnBus(true);
}

StandInUdisks::~StandInUdisks()
{
    // Leaves the bus first, then waits for the thread, so no call is still running in the object
    // when the members are destroyed.
    _connection.unregisterService(serviceName());
    _connection.unregisterObject(managerPath());
    _thread.quit();
    _thread.wait();
}

// Only the name comes and goes; the connection, object and table stay, so blocks, refusals and
// recorded calls survive a simulated outage.
void StandInUdisks::setOnBus(bool onBus)
{
    if (onBus)
        EXPECT_TRUE(_connection.registerService(serviceName())) << qPrintable(_connection.lastError().message());
    else
        _connection.unregisterService(serviceName());
}

void StandInUdisks::addBlock(const Block &block)
{
    std::lock_guard lock(_object->mutex);
    _object->add(block);
}

void StandInUdisks::removeBlock(const QString &name)
{
    std::lock_guard lock(_object->mutex);
    // Removing a disk takes its partitions along, as unplugging it would.
    _object->blocks.removeIf([&](const Block &b) { return b.name == name || b.partitionOf == name; });
}

std::optional<StandInUdisks::Block> StandInUdisks::block(const QString &name) const
{
    std::lock_guard lock(_object->mutex);
    for (const Block &b : _object->blocks)
        if (b.name == name)
            return b;
    return std::nullopt;
}

QList<StandInUdisks::Block> StandInUdisks::blocks() const
{
    std::lock_guard lock(_object->mutex);
    return _object->blocks;
}

void StandInUdisks::refuse(const QString &method, const QString &errorName, const QString &message)
{
    std::lock_guard lock(_object->mutex);
    if (errorName.isEmpty())
        _object->refusals.remove(method);
    else
        _object->refusals.insert(method, {errorName, message});
}

void StandInUdisks::setSilent(const QString &method, bool silent)
{
    std::lock_guard lock(_object->mutex);
    if (silent)
        _object->silent.insert(method);
    else
        _object->silent.remove(method);
}

// A call that has already copied the previous hook still runs that one.
void StandInUdisks::setHook(Hook hook)
{
    std::lock_guard lock(_object->mutex);
    _object->hook = std::move(hook);
}

void StandInUdisks::setPartitionNaming(PartitionNaming naming)
{
    std::lock_guard lock(_object->mutex);
    _object->partitionName = std::move(naming);
}

QStringList StandInUdisks::calls() const
{
    std::lock_guard lock(_object->mutex);
    return _object->calls;
}

void StandInUdisks::clearCalls()
{
    std::lock_guard lock(_object->mutex);
    _object->calls.clear();
}

} // namespace testsupport
