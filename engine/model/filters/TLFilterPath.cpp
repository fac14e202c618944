#include "engine/model/filters/TLFilterPath.h"

#include "engine/model/files/TLPathUtils.h"
#include "platform/core/PathAlgebra.h"

#include <optional>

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

// Whether `path` lies at or under `folder` (both with their slashes fixed, `folder` not "/"),
// when their common beginning in ASCII decides it: an ASCII character neither decomposes nor
// folds to anything but itself or its lower case, and no character folds to nothing, so the
// first ASCII difference, or the end of one of them, settles the components compared there.
// Empty when a character outside ASCII comes first: only a full comparison can tell then.
std::optional<bool> asciiBeginningDecides(QStringView path, QStringView folder)
{
    const qsizetype size = folder.size();
    for (qsizetype i = 0;; ++i) {
        if (i == size)
            return path.size() == size || path.at(i) == u'/';
        if (i == path.size())
            return false;
        const char16_t p = path.at(i).unicode();
        const char16_t f = folder.at(i).unicode();
        if (p >= 0x80 || f >= 0x80)
            return std::nullopt;
        if (p != f && asciiLower(p) != asciiLower(f))
            return false;
    }
}

// Whether `path` lies at or under `folder`, both with their slashes fixed. Most paths are decided
// before their first character outside ASCII: a file below a folder in ASCII, or one on another
// branch, needs no folding of its path (a character such as the Kelvin sign, which folds to "k",
// still goes the full way).
bool fixedPathLiesUnder(const QString &path, const QString &folder)
{
    if (path.startsWith(u'/') && folder.startsWith(u'/')) {
        if (folder == u"/")
            return true;
        if (const std::optional<bool> decided = asciiBeginningDecides(path, folder))
            return *decided;
    }
    return TLPathUtils::pathIsDescendantOfPath(path, folder, true);
}

} // namespace

TLFilterPath::TLFilterPath(const QString &path) : _path(path), _key(platform::path::withSlashesFixed(path)), _isAscii(isAscii(_key)) {}

bool TLFilterPath::covers(const QString &path, bool pathIsPlainAscii) const
{
    if (_key.isEmpty() || path.isEmpty())
        return false;
    if (_isAscii && pathIsPlainAscii)
        return asciiUnder(path, _key);
    return fixedPathLiesUnder(platform::path::withSlashesFixed(path), _key);
}

bool TLFilterPath::liesUnder(const QString &path, bool pathIsPlainAscii) const
{
    if (_key.isEmpty() || path.isEmpty())
        return false;
    if (_isAscii && pathIsPlainAscii)
        return asciiUnder(_key, withoutTrailingSlash(path));
    return fixedPathLiesUnder(_key, platform::path::withSlashesFixed(path));
}
