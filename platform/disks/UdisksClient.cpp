/*
 * Finds block devices through udisks2 on a D-Bus connection and mounts, unmounts, formats and
 * partitions them. Lookups start from blocks(), which reads a fresh listing and keeps no cache;
 * changes go through objectCall(), which turns the answer into a UdisksResult. Both send their
 * message with call(), which either blocks the thread or runs a nested event loop until the answer
 * or the time limit comes. A caller usually looks up a block first and passes its object path to
 * the operation.
 */
#include "platform/disks/UdisksClient.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QMap>
#include <QTimer>

#include <algorithm>

namespace platform::disks {

namespace {

// Serves both as the object asked for the listing and, in objectCall, as the prefix a block's path
// must have.
QString managerPath() { return QStringLiteral("/org/freedesktop/UDisks2"); }
QString blockInterface() { return QStringLiteral("org.freedesktop.UDisks2.Block"); }
QString filesystemInterface() { return QStringLiteral("org.freedesktop.UDisks2.Filesystem"); }
QString partitionInterface() { return QStringLiteral("org.freedesktop.UDisks2.Partition"); }
QString tableInterface() { return QStringLiteral("org.freedesktop.UDisks2.PartitionTable"); }

// udisks2 ends its byte strings with a NUL.
QByteArray bytesWithoutNul(QByteArray bytes)
{
    // Without this a device would never equal the plain "/dev/sdb1" that blockOf compares it with.
    while (bytes.endsWith('\0'))
        bytes.chop(1);
    return bytes;
}

// Nested byte arrays arrive inside a variant as a QDBusArgument still to be read; an already
// converted list is taken too. A missing property or another type gives an empty list, the same as
// not mounted.
QByteArrayList mountPointsFrom(const QVariant &value)
{
    QByteArrayList points;
    if (value.canConvert<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        // The type is checked before reading, because the loop below is only right for an array of
        // byte arrays.
        if (argument.currentSignature() != QLatin1StringView("aay"))
            return points;
        argument.beginArray();
        while (!argument.atEnd()) {
            QByteArray point;
            argument >> point;
            points << bytesWithoutNul(point);
        }
        argument.endArray();
    } else if (value.metaType() == QMetaType::fromType<QByteArrayList>()) {
        for (const QByteArray &point : value.value<QByteArrayList>())
            points << bytesWithoutNul(point);
    }
    return points;
}

// A missing or differently typed value gives an empty path, which isPartition() reads as "not a
// partition".
QDBusObjectPath pathFrom(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<QDBusObjectPath>() ? value.value<QDBusObjectPath>() : QDBusObjectPath();
}

// "sdb" becomes "/dev/sdb", and "/dev/sdb" stays as it is. Links are not resolved, so a
// /dev/disk/by-label path is compared as plain text.
QByteArray normalisedDevice(const QByteArray &device)
{
    return device.startsWith('/') ? device : QByteArrayLiteral("/dev/") + device;
}

} // namespace

QByteArray UdisksBlock::kernelName() const
{
    const qsizetype slash = device.lastIndexOf('/');
    // For "/dev/sdb1" the last slash is at 4, so the name starts at 5: "sdb1".
    return slash < 0 ? device : device.mid(slash + 1);
}

QString UdisksResult::errorText() const { return errorName + QStringLiteral(": ") + errorMessage; }

UdisksClient::UdisksClient(QDBusConnection bus, Wait wait) : UdisksClient(std::move(bus), wait, Bounds{}) {}

UdisksClient::UdisksClient(QDBusConnection bus, Wait wait, Bounds bounds) : _bus(std::move(bus)), _wait(wait), _bounds(bounds) {}

bool UdisksClient::isAvailable() const
{
    if (!_bus.isConnected() || !_bus.interface())
        return false;
    if (_bus.interface()->isServiceRegistered(serviceName()).value())
        return true;
    // A service that is not running but can be started by the bus counts as available, since the
    // first call to it starts it.
    return _bus.interface()->activatableServiceNames().value().contains(serviceName());
}

// Both ways of waiting report failure as an error message rather than a reply, so callers need to
// check only the answer's type.
QDBusMessage UdisksClient::call(const QDBusMessage &message, int timeoutMs) const
{
    if (_wait == Wait::Block)
        return _bus.call(message, QDBus::Block, timeoutMs);
    // A nested loop without user input: the window paints, timers and queued calls run.
    QDBusPendingCall pending = _bus.asyncCall(message, timeoutMs);
    QDBusPendingCallWatcher watcher(pending);
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    // One second longer than the bus's own limit, so that normally the bus reports the timeout and
    // this timer is just a backstop: a 55000 ms mount is given up here after 56000 ms.
    bound.start(timeoutMs + 1000);
    // An answer that is already in needs no loop. User input is held back so that a click cannot
    // start another action in the middle of this one.
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop ended without an answer. The error has the name a bus timeout has, so callers
    // handle one case. Giving up does not cancel the request: udisks2 may still finish the work.
    if (!watcher.isFinished())
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                        QStringLiteral("The disk manager did not answer in time"));
    return pending.reply();
}

