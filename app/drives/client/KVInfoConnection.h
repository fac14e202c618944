#pragma once

#include "drive-service/common/DeviceInfoBlock.h"
#include "drive-service/common/PacketFramer.h"
#include "platform/core/ThreadTasks.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QSocketNotifier;

// One connection to the drive service: its descriptor and, once registered, the notifier that
// reads it on the main thread and the framer of what it received.
struct ConnectionState {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    hvdm::PacketFramer framer{1024};
};

// The drive client's two connections to the drive service's socket (serviceSocketPath()):
//
// - The command connection carries exchanges: one request, then its reply. One lock is held for
//   the whole exchange, so that the thread that sent a request reads its reply. A reply is checked
//   as it arrives (magic, type, size); one out of step, a transfer that fails, or a wait past the
//   exchange's bound fails the exchange and closes the command connection, so that a late reply
//   never answers the next request.
// - The event connection subscribes with "INFO" and is read on the owner's (main) thread by a
//   socket notifier, framed with packets of at most 1024 bytes. A bad frame closes it for good;
//   its end of stream marks it lost. "DRMV" runs the drive-removed hook.
//
// A lost connection (end of stream, broken pipe, reset, time-out) is reopened at the next exchange:
// both connections, with a new "INFO"; once the new ones are up the drive-removed hook runs once,
// on the main thread, since drives may have come and gone meanwhile.
//
// Before anything is sent, the peer is checked: the service's uid (SO_PEERCRED) is root, or under
// a root prefix root or this process's own uid, and the socket's folder belongs to that uid and
// nobody else may write in it. A socket planted by someone else gets no request and no key.
//
// Made on the main thread (its notifier and hook calls live there); exchanges may run on any thread.
class KVInfoConnection {
public:
    // How the reply's size field is checked.
    enum class ReplySize {
        Exactly,   // the fixed size given
        Announced, // the header announces it: from the given size up to the framer's largest packet
    };
    // How long an exchange may wait, from the start of its write to the end of its read.
    struct Bounds {
        std::chrono::milliseconds exchange{15000};
        std::chrono::milliseconds passThrough{75000}; // "SCSI": the service allows the drive 60 s
        std::chrono::milliseconds keyReset{180000};   // "ERSK": an administrator may be asked
    };

    KVInfoConnection();
    ~KVInfoConnection();
    KVInfoConnection(const KVInfoConnection &) = delete;
    KVInfoConnection &operator=(const KVInfoConnection &) = delete;

    // Opens both connections and subscribes on the event one. 0 when both are up; else -1 when
    // the command connection could not be made, the errno of the event connection otherwise.
    int OpenServerConnection();
    // Whether the command connection is open now (waits for an exchange under way).
    bool connected() const;

    // One exchange: writes request (its size is its length) and reads the reply, which must carry
    // replyType and a size by the rule. 0 with the whole reply in *reply, or the errno of the
    // failure (EPROTO for a reply out of step, ETIMEDOUT past the bound), which closes the command
    // connection. Reopens the connections first when they were lost. With error given, a reply's
    // result word (replies of 28 bytes and more) sets its four entries, and a failure sets them to
    // 0xFF with "ExchangeError" (setExchangeFailure).
    int exchange(const QByteArray &request, std::uint32_t replyType, std::uint32_t replySize, QByteArray *reply,
                 ReplySize rule = ReplySize::Exactly, QVariantMap *error = nullptr);

    // "DSKC": the number of attached drives, also kept in numDisks(); 0 when the exchange failed
    // (*error, when given, holds its errno, else 0).
    std::uint32_t GetAttachedDiskCount(int *error = nullptr);
    std::uint32_t numDisks() const { return _numDisks.load(); }
    // "DSKC", then "ADSK" for that count: the drives' records. 0 or the errno of the failed exchange
    // (blocks left as they were).
    int GetAttachedDiskBlocks(QList<hvdm::DeviceInfoBlock> *blocks);
    // The same listing as the records' raw bytes, 852 each. Their number comes from the reply's
    // own size, which may differ from the count asked for; the whole reply is read, and a partial
    // record at its end is logged and dropped.
    int GetAttachedDiskRecords(QList<QByteArray> *records);

    // The four error entries ("SCSIStatus", "SCSISenseKey", "SCSIASC", "SCSIASCQ") from a reply's
    // result word.
    static void setErrorEntries(QVariantMap *error, std::int32_t result);
    // A failed exchange: all four entries 0xFF, as the service's own -1, and "ExchangeError".
    static void setExchangeFailure(QVariantMap *error, int exchangeError);

    // Runs on the main thread for each "DRMV" and once after lost connections are reopened.
    void setDriveRemovedHook(std::function<void()> hook);
    void setBounds(const Bounds &bounds);
    Bounds bounds() const;
    // The bound of an exchange of this request type.
    std::chrono::milliseconds boundOf(std::uint32_t requestType) const;

    // Whether the event connection is registered now (main thread).
    bool eventConnectionOpen() const { return _feedback.fd >= 0; }

private:
    // Opens, checks and subscribes both connections, with _mutex held, and hands the event one to
    // the owner's thread. 0 or an errno (*commandFailed when the command connection failed).
    int openLocked(std::chrono::steady_clock::time_point deadline, bool *commandFailed);
    void closeCommandLocked();
    // Main thread: takes the newest handed-over event descriptor and registers it.
    void adoptEventConnection();
    void RegisterListener(ConnectionState &state);
    void ConnectionHasData();
    bool ReceivedInfo(const QByteArray *packet);
    void ShutDownConnection(ConnectionState &state);
    void runDriveRemovedHook();

    // Lives on the owner's thread; hand-overs from exchanges on other threads go through it, under a
    // lock the thread sanitizer sees.
    std::unique_ptr<platform::ThreadTasks> _context;

    mutable std::mutex _mutex; // held for a whole exchange
    int _connection = -1;      // the command connection; guarded by _mutex
    bool _everOpened = false;  // guarded by _mutex
    bool _lost = false;        // closed since it was last opened; guarded by _mutex
    Bounds _bounds;            // guarded by _mutex

    std::mutex _handoverMutex;
    std::vector<int> _handedEventFds; // opened by an exchange, not yet registered

    ConnectionState _feedback;            // the event connection; owner's thread only
    std::atomic<bool> _feedbackLost{false}; // its stream ended: reopen at the next exchange
    std::atomic<std::uint32_t> _numDisks{0};

    std::mutex _hookMutex;
    std::function<void()> _driveRemovedHook; // guarded by _hookMutex
};
