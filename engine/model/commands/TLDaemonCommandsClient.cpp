/*
 * Sends the daemon's commands over D-Bus and turns the outcome of a call into a CallResult that
 * holds either an answer or an error name with a message. A call works from one row of the command
 * table: arguments are checked and encoded against it, the message is sent with or without
 * waiting, and the answer is decoded against the same row. Arguments that do not fit are stopped
 * before the bus is used. Beside this, a name watcher reports when the daemon leaves or returns;
 * calls do not consult it.
 */
#include "engine/model/commands/TLDaemonCommandsClient.h"

#include "engine/model/base/TLException.h"
#include "engine/model/notifications/NSTolvaneIPC.h"
#include "platform/ipc/BusCodec.h"
#include "platform/ipc/BusNameWatcher.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDateTime>
#include <QMetaType>

namespace {

using TLDaemonCommands::ArgumentKind;

const QString &invalidArgsError()
{
    static const QString name = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    return name;
}

const QString &invalidSignatureError()
{
    static const QString name = QStringLiteral("org.freedesktop.DBus.Error.InvalidSignature");
    return name;
}

// Whether `value` is of a Qt type the client takes for an argument of `kind`.
bool acceptsArgument(ArgumentKind kind, const QVariant &value)
{
    const int type = value.typeId();
    // Besides the codec's own type of the signature: a list of strings for a list, and a date for
    // a snapshot date, which the client turns into the date's map.
    if (type == QMetaType::QStringList && kind == ArgumentKind::Paths)
        return true;
    if (type == QMetaType::QDateTime && kind == ArgumentKind::SnapshotDate)
        return true;
    // The type must match exactly and nothing is converted: a uid given as QVariant(5) holds an
    // int and is refused for "u", whereas QVariant(5u) passes.
    return type == TLDaemonCommands::qtTypeOf(TLDaemonCommands::signatureOf(kind));
}

// One argument's bus form, or nothing with *error set.
std::optional<QVariant> encodeArgument(ArgumentKind kind, const QVariant &value, QString *error)
{
    std::optional<QVariant> encoded;
    if (value.typeId() == QMetaType::QVariantMap) {
        // A map argument is measured as one, not as a value nested in one.
        if (std::optional<QVariantMap> map = platform::ipc::encodeMap(value.toMap(), error))
            encoded = QVariant(std::move(*map));
    } else {
        // A QStringList or a QDateTime also comes this way, so it has to leave the codec as a list
        // or a map to pass the signature check below.
        encoded = platform::ipc::encodeValue(value, error);
    }
    if (!encoded)
        return std::nullopt;
    // What QtDBus will write for it (an empty list stays "av", an empty map "a{sv}").
    const QLatin1StringView expected = TLDaemonCommands::signatureOf(kind);
    // typeToSignature gives null for a type QtDBus cannot write; the view is then empty and
    // matches no expected signature.
    const QLatin1StringView written(QDBusMetaType::typeToSignature(encoded->metaType()));
    if (written != expected) {
        *error = QStringLiteral("it would travel as \"%1\", not \"%2\"").arg(written, expected);
        return std::nullopt;
    }
    return encoded;
}

QString argumentTypeName(const QVariant &value)
{
    return value.isValid() ? QString::fromLatin1(value.metaType().name()) : QStringLiteral("an invalid value");
}

// The decoded answer of `method`, or an error result when it is not what the table says.
TLDaemonCommandsClient::CallResult decodeAnswer(const TLDaemonCommands::Method &method, const QDBusMessage &reply)
{
    using CallResult = TLDaemonCommandsClient::CallResult;
    const QVariantList arguments = reply.arguments();
    // Checked before decoding, so a daemon with a different table shows up as an error and not as
    // a value of the wrong type. The size check also makes arguments.first() valid below.
    if (reply.signature() != method.result || arguments.size() != 1)
        return CallResult::error(invalidSignatureError(),
                                 QStringLiteral("%1 answered \"%2\" instead of \"%3\"")
                                     .arg(method.member(), reply.signature(), method.result));
    QString error;
    std::optional<QVariant> value;
    if (method.result == QLatin1StringView("a{sv}")) {
        // The answer itself is a map even when it looks like a tag.
        if (std::optional<QVariantMap> map = platform::ipc::decodeMap(arguments.first(), &error))
            value = QVariant(std::move(*map));
    } else {
        value = platform::ipc::decodeValue(arguments.first(), &error);
    }
    if (!value)
        return CallResult::error(invalidSignatureError(),
                                 QStringLiteral("The answer of %1 cannot be read: %2").arg(method.member(), error));
    return CallResult::answer(std::move(*value));
}

} // namespace