std::optional<QList<UdisksBlock>> UdisksClient::blocks() const
{
    const QDBusMessage answer = call(QDBusMessage::createMethodCall(serviceName(), managerPath(),
                                                                     QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                                     QStringLiteral("GetManagedObjects")),
                                     _bounds.listMs);
    // The signature is checked before reading, which also makes sure that argument 0 exists. A
    // failed listing is nullopt, so it differs from a listing with no blocks.
    if (answer.type() != QDBusMessage::ReplyMessage || answer.signature() != QLatin1StringView("a{oa{sa{sv}}}"))
        return std::nullopt;
    const QDBusArgument objects = answer.arguments().at(0).value<QDBusArgument>();
    QList<UdisksBlock> found;
    objects.beginMap();
    while (!objects.atEnd()) {
        QDBusObjectPath path;
        QMap<QString, QVariantMap> interfaces;
        // The entry is read to its end before the loop may skip it; leaving early would put the
        // reader out of step for the next one.
        objects.beginMapEntry();
        objects >> path >> interfaces;
        objects.endMapEntry();
        // udisks2 also lists objects that are not block devices, such as drives.
        if (!interfaces.contains(blockInterface()))
            continue;
        const QVariantMap block = interfaces.value(blockInterface());
        UdisksBlock entry;
        entry.path = path;
        entry.device = bytesWithoutNul(block.value(QStringLiteral("Device")).toByteArray());
        entry.idType = block.value(QStringLiteral("IdType")).toString();
        entry.idLabel = block.value(QStringLiteral("IdLabel")).toString();
        entry.hasFilesystem = interfaces.contains(filesystemInterface());
        if (entry.hasFilesystem)
            entry.mountPoints = mountPointsFrom(interfaces.value(filesystemInterface()).value(QStringLiteral("MountPoints")));
        entry.hasPartitionTable = interfaces.contains(tableInterface());
        if (interfaces.contains(partitionInterface()))
            entry.partitionOf = pathFrom(interfaces.value(partitionInterface()).value(QStringLiteral("Table")));
        // Blocks are looked up by device node, so one without a node could not be found.
        if (!entry.device.isEmpty())
            found << entry;
    }
    objects.endMap();
    return found;
}

// An empty name, a failed listing and an unknown device all give nullopt; a caller that must tell
// them apart has to use blocks().
std::optional<UdisksBlock> UdisksClient::blockOf(const QByteArray &device) const
{
    if (device.isEmpty())
        return std::nullopt;
    const QByteArray node = normalisedDevice(device);
    const std::optional<QList<UdisksBlock>> all = blocks();
    if (!all)
        return std::nullopt;
    for (const UdisksBlock &block : *all)
        if (block.device == node)
            return block;
    return std::nullopt;
}

