#include "platform/core/CaseInsensitive.h"

#include <QList>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using platform::caseInsensitiveCompare;
using platform::caseInsensitiveEquals;
using platform::caseInsensitiveKey;

namespace {

QString qstr(const char16_t *s)
{
    return QString::fromUtf16(s);
}

std::string stdstr(const QString &s)
{
    return s.toStdString();
}

// Code-point order of two strings, computed independently of ICU.
int codePointOrder(const QString &a, const QString &b)
{
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    if (std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end()))
        return -1;
    if (std::lexicographical_compare(y.begin(), y.end(), x.begin(), x.end()))
        return 1;
    return 0;
}

} // namespace

TEST(CaseInsensitive, EqualityFollowsFullFoldingAndCanonicalEquivalence)
{
    struct Case {
        const char16_t *a;
        const char16_t *b;
        bool equal;
    };
    const std::vector<Case> table{
        {u"", u"", true},
        {u"abc", u"ABC", true},
        {u"\u00C9", u"\u00E9", true},             // É, é
        {u"\u00E9", u"e\u0301", true},            // NFC and NFD
        {u"\u00C9t\u00C9", u"e\u0301te\u0301", true},
        {u"stra\u00DFe", u"STRASSE", true},       // ß folds to "ss"
        {u"\uFB01le", u"FILE", true},             // the "fi" ligature folds to "fi"
        {u"\u212A", u"k", true},                  // KELVIN SIGN
        {u"\u0130", u"i\u0307", true},            // İ folds to i + combining dot
        {u"\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3", u"\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2", true},
        {u"a\u0323\u0307", u"a\u0307\u0323", true}, // combining marks in either order
        {u"a", u"", false},
        {u"abc", u"abd", false},
        {u"e", u"\u00E9", false},
        {u"\u00DF", u"s", false},
        {u"i", u"\u0131", false},                 // no Turkish rule: dotless i stays apart
    };
    for (const Case &c : table) {
        const QString a = qstr(c.a);
        const QString b = qstr(c.b);
        EXPECT_EQ(caseInsensitiveEquals(a, b), c.equal) << stdstr(a) << " vs " << stdstr(b);
        EXPECT_EQ(caseInsensitiveEquals(b, a), c.equal) << stdstr(b) << " vs " << stdstr(a);
        EXPECT_EQ(caseInsensitiveKey(a) == caseInsensitiveKey(b), c.equal) << stdstr(a) << " vs " << stdstr(b);
    }
}

TEST(CaseInsensitive, KeysAreDecomposedFoldedForms)
{
    EXPECT_EQ(stdstr(caseInsensitiveKey(QStringLiteral("Hello World"))), "hello world");
    EXPECT_EQ(stdstr(caseInsensitiveKey(qstr(u"\u00C9cole"))), stdstr(qstr(u"e\u0301cole")));
    EXPECT_EQ(stdstr(caseInsensitiveKey(qstr(u"STRA\u00DFE"))), "strasse");
    EXPECT_EQ(stdstr(caseInsensitiveKey(QString())), "");
}

TEST(CaseInsensitive, OrdersByTheFoldedForms)
{
    struct Case {
        const char16_t *a;
        const char16_t *b;
        int expected;
    };
    const std::vector<Case> table{
        {u"apple", u"Banana", -1},
        {u"Zebra", u"apple", 1},              // raw code units would put "Z" first
        {u"abc", u"ABCD", -1},
        {u"ABCD", u"abc", 1},
        {u"x", u"X", 0},
        {u"\u00E9", u"F", -1},                // é is e + accent, so it sorts before f
        {u"\u00C9a", u"eb", 1},               // ...and after every plain letter following e
        {u"stra\u00DFe", u"STRASSEN", -1},
        {u"abc", u"abc\u00E9", -1},
        {u"abc\u00E9", u"abc", 1},
        {u"a\U0001F600", u"a\uFFFD", 1},      // code point order, not UTF-16 code unit order
    };
    for (const Case &c : table)
        EXPECT_EQ(caseInsensitiveCompare(qstr(c.a), qstr(c.b)), c.expected)
            << stdstr(qstr(c.a)) << " vs " << stdstr(qstr(c.b));
}

// The ASCII fast path and the ICU path must agree with each other and with the keys: for
// every pair, compare has the sign of a code-point comparison of the keys and is antisymmetric.
TEST(CaseInsensitive, CompareAgreesWithKeysOnEveryPair)
{
    const std::vector<const char16_t *> samples{
        u"", u"a", u"A", u"ab", u"aB", u"abc", u"abd", u"Abe", u"b", u"Z", u"z", u"_", u"[", u"`", u"{",
        u"\u00E9", u"e\u0301", u"E\u0301x", u"ex", u"e", u"f", u"stra\u00DFe", u"STRASSE", u"strasse",
        u"strasz", u"\uFB01", u"fi", u"FJ", u"\u212A", u"k", u"l", u"a\U0001F600", u"a\uFFFD", u"a\u0301",
    };
    for (const char16_t *x : samples) {
        for (const char16_t *y : samples) {
            const QString a = qstr(x);
            const QString b = qstr(y);
            const int result = caseInsensitiveCompare(a, b);
            EXPECT_EQ(result, codePointOrder(caseInsensitiveKey(a), caseInsensitiveKey(b)))
                << stdstr(a) << " vs " << stdstr(b);
            EXPECT_EQ(result, -caseInsensitiveCompare(b, a)) << stdstr(a) << " vs " << stdstr(b);
        }
    }
}
