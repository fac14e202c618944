/*
 * Decides whether a bus caller may do a privileged action, by asking polkit or by applying a fixed
 * rule to the caller's uid. forConnection() picks one of the two from what the bus daemon reports.
 * The polkit authority checks the name, makes a blocking call, checks the form of the reply and
 * returns its first boolean; failures on the way go through State::refuse(). The fixed one gets
 * the uid from the bus credentials and hands it to its decision function. The atomic flags only
 * limit logging and never affect an answer.
 */
#include "platform/ipc/BusAuthority.h"

#include "platform/core/Logger.h"
#include "platform/ipc/BusPeerCredentials.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QVariantMap>

#include <array>
#include <utility>

namespace platform::ipc {

namespace {

QString polkitService() { return QStringLiteral("org.freedesktop.PolicyKit1"); }

// polkit waits for an authentication agent only with interaction allowed; without it, a bound
// keeps a hung authority from holding a bus handler for the default 25 s.
constexpr int kPolkitTimeoutMs = 10000;
// CheckAuthorization's flags: 0 forbids interaction, 1 (AllowUserInteraction) lets polkit ask.
constexpr uint kPolkitNoInteraction = 0;
constexpr uint kPolkitAllowUserInteraction = 1;

// The values index State::logged and Count gives its size, so Count must stay last.
enum class PolkitFailure : int { NotUniqueName, Unavailable, NoAnswer, ErrorAnswer, MalformedAnswer, Count };

// :1.42 passes, while a name without the colon or a lone colon does not. 255 is the longest name
// D-Bus allows.
bool isUniqueBusName(const QString &name) { return name.startsWith(u':') && name.size() >= 2 && name.size() <= 255; }

// The subject (sa{sv}) polkit knows a bus caller by: its unique name.
QDBusArgument polkitSubject(const QString &callerUniqueName)
{
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("system-bus-name") << QVariantMap{{QStringLiteral("name"), callerUniqueName}};
    subject.endStructure();
    return subject;
}

// An empty a{ss}. The types are named because an empty map has no entry to take a signature from.
QDBusArgument polkitNoDetails()
{
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    return details;
}

PolkitFailure polkitFailureOfError(const QDBusMessage &reply)
{
    // QDBusError has no type for this error, so the switch below would file it under ErrorAnswer.
    if (reply.errorName() == QLatin1StringView("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return PolkitFailure::Unavailable;
    switch (QDBusError(reply).type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
        return PolkitFailure::Unavailable;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return PolkitFailure::NoAnswer;
    default:
        return PolkitFailure::ErrorAnswer;
    }
}

} // namespace

BusAuthority::~BusAuthority() = default;

std::unique_ptr<BusAuthority> BusAuthority::forConnection(const QDBusConnection &connection,
                                                          BusPeerCredentials &credentials)
{
    // An error, a timeout or an unexpected number of values gives an invalid variant. It reads
    // below as false or as an empty list, so a failed question counts as polkit being absent.
    const auto askBus = [&connection](const QString &member, const QVariantList &arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                           QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), member);
        call.setArguments(arguments);
        const QDBusMessage reply = connection.call(call, QDBus::Block, kPolkitTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1
                   ? reply.arguments().constFirst()
                   : QVariant();
    };
    if (connection.isConnected()) {
        // An installed polkit may not be running yet: its name then has no owner but is listed as
        // activatable, and the bus starts it at the first call. The list is fetched only if the
        // first answer is no.
        if (askBus(QStringLiteral("NameHasOwner"), {polkitService()}).toBool()
            || askBus(QStringLiteral("ListActivatableNames"), {}).toStringList().contains(polkitService()))
            return std::make_unique<PolkitBusAuthority>(connection);
    }
    KLOG_INFO(QStringLiteral("No polkit authority on the bus: only root may do the daemon's privileged actions"));
    return std::make_unique<FixedBusAuthority>(credentials, QSet<uid_t>{0});
}

struct PolkitBusAuthority::State {
    // A copy refers to the same underlying connection, so the caller's object need not outlive
    // this one.
    QDBusConnection connection;
    std::array<std::atomic<bool>, static_cast<size_t>(PolkitFailure::Count)> logged{};

    explicit State(const QDBusConnection &c) : connection(c) {}

