/*
 * Checks the helpers that make names and search text fit for SQL: which identifiers are accepted,
 * how they are quoted and how LIKE wildcards are escaped.
 */
#include "daemon/catalogue/storage/SqlText.h"

#include <gtest/gtest.h>

using namespace catalogue::storage;

TEST(SqlTextTest, IdentifiersFollowTheStrictPattern)
{
    struct Case {
        QString name;
        bool valid;
    };
    // The repeated names pin the length limit from both sides: exactly the maximum passes, one
    // more fails. The sqlite_ prefix, which SQLite reserves, is refused in any letter case.
    const Case cases[] = {
        {QStringLiteral("Files"), true},
        {QStringLiteral("Files_ParentIdLo_IDX"), true},
        {QStringLiteral("x1"), true},
        {QString(QLatin1Char('a')).repeated(sqltext::kMaxIdentifierLength), true},
        {QString(), false},
        {QStringLiteral("1Files"), false},
        {QStringLiteral("_Hidden"), false},
        {QStringLiteral("Fi les"), false},
        {QStringLiteral("Fi\"les"), false},
        {QStringLiteral("Fi'les"), false},
        {QStringLiteral("Files;DROP"), false},
        {QStringLiteral("Files.Name"), false},
        {QStringLiteral("Fichiers\u00e9"), false},
        {QStringLiteral("sqlite_master"), false},
        {QStringLiteral("SQLite_Stat1"), false},
        {QString(QLatin1Char('a')).repeated(sqltext::kMaxIdentifierLength + 1), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sqltext::isValidIdentifier(c.name), c.valid) << c.name.toStdString();
}

TEST(SqlTextTest, QuotingDoublesInnerQuotes)
{
    EXPECT_EQ(sqltext::quoteIdentifier(QStringLiteral("Files")), QStringLiteral("\"Files\""));
    EXPECT_EQ(sqltext::quoteIdentifier(QStringLiteral("a\"b")), QStringLiteral("\"a\"\"b\""));
}

TEST(SqlTextTest, LikePatternEscapesWildcardsAndTheEscape)
{
    // The apostrophe stays as it is, because only the two wildcards and the escape character are
    // special here.
    EXPECT_EQ(sqltext::escapeLikePattern(QStringLiteral("100%_a\\b'c")), QStringLiteral("100\\%\\_a\\\\b'c"));
    // With '!' as the escape, the '!' in the text becomes "!!" and '%' becomes "!%", giving
    // "a!!!%".
    EXPECT_EQ(sqltext::escapeLikePattern(QStringLiteral("a!%"), u'!'), QStringLiteral("a!!!%"));
}