// The disk and its partitions come from one listing, so they describe the same moment. Given a
// partition that has a file system, it returns that partition, because no block names it as its
// table.
QList<UdisksBlock> UdisksClient::fileSystemsOfDisk(const QByteArray &device) const
{
    if (device.isEmpty())
        return {};
    const QByteArray node = normalisedDevice(device);
    const std::optional<QList<UdisksBlock>> all = blocks();
    if (!all)
        return {};
    const auto disk = std::find_if(all->cbegin(), all->cend(), [&](const UdisksBlock &b) { return b.device == node; });
    if (disk == all->cend())
        return {};
    QList<UdisksBlock> partitions;
    bool anyPartition = false;
    for (const UdisksBlock &block : *all) {
        // Blocks that are not partitions have an empty partitionOf, so an empty disk path would
        // match them all; the second test rules that out.
        if (block.partitionOf != disk->path || disk->path.path().isEmpty())
            continue;
        // Set before looking for a file system: a disk whose partitions are all unformatted gives
        // an empty list, not the disk itself.
        anyPartition = true;
        if (block.hasFilesystem)
            partitions << block;
    }
    // The order is by bytes, not by number: /dev/sdb10 comes before /dev/sdb2.
    std::sort(partitions.begin(), partitions.end(), [](const UdisksBlock &a, const UdisksBlock &b) { return a.device < b.device; });
    if (!anyPartition && disk->hasFilesystem)
        partitions << *disk;
    return partitions;
}

UdisksResult UdisksClient::objectCall(const QDBusObjectPath &block, const QString &interface, const QString &method,
                                      const QVariantList &arguments, int timeoutMs) const
{
    UdisksResult result;
    // The slash is part of the prefix, so the manager object itself and a path like
    // /org/freedesktop/UDisks2x/a are refused too. The empty path of a default UdisksBlock also
    // ends here, and nothing is sent.
    if (block.path().isEmpty() || !block.path().startsWith(managerPath() + QLatin1Char('/'))) {
        result.errorName = QStringLiteral("org.freedesktop.UDisks2.Error.NotFound");
        result.errorMessage = QStringLiteral("No such block device");
        return result;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(serviceName(), block.path(), interface, method);
    message.setArguments(arguments);
    // udisks2 may ask polkit, which may ask the person.
    message.setInteractiveAuthorizationAllowed(true);
    // The time a person spends on a polkit prompt counts towards this limit.
    const QDBusMessage answer = call(message, timeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage) {
        result.errorName = answer.errorName().isEmpty() ? QStringLiteral("org.freedesktop.DBus.Error.Failed") : answer.errorName();
        result.errorMessage = answer.errorMessage();
        return result;
    }
    result.ok = true;
    // value(0) gives an invalid variant when the answer has no arguments, as for Unmount and
    // Format; then both result fields stay empty. Otherwise the type decides: a string is Mount's
    // path, an object path is the new partition.
    const QVariant first = answer.arguments().value(0);
    if (first.metaType() == QMetaType::fromType<QString>())
        result.mountPath = first.toString();
    else
        result.createdBlock = pathFrom(first);
    return result;
}

UdisksResult UdisksClient::mount(const QDBusObjectPath &block, const QVariantMap &options) const
{
    return objectCall(block, filesystemInterface(), QStringLiteral("Mount"), {options}, _bounds.mountMs);
}

UdisksResult UdisksClient::unmount(const QDBusObjectPath &block, bool force) const
{
    QVariantMap options;
    // The key is added only when forcing, so a plain unmount sends an empty option map.
    if (force)
        options.insert(QStringLiteral("force"), true);
    return objectCall(block, filesystemInterface(), QStringLiteral("Unmount"), {options}, _bounds.mountMs);
}

UdisksResult UdisksClient::format(const QDBusObjectPath &block, const QString &type, const QVariantMap &options) const
{
    return objectCall(block, blockInterface(), QStringLiteral("Format"), {type, options}, _bounds.formatMs);
}

UdisksResult UdisksClient::createPartitionAndFormat(const QDBusObjectPath &table, quint64 offset, quint64 size,
                                                    const QString &formatType, const QVariantMap &formatOptions,
                                                    const QString &name) const
{
    // udisks2 reads these by position: offset, size, partition type, name, partition options,
    // format type, format options. Type and name are both strings, so swapping them would still
    // compile. The first two must stay 64-bit unsigned to match the method's signature.
    return objectCall(table, tableInterface(), QStringLiteral("CreatePartitionAndFormat"),
                      {QVariant::fromValue(offset), QVariant::fromValue(size), QString(), name, QVariantMap(), formatType,
                       formatOptions},
                      _bounds.formatMs);
}

} // namespace platform::disks