// ---- CallResult ----

TLDaemonCommandsClient::CallResult TLDaemonCommandsClient::CallResult::answer(QVariant value)
{
    CallResult result;
    result._value = std::move(value);
    return result;
}

// An empty name is replaced by the general Failed error, so an error result made here has a name
// to be told apart by.
TLDaemonCommandsClient::CallResult TLDaemonCommandsClient::CallResult::error(QString name, QString message)
{
    CallResult result;
    result._errorName = name.isEmpty() ? QStringLiteral("org.freedesktop.DBus.Error.Failed") : std::move(name);
    result._errorMessage = std::move(message);
    return result;
}

// Goes by the exact error name. call() uses two of these names itself, Disconnected and NoReply,
// so failures it finds locally count too. After NoReply or TimedOut the command may still have
// been carried out, so repeating it is not always harmless.
bool TLDaemonCommandsClient::CallResult::isTransportError() const
{
    static const QStringList transportErrors = {
        QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.TimedOut"),
    };
    return transportErrors.contains(_errorName);
}

bool TLDaemonCommandsClient::CallResult::isAccessDenied() const
{
    return _errorName == QLatin1StringView("org.freedesktop.DBus.Error.AccessDenied");
}

// Throws for transport errors and returns quietly for others, so a caller must still look for a
// refusal such as AccessDenied.
void TLDaemonCommandsClient::CallResult::raiseIfTransportError() const
{
    if (isTransportError())
        throw TLException(QString(kTLDaemonCommandsClientException),
                          QStringLiteral("The daemon cannot be reached: %1: %2").arg(_errorName, _errorMessage));
}

// ---- the client ----

TLDaemonCommandsClient::TLDaemonCommandsClient(const QDBusConnection &connection, Callback died, Callback returned)
    : _connection(connection)
{
    // The lambdas hold copies of died and returned, because they run after the constructor's
    // parameters are gone. Either may be empty.
    platform::ipc::BusNameWatcher::Callbacks callbacks;
    callbacks.appeared = [returned](const QString &) {
        if (returned)
            returned();
    };
    callbacks.vanished = [died](const QString &) {
        if (died)
            died();
    };
    // A change of owner without a gap is told as a loss followed by a return, in that order, so a
    // listener that drops its state on loss can rebuild it on return.
    callbacks.replaced = [died, returned](const QString &, const QString &) {
        if (died)
            died();
        if (returned)
            returned();
    };
    _watcher = std::make_unique<platform::ipc::BusNameWatcher>(connection, NSTolvaneIPC::daemonBusName(),
                                                               std::move(callbacks));
}

TLDaemonCommandsClient::~TLDaemonCommandsClient() = default;

// Tells whether the bus name has an owner as far as the watcher knows. The daemon can leave right
// after, so a call may still fail.
bool TLDaemonCommandsClient::isDaemonPresent() const
{
    return !_watcher->currentOwner().isEmpty();
}

QString TLDaemonCommandsClient::daemonOwner() const
{
    return _watcher->currentOwner();
}

