#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

namespace traybeacontest {

// A dbusmenu layout's lines as a panel reads them: "-" for a separator, a submenu's lines after its
// item, each indented by two spaces.
inline void menuLines(const QDBusArgument &layout, QStringList &lines, const QString &indent, bool isRoot)
{
    int id = 0;
    QVariantMap properties;
    layout.beginStructure();
    layout >> id >> properties;
    if (!isRoot) {
        const bool separator = properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        lines << indent + (separator ? QStringLiteral("-") : properties.value(QStringLiteral("label")).toString());
    }
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        menuLines(child.variant().value<QDBusArgument>(), lines, isRoot ? indent : indent + QStringLiteral("  "), false);
    }
    layout.endArray();
    layout.endStructure();
}

} // namespace traybeacontest
