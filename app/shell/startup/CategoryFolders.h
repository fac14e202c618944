#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace hvapp {

// The category folders of the home root ("Documents", "Pictures", "Movies", "Music",
// "Library/Mail", the names the category filters use). A missing one is created and marked, an
// existing empty one is marked; one that holds anything, hidden files included, is left alone. The
// marker is an empty file ".HV_<day>-<Mon>-<year>_<hh>_<mm>_<ss>" (local time, English month),
// created without following a link and never over an existing file. Main thread.
struct CategoryFolders {
    static QStringList relativePaths();
    // ".HV_20-Dec-2026_10_05_09" for that local time.
    static QString markerName(const QDateTime &localTime);
    // Handles every folder under home; a marker that cannot be written in a folder just made is
    // logged ("myError %@ for path:\n%@") and the others are still handled.
    static void makeMissingCategoryPaths(const QString &home, const QDateTime &now = QDateTime::currentDateTime());
};

} // namespace hvapp
