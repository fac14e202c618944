/*
 * Expands a printf-style format against a list of typed arguments. formatArguments scans the text
 * once, copies ordinary characters, reads each conversion into a Directive and pairs it with the
 * next argument. Object and string conversions go through objectText and formatString. The others
 * go through formatNumber, which builds a small printf format of its own and falls back to text
 * when the argument holds no number. The scan position and the argument index are locals, so calls
 * share no changing state.
 */
#include "platform/core/TLFormat.h"

#include "platform/core/TLPropertyListDescription.h"

#include <QLocale>

#include <algorithm>

namespace {

using Argument = TLFormat::Argument;

// What stood between "%" and the conversion letter. A "-" is kept twice, in flags for the format
// that formatNumber builds and in leftAlign for pad(), so both must be set together.
struct Directive {
    QByteArray flags;
    int width = -1;      // -1: none
    int precision = -1;  // -1: none
    bool leftAlign = false;
};

// Length modifiers are skipped, not stored: formatNumber writes its own "ll" and the argument
// knows its width, so "%hhd" with the int 300 prints 300.
bool isLengthChar(QChar c)
{
    return c == u'h' || c == u'l' || c == u'q' || c == u'L' || c == u'z' || c == u'j' || c == u't';
}

} // namespace

// Argument names this class as a friend, so the file-local functions reach its private fields
// through here. It must stay outside the unnamed namespaces: inside one it would be a different
// class without that access.
class TLFormatPrivate {
public:
    static QString objectText(const Argument &a)
    {
        switch (a._kind) {
        case Argument::Kind::String: return a._string;
        case Argument::Kind::Variant:
            // A string held by a QVariant is returned as it is, because the description text would
            // put quotes around one such as "a b".
            return a._variant.typeId() == QMetaType::QString ? a._variant.toString()
                                                             : TLPropertyListDescription::text(a._variant);
        case Argument::Kind::Signed: return QString::number(a._signed);
        case Argument::Kind::Unsigned: return QString::number(a._unsigned);
        case Argument::Kind::Floating: return QString::number(a._double, 'g', QLocale::FloatingPointShortest);
        case Argument::Kind::Pointer: return QStringLiteral("0x") + QString::number(a._unsigned, 16);
        }
        return QString();
    }

    // Numbers a QVariant holds are formatted as numbers; anything else has no number.
    static bool number(const Argument &a, std::int64_t *s, std::uint64_t *u, double *d, int *kind, int *bits)
    {
        *bits = a._bits;
        // kind becomes 0 for signed, 1 for unsigned and pointers, 2 for floating. Integers fill s,
        // u and d; floating values fill d and set s and u to 0. When the answer is false, only
        // bits has been written.
        switch (a._kind) {
        case Argument::Kind::Signed: *s = a._signed; *u = static_cast<std::uint64_t>(a._signed); *d = double(a._signed); *kind = 0; return true;
        case Argument::Kind::Unsigned:
        case Argument::Kind::Pointer: *u = a._unsigned; *s = static_cast<std::int64_t>(a._unsigned); *d = double(a._unsigned); *kind = 1; return true;
        case Argument::Kind::Floating: *d = a._double; *s = 0; *u = 0; *kind = 2; return true;
        case Argument::Kind::Variant:
            switch (a._variant.typeId()) {
            case QMetaType::Bool: case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Long:
            case QMetaType::Short: case QMetaType::Char: case QMetaType::SChar:
                *s = a._variant.toLongLong(); *u = static_cast<std::uint64_t>(*s); *d = double(*s); *kind = 0;
                *bits = int(8 * a._variant.metaType().sizeOf());
                return true;
            case QMetaType::UInt: case QMetaType::ULongLong: case QMetaType::ULong: case QMetaType::UShort:
            case QMetaType::UChar:
                *u = a._variant.toULongLong(); *s = static_cast<std::int64_t>(*u); *d = double(*u); *kind = 1;
                *bits = int(8 * a._variant.metaType().sizeOf());
                return true;
            case QMetaType::Double: case QMetaType::Float:
                *d = a._variant.toDouble(); *s = 0; *u = 0; *kind = 2; return true;
            default: return false;
            }
        case Argument::Kind::String: return false;
        }
        return false;
    }

    // The value of a "*" width or precision. Text and floating arguments count as 0, and the range
    // check also keeps the narrowing to int exact.
    static int intValue(const Argument &a)
    {
        std::int64_t s; std::uint64_t u; double d; int kind, bits;
        if (!number(a, &s, &u, &d, &kind, &bits) || kind == 2)
            return 0;
        if (s > 100000 || s < -100000) // a width beyond this is a mistake, not a layout
            return 0;
        return int(s);
    }
};

