/*
 * Answers the D-Bus calls made to a tray watcher, so that a tray item can register without a
 * desktop. Messages are split into property reads, item registrations and host registrations;
 * others are reported as not handled. Registered items go into a list behind a mutex, since the
 * bus may deliver messages on another thread than the one calling items(). Separately, menuLines
 * flattens a menu layout into text by recursion, so that a test can compare it line by line.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

#include <mutex>

namespace traybeacontest {

// org.kde.StatusNotifierWatcher as a test stands in for it: a host is registered, items are kept
// ("<bus name> <object path>" each).
class StandInStatusWatcher final : public QDBusVirtualObject {
public:
    // Returning true tells Qt that the message was dealt with here, so each such branch sends its
    // reply first.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            // Get carries the interface and then the property name. GetAll carries only the
            // interface, so the name is empty there.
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
            // The reply to Get must be a D-Bus variant; without the QDBusVariant the bare bool,
            // int or list would be sent.
            connection.send(message.createReply(QVariantList{QVariant::fromValue(QDBusVariant(value))}));
            return true;
        }
        if (message.member() == QLatin1String("RegisterStatusNotifierItem")) {
            // The item is stored before the reply goes out, so a caller that has its answer can
            // rely on items() listing it.
            std::lock_guard lock(_mutex);
            _items << message.service() + u' ' + message.arguments().value(0).toString();
            connection.send(message.createReply());
            return true;
        }
        // Nothing is kept for a host, because the property above says true from the start.
        if (message.member() == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
    QString introspect(const QString &) const override
    {
        // The types "b" and "i" must agree with the values handleMessage sends.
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
    QStringList items() const
    {
        std::lock_guard lock(_mutex);
        return _items;
    }

private:
    mutable std::mutex _mutex;
    QStringList _items;
};

// A dbusmenu layout's lines as a panel reads them: "-" for a separator, a submenu's lines after its
// item, each indented by two spaces.
inline void menuLines(const QDBusArgument &layout, QStringList &lines, const QString &indent, bool isRoot)
{
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    // Reading moves the argument forward, so the id must be taken out although it is not used.
    layout >> id >> properties;
    if (!isRoot) {
        const bool separator = properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        lines << indent + (separator ? QStringLiteral("-") : properties.value(QStringLiteral("label")).toString());
    }
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        // The root has no line of its own, so its children keep its indent: a top item gets none,
        // an item in its submenu two spaces.
        menuLines(child.variant().value<QDBusArgument>(), lines, isRoot ? indent : indent + QStringLiteral("  "), false);
    }
    layout.endArray();
    layout.endStructure();
}

} // namespace traybeacontest
