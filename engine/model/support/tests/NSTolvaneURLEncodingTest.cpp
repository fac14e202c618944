/*
 * Checks the percent encoder for query text and the helpers that append name and value pairs to a
 * string. The encoder is tested through whole strings, then on broken surrogate pairs, on text
 * that needs no change, and on its set of pass-through characters. The pair helpers are tested for
 * their separators and for null input.
 */
#include "engine/model/support/NSTolvaneURLEncoding.h"

#include "engine/model/support/NSCatMutableString.h"

#include <gtest/gtest.h>

namespace {

using NSTolvaneURLEncoding::URLEncode;

// Escapes use lower-case hex. A line feed grows into a CR LF pair, so "x\ny" gives "x%0d%0ay",
// while a lone carriage return stays a single escape.
TEST(NSTolvaneURLEncoding, EncodesEachKindOfCharacter)
{
    const struct {
        QString in;
        const char *out;
    } table[] = {
        {QStringLiteral("a b"), "a+b"},
        {QStringLiteral("~"), "%7e"},
        {QStringLiteral("x\ny"), "x%0d%0ay"},
        {QStringLiteral("\r"), "%0d"},
        {QStringLiteral("caf\u00e9"), "caf%e9"},                      // up to U+00FF: one escape
        {QStringLiteral("\u00ff\u0100"), "%ff%c4%80"},                // above: its UTF-8 bytes
        {QStringLiteral("\u4e2d"), "%e4%b8%ad"},
        {QString::fromUtf8("\xF0\x9F\x98\x80"), "%f0%9f%98%80"},     // U+1F600, a surrogate pair
        {QStringLiteral("a=b&c/d?e"), "a%3db%26c%2fd%3fe"},
        {QStringLiteral("%"), "%25"},
        {QStringLiteral(""), ""},
    };
    for (const auto &row : table)
        EXPECT_EQ(URLEncode(row.in), QString::fromUtf8(row.out)) << qPrintable(row.in);
}

TEST(NSTolvaneURLEncoding, SurrogatesOutOfPlace)
{
    // The pair makes U+1F600: 0x10000 + 0x3D * 0x400 + 0x200.
    const char16_t high = 0xD83D, low = 0xDE00;
    // Reversed order still makes the one code point.
    EXPECT_EQ(URLEncode(QString(QChar(low)) + QChar(high)), QStringLiteral("%f0%9f%98%80"));
    // A lone surrogate is dropped, and the character after it is kept.
    EXPECT_EQ(URLEncode(QString(QChar(high)) + u'a'), QStringLiteral("a"));
    // Here the lone surrogate is the last character, so there is no following one to look at.
    EXPECT_EQ(URLEncode(u'a' + QString(QChar(high))), QStringLiteral("a"));
    // Two low surrogates do not pair with each other; both are dropped.
    EXPECT_EQ(URLEncode(QString(QChar(low)) + QChar(low) + u'b'), QStringLiteral("b"));
}

TEST(NSTolvaneURLEncoding, UnchangedTextIsTheReceiverItself)
{
    const QString plain = QStringLiteral("AZaz09-._*");
    const QString encoded = URLEncode(plain);
    EXPECT_EQ(encoded, plain);
    // Equal pointers show that the result shares the input's buffer and that no new string was
    // built.
    EXPECT_EQ(encoded.constData(), plain.constData());
    EXPECT_NE(URLEncode(QStringLiteral("a b")).constData(), nullptr);
}

TEST(NSTolvaneURLEncoding, PassThroughSet)
{
    // The space is in the set although URLEncode turns it into "+", so true here does not mean
    // copied unchanged. The range runs past U+00FF to show that nothing above it passes.
    for (char16_t c = 0; c < 0x200; ++c) {
        const bool expected = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
                              || c == u' ' || c == u'-' || c == u'.' || c == u'_' || c == u'*';
        EXPECT_EQ(NSTolvaneURLEncoding::doNotNeedEncode(c), expected) << int(c);
    }
    // A character that needs no escape answers a null string, not the character itself.
    EXPECT_TRUE(NSTolvaneURLEncoding::URLEncodeChar(U'a').isNull());
}

TEST(NSCatMutableString, QueryPairs)
{
    // No "&" is added straight after the "?"; the second pair gets one. A repeated name is
    // appended again, not replaced.
    QString query = QStringLiteral("landing.php?");
    NSCatMutableString::appendURLQueryProperty(query, QStringLiteral("q"), QStringLiteral("x y"));
    EXPECT_EQ(query, QStringLiteral("landing.php?q=x+y"));
    NSCatMutableString::appendURLQueryProperty(query, QStringLiteral("q"), QStringLiteral("x y"));
    EXPECT_EQ(query, QStringLiteral("landing.php?q=x+y&q=x+y"));
    // A null name or a null value leaves the query untouched.
    NSCatMutableString::appendURLQueryProperty(query, QString(), QStringLiteral("v"));
    NSCatMutableString::appendURLQueryProperty(query, QStringLiteral("n"), QString());
    EXPECT_EQ(query, QStringLiteral("landing.php?q=x+y&q=x+y"));

    QString empty;
    // An empty value, unlike a null one, is still written, and an empty receiver gets no
    // separator.
    EXPECT_EQ(NSCatMutableString::appendURLQueryProperty(empty, QStringLiteral("a~"), QStringLiteral("")),
              QStringLiteral("a%7e="));
}

TEST(NSCatMutableString, PropertyLines)
{
    QString text;
    // The last argument decides whether a line break follows the value; the null name below adds
    // nothing, not even the break.
    NSCatMutableString::appendProperty(text, QStringLiteral("Name"), QStringLiteral("v"), true);
    NSCatMutableString::appendProperty(text, QStringLiteral("Other"), QStringLiteral("w"), false);
    NSCatMutableString::appendProperty(text, QString(), QStringLiteral("w"), true);
    EXPECT_EQ(text, QStringLiteral("Name: v\nOther: w"));
}

} // namespace
