/*
 * Runs the service's socket on the event loop: notifiers wake it to accept, read and write. Bytes
 * read go into a connection's framer, processPackets takes whole packets out one by one,
 * PerformAction answers them through the request handler, and QueueData and SendPendingData write
 * the replies. Connections are known by serial number, and since a failed write destroys its
 * connection, code looks the serial up again after a call that may have written. A destructive
 * request can pause its connection until the authority answers; the answer then restarts
 * processPackets.
 */
#include "drive-service/server/HVDevSvcServer.h"

#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"
#include "drive-service/common/Pushes.h"
#include "drive-service/server/DriveAuthority.h"
#include "drive-service/server/HVRequestHandler.h"
#include "drive-service/server/SafeBindSocket.h"

#include "platform/core/Clock.h"
#include "platform/core/Logger.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace hvdm {

namespace {
constexpr std::size_t kReadChunk = 16 * 1024;
} // namespace

HVDevSvcServer::HVDevSvcServer(HVDeviceManager &devices, PeerPolicy policy, DriveAuthority &authority, QObject *parent)
    : HVDevSvcServer(devices, std::move(policy), authority, platform::systemClock(), parent)
{
}

HVDevSvcServer::HVDevSvcServer(HVDeviceManager &devices, PeerPolicy policy, DriveAuthority &authority,
                               const platform::Clock &clock, QObject *parent)
    : QObject(parent),
      _policy(std::move(policy)),
      _authority(authority),
      _handler(std::make_unique<HVRequestHandler>(devices)),
      _clock(clock),
      _refusals(clock),
      _refusalTimer(new QTimer(this))
{
    _refusalTimer->setSingleShot(true);
    connect(_refusalTimer, &QTimer::timeout, this, [this] { flushRefusals(); });
}

HVDevSvcServer::~HVDevSvcServer()
{
    TerminateClients();
    if (_listening >= 0)
        ::close(_listening);
}

// On failure _listening stays -1, which tells the destructor there is nothing to close.
bool HVDevSvcServer::StartServer(const QString &path)
{
    const int descriptor = ListenOnSafeSocket(path, ::geteuid(), QStringLiteral("No socket"));
    if (descriptor < 0)
        return false;
    _listening = descriptor;
    _listener = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(_listener, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
    KLOG_INFO(QStringLiteral("Listening on %1").arg(path));
    return true;
}

void HVDevSvcServer::acceptConnections()
{
    for (;;) {
        // SOCK_NONBLOCK is what makes the read and write loops end with EAGAIN instead of stalling
        // the main thread.
        const int descriptor = ::accept4(_listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR)
                continue;
            return; // EAGAIN, or a connection that went before it was taken
        }
        CreateClient(descriptor);
    }
}

void HVDevSvcServer::CreateClient(int descriptor)
{
    // The peer is judged before any state exists for it, and one whose identity cannot be read is
    // refused too.
    const std::optional<PeerIdentity> peer = PeerIdentity::ofSocket(descriptor);
    if (!peer || !_policy.admits(*peer)) {
        ::close(descriptor);
        logRefusal(peer);
        return;
    }
    KLOG_DEBUG(QStringLiteral("Connection of process %1 (uid %2) accepted").arg(peer->pid).arg(peer->uid));
    auto state = std::make_unique<ClientState>();
    // Serials only count up, while the kernel reuses descriptor numbers, so a late answer cannot
    // reach a newer connection by mistake. They start at 1, which leaves 0 to mean "no push
    // connection".
    state->serial = _nextSerial++;
    state->descriptor = descriptor;
    state->peer = *peer;
    const quint64 serial = state->serial;
    state->reader = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    state->writer = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    // A socket with room in its buffer is always writable, so an enabled writer would fire without
    // end. SendPendingData turns it on only while the socket is full.
    state->writer->setEnabled(false);
    connect(state->reader, &QSocketNotifier::activated, this, [this, serial] { readFromClient(serial); });
    connect(state->writer, &QSocketNotifier::activated, this, [this, serial] { SendPendingData(serial); });
    _clients.emplace(serial, std::move(state));
}

