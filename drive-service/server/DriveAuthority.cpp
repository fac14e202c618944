#include "drive-service/server/DriveAuthority.h"

#include "platform/core/Logger.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>

namespace hvdm {

namespace {

// polkit may wait for the person to type a password: a generous bound, then a refusal.
constexpr int kAuthorizationTimeoutMs = 5 * 60 * 1000;
// CheckAuthorization's flag that lets polkit ask the person.
constexpr uint kAllowUserInteraction = 1;

QDBusArgument processSubject(const PeerIdentity &peer, quint64 startTime)
{
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("unix-process")
            << QVariantMap{{QStringLiteral("pid"), QVariant::fromValue(quint32(peer.pid))},
                           {QStringLiteral("start-time"), QVariant::fromValue(startTime)},
                           {QStringLiteral("uid"), QVariant::fromValue(qint32(peer.uid))}};
    subject.endStructure();
    return subject;
}

QDBusArgument noDetails()
{
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    return details;
}

bool authorizedInReply(const QDBusMessage &reply, QString *reason)
{
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *reason = reply.errorName() + QStringLiteral(": ") + reply.errorMessage().left(200);
        return false;
    }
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

} // namespace

PolkitDriveAuthority::PolkitDriveAuthority(QDBusConnection systemBus, QObject *parent)
    : QObject(parent), _bus(std::move(systemBus))
{
}

quint64 PolkitDriveAuthority::processStartTime(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.read(4096);
    // The command name may hold spaces and parentheses: the fields start after its last ')'.
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    // Field 3 (the state) is the first after the name; field 22 is the start time.
    return fields.size() > 19 ? fields.at(19).toULongLong() : 0;
}

void PolkitDriveAuthority::checkAuthorization(const PeerIdentity &peer, const QString &actionId, Answer answer)
{
    if (!_bus.isConnected()) {
        KLOG_WARN(QStringLiteral("%1 refused to process %2 (uid %3): no system bus").arg(actionId).arg(peer.pid).arg(peer.uid));
        answer(false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PolicyKit1"),
                                                       QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                                       QStringLiteral("org.freedesktop.PolicyKit1.Authority"),
                                                       QStringLiteral("CheckAuthorization"));
    call.setArguments({QVariant::fromValue(processSubject(peer, processStartTime(peer.pid))), actionId,
                       QVariant::fromValue(noDetails()), kAllowUserInteraction, QString()});
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call, kAuthorizationTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, answer = std::move(answer), actionId, pid = peer.pid, uid = peer.uid] {
                watcher->deleteLater();
                QString reason;
                const bool authorized = authorizedInReply(watcher->reply(), &reason);
                if (authorized)
                    KLOG_INFO(QStringLiteral("%1 authorized for process %2 (uid %3)").arg(actionId).arg(pid).arg(uid));
                else
                    KLOG_WARN(QStringLiteral("%1 refused to process %2 (uid %3): %4").arg(actionId).arg(pid).arg(uid).arg(reason));
                answer(authorized);
            });
}

} // namespace hvdm
