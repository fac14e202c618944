#include "drive-service/server/tests/ServerTestSupport.h"

#include "testsupport/CoreApplication.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hvdm::test {

QByteArray request(std::uint32_t type, std::uint32_t size, const QByteArray &name, std::uint32_t id)
{
    QByteArray packet(int(size), '\0');
    PacketHeader header;
    header.type = type;
    header.size = size;
    header.id = id;
    header.write(packet.data());
    if (size >= packet::kNameRequestSize)
        std::memcpy(packet.data() + packet::kNameOffset, name.constData(), std::min<std::size_t>(std::size_t(name.size()), 256));
    return packet;
}

namespace {

int connectTo(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TestClient::TestClient(const QString &socketPath)
    : _fd(connectTo(socketPath))
{
    if (_fd >= 0)
        ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) | O_NONBLOCK);
}

TestClient::~TestClient() { close(); }

void TestClient::close()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}

void TestClient::send(const QByteArray &bytes)
{
    qsizetype done = 0;
    testsupport::spinUntil(
        [&] {
            const ssize_t n = ::send(_fd, bytes.constData() + done, std::size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n > 0)
                done += n;
            else if (n < 0 && errno != EAGAIN)
                return true;
            return done == bytes.size();
        },
        10000);
    EXPECT_EQ(done, bytes.size()) << "the server did not take the bytes";
}

void TestClient::pull()
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            _received.append(buffer, n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            _closed = true;
        return;
    }
}

QByteArray TestClient::receive(int size, int timeoutMs)
{
    testsupport::spinUntil(
        [&] {
            pull();
            return _received.size() >= size || _closed;
        },
        timeoutMs);
    if (_received.size() < size)
        return {};
    const QByteArray answer = _received.left(size);
    _received.remove(0, size);
    return answer;
}

bool TestClient::waitForClose(int timeoutMs)
{
    return testsupport::spinUntil(
        [&] {
            pull();
            return _closed;
        },
        timeoutMs);
}

QByteArray TestClient::drain(int waitMs)
{
    testsupport::spinUntil(
        [&] {
            pull();
            return false;
        },
        waitMs);
    pull();
    const QByteArray answer = _received;
    _received.clear();
    return answer;
}

ForeignPeer::ForeignPeer(const QString &socketPath, uid_t uid, const QList<gid_t> &groups, const QByteArray &bytes,
                         int replySize)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    const QByteArray path = QFile::encodeName(socketPath);
    std::vector<gid_t> groupList(groups.begin(), groups.end());
    const gid_t primary = groups.isEmpty() ? gid_t(uid) : groups.first();
    _pid = ::fork();
    if (_pid == 0) {
        // Only calls that are safe after fork from here.
        ::close(pipeEnds[0]);
        if (::setgroups(groupList.size(), groupList.data()) != 0 || ::setgid(primary) != 0 || ::setuid(uid) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ::_exit(11);
        timeval timeout {10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // A server that turned the peer away may have closed before the bytes went: nothing comes back.
        if (::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size())
            ::_exit(0);
        char buffer[4096];
        int got = 0;
        while (got < replySize) {
            const ssize_t n = ::recv(fd, buffer, std::min<std::size_t>(sizeof buffer, std::size_t(replySize - got)), 0);
            if (n <= 0)
                break;
            if (::write(pipeEnds[1], buffer, std::size_t(n)) != n)
                ::_exit(13);
            got += int(n);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    _pipe = pipeEnds[0];
}

ForeignPeer::~ForeignPeer()
{
    if (_pid > 0) {
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
    if (_pipe >= 0)
        ::close(_pipe);
}

QByteArray ForeignPeer::finish(int timeoutMs)
{
    int status = -1;
    const bool ended = testsupport::spinUntil([&] { return ::waitpid(_pid, &status, WNOHANG) == _pid; }, timeoutMs);
    EXPECT_TRUE(ended) << "the peer process did not end";
    if (ended)
        _pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer status " << status;
    QByteArray answer;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(_pipe, buffer, sizeof buffer)) > 0)
        answer.append(buffer, n);
    return answer;
}

SharedSocketFolder::SharedSocketFolder()
{
    char pattern[] = "/tmp/hvdm-XXXXXX";
    _root = QString::fromLatin1(::mkdtemp(pattern));
    ::chmod(pattern, 0755);
    const QByteArray shared = QFile::encodeName(_root + QStringLiteral("/tmp"));
    ::mkdir(shared.constData(), 0700);
    ::chmod(shared.constData(), 01777);
}

SharedSocketFolder::~SharedSocketFolder() { QDir(_root).removeRecursively(); }

} // namespace hvdm::test
