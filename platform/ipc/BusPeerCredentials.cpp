/*
 * Resolves a unique bus name to the uid, pid and groups the bus daemon reports, and keeps the
 * answer until the daemon announces that the name has lost its owner. A lookup tries the cache,
 * marks itself pending, asks the daemon with the lock released, then locks again to store what it
 * got. Departures come in separately, from the NameOwnerChanged signal through the receiver to
 * nameLeft(). The two paths meet in the cache, the pending counts and the departed set, which
 * share one mutex.
 */
#include "platform/ipc/BusPeerCredentials.h"

#include "platform/ipc/BusMessageReceiver_p.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QVariantMap>

namespace platform::ipc {

namespace {

QString busDriverService() { return QStringLiteral("org.freedesktop.DBus"); }
QString busDriverPath() { return QStringLiteral("/org/freedesktop/DBus"); }

// Returns false in every case, so a failing check can set the reason and return in one statement.
bool credentialsFail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

// The reply of GetConnectionCredentials (a{sv}) as credentials; false when it lacks the uid.
bool credentialsFromReply(const QDBusMessage &reply, PeerCredentials *out, QString *error)
{
    // QtDBus leaves an a{sv} argument packed in a QDBusArgument, so both the type and the
    // signature are checked before the cast unpacks it.
    if (reply.arguments().size() != 1 || reply.arguments().constFirst().typeId() != qMetaTypeId<QDBusArgument>()
        || reply.signature() != QLatin1StringView("a{sv}"))
        return credentialsFail(error, QStringLiteral("unexpected answer of signature \"%1\"").arg(reply.signature()));
    const QVariantMap fields = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
    const QVariant uid = fields.value(QStringLiteral("UnixUserID"));
    // A missing key yields an invalid QVariant, so an absent uid and one of another type both fail
    // here.
    if (uid.typeId() != QMetaType::UInt)
        return credentialsFail(error, QStringLiteral("the bus reports no user id"));
    out->uid = static_cast<uid_t>(uid.toUInt());
    const QVariant pid = fields.value(QStringLiteral("ProcessID"));
    out->pid = pid.typeId() == QMetaType::UInt ? static_cast<pid_t>(pid.toUInt()) : 0;
    const QVariant groups = fields.value(QStringLiteral("UnixGroupIDs"));
    // Groups are optional: when they are absent or not an array of uint32, the list stays empty
    // and the lookup still succeeds.
    if (groups.typeId() == qMetaTypeId<QDBusArgument>()) {
        const auto &argument = *static_cast<const QDBusArgument *>(groups.constData());
        if (argument.currentSignature() == QLatin1StringView("au")) {
            const QList<uint> ids = qdbus_cast<QList<uint>>(argument);
            out->groups.reserve(ids.size());
            for (uint id : ids)
                out->groups.append(static_cast<gid_t>(id));
        }
    }
    return true;
}

QString nameOwnerChangedMember() { return QStringLiteral("NameOwnerChanged"); }

} // namespace

struct BusPeerCredentials::State {
    QDBusConnection connection;
    // Lives on the thread that made the object (which needs an event loop for the evictions);
    // deleted by the owner's destructor.
    BusMessageReceiver *receiver = nullptr;
    bool subscribed = false;
    mutable QMutex mutex;
    QHash<QString, PeerCredentials> cache;  // guarded by mutex
    // Two threads asking for ":1.7" at once make this 2; the entry goes when the second one
    // finishes.
    QHash<QString, int> pending;            // guarded by mutex: lookups under way, per name
    QSet<QString> departedWhilePending;     // guarded by mutex
    const PeerLeft peerLeft;

    State(const QDBusConnection &c, PeerLeft left) : connection(c), peerLeft(std::move(left)) {}

