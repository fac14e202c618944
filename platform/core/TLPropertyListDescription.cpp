/*
 * Turns a QVariant tree into indented, readable text. text() starts an empty string and append()
 * writes into it, choosing the form by the value's type and calling itself one level deeper for
 * the entries of maps and lists. Strings and map keys pass through quoted(), bytes through
 * hexBytes(). The output string is the only state, passed by reference down the recursion.
 */
#include "platform/core/TLPropertyListDescription.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

namespace TLPropertyListDescription {

namespace {

// Tests for ASCII letters only, so a word with an accented letter is quoted, though the letter
// itself is written unchanged.
bool isPlainChar(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
           || c == u'.' || c == u'-' || c == u'/' || c == u':' || c == u'$';
}

QString quoted(const QString &s)
{
    // An empty string is not plain: it prints as a pair of quotes, since otherwise nothing would
    // show after " = ".
    bool plain = !s.isEmpty();
    for (QChar c : s)
        plain = plain && isPlainChar(c);
    if (plain)
        return s;
    QString out;
    out.reserve(s.size() + 2);
    out.append(u'"');
    for (QChar c : s) {
        switch (c.unicode()) {
        case u'"': out.append(QStringLiteral("\\\"")); break;
        case u'\\': out.append(QStringLiteral("\\\\")); break;
        case u'\n': out.append(QStringLiteral("\\n")); break;
        case u'\r': out.append(QStringLiteral("\\r")); break;
        case u'\t': out.append(QStringLiteral("\\t")); break;
        default:
            // Written as four hex digits, so 0x1B becomes \U001b. The two separator categories are
            // tested as well because they break lines without being control codes.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Separator_Line
                || c.category() == QChar::Separator_Paragraph)
                out.append(QStringLiteral("\\U%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
            else
                out.append(c);
        }
    }
    out.append(u'"');
    return out;
}

QString hexBytes(const QByteArray &bytes)
{
    QString out(u'<');
    const QByteArray hex = bytes.toHex();
    // Eight hex digits are four bytes, so the six bytes 01 to 06 print as <01020304 0506>. No
    // bytes at all print as <>.
    for (qsizetype i = 0; i < hex.size(); i += 8) {
        if (i)
            out.append(u' ');
        out.append(QLatin1StringView(hex.mid(i, 8)));
    }
    out.append(u'>');
    return out;
}

// The caller has already placed the cursor, so the opening bracket gets no indentation; only
// entries and the closing bracket do. At depth 1, entries start at column 8 and the bracket closes
// at column 4.
void append(QString &out, const QVariant &value, int depth)
{
    const QString indent(4 * depth, u' ');
    const QString inner(4 * (depth + 1), u' ');
    switch (value.typeId()) {
    // A QVariant without a value prints in round brackets, which keeps it apart from a stored null
    // pointer below.
    case QMetaType::UnknownType:
        out.append(QStringLiteral("(null)"));
        return;
    case QMetaType::Nullptr:
        out.append(QStringLiteral("<null>"));
        return;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        if (map.isEmpty()) {
            out.append(QStringLiteral("{}"));
            return;
        }
        out.append(QStringLiteral("{\n"));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            out += inner % quoted(it.key()) % QStringLiteral(" = ");
            append(out, it.value(), depth + 1);
            out.append(QStringLiteral(";\n"));
        }
        out += indent % u'}';
        return;
    }
    case QMetaType::QVariantList:
    // toList() turns a QStringList into variants, so both kinds share this branch.
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        if (list.isEmpty()) {
            out.append(QStringLiteral("()"));
            return;
        }
        out.append(QStringLiteral("(\n"));
        for (qsizetype i = 0; i < list.size(); ++i) {
            out.append(inner);
            append(out, list.at(i), depth + 1);
            out.append(i + 1 < list.size() ? QStringLiteral(",\n") : QStringLiteral("\n"));
        }
        out += indent % u')';
        return;
    }
    case QMetaType::QString:
        out.append(quoted(value.toString()));
        return;
    // Needs its own case: a bool also converts to an integer, and the default branch would print
    // "true" or "false".
    case QMetaType::Bool:
        out.append(value.toBool() ? u'1' : u'0');
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        out.append(QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
        return;
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        // The conversion to UTC makes the fixed " +0000" true: 14:30 at two hours east prints as
        // 12:30:00. Milliseconds are dropped.
        out.append(date.isValid() ? date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000")
                                  : QStringLiteral("(null)"));
        return;
    }
    case QMetaType::QByteArray:
        out.append(hexBytes(value.toByteArray()));
        return;
    default:
        if (value.canConvert<qlonglong>() && value.typeId() != QMetaType::QString) {
            // Every integer kind prints its decimal value (toString keeps signedness).
            out.append(value.toString());
            return;
        }
        // A type with no string form shows its type name instead of an empty text.
        out.append(quoted(value.toString().isNull() ? QString::fromLatin1(value.typeName()) : value.toString()));
    }
}

} // namespace

QString text(const QVariant &value)
{
    QString out;
    append(out, value, 0);
    return out;
}

} // namespace TLPropertyListDescription
