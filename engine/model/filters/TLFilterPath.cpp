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
    const QString fixed = platform::path::withSlashesFixed(path);
    // Under a folder in ASCII, a path whose characters as far as the folder's length are ASCII is
    // decided by them alone: the components that would be compared with the folder's are those
    // characters, or a longer or shorter run of the path that differs from the folder within
    // them or in length, and an ASCII character folds only to itself. So a file below a folder
    // with a name outside ASCII needs no folding of its path (a character such as the Kelvin
    // sign, which folds to "k", still goes the full way).
    if (_isAscii && fixed.startsWith(u'/') && _key.startsWith(u'/') && isAscii(QStringView(fixed).left(_key.size())))
        return asciiUnder(fixed, _key);
    return TLPathUtils::pathIsDescendantOfPath(fixed, _key, true);
}

bool TLFilterPath::liesUnder(const QString &path, bool pathIsPlainAscii) const
{
    if (_key.isEmpty() || path.isEmpty())
        return false;
    if (_isAscii && pathIsPlainAscii)
        return asciiUnder(_key, withoutTrailingSlash(path));
    return TLPathUtils::pathIsDescendantOfPath(_key, platform::path::withSlashesFixed(path), true);
}
