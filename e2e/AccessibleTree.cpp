/*
 * Reads a program's accessibility tree through blocking D-Bus calls and flattens it into a list of
 * showing elements. showing() looks up the program's bus name through find() until one is known,
 * then walk() descends from the root and goes on only below children that show. first(), waitFor()
 * and describe() all build on showing(), so each use takes a new snapshot; only the bus name is
 * kept in between. A failed call leaves the field at its default instead of ending the walk.
 */
#include "e2e/AccessibleTree.h"

#include "testsupport/CoreApplication.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace e2e {

namespace {

constexpr const char *kRoot = "/org/a11y/atspi/accessible/root";
constexpr const char *kAccessible = "org.a11y.atspi.Accessible";
constexpr int kCallTimeoutMs = 5000;
// AT-SPI's state bits: showing is 25.
constexpr uint kStateShowing = 25;

// Waits up to five seconds without running the event loop. An error or a timeout also comes back
// as a message, so callers check for ReplyMessage before they touch the arguments.
QDBusMessage call(const QDBusConnection &bus, const QString &service, const QString &path, const char *interface, const char *member,
                  const QVariantList &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, QString::fromLatin1(interface), QString::fromLatin1(member));
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, kCallTimeoutMs);
}

// A failed reply and an element without children both give an empty list.
QStringList childPaths(const QDBusMessage &reply)
{
    QStringList paths;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return paths;
    // Must stay const: that picks the reading overloads of beginStructure() and endStructure(),
    // not the writing ones.
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        // The service has to be extracted to reach the path behind it, though only the path is
        // kept.
        argument >> service >> path;
        argument.endStructure();
        paths << path.path();
    }
    argument.endArray();
    return paths;
}

} // namespace

AccessibleTree::AccessibleTree(const QDBusConnection &bus, qint64 pid) : _bus(bus), _pid(pid) {}

bool AccessibleTree::find()
{
    QDBusConnectionInterface *bus = _bus.interface();
    for (const QString &name : bus->registeredServiceNames().value()) {
        // Unique names start with a colon; well-known names are passed over as aliases of those
        // connections.
        if (!name.startsWith(u':') || bus->servicePid(name).value() != uint(_pid))
            continue;
        const QDBusMessage reply = call(_bus, name, QString::fromLatin1(kRoot), kAccessible, "GetChildren");
        // A program may hold several connections, so the pid alone does not settle it: the root
        // must also have children. Until then _service stays empty and the next showing() searches
        // again.
        if (reply.type() == QDBusMessage::ReplyMessage && !childPaths(reply).isEmpty()) {
            _service = name;
            return true;
        }
    }
    return false;
}

// Makes five separate round trips, so the fields may come from slightly different moments if the
// program is changing.
AccessibleTree::Element AccessibleTree::read(const QString &path)
{
    Element element;
    element.service = _service;
    element.path = path;
    const QDBusMessage name = call(_bus, _service, path, "org.freedesktop.DBus.Properties", "Get",
                                   {QString::fromLatin1(kAccessible), QStringLiteral("Name")});
    if (name.type() == QDBusMessage::ReplyMessage && !name.arguments().isEmpty())
        element.name = name.arguments().constFirst().value<QDBusVariant>().variant().toString();
    const QDBusMessage role = call(_bus, _service, path, kAccessible, "GetRoleName");
    if (role.type() == QDBusMessage::ReplyMessage && !role.arguments().isEmpty())
        element.roleName = role.arguments().constFirst().toString();
    const QDBusMessage text = call(_bus, _service, path, "org.a11y.atspi.Text", "GetText", {0, -1});
    if (text.type() == QDBusMessage::ReplyMessage && !text.arguments().isEmpty())
        element.text = text.arguments().constFirst().toString();
    // Coordinate type 0 asks for screen positions; uint gives the argument the unsigned D-Bus type
    // the method expects.
    const QDBusMessage extents = call(_bus, _service, path, "org.a11y.atspi.Component", "GetExtents", {uint(0)});
    if (extents.type() == QDBusMessage::ReplyMessage && !extents.arguments().isEmpty()) {
        const QDBusArgument argument = extents.arguments().constFirst().value<QDBusArgument>();
        int x = 0, y = 0, width = 0, height = 0;
        argument.beginStructure();
        argument >> x >> y >> width >> height;
        argument.endStructure();
        element.extents = QRect(x, y, width, height);
    }
    const QDBusMessage state = call(_bus, _service, path, kAccessible, "GetState");
    if (state.type() == QDBusMessage::ReplyMessage && !state.arguments().isEmpty()) {
        const QDBusArgument argument = state.arguments().constFirst().value<QDBusArgument>();
        QList<uint> words;
        argument >> words;
        // The states come as 32-bit words, lowest first: state 25 is bit 25 of word 0, mask
        // 0x02000000. No words counts as hidden.
        element.showing = words.size() > 0 && (words.at(0) & (1u << kStateShowing)) != 0;
    }
    return element;
}

// Appends a parent before its descendants; the root itself is never listed.
void AccessibleTree::walk(const QString &path, int depth, QList<Element> &into)
{
    // Bounded, in case a program's tree loops.
    if (depth > 40)
        return;
    for (const QString &child : childPaths(call(_bus, _service, path, kAccessible, "GetChildren"))) {
        const Element element = read(child);
        if (!element.showing)
            continue;
        into.append(element);
        walk(child, depth + 1, into);
    }
}

QList<AccessibleTree::Element> AccessibleTree::showing()
{
    QList<Element> elements;
    if (_service.isEmpty() && !find())
        return elements;
    walk(QString::fromLatin1(kRoot), 0, elements);
    return elements;
}

std::optional<AccessibleTree::Element> AccessibleTree::first(const std::function<bool(const Element &)> &matches)
{
    for (const Element &element : showing())
        if (matches(element))
            return element;
    return std::nullopt;
}

std::optional<AccessibleTree::Element> AccessibleTree::waitFor(const std::function<bool(const Element &)> &matches, int timeoutMs)
{
    std::optional<Element> found;
    // Each try overwrites found, so after a timeout it holds the last, empty result.
    testsupport::spinUntil([&] { return (found = first(matches)).has_value(); }, timeoutMs, 200);
    return found;
}

std::optional<AccessibleTree::Element> AccessibleTree::waitFor(const QString &name, int timeoutMs)
{
    return waitFor([&](const Element &e) { return e.name == name; }, timeoutMs);
}

QString AccessibleTree::describe()
{
    QString lines;
    // A line reads like: push button "OK" "" at 10,20 80x24
    for (const Element &element : showing())
        lines += QStringLiteral("%1 \"%2\" \"%3\" at %4,%5 %6x%7\n")
                     .arg(element.roleName, element.name, element.text)
                     .arg(element.extents.x())
                     .arg(element.extents.y())
                     .arg(element.extents.width())
                     .arg(element.extents.height());
    return lines;
}

} // namespace e2e
