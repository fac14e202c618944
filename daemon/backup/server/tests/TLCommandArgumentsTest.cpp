/*
 * Tests the argument checks, which answer nothing for an accepted value and a reason text for a
 * refused one. String checks run through tables: ok() and refused() build the rows and
 * expectCases() feeds them to the check under test, so a new case is one more row. The array, path
 * list and map tests have tables of their own, since they compare a count, an exact text or an
 * estimated size. Limits are probed from both sides, with the last accepted size and one just
 * above it.
 */
#include "daemon/backup/server/TLCommandArguments.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

namespace {

namespace Args = TLCommandArguments;

using StringCheck = std::optional<QString> (*)(const QString &, const QString &);

// One argument value and what its check answers: accepted, or refused with a reason holding
// `reason`.
struct StringCase {
    QString value;
    // Empty means accepted, so a refused row needs some text here or it would be read as an
    // accepted one.
    QString reason;
    bool accepted() const { return reason.isEmpty(); }
};

StringCase ok(const QString &value)
{
    return {value, QString()};
}

StringCase refused(const QString &value, const QString &reason)
{
    return {value, reason};
}

// With an ASCII character the count is also the size in UTF-8 bytes, so a table can name byte
// limits directly: repeated('a', 200) is 200 bytes.
QString repeated(char c, qsizetype count)
{
    return QString(count, QLatin1Char(c));
}

// Three UTF-16 units with the NUL in the middle, so a check that stopped at the NUL would see only
// "a".
QString withNul()
{
    return QStringLiteral("a") % QChar(u'\0') % QStringLiteral("b");
}

// The letters on both sides keep the surrogate unpaired whichever half is passed: 0xD800 is a high
// one, 0xDC00 a low one.
QString withLoneSurrogate(char16_t surrogate)
{
    return QStringLiteral("a") % QChar(surrogate) % QStringLiteral("b");
}

// Runs a table through a check: accepted values answer nothing, refused ones a text that starts
// with the argument's name and holds the expected reason.
void expectCases(StringCheck check, const QString &argName, const std::vector<StringCase> &cases)
{
    for (size_t i = 0; i < cases.size(); ++i) {
        const StringCase &c = cases[i];
        // Names the row in a failure. The value is cut at 80 units because some rows hold
        // thousands.
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.value.left(80).toStdString());
        const std::optional<QString> error = check(argName, c.value);
        if (c.accepted()) {
            EXPECT_FALSE(error.has_value()) << error.value_or(QString()).toStdString();
            continue;
        }
        // A failed ASSERT returns from this helper, so the lines below never read an empty
        // optional. The later rows of the table are then not run, but the calling test goes on.
        ASSERT_TRUE(error.has_value());
        // The space belongs to the form of the string checks' messages, where the quoted value
        // follows the name, as in: plan identifier "../x": contains "/".
        EXPECT_TRUE(error->startsWith(argName % QLatin1Char(' '))) << error->toStdString();
        EXPECT_TRUE(error->contains(c.reason)) << error->toStdString();
    }
}

// Fragments, not whole messages: expectCases() looks for them anywhere in the text. The exact
// wording is compared in RefusalQuotesThePrintableStartOfTheValue.
const QString kNotEmpty = QStringLiteral("is empty");
const QString kNul = QStringLiteral("contains NUL");
const QString kSurrogate = QStringLiteral("lone surrogate");
const QString kUtf8Bytes = QStringLiteral("bytes in UTF-8");

