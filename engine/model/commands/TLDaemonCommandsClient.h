#pragma once

#include "engine/model/commands/TLDaemonCommands.h"

#include <QDBusConnection>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

namespace platform::ipc {
class BusNameWatcher;
}

// A client's line to the daemon's commands: calls the methods of the protocol table
// (TLDaemonCommands) on whoever owns the daemon's bus name, and tells its owner when the daemon
// goes away and comes back.
//
// Calls. Each argument is checked against the method's argument kinds before anything is sent
// (count and Qt type: QString for s, uint for u, bool for b, int for i, QVariantMap for a{sv},
// QVariantList or QStringList for av; a QDateTime is also taken for a snapshot date), encoded with
// the bus codec, and the message carries exactly the method's signature. A method with an answer
// waits for it (blocking the calling thread up to the time-out) and decodes it to plain Qt values;
// a one-way method is sent with the bus's no-reply flag (QDBusConnection::send() sets it on every
// method call it sends), so the daemon sends nothing back, and answers at once with an empty value:
// whether it reached a daemon is not known then.
//
// Control methods (Access::Control: pause, resume and throttle every user's backups) are the
// exception: they may need polkit's yes, which polkit may ask the person for. They go as calls that
// wait for the daemon's answer (up to kAuthorizationTimeoutMs by default, as the person may be
// typing a password) and allow interactive authorization (the bus's ALLOW_INTERACTIVE_AUTHORIZATION
// flag). An empty value means done; a refusal, a dismissed or failed password dialog included,
// comes back as the daemon's AccessDenied error (isAccessDenied()), nothing done.
//
// Errors come back as results, never raised: the daemon's error answers (its name and message),
// the transport's (no daemon, no answer in time, connection lost: see isTransportError()), and
// the client's own refusals, which send nothing (org.freedesktop.DBus.Error.InvalidArgs for
// arguments that do not fit, UnknownMethod for a member the table does not hold,
// InvalidSignature for an answer of another signature or one the codec refuses).
//
// The daemon's presence is followed through the bus's owner changes of its name (no polling):
// died() runs when the owner leaves, returned() when an owner appears, both in that order when
// the name passes from one owner straight to another. The callbacks run on the thread that made
// the client, which needs an event loop for them. call() may be used from any thread; the client
// must outlive the calls. Not copyable.
class TLDaemonCommandsClient {
public:
    // The answer to one call: a decoded value, or an error name and message.
    class CallResult {
    public:
        static CallResult answer(QVariant value);
        static CallResult error(QString name, QString message);

        bool isError() const { return !_errorName.isEmpty(); }
        // The decoded answer; invalid for a one-way method and for an error.
        const QVariant &value() const { return _value; }
        // The D-Bus error name, empty when the call was answered.
        const QString &errorName() const { return _errorName; }
        const QString &errorMessage() const { return _errorMessage; }
        // The error says the call did not reach a daemon or got no answer: NoReply, ServiceUnknown,
        // Disconnected, NameHasNoOwner or TimedOut (org.freedesktop.DBus.Error.*).
        bool isTransportError() const;
        // The daemon refused the call to this caller (org.freedesktop.DBus.Error.AccessDenied):
        // not its plan's, or an authorisation polkit refused. Nothing was done.
        bool isAccessDenied() const;
        // Raises TLException named kTLDaemonCommandsClientException, its reason naming the error,
        // when isTransportError(); does nothing otherwise.
        void raiseIfTransportError() const;

    private:
        QVariant _value;
        QString _errorName;
        QString _errorMessage;
    };

    using Callback = std::function<void()>;

    // -1: QtDBus's own time-out (25 seconds).
    static constexpr int kDefaultTimeoutMs = -1;
    // The default wait for a control method's answer: longer than the daemon's bound on polkit's
    // answer while the person is asked (platform::ipc::BusAuthority::kInteractiveTimeoutMs).
    static constexpr int kAuthorizationTimeoutMs = 150000;

    explicit TLDaemonCommandsClient(const QDBusConnection &connection = QDBusConnection::systemBus(),
                                    Callback died = {}, Callback returned = {});
    ~TLDaemonCommandsClient();
    TLDaemonCommandsClient(const TLDaemonCommandsClient &) = delete;
    TLDaemonCommandsClient &operator=(const TLDaemonCommandsClient &) = delete;

    // Whether a process owns the daemon's name, as the bus last reported it.
    bool isDaemonPresent() const;
    // The daemon's unique bus name, empty while no daemon runs.
    QString daemonOwner() const;

    CallResult call(const TLDaemonCommands::Method &method, const QVariantList &arguments,
                    int timeoutMs = kDefaultTimeoutMs) const;
    // call() of the method named `member` ("isPaused_"); UnknownMethod, nothing sent, when the
    // table has no such member.
    CallResult callMember(const QString &member, const QVariantList &arguments,
                          int timeoutMs = kDefaultTimeoutMs) const;

    // The arguments as they go on the bus for `method`, or nothing with *error set when their
    // count or kinds do not fit. Sends nothing.
    static std::optional<QVariantList> encodeArguments(const TLDaemonCommands::Method &method,
                                                       const QVariantList &arguments, QString *error = nullptr);

private:
    QDBusConnection _connection;
    std::unique_ptr<platform::ipc::BusNameWatcher> _watcher;
};

// The exception raiseIfTransportError() raises.
inline constexpr QLatin1StringView kTLDaemonCommandsClientException{"TLDaemonCommandsClientException"};
