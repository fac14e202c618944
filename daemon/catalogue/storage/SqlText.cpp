/*
 * Checks and writes the parts of a statement that are not bound, and prepares words for LIKE
 * patterns that are.
 */
#include "daemon/catalogue/storage/SqlText.h"

namespace catalogue::storage::sqltext {

namespace {

bool isAsciiLetter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

bool isValidIdentifier(const QString &name)
{
    // A plain loop: this runs for every column of every insert.
    if (name.isEmpty() || name.size() > kMaxIdentifierLength || !isAsciiLetter(name.front().unicode()))
        return false;
    for (QChar ch : name) {
        const char16_t c = ch.unicode();
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'_')
            return false;
    }
    // Letter case is ignored, so "SQLite_x" is refused just like "sqlite_x".
    return !name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive);
}

QString quoteIdentifier(const QString &name)
{
    QString quoted;
    quoted.reserve(name.size() + 2);
    quoted += u'"';
    for (QChar ch : name) {
        // A quote inside the name is doubled, so that it cannot end the identifier early: a"b
        // becomes "a""b".
        if (ch == u'"')
            quoted += u'"';
        quoted += ch;
    }
    quoted += u'"';
    return quoted;
}

QString escapeLikePattern(const QString &text, QChar escape)
{
    QString escaped;
    escaped.reserve(text.size());
    for (QChar ch : text) {
        // The escape character is escaped as well: a\b becomes a\\b, since a single backslash
        // would be taken as escaping the b.
        if (ch == u'%' || ch == u'_' || ch == escape)
            escaped += escape;
        escaped += ch;
    }
    return escaped;
}

} // namespace catalogue::storage::sqltext
