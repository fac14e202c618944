/*
 * Gives each new filter a fresh GUID and decides whether a changed path matches a filter's path
 * under one match type.
 */
#include "engine/model/watching/TLFSEventFilter.h"

#include "engine/model/support/NSTolvaneStringUtils.h"
#include "platform/core/PathAlgebra.h"

#include <QStringView>

namespace {

// The path without one trailing "/", except for the root itself.
QStringView withoutTrailingSlash(const QString &path)
{
    QStringView view(path);
    if (view.size() > 1 && view.endsWith(u'/'))
        view.chop(1);
    return view;
}

} // namespace

TLFSEventFilter::TLFSEventFilter() : _id(NSTolvaneStringUtils::generateGUID())
{
}

bool TLFSEventFilter::pathMatches(const QString &path, const QString &filterPath, quint32 matchType)
{
    // Comes before the empty check, so this type matches even an empty path.
    if (matchType == TLPathMatching_All)
        return true;
    if (path.isEmpty() || filterPath.isEmpty())
        return false;
    const QStringView changed = withoutTrailingSlash(path);
    const QStringView watched = withoutTrailingSlash(filterPath);
    switch (matchType) {
    case TLPathMatching_Recursive:
        // The root already ends in the slash looked for below: in "/a" the character after "/" is
        // "a", so the general test would fail.
        if (watched == u"/")
            return changed.startsWith(u'/');
        // Below means below a whole component: the prefix must end where a "/" follows.
        return changed.startsWith(watched) && (changed.size() == watched.size() || changed.at(watched.size()) == u'/');
    case TLPathMatching_Parent:
        // Matches the folder holding the filter's path: filter "/a/b" matches a change to "/a".
        return changed == platform::path::stringByDeletingLastPathComponent(filterPath);
    case TLPathMatching_Exact:
        return changed == watched;
    default:
        return false;
    }
}