    // Returns false in every case, so a failing path can log and refuse in one return statement.
    bool refuse(PolkitFailure kind, const QString &caller, const QString &actionId, const QString &reason)
    {
        // exchange() returns the former value, so when several threads fail at once only one logs.
        // The name is cut because one refused for its form may have any length.
        if (!logged[static_cast<size_t>(kind)].exchange(true))
            KLOG_WARN(QStringLiteral("Refused %2 to %1 without an answer from polkit (%3); further failures of this "
                                     "kind are refused without a log line")
                          .arg(caller.left(255), actionId.left(255), reason));
        return false;
    }
};

PolkitBusAuthority::PolkitBusAuthority(const QDBusConnection &systemBus) : _state(std::make_unique<State>(systemBus))
{
}

// Defined here, where State is a complete type, as unique_ptr needs to delete it.
PolkitBusAuthority::~PolkitBusAuthority() = default;

bool PolkitBusAuthority::isAuthorized(const QString &callerUniqueName, const QString &actionId,
                                      Interaction interaction)
{
    const bool interactive = interaction == Interaction::Allowed;
    if (!isUniqueBusName(callerUniqueName))
        return _state->refuse(PolkitFailure::NotUniqueName, callerUniqueName, actionId,
                              QStringLiteral("not a unique bus name"));
    QDBusMessage call = QDBusMessage::createMethodCall(polkitService(),
                                                       QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                                       QStringLiteral("org.freedesktop.PolicyKit1.Authority"),
                                                       QStringLiteral("CheckAuthorization"));
    // Order and types must match polkit's signature, (sa{sv})sa{ss}us. The flags are uint
    // constants for that reason: an int would be sent as i.
    call.setArguments({QVariant::fromValue(polkitSubject(callerUniqueName)), actionId,
                       QVariant::fromValue(polkitNoDetails()),
                       interactive ? kPolkitAllowUserInteraction : kPolkitNoInteraction, QString()});
    // polkit answers an interactive check once the person has answered the agent's dialog.
    const QDBusMessage reply =
        _state->connection.call(call, QDBus::Block, interactive ? kInteractiveTimeoutMs : kPolkitTimeoutMs);
    // A timeout or a lost connection arrives here as an error message too, just like an error sent
    // by polkit.
    if (reply.type() != QDBusMessage::ReplyMessage)
        return _state->refuse(polkitFailureOfError(reply), callerUniqueName, actionId,
                              reply.errorName() % QStringLiteral(": ") % reply.errorMessage());
    // (is_authorized, is_challenge, details). A challenge cannot be met without interaction; with
    // it, polkit answers after the dialog, and a dismissed or failed one is not authorized.
    if (reply.signature() != QLatin1StringView("(bba{ss})") || reply.arguments().size() != 1
        || reply.arguments().constFirst().typeId() != qMetaTypeId<QDBusArgument>())
        return _state->refuse(PolkitFailure::MalformedAnswer, callerUniqueName, actionId,
                              QStringLiteral("an answer of signature \"%1\"").arg(reply.signature()));
    // The signature is known by now, so the two booleans can be read in wire order; the details
    // stay unread.
    const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    result.beginStructure();
    result >> authorized >> challenge;
    result.endStructure();
    // The challenge flag changes nothing: (false, true) means authentication would be needed,
    // which is a refusal.
    return authorized;
}

// Wraps the set in a decision function. The action id is ignored, so a listed uid may do every
// action: with {0}, uid 0 gets true and uid 1000 false.
FixedBusAuthority::FixedBusAuthority(BusPeerCredentials &credentials, QSet<uid_t> authorizedUids)
    : FixedBusAuthority(credentials, [uids = std::move(authorizedUids)](uid_t uid, const QString &) {
          return uids.contains(uid);
      })
{
}

FixedBusAuthority::FixedBusAuthority(BusPeerCredentials &credentials, Decision decision)
    : _credentials(credentials), _decision(std::move(decision))
{
}

FixedBusAuthority::~FixedBusAuthority() = default;

bool FixedBusAuthority::isAuthorized(const QString &callerUniqueName, const QString &actionId, Interaction)
{
    QString error;
    const auto caller = _credentials.credentials(callerUniqueName, &error);
    if (!caller) {
        // One flag serves all unknown callers, so only the first of them is logged.
        if (!_unknownCallerLogged.exchange(true))
            KLOG_WARN(QStringLiteral("Refused %1 to a caller the bus does not know (%2); further unknown callers are "
                                     "refused without a log line")
                          .arg(actionId.left(255), error));
        return false;
    }
    // An empty decision function refuses; calling it would throw std::bad_function_call.
    return _decision && _decision(caller->uid, actionId);
}

} // namespace platform::ipc