// The limit is 200 bytes, not characters: 198 letters and an "é" make 198 + 2 = 200 and pass, 199
// and an "é" make 201 and fail. Only the whole names "." and ".." are refused for their dots;
// "..." and ".hidden" pass as ordinary file names.
TEST(TLCommandArgumentsTest, PlanIdsAreOneFileNameComponent)
{
    const QString e = QStringLiteral("é");           // 2 bytes in UTF-8
    const QString face = QStringLiteral("\U0001F600"); // 4 bytes, a surrogate pair
    // The 302 bytes are 100 one-byte letters and 101 "b" turned into "é": 100 + 2 * 101. In the
    // last row a high surrogate opens the string and an "a" follows it, so it is unpaired at the
    // start as well as in the middle.
    expectCases(&Args::checkPlanId, QStringLiteral("plan identifier"),
                {
                    ok(QStringLiteral("Kestrove_Documents_3F2504E0")),
                    ok(QStringLiteral("Kestrove_Docs_My Backup Disk_ÆØÅ")),
                    ok(QStringLiteral("...")),
                    ok(QStringLiteral(".hidden")),
                    ok(repeated('a', 200)),
                    ok(repeated('a', 198) % e),
                    ok(repeated('a', 196) % face),
                    refused(repeated('a', 201), QStringLiteral("is 201 bytes in UTF-8, at most 200")),
                    refused(repeated('a', 199) % e, QStringLiteral("is 201 bytes")),
                    refused(repeated('a', 197) % face, QStringLiteral("is 201 bytes")),
                    refused(repeated('a', 100) % repeated('b', 101).replace(QLatin1Char('b'), e),
                            QStringLiteral("is 302 bytes")),
                    refused(QString(), kNotEmpty),
                    refused(QStringLiteral("."), QStringLiteral("is not a file name")),
                    refused(QStringLiteral(".."), QStringLiteral("is not a file name")),
                    refused(QStringLiteral("../x"), QStringLiteral("contains \"/\"")),
                    refused(QStringLiteral("a/b"), QStringLiteral("contains \"/\"")),
                    refused(QStringLiteral("/"), QStringLiteral("contains \"/\"")),
                    refused(withNul(), kNul),
                    refused(withLoneSurrogate(0xD800), kSurrogate),
                    refused(withLoneSurrogate(0xDC00), kSurrogate),
                    refused(QChar(0xDBFF) % repeated('a', 3), kSurrogate),
                });
}

// Two limits apply: 255 bytes for one component and 4096 for the whole name. The "host/" in front
// is outside the component's count, so 253 letters and an "é" make 255 and pass, 254 and an "é"
// make 256 and fail.
TEST(TLCommandArgumentsTest, PlanNamesAreRelativePathsOfProperComponents)
{
    const QString component255 = repeated('c', 255);
    // 17 components and 16 slashes: 17 * 255 + 16 = 4351. Each component is within its own limit,
    // so only the limit on the whole name can refuse this one.
    const QString manyComponents = QStringList(17, component255).join(QLatin1Char('/')); // 4351 bytes
    // A leading slash is reported as such and not as an empty component, even for "/" alone. The
    // empty name, a double slash and a trailing slash all count as an empty component.
    expectCases(&Args::checkPlanName, QStringLiteral("plan name"),
                {
                    ok(QStringLiteral("host/ann/Documents")),
                    ok(QStringLiteral("host")),
                    ok(QStringLiteral("Ann's Laptop/ann/Pictures & Films")),
                    ok(QStringLiteral("host/.ann/...")),
                    ok(QStringLiteral("host/") % component255),
                    ok(QStringLiteral("host/") % repeated('c', 253) % QStringLiteral("é")),
                    refused(QStringLiteral("host/") % component255 % QLatin1Char('c'),
                            QStringLiteral("256 bytes in UTF-8, at most 255")),
                    refused(QStringLiteral("host/") % repeated('c', 254) % QStringLiteral("é"),
                            QStringLiteral("256 bytes")),
                    refused(manyComponents, QStringLiteral("at most 4096")),
                    refused(QStringLiteral("/host"), QStringLiteral("starts with \"/\"")),
                    refused(QStringLiteral("/"), QStringLiteral("starts with \"/\"")),
                    refused(QString(), QStringLiteral("has an empty component")),
                    refused(QStringLiteral("host//x"), QStringLiteral("has an empty component")),
                    refused(QStringLiteral("host/"), QStringLiteral("has an empty component")),
                    refused(QStringLiteral("host/../x"), QStringLiteral("has the component \"..\"")),
                    refused(QStringLiteral("host/./x"), QStringLiteral("has the component \".\"")),
                    refused(QStringLiteral(".."), QStringLiteral("has the component \"..\"")),
                    refused(QStringLiteral("host/x/.."), QStringLiteral("has the component \"..\"")),
                    refused(QStringLiteral("host/") % withNul(), kNul),
                    refused(QStringLiteral("host/") % withLoneSurrogate(0xD83D), kSurrogate),
                });
}

