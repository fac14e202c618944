/*
 * Computes on path text, mostly by finding the last "/" and cutting there. The functions that cut
 * or extend the last component call withSlashesFixed() first, so a trailing slash can't make that
 * component look empty; extensionDot() relies on the same form. Standardizing expands the tilde
 * before it splits, because the expansion can turn the path into an absolute one, and that decides
 * how ".." is treated.
 */
#include "platform/core/PathAlgebra.h"

#include "platform/core/Paths.h"

#include <QFile>

#include <cerrno>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform::path {

namespace {

const QString &rootPath()
{
    static const QString root = QStringLiteral("/");
    return root;
}

// Index of the "." that starts the extension of the last component of a slash-fixed path,
// or -1. A dot that opens the name (".bashrc") starts a hidden name rather than an
// extension, and ".." is a reference to the parent, not a name with an extension.
qsizetype extensionDot(const QString &fixed)
{
    // Without a slash lastIndexOf() gives -1, so the name starts at 0. In "/a.b/c" the name starts
    // at 5 and the dot is at 2: it belongs to a folder, and the next test rejects it together with
    // a missing dot (-1) and a leading one.
    const qsizetype nameStart = fixed.lastIndexOf(u'/') + 1;
    const qsizetype dot = fixed.lastIndexOf(u'.');
    if (dot <= nameStart)
        return -1;
    // The second dot of ".." lies past the name's start and so passes the test above.
    if (fixed.size() - nameStart == 2 && fixed.endsWith(QLatin1String("..")))
        return -1;
    return dot;
}

// The home folder of a named user from the user database, or an empty string.
QString homeOfUser(const QString &user)
{
    const QByteArray name = QFile::encodeName(user);
    // getpwnam_r() reads up to the first NUL, so a name holding one would look up a different,
    // shorter name.
    if (name.contains('\0'))
        return {};
    // sysconf() answers -1 when the system states no size; the buffer then starts at 1024 bytes.
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 1024);
    passwd entry{};
    passwd *found = nullptr;
    for (;;) {
        const int rc = ::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. The buffer doubles until it reaches at least 1 MiB;
        // a further ERANGE then counts as a failed lookup below.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown user is reported as rc 0 with a null found, so both need checking. pw_dir
        // points into buffer, and decodeName() makes the QString before that is freed.
        if (rc != 0 || !found || !found->pw_dir)
            return {};
        return QFile::decodeName(found->pw_dir);
    }
}

} // namespace

QStringList pathComponents(const QString &path)
{
    QStringList out;
    if (path.isEmpty())
        return out;
    const bool rooted = path.startsWith(u'/');
    if (rooted)
        out.append(rootPath());
    for (const QStringView part : QStringView(path).split(u'/', Qt::SkipEmptyParts))
        out.append(part.toString());
    // Keeps "/" and "//" at a single "/" component: their trailing slash is the root itself,
    // already added, not a marker after a name.
    const bool hasName = out.size() > (rooted ? 1 : 0);
    if (hasName && path.endsWith(u'/'))
        out.append(rootPath());
    return out;
}

QString lastPathComponent(const QString &path)
{
    const QString fixed = withSlashesFixed(path);
    if (fixed == rootPath())
        return fixed;
    return fixed.mid(fixed.lastIndexOf(u'/') + 1);
}

QString stringByDeletingLastPathComponent(const QString &path)
{
    const QString fixed = withSlashesFixed(path);
    if (fixed == rootPath())
        return fixed;
    const qsizetype slash = fixed.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral("");
    // The only slash is the root's, and left(0) would lose it: "/tmp" has to give "/".
    if (slash == 0)
        return rootPath();
    return fixed.left(slash);
}

QString stringByAppendingPathComponent(const QString &path, const QString &component)
{
    if (component.isEmpty())
        return withSlashesFixed(path);
    // Joining to an empty path would put a "/" in front and turn the relative "a" into the
    // absolute "/a".
    if (path.isEmpty())
        return withSlashesFixed(component);
    return withSlashesFixed(path + u'/' + component);
}

