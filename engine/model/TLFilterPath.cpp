/*
 * Tests whether one path lies at or under another, ignoring case. The constructor prepares a
 * normalized key once; covers and liesUnder then compare plain ASCII paths directly and leave the
 * rest to TLPathUtils.
 */
#include "engine/model/TLFilterPath.h"

#include "engine/model/TLPathUtils.h"

namespace {

bool isAscii(QStringView s)
{
    for (const QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Collapses runs of slashes and drops a trailing one: "//a//b/" becomes "/a/b", while "/" stays
// "/".
QString withSlashesFixed(const QString &path)
{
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

QStringView withoutTrailingSlash(QStringView path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// Whether `path` lies at or under `folder`, both ASCII with no trailing "/" on `folder`.
bool asciiUnder(QStringView path, QStringView folder)
{
    if (folder == u"/")
        return path.startsWith(u'/');
    if (path.size() < folder.size() || !path.startsWith(folder, Qt::CaseInsensitive))
        return false;
    // The match must end at a path boundary: "/a/b/c" is under "/a/b", but "/a/bc" is not.
    return path.size() == folder.size() || path.at(folder.size()) == u'/';
}

} // namespace

// Computing _isAscii from _key relies on _key being declared first, as members are initialized in
// declaration order.
TLFilterPath::TLFilterPath(const QString &path) : _path(path), _key(withSlashesFixed(path)), _isAscii(isAscii(_key)) {}

bool TLFilterPath::covers(const QString &path, bool pathIsAscii) const
{
    if (_key.isEmpty() || path.isEmpty())
        return false;
    // Double slashes take the slow route, because the direct comparison needs normalized text.
    if (_isAscii && pathIsAscii && !path.contains(QLatin1StringView("//")))
        return asciiUnder(path, _key);
    return TLPathUtils::pathIsDescendantOfPath(withSlashesFixed(path), _key, true);
}

// The reverse of covers: here the stored path is the one inside. An empty path on either side
// never matches.
bool TLFilterPath::liesUnder(const QString &path, bool pathIsAscii) const
{
    if (_key.isEmpty() || path.isEmpty())
        return false;
    if (_isAscii && pathIsAscii && !path.contains(QLatin1StringView("//")))
        return asciiUnder(_key, withoutTrailingSlash(path));
    return TLPathUtils::pathIsDescendantOfPath(_key, withSlashesFixed(path), true);
}
