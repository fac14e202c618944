/*
 * Runs a small single-threaded socket server for tests: one poll loop accepts connections, frames
 * their bytes into packets and answers them. The test's thread never touches a connection itself;
 * it leaves its wishes (bytes to push, a close, a stop) under the mutex and wakes the loop through
 * an eventfd. Counters and flags travel back as atomics, the recorded requests under the mutex.
 * The constructor starts the thread once the socket listens, and the destructor stops and joins it
 * before closing the descriptors it polls.
 */
#include "app/drives/client/tests/FakeDriveService.h"

#include "drive-service/common/PacketFramer.h"
#include "drive-service/common/PacketTypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

// One accepted connection. Each has its own framer, so that partial packets of different
// connections do not mix. Nothing closes fd on destruction; run() does that through drop().
struct Peer {
    int fd = -1;
    hvdm::PacketFramer framer;
    bool events = false;
};

// send() may take just part of the bytes, so it is repeated from where it stopped. MSG_NOSIGNAL
// turns a vanished client into an error return, where SIGPIPE would end the whole test program. On
// an error the rest is dropped silently.
void sendAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.constData() + done, std::size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return;
        done += sent;
    }
}

} // namespace

// On failure _listener stays -1 and no thread is started, so the test has to check listening()
// first.
FakeDriveService::FakeDriveService(const QString &socketPath, std::optional<uid_t> listenUid)
    : _path(socketPath)
{
    const QString folder = QFileInfo(socketPath).path();
    // The mode mkpath() gives depends on the umask, hence the explicit chmod. A socket file left
    // at the path would make bind() fail, so it is removed first.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    ::unlink(QFile::encodeName(socketPath).constData());
    _wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(socketPath);
    // The copy stops one byte short of the field, and the zeroed address supplies the closing
    // zero.
    std::memcpy(address.sun_path, name.constData(), std::min(std::size_t(name.size()), sizeof address.sun_path - 1));
    bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    // The peer credentials of a listening socket are those of its listen() call. The raw system
    // call changes the effective user of this thread only (the C library's wrapper would change
    // every thread's).
    if (ok && listenUid)
        ok = ::syscall(SYS_setresuid, -1, *listenUid, -1) == 0;
    ok = ok && ::listen(fd, 8) == 0;
    // Goes back to user 0 whether or not listen() succeeded. Real and saved user were left alone,
    // which is what permits the return; listenUid therefore needs a test that runs as root.
    if (listenUid)
        ::syscall(SYS_setresuid, -1, 0, -1);
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // Set before the thread starts, because run() reads it without a lock.
    _listener = fd;
    _thread = std::thread([this] { run(); });
}

FakeDriveService::~FakeDriveService()
{
    {
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    // The loop may be asleep in poll() with no timeout, so without this wake the join below could
    // wait forever.
    wake();
    if (_thread.joinable())
        _thread.join();
    if (_listener >= 0)
        ::close(_listener);
    if (_wake >= 0)
        ::close(_wake);
}

void FakeDriveService::setAnswer(Answer answer)
{
    std::lock_guard lock(_mutex);
    _answer = std::move(answer);
}

// True means queued, not written: the service's thread does the writing, and drops the bytes if
// the event client has gone by then.
bool FakeDriveService::push(const QByteArray &bytes)
{
    if (!_hasEventClient.load())
        return false;
    {
        std::lock_guard lock(_mutex);
        _pushes.append(bytes);
    }
    wake();
    return true;
}

void FakeDriveService::closeConnections()
{
    {
        std::lock_guard lock(_mutex);
        _closeAll = true;
    }
    wake();
}

QList<QByteArray> FakeDriveService::requests() const
{
    std::lock_guard lock(_mutex);
    return _requests;
}

int FakeDriveService::requestCount(std::uint32_t type) const
{
    std::lock_guard lock(_mutex);
    int count = 0;
    for (const QByteArray &request : std::as_const(_requests))
        count += hvdm::PacketHeader::read(request.constData()).type == type ? 1 : 0;
    return count;
}

// The wake makes a sleeping loop build its poll entries anew; until then it would keep watching
// the listener as before.
void FakeDriveService::holdAccepts(bool held)
{
    _acceptsHeld.store(held);
    wake();
}

// Several wakes before the loop reads the eventfd merge into one turn. That does no harm, since
// what is to be done lies in the shared members and not in the wake.
void FakeDriveService::wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(_wake, &one, sizeof one);
}

