#pragma once

#include "drive-service/common/PacketFramer.h"
#include "drive-service/server/PeerPolicy.h"
#include "drive-service/server/RefusalLog.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace platform {
class Clock;
}

namespace hvdm {

class DriveAuthority;
class HVDeviceManager;
class HVRequestHandler;

// One accepted connection.
struct ClientState {
    static constexpr std::uint32_t kMagic = 0x4856434D; // 'HVCM'
    std::uint32_t magic = kMagic;
    quint64 serial = 0;          // names the connection to answers that arrive later
    int descriptor = -1;
    PeerIdentity peer;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    PacketFramer framer;
    std::deque<QByteArray> pending; // replies and pushes waiting to be written, oldest first
    qsizetype written = 0;          // bytes of the first pending packet already written
    std::uint32_t listenArgument1 = 0;
    std::uint32_t listenArgument2 = 0;
    bool listener = false;
    bool waitingForAuthority = false; // later requests wait until polkit answered
    bool closing = false;             // the peer closed; served what it sent, then destroyed
};

// The drive service's socket server: accepts local connections from the peers the policy admits,
// frames their requests, answers each in order and writes replies without ever blocking, and
// sends pushes on the connection that asked for them (INFO). Lives on the main thread, whose
// event loop runs it; nothing of it is locked.
//
// Refused connections are logged through a RefusalLog: the first of a uid, then a count a minute
// (at its end, by a timer armed only while a count waits). Accepted ones are logged at debug level.
//
// A connection is closed on a bad magic word, a size below 24 or above the largest legal packet,
// a write error, or when its peer closes. A connection that does not read keeps at most 50
// packets waiting; later ones are dropped.
//
// Destructive requests (ERSK, the erase requests) run at once for root and the service's user;
// anyone else's wait for the authority's answer (the connection's later requests wait with them).
// A refused ERSK is answered with -1 and nothing reaches the drive; a refused erase starts nothing
// and its client hears STAT (13, packet::kEraseRefusedValue).
class HVDevSvcServer : public QObject {
public:
    static constexpr std::size_t kMaximumQueuedPackets = 50;

    // Starts an erase (or a two-drive reconfiguration when mainNodeId is not 0) of an authorised
    // request: its type, the main node id from the header, the drive name (empty with a node id).
    using EraseStarter = std::function<void(std::uint32_t type, std::uint32_t mainNodeId, const QByteArray &name)>;

    HVDevSvcServer(HVDeviceManager &devices, PeerPolicy policy, DriveAuthority &authority, QObject *parent = nullptr);
    // The same, timing the refusal log's minutes with clock.
    HVDevSvcServer(HVDeviceManager &devices, PeerPolicy policy, DriveAuthority &authority, const platform::Clock &clock,
                   QObject *parent = nullptr);
    ~HVDevSvcServer() override;

    // Binds (SafeBindSocket) and listens on path; false, logged, when it cannot.
    bool StartServer(const QString &path);
    void setEraseStarter(EraseStarter starter) { _eraseStarter = std::move(starter); }

    // Queues a push (DNEW, UDSK, DRMV, STAT) on the push connection; dropped when there is none.
    void sendPush(const QByteArray &packet);
    // Set by DSKC; cleared when a connection that is not a registered listener closes. Read by the
    // device checker's thread too.
    bool clientPresent() const { return _clientPresent.load(); }
    std::size_t clientCount() const { return _clients.size(); }

private:
    void acceptConnections();
    void CreateClient(int descriptor);
    void DestroyClient(quint64 serial);
    void TerminateClients();
    ClientState *client(quint64 serial) const;
    void readFromClient(quint64 serial);
    void processPackets(quint64 serial);
    void PerformAction(quint64 serial, const QByteArray &packet);
    void runDestructive(quint64 serial, const QByteArray &packet);
    void finishDestructive(quint64 serial, const QByteArray &packet, bool authorized);
    void QueueData(quint64 serial, const QByteArray &packet);
    int SendPendingData(quint64 serial);
    void updateReader(ClientState &state);
    void logRefusal(const std::optional<PeerIdentity> &peer);
    void flushRefusals();
    void armRefusalTimer();

    PeerPolicy _policy;
    DriveAuthority &_authority;
    std::unique_ptr<HVRequestHandler> _handler;
    EraseStarter _eraseStarter;
    const platform::Clock &_clock;
    RefusalLog _refusals;
    QTimer *_refusalTimer = nullptr;

    int _listening = -1;
    QSocketNotifier *_listener = nullptr;
    std::map<quint64, std::unique_ptr<ClientState>> _clients;
    quint64 _nextSerial = 1;
    quint64 _pushConnection = 0;
    std::atomic<bool> _clientPresent{false};
    std::uint32_t _lastDriveCount = 0;
};

} // namespace hvdm
