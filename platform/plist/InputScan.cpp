#include "platform/plist/InputScan.h"

#include "platform/plist/PropertyList.h"

#include <QDate>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace platform::plist::detail {

namespace {

bool fail(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool startsWithAt(QByteArrayView bytes, qsizetype at, QByteArrayView prefix)
{
    return bytes.size() - at >= prefix.size() && bytes.sliced(at, prefix.size()) == prefix;
}

// Index just past the first `terminator` at or after `from`, skipping double-quoted runs when
// asked (as libplist does inside tags and processing instructions); -1 when there is none.
qsizetype skipPast(QByteArrayView bytes, qsizetype from, QByteArrayView terminator, bool skipQuotes)
{
    for (qsizetype i = from; i < bytes.size(); ++i) {
        if (skipQuotes && bytes[i] == '"') {
            const qsizetype close = bytes.indexOf('"', i + 1);
            if (close < 0)
                return -1;
            i = close;
            continue;
        }
        if (startsWithAt(bytes, i, terminator))
            return i + terminator.size();
    }
    return -1;
}

quint64 readBigEndian(const char *p, int size)
{
    quint64 v = 0;
    for (int i = 0; i < size; ++i)
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

// ---- the text of XML numbers and dates ----

enum class Scalar { Integer, Real, Date };

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int digitValue(char c, int base)
{
    if (isDigit(c))
        return c - '0';
    if (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
        return (c | 0x20) - 'a' + 10;
    return -1;
}

QByteArrayView withoutSign(QByteArrayView text)
{
    return !text.isEmpty() && (text[0] == '-' || text[0] == '+') ? text.sliced(1) : text;
}

// An integer: a sign, then decimal digits or "0x" and hexadecimal digits, of a value that fits
// qint64 or quint64. libplist reads the digits in base 0, so leading zeros would make a decimal
// octal: *canonical is then the same number without them (else it is left alone).
bool checkInteger(QByteArrayView text, QByteArray *canonical)
{
    const bool negative = text.startsWith('-');
    const QByteArrayView magnitude = withoutSign(text);
    const bool hex = magnitude.size() > 2 && magnitude[0] == '0' && (magnitude[1] | 0x20) == 'x';
    const QByteArrayView digits = hex ? magnitude.sliced(2) : magnitude;
    const int base = hex ? 16 : 10;
    if (digits.isEmpty())
        return false;
    quint64 value = 0;
    for (char c : digits) {
        const int d = digitValue(c, base);
        if (d < 0 || value > (std::numeric_limits<quint64>::max() - d) / base)
            return false;
        value = value * base + d;
    }
    if (negative && value > kInt64Max + 1)
        return false;
    if (!hex && digits.size() > 1 && digits[0] == '0')
        *canonical = (negative ? "-" : "") + QByteArray::number(value);
    return true;
}

// A real: a sign, then decimal digits with an optional point and exponent, or nan, inf or
// infinity in any case (what the C library reads, less hexadecimal).
bool checkReal(QByteArrayView text)
{
    text = withoutSign(text);
    for (const char *word : {"nan", "inf", "infinity"})
        if (text.compare(word, Qt::CaseInsensitive) == 0)
            return true;
    qsizetype i = 0;
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        return i - from;
    };
    qsizetype mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] | 0x20) == 'e') {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == text.size();
}

// A date: YYYY-MM-DDTHH:MM:SSZ naming a real day and time of years 1-9999 (libplist would
// carry a 13th month or a 30 February over into the next year or month).
bool checkDate(QByteArrayView text)
{
    static constexpr QByteArrayView kShape("nnnn-nn-nnTnn:nn:nnZ");
    if (text.size() != kShape.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (kShape[i] == 'n' ? !isDigit(text[i]) : text[i] != kShape[i])
            return false;
    const auto number = [text](qsizetype at, qsizetype length) {
        int v = 0;
        for (qsizetype i = at; i < at + length; ++i)
            v = v * 10 + (text[i] - '0');
        return v;
    };
    return number(0, 4) >= 1 && QDate::isValid(number(0, 4), number(5, 2), number(8, 2)) && number(11, 2) <= 23
           && number(14, 2) <= 59 && number(17, 2) <= 59;
}

// The element a tag (the bytes between '<' and '>') opens, when its text is a number or date.
std::optional<Scalar> scalarElement(QByteArrayView tag)
{
    qsizetype end = 0;
    while (end < tag.size() && !isXmlSpace(tag[end]) && tag[end] != '/')
        ++end;
    const QByteArrayView name = tag.first(end);
    if (name == "integer")
        return Scalar::Integer;
    if (name == "real")
        return Scalar::Real;
    if (name == "date")
        return Scalar::Date;
    return std::nullopt;
}

bool notOfTheForm(QString *error, Scalar kind, QByteArrayView text)
{
    static const char *const kWhat[] = {
        "an <integer> that is not a whole number of at most 64 bits",
        "a <real> that is not a number",
        "a <date> that is not a date of the form YYYY-MM-DDTHH:MM:SSZ with a real day and time in years 1-9999",
    };
    constexpr qsizetype kShown = 40;
    const QString shown = QString::fromUtf8(text.first(std::min(text.size(), kShown)))
                          + (text.size() > kShown ? QStringLiteral("...") : QString());
    return fail(error, QStringLiteral("XML property list has %1: \"%2\"").arg(QLatin1String(kWhat[static_cast<int>(kind)]), shown));
}

QByteArrayView withoutXmlSpace(QByteArrayView span)
{
    while (!span.isEmpty() && isXmlSpace(span.front()))
        span = span.sliced(1);
    while (!span.isEmpty() && isXmlSpace(span.back()))
        span.chop(1);
    return span;
}

// Checks the text of a number or date element that starts at `from` (just past its tag).
// libplist skips white space before the text, stops at the first byte it does not take, reads
// no entities and reads a date only when its text, trailing white space included, is shorter
// than 32 bytes. Text it would read as another value is moved, as it should read, to the end
// of its place, white space before it.
bool checkScalar(QByteArrayView bytes, Scalar kind, qsizetype from, bool emptyElement, QString *error, Patches *patches)
{
    if (emptyElement)
        return notOfTheForm(error, kind, {});
    const qsizetype end = bytes.indexOf('<', from);
    if (end < 0)
        return true; // unterminated: libplist refuses it
    if (!startsWithAt(bytes, end, "</"))
        return fail(error, QStringLiteral("XML property list has a number or date holding markup; only plain text is read"));
    const QByteArrayView span = bytes.sliced(from, end - from);
    const QByteArrayView text = withoutXmlSpace(span);
    QByteArray exact;
    const bool valid = kind == Scalar::Integer ? checkInteger(text, &exact)
                       : kind == Scalar::Real  ? checkReal(text)
                                               : checkDate(text);
    if (!valid)
        return notOfTheForm(error, kind, text);
    if (kind == Scalar::Date && text.end() != span.end())
        exact = text.toByteArray();
    if (!exact.isEmpty())
        patches->push_back(Patch{from, QByteArray(span.size() - exact.size(), ' ') + exact});
    return true;
}

} // namespace

QByteArray patched(QByteArrayView bytes, const Patches &patches)
{
    if (patches.empty())
        return QByteArray::fromRawData(bytes.data(), bytes.size());
    QByteArray copy = bytes.toByteArray();
    for (const Patch &p : patches)
        copy.replace(p.at, p.bytes.size(), p.bytes);
    return copy;
}

bool scanXml(QByteArrayView bytes, QString *error, Patches *patches)
{
    if (bytes.contains('\0'))
        return fail(error, QStringLiteral("XML property list contains a NUL byte"));

    // The <plist> element and a leaf element may sit around kMaxDepth containers.
    constexpr int kMaxElementDepth = kMaxDepth + 2;
    int depth = 0;
    qint64 elements = 0;
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '<') {
            ++i;
            continue;
        }
        qsizetype next = -1;
        if (startsWithAt(bytes, i, "<!--")) {
            next = skipPast(bytes, i + 4, "-->", false);
            if (next < 0)
                return fail(error, QStringLiteral("XML property list has an unterminated comment"));
        } else if (startsWithAt(bytes, i, "<![CDATA[")) {
            next = skipPast(bytes, i + 9, "]]>", false);
            if (next < 0)
                return fail(error, QStringLiteral("XML property list has an unterminated CDATA section"));
        } else if (startsWithAt(bytes, i, "<?")) {
            next = skipPast(bytes, i + 2, "?>", true);
            if (next < 0)
                return fail(error, QStringLiteral("XML property list has an unterminated processing instruction"));
        } else if (startsWithAt(bytes, i, "<!DOCTYPE")) {
            // Only the external form is accepted: an internal subset can declare entities.
            for (qsizetype k = i + 9; next < 0; ++k) {
                if (k >= bytes.size())
                    return fail(error, QStringLiteral("XML property list has an unterminated DOCTYPE"));
                if (bytes[k] == '"') {
                    const qsizetype close = bytes.indexOf('"', k + 1);
                    if (close < 0)
                        return fail(error, QStringLiteral("XML property list has an unterminated DOCTYPE"));
                    k = close;
                } else if (bytes[k] == '[') {
                    return fail(error, QStringLiteral("XML property list declares a DOCTYPE internal subset, which is not accepted"));
                } else if (bytes[k] == '>') {
                    next = k + 1;
                }
            }
        } else if (startsWithAt(bytes, i, "<!")) {
            return fail(error, QStringLiteral("XML property list contains a markup declaration (such as an entity), which is not accepted"));
        } else {
            // A tag: find its '>' outside double quotes; a '<' first means a broken tag.
            qsizetype k = i + 1;
            for (; k < bytes.size() && bytes[k] != '>'; ++k) {
                if (bytes[k] == '<')
                    return fail(error, QStringLiteral("XML property list has a malformed tag"));
                if (bytes[k] == '"') {
                    k = bytes.indexOf('"', k + 1);
                    if (k < 0)
                        break;
                }
            }
            if (k < 0 || k >= bytes.size())
                return fail(error, QStringLiteral("XML property list has an unterminated tag"));
            const bool closing = i + 1 < bytes.size() && bytes[i + 1] == '/';
            const bool empty = bytes[k - 1] == '/';
            if (closing) {
                if (depth > 0)
                    --depth;
            } else {
                if (!empty && ++depth > kMaxElementDepth)
                    return fail(error, QStringLiteral("XML property list nests deeper than %1 levels").arg(kMaxDepth));
                if (++elements > kMaxObjects)
                    return fail(error, QStringLiteral("XML property list holds more than %1 objects").arg(kMaxObjects));
                const auto scalar = scalarElement(bytes.sliced(i + 1, k - i - 1));
                if (scalar && !checkScalar(bytes, *scalar, k + 1, empty, error, patches))
                    return false;
            }
            next = k + 1;
        }
        i = next;
    }
    return true;
}