QString pathExtension(const QString &path)
{
    const QString fixed = withSlashesFixed(path);
    const qsizetype dot = extensionDot(fixed);
    return dot < 0 ? QStringLiteral("") : fixed.mid(dot + 1);
}

QString stringByDeletingPathExtension(const QString &path)
{
    const QString fixed = withSlashesFixed(path);
    const qsizetype dot = extensionDot(fixed);
    return dot < 0 ? fixed : fixed.left(dot);
}

QString stringByAppendingPathExtension(const QString &path, const QString &extension)
{
    if (extension.contains(u'/'))
        return {};
    const QString fixed = withSlashesFixed(path);
    if (fixed.isEmpty() || fixed == rootPath())
        return {};
    return fixed + u'.' + extension;
}

QString stringByStandardizingPath(const QString &path)
{
    const QString expanded = stringByExpandingTildeInPath(path);
    // Empty input stays empty; only a non-empty relative path such as "./" becomes ".".
    if (expanded.isEmpty())
        return expanded;
    const bool absolute = expanded.startsWith(u'/');
    QStringList kept;
    for (const QStringView part : QStringView(expanded).split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        // A ".." with nothing left to remove is dropped, so an absolute path can't climb above the
        // root: "/a/../../b" keeps (a), (), () and then (b), giving "/b".
        if (absolute && part == u"..") {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(part.toString());
    }
    if (absolute)
        return u'/' + kept.join(u'/');
    // A relative path that reduces to nothing still names the current folder.
    return kept.isEmpty() ? QStringLiteral(".") : kept.join(u'/');
}

QString stringByExpandingTildeInPath(const QString &path)
{
    if (!path.startsWith(u'~'))
        return withSlashesFixed(path);
    const qsizetype slash = path.indexOf(u'/');
    // For "~user/x" nameEnd is 5: the user is the 4 characters after the tilde, and "/x" is
    // carried over with its slash. For "~" nameEnd is 1, which leaves the user empty and selects
    // the Home root.
    const qsizetype nameEnd = slash < 0 ? path.size() : slash;
    const QString user = path.mid(1, nameEnd - 1);
    const QString home = user.isEmpty() ? Paths::root(Paths::Root::Home) : homeOfUser(user);
    if (home.isEmpty())
        return withSlashesFixed(path);
    return withSlashesFixed(home + QStringView(path).mid(nameEnd));
}

QString pathWithComponents(const QStringList &components)
{
    QString out;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString &c = components.at(i);
        const bool isRoot = c == rootPath();
        if (i > 0 && !isRoot && components.at(i - 1) != rootPath())
            out.append(u'/');
        // A "/" component adds nothing when the text already ends in one: ("/", "/") gives "/".
        if (isRoot && out.endsWith(u'/'))
            continue;
        out.append(c);
    }
    return out;
}

bool isAbsolutePath(const QString &path)
{
    // Looks at the first character only, so "~name" counts as absolute even when no such user
    // exists and expansion would leave it as it is.
    return !path.isEmpty() && (path.front() == u'/' || path.front() == u'~');
}

// Runs of "/" become one, and a trailing "/" goes unless the path is the root.
QString withSlashesFixed(const QString &path)
{
    // Most paths need nothing: found by a search for each "/" (a search for one character is
    // much quicker than one for "//").
    bool doubled = false;
    for (qsizetype slash = path.indexOf(u'/'); slash >= 0 && !doubled; slash = path.indexOf(u'/', slash + 1))
        doubled = slash + 1 < path.size() && path.at(slash + 1) == u'/';
    // Returning path itself shares its data, so a path already in form costs no allocation. The
    // size test keeps "/" from losing its only character.
    if (!doubled && !(path.size() > 1 && path.endsWith(u'/')))
        return path;
    QString out;
    out.reserve(path.size());
    for (const QChar c : path) {
        if (c == u'/' && out.endsWith(u'/'))
            continue;
        out.append(c);
    }
    if (out.size() > 1 && out.endsWith(u'/'))
        out.chop(1);
    return out;
}

} // namespace platform::path
