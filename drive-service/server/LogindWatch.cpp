#include "drive-service/server/LogindWatch.h"

#include "platform/core/Logger.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>

namespace hvdm {

namespace {

QString logindService() { return QStringLiteral("org.freedesktop.login1"); }
QString logindPath() { return QStringLiteral("/org/freedesktop/login1"); }
QString seatPath() { return QStringLiteral("/org/freedesktop/login1/seat/seat0"); }
QString propertiesInterface() { return QStringLiteral("org.freedesktop.DBus.Properties"); }
constexpr int kLogindTimeoutMs = 5000;

// A property of (s|u, o) form, as ActiveSession and User are: the object path.
QDBusMessage getProperty(const QString &path, const QString &interface, const QString &name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(logindService(), path, propertiesInterface(), QStringLiteral("Get"));
    call.setArguments({interface, name});
    return call;
}

} // namespace

LogindWatch::LogindWatch(QDBusConnection systemBus, QObject *parent)
    : QObject(parent), _bus(std::move(systemBus))
{
}

LogindWatch::~LogindWatch() = default;

void LogindWatch::start()
{
    const bool present = _bus.isConnected() && _bus.interface()
        && _bus.interface()->isServiceRegistered(logindService()).value();
    if (!present) {
        KLOG_WARN(QStringLiteral("logind is not running: no console user (root, the service's user and the "
                                 "administrator groups only) and no notice before sleep"));
        return;
    }
    _running = true;
    _bus.connect(logindService(), logindPath(), QStringLiteral("org.freedesktop.login1.Manager"),
                 QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    _bus.connect(logindService(), seatPath(), propertiesInterface(), QStringLiteral("PropertiesChanged"), this,
                 SLOT(seatChanged()));
    takeInhibitor();
    readConsoleUser();
}

void LogindWatch::takeInhibitor()
{
    QDBusMessage call = QDBusMessage::createMethodCall(logindService(), logindPath(),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("Inhibit"));
    call.setArguments({QStringLiteral("sleep"), QStringLiteral("HVDMService"),
                       QStringLiteral("Unmounting the volumes of unlocked drives"), QStringLiteral("delay")});
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call, kLogindTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (!reply.isValid()) {
            KLOG_WARN(QStringLiteral("No sleep inhibitor from logind: %1").arg(reply.error().message().left(200)));
            return;
        }
        _inhibitor = reply.value();
    });
}

void LogindWatch::prepareForSleep(bool sleeping)
{
    if (!sleeping) {
        if (!_inhibitor.isValid())
            takeInhibitor();
        return;
    }
    KLOG_INFO(QStringLiteral("The system is going to sleep"));
    auto release = [this] {
        if (_inhibitor.isValid())
            KLOG_INFO(QStringLiteral("Ready for sleep"));
        _inhibitor = QDBusUnixFileDescriptor();
    };
    if (_sleepHook)
        _sleepHook(release);
    else
        release();
}

void LogindWatch::seatChanged() { readConsoleUser(); }

void LogindWatch::readConsoleUser()
{
    auto *seat = new QDBusPendingCallWatcher(
        _bus.asyncCall(getProperty(seatPath(), QStringLiteral("org.freedesktop.login1.Seat"), QStringLiteral("ActiveSession")),
                       kLogindTimeoutMs),
        this);
    connect(seat, &QDBusPendingCallWatcher::finished, this, [this, seat] {
        seat->deleteLater();
        const QDBusMessage reply = seat->reply();
        QString sessionPath;
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
            const QDBusArgument value = reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
            if (value.currentSignature() == QLatin1String("(so)")) {
                QString id;
                QDBusObjectPath path;
                value.beginStructure();
                value >> id >> path;
                value.endStructure();
                sessionPath = path.path();
            }
        }
        if (sessionPath.isEmpty() || sessionPath == QLatin1String("/")) {
            _consoleUid.reset();
            return;
        }
        auto *user = new QDBusPendingCallWatcher(
            _bus.asyncCall(getProperty(sessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("User")),
                           kLogindTimeoutMs),
            this);
        connect(user, &QDBusPendingCallWatcher::finished, this, [this, user] {
            user->deleteLater();
            const QDBusMessage answer = user->reply();
            _consoleUid.reset();
            if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1)
                return;
            const QDBusArgument value = answer.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
            if (value.currentSignature() != QLatin1String("(uo)"))
                return;
            uint uid = 0;
            QDBusObjectPath path;
            value.beginStructure();
            value >> uid >> path;
            value.endStructure();
            _consoleUid = uid_t(uid);
        });
    });
}

} // namespace hvdm
