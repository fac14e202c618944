/*
 * Checks the case-insensitive dictionary lookup with one table of maps, keys and expected values.
 * The rows cover the preference for an exact key, the choice among several matches, Unicode
 * folding and misses, which are expected to give an invalid QVariant.
 */
#include "engine/model/base/NSCatDictionary.h"

#include <gtest/gtest.h>

namespace {

using NSCatDictionary::objectForCaseInsensitiveKey;

TEST(NSCatDictionary, CaseInsensitiveLookUp)
{
    const QVariantMap onlyName{{QStringLiteral("Name"), 1}, {QStringLiteral("Other"), 2}};
    // Three keys differing only in case. QMap sorts capitals before small letters, so "NAME" comes
    // first and "nAME", which has no exact match, must give 3.
    const QVariantMap both{{QStringLiteral("NAME"), 3}, {QStringLiteral("Name"), 4}, {QStringLiteral("name"), 5}};
    // Sharp s folds to "ss", so matching STRASSE needs folding that can change the length.
    const QVariantMap unicode{{QStringLiteral("Stra\u00dfe"), 6}, {QStringLiteral("\u00c9t\u00e9"), 7}};
    const QVariantMap decomposed{{QStringLiteral("E\u0301te\u0301"), 8}};

    const struct {
        const char *what;
        const QVariantMap &map;
        QString key;
        QVariant expected;
    } table[] = {
        {"capitals find Name", onlyName, QStringLiteral("NAME"), 1},
        {"lower case finds Name", onlyName, QStringLiteral("name"), 1},
        {"exact key wins", both, QStringLiteral("Name"), 4},
        {"exact capitals win", both, QStringLiteral("NAME"), 3},
        {"no exact key: first in sorted order", both, QStringLiteral("nAME"), 3},
        {"no match", onlyName, QStringLiteral("Names"), QVariant()},
        {"empty key", onlyName, QString(), QVariant()},
        {"full folding", unicode, QStringLiteral("STRASSE"), 6},
        {"accented capitals", unicode, QStringLiteral("\u00e9T\u00c9"), 7},
        {"canonical equivalence", decomposed, QStringLiteral("\u00e9t\u00e9"), 8},
        {"empty map", QVariantMap(), QStringLiteral("x"), QVariant()},
    };
    for (const auto &row : table)
        EXPECT_EQ(objectForCaseInsensitiveKey(row.map, row.key), row.expected) << row.what;
}

} // namespace
