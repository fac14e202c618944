#pragma once

#include "drive-service/common/ByteFields.h"
#include "drive-service/common/PacketTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// Packets and peers for the socket server's tests.
namespace hvdm::test {

// A request of the type and size whose name field holds name; the rest zero.
QByteArray request(std::uint32_t type, std::uint32_t size, const QByteArray &name = {}, std::uint32_t id = 0);

// A connection to the server from the test's own thread, never blocking: what arrives is taken
// while the main loop runs.
class TestClient {
public:
    explicit TestClient(const QString &socketPath);
    ~TestClient();
    TestClient(const TestClient &) = delete;
    TestClient &operator=(const TestClient &) = delete;

    bool connected() const { return _fd >= 0; }
    void send(const QByteArray &bytes);
    // Runs the main loop until size bytes arrived (answered and removed) or the wait ends (what
    // arrived stays; empty answer).
    QByteArray receive(int size, int timeoutMs = 5000);
    // Runs the main loop until the server closed the connection.
    bool waitForClose(int timeoutMs = 5000);
    // Whatever arrived within the wait.
    QByteArray drain(int waitMs);
    void close();

private:
    void pull();
    int _fd = -1;
    QByteArray _received;
    bool _closed = false;
};

// A process of another user that connects, sends bytes, and reports what it got back: run in a
// child made with fork, as uid with the given groups. Use finish() while the main loop serves it.
class ForeignPeer {
public:
    ForeignPeer(const QString &socketPath, uid_t uid, const QList<gid_t> &groups, const QByteArray &bytes, int replySize);
    ~ForeignPeer();
    // Runs the main loop until the child ended; the bytes it read (possibly fewer than asked when
    // the server closed the connection).
    QByteArray finish(int timeoutMs = 10000);

private:
    pid_t _pid = -1;
    int _pipe = -1;
};

// A folder every user may reach for the socket: "<folder>/tmp" is sticky and world-writable,
// as /var/tmp is. Removed at destruction.
class SharedSocketFolder {
public:
    SharedSocketFolder();
    ~SharedSocketFolder();
    QString socketPath() const { return _root + QStringLiteral("/tmp/com.HV.HVDMService/Socket"); }
    QString root() const { return _root; }

private:
    QString _root;
};

} // namespace hvdm::test