void FakeDriveService::run()
{
    std::vector<std::unique_ptr<Peer>> peers;
    Peer *eventClient = nullptr;
    // The event client is forgotten before its Peer is freed, so that no push goes through a
    // dangling pointer.
    auto drop = [&](std::size_t index) {
        if (peers[index].get() == eventClient) {
            eventClient = nullptr;
            _hasEventClient.store(false);
        }
        ::close(peers[index]->fd);
        peers.erase(peers.begin() + std::ptrdiff_t(index));
    };
    for (;;) {
        // Rebuilt each turn: entry 0 is the eventfd, entry 1 the listener, and peer i has entry i
        // + 2. A held listener is polled for no events.
        std::vector<pollfd> entries{{_wake, POLLIN, 0}, {_listener, short(_acceptsHeld.load() ? 0 : POLLIN), 0}};
        for (const auto &peer : peers)
            entries.push_back({peer->fd, POLLIN, 0});
        if (::poll(entries.data(), nfds_t(entries.size()), -1) < 0 && errno != EINTR)
            return;
        if (entries[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(_wake, &count, sizeof count);
            QList<QByteArray> pushes;
            bool closeAll = false;
            {
                std::lock_guard lock(_mutex);
                if (_stop)
                    break;
                pushes.swap(_pushes);
                closeAll = std::exchange(_closeAll, false);
            }
            // Pushes go out before a close requested in the same turn, so push() followed by
            // closeConnections() still delivers its bytes.
            for (const QByteArray &bytes : pushes)
                if (eventClient)
                    sendAll(eventClient->fd, bytes);
            if (closeAll) {
                while (!peers.empty())
                    drop(0);
                continue; // the entries polled this turn are gone
            }
        }
        if (entries[1].revents & POLLIN) {
            const int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                auto peer = std::make_unique<Peer>();
                peer->fd = fd;
                peers.push_back(std::move(peer));
                ++_accepted;
            }
        }
        // The peers polled this turn are the first entries.size() - 2 (accepted ones come after).
        for (std::size_t i = entries.size() - 2; i-- > 0;) {
            // Going from the last peer to the first keeps the match between i and entry i + 2:
            // drop(i) shifts just the peers after i, which had their turn.
            if (!entries[i + 2].revents)
                continue;
            Peer &peer = *peers[i];
            char buffer[4096];
            const ssize_t got = ::read(peer.fd, buffer, std::min(sizeof buffer, peer.framer.room()));
            // End of stream and read errors both count as closed by the client. Connections
            // dropped by closeConnections() or for a broken stream do not.
            if (got <= 0) {
                if (got < 0 && errno == EINTR)
                    continue;
                ++_closedByClient;
                if (peer.events)
                    _eventClientClosed.store(true);
                drop(i);
                continue;
            }
            _bytesReceived += got;
            peer.framer.append(buffer, std::size_t(got));
            bool broken = false;
            for (;;) {
                QByteArray packet;
                const hvdm::PacketFramer::Next next = peer.framer.next(&packet);
                if (next == hvdm::PacketFramer::Next::NeedMore)
                    break;
                // Bytes that cannot be framed leave no known start for the next packet, so the
                // connection is given up.
                if (next != hvdm::PacketFramer::Next::Packet) {
                    broken = true;
                    break;
                }
                if (hvdm::PacketHeader::read(packet.constData()).type == hvdm::packet::INFO) {
                    peer.events = true;
                    // The latest subscriber replaces an earlier one. The pointer stays valid when
                    // peers grows, because each Peer is allocated on its own.
                    eventClient = &peer;
                    _hasEventClient.store(true);
                    ++_subscriptions;
                    continue;
                }
                // A request behind this one already: its sender did not wait for the answer.
                if (peer.framer.buffered() > 0)
                    _overlapped.store(true);
                Answer answer;
                {
                    // The request is recorded before it is answered, so a client that has its
                    // reply finds it in requests(). The answer function is copied and runs without
                    // the lock, so it may call members that take the mutex; while it runs, all
                    // connections wait.
                    std::lock_guard lock(_mutex);
                    _requests.append(packet);
                    answer = _answer;
                }
                const QByteArray reply = answer ? answer(packet) : QByteArray();
                if (!reply.isEmpty())
                    sendAll(peer.fd, reply);
            }
            if (broken)
                drop(i);
        }
    }
    while (!peers.empty())
        drop(0);
}
