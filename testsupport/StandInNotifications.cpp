/*
 * Plays a desktop notification service for a test. QtDBus hands each call to handleMessage, which
 * sends the reply itself and returns true; returning false makes QtDBus answer with an error.
 * Notices and the call counter are written on the bus thread and read through accessors that copy
 * them under the same mutex.
 */
#include "testsupport/StandInNotifications.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace testsupport {

bool StandInNotifications::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.member() == QLatin1String("GetServerInformation")) {
        {
            std::lock_guard lock(_mutex);
            ++_serverInformationCalls;
        }
        connection.send(message.createReply(QVariantList{QStringLiteral("stand-in"), QStringLiteral("tests"),
                                                         QStringLiteral("1"), QStringLiteral("1.2")}));
        return true;
    }
    // With exactly 8 arguments, the at() indexes below, 0 to 7, are in range.
    if (message.member() != QLatin1String("Notify") || message.arguments().size() != 8)
        return false;
    Notice notice;
    notice.uid = connection.interface()->serviceUid(message.service()).value();
    notice.application = message.arguments().at(0).toString();
    notice.replacesId = message.arguments().at(1).toUInt();
    notice.summary = message.arguments().at(3).toString();
    notice.body = message.arguments().at(4).toString();
    const QVariantMap hints = qdbus_cast<QVariantMap>(message.arguments().at(6));
    // A notice without the hint keeps -1, so a test can tell it from an explicit 0.
    notice.urgency = hints.value(QStringLiteral("urgency"), -1).toInt();
    if (hints.contains(QStringLiteral("image-data"))) {
        const QDBusArgument image = hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
        image.beginStructure();
        int width = 0, height = 0;
        image >> width >> height;
        notice.hasImage = true;
        notice.imageWidth = width;
        notice.imageHeight = height;
    }
    notice.expiry = message.arguments().at(7).toInt();
    {
        std::lock_guard lock(_mutex);
        // With _lastId at 2, a notice replacing 1 is answered 1 and the next new one gets 3. A
        // replacement is appended too, so notices() holds both.
        notice.id = notice.replacesId != 0 ? notice.replacesId : ++_lastId;
        _notices.append(notice);
    }
    connection.send(message.createReply(QVariantList{notice.id}));
    return true;
}

QList<StandInNotifications::Notice> StandInNotifications::notices() const
{
    std::lock_guard lock(_mutex);
    return _notices;
}

int StandInNotifications::serverInformationCalls() const
{
    std::lock_guard lock(_mutex);
    return _serverInformationCalls;
}

} // namespace testsupport