void HVDevSvcServer::logRefusal(const std::optional<PeerIdentity> &peer)
{
    const QStringList lines = peer ? _refusals.refused(peer->uid, peer->pid) : _refusals.refused(std::nullopt, 0);
    for (const QString &line : lines)
        KLOG_WARN(line);
    // A timer already running is left alone; flushRefusals sets the next one when it fires.
    if (!_refusalTimer->isActive())
        armRefusalTimer();
}

void HVDevSvcServer::flushRefusals()
{
    for (const QString &line : _refusals.flush())
        KLOG_WARN(line);
    armRefusalTimer();
}

void HVDevSvcServer::armRefusalTimer()
{
    // Only while a count waits for its minute's end: a service nobody is refused never wakes for it.
    if (const auto due = _refusals.nextFlush()) {
        // Rounded up so the timer does not fire before the count is due: 0.4 ms left becomes 1 ms,
        // not 0. A time already past becomes 0 and fires on the next turn of the event loop.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - _clock.monotonicNow());
        _refusalTimer->start(std::max(wait, std::chrono::milliseconds(0)));
    }
}

// Null when the connection is gone, which callers must expect after anything that may have written
// to it.
ClientState *HVDevSvcServer::client(quint64 serial) const
{
    const auto it = _clients.find(serial);
    return it == _clients.end() || it->second->magic != ClientState::kMagic ? nullptr : it->second.get();
}

// Does nothing for a serial already gone. The notifiers are switched off before the descriptor is
// closed, since the next accepted connection may get the same number. Once this returns, pointers
// and references to the state are dangling.
void HVDevSvcServer::DestroyClient(quint64 serial)
{
    const auto it = _clients.find(serial);
    if (it == _clients.end())
        return;
    ClientState &state = *it->second;
    // The notifiers may be the very senders whose signal runs now: they go once it returns.
    state.reader->setEnabled(false);
    state.writer->setEnabled(false);
    state.reader->deleteLater();
    state.writer->deleteLater();
    ::close(state.descriptor);
    state.magic = 0;
    // Pushes are then dropped until another connection sends INFO.
    if (_pushConnection == serial)
        _pushConnection = 0;
    _clients.erase(it);
}

void HVDevSvcServer::TerminateClients()
{
    // Takes the first entry afresh each time, because DestroyClient erases it from the map.
    while (!_clients.empty())
        DestroyClient(_clients.begin()->first);
}

