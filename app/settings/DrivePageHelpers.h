/*
 * Small inline helpers that look up the settings window's widgets, style or show them, and judge
 * and print a drive's answer; setTextColor() and setVisible() accept null, so a page can pass a
 * lookup's result straight on.
 */
#pragma once

// What the drive pages share: their texts, their window's elements by name, the drive's answers.

#include "app/settings/DriveSettingsWindow.h"
#include "platform/ui/MainBundle.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

namespace hvapp::drivepages {

inline QString localized(const char *key) { return platform::ui::MainBundle::localizedString(QString::fromLatin1(key)); }

template <class T>
T *outletOf(const DriveSettingsWindow &window, const char *name)
{
    // The cast yields null for an element of another type, so the result must be tested.
    return qobject_cast<T *>(window.settingsOutlet(QString::fromLatin1(name)));
}

inline void setTextColor(QLabel *label, const QColor &color)
{
    if (!label)
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

// The drive answered the request and accepted it.
inline bool driveAccepted(int result, const QVariantMap &error)
{
    // The key must be present: a missing status would read as 0 and pass for acceptance.
    return result == 0 && error.contains(QStringLiteral("SCSIStatus")) && error.value(QStringLiteral("SCSIStatus")).toInt() == 0;
}

inline QString errorText(const QVariantMap &error)
{
    QStringList parts;
    for (auto it = error.cbegin(); it != error.cend(); ++it)
        parts << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    return parts.join(QStringLiteral(", "));
}

inline void setVisible(QWidget *widget, bool visible)
{
    if (widget)
        widget->setVisible(visible);
}

} // namespace hvapp::drivepages
