/*
 * Checks that TLFormat::format fills printf-style and %@ placeholders from typed arguments, and
 * that its numbers do not follow the process locale. The first test compares a table of results
 * with fixed text; the second switches the default locales to German, formats, and switches back.
 */
#include "platform/core/TLFormat.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>

namespace {

TEST(TLFormat, Conversions)
{
    // The format calls run while the table is built, before the first comparison. A negative
    // argument width means left-justified, so %-*d with -3 and 1 gives "1" and two spaces. The
    // argument's type sets the width of a negative hex number: int -1 gives 8 f's under %x, a
    // 64-bit -1 gives 16 under %llx. A placeholder with no argument left stays as written.
    const struct {
        QString got;
        const char *expected;
    } table[] = {
        {TLFormat::format(QStringLiteral("%@ Exception name:%@ reason:%@"), QStringLiteral("Exception caught."),
                          QStringLiteral("N"), QStringLiteral("R")), "Exception caught. Exception name:N reason:R"},
        {TLFormat::format(QStringLiteral("%d|%5d|%-5d|%05d"), 42, 42, 42, -42), "42|   42|42   |-0042"},
        {TLFormat::format(QStringLiteral("%u %lu %llu %qu"), 1u, 2ul, 3ull, std::uint64_t(5000000000ull)), "1 2 3 5000000000"},
        {TLFormat::format(QStringLiteral("%x %X %#x %o"), 255, 255, 255, 8), "ff FF 0xff 10"},
        {TLFormat::format(QStringLiteral("%x|%llx"), -1, std::int64_t(-1)), "ffffffff|ffffffffffffffff"},
        {TLFormat::format(QStringLiteral("%.2f|%8.3f|%e|%g"), 3.14159, 2.5, 1000.0, 0.0001), "3.14|   2.500|1.000000e+03|0.0001"},
        {TLFormat::format(QStringLiteral("%.*f|%*d|%-*d|"), 1, 2.26, 4, 7, -3, 1), "2.3|   7|1  |"},
        {TLFormat::format(QStringLiteral("%s|%.2s|%6s|%-4s|"), "utf8 \u00e9", QStringLiteral("abc"), QStringLiteral("r"),
                          QStringLiteral("l")), "utf8 \u00e9|ab|     r|l   |"},
        {TLFormat::format(QStringLiteral("%c%C"), 'A', char16_t(0x00e9)), "A\u00e9"},
        {TLFormat::format(QStringLiteral("100%% %@"), 5), "100% 5"},
        {TLFormat::format(QStringLiteral("%@ %@ %@"), 2.5, true, QVariant(QVariantList{1, QStringLiteral("a")})),
         "2.5 1 (\n    1,\n    a\n)"},
        {TLFormat::format(QStringLiteral("%s=%d"), 12, QStringLiteral("text")), "12=text"},  // mismatches print plainly
        {TLFormat::format(QStringLiteral("missing %@ and %d"), QStringLiteral("one")), "missing one and %d"},
        {TLFormat::format(QStringLiteral("surplus"), 1, 2), "surplus"},
        {TLFormat::format(QStringLiteral("odd %y %"), 1), "odd %y %"},
        {TLFormat::format(QStringLiteral("%ld %hd %zu"), 1L, short(2), std::size_t(3)), "1 2 3"},
        {TLFormat::format(QStringLiteral("%s"), static_cast<const char *>(nullptr)), "(null)"},
    };
    for (const auto &row : table)
        EXPECT_EQ(row.got, QString::fromUtf8(row.expected));
}

// German writes 3,14 and 1.234.567, so a locale-aware conversion would show up in the result.
TEST(TLFormat, NumbersUseTheCLocaleWhateverTheProcessLocale)
{
    // A default-constructed QLocale takes the current default, which is put back at the end so
    // that later tests do not run in German.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // may not exist; the default QLocale is enough
    EXPECT_EQ(TLFormat::format(QStringLiteral("%.2f %@ %d"), 3.14159, 1234.5, 1234567), QStringLiteral("3.14 1234.5 1234567"));
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(saved);
}

} // namespace