void HVDevSvcServer::readFromClient(quint64 serial)
{
    ClientState *state = client(serial);
    if (!state)
        return;
    char buffer[kReadChunk];
    // Never reads more than the framer can hold: with 5000 bytes of room, recv is asked for 5000,
    // not 16384. What does not fit stays in the socket, and the reader fires again for it once
    // processPackets has made room.
    while (state->framer.room() > 0) {
        const ssize_t n = ::recv(state->descriptor, buffer, std::min(sizeof buffer, state->framer.room()), 0);
        if (n > 0) {
            state->framer.append(buffer, std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The peer closed (or the connection broke): serve what it sent, then let it go.
        state->closing = true;
        break;
    }
    processPackets(serial);
}

void HVDevSvcServer::processPackets(quint64 serial)
{
    // The client is looked up again on each pass because the packet just handled may have ended
    // the connection. The loop also stops when that packet began to wait for the authority; later
    // packets stay in the framer until the answer calls this again.
    for (ClientState *state = client(serial); state && !state->waitingForAuthority; state = client(serial)) {
        QByteArray packet;
        const PacketFramer::Next next = state->framer.next(&packet);
        if (next == PacketFramer::Next::NeedMore) {
            if (state->closing) {
                // Only a connection that sent LSTN with both arguments non-zero leaves the flag
                // alone when it closes. One that sent 7 and 0, or no LSTN, clears it.
                if (!(state->listener && state->listenArgument1 != 0 && state->listenArgument2 != 0))
                    _clientPresent = false;
                DestroyClient(serial);
                return;
            }
            updateReader(*state);
            return;
        }
        if (next != PacketFramer::Next::Packet) {
            KLOG_WARN(QStringLiteral("Connection of process %1 closed: %2")
                          .arg(state->peer.pid)
                          .arg(next == PacketFramer::Next::BadMagic ? QStringLiteral("a packet without its magic word")
                                                                    : QStringLiteral("a packet of an impossible size")));
            DestroyClient(serial);
            return;
        }
        PerformAction(serial, packet);
    }
    // Reached when the connection is gone or waits for the authority; the reader is then off for
    // the latter.
    if (ClientState *state = client(serial))
        updateReader(*state);
}

void HVDevSvcServer::updateReader(ClientState &state)
{
    // A closed socket counts as readable for ever, so its reader would spin the event loop. While
    // the authority is asked, or the framer is full, unread bytes stay in the kernel and hold the
    // peer back.
    state.reader->setEnabled(!state.closing && !state.waitingForAuthority && state.framer.room() > 0);
}

// The connection must exist, as the lookup is not checked; processPackets has just made sure of
// it.
void HVDevSvcServer::PerformAction(quint64 serial, const QByteArray &packet)
{
    ClientState &state = *client(serial);
    const PacketHeader header = PacketHeader::read(packet.constData());
    switch (header.type) {
    case packet::LSTN:
        state.listenArgument1 = header.argument1;
        state.listenArgument2 = header.argument2;
        state.listener = true;
        return;
    case packet::INFO:
        // The latest INFO wins: pushes move here from the connection that had them.
        _pushConnection = serial;
        return;
    case packet::DSKC: {
        // The count is kept for the whole server, not for each connection. With 3 drives it
        // becomes 3, and the next ADSK reply has 3 blocks even if a fourth drive has appeared
        // since.
        const QByteArray reply = _handler->PerformAction(packet, _lastDriveCount);
        // The count the client was told sizes its next ADSK.
        _lastDriveCount = std::min(loadField<std::uint32_t>(reply.constData(), 24), kMaximumDrives);
        _clientPresent = true;
        QueueData(serial, reply);
        return;
    }
    case packet::ADSK:
    case packet::ODSK:
        QueueData(serial, _handler->PerformAction(packet, _lastDriveCount));
        return;
    default:
        break;
    }
    // Tested before the id check below, because an erase may carry a main node id in the header.
    if (packet::isEraseRequest(header.type)) {
        runDestructive(serial, packet);
        return;
    }
    if (!packet::isDriveRequest(header.type) || header.id != 0)
        return; // unknown types and drive requests with an id get no answer
    if (header.type == packet::ERSK) {
        runDestructive(serial, packet);
        return;
    }
    // An empty reply means the handler knows no layout for the type, and nothing is sent.
    const QByteArray reply = _handler->PerformAction(packet, _lastDriveCount);
    if (!reply.isEmpty())
        QueueData(serial, reply);
}

void HVDevSvcServer::runDestructive(quint64 serial, const QByteArray &packet)
{
    ClientState &state = *client(serial);
    // Root and the service's user skip the authority, so their requests work without polkit.
    if (_policy.isPrivileged(state.peer)) {
        finishDestructive(serial, packet, true);
        return;
    }
    const std::uint32_t type = PacketHeader::read(packet.constData()).type;
    // Set before asking, because the authority may answer before checkAuthorization returns. The
    // callback then clears the flag and may even destroy the connection, so state must not be
    // touched after that call.
    state.waitingForAuthority = true;
    updateReader(state);
    _authority.checkAuthorization(state.peer, type == packet::ERSK ? resetDataKeyAction() : eraseDriveAction(),
                                  [this, serial, packet](bool authorized) {
                                      ClientState *waiting = client(serial);
                                      if (!waiting)
                                          return; // the connection went meanwhile
                                      // Cleared first, since processPackets handles nothing while
                                      // it is set. The call to it below serves the requests that
                                      // queued up behind this one.
                                      waiting->waitingForAuthority = false;
                                      finishDestructive(serial, packet, authorized);
                                      processPackets(serial);
                                  });
}

// The two kinds report differently: ERSK gets a reply on its own connection, while a refused erase
// is told through the push connection and goes unheard if no client has sent INFO.
void HVDevSvcServer::finishDestructive(quint64 serial, const QByteArray &packet, bool authorized)
{
    const PacketHeader header = PacketHeader::read(packet.constData());
    if (header.type == packet::ERSK) {
        QueueData(serial, authorized ? _handler->PerformAction(packet, _lastDriveCount)
                                     : HVRequestHandler::refusedReply(packet));
        return;
    }
    if (!authorized) {
        sendPush(push::status(packet::kEraseEndState, packet::kEraseRefusedValue));
        return;
    }
    QByteArray name;
    // With a node id the name stays empty. Without one the name must be readable; if it is not,
    // nothing is started.
    if (header.id == 0) {
        const std::optional<QByteArray> named = HVRequestHandler::requestName(packet);
        if (!named)
            return;
        name = *named;
    }
    if (_eraseStarter)
        _eraseStarter(header.type, header.id, name);
    else
        KLOG_WARN(QStringLiteral("Erase of %1 requested; erasing is not available").arg(QString::fromUtf8(name)));
}

void HVDevSvcServer::sendPush(const QByteArray &packet)
{
    if (_pushConnection != 0)
        QueueData(_pushConnection, packet);
}

void HVDevSvcServer::QueueData(quint64 serial, const QByteArray &packet)
{
    ClientState *state = client(serial);
    if (!state)
        return;
    // Older packets are tried first, which keeps the order and may free places in the queue. A
    // non-zero result means the connection was destroyed.
    if (!state->pending.empty() && SendPendingData(serial) != 0)
        return;
    state = client(serial);
    if (!state)
        return;
    // With 50 waiting and the socket taking 2, the new packet still finds a place. If the queue is
    // full, the new packet is the one dropped: the oldest may be half written, and cutting it
    // short would break the stream.
    if (state->pending.size() >= kMaximumQueuedPackets) {
        KLOG_DEBUG(QStringLiteral("Connection of process %1 reads nothing: a packet dropped").arg(state->peer.pid));
        return;
    }
    state->pending.push_back(packet);
    SendPendingData(serial);
}

// Returns 0 when the queue is empty, the socket is full or the connection is gone, and the error
// number when it had to destroy the connection.
int HVDevSvcServer::SendPendingData(quint64 serial)
{
    ClientState *state = client(serial);
    if (!state)
        return 0;
    while (!state->pending.empty()) {
        const QByteArray &front = state->pending.front();
        // Resumes inside a packet: if 200 of 540 bytes went out, the next send starts at byte 200
        // with 340 to go. MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal
        // that would end the service.
        const ssize_t n = ::send(state->descriptor, front.constData() + state->written,
                                 std::size_t(front.size() - state->written), MSG_NOSIGNAL);
        if (n > 0) {
            state->written += n;
            if (state->written == front.size()) {
                state->pending.pop_front();
                state->written = 0;
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The writer calls back here when there is room again.
            state->writer->setEnabled(true);
            return 0;
        }
        // A send that returns 0 sets no errno, so it is reported as EIO.
        const int error = n < 0 ? errno : EIO;
        DestroyClient(serial);
        return error;
    }
    state->writer->setEnabled(false);
    return 0;
}

} // namespace hvdm
