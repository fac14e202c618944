/*
 * Builds the CheckAuthorization call about a process and reads polkit's reply; it sends nothing
 * itself. polkitProcessCheck takes the start time from processStartTime, and the caller hands the
 * reply it received to polkitGranted.
 */
#include "platform/ipc/PolkitProcessCheck.h"

#include <QDBusArgument>
#include <QFile>
#include <QVariantMap>

namespace platform::ipc {

namespace {

// CheckAuthorization's flag that lets polkit ask the person.
constexpr uint kAllowUserInteraction = 1;

} // namespace

QString polkitServiceName() { return QStringLiteral("org.freedesktop.PolicyKit1"); }

quint64 processStartTime(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.read(4096);
    // The command name may hold spaces and parentheses: the fields start after its last ')'.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return 0;
    // Skips the ")" and the space after it, so index 0 is field 3 and field 22 sits at 22 - 3 =
    // 19; a shorter line gives 0.
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    // Field 3 (the state) is the first after the name; field 22 is the start time.
    return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

QDBusMessage polkitProcessCheck(pid_t pid, uid_t uid, const QString &actionId)
{
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("unix-process")
            << QVariantMap{{QStringLiteral("pid"), QVariant::fromValue(quint32(pid))},
                           {QStringLiteral("start-time"), QVariant::fromValue(processStartTime(pid))},
                           {QStringLiteral("uid"), QVariant::fromValue(qint32(uid))}};
    subject.endStructure();
    QDBusArgument details;
    // Even an empty map must name its key and value types, or it could not be sent as a{ss}.
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    QDBusMessage call = QDBusMessage::createMethodCall(polkitServiceName(), QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                                       QStringLiteral("org.freedesktop.PolicyKit1.Authority"),
                                                       QStringLiteral("CheckAuthorization"));
    call.setArguments({QVariant::fromValue(subject), actionId, QVariant::fromValue(details), kAllowUserInteraction, QString()});
    call.setInteractiveAuthorizationAllowed(true);
    return call;
}

// `reason` is written on every path, so it must not be null; a grant clears it.
bool polkitGranted(const QDBusMessage &reply, QString *reason)
{
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *reason = reply.errorName() + QStringLiteral(": ") + reply.errorMessage().left(200);
        return false;
    }
    // The extraction below relies on this exact shape, so it is checked before anything is read.
    if (reply.signature() != QLatin1String("(bba{ss})") || reply.arguments().size() != 1
        || reply.arguments().constFirst().typeId() != qMetaTypeId<QDBusArgument>()) {
        *reason = QStringLiteral("an answer of signature \"%1\"").arg(reply.signature().left(64));
        return false;
    }
    const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    result.beginStructure();
    result >> authorized >> challenge;
    result.endStructure();
    *reason = authorized ? QString() : QStringLiteral("not authorized");
    return authorized;
}

} // namespace platform::ipc
