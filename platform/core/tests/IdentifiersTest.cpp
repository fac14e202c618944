/*
 * Checks the GUID, random digit and reference date helpers through their return values, with no
 * fixture or state shared between tests. Random output is judged by its shape and spread over many
 * draws, as no single value can be predicted. The date table runs through both conversion
 * functions in turn, so a case fails if either one drifts or if they stop being inverses.
 */
#include "platform/core/Identifiers.h"

#include <QSet>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(IdentifiersTest, GuidsAreUpperCaseThirtySixCharactersAndDistinct)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString g = platform::newGuid();
        ASSERT_EQ(g.size(), 36);
        EXPECT_TRUE(platform::isGuid(g)) << qPrintable(g);
        EXPECT_EQ(g, g.toUpper());
        EXPECT_EQ(g.at(14), u'4'); // random version
        seen.insert(g);
    }
    EXPECT_EQ(seen.size(), 200);
}

TEST(IdentifiersTest, IsGuidRejectsOtherForms)
{
    // After the empty string, the forms lack the hyphens, add braces, drop one digit, use a
    // non-hex G and end in a space.
    for (const char *bad : {"", "6F9619FF8B86D011B42D00C04FC964FF", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
                            "6F9619FF-8B86-D011-B42D-00C04FC964F", "6F9619FF-8B86-D011-B42D-00C04FC964FG",
                            "6F9619FF-8B86-D011-B42D-00C04FC964FF "}) {
        EXPECT_FALSE(platform::isGuid(QString::fromLatin1(bad))) << bad;
    }
    EXPECT_TRUE(platform::isGuid(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")));
}

TEST(IdentifiersTest, RandomDigitsHaveTheLengthAndEveryDigitAppears)
{
    EXPECT_EQ(platform::randomDigits(0), QString());
    const QString digits = platform::randomDigits(5000);
    ASSERT_EQ(digits.size(), 5000);
    int counts[10] = {};
    for (QChar c : digits) {
        ASSERT_TRUE(c.isDigit());
        ++counts[c.unicode() - u'0'];
    }
    // Over 5000 draws the count of one digit has a standard deviation of about 21, so 300 lies
    // more than nine deviations below 500 and a fair source practically never gets there.
    for (int d = 0; d < 10; ++d)
        EXPECT_GT(counts[d], 300) << d; // expected 500 each; a biased source fails this
}

TEST(IdentifiersTest, ReferenceDateConversions)
{
    struct Case {
        double seconds;
        const char *isoUtc;
    };
    const Case cases[] = {
        {0, "2001-01-01T00:00:00.000Z"},
        {-978307200, "1970-01-01T00:00:00.000Z"},
        {86400.5, "2001-01-02T00:00:00.500Z"},
        {-31622400, "2000-01-01T00:00:00.000Z"}, // 2000 is a leap year
        {788918400, "2026-01-01T00:00:00.000Z"},
    };
    for (const Case &c : cases) {
        const QDateTime d = platform::dateFromSecondsSinceReferenceDate(c.seconds);
        EXPECT_EQ(d.toString(Qt::ISODateWithMs), QString::fromLatin1(c.isoUtc)) << c.seconds;
        EXPECT_DOUBLE_EQ(platform::secondsSinceReferenceDate(d), c.seconds);
    }
    // A local time converts by its instant, not its wall-clock digits.
    const QDateTime paris(QDate(2001, 1, 1), QTime(1, 0), QTimeZone("Europe/Paris"));
    // Paris is at UTC+1 in January, so 01:00 there is midnight UTC, the reference instant.
    EXPECT_DOUBLE_EQ(platform::secondsSinceReferenceDate(paris), 0.0);
}

TEST(IdentifiersTest, UnrepresentableSecondsGiveInvalidDate)
{
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e300})
        EXPECT_FALSE(platform::dateFromSecondsSinceReferenceDate(bad).isValid()) << bad;
}

} // namespace
