/*
 * Plays the tray's watcher for a test: property reads get fixed answers saying that a host is
 * present, and item registrations are collected for items(). handleMessage tries the properties
 * interface first, then the two registration methods, and returns false for the rest, which QtDBus
 * turns into an error reply.
 */
#include "testsupport/StandInStatusWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

namespace testsupport {

bool StandInStatusWatcher::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
        // Get passes the interface and then the property name. GetAll has one argument, so
        // value(1) gives an empty string there, which its branch doesn't use.
        const QString property = message.arguments().value(1).toString();
        if (message.member() == QLatin1String("GetAll")) {
            connection.send(message.createReply(QVariantList{QVariant::fromValue(QVariantMap{
                {QStringLiteral("IsStatusNotifierHostRegistered"), true}, {QStringLiteral("ProtocolVersion"), 0}})}));
            return true;
        }
        QVariant value;
        if (property == QLatin1String("IsStatusNotifierHostRegistered"))
            value = true;
        else if (property == QLatin1String("ProtocolVersion"))
            value = 0;
        else
            value = QStringList();
        // Get is declared to return a variant, so the value is wrapped in QDBusVariant; a bare
        // bool or int would give the reply another signature.
        connection.send(message.createReply(QVariantList{QVariant::fromValue(QDBusVariant(value))}));
        return true;
    }
    if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
        std::lock_guard lock(_mutex);
        // Sender and argument joined by a space, such as ":1.7 /StatusNotifierItem". An item
        // registering twice is listed twice. It is stored before the reply, so a caller that has
        // its answer is already in items().
        _items << message.service() + u' ' + message.arguments().value(0).toString();
        connection.send(message.createReply());
        return true;
    }
    if (message.member() == QLatin1String("RegisterStatusNotifierHost")) {
        connection.send(message.createReply());
        return true;
    }
    return false;
}

QString StandInStatusWatcher::introspect(const QString &) const
{
    return QStringLiteral(
        "<interface name=\"org.kde.StatusNotifierWatcher\">"
        "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
        "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
        "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
        "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
        "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
        "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
        "<signal name=\"StatusNotifierHostRegistered\"/>"
        "</interface>");
}

QStringList StandInStatusWatcher::items() const
{
    std::lock_guard lock(_mutex);
    return _items;
}

} // namespace testsupport
