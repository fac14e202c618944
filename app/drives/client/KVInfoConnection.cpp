/*
 * Carries packets to and from the drive service over two Unix stream sockets, one for requests and
 * replies, one for events. An exchange takes the connection lock, opens both sockets if the
 * command one is closed, writes the request, then checks the reply's header before reading its
 * body. A newly opened event descriptor goes through a small queue to the owner's thread, which
 * alone registers and reads it. The end of the event stream comes back as an atomic flag, which
 * makes the next exchange reopen both sockets.
 */
#include "app/drives/client/KVInfoConnection.h"

#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/common/ServiceSocket.h"
#include "drive-service/common/UnixIO.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether the service at the other end of descriptor may be sent anything: it runs as root, or
// under a root prefix (tests, ./dev run) as root or as this process's user; and the socket's folder
// belongs to that user with nobody else allowed to write in it, so nobody else can have put the
// socket there. 0 or EPERM.
int checkServicePeer(int descriptor, const QString &socketPath)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    // peer starts zeroed and uid 0 is root, so an answer shorter than the struct has to be refused
    // rather than read. The kernel records these credentials itself, so the service cannot claim
    // others.
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
        const int error = errno ? errno : EPERM;
        KLOG_WARN(QStringLiteral("Cannot tell who serves %1: %2").arg(socketPath, errorText(error)));
        return EPERM;
    }
    const bool prefixed = !platform::Paths::rootPrefix().isEmpty();
    // Without a prefix, a service run by uid 1000 is refused even when this process is uid 1000
    // too. With a prefix it passes, while uid 1001 is still refused.
    if (peer.uid != 0 && !(prefixed && peer.uid == ::geteuid())) {
        KLOG_WARN(QStringLiteral("Refused %1: served by uid %2 (process %3)").arg(socketPath).arg(peer.uid).arg(peer.pid));
        return EPERM;
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(socketPath).path());
    struct stat status {};
    // lstat does not follow a link in the last component, so a folder that is itself a symbolic
    // link fails the S_ISDIR test below.
    if (::lstat(folder.constData(), &status) != 0) {
        KLOG_WARN(QStringLiteral("Refused %1: its folder: %2").arg(socketPath, errorText(errno)));
        return EPERM;
    }
    // Mode 0755 passes; 0775 fails on the group's write bit, and 01777 fails on both bits although
    // it is sticky.
    if (!S_ISDIR(status.st_mode) || status.st_uid != peer.uid || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        KLOG_WARN(QStringLiteral("Refused %1: its folder is not a folder of uid %2 that only it may write in (owner %3, mode %4)")
                      .arg(socketPath)
                      .arg(peer.uid)
                      .arg(status.st_uid)
                      .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0')));
        return EPERM;
    }
    return 0;
}

