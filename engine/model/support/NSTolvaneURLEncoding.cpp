/*
 * Encodes text for a URL query in one pass over its UTF-16 units. URLEncode() first skips the
 * leading part that needs no change, then copies, replaces or escapes the rest. Surrogate pairs
 * are joined into a code point before appendCodePoint() picks the escape form by its size.
 */
#include "engine/model/support/NSTolvaneURLEncoding.h"

namespace NSTolvaneURLEncoding {

namespace {

void appendEscape(QString &out, unsigned byte)
{
    // The digits are lower case, and the masks below keep each index within 0 to 15.
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    out.append(u'%');
    out.append(QChar(kHex[(byte >> 4) & 0xF]));
    out.append(QChar(kHex[byte & 0xF]));
}

// Characters up to U+00FF keep their single escape; above that the UTF-8 bytes are escaped,
// so a receiving server decodes the same text that was sent.
void appendCodePoint(QString &out, char32_t cp)
{
    if (cp <= 0xFF) {
        appendEscape(out, cp);
    } else if (cp <= 0x7FF) {
        // The lead byte carries the top bits and each following byte six more: U+0416 gives
        // 0xC0|0x10 and 0x80|0x16, so "%d0%96".
        appendEscape(out, 0xC0 | (cp >> 6));
        appendEscape(out, 0x80 | (cp & 0x3F));
    } else if (cp <= 0xFFFF) {
        appendEscape(out, 0xE0 | (cp >> 12));
        appendEscape(out, 0x80 | ((cp >> 6) & 0x3F));
        appendEscape(out, 0x80 | (cp & 0x3F));
    } else {
        appendEscape(out, 0xF0 | (cp >> 18));
        appendEscape(out, 0x80 | ((cp >> 12) & 0x3F));
        appendEscape(out, 0x80 | ((cp >> 6) & 0x3F));
        appendEscape(out, 0x80 | (cp & 0x3F));
    }
}

} // namespace

bool doNotNeedEncode(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u' '
           || c == u'-' || c == u'.' || c == u'_' || c == u'*';
}

QString URLEncodeChar(char32_t)
{
    return QString();
}

QString URLEncode(const QString &string)
{
    const qsizetype n = string.size();
    qsizetype i = 0;
    // A space passes doNotNeedEncode() yet must become "+", so it has to end the scan as well: "a
    // b" stops at index 1.
    while (i < n && doNotNeedEncode(string.at(i).unicode()) && string.at(i) != u' ')
        ++i;
    if (i == n)
        return string;

    QString out;
    out.reserve(n + n / 2);
    out.append(QStringView(string).left(i));
    for (; i < n; ++i) {
        const char16_t c = string.at(i).unicode();
        if (c == u' ') {
            out.append(u'+');
        } else if (doNotNeedEncode(c)) {
            out.append(QChar(c));
        } else if (c == u'\n') {
            out.append(QStringLiteral("%0d%0a"));
        } else if (QChar::isSurrogate(c)) {
            // At the end of the string the partner reads as 0, which is no surrogate, so the pair
            // test below fails.
            const char16_t next = i + 1 < n ? string.at(i + 1).unicode() : 0;
            const char16_t high = QChar::isHighSurrogate(c) ? c : next;
            const char16_t low = QChar::isHighSurrogate(c) ? next : c;
            if (QChar::isHighSurrogate(high) && QChar::isLowSurrogate(low)) {
                appendCodePoint(out, QChar::surrogateToUcs4(high, low));
                // Steps over the partner, which would otherwise be visited again as a lone
                // surrogate.
                ++i;
            }
            // A surrogate without its partner is no character: drop it, keep the next one.
        } else {
            appendCodePoint(out, c);
        }
    }
    return out;
}

} // namespace NSTolvaneURLEncoding