// The leading slash counts towards the 4096 bytes: "/" and 4095 letters pass, one more letter
// makes 4097. Unlike a plan name, a path may hold "..", as the accepted row ending in "/../x"
// shows. An empty path is refused as not absolute, and so is "~/x".
TEST(TLCommandArgumentsTest, LocalPathsAreAbsoluteAndBounded)
{
    expectCases(&Args::checkLocalPath, QStringLiteral("source path"),
                {
                    ok(QStringLiteral("/home/ann/Documents")),
                    ok(QStringLiteral("/")),
                    ok(QStringLiteral("/media/ann/My Backup Disk/ÆØÅ/../x")),
                    ok(QLatin1Char('/') % repeated('p', 4095)),
                    ok(QLatin1Char('/') % repeated('p', 4093) % QStringLiteral("é")),
                    refused(QLatin1Char('/') % repeated('p', 4096),
                            QStringLiteral("is 4097 bytes in UTF-8, at most 4096")),
                    refused(QLatin1Char('/') % repeated('p', 4094) % QStringLiteral("é"),
                            QStringLiteral("is 4097 bytes")),
                    refused(QString(), QStringLiteral("is not an absolute path")),
                    refused(QStringLiteral("home/ann"), QStringLiteral("is not an absolute path")),
                    refused(QStringLiteral("./x"), QStringLiteral("is not an absolute path")),
                    refused(QStringLiteral("~/x"), QStringLiteral("is not an absolute path")),
                    refused(QStringLiteral("/home/") % withNul(), kNul),
                    refused(QStringLiteral("/home/") % withLoneSurrogate(0xDE00), kSurrogate),
                });
}