// Gives either the full encoded list or nothing, with a reason that names the method. The count is
// checked first, so the loop can index both lists with one variable. error may be null; the reason
// then goes to a local string.
std::optional<QVariantList> TLDaemonCommandsClient::encodeArguments(const TLDaemonCommands::Method &method,
                                                                    const QVariantList &arguments, QString *error)
{
    QString ignored;
    QString &reason = error ? *error : ignored;
    if (arguments.size() != method.arguments.size()) {
        reason = QStringLiteral("%1 takes %2 arguments, not %3")
                     .arg(method.member())
                     .arg(method.arguments.size())
                     .arg(arguments.size());
        return std::nullopt;
    }
    QVariantList encoded;
    encoded.reserve(arguments.size());
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const ArgumentKind kind = method.arguments.at(i);
        const QVariant &value = arguments.at(i);
        QString why;
        std::optional<QVariant> argument;
        if (!acceptsArgument(kind, value))
            why = QStringLiteral("%1 does not fit \"%2\"").arg(argumentTypeName(value), TLDaemonCommands::signatureOf(kind));
        else
            argument = encodeArgument(kind, value, &why);
        if (!argument) {
            // Positions count from 1 for the reader. An int passed as the uid of
            // queryGlobalSettings_ gives: Argument 1 of queryGlobalSettings_: int does not fit
            // "u".
            reason = QStringLiteral("Argument %1 of %2: %3").arg(i + 1).arg(method.member(), why);
            return std::nullopt;
        }
        encoded.append(std::move(*argument));
    }
    return encoded;
}

TLDaemonCommandsClient::CallResult TLDaemonCommandsClient::call(const TLDaemonCommands::Method &method,
                                                                const QVariantList &arguments, int timeoutMs) const
{
    QString error;
    std::optional<QVariantList> encoded = encodeArguments(method, arguments, &error);
    if (!encoded)
        return CallResult::error(invalidArgsError(), error);

    QDBusMessage message = QDBusMessage::createMethodCall(NSTolvaneIPC::daemonBusName(), NSTolvaneIPC::daemonObjectPath(),
                                                          NSTolvaneIPC::daemonCommandsInterface(), method.member());
    message.setArguments(*encoded);

    // A control method may need polkit's yes: its caller waits for the answer, so that a refusal
    // is heard, and lets polkit ask the person.
    const bool needsAuthorization = method.access == TLDaemonCommands::Access::Control;
    // Success on this path means that the message was handed to the connection, not that the
    // daemon accepted or ran it.
    if (method.isOneWay() && !needsAuthorization) {
        // send() marks a method call as wanting no reply, so nothing comes back to wait for.
        if (!_connection.send(message)) {
            // lastError may hold no error although sending failed; the name Disconnected then
            // makes isTransportError true.
            const QDBusError sendError = _connection.lastError();
            return CallResult::error(sendError.isValid() ? sendError.name()
                                                         : QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                     sendError.isValid() ? sendError.message()
                                                         : QStringLiteral("Not connected to the bus"));
        }
        return CallResult::answer(QVariant());
    }

    if (needsAuthorization) {
        message.setInteractiveAuthorizationAllowed(true);
        // Replaces just the default timeout; a different value given by the caller is kept.
        if (timeoutMs == kDefaultTimeoutMs)
            timeoutMs = kAuthorizationTimeoutMs;
    }
    // Blocks the calling thread until a reply, an error or the timeout; QDBus::Block does not run
    // the event loop meanwhile.
    const QDBusMessage reply = _connection.call(message, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return CallResult::error(reply.errorName(), reply.errorMessage());
    if (reply.type() != QDBusMessage::ReplyMessage)
        return CallResult::error(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                 QStringLiteral("No answer to %1").arg(method.member()));
    // Of the one-way methods, only those with Control access, such as pause, get this far; the
    // others returned after send().
    if (method.isOneWay()) {
        // The daemon answers an awaited one-way method with an empty reply once it is done.
        if (!reply.signature().isEmpty() || !reply.arguments().isEmpty())
            return CallResult::error(invalidSignatureError(), QStringLiteral("%1 answered \"%2\" instead of nothing")
                                                                  .arg(method.member(), reply.signature()));
        return CallResult::answer(QVariant());
    }
    return decodeAnswer(method, reply);
}

// Takes the bus form of the name, so "pause_" is found and "pause:" is not. An unknown name is
// answered here with UnknownMethod, without a message to the daemon, and does not count as a
// transport error.
TLDaemonCommandsClient::CallResult TLDaemonCommandsClient::callMember(const QString &member,
                                                                      const QVariantList &arguments,
                                                                      int timeoutMs) const
{
    const TLDaemonCommands::Method *method = TLDaemonCommands::methodForMember(member);
    if (!method)
        return CallResult::error(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                 QStringLiteral("The daemon has no command %1").arg(member));
    return call(*method, arguments, timeoutMs);
}
