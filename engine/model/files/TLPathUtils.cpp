/*
 * Compares, reduces and cuts slash-separated paths purely as strings, without reading the file
 * system. Containment, bundle lookup and ancestor listing split a path into components and rejoin
 * a leading run of them, so a match ends at a component boundary. The union builds on the
 * containment test, while the common prefix and the removal of the last component work on raw
 * characters.
 */
#include "engine/model/files/TLPathUtils.h"

#include "engine/model/base/TLException.h"

#include "platform/core/CaseInsensitive.h"
#include "platform/core/PathAlgebra.h"

#include <QSet>

namespace {

bool isMissing(const QString &path)
{
    return path.isEmpty();
}

bool samePath(const QString &a, const QString &b, bool caseInsensitiveFS)
{
    return caseInsensitiveFS ? platform::caseInsensitiveEquals(a, b) : a == b;
}

} // namespace

bool TLPathUtils::pathIsDescendantOfPath(const QString &path, const QString &ancestor, bool caseInsensitiveFS)
{
    if (isMissing(path) || isMissing(ancestor))
        return false;
    const QStringList components = platform::path::pathComponents(path);
    const QStringList ancestorComponents = platform::path::pathComponents(ancestor);
    if (components.size() < ancestorComponents.size())
        return false;
    // Comparing rejoined components instead of a string prefix keeps "/a/bc" from counting as
    // below "/a/b".
    const QString head = platform::path::pathWithComponents(components.mid(0, ancestorComponents.size()));
    return samePath(head, ancestor, caseInsensitiveFS);
}

QStringList TLPathUtils::unionOnPaths(const QStringList &paths, bool caseInsensitiveFS)
{
    QStringList result;
    for (const QString &candidate : paths) {
        if (isMissing(candidate))
            continue;
        bool covered = false;
        for (qsizetype i = 0; i < result.size();) {
            const QString &kept = result.at(i);
            // Length decides which way to test: only the longer path can lie inside the other.
            // Equal lengths take the other branch, so the earlier of two equal paths stays. For
            // "/a/b", "/a/c", "/a", the last removes both others and the result is "/a".
            if (kept.size() > candidate.size()) {
                if (pathIsDescendantOfPath(kept, candidate, caseInsensitiveFS)) {
                    // The reference kept must not be used after this removal.
                    result.removeAt(i);  // the entry that moves into place is looked at next
                    continue;
                }
            } else if (pathIsDescendantOfPath(candidate, kept, caseInsensitiveFS)) {
                covered = true;
                break;
            }
            ++i;
        }
        if (!covered)
            result.append(candidate);
    }
    return result;
}

QString TLPathUtils::bundlePathForPath(const QString &path)
{
    if (isMissing(path))
        TLException::raiseFormat(kTLInvalidParameterException, QStringLiteral("Invalid parameter not satisfying: %s"),
                                 "path != nil && [path length] > 0");
    const QStringList components = platform::path::pathComponents(path);
    for (qsizetype i = 0; i < components.size(); ++i) {
        // The outermost match wins, and any extension counts, unlike in TLPackageUtils, which asks
        // for a listed one or an Info.plist.
        if (!platform::path::pathExtension(components.at(i)).isEmpty())
            return platform::path::pathWithComponents(components.mid(0, i + 1));
    }
    return QString();
}

QStringList TLPathUtils::ancestors(const QStringList &paths)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &path : paths) {
        if (isMissing(path))
            continue;
        const QStringList components = platform::path::pathComponents(path);
        // Starting at 2 skips a lone "/"; a relative "a/b" likewise yields only "a/b", not "a".
        for (qsizetype count = 2; count <= components.size(); ++count) {
            const QString ancestor = platform::path::pathWithComponents(components.mid(0, count));
            if (!seen.contains(ancestor)) {
                seen.insert(ancestor);
                result.append(ancestor);
            }
        }
    }
    return result;
}

QString TLPathUtils::longestCommonAncestorOfPath(const QString &path, const QString &otherPath, bool caseInsensitiveFS)
{
    // Only null is refused here; an empty string goes on and gives an empty prefix.
    if (path.isNull() || otherPath.isNull())
        return QString();
    const qsizetype limit = qMin(path.size(), otherPath.size());
    qsizetype length = 0;
    while (length < limit) {
        const QChar a = path.at(length);
        const QChar b = otherPath.at(length);
        if (a != b && !(caseInsensitiveFS && a.toCaseFolded() == b.toCaseFolded()))
            break;
        ++length;
    }
    // Do not split a surrogate pair.
    if (length > 0 && length < path.size() && path.at(length - 1).isHighSurrogate())
        --length;
    // The prefix may end inside a component: "/a/foo1" and "/a/foo2" give "/a/foo". Its letter
    // case is that of the first argument.
    return path.left(length);
}

void TLPathUtils::deleteLastPathComponent(QString &path)
{
    if (path == u"/")
        return;
    // For "/a" the slash is at 0, so the result is empty, not "/".
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        path.clear();
    else
        path.truncate(slash);
}
