#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <sys/types.h>

// A drive service in the test: a thread that listens on a local stream socket, frames what each
// connection sends, takes the connection that sent "INFO" as its event client, and answers every
// other request with what the test's answer function gives (nothing when it gives nothing).
class FakeDriveService {
public:
    // The answer to one request; empty for no reply. Runs on the service's thread.
    using Answer = std::function<QByteArray(const QByteArray &request)>;

    // Listens at socketPath, its folder made with mode 0755. With listenUid, the socket listens as
    // that effective user (for this thread only), so that a client sees that uid as its peer.
    explicit FakeDriveService(const QString &socketPath, std::optional<uid_t> listenUid = std::nullopt);
    ~FakeDriveService();
    FakeDriveService(const FakeDriveService &) = delete;
    FakeDriveService &operator=(const FakeDriveService &) = delete;

    bool listening() const { return _listener >= 0; }
    void setAnswer(Answer answer);
    // Writes bytes to the event client, as they stand (split or joined packets alike); false
    // when no connection has subscribed.
    bool push(const QByteArray &bytes);
    // Closes every connection, as a service that went away would.
    void closeConnections();
    // While held, nothing is accepted: connections wait in the listener's backlog until it is full.
    void holdAccepts(bool held);

    int accepted() const { return _accepted.load(); }
    int subscriptions() const { return _subscriptions.load(); }
    // Connections the client closed (end of stream seen).
    int closedByClient() const { return _closedByClient.load(); }
    bool eventClientClosed() const { return _eventClientClosed.load(); }
    qint64 bytesReceived() const { return _bytesReceived.load(); }
    // Whether a request arrived on a connection before the one before it was answered.
    bool overlapped() const { return _overlapped.load(); }
    // Every request but "INFO", in order of arrival.
    QList<QByteArray> requests() const;
    // How many of those requests were of the type.
    int requestCount(std::uint32_t type) const;

private:
    void run();
    void wake();

    QString _path;
    int _listener = -1;
    int _wake = -1; // eventfd
    std::atomic<bool> _acceptsHeld{false};
    std::thread _thread;

    mutable std::mutex _mutex;
    Answer _answer;              // guarded by _mutex
    QList<QByteArray> _requests; // guarded by _mutex
    QList<QByteArray> _pushes;   // guarded by _mutex
    bool _closeAll = false;      // guarded by _mutex
    bool _stop = false;          // guarded by _mutex

    std::atomic<int> _accepted{0};
    std::atomic<int> _subscriptions{0};
    std::atomic<int> _closedByClient{0};
    std::atomic<bool> _eventClientClosed{false};
    std::atomic<bool> _hasEventClient{false};
    std::atomic<qint64> _bytesReceived{0};
    std::atomic<bool> _overlapped{false};
};
