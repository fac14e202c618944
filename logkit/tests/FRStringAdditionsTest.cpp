#include "logkit/FRStringAdditions.h"

#include <gtest/gtest.h>

using ferrow::isMatchedByRegex;

TEST(FRStringAdditionsTest, MatchesAsTheIcuPatternSaysAndRefusesWhatItCannotRun)
{
    const QString stamp = QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2});(\\d{2});(\\d{2})$");
    struct Case {
        QString text;
        QString pattern;
        bool matched;
    };
    const Case cases[] = {
        {QStringLiteral("2009-03-01T10;00;00"), stamp, true},
        {QStringLiteral("2009-3-01T10;00;00"), stamp, false},
        {QStringLiteral("2009-03-01T10;00;00x"), stamp, false},
        // ICU's "$" also matches before a final line break; "\\z" only at the very end.
        {QStringLiteral("2009-03-01T10;00;00\n"), stamp, true},
        {QStringLiteral("2009-03-01T10;00;00\n"), QStringLiteral("^\\d+-\\d+-\\d+T\\d+;\\d+;\\d+\\z"), false},
        {QStringLiteral("in the middle"), QStringLiteral("the"), true}, // a search, not a whole match
        {QStringLiteral("anything"), QStringLiteral("(unclosed"), false},
        // Catastrophic backtracking runs out of the time limit and answers no.
        {QString(40, u'a') + u'b', QStringLiteral("^(a+)+$"), false},
        // The pattern kept from the call before still answers after a match ran out of time.
        {QStringLiteral("aaa"), QStringLiteral("^(a+)+$"), true},
        {QStringLiteral("2009-03-01T10;00;00"), stamp, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isMatchedByRegex(c.text, c.pattern), c.matched) << c.text.toStdString() << " ~ " << c.pattern.toStdString();
}