    void nameLeft(const QString &name)
    {
        {
            QMutexLocker lock(&mutex);
            cache.remove(name);
            // Only names being looked up are recorded, so the set does not grow with every
            // departure on the bus.
            if (pending.contains(name))
                departedWhilePending.insert(name);
        }
        // Runs after the lock is released, so the callback may call back into this object without
        // deadlock. Well-known names also lose owners and are filtered out here.
        if (peerLeft && name.startsWith(u':'))
            peerLeft(name);
    }
};

BusPeerCredentials::BusPeerCredentials(const QDBusConnection &connection, PeerLeft peerLeft)
    : _state(std::make_shared<State>(connection, std::move(peerLeft)))
{
    // The receiver holds the state weakly, so a message queued before destruction does nothing.
    std::weak_ptr<State> weak = _state;
    _state->receiver = new BusMessageReceiver([weak](const QDBusMessage &message) {
        const QList<QVariant> args = message.arguments();
        // The arguments are name, old owner and new owner. (":1.9", ":1.9", "") is a departure and
        // passes; (":1.9", "", ":1.9") is an arrival and is dropped.
        if (args.size() != 3 || args.at(0).typeId() != QMetaType::QString || !args.at(2).toString().isEmpty())
            return;
        if (const auto state = weak.lock())
            state->nameLeft(args.at(0).toString());
    });
    _state->subscribed = _state->connection.connect(busDriverService(), busDriverPath(), busDriverService(),
                                                    nameOwnerChangedMember(), _state->receiver,
                                                    SLOT(receive(QDBusMessage)));
}

BusPeerCredentials::~BusPeerCredentials()
{
    // Disconnected before the delete below, so the connection no longer holds a route to the
    // receiver, which has no parent to free it.
    if (_state->subscribed)
        _state->connection.disconnect(busDriverService(), busDriverPath(), busDriverService(),
                                      nameOwnerChangedMember(), _state->receiver, SLOT(receive(QDBusMessage)));
    delete _state->receiver;
}

std::optional<PeerCredentials> BusPeerCredentials::credentials(const QString &uniqueName, QString *error)
{
    if (!uniqueName.startsWith(u':') || uniqueName.size() < 2 || uniqueName.size() > 255) {
        credentialsFail(error, QStringLiteral("not a unique bus name: %1").arg(uniqueName.left(255)));
        return std::nullopt;
    }
    {
        QMutexLocker lock(&_state->mutex);
        if (const auto it = _state->cache.constFind(uniqueName); it != _state->cache.cend())
            return *it;
        // Counted under the same lock that missed the cache, so a departure handled from here on
        // is noted in departedWhilePending.
        ++_state->pending[uniqueName];
    }
    QDBusMessage call = QDBusMessage::createMethodCall(busDriverService(), busDriverPath(), busDriverService(),
                                                       QStringLiteral("GetConnectionCredentials"));
    call << uniqueName;
    // Blocks until the answer or a timeout, so the mutex is not held: other lookups and nameLeft()
    // can go on meanwhile.
    const QDBusMessage reply = _state->connection.call(call);
    PeerCredentials found;
    QString reason;
    const bool ok = reply.type() == QDBusMessage::ReplyMessage ? credentialsFromReply(reply, &found, &reason)
                                                                : credentialsFail(&reason, reply.errorMessage());
    QMutexLocker lock(&_state->mutex);
    // A name that left while the bus answered must not stay cached: its departure is already past.
    const bool departed = _state->departedWhilePending.contains(uniqueName);
    // Done before the failure check, so a failed lookup also gives back its count. The departed
    // mark stays until the last lookup ends, because each of them must see it.
    if (--_state->pending[uniqueName] == 0) {
        _state->pending.remove(uniqueName);
        _state->departedWhilePending.remove(uniqueName);
    }
    if (!ok) {
        credentialsFail(error, QStringLiteral("no credentials for %1: %2").arg(uniqueName, reason));
        return std::nullopt;
    }
    // The caller still gets the answer for a departed peer; it is just not kept.
    if (!departed)
        _state->cache.insert(uniqueName, found);
    return found;
}

bool BusPeerCredentials::followsDepartures() const
{
    return _state->subscribed;
}

int BusPeerCredentials::cachedCount() const
{
    QMutexLocker lock(&_state->mutex);
    return static_cast<int>(_state->cache.size());
}

} // namespace platform::ipc