// Looser than the three checks above: empty text, slashes, dots and a tab pass, and the refusals
// are for size, NUL and lone surrogates. The "€" takes 3 bytes, so 1021 + 3 = 1024 passes and 1022
// + 3 = 1025 does not.
TEST(TLCommandArgumentsTest, OtherStringsAreBoundedUtf8WithoutNul)
{
    expectCases(&Args::checkString, QStringLiteral("request identifier"),
                {
                    ok(QString()),
                    ok(QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301")),
                    ok(QStringLiteral("ann")),
                    ok(QStringLiteral("nøkkelord \U0001F600 / .. \t")),
                    ok(repeated('s', 1024)),
                    ok(repeated('s', 1021) % QStringLiteral("€")),
                    refused(repeated('s', 1025), QStringLiteral("is 1025 bytes in UTF-8, at most 1024")),
                    refused(repeated('s', 1022) % QStringLiteral("€"), QStringLiteral("is 1025 bytes")),
                    refused(withNul(), kNul),
                    refused(QString(QChar(u'\0')), kNul),
                    refused(withLoneSurrogate(0xD800), kSurrogate),
                });
}

// Compares whole messages: argument name, quoted value, colon, reason.
TEST(TLCommandArgumentsTest, RefusalQuotesThePrintableStartOfTheValue)
{
    EXPECT_EQ(Args::checkPlanId(QStringLiteral("plan identifier"), QStringLiteral("../x")),
              QStringLiteral("plan identifier \"../x\": contains \"/\""));
    EXPECT_EQ(Args::checkPlanId(QStringLiteral("plan identifier"), withNul()),
              QStringLiteral("plan identifier \"a\\0b\": contains NUL"));
    EXPECT_EQ(Args::checkString(QStringLiteral("keyword"), withLoneSurrogate(0xD800)),
              QStringLiteral("keyword \"a\\ud800b\": contains a lone surrogate (no UTF-8 form)"));
    // Quotes and backslashes inside the value are escaped too, so the quote that closes the value
    // can be told from one within it.
    EXPECT_EQ(Args::checkLocalPath(QStringLiteral("path"), QStringLiteral("say \"hi\"\\\n")),
              QStringLiteral("path \"say \\\"hi\\\"\\\\\\x0a\": is not an absolute path"));

    // A long value is cut, never split inside a surrogate pair, and the reason stays short.
    // The pair takes units 63 and 64 of the value; 64 units are quoted at the most.
    const QString value = QLatin1Char('/') % repeated('p', 62) % QStringLiteral("\U0001F600") % repeated('p', 5000);
    // A cut at 64 units would keep only the high half of the pair, so the quoted part stops at 63:
    // "/" and 62 letters. The size given is that of the whole value: 1 + 62 + 4 + 5000 = 5067
    // bytes.
    const std::optional<QString> longPath = Args::checkLocalPath(QStringLiteral("path"), value);
    ASSERT_TRUE(longPath.has_value());
    EXPECT_EQ(*longPath, QStringLiteral("path \"/") % repeated('p', 62)
                             % QStringLiteral("...\": is 5067 bytes in UTF-8, at most 4096"));
}

TEST(TLCommandArgumentsTest, ArraySizes)
{
    // Only the count is passed to the check, so the row with 1 << 30 needs no memory for elements.
    const struct {
        qsizetype count;
        bool accepted;
    } cases[] = {{0, true}, {1, true}, {100000, true}, {100001, false}, {1 << 30, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        const std::optional<QString> error = Args::checkArraySize(QStringLiteral("request identifiers"), c.count);
        EXPECT_EQ(!error.has_value(), c.accepted);
        if (error) {
            // In this message a colon follows the name directly and no value is quoted, so the
            // form that expectCases() looks for does not apply.
            EXPECT_EQ(*error, QStringLiteral("request identifiers: %1 elements, at most 100000").arg(c.count));
        }
    }
}

TEST(TLCommandArgumentsTest, PathListsHoldBoundedAbsolutePathStrings)
{
    const QString p = QStringLiteral("/home/ann");
    const QVariantList atLimit(Args::kMaxArrayElements, p);
    // One element past the limit: refused for its count although each path in it is valid.
    QVariantList overLimit = atLimit;
    overLimit.append(p);
    // The bad path stands last, so the check has to go through the whole list to find it. Indexes
    // in messages count from 0, which makes it paths[99999].
    QVariantList lastRelative = atLimit;
    lastRelative.last() = QStringLiteral("relative");

    // Each element must itself be a string: the byte array "/x" is refused although QVariant could
    // convert it, and so is a list wrapped as one element. The value "a\0b" is not absolute
    // either, yet NUL is the reason given, so that check comes first.
    const struct {
        QVariantList paths;
        QString error; // empty: accepted
    } cases[] = {
        {{}, QString()},
        {{p, QStringLiteral("/")}, QString()},
        {atLimit, QString()},
        {overLimit, QStringLiteral("paths: 100001 elements, at most 100000")},
        {{p, QStringLiteral("x/y")}, QStringLiteral("paths[1] \"x/y\": is not an absolute path")},
        {lastRelative, QStringLiteral("paths[99999] \"relative\": is not an absolute path")},
        {{p, withNul()}, QStringLiteral("paths[1] \"a\\0b\": contains NUL")},
        {{QVariant(7)}, QStringLiteral("paths[0]: is not a string")},
        {{p, QVariant(QByteArray("/x"))}, QStringLiteral("paths[1]: is not a string")},
        {{QVariant(QStringList{p})}, QStringLiteral("paths[0]: is not a string")},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::optional<QString> error = Args::checkPaths(QStringLiteral("paths"), cases[i].paths);
        // An accepted list answers nothing, which value_or turns into the empty text its row
        // holds.
        EXPECT_EQ(error.value_or(QString()), cases[i].error);
    }
}

// A size is the sum of keys and values, with text counted in UTF-8 bytes, a number or bool as 8
// and a container as its contents alone. The key "name" with "Ærø" is 4 + (2 + 1 + 2); "list" is
// 4, then 8 for the number, 2 for "ab" and 0 for the empty list.
TEST(TLCommandArgumentsTest, MapSizeEstimateCountsKeysStringsBytesAndNumbers)
{
    const struct {
        QVariantMap map;
        qint64 size;
    } cases[] = {
        {{}, 0},
        {{{QStringLiteral("count"), 1}}, 5 + 8},
        {{{QStringLiteral("big"), qulonglong(1) << 60}, {QStringLiteral("ratio"), 0.5}}, 3 + 8 + 5 + 8},
        {{{QStringLiteral("flag"), true}}, 4 + 8},
        {{{QStringLiteral("name"), QStringLiteral("Ærø")}}, 4 + 5},
        {{{QStringLiteral("ké"), QString()}}, 3},
        {{{QStringLiteral("data"), QByteArray(10, 'x')}}, 4 + 10},
        {{{QStringLiteral("list"), QVariantList{1, QStringLiteral("ab"), QVariantList{}}}}, 4 + 8 + 2},
        {{{QStringLiteral("words"), QStringList{QStringLiteral("a"), QStringLiteral("bc")}}}, 5 + 3},
        {{{QStringLiteral("m"), QVariantMap{{QStringLiteral("n"), 2.0}}}}, 1 + 1 + 8},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Args::estimatedMapSize(cases[i].map), cases[i].size);
        EXPECT_FALSE(Args::checkMapSize(QStringLiteral("options"), cases[i].map).has_value());
    }
}

// {"outer": {"inner": [bytes]}} of `total` bytes in all.
QVariantMap nestedMapOfSize(qint64 total)
{
    // Bytes of the two keys "outer" and "inner"; the byte array gets the rest. The total must
    // therefore be at least 10.
    const qint64 keys = 5 + 5;
    const QVariantList list{QByteArray(total - keys, 'x')};
    return {{QStringLiteral("outer"), QVariantMap{{QStringLiteral("inner"), list}}}};
}

TEST(TLCommandArgumentsTest, MapsAreAtMostOneMebibyte)
{
    // Exactly the limit passes and one byte more fails, with the bytes two containers deep, so
    // nested contents must count. In the rows of "é", 524288 of them fill the limit and the key
    // "s" takes the sum over it; one "é" fewer gives 1 + 1048574 and passes.
    const struct {
        QVariantMap map;
        bool accepted;
    } cases[] = {
        {{{QStringLiteral("keyword"), QStringLiteral("Documents")}, {QStringLiteral("limit"), 20}}, true},
        {nestedMapOfSize(Args::kMaxMapBytes), true},
        {nestedMapOfSize(Args::kMaxMapBytes + 1), false},
        {{{QStringLiteral("s"), QString(Args::kMaxMapBytes / 2, QChar(u'é'))}}, false}, // 1 + 1 MiB
        {{{QStringLiteral("s"), QString(Args::kMaxMapBytes / 2 - 1, QChar(u'é'))}}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const std::optional<QString> error = Args::checkMapSize(QStringLiteral("options"), cases[i].map);
        EXPECT_EQ(!error.has_value(), cases[i].accepted);
        if (error) {
            EXPECT_EQ(*error, QStringLiteral("options: larger than 1048576 bytes"));
        }
    }
}

TEST(TLCommandArgumentsTest, MapSizeEstimateStopsOnceOverTheLimit)
{
    // A thousand shared mebibytes: the count stops after the first one, at limit + 1.
    const QByteArray mebibyte(Args::kMaxMapBytes, 'x');
    // The elements share one buffer, as copies of a QByteArray do, so the list stands for 1000 MiB
    // while using about one.
    const QVariantList many(1000, mebibyte);
    const QVariantMap map{{QStringLiteral("a"), many}, {QStringLiteral("b"), QVariantMap{{QStringLiteral("c"), many}}}};
    EXPECT_EQ(Args::estimatedMapSize(map), 1 + Args::kMaxMapBytes);
    EXPECT_TRUE(Args::checkMapSize(QStringLiteral("options"), map).has_value());

    // A lower limit stops the count at the first value or key that passes it.
    const QVariantMap small{{QStringLiteral("aa"), 1}, {QStringLiteral("bb"), 2}, {QStringLiteral("cc"), 3}};
    // QVariantMap goes through its keys in sorted order, so the running sums are 2, 10, 12, 20, 22
    // and 30. The answer is the first sum above stopAbove: 19 gives 20. With 30 no sum is above
    // it, and the full 30 comes back.
    const struct {
        qint64 stopAbove;
        qint64 size;
    } cases[] = {{0, 2}, {2, 10}, {10, 12}, {19, 20}, {30, 30}, {1000, 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stopAbove);
        EXPECT_EQ(Args::estimatedMapSize(small, c.stopAbove), c.size);
    }
}

} // namespace
