/*
 * Turns a bundle path, a program file or a desktop-entry identifier into a program with an
 * argument vector and starts it detached. For an identifier, desktopEntryPath finds the entry
 * file, desktopEntryExec reads its Exec value and undoes the string escapes, and splitExec then
 * resolves quotes and field codes. That order matters, because the quoting rules apply to the
 * unescaped text. A failed step answers with an empty string or nullopt, which the launch methods
 * turn into false.
 */
#include "platform/ui/Workspace.h"

#include "platform/core/Paths.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace platform::ui {

namespace {

// The desktop-entry string escapes of a value: \s \n \t \r \\ (others kept as they are).
QString unescapeValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end has nothing to escape and is copied like other text.
        if (c != u'\\' || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        if (next == u's')
            out += u' ';
        else if (next == u'n')
            out += u'\n';
        else if (next == u't')
            out += u'\t';
        else if (next == u'r')
            out += u'\r';
        else if (next == u'\\')
            out += u'\\';
        else {
            // Keeping the backslash of an unknown escape lets sequences such as \$ reach
            // splitExec, which resolves them inside quotes.
            out += u'\\';
            out += next;
        }
    }
    return out;
}

} // namespace

QString Workspace::programOfApplication(const QString &path)
{
    QString program = path;
    const QFileInfo info(path);
    // Chopping 4 characters removes ".app", so "/x/Toucher.app" becomes
    // "/x/Toucher.app/Contents/MacOS/Toucher".
    if (info.isDir() && info.fileName().endsWith(QStringLiteral(".app")))
        program = path + QStringLiteral("/Contents/MacOS/") + info.fileName().chopped(4);
    const QFileInfo file(program);
    // Both checks follow symbolic links, so a link to a program counts. A directory can carry the
    // execute bit too, hence the isFile test.
    return file.isFile() && file.isExecutable() ? file.absoluteFilePath() : QString();
}

bool Workspace::launchApplication(const QString &path, const QStringList &arguments)
{
    const QString program = programOfApplication(path);
    return !program.isEmpty() && QProcess::startDetached(program, arguments);
}

bool Workspace::launchProgram(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    return !program.isEmpty() && QProcess::startDetached(program, arguments, workingFolder);
}

QString Workspace::desktopEntryPath(const QString &identifier)
{
    // The identifier becomes part of a file name, so these checks keep the lookup inside the two
    // folders.
    if (identifier.isEmpty() || identifier.contains(u'/') || identifier.startsWith(u'.'))
        return {};
    const QString name = identifier + QStringLiteral(".desktop");
    // The first match wins, so a user's entry hides one of the same name in the second folder.
    for (const QString &folder : {Paths::at(Paths::Root::UserData, QStringLiteral("applications")), Paths::root(Paths::Root::DesktopEntries)}) {
        const QString path = folder + u'/' + name;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

QString Workspace::desktopEntryExec(const QString &desktopFile)
{
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Every group header sets this anew, so an Exec line in an action group is passed
            // over.
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry || line.startsWith(u'#'))
            continue;
        // A position above 0 demands a non-empty key. The split is at the first "=", so later ones
        // stay in the value.
        const qsizetype equals = line.indexOf(u'=');
        if (equals > 0 && line.left(equals).trimmed() == QStringLiteral("Exec"))
            return unescapeValue(line.mid(equals + 1).trimmed());
    }
    return {};
}

std::optional<QStringList> Workspace::splitExec(const QString &exec)
{
    QStringList arguments;
    QString current;
    // Tells an argument that is still empty from the gap between two, so a run of blanks adds
    // nothing.
    bool inArgument = false;
    bool quoted = false;
    // Whether the argument was only a field code (then it is dropped, not kept empty).
    bool onlyFieldCodes = true;
    const auto finish = [&] {
        // A lone %f leaves nothing and is dropped, while "" is kept as an empty argument because
        // its quote clears onlyFieldCodes.
        if (inArgument && !(onlyFieldCodes && current.isEmpty()))
            arguments.append(current);
        current.clear();
        inArgument = false;
        onlyFieldCodes = true;
    };
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == u'"') {
                quoted = false;
            } else if (c == u'\\' && i + 1 < exec.size() && QStringLiteral("\"`$\\").contains(exec[i + 1])) {
                // Within quotes a backslash escapes only these four characters; before others it
                // falls through and is kept.
                current += exec[++i];
            } else if (c == u'%' && i + 1 < exec.size()) {
                // The letter after the percent sign is consumed as well, so a field code leaves no
                // trace in the argument.
                const QChar code = exec[++i];
                if (code == u'%')
                    current += u'%';
            } else {
                current += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t') {
            finish();
            continue;
        }
        // Set before the character is examined, so an opening quote or a field code also begins an
        // argument.
        inArgument = true;
        if (c == u'"') {
            quoted = true;
            onlyFieldCodes = false;
        } else if (c == u'%' && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            if (code == u'%') {
                current += u'%';
                onlyFieldCodes = false;
            }
        } else {
            current += c;
            onlyFieldCodes = false;
        }
    }
    if (quoted)
        return std::nullopt;
    // No blank need follow the last argument, so it is closed here.
    finish();
    if (arguments.isEmpty())
        return std::nullopt;
    return arguments;
}

bool Workspace::launchAppWithBundleIdentifier(const QString &identifier)
{
    const QString entry = desktopEntryPath(identifier);
    if (entry.isEmpty())
        return false;
    const std::optional<QStringList> arguments = splitExec(desktopEntryExec(entry));
    if (!arguments)
        return false;
    QStringList rest = *arguments;
    // The list holds at least one element, since splitExec answers nullopt rather than an empty
    // one.
    const QString program = rest.takeFirst();
    return QProcess::startDetached(program, rest);
}

bool Workspace::openURL(const QUrl &url) { return url.isValid() && QDesktopServices::openUrl(url); }

} // namespace platform::ui
