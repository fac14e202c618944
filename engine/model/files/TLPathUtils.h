#pragma once

#include <QString>
#include <QStringList>

// Path algebra on slash-separated path strings. Paths are compared component by component,
// the components being those of platform::path::pathComponents (the leading "/" is one of
// its own). A null QString is a missing path; an empty string is treated the same way.
// Stateless; thread-safe.
class TLPathUtils {
public:
    // Whether path lies at or below ancestor: path has at least as many components as ancestor
    // and its first ones, joined again, equal ancestor (case-insensitively, with case folding
    // and canonical equivalence, when caseInsensitiveFS is true; literally otherwise). A path
    // is its own descendant. A missing path or ancestor gives false.
    static bool pathIsDescendantOfPath(const QString &path, const QString &ancestor, bool caseInsensitiveFS);
    static bool pathIsDescendantOfPath(const QString &path, const QString &ancestor)
    {
        return pathIsDescendantOfPath(path, ancestor, true);
    }
    // Whether child lies at or below parent, at any depth.
    static bool pathIsParentOfPath(const QString &parent, const QString &child, bool caseInsensitiveFS)
    {
        return pathIsDescendantOfPath(child, parent, caseInsensitiveFS);
    }
    static bool pathIsParentOfPath(const QString &parent, const QString &child)
    {
        return pathIsDescendantOfPath(child, parent, true);
    }

    // The smallest list that covers every input path: no survivor lies inside another, the
    // first of equal paths is kept, and survivors keep their input order. Missing paths are
    // dropped.
    static QStringList unionOnPaths(const QStringList &paths, bool caseInsensitiveFS);
    // unionOnPaths over the root directories of the filters, joined in order. Filters is any
    // range of pointer-like filter handles with rootDirectories() answering a QStringList; null
    // handles are skipped.
    template <typename Filters>
    static QStringList unionOnRootDirectoriesOfFilters(const Filters &filters, bool caseInsensitiveFS)
    {
        QStringList roots;
        for (const auto &filter : filters) {
            if (filter)
                roots += filter->rootDirectories();
        }
        return unionOnPaths(roots, caseInsensitiveFS);
    }

    // The path up to and including its first component with a path extension
    // ("/Applications/Mail.app/Contents/Info.plist" gives "/Applications/Mail.app"), or a null
    // string when no component has one or the path is "/". A missing path is a caller's error:
    // raises kTLInvalidParameterException ("Invalid parameter not satisfying: ...").
    static QString bundlePathForPath(const QString &path);
    // Every path made of the first two, three, ... and all components of each input path, each
    // once, in order of first appearance: "/a/b/c" gives "/a", "/a/b", "/a/b/c". The root "/"
    // is never included; missing paths are skipped.
    static QStringList ancestors(const QStringList &paths);
    // The longest common prefix of the two strings by characters (not components), folding
    // case when asked. A missing path gives a null string.
    static QString longestCommonAncestorOfPath(const QString &path, const QString &otherPath, bool caseInsensitiveFS);
    // Removes everything from the last "/" on; "/" stays "/", and a string without "/" becomes
    // empty.
    static void deleteLastPathComponent(QString &path);
};
