#include "engine/model/filters/TLFilterPath.h"

#include "engine/model/files/TLPathUtils.h"
#include "platform/core/PathAlgebra.h"

namespace {

bool isAscii(QStringView s)
{
    for (const QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

QStringView withoutTrailingSlash(QStringView path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

// Whether `path` lies at or under `folder`, both ASCII with no trailing "/" on `folder`.
bool asciiUnder(QStringView path, QStringView folder)
{
    if (folder == u"/")
        return path.startsWith(u'/');
    const qsizetype size = folder.size();
    if (path.size() < size || (path.size() > size && path.at(size) != u'/'))
        return false;
    // From the end: sibling folders share their beginnings, not their ends.
    const char16_t *p = reinterpret_cast<const char16_t *>(path.data());
    const char16_t *f = reinterpret_cast<const char16_t *>(folder.data());
    for (qsizetype i = size - 1; i >= 0; --i) {
        if (p[i] != f[i] && asciiLower(p[i]) != asciiLower(f[i]))
            return false;
    }
    return true;
}

} // namespace

TLFilterPath::TLFilterPath(const QString &path) : _path(path), _key(platform::path::withSlashesFixed(path)), _isAscii(isAscii(_key)) {}

bool TLFilterPath::covers(const QString &path, bool pathIsPlainAscii) const
{
    if (_key.isEmpty() || path.isEmpty())
        return false;
    if (_isAscii && pathIsPlainAscii)
        return asciiUnder(path, _key);
    return TLPathUtils::pathIsDescendantOfPath(platform::path::withSlashesFixed(path), _key, true);
}

bool TLFilterPath::liesUnder(const QString &path, bool pathIsPlainAscii) const
{
    if (_key.isEmpty() || path.isEmpty())
        return false;
    if (_isAscii && pathIsPlainAscii)
        return asciiUnder(_key, withoutTrailingSlash(path));
    return TLPathUtils::pathIsDescendantOfPath(_key, platform::path::withSlashesFixed(path), true);
}