// A connected, checked, non-blocking stream socket to the service, or -1 with *error set.
int connectToService(const QString &path, int *error)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An equal length is refused too, because the path needs one more byte for its terminating
    // zero, which the zeroed address supplies.
    if (std::size_t(name.size()) >= sizeof address.sun_path) {
        *error = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    // Close-on-exec keeps the descriptor out of programs this process starts; a copy held there
    // would keep the connection open after it is closed here.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    // Non-blocking: a service whose backlog is full answers EAGAIN at once rather than holding us
    // (the caller tries again until its deadline).
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + std::size_t(name.size()) + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    *error = checkServicePeer(fd, path);
    // The peer's credentials exist only once connected, so the check follows connect and comes
    // before the first byte is written.
    if (*error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the command connection holds anything before a request was sent: a late reply, or
// the end of the stream of a service that went away. Either way it is out of step.
bool staleConnection(int descriptor)
{
    pollfd entry{descriptor, POLLIN, 0};
    const int ready = ::poll(&entry, 1, 0);
    // The poll only looks: it does not wait and consumes nothing. A failed poll counts as stale,
    // which costs no more than a reopening.
    return ready < 0 || (ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0);
}

// Takes no lock, so that exchange() can call it while it holds _mutex; boundOf() would deadlock
// there.
std::chrono::milliseconds boundIn(const KVInfoConnection::Bounds &bounds, std::uint32_t requestType)
{
    if (requestType == hvdm::packet::ERSK)
        return bounds.keyReset;
    if (requestType == hvdm::packet::SCSI)
        return bounds.passThrough;
    return bounds.exchange;
}

} // namespace

KVInfoConnection::KVInfoConnection()
    : _context(std::make_unique<platform::ThreadTasks>())
{
    // A write to a connection the service closed fails with EPIPE rather than ending the process.
    hvdm::IgnoreSigPipe();
}

// Runs on the owner's thread, once no other thread can start an exchange. The posted tasks hold a
// pointer to this object, so the context goes before the members they use.
KVInfoConnection::~KVInfoConnection()
{
    _context.reset(); // drops queued hand-overs and hook calls
    ShutDownConnection(_feedback);
    std::lock_guard lock(_mutex);
    closeCommandLocked();
    std::lock_guard handover(_handoverMutex);
    // Descriptors handed over but not yet adopted have no other owner left.
    for (int fd : _handedEventFds)
        ::close(fd);
    _handedEventFds.clear();
}

// Called while the command connection is up, it replaces both connections. That counts as a loss,
// so openLocked() also queues the drive-removed hook.
int KVInfoConnection::OpenServerConnection()
{
    bool commandFailed = false;
    int result = 0;
    {
        std::lock_guard lock(_mutex);
        closeCommandLocked();
        result = openLocked(Clock::now() + _bounds.exchange, &commandFailed);
    }
    // Made on the owner's thread, so the listener is registered at once.
    if (result == 0 && QThread::currentThread() == _context->thread())
        adoptEventConnection();
    // openLocked() gives a bare errno for either connection, and the flag tells them apart:
    // ECONNREFUSED (111) becomes -1 for the command connection and stays 111 for the event one.
    return result == 0 ? 0 : (commandFailed ? -1 : result);
}

// Tells only that the descriptor has not been closed here; a service that went away shows up at
// the next exchange.
bool KVInfoConnection::connected() const
{
    std::lock_guard lock(_mutex);
    return _connection >= 0;
}

// A full backlog (EAGAIN) means a busy service, not a gone one: tried again until the deadline.
static int connectToServiceBefore(const QString &path, Clock::time_point deadline, int *error)
{
    // Tries at least once, even past the deadline. Each try uses a new socket, and an error other
    // than EAGAIN is returned at once.
    for (;;) {
        const int fd = connectToService(path, error);
        if (fd >= 0 || *error != EAGAIN || Clock::now() >= deadline)
            return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Works on local descriptors and stores them only after the subscription is written, so a failure
// leaves _connection at -1 and the next exchange starts afresh. Both connects and the subscription
// share one deadline. The caller has closed the old command connection, whose descriptor would
// otherwise be overwritten and leak.
int KVInfoConnection::openLocked(Clock::time_point deadline, bool *commandFailed)
{
    const QString path = hvdm::serviceSocketPath();
    int error = 0;
    const int command = connectToServiceBefore(path, deadline, &error);
    if (command < 0) {
        *commandFailed = true;
        KLOG_ERROR(QStringLiteral("Could not connect to socket errno = %1").arg(error));
        return error;
    }
    const int event = connectToServiceBefore(path, deadline, &error);
    if (event < 0) {
        KLOG_ERROR(QStringLiteral("Could not connect to socket errno = %1").arg(error));
        ::close(command);
        return error;
    }
    // The subscription: the service makes this connection its event client and does not answer.
    QByteArray info(28, '\0');
    hvdm::InitPacketHeader(info.data(), hvdm::packet::INFO, 28, 0, 0, true);
    error = hvdm::UnixWriteBefore(event, info.constData(), std::size_t(info.size()), deadline);
    if (error != 0) {
        KLOG_ERROR(QStringLiteral("Could not subscribe to the drive service: %1").arg(errorText(error)));
        ::close(event);
        ::close(command);
        return error;
    }
    _connection = command;
    {
        // Taken inside _mutex, as in the destructor; keep that order. Being a lock of its own, it
        // lets the owner's thread adopt a descriptor without waiting for a whole exchange.
        std::lock_guard handover(_handoverMutex);
        _handedEventFds.push_back(event);
    }
    _context->post([this] { adoptEventConnection(); });
    // The first opening runs no hook. Later ones post it, because _mutex is held here and a hook
    // that made an exchange would deadlock if called directly.
    if (_everOpened && _lost)
        _context->post([this] { runDriveRemovedHook(); });
    _everOpened = true;
    _lost = false;
    return 0;
}

void KVInfoConnection::closeCommandLocked()
{
    // With nothing open _lost stays as it was, so a repeated close, or one before the first
    // opening, does not count as a loss.
    if (_connection < 0)
        return;
    ::close(_connection);
    _connection = -1;
    _lost = true;
}

// A failed request is returned to the caller and not sent again, since the service may already
// have acted on it. The error entries of a failure are filled in after the lock is released.
int KVInfoConnection::exchange(const QByteArray &request, std::uint32_t replyType, std::uint32_t replySize,
                               QByteArray *reply, ReplySize rule, QVariantMap *error)
{
    if (std::uint32_t(request.size()) < hvdm::kPacketHeaderSize || replySize < hvdm::kPacketHeaderSize) {
        setExchangeFailure(error, EINVAL);
        return EINVAL;
    }
    const hvdm::PacketHeader header = hvdm::PacketHeader::read(request.constData());
    const int result = [&] {
        std::lock_guard lock(_mutex);
        // The time starts once the lock is held, so waiting for another thread's exchange costs
        // nothing. Reopening, writing and both reads share it: a reopening of 5 s leaves 10 s of
        // the default 15.
        const Clock::time_point deadline = Clock::now() + boundIn(_bounds, header.type);
        // Read and cleared in one step before any reopening, so a loss of the new event stream is
        // kept for the next exchange. If the reopening fails, _connection is -1 and the next
        // exchange tries again anyway.
        const bool eventLost = _feedbackLost.exchange(false);
        if (_connection >= 0 && (eventLost || staleConnection(_connection)))
            closeCommandLocked();
        if (_connection < 0) {
            bool commandFailed = false;
            if (const int opened = openLocked(deadline, &commandFailed))
                return opened;
        }
        int failure = hvdm::UnixWriteBefore(_connection, request.constData(), std::size_t(request.size()), deadline);
        QByteArray answer;
        if (failure == 0) {
            answer.resize(hvdm::kPacketHeaderSize);
            failure = hvdm::UnixReadBefore(_connection, answer.data(), hvdm::kPacketHeaderSize, deadline);
        }
        if (failure == 0) {
            // Checked before the rest is read: a reply out of step is never taken for this one.
            const hvdm::PacketHeader head = hvdm::PacketHeader::read(answer.constData());
            // Both rules put an upper limit on the size, which also limits the resize below
            // whatever the header announces.
            const bool sizeFits = rule == ReplySize::Exactly ? head.size == replySize
                                                              : head.size >= replySize && head.size <= hvdm::kLargestPacket;
            if (head.magic != hvdm::kPacketMagic || head.type != replyType || !sizeFits) {
                KLOG_ERROR(QStringLiteral("Reply to %1 out of step: type %2, size %3")
                               .arg(hvdm::fourCharCodeText(header.type), hvdm::fourCharCodeText(head.type))
                               .arg(head.size));
                failure = EPROTO;
            } else if (head.size > hvdm::kPacketHeaderSize) {
                // The size counts the header, so only the remainder is read, behind the bytes
                // already in place.
                answer.resize(qsizetype(head.size));
                failure = hvdm::UnixReadBefore(_connection, answer.data() + hvdm::kPacketHeaderSize,
                                               head.size - hvdm::kPacketHeaderSize, deadline);
            }
        }
        if (failure != 0) {
            // Whatever is still on its way would answer the next request: the connection goes.
            KLOG_ERROR(QStringLiteral("Exchange %1 with the drive service failed: %2")
                           .arg(hvdm::fourCharCodeText(header.type), errorText(failure)));
            closeCommandLocked();
            return failure;
        }
        // Set only once the whole reply is in; after a failure *reply keeps what it held.
        if (reply)
            *reply = answer;
        if (error && answer.size() >= 28)
            setErrorEntries(error, hvdm::loadField<std::int32_t>(answer.constData(), hvdm::packet::kResultOffset));
        return 0;
    }();
    if (result != 0)
        setExchangeFailure(error, result);
    return result;
}

// A return of 0 means either no drives or a failure, which only *error tells apart. After a
// failure numDisks() keeps the last count received.
std::uint32_t KVInfoConnection::GetAttachedDiskCount(int *error)
{
    QByteArray request(28, '\0');
    hvdm::InitPacketHeader(request.data(), hvdm::packet::DSKC, 28, 0, 0, false);
    QByteArray reply;
    const int result = exchange(request, hvdm::packet::kCountReplyType, 28, &reply);
    if (error)
        *error = result;
    if (result != 0)
        return 0;
    const auto count = hvdm::loadField<std::uint32_t>(reply.constData(), 24);
    _numDisks.store(count);
    return count;
}

int KVInfoConnection::GetAttachedDiskRecords(QList<QByteArray> *records)
{
    int error = 0;
    // Capped before it is multiplied below, so that a wild count cannot overflow the size or ask
    // for a huge buffer.
    const std::uint32_t count = std::min(GetAttachedDiskCount(&error), hvdm::kMaximumDrives);
    if (error != 0)
        return error;
    // The request is as long as the reply it asks for: three drives add 3 * 852 = 2556 bytes to
    // the header.
    const std::uint32_t size = hvdm::kPacketHeaderSize + hvdm::DeviceInfoBlock::kSize * count;
    QByteArray request(qsizetype(size), '\0');
    hvdm::InitPacketHeader(request.data(), hvdm::packet::ADSK, size, 0, 0, false);
    QByteArray reply;
    // The lock is free between the two exchanges, so drives may come or go. The smallest reply
    // accepted is a bare header, which gives an empty list.
    error = exchange(request, hvdm::packet::kInfoReplyType, hvdm::kPacketHeaderSize, &reply, ReplySize::Announced);
    if (error != 0)
        return error;
    // The exchange read the whole reply, so nothing of it is left on the connection.
    const qsizetype recordBytes = reply.size() - qsizetype(hvdm::kPacketHeaderSize);
    if (recordBytes % hvdm::DeviceInfoBlock::kSize != 0)
        KLOG_ERROR(QStringLiteral("Drive listing of %1 bytes ends in a partial record of %2 bytes, dropped")
                       .arg(reply.size())
                       .arg(recordBytes % hvdm::DeviceInfoBlock::kSize));
    QList<QByteArray> taken;
    // Only whole records are taken: 2000 bytes after the header give two records (1704 bytes) and
    // leave 296 out.
    for (qsizetype offset = hvdm::kPacketHeaderSize; offset + qsizetype(hvdm::DeviceInfoBlock::kSize) <= reply.size();
         offset += hvdm::DeviceInfoBlock::kSize)
        taken.append(reply.mid(offset, hvdm::DeviceInfoBlock::kSize));
    if (records)
        *records = taken;
    return 0;
}

int KVInfoConnection::GetAttachedDiskBlocks(QList<hvdm::DeviceInfoBlock> *blocks)
{
    QList<QByteArray> records;
    if (const int error = GetAttachedDiskRecords(&records))
        return error;
    QList<hvdm::DeviceInfoBlock> decoded;
    for (const QByteArray &record : records)
        decoded.append(hvdm::DeviceInfoBlock::decode(record.constData()));
    if (blocks)
        *blocks = decoded;
    return 0;
}

// The lowest byte is the status: 0x00240502 gives status 2, sense key 5, ASC 0x24 and ASCQ 0.
// "ExchangeError" is removed because the map may still hold one from an earlier failed call.
void KVInfoConnection::setErrorEntries(QVariantMap *error, std::int32_t result)
{
    if (!error)
        return;
    const auto word = std::uint32_t(result);
    error->insert(QStringLiteral("SCSIStatus"), int(word & 0xFF));
    error->insert(QStringLiteral("SCSISenseKey"), int((word >> 8) & 0xFF));
    error->insert(QStringLiteral("SCSIASC"), int((word >> 16) & 0xFF));
    error->insert(QStringLiteral("SCSIASCQ"), int((word >> 24) & 0xFF));
    error->remove(QStringLiteral("ExchangeError"));
}

void KVInfoConnection::setExchangeFailure(QVariantMap *error, int exchangeError)
{
    if (!error)
        return;
    // All bits of -1 are set, so each byte reads 0xFF. "ExchangeError" has to be inserted
    // afterwards, since this call removes it.
    setErrorEntries(error, -1);
    error->insert(QStringLiteral("ExchangeError"), exchangeError);
}

// An empty function turns the hook off. A run that has already copied the old hook still finishes
// with it.
void KVInfoConnection::setDriveRemovedHook(std::function<void()> hook)
{
    std::lock_guard lock(_hookMutex);
    _driveRemovedHook = std::move(hook);
}

// Waits for an exchange under way, which keeps the deadline it began with; the new bounds apply
// from the next one.
void KVInfoConnection::setBounds(const Bounds &bounds)
{
    std::lock_guard lock(_mutex);
    _bounds = bounds;
}

KVInfoConnection::Bounds KVInfoConnection::bounds() const
{
    std::lock_guard lock(_mutex);
    return _bounds;
}

std::chrono::milliseconds KVInfoConnection::boundOf(std::uint32_t requestType) const
{
    std::lock_guard lock(_mutex);
    return boundIn(_bounds, requestType);
}

void KVInfoConnection::adoptEventConnection()
{
    int fd = -1;
    {
        std::lock_guard handover(_handoverMutex);
        // Empty when OpenServerConnection() has already adopted the descriptor directly and the
        // task posted by openLocked() comes second.
        if (_handedEventFds.empty())
            return;
        // The last one belongs to the latest opening; the older ones were replaced before this
        // thread got to them.
        fd = _handedEventFds.back();
        _handedEventFds.pop_back();
        for (int older : _handedEventFds)
            ::close(older);
        _handedEventFds.clear();
    }
    // Closes the old stream before its descriptor is overwritten, and drops any partial packet
    // with it.
    ShutDownConnection(_feedback);
    _feedback.fd = fd;
    RegisterListener(_feedback);
}

void KVInfoConnection::RegisterListener(ConnectionState &state)
{
    state.framer = hvdm::PacketFramer(1024);
    state.notifier = std::make_unique<QSocketNotifier>(qintptr(state.fd), QSocketNotifier::Read);
    // With _context as the receiver, the slot runs on the owner's thread and is disconnected when
    // the context is destroyed.
    QObject::connect(state.notifier.get(), &QSocketNotifier::activated, _context.get(), [this] { ConnectionHasData(); });
}

// Reads until the socket is empty and handles each complete packet as it comes; one read may bring
// several, or a part that stays in the framer. A hook run on the way may replace _feedback, hence
// the repeated comparison with fd.
void KVInfoConnection::ConnectionHasData()
{
    const int fd = _feedback.fd;
    char buffer[1024];
    while (_feedback.fd == fd && fd >= 0) {
        const std::size_t room = std::min(_feedback.framer.room(), sizeof buffer);
        const ssize_t got = ::read(fd, buffer, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            // The end of the stream (or a reset): the service went away. Reopened at the next exchange.
            ReceivedInfo(nullptr);
            ShutDownConnection(_feedback);
            // Only flagged: closing the command connection needs _mutex, and an exchange on
            // another thread could hold up this thread for its whole bound.
            _feedbackLost.store(true);
            return;
        }
        _feedback.framer.append(buffer, std::size_t(got));
        for (;;) {
            QByteArray packet;
            const hvdm::PacketFramer::Next next = _feedback.framer.next(&packet);
            if (next == hvdm::PacketFramer::Next::NeedMore)
                break;
            if (next != hvdm::PacketFramer::Next::Packet) {
                KLOG_ERROR(QStringLiteral("Bad packet from the drive service; its events are no longer heard"));
                // Unlike the end of the stream, this leaves _feedbackLost unset, so a bad frame
                // does not by itself cause a reopening.
                ShutDownConnection(_feedback);
                return;
            }
            if (!ReceivedInfo(&packet)) {
                ShutDownConnection(_feedback);
                return;
            }
            // The hook may have reopened the connections on this thread; the framer then belongs
            // to another stream.
            if (_feedback.fd != fd)
                return;
        }
    }
}

// A null packet stands for the end of the stream. "DNEW" and "UDSK" are known types and pass
// without a log line.
bool KVInfoConnection::ReceivedInfo(const QByteArray *packet)
{
    if (!packet)
        return true;
    const std::uint32_t type = hvdm::PacketHeader::read(packet->constData()).type;
    if (type == hvdm::packet::DRMV)
        runDriveRemovedHook();
    else if (type == hvdm::packet::STAT)
        KLOG_INFO(QStringLiteral("Status Information callback triggered."));
    else if (type == hvdm::fourCharCode("UDST"))
        KLOG_INFO(QStringLiteral("Disk Status callback triggered."));
    else if (type != hvdm::packet::DNEW && type != hvdm::packet::UDSK)
        std::fputs("unrecognized packet Type", stderr);
    return true;
}

void KVInfoConnection::ShutDownConnection(ConnectionState &state)
{
    // The notifier goes before its descriptor is closed, so that it does not watch a number the
    // system may give to another file.
    state.notifier.reset();
    if (state.fd >= 0)
        ::close(state.fd);
    state.fd = -1;
    state.framer = hvdm::PacketFramer(1024);
}

// The hook is copied under the lock and called outside it, so it may itself call
// setDriveRemovedHook().
void KVInfoConnection::runDriveRemovedHook()
{
    std::function<void()> hook;
    {
        std::lock_guard lock(_hookMutex);
        hook = _driveRemovedHook;
    }
    if (hook)
        hook();
}