namespace {

// Fills with spaces up to the width, counted in UTF-16 units, and never cuts longer text. "ab" at
// width 5 gets three spaces in front, or behind when left aligned.
QString pad(const QString &text, const Directive &directive)
{
    if (directive.width < 0 || text.size() >= directive.width)
        return text;
    const QString fill(directive.width - text.size(), u' ');
    return directive.leftAlign ? text + fill : fill + text;
}

// Precision cuts first and the width pads what is left, so "%5.2s" with "abc" gives three spaces
// and "ab".
QString formatString(QString text, const Directive &directive)
{
    if (directive.precision >= 0 && text.size() > directive.precision)
        text.truncate(directive.precision);
    return pad(text, directive);
}

// One numeric conversion through Qt's printf, which formats in the C locale; the argument is
// always passed at 64 bits (or as a double) with a matching length modifier.
QString formatNumber(const Argument &a, char conversion, const Directive &directive)
{
    std::int64_t s; std::uint64_t u; double d; int kind, bits;
    if (!TLFormatPrivate::number(a, &s, &u, &d, &kind, &bits))
        return formatString(TLFormatPrivate::objectText(a), directive);

    // The format is rebuilt from parsed flags and numbers plus one conversion, so it reads exactly
    // one value: "%-8.3d" becomes "%-8.3lld".
    QByteArray f = "%" + directive.flags;
    if (directive.width >= 0)
        f += QByteArray::number(directive.width);
    if (directive.precision >= 0)
        f += '.' + QByteArray::number(directive.precision);

    switch (conversion) {
    case 'd':
    case 'i':
        f += "lld";
        // A variadic call does not convert to the type the format names, hence the cast. A
        // floating argument prints as 0 here, not as its truncated value.
        return QString::asprintf(f.constData(), static_cast<long long>(kind == 2 ? static_cast<long long>(0) : s));
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
        // A negative signed value prints as its two's complement in its own width, as C does.
        std::uint64_t v = kind == 2 ? 0 : u;
        // For an int of -1, u is 2^64 - 1; with bits at 32 the mask is 2^32 - 1 and "%x" prints
        // ffffffff. A 64-bit value must skip this, since shifting by 64 is undefined.
        if (kind == 0 && s < 0 && bits < 64)
            v &= (std::uint64_t(1) << bits) - 1;
        f += "ll";
        f += conversion;
        return QString::asprintf(f.constData(), static_cast<unsigned long long>(v));
    }
    case 'p':
        return pad(QStringLiteral("0x") + QString::number(u, 16), directive);
    case 'c':
    case 'C':
        // Only the low 16 bits are kept, so the result is a single UTF-16 unit.
        return pad(QString(QChar(char16_t(kind == 2 ? 0 : u))), directive);
    default: // floating conversions
        f += conversion;
        return QString::asprintf(f.constData(), kind == 2 ? d : (kind == 0 ? double(s) : double(u)));
    }
}

} // namespace

QString TLFormat::formatArguments(const QString &format, const QList<Argument> &arguments)
{
    QString out;
    out.reserve(format.size() + 16 * arguments.size());
    qsizetype next = 0; // next argument
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = format.at(i);
        if (c != u'%') {
            out.append(c);
            ++i;
            continue;
        }
        // Remembers the "%" so that a conversion that cannot be carried out can be copied whole.
        const qsizetype start = i++;
        if (i < n && format.at(i) == u'%') {
            out.append(u'%');
            ++i;
            continue;
        }
        Directive directive;
        qsizetype starArgs = 0; // arguments a "*" consumes
        while (i < n && QStringView(u"-+ #0").contains(format.at(i))) {
            if (format.at(i) == u'-')
                directive.leftAlign = true;
            directive.flags += char(format.at(i).unicode());
            ++i;
        }
        // A width or precision: digits, or "*" taking the next argument. Answers `absent`
        // when neither is there.
        auto readNumber = [&](int absent) {
            if (i < n && format.at(i) == u'*') {
                ++i;
                // next itself does not move yet, so an unknown conversion letter after a "*" uses
                // up no argument.
                const qsizetype index = next + starArgs++;
                return index < arguments.size() ? TLFormatPrivate::intValue(arguments.at(index)) : absent;
            }
            int v = absent;
            while (i < n && format.at(i) >= u'0' && format.at(i) <= u'9') {
                // Capping after each digit keeps the intermediate value near a million at most, so
                // a long run of digits cannot overflow. For "12", v goes from -1 to 1 to 12.
                v = std::min((v < 0 ? 0 : v) * 10 + (format.at(i).unicode() - u'0'), 100000);
                ++i;
            }
            return v;
        };
        directive.width = readNumber(-1);
        if (directive.width < -1) { // a negative "*" width means left alignment
            directive.leftAlign = true;
            directive.flags += '-';
            directive.width = -directive.width;
        }
        if (i < n && format.at(i) == u'.') {
            ++i;
            directive.precision = std::max(readNumber(0), -1); // "." alone is precision 0
            if (directive.precision < 0) // a negative "*" precision counts as none
                directive.precision = -1;
        }
        while (i < n && isLengthChar(format.at(i)))
            ++i;
        if (i >= n) { // a format that ends inside a conversion is kept as written
            out.append(QStringView(format).mid(start));
            break;
        }
        const char16_t conv = format.at(i).unicode();
        ++i;
        static const QStringView known(u"@diuoxXcCsSfFeEgGaAp");
        if (!known.contains(QChar(conv))) {
            out.append(QStringView(format).mid(start, i - start));
            continue;
        }
        if (next + starArgs >= arguments.size()) { // no argument left: keep the conversion visible
            out.append(QStringView(format).mid(start, i - start));
            // Later conversions then stay as written too. With "%*d %d" and the single argument 5,
            // the second conversion would otherwise print the 5 meant as a width.
            next = arguments.size();
            continue;
        }
        // Star values come before the value they format: for "%*d" with 5 and 42, next moves to 1,
        // and 42 is printed in five columns.
        next += starArgs;
        const Argument &a = arguments.at(next++);
        switch (conv) {
        case u'@':
        case u's':
        case u'S':
            out.append(formatString(TLFormatPrivate::objectText(a), directive));
            break;
        default:
            out.append(formatNumber(a, char(conv), directive));
        }
    }
    return out;
}
