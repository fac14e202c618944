#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace platform::ipc {

// Who a bus peer is, as the bus daemon knows it (never from anything the peer sends).
struct PeerCredentials {
    uid_t uid = static_cast<uid_t>(-1);
    QList<gid_t> groups;      // the peer's groups, when the bus reports them
    pid_t pid = 0;            // 0 when the bus does not report it
};

// Asks the bus daemon (org.freedesktop.DBus.GetConnectionCredentials) for a peer's credentials
// by its unique name and keeps the answer until that name leaves the bus, so a command costs one
// bus round trip per client connection, not per call. Unique names are never reused on a bus,
// so a cached answer cannot be mistaken for another peer.
//
// Thread-safe: lookups may come from any thread; the cache has its own lock.
class BusPeerCredentials {
public:
    // Called with a unique name when that peer leaves the bus, after its answer is forgotten, on
    // the thread that made the object (which needs an event loop).
    using PeerLeft = std::function<void(const QString &uniqueName)>;

    explicit BusPeerCredentials(const QDBusConnection &connection, PeerLeft peerLeft = {});
    ~BusPeerCredentials();
    BusPeerCredentials(const BusPeerCredentials &) = delete;
    BusPeerCredentials &operator=(const BusPeerCredentials &) = delete;

    // The peer's credentials; nothing (with *error set) when the bus does not know the name or
    // does not answer. A well-known name is refused: only unique names (":...") identify a peer.
    std::optional<PeerCredentials> credentials(const QString &uniqueName, QString *error = nullptr);
    // How many peers are cached (for tests of the eviction).
    int cachedCount() const;
    // False when the bus refused to report departures: answers would then be kept for good.
    bool followsDepartures() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace platform::ipc
