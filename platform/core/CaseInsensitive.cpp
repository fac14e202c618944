#include "platform/core/CaseInsensitive.h"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>

namespace platform {

namespace {

char16_t asciiFold(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

bool isAscii(const QString &s)
{
    return std::all_of(s.cbegin(), s.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

const UChar *icuData(const QString &s)
{
    return reinterpret_cast<const UChar *>(s.utf16());
}

// Runs an ICU string transformation with the usual preflight: one try with room to spare,
// and one more with the exact size when that was not enough.
template <typename Transform>
bool icuTransform(const QString &in, QString &out, Transform transform)
{
    const auto inLength = static_cast<int32_t>(in.size());
    QString buffer(in.size() * 2 + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = transform(icuData(in), inLength, reinterpret_cast<UChar *>(buffer.data()),
                               static_cast<int32_t>(buffer.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        buffer = QString(length, Qt::Uninitialized);
        status = U_ZERO_ERROR;
        length = transform(icuData(in), inLength, reinterpret_cast<UChar *>(buffer.data()),
                           static_cast<int32_t>(buffer.size()), &status);
    }
    if (U_FAILURE(status))
        return false;
    buffer.truncate(length);
    out = std::move(buffer);
    return true;
}

bool toNfd(const QString &in, QString &out)
{
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2 *nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status))
        return false;
    return icuTransform(in, out, [nfd](const UChar *src, int32_t srcLength, UChar *dest, int32_t capacity,
                                       UErrorCode *error) {
        return unorm2_normalize(nfd, src, srcLength, dest, capacity, error);
    });
}

bool foldCase(const QString &in, QString &out)
{
    return icuTransform(in, out, [](const UChar *src, int32_t srcLength, UChar *dest, int32_t capacity,
                                    UErrorCode *error) {
        return u_strFoldCase(dest, capacity, src, srcLength, U_FOLD_CASE_DEFAULT, error);
    });
}

int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

QString caseInsensitiveKey(const QString &s)
{
    if (isAscii(s)) {
        QString key = s;
        for (QChar &c : key)
            c = QChar(asciiFold(c.unicode()));
        return key;
    }
    QString decomposed, folded, key;
    if (toNfd(s, decomposed) && foldCase(decomposed, folded) && toNfd(folded, key))
        return key;
    // ICU fails only when out of memory; simple folding keeps the key usable meanwhile.
    return s.toCaseFolded();
}

int caseInsensitiveCompare(const QString &a, const QString &b)
{
    // An ASCII character is a starter that neither decomposes nor folds to anything but
    // ASCII, so a common all-ASCII prefix is a common prefix of both keys: the first ASCII
    // difference, or the end of one string, decides the order exactly as the keys would.
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x >= 0x80 || y >= 0x80) {
            const QString keyA = caseInsensitiveKey(a);
            const QString keyB = caseInsensitiveKey(b);
            return sign(u_strCompare(icuData(keyA), static_cast<int32_t>(keyA.size()), icuData(keyB),
                                     static_cast<int32_t>(keyB.size()), true));
        }
        const char16_t fx = asciiFold(x);
        const char16_t fy = asciiFold(y);
        if (fx != fy)
            return fx < fy ? -1 : 1;
    }
    return sign(static_cast<int>(a.size() > b.size()) - static_cast<int>(a.size() < b.size()));
}

bool caseInsensitiveEquals(const QString &a, const QString &b)
{
    return caseInsensitiveCompare(a, b) == 0;
}

} // namespace platform
