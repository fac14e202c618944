#pragma once

// What the source tally and the backup state display share: the element indices, the texts, the
// side panels' redrawing and the used space of a volume.
#include "app/views/sidepanel/GaugeSideDetailController.h"
#include "app/views/sidepanel/GaugeSideDetailView.h"
#include "platform/ui/MainBundle.h"

#include <QFile>
#include <QString>

#include <sys/statvfs.h>

namespace hvapp::display {

// The categories with presets (elements 0 to 5); element 6 is the system's.
inline constexpr int kCategoryCount = 6;
inline constexpr int kSystemIndex = 6;

// The text of a key in the application's string table; the key itself when the table has none
// (the help window's flow tags are keys of its own).
inline QString localized(const char *key)
{
    const QString name = QString::fromLatin1(key);
    const QString text = platform::ui::MainBundle::localizedString(name);
    return text.isEmpty() ? name : text;
}

inline void markForRedrawing(GaugeSideDetailController *panel)
{
    if (panel && panel->gaugeDetailSideView())
        panel->gaugeDetailSideView()->update();
}

// The used space of the file system at path (its size less its free space); 0 when it cannot be read.
inline quint64 usedBytesOf(const QString &path)
{
    struct statvfs info {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    const quint64 total = quint64(info.f_blocks) * quint64(info.f_frsize);
    const quint64 free = quint64(info.f_bavail) * quint64(info.f_frsize);
    return total > free ? total - free : 0;
}

} // namespace hvapp::display
