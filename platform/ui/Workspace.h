#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace platform::ui {

// Starting other programs and opening URLs, as the desktop does. A program starts directly from an
// argument vector, never through a shell. An application is a bundle ("X.app", whose program is
// "X.app/Contents/MacOS/X"), a program file, or a bundle identifier: the desktop entry
// "<identifier>.desktop" in the applications folders (the user's data root's "applications", then
// the desktop entries root), its Exec line split as the desktop-entry rules say, field codes
// dropped. Main thread.
class Workspace {
public:
    // Starts the bundle's program or the program file, detached; false when there is none.
    static bool launchApplication(const QString &path, const QStringList &arguments = {});
    // Starts the program file with that argument vector in that working folder, detached; false
    // when it did not start.
    static bool launchProgram(const QString &program, const QStringList &arguments, const QString &workingFolder);
    // Starts the application of that identifier's desktop entry, detached; false when none is found
    // or its Exec line cannot be read.
    static bool launchAppWithBundleIdentifier(const QString &identifier);
    // Opens the URL in the user's default program for it.
    static bool openURL(const QUrl &url);

    // The program a bundle or program path runs; empty when it is no executable file.
    static QString programOfApplication(const QString &path);
    // The desktop entry file of an identifier; empty when none exists (an identifier with a "/" or
    // starting with "." finds none).
    static QString desktopEntryPath(const QString &identifier);
    // The argument vector of a desktop entry's Exec value (its string escapes already undone by
    // desktopEntryExec): quoting and escapes resolved, field codes dropped, "%%" made "%". Nullopt
    // for an unbalanced quote or an empty command.
    static std::optional<QStringList> splitExec(const QString &exec);
    // The Exec value of the file's "[Desktop Entry]" group, string escapes undone; empty when none.
    static QString desktopEntryExec(const QString &desktopFile);
};

} // namespace platform::ui