bool scanBinary(QByteArrayView bytes, QString *error, Patches *patches)
{
    const auto malformed = [error](const QString &why) {
        return fail(error, QStringLiteral("malformed binary property list: ") + why);
    };
    constexpr qsizetype kHeaderSize = 8;
    constexpr qsizetype kTrailerSize = 32;
    const qsizetype size = bytes.size();
    if (size < kHeaderSize + kTrailerSize + 1)
        return malformed(QStringLiteral("too short"));

    const char *data = bytes.data();
    const char *trailer = data + size - kTrailerSize;
    const int offsetSize = static_cast<unsigned char>(trailer[6]);
    const int refSize = static_cast<unsigned char>(trailer[7]);
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 root = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    const auto objectsEnd = static_cast<quint64>(size - kTrailerSize);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return malformed(QStringLiteral("bad integer sizes in the trailer"));
    if (tableOffset < kHeaderSize || tableOffset >= objectsEnd)
        return malformed(QStringLiteral("offset table out of range"));
    if (objectCount == 0 || objectCount > (objectsEnd - tableOffset) / static_cast<quint64>(offsetSize))
        return malformed(QStringLiteral("object count does not fit the offset table"));
    if (root >= objectCount)
        return malformed(QStringLiteral("root object out of range"));

    struct Frame {
        quint64 object;
        quint64 refsAt;  // byte position of the first reference
        quint64 refs;    // number of references (a dictionary's keys, then its values)
        quint64 next;    // index of the next reference to follow
    };
    std::vector<Frame> stack;
    std::vector<bool> onPath(objectCount, false);
    qint64 visited = 0;

    // Reads an object's length: the low nibble of its marker, or an integer object after it.
    const auto readLength = [&](quint64 offset, quint64 *length, quint64 *pos) -> bool {
        *length = static_cast<unsigned char>(data[offset]) & 0x0F;
        *pos = offset + 1;
        if (*length != 0x0F)
            return true;
        if (*pos >= tableOffset)
            return malformed(QStringLiteral("truncated object"));
        const auto lengthMarker = static_cast<unsigned char>(data[*pos]);
        const int width = 1 << (lengthMarker & 0x0F);
        if ((lengthMarker & 0xF0) != 0x10 || width > 8 || tableOffset - *pos - 1 < static_cast<quint64>(width))
            return malformed(QStringLiteral("bad object length"));
        *length = readBigEndian(data + *pos + 1, width);
        *pos += 1 + width;
        return true;
    };

    // libplist 2.2 aborts on an assertion when a dictionary key holds NUL, so strings are
    // checked here.
    const auto checkString = [&](quint64 offset, int unitSize) -> bool {
        quint64 units = 0, pos = 0;
        if (!readLength(offset, &units, &pos))
            return false;
        if (units > (tableOffset - pos) / static_cast<quint64>(unitSize))
            return malformed(QStringLiteral("string extends past the object table"));
        for (quint64 i = 0; i < units; ++i) {
            const char *unit = data + pos + i * unitSize;
            if (unit[0] == '\0' && (unitSize == 1 || unit[1] == '\0'))
                return fail(error, QStringLiteral("binary property list has a string holding NUL"));
        }
        return true;
    };

    // libplist keeps the low 8 bytes of a 16-byte integer and reads them as unsigned. A value
    // of 0 to UINT64_MAX reads so; one of INT64_MIN to -1 is rewritten as the 8-byte integer
    // libplist reads as signed; any other has no 64-bit form.
    const auto checkInteger = [&](quint64 offset) -> bool {
        if ((data[offset] & 0x0F) != 4)
            return true; // narrower integers read exactly; wider ones libplist refuses
        if (tableOffset - offset < 17)
            return malformed(QStringLiteral("truncated object"));
        const quint64 high = readBigEndian(data + offset + 1, 8);
        const quint64 low = readBigEndian(data + offset + 9, 8);
        if (high == 0)
            return true;
        if (high != std::numeric_limits<quint64>::max() || low <= kInt64Max)
            return fail(error, QStringLiteral("binary property list has an integer that fits neither 64 bits signed nor unsigned"));
        patches->push_back(Patch{static_cast<qsizetype>(offset), char(0x13) + QByteArray(data + offset + 9, 8)});
        return true;
    };

    // Strings and integers are checked once per object however often they are referenced.
    std::vector<bool> scalarChecked(objectCount, false);

    // Checks one object and, for a container, pushes it; answers false on error.
    const auto enter = [&](quint64 object) -> bool {
        if (++visited > kMaxObjects)
            return fail(error, QStringLiteral("binary property list expands to more than %1 objects").arg(kMaxObjects));
        const quint64 offset = readBigEndian(data + tableOffset + object * offsetSize, offsetSize);
        if (offset < kHeaderSize || offset >= tableOffset)
            return malformed(QStringLiteral("object offset out of range"));
        const int kind = static_cast<unsigned char>(data[offset]) >> 4;
        if (kind == 0x1 || kind == 0x5 || kind == 0x6) { // integer, ASCII, UTF-16
            if (scalarChecked[object])
                return true;
            scalarChecked[object] = true;
            return kind == 0x1 ? checkInteger(offset) : checkString(offset, kind == 0x5 ? 1 : 2);
        }
        if (kind != 0xA && kind != 0xB && kind != 0xC && kind != 0xD)
            return true; // another scalar: libplist checks its contents
        quint64 count = 0, pos = 0;
        if (!readLength(offset, &count, &pos))
            return false;
        const quint64 perEntry = kind == 0xD ? 2 : 1;
        if (count > (tableOffset - pos) / static_cast<quint64>(refSize) / perEntry)
            return malformed(QStringLiteral("container extends past the object table"));
        if (onPath[object])
            return malformed(QStringLiteral("container contains itself"));
        if (stack.size() >= static_cast<std::size_t>(kMaxDepth))
            return fail(error, QStringLiteral("binary property list nests deeper than %1 levels").arg(kMaxDepth));
        onPath[object] = true;
        stack.push_back(Frame{object, pos, count * perEntry, 0});
        return true;
    };

    if (!enter(root))
        return false;
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == top.refs) {
            onPath[top.object] = false;
            stack.pop_back();
            continue;
        }
        const quint64 ref = readBigEndian(data + top.refsAt + top.next * refSize, refSize);
        ++top.next;
        if (ref >= objectCount)
            return malformed(QStringLiteral("object reference out of range"));
        if (!enter(ref)) // may grow the stack: `top` is not used after this
            return false;
    }
    return true;
}

} // namespace platform::plist::detail
