/*
 * Checks how TLPropertyListValues reads loosely typed property-list values and how
 * TLPropertyListDescription prints them. The first two tests give the accessors QVariants of
 * fitting, foreign and missing types and expect a fixed fallback, such as 0, false or an empty
 * object, where a value does not fit. The last test compares printed text character by character,
 * so indentation, key order and quoting are all part of what it holds fixed. The tests share no
 * state.
 */
#include "platform/core/TLPropertyListDescription.h"
#include "engine/model/base/TLPropertyListValues.h"

#include "engine/model/base/TLCoder.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace TLPropertyListValues;

TEST(TLPropertyListValues, NumbersOfEveryKindNarrowLikeCCasts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 5000000000 keeps its low 32 bits: 5000000000 - 4294967296 = 705032704. A double is cut
    // toward zero and clamped at the target's limits instead, so -1e300 gives 0 unsigned. NaN
    // reads as 0 yet is true, and the string "5" does not count as a number.
    const struct {
        QVariant value;
        std::uint32_t u32;
        std::int32_t i32;
        std::uint64_t u64;
        bool b;
    } table[] = {
        {QVariant(true), 1, 1, 1, true},
        {QVariant(qlonglong(-1)), 0xFFFFFFFFu, -1, 0xFFFFFFFFFFFFFFFFull, true},
        {QVariant(qulonglong(5000000000ull)), 705032704u, 705032704, 5000000000ull, true},
        {QVariant(qulonglong(0xFFFFFFFFFFFFFFFFull)), 0xFFFFFFFFu, -1, 0xFFFFFFFFFFFFFFFFull, true},
        {QVariant(7u), 7, 7, 7, true},
        {QVariant(2.9), 2, 2, 2, true},
        {QVariant(-1e300), 0, std::numeric_limits<std::int32_t>::min(), 0, true},
        {QVariant(1e300), 0xFFFFFFFFu, std::numeric_limits<std::int32_t>::max(), 0xFFFFFFFFFFFFFFFFull, true},
        {QVariant(nan), 0, 0, 0, true},
        {QVariant(0.0), 0, 0, 0, false},
        {QVariant(QStringLiteral("5")), 0, 0, 0, false},
        {QVariant(), 0, 0, 0, false},
        {TLCoder::nullPlaceholder(), 0, 0, 0, false},
    };
    for (const auto &row : table) {
        // An invalid QVariant has no type name, so the trace needs a word of its own.
        SCOPED_TRACE(row.value.typeName() ? row.value.typeName() : "invalid");
        EXPECT_EQ(uint32Value(row.value), row.u32);
        EXPECT_EQ(int32Value(row.value), row.i32);
        EXPECT_EQ(uint64Value(row.value), row.u64);
        EXPECT_EQ(boolValue(row.value), row.b);
    }
}

TEST(TLPropertyListValues, ObjectsOnlyOfTheirOwnKind)
{
    EXPECT_TRUE(stringValue(QVariant(5)).isNull());
    EXPECT_EQ(stringValue(QVariant(QStringLiteral("x"))), QStringLiteral("x"));
    EXPECT_FALSE(dateValue(QVariant(QStringLiteral("2020-01-01"))).isValid());
    const QDateTime paris(QDate(2020, 1, 1), QTime(12, 0), QTimeZone("Europe/Paris"));
    EXPECT_EQ(dateValue(QVariant(paris)).timeSpec(), Qt::UTC);
    // Noon in Paris in January is 11:00 UTC; QDateTime compares instants, so the two are equal
    // although their time specs differ.
    EXPECT_EQ(dateValue(QVariant(paris)), paris);
    // The map, which has no text form here, leaves an empty string in its place, so the other
    // elements keep their positions.
    EXPECT_EQ(stringArrayValue(QVariant(QVariantList{QStringLiteral("a"), 2, true, QVariantMap()})),
              (QStringList{QStringLiteral("a"), QStringLiteral("2"), QStringLiteral("1"), QString()}));
    EXPECT_EQ(stringArrayValue(QVariant(QStringList{QStringLiteral("a")})), QStringList{QStringLiteral("a")});
    EXPECT_TRUE(arrayValue(QVariant(QStringLiteral("a"))).isEmpty());

    EXPECT_TRUE(isEmptyObject(QVariant()));
    EXPECT_TRUE(isEmptyObject(TLCoder::nullPlaceholder()));
    // A null string counts as empty; a zero-length string that is not null, as on the next line,
    // does not.
    EXPECT_TRUE(isEmptyObject(QVariant(QString())));
    EXPECT_FALSE(isEmptyObject(QVariant(QStringLiteral(""))));
    EXPECT_TRUE(isEmptyObject(QVariant(QDateTime())));
    EXPECT_FALSE(isEmptyObject(QVariant(QVariantList())));
    EXPECT_FALSE(isEmptyObject(QVariant(0)));
}

TEST(TLPropertyListDescription, ReadableNestedText)
{
    // QVariantMap sorts its keys by code unit, so "id" comes after "Ratio" in the expected text.
    const QVariantMap value{
        {QStringLiteral("id"), QStringLiteral("ABC-1")},
        {QStringLiteral("Message"), QStringLiteral("Cannot copy \"%@\"\nnow")},
        {QStringLiteral("Args"), QVariantList{QStringLiteral("a b"), 5, true}},
        {QStringLiteral("Date"), QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc())},
        {QStringLiteral("Data"), QByteArray::fromHex("0102030405")},
        {QStringLiteral("Empty"), QVariantMap()},
        {QStringLiteral("Ratio"), 0.5},
    };
    EXPECT_EQ(TLPropertyListDescription::text(value),
              QStringLiteral("{\n"
                             "    Args = (\n"
                             "        \"a b\",\n"
                             "        5,\n"
                             "        1\n"
                             "    );\n"
                             "    Data = <01020304 05>;\n"
                             "    Date = 2001-01-01 00:00:00 +0000;\n"
                             "    Empty = {};\n"
                             "    Message = \"Cannot copy \\\"%@\\\"\\nnow\";\n"
                             "    Ratio = 0.5;\n"
                             "    id = ABC-1;\n"
                             "}"));
    EXPECT_EQ(TLPropertyListDescription::text(QVariant(QStringLiteral("a\u2028b\x01"))), QStringLiteral("\"a\\U2028b\\U0001\""));
    EXPECT_EQ(TLPropertyListDescription::text(TLCoder::nullPlaceholder()), QStringLiteral("<null>"));
}

} // namespace
