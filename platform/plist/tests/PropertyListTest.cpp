/*
 * Checks the property-list layer from outside: values are written as XML or binary and read back,
 * hand-made input is fed to the reader, and files are replaced on disk under awkward conditions.
 * Most checks end in sameValue, which walks two values together and reports the path of the first
 * difference; readBack supplies the round trip and BinaryPlist supplies binary input that a
 * correct writer would not produce. Tables of cases drive the bulk of the tests, with an expected
 * error fragment where reading must fail. Tests that change process-wide state (umask, LOCPATH,
 * the file-size limit, a signal handler) put it back before their main assertions, because a
 * failed ASSERT leaves the function at once.
 */
#include "platform/plist/PropertyList.h"
#include "platform/plist/OwnLayout.h"

#include "testsupport/FileHelpers.h"
#include "testsupport/Paths.h"
#include "testsupport/TempDirTest.h"
#include "testsupport/XattrFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <QtEndian>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <ostream>
#include <limits>
#include <random>
#include <csignal>
#include <locale.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace plist = platform::plist;
using plist::Format;

// glibc's newlocale() keeps the parsed LOCPATH list it was given (about 36 bytes); the locale
// test below needs LOCPATH, so that one allocation is not reported as a leak.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:argz_add_sep\n"; // the only frame the unwinder sees inside glibc (GCC names it __argz_add_sep)
}

namespace {

// Month, day and time parts go straight to Qt unchecked, so an impossible date gives an invalid
// QDateTime rather than a failure here. Naming UTC explicitly keeps the expected instants the same
// whatever time zone the test machine uses.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

// Equality that also compares the kind of every value (QVariant's own == converts numbers),
// treats NaN as equal to NaN, tells -0.0 from 0.0 and compares dates as instants.
::testing::AssertionResult sameValue(const QVariant &a, const QVariant &b, const QString &at = QStringLiteral("root"))
{
    // The kind is settled before the value, so an int 1 against a qlonglong 1 is already a
    // failure. That is why expected integers in the tables are spelled qlonglong(...) even where
    // the number itself is obvious.
    if (a.typeId() != b.typeId())
        return ::testing::AssertionFailure() << qPrintable(at) << ": type " << a.typeName() << " vs " << b.typeName();
    switch (a.typeId()) {
    case QMetaType::QVariantMap: {
        // QVariantMap keeps its keys sorted, so the two key lists can be compared directly,
        // whatever order the entries were inserted in. Once they match, y.value() in the loop
        // below cannot fall back to a default for a missing key.
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.keys() != y.keys())
            return ::testing::AssertionFailure() << qPrintable(at) << ": keys "
                                                 << qPrintable(x.keys().join(u',')) << " vs " << qPrintable(y.keys().join(u','));
        // The path grows with each level, so a mismatch deep inside reads like
        // "root/list[2]/three: type int vs qlonglong". The walk stops at the first difference and
        // passes that message up unchanged.
        for (auto it = x.cbegin(); it != x.cend(); ++it)
            if (auto r = sameValue(it.value(), y.value(it.key()), at + u'/' + it.key()); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        // Sizes must agree before the loop, because it indexes y with positions taken from x.
        if (x.size() != y.size())
            return ::testing::AssertionFailure() << qPrintable(at) << ": sizes " << x.size() << " vs " << y.size();
        for (qsizetype i = 0; i < x.size(); ++i)
            if (auto r = sameValue(x[i], y[i], at + u'[' + QString::number(i) + u']'); !r)
                return r;
        return ::testing::AssertionSuccess();
    }
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        // Plain == is wrong at both special spots: NaN never equals itself, and 0.0 == -0.0 is
        // true. The sign bit is compared only once the values are equal, so it decides nothing but
        // the sign of a zero.
        if ((std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << qPrintable(at) << ": " << x << " vs " << y;
    }
    case QMetaType::QDateTime:
        // QDateTime's == compares points in time, so 14:00 in Paris in summer equals 12:00 UTC. A
        // test that cares about the zone of the result has to check the offset separately.
        if (a.toDateTime() == b.toDateTime())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << qPrintable(at) << ": " << qPrintable(a.toDateTime().toString(Qt::ISODateWithMs))
                                             << " vs " << qPrintable(b.toDateTime().toString(Qt::ISODateWithMs));
    default:
        // Strings, byte arrays, booleans and integers end here, with their kinds already known to
        // match. A null QString equals an empty one under this comparison, which is why
        // sameNullStrings exists further down. Two invalid variants also compare equal, so an
        // expected value must be valid for a failed read to be noticed.
        if (a == b)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << qPrintable(at) << ": " << qPrintable(a.toString()) << " vs "
                                             << qPrintable(b.toString());
    }
}

// Failures are recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. After a failed write or read the caller therefore still gets a variant, an invalid one,
// and its own comparison against a valid value fails as well.
QVariant readBack(const QVariant &value, Format format)
{
    QString error;
    const QByteArray bytes = plist::write(value, format, &error);
    EXPECT_FALSE(bytes.isEmpty()) << qPrintable(error);
    const QVariant back = plist::read(bytes, &error);
    EXPECT_TRUE(back.isValid()) << qPrintable(error);
    return back;
}

// Builds binary property lists object by object, so tests can make any shape, broken or not.
struct BinaryPlist {
    // An object's position in this list is its reference number. References may point forward to
    // objects not added yet, or to ones that never will be, because nothing is checked.
    QList<QByteArray> objects;
    // Set this before the first call to ref() or array(): those encode references at once with the
    // current width, while bytes() records the width in the trailer at the end. With one byte,
    // references run from 0 to 255 and 256 would wrap to 0.
    int refSize = 1;
    int offsetSize = 4;
    // Overrides for the three trailer fields a test may want to falsify. Left unset, bytes() fills
    // in the true object count, root 0 and the real position of the offset table.
    std::optional<quint64> objectCount, root, tableOffset;

    int add(const QByteArray &object)
    {
        objects.append(object);
        return int(objects.size() - 1);
    }
    QByteArray ref(quint64 r) const
    {
        // Big-endian, filled from the last byte backwards: with refSize 2, reference 258 (0x0102)
        // becomes 01 02. Bits that do not fit the width are dropped silently.
        QByteArray b(refSize, '\0');
        for (int i = refSize - 1; i >= 0; --i, r >>= 8)
            b[i] = char(r & 0xFF);
        return b;
    }
    // An array (0xA) or dictionary (0xD) object header for `count` entries.
    static QByteArray containerHeader(int kind, quint64 count)
    {
        QByteArray h;
        // The low half of the marker holds counts up to 14, so two entries in an array give 0xA2.
        // The value 15 there means that the count follows as an integer object, so a count of
        // exactly 15 already needs the long form.
        if (count < 15) {
            h.append(char((kind << 4) | int(count)));
        } else {
            h.append(char((kind << 4) | 0x0F));
            h.append(char(0x13));
            // Ten bytes in all: the container marker, the marker 0x13 of an eight-byte integer,
            // and the count itself from byte 2 on. The count is written as given, even when no
            // such number of references follows.
            h.resize(10);
            qToBigEndian<quint64>(count, h.data() + 2);
        }
        return h;
    }
    QByteArray array(const QList<quint64> &refs) const
    {
        // The header takes the number of references given here, so the array itself is well formed
        // even when the references form a cycle or point nowhere.
        QByteArray o = containerHeader(0xA, quint64(refs.size()));
        for (quint64 r : refs)
            o += ref(r);
        return o;
    }
    // Holds for up to 14 characters, since the length shares the marker byte: "k" becomes 0x51
    // followed by the letter. A length of 15 would turn the marker into 0x5F, which announces a
    // separate length.
    static QByteArray ascii(const QByteArray &s) { return char(0x50 | s.size()) + s; }
    // The marker is left to the caller because reals and dates share this eight-byte big-endian
    // body; 0x33 makes it a date, counted in seconds from the start of 2001.
    static QByteArray real64(int marker, double d)
    {
        QByteArray o(9, '\0');
        o[0] = char(marker);
        qToBigEndian<quint64>(std::bit_cast<quint64>(d), o.data() + 1);
        return o;
    }
    QByteArray bytes() const
    {
        // The layout is header, objects, offset table, trailer. A single two-byte object starts at
        // offset 8, so the table starts at 10, takes four bytes with the default offsetSize, and
        // the 32-byte trailer brings the total to 46.
        QByteArray out("bplist00");
        QList<quint64> offsets;
        for (const QByteArray &o : objects) {
            offsets.append(quint64(out.size()));
            out += o;
        }
        // Noted before the table is appended, because the trailer must give the position where the
        // table begins.
        const quint64 table = quint64(out.size());
        for (quint64 off : offsets) {
            QByteArray b(offsetSize, '\0');
            for (int i = offsetSize - 1; i >= 0; --i, off >>= 8)
                b[i] = char(off & 0xFF);
            out += b;
        }
        // The first six bytes stay zero. Byte 6 holds the offset width and byte 7 the reference
        // width, and then come three eight-byte big-endian numbers: object count, root object and
        // table position. The reader has to start from these, so falsifying one of them is enough
        // to mislead everything after it.
        char trailer[32] = {};
        trailer[6] = char(offsetSize);
        trailer[7] = char(refSize);
        qToBigEndian<quint64>(objectCount.value_or(quint64(objects.size())), trailer + 8);
        qToBigEndian<quint64>(root.value_or(0), trailer + 16);
        qToBigEndian<quint64>(tableOffset.value_or(table), trailer + 24);
        out.append(trailer, 32);
        return out;
    }
};

// The body goes in exactly as given, without escaping, so a case can put broken markup or invalid
// UTF-8 between correct outer tags.
QByteArray xmlPlist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

QByteArray nestedXml(int depth, const QByteArray &open = "<array>", const QByteArray &close = "</array>")
{
    // Builds the text directly instead of through the writer, so it can nest deeper than the
    // writer agrees to. The cost is one string repeat per side, which keeps a depth of 100,000
    // cheap.
    return "<plist version=\"1.0\">" + open.repeated(depth) + close.repeated(depth) + "</plist>";
}

QVariant nestedLists(int depth)
{
    // The innermost empty list counts as one level, which is why the loop starts at 1: depth 1
    // gives [] and depth 3 gives [[[]]]. This matches how nestedXml counts its tags.
    QVariant v = QVariantList();
    for (int i = 1; i < depth; ++i)
        v = QVariantList{v};
    return v;
}

// ---- round trips ----

struct RoundTripCase {
    // Also becomes part of the test's name, where characters other than letters and digits turn
    // into underscores. Two names that differ only in punctuation would clash.
    const char *name;
    QVariant written;
    QVariant expected; // what reading gives back, when it differs from `written`
};

// GoogleTest finds this by argument type, so it has to stay in the same namespace as
// RoundTripCase. Without it a failing case would be shown as a dump of raw bytes.
void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<RoundTripCase> roundTripCases()
{
    // Holds each byte value from 0 to 255 once, so a NUL or a byte that is not valid UTF-8 is sure
    // to pass through the data encoding of both formats.
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    const QVariantMap nested{
        {QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), QVariantMap{{QStringLiteral("three"), 3.5}}}},
        {QStringLiteral("map"), QVariantMap{{QStringLiteral("empty"), QVariantMap()}, {QStringLiteral("flag"), false}}},
        {QStringLiteral("date"), utc(2010, 3, 4, 5, 6, 7)},
        {QStringLiteral("data"), QByteArray("\x00\x01", 2)},
    };
    // Differs from the map above in one place: the int 1 inside the list comes back as a
    // qlonglong. The kind of a number is compared at depth too, so this second copy cannot be
    // dropped.
    const QVariantMap nestedRead{
        {QStringLiteral("list"), QVariantList{qlonglong(1), QStringLiteral("two"), QVariantMap{{QStringLiteral("three"), 3.5}}}},
        {QStringLiteral("map"), QVariantMap{{QStringLiteral("empty"), QVariantMap()}, {QStringLiteral("flag"), false}}},
        {QStringLiteral("date"), utc(2010, 3, 4, 5, 6, 7)},
        {QStringLiteral("data"), QByteArray("\x00\x01", 2)},
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    // An empty last field means that the value comes back as written. Integers show the reader's
    // rule: whatever fits a signed 64-bit number returns as qlonglong, so an unsigned 42 becomes a
    // signed 42, and only values from 2^63 up stay qulonglong. String lists and hashes come back
    // as their general forms, a list and a map.
    return {
        {"true", true, {}},
        {"false", false, {}},
        {"int zero", 0, qlonglong(0)},
        {"int negative", -1, qlonglong(-1)},
        {"int min", std::numeric_limits<int>::min(), qlonglong(std::numeric_limits<int>::min())},
        {"uint max", std::numeric_limits<uint>::max(), qlonglong(std::numeric_limits<uint>::max())},
        {"int64 min", std::numeric_limits<qlonglong>::min(), {}},
        {"int64 max", std::numeric_limits<qlonglong>::max(), {}},
        {"uint64 small", qulonglong(42), qlonglong(42)},
        {"uint64 int64 max", qulonglong(std::numeric_limits<qlonglong>::max()), std::numeric_limits<qlonglong>::max()},
        {"uint64 above int64", qulonglong(std::numeric_limits<qlonglong>::max()) + 1, {}},
        {"uint64 max", std::numeric_limits<qulonglong>::max(), {}},
        {"real", 0.1, {}},
        {"real negative", -2.5e-300, {}},
        {"real huge", 1.7976931348623157e308, {}},
        {"real nan", nan, {}},
        {"real infinity", inf, {}},
        {"real minus infinity", -inf, {}},
        {"real negative zero", -0.0, {}},
        {"real zeros of both signs",
         QVariantList{0.0, -0.0, QVariantMap{{QStringLiteral("a"), -0.0}, {QStringLiteral("b"), QVariantList{0.0, 1.5, -0.0}}, {QStringLiteral("c"), 0.0}}, -0.0},
         {}},
        {"string empty", QString(), QString()},
        {"string unicode", QStringLiteral("h\u00e9llo \u2603 \U0001F600"), {}},
        {"string markup", QStringLiteral("<a href=\"x\">&amp;</a> ]]> '"), {}},
        {"string whitespace", QStringLiteral("  lead\ttab\nline  "), {}},
        {"string byte-order mark", QStringLiteral("\uFEFFmark"), {}},
        {"string carriage returns", QStringLiteral("a\rb\r\nc\r"), {}},
        {"data empty", QByteArray(), {}},
        {"data all bytes", allBytes, {}},
        {"date", utc(2019, 7, 1, 12, 30, 45), {}},
        {"date before 2001", utc(1970, 1, 1), {}},
        {"date first year", utc(1, 1, 1), {}},
        {"date three-digit year", utc(999, 12, 31, 23, 59, 59), {}},
        {"date last second", utc(9999, 12, 31, 23, 59, 59), {}},
        {"date far future", utc(4001, 1, 1), {}},
        {"map empty", QVariantMap(), {}},
        {"list empty", QVariantList(), {}},
        {"string list", QStringList{QStringLiteral("a"), QStringLiteral("b")}, QVariantList{QStringLiteral("a"), QStringLiteral("b")}},
        {"hash", QVariantHash{{QStringLiteral("k"), true}}, QVariantMap{{QStringLiteral("k"), true}}},
        {"nested", nested, nestedRead},
        {"uid-shaped map", QVariantMap{{QStringLiteral("CF$UID"), qlonglong(7)}}, {}},
    };
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<Format, RoundTripCase>> {};

TEST_P(RoundTrip, KeepsValueAndKind)
{
    const auto &[format, c] = GetParam();
    // An invalid variant marks "same as written", so a case cannot use it to expect an invalid
    // result. Null strings are no obstacle, because a QVariant holding a null QString is still
    // valid.
    const QVariant expected = c.expected.isValid() ? c.expected : c.written;
    EXPECT_TRUE(sameValue(readBack(c.written, format), expected));
}

// Combine pairs both formats with each case, so one new row in the table adds two tests.
INSTANTIATE_TEST_SUITE_P(Types, RoundTrip,
                         ::testing::Combine(::testing::Values(Format::Xml, Format::Binary), ::testing::ValuesIn(roundTripCases())),
                         [](const auto &info) {
                             std::string name = std::string(std::get<0>(info.param) == Format::Xml ? "Xml_" : "Binary_")
                                                + std::get<1>(info.param).name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names: "int zero" in XML becomes "Xml_int_zero". The cast to
                             // unsigned char is needed because std::isalnum is undefined for
                             // negative char values.
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// ---- integers and booleans: the kind survives, and the text is what other readers expect ----

TEST(PropertyListIntegers, XmlTextKeepsSignAndWidth)
{
    // The boolean and the int 1 stand side by side on purpose: a writer that converted through a
    // common number type would make them look alike. Likewise -1 and the unsigned maximum share
    // one 64-bit pattern and differ only by their kind.
    const QByteArray xml = plist::write(QVariantList{-1, std::numeric_limits<qulonglong>::max(),
                                                     std::numeric_limits<qlonglong>::min(), true, 1});
    EXPECT_TRUE(xml.contains("<integer>-1</integer>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<integer>18446744073709551615</integer>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<integer>-9223372036854775808</integer>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<true/>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<integer>1</integer>")) << xml.constData();
}

TEST(PropertyListIntegers, ReadsEveryIntegerEncoding)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QVariant expected;
    };
    // The single object gets number 0, which is also the default root, so the whole list consists
    // of that one value.
    const auto binary = [](const QByteArray &object) {
        BinaryPlist b;
        b.add(object);
        return b.bytes();
    };
    QByteArray int8(9, '\0'), int16(17, '\0'), int16Small(17, '\0');
    // Integer markers are 0x1n, where the body has 2^n bytes: 0x13 has eight and 0x14 sixteen. The
    // arrays above are one byte longer than that, for the marker.
    int8[0] = char(0x13);
    qToBigEndian<qint64>(-5, int8.data() + 1);
    int16[0] = char(0x14);
    // Offset 9 skips the marker and the high eight bytes, which stay zero. The value is therefore
    // 2^64 - 2, positive and too large for a signed 64-bit number.
    qToBigEndian<quint64>(std::numeric_limits<qulonglong>::max() - 1, int16.data() + 9);
    int16Small[0] = char(0x14);
    qToBigEndian<quint64>(7, int16Small.data() + 9);
    // Signedness depends on the width in the binary format: the single byte FF is 255, not -1, and
    // four FF bytes are 4294967295, while eight bytes are read as two's complement and can give
    // -5. The reader must also shrink a sixteen-byte 7 back to a plain qlonglong.
    const std::vector<Case> cases = {
        {"xml negative", xmlPlist("<integer>-42</integer>"), qlonglong(-42)},
        {"xml int64 min", xmlPlist("<integer>-9223372036854775808</integer>"), std::numeric_limits<qlonglong>::min()},
        {"xml just above int64", xmlPlist("<integer>9223372036854775808</integer>"), qulonglong(1) << 63},
        {"xml hexadecimal", xmlPlist("<integer>0x10</integer>"), qlonglong(16)},
        {"binary one byte is unsigned", binary(QByteArray("\x10\xff", 2)), qlonglong(255)},
        {"binary four bytes are unsigned", binary(QByteArray("\x12\xff\xff\xff\xff", 5)), qlonglong(0xFFFFFFFFLL)},
        {"binary eight bytes are signed", binary(int8), qlonglong(-5)},
        {"binary sixteen bytes are unsigned", binary(int16), std::numeric_limits<qulonglong>::max() - 1},
        {"binary sixteen bytes small", binary(int16Small), qlonglong(7)},
        {"binary true stays boolean", binary(QByteArray("\x09", 1)), true},
        {"binary false stays boolean", binary(QByteArray("\x08", 1)), false},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_TRUE(sameValue(plist::read(c.bytes, &error), c.expected)) << c.name << ": " << qPrintable(error);
    }
}

// ---- numbers and dates: read exactly, or refused ----

// A binary list whose only object is a 16-byte integer.
QByteArray binaryInt128(quint64 high, quint64 low)
{
    // The two halves form one two's-complement number, high half first. A negative value needs its
    // sign carried through the high half: -5 is passed as (~0, -5), whereas (0, -5) would mean
    // 2^64 - 5.
    QByteArray object(17, '\0');
    object[0] = char(0x14);
    qToBigEndian<quint64>(high, object.data() + 1);
    qToBigEndian<quint64>(low, object.data() + 9);
    BinaryPlist b;
    b.add(object);
    return b.bytes();
}

// Reads bytes back from a real file, as settings are read.
class PropertyListExactRead : public testsupport::TempDirTest {
protected:
    QVariant readThroughFile(const QByteArray &bytes, QString *error) const
    {
        // Every call uses the same file name, so the cases of a test run one after another over a
        // single file in the fixture's temporary folder.
        return plist::readFile(writeFile(QStringLiteral("value.plist"), bytes), error);
    }
};

TEST_F(PropertyListExactRead, EveryFormOfANumberOrDateReadsAsItsValue)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QVariant expected;
    };
    constexpr qlonglong int64Min = std::numeric_limits<qlonglong>::min();
    constexpr qulonglong uint64Max = std::numeric_limits<qulonglong>::max();
    // Padding that makes the element's text much longer than the 20 characters of the date itself,
    // so a reader that cuts the text off at a fixed length before trimming would be caught.
    const QByteArray longTail(40, ' ');
    // Several rows separate decimal reading from C's automatic base detection, where 010 would be
    // 8 and 0089 would stop at the 8. The hexadecimal minimum is an edge of its own: its magnitude
    // 2^63 does not fit a signed number until the minus sign is applied.
    const std::vector<Case> cases = {
        {"leading zeros are decimal", xmlPlist("<integer>010</integer>"), qlonglong(10)},
        {"leading zeros before 8", xmlPlist("<integer>-0089</integer>"), qlonglong(-89)},
        {"only zeros", xmlPlist("<integer>000</integer>"), qlonglong(0)},
        {"plus sign and white space", xmlPlist("<integer>\n\t +42 \n</integer>"), qlonglong(42)},
        {"negative hexadecimal", xmlPlist("<integer>-0x10</integer>"), qlonglong(-16)},
        {"upper-case hexadecimal", xmlPlist("<integer>0XfF</integer>"), qlonglong(255)},
        {"int64 min in hexadecimal", xmlPlist("<integer>-0x8000000000000000</integer>"), int64Min},
        {"uint64 max", xmlPlist("<integer>18446744073709551615</integer>"), uint64Max},
        {"uint64 max with leading zeros", xmlPlist("<integer>0018446744073709551615</integer>"), uint64Max},
        {"negative zero integer", xmlPlist("<integer>-0</integer>"), qlonglong(0)},
        {"real negative zero", xmlPlist("<real>-0.0</real>"), -0.0},
        {"real short forms", xmlPlist("<array><real>.5</real><real>5.</real><real> 1E-3 </real><real>+2</real></array>"),
         QVariantList{0.5, 5.0, 1e-3, 2.0}},
        {"real infinities both spellings", xmlPlist("<array><real>-inf</real><real>+Infinity</real></array>"),
         QVariantList{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()}},
        {"date three-digit year", xmlPlist("<date>0999-12-31T23:59:59Z</date>"), utc(999, 12, 31, 23, 59, 59)},
        {"date first day", xmlPlist("<date>0001-01-01T00:00:00Z</date>"), utc(1, 1, 1)},
        {"date leap day", xmlPlist("<date>2000-02-29T12:00:00Z</date>"), utc(2000, 2, 29, 12)},
        {"date with white space", xmlPlist("<date>\n  2024-01-02T03:04:05Z" + longTail + "</date>"), utc(2024, 1, 2, 3, 4, 5)},
        {"16-byte minus five", binaryInt128(~0ULL, quint64(-5)), qlonglong(-5)},
        {"16-byte int64 min", binaryInt128(~0ULL, 1ULL << 63), int64Min},
        {"16-byte uint64 max", binaryInt128(0, uint64Max), uint64Max},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_TRUE(sameValue(readThroughFile(c.bytes, &error), c.expected)) << c.name << ": " << qPrintable(error);
    }
}

TEST_F(PropertyListExactRead, TextThatIsNoNumberOrDateAndValuesBeyond64BitsAreErrors)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        const char *errorFragment;
    };
    // Each wrapper puts the text into one element without escaping, so the rows below can also
    // pass comments and character references.
    const auto integer = [](const QByteArray &text) { return xmlPlist("<integer>" + text + "</integer>"); };
    const auto real = [](const QByteArray &text) { return xmlPlist("<real>" + text + "</real>"); };
    const auto date = [](const QByteArray &text) { return xmlPlist("<date>" + text + "</date>"); };
    // The range rows would produce plausible numbers if the arithmetic wrapped:
    // -18446744073709551615 would become 1, and 2^64 would become 0. In the same way the
    // sixteen-byte 2^64 has a low half of zero, so a reader that ignored the high half would
    // return 0 instead of an error.
    const std::vector<Case> cases = {
        {"below int64 by 2^64", integer("-18446744073709551615"), "<integer> that is not a whole number"},
        {"just below int64", integer("-9223372036854775809"), "<integer> that is not a whole number"},
        {"2^64", integer("18446744073709551616"), "<integer> that is not a whole number"},
        {"2^64 in hexadecimal", integer("0x10000000000000000"), "<integer> that is not a whole number"},
        {"trailing letters", integer("12abc"), "\"12abc\""},
        {"empty element", xmlPlist("<integer/>"), "<integer> that is not a whole number"},
        {"empty text", integer(""), "<integer> that is not a whole number"},
        {"only white space", integer(" \n "), "<integer> that is not a whole number"},
        {"fraction", integer("1.5"), "<integer> that is not a whole number"},
        {"space after the sign", integer("- 5"), "<integer> that is not a whole number"},
        {"two signs", integer("--5"), "<integer> that is not a whole number"},
        {"bare 0x", integer("0x"), "<integer> that is not a whole number"},
        {"character reference", integer("&#49;"), "<integer> that is not a whole number"},
        {"comment inside", integer("1<!-- c -->2"), "number or date holding markup"},
        {"real with trailing letters", real("1.5abc"), "<real> that is not a number"},
        {"empty real", xmlPlist("<real/>"), "<real> that is not a number"},
        {"hexadecimal real", real("0x1p3"), "<real> that is not a number"},
        {"decimal comma", real("1,5"), "<real> that is not a number"},
        {"exponent without digits", real("1e"), "<real> that is not a number"},
        {"lone point", real("."), "<real> that is not a number"},
        {"month 13 day 45 hour 99", date("2024-13-45T99:00:00Z"), "<date> that is not a date"},
        {"29 February of a common year", date("2023-02-29T00:00:00Z"), "<date> that is not a date"},
        {"hour 24", date("2024-01-01T24:00:00Z"), "<date> that is not a date"},
        {"second 60", date("2024-01-01T00:00:60Z"), "<date> that is not a date"},
        {"year 0", date("0000-01-01T00:00:00Z"), "<date> that is not a date"},
        {"three-digit year", date("999-01-01T00:00:00Z"), "<date> that is not a date"},
        {"day only", date("2024-01-01"), "<date> that is not a date"},
        {"offset instead of Z", date("2024-01-01T00:00:00+01:00"), "<date> that is not a date"},
        {"empty date", xmlPlist("<date/>"), "<date> that is not a date"},
        {"16-byte 2^64", binaryInt128(1, 0), "integer that fits neither"},
        {"16-byte just below int64", binaryInt128(~0ULL, (1ULL << 63) - 1), "integer that fits neither"},
        {"16-byte 2^127", binaryInt128(1ULL << 63, 0), "integer that fits neither"},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_FALSE(readThroughFile(c.bytes, &error).isValid()) << c.name;
        // Checking the message as well as the failure shows that the value was refused for the
        // reason the row names, and not because the surrounding list failed to parse.
        EXPECT_TRUE(error.contains(QLatin1String(c.errorFragment))) << c.name << ": " << qPrintable(error);
    }
}

// ---- dates ----

TEST(PropertyListDates, XmlKeepsWholeSecondsBinaryKeepsTheFraction)
{
    struct Case {
        QDateTime written, xml;
    };
    // XML must round down, not towards zero. The instant 2000-12-31 23:59:59.750 lies 0.25 seconds
    // before the 2001 epoch, and cutting off its fraction there would yield midnight of 1 January
    // 2001, a second later than the expected 23:59:59.
    const std::vector<Case> cases = {
        {utc(2020, 5, 6, 7, 8, 9, 750), utc(2020, 5, 6, 7, 8, 9)},
        {utc(2001, 1, 1, 0, 0, 0, 1), utc(2001, 1, 1)},
        // Before the 2001 epoch the fraction still rounds towards the past.
        {utc(2000, 12, 31, 23, 59, 59, 750), utc(2000, 12, 31, 23, 59, 59)},
        {utc(1950, 6, 1, 0, 0, 0, 500), utc(1950, 6, 1)},
        {utc(3000, 1, 1, 0, 0, 0, 125), utc(3000, 1, 1)},
    };
    for (const Case &c : cases) {
        const QString label = c.written.toString(Qt::ISODateWithMs);
        EXPECT_TRUE(sameValue(readBack(c.written, Format::Xml), c.xml)) << qPrintable(label);
        // Binary dates are doubles, and a fraction such as 0.001 has no exact form there. The test
        // holds because the result only has to match to the millisecond.
        EXPECT_TRUE(sameValue(readBack(c.written, Format::Binary), c.written)) << qPrintable(label);
    }
}

TEST(PropertyListDates, AnyTimeZoneReadsBackAsTheSameInstantInUtc)
{
    // Paris is two hours ahead of UTC in August, so 14:00 there has to come back as 12:00.
    const QDateTime paris(QDate(2015, 8, 1), QTime(14, 0), QTimeZone("Europe/Paris"));
    const QDateTime back = readBack(paris, Format::Xml).toDateTime();
    EXPECT_EQ(back, paris);
    // The equality above would hold for a result in Paris time too, since it compares instants.
    // The offset and the clock time are what prove that the reader answers in UTC.
    EXPECT_EQ(back.offsetFromUtc(), 0);
    EXPECT_EQ(back.time(), QTime(12, 0));
}

TEST(PropertyListDates, XmlTextIsIso8601InUtc)
{
    // The 999 milliseconds show that the second is cut, not rounded: rounding would write
    // 13:45:31.
    const QByteArray xml = plist::write(utc(2007, 10, 26, 13, 45, 30, 999));
    EXPECT_TRUE(xml.contains("<date>2007-10-26T13:45:30Z</date>")) << xml.constData();
}

TEST(PropertyListXmlText, CarriageReturnsFourDigitYearsAndNegativeZeroReachOtherReaders)
{
    const QByteArray xml = plist::write(QVariantList{QStringLiteral("a\rb\r\n"), utc(999, 12, 31, 23, 59, 59), utc(1, 1, 1),
                                                     utc(10, 6, 1), -0.0, 0.0});
    // The last fragment spans two elements, so it pins the order of the two zeros and the line
    // break with one tab between them, besides their signs. Years are padded to four digits, so
    // year 1 is written as 0001.
    for (const char *part : {"<string>a&#13;b&#13;\n</string>", "<date>0999-12-31T23:59:59Z</date>", "<date>0001-01-01T00:00:00Z</date>",
                             "<date>0010-06-01T00:00:00Z</date>", "<real>-0.0</real>\n\t<real>0.0</real>"})
        EXPECT_TRUE(xml.contains(part)) << part << " in\n" << xml.constData();
    // An XML parser turns a raw carriage return into a line feed, so one left in the text would be
    // lost on reading. It is therefore written as the reference &#13;, while line feeds stay raw.
    EXPECT_FALSE(xml.contains('\r'));
}

TEST(PropertyListXmlText, StringsAndKeysAreWrittenAsUtf8WithMarkupEscaped)
{
    // Plain ASCII is copied as it is; markup, carriage returns and text beyond ASCII (anywhere
    // in the string, a byte-order mark at its head too) go through the escaping encoder.
    struct Case {
        QString text;
        const char *written;
    };
    const Case cases[] = {
        {QString(), ""},
        {QStringLiteral("/Users/ana/doc-000001.bin"), "/Users/ana/doc-000001.bin"},
        {QStringLiteral("a&b<c>d"), "a&amp;b&lt;c&gt;d"},
        {QStringLiteral("x\ty\nz"), "x\ty\nz"},
        {QStringLiteral("end\r"), "end&#13;"},
        {QString::fromUtf8("caf\xc3\xa9 & co"), "caf\xc3\xa9 &amp; co"},
        {QString(QChar(0xFEFF)) + QStringLiteral("mark"), "\xef\xbb\xbfmark"},
        {QStringLiteral("\x7f"), "\x7f"},
    };
    for (const Case &c : cases) {
        // The same text serves as key and value, because both must be escaped by the same rules.
        // Reading it back and looking it up by the original text then checks the key and the value
        // together.
        const QByteArray xml = plist::write(QVariantMap{{c.text, c.text}});
        const QByteArray key = "<key>" + QByteArray(c.written) + "</key>";
        const QByteArray value = "<string>" + QByteArray(c.written) + "</string>";
        EXPECT_TRUE(xml.contains(key) && xml.contains(value)) << c.written << " in\n" << xml.constData();
        EXPECT_EQ(plist::read(xml).toMap().value(c.text).toString(), c.text) << c.written;
    }
}

TEST(PropertyListDates, BinaryDatesOutsideTheSupportedRangeAreErrors)
{
    // Seconds count from 2001. The large finite values matter as much as NaN and infinity: they
    // convert to a number without trouble but lie far outside the years 1 to 9999 that a date can
    // hold.
    for (double seconds : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300,
                           -1e18, 300e9 /* year 11507 */}) {
        BinaryPlist b;
        b.add(BinaryPlist::real64(0x33, seconds));
        QString error;
        EXPECT_FALSE(plist::read(b.bytes(), &error).isValid()) << seconds;
        EXPECT_TRUE(error.contains(QStringLiteral("date"))) << qPrintable(error);
    }
}

// ---- the user's locale does not reach the format ----

TEST(PropertyListLocale, DecimalCommaLocaleChangesNothing)
{
    // Machines seldom have such a locale compiled: build one into a temporary folder.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The exit code is ignored because the attempt to load the locale just below decides the
    // matter: if nothing usable was built, or localedef is not installed, newlocale() returns null
    // and the test is skipped.
    QProcess::execute(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                     QStringLiteral("UTF-8"), dir.filePath(QStringLiteral("de_DE.UTF-8"))});
    // Needed only while newlocale() looks the locale up, and removed straight afterwards so that
    // later lookups in this process do not search the temporary folder.
    qputenv("LOCPATH", QFile::encodeName(dir.path()));
    const locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(nullptr));
    qunsetenv("LOCPATH");
    if (!german)
        GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (Debian package locales)";
    // Switches the locale for the calling thread only. Everything up to the restoring call runs
    // with a decimal comma, so the parsing and formatting under test have to sit in between.
    const locale_t previous = uselocale(german);
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);

    QString error;
    const QVariant fromXml = plist::read(xmlPlist("<array><real>0.75</real><real>-1.5e3</real></array>"), &error);
    const QVariantMap value{{QStringLiteral("ratio"), 2.25}, {QStringLiteral("when"), utc(2012, 2, 29, 10, 0, 1)}};
    const QVariant xmlBack = readBack(value, Format::Xml);
    const QByteArray xml = plist::write(value);
    // The old locale must be back in force before the german one is freed, since a locale still in
    // use must not be released. Both steps come before the assertions, so a failure cannot leave
    // the comma locale active for later tests.
    uselocale(previous);
    freelocale(german);

    // Guards against an empty success: had the locale not taken effect, the checks below would
    // pass without testing anything. Under a decimal comma, a locale-dependent parser would stop
    // at the point in 0.75 and read 0.
    ASSERT_STREQ(probe, "0,5") << "the test locale is not in force";
    EXPECT_TRUE(sameValue(fromXml, QVariantList{0.75, -1500.0})) << qPrintable(error);
    EXPECT_TRUE(sameValue(xmlBack, value));
    EXPECT_TRUE(xml.contains("<real>2.25</real>")) << xml.constData();
}

// ---- the fixture a person or another program wrote ----

// Values of every kind and layout case: empty containers, strings and keys with markup and a
// carriage return, reals of every form, the widest integers, dates at the range's ends and
// around both epochs, data at several depths (its lines narrow with depth) and deep nesting.
QVariant layoutValues()
{
    // Hides the helper of the same name and has no default arguments, so each date here states its
    // milliseconds, which the XML text must then drop.
    const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
    };
    QByteArray bytes;
    // Multiplying by the odd number 7 makes the 200 bytes all different modulo 256, so a byte out
    // of place in the encoded data changes the text.
    for (int i = 0; i < 200; ++i)
        bytes += char(i * 7);
    // The innermost list already counts, so ten more wraps put 100 bytes of data inside eleven
    // lists, deep enough for the narrowing of the lines to show.
    QVariantList deep{bytes.left(100)};
    for (int i = 0; i < 10; ++i)
        deep = QVariantList{QVariant(deep)}; // QVariant(): a braced list of one list may copy it
    const QVariantMap version{
        {QStringLiteral("originalPath"), QStringLiteral("/home/ann/R\u00e9sum\u00e9 <draft> & \"notes\" 'v2'\r\n.txt")},
        {QStringLiteral("actualSize"), qulonglong(5081)},
        {QStringLiteral("originalSize"), qulonglong(5081)},
        {QStringLiteral("encrypted"), false},
        {QStringLiteral("versionType"), 0},
        {QStringLiteral("lastModifiedDate"), utc(2026, 12, 17, 19, 5, 53, 878)},
        {QStringLiteral("creationDate"), utc(1999, 2, 28, 23, 59, 59, 999)},
        {QStringLiteral("backupDate"), utc(1950, 6, 1, 0, 0, 0, 500)},
        {QStringLiteral("versionMetadataList"), QVariantList{}},
        {QStringLiteral("checksum"), QString()},
    };
    // The order, number and content of these values are tied to data/xml-layout.plist. Changing
    // anything here means the stored text no longer matches and has to change with it.
    return QVariantList{
        version,
        QVariantMap{},
        QVariantList{},
        QVariantMap{{QStringLiteral("k<&>"), QVariantList{QVariantMap{}, QVariantList{}, QString()}}},
        QVariantList{0.5, 1.0, 0.1, 1e300, -2.5, 123456789.123, 1e-7, 3.0, std::nan(""), HUGE_VAL, -HUGE_VAL, 1e17, 1e16,
                     -0.0, 0.0, 5e-324, 1.7976931348623157e308, 0.30000000000000004, 1e21, 1e-5, 0.001},
        QVariantList{-1, 0, std::numeric_limits<qulonglong>::max(), std::numeric_limits<qlonglong>::min(),
                     std::numeric_limits<qlonglong>::max(), uint(7), true, false},
        QVariantList{utc(1, 1, 1, 0, 0, 0, 0), utc(999, 12, 31, 23, 59, 59, 0), utc(9999, 12, 31, 23, 59, 59, 999),
                     utc(2000, 12, 31, 23, 59, 59, 750), utc(1969, 12, 31, 23, 59, 59, 1)},
        bytes, QByteArray(), QByteArray("x"), QVariantList{bytes, QVariantList{bytes.left(70), QByteArray()}}, deep,
        QStringList{QStringLiteral("a"), QString(), QStringLiteral("\u65e5\u672c \U0001F600 \x01\t")},
    };
}

// The XML text is what readers of earlier lists were given: data/xml-layout.plist was written
// through libplist's own XML writer (with the carriage-return, year and negative-zero touches),
// and the text written now must match it byte for byte.
TEST(PropertyListFixture, XmlTextKeepsItsLayout)
{
    QFile fixture(testsupport::sourcePath(QStringLiteral("platform/plist/tests/data/xml-layout.plist")));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray expected = fixture.readAll();
    QString error;
    const QByteArray xml = plist::write(layoutValues(), Format::Xml, &error);
    // Stops before the comparison when the writer failed, so its own error is shown instead of a
    // difference against an empty text.
    ASSERT_FALSE(xml.isEmpty()) << qPrintable(error);
    EXPECT_EQ(xml, expected);
    // Runs even when the byte comparison above has failed, and then tells whether just the layout
    // moved or the values changed as well.
    EXPECT_TRUE(sameValue(plist::read(expected, &error), plist::read(xml, &error)));
}

// Random reals, integers, dates and strings written as XML read back through libplist as the
// same values (dates in whole seconds).
TEST(PropertyListXmlText, RandomValuesReadBackAsWritten)
{
    // A fixed seed gives the same values on every run, so a failure can be repeated. The sequence
    // of this generator is fixed by the C++ standard.
    std::mt19937_64 random(20261217);
    // Reinterpreting 64 random bits spreads the values over the whole range of exponents, tiny
    // denormal numbers included, where a uniform distribution would hardly ever reach. NaNs are
    // drawn again; infinities may come through.
    const auto anyDouble = [&] {
        for (;;) {
            const double d = std::bit_cast<double>(random());
            if (!std::isnan(d))
                return d;
        }
    };
    const auto anyString = [&] {
        static const char16_t pool[] = u"aZ09 <>&\"'\r\n\t\u00e9\u65e5\U0001F600";
        QString s;
        for (int n = int(random() % 12); n > 0; --n) {
            // The size of the pool includes the terminating NUL, which has to stay out because a
            // string holding it cannot be written.
            const qsizetype at = qsizetype(random() % (std::size(pool) - 1));
            s += QChar(pool[at]);
            // The emoji takes two units at the end of the pool. Drawing its first unit adds the
            // second as well, and drawing the second alone is undone, so no half pair is ever
            // produced: a lone surrogate is an error for the writer. A string can therefore end up
            // shorter or longer than n.
            if (QChar::isHighSurrogate(pool[at]))
                s += QChar(pool[at + 1]);
            else if (QChar::isLowSurrogate(pool[at]))
                s.chop(1);
        }
        return s;
    };
    QVariantList written, expected;
    for (int i = 0; i < 2000; ++i) {
        const double d = anyDouble();
        const auto integer = qlonglong(random());
        // The offset moves a count starting at 0 to 1 January of year 1, and the modulus keeps the
        // result below the last second of 9999, inside the range a date may have.
        const qint64 ms = qint64(random() % 315537897599000ULL) - 62135596800000LL; // years 1-9999
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
        const QString s = anyString();
        // The random key cannot collide with the two fixed ones, because the pool contains neither
        // "i" nor "d". A letter added to the pool would have to respect that.
        const QVariantMap item{{s, d}, {QStringLiteral("i"), integer}, {QStringLiteral("d"), date}};
        written.append(item);
        // Integer division rounds towards zero, so negative times with a remainder need one more
        // second taken off: -1500 ms gives -1 and a remainder of -500, hence -2. An exact -2000 ms
        // has no remainder and stays at -2.
        expected.append(QVariantMap{{s, d}, {QStringLiteral("i"), integer},
                                    {QStringLiteral("d"), QDateTime::fromSecsSinceEpoch(
                                                              ms / 1000 - (ms % 1000 < 0 ? 1 : 0), QTimeZone::utc())}});
    }
    EXPECT_TRUE(sameValue(readBack(written, Format::Xml), expected));
}

TEST(PropertyListFixture, ReadsHandWrittenXml)
{
    QString error;
    const QVariantMap m = plist::readDictionaryFile(
        testsupport::sourcePath(QStringLiteral("platform/plist/tests/data/apple-style.plist")), &error);
    // A failed read gives an empty map, so this check is what brings the reader's error message
    // into the output.
    ASSERT_FALSE(m.isEmpty()) << qPrintable(error);

    QByteArray icon;
    for (int i = 0; i < 96; ++i)
        icon.append(char(i));
    const QVariantMap expected{
        {QStringLiteral("BackupInterval"), qlonglong(3600)},
        {QStringLiteral("Compression"), 0.75},
        {QStringLiteral("Destinations"),
         QVariantList{QVariantMap{{QStringLiteral("Name"), QStringLiteral("Offsite & Archive")}, {QStringLiteral("Enabled"), true}},
                      QVariantMap{{QStringLiteral("Name"), QStringLiteral("Caf\u00e9 NAS")}, {QStringLiteral("Enabled"), false}}}},
        {QStringLiteral("Empty"), QString()},
        {QStringLiteral("EmptyList"), QVariantList()},
        {QStringLiteral("Excluded"), QVariantMap()},
        {QStringLiteral("Icon"), icon},
        {QStringLiteral("LastBackup"), utc(2007, 10, 26, 13, 45, 30)},
        {QStringLiteral("Note"), QStringLiteral("<not a tag> & kept")},
        {QStringLiteral("Quota"), qlonglong(-250)},
        {QStringLiteral("VolumeSize"), std::numeric_limits<qulonglong>::max()},
    };
    EXPECT_TRUE(sameValue(m, expected));
}

TEST(PropertyListFixture, WrittenXmlHasTheStandardPrologue)
{
    const QByteArray xml = plist::write(QVariantMap{{QStringLiteral("a"), 1}});
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                               "<plist version=\"1.0\">"))
        << xml.constData();
}

TEST(PropertyListFixture, HashesAreWrittenInKeyOrder)
{
    QVariantHash hash;
    // Since 101 is prime and does not divide 7919, the fifty keys are all different and no
    // insertion overwrites another. The scattered order makes it unlikely that the hash happens to
    // iterate in sorted order.
    for (int i = 0; i < 50; ++i)
        hash.insert(QString::number(i * 7919 % 101), i);
    QVariantMap map;
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        map.insert(it.key(), it.value());
    // A map iterates in string order, "10" before "2", while a hash has no fixed order. Equal
    // bytes therefore mean that the writer sorted the hash's keys itself.
    EXPECT_EQ(plist::write(hash), plist::write(map));
}

TEST(PropertyListFixture, KeyedArchiveUidReadsAsCfUidDictionary)
{
    BinaryPlist b;
    // A marker of 0x80 starts a one-byte UID, the reference type used by keyed archives, here with
    // the value 5. XML has no such element, so the value travels as a dictionary with one special
    // key.
    b.add(QByteArray("\x80\x05", 2));
    QString error;
    const QVariant v = plist::read(b.bytes(), &error);
    const QVariantMap expected{{QStringLiteral("CF$UID"), qlonglong(5)}};
    EXPECT_TRUE(sameValue(v, expected)) << qPrintable(error);
    // Takes the result through XML once more, which shows that the dictionary form can be written
    // again without the reader treating it as something else.
    EXPECT_TRUE(sameValue(readBack(v, Format::Xml), expected));
}

// ---- nesting limits, written and read ----

// ---- the quick reader of the writer's own layout ----

// Whether two values hold the same strings in the same places, null or empty alike.
::testing::AssertionResult sameNullStrings(const QVariant &a, const QVariant &b)
{
    // QString's == calls a null and an empty string equal, so sameValue cannot see this
    // difference; isNull() can.
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString && a.toString().isNull() != b.toString().isNull())
        return ::testing::AssertionFailure() << "a null string against an empty one";
    if (a.typeId() == QMetaType::QVariantMap && b.typeId() == QMetaType::QVariantMap) {
        const QVariantMap x = a.toMap(), y = b.toMap();
        for (auto it = x.cbegin(); it != x.cend(); ++it)
            if (auto r = sameNullStrings(it.value(), y.value(it.key())); !r)
                return r << " at " << qPrintable(it.key());
    }
    if (a.typeId() == QMetaType::QVariantList && b.typeId() == QMetaType::QVariantList) {
        const QVariantList x = a.toList(), y = b.toList();
        // Lists of unequal length, and values of different kinds, pass without complaint. This
        // check is therefore meant to stand beside sameValue, which reports those, and not to
        // replace it.
        for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i)
            if (auto r = sameNullStrings(x[i], y[i]); !r)
                return r << " at [" << i << "]";
    }
    return ::testing::AssertionSuccess();
}

// What the general reader (the scan, then libplist) reads from a list: a comment after the
// root tag changes no value and keeps the list away from the quick reader.
QVariant readTheGeneralWay(QByteArray xml)
{
    const QByteArray root("<plist version=\"1.0\">");
    const qsizetype at = xml.indexOf(root);
    EXPECT_GE(at, 0);
    xml.insert(at + root.size(), "<!-- read the general way -->");
    // Proves that the added comment really diverts the list. If the quick reader still accepted
    // it, the callers would be comparing that reader with itself.
    EXPECT_FALSE(plist::detail::readOwnLayout(xml).has_value());
    QString error;
    const QVariant value = plist::read(xml, &error);
    EXPECT_TRUE(value.isValid()) << qPrintable(error);
    return value;
}

// Values of every kind a version list holds, at their edges, and random ones: the quick reader
// reads each written list, and reads it as the general reader does.
TEST(PropertyListOwnLayout, ReadsWhatTheWriterWritesAsTheGeneralReaderDoes)
{
    // The order matters a little: these strings are paired by index below, each with the one three
    // places further on, so every entry is used both in a key and as a value.
    QVariantList strings{QString(), QStringLiteral("plain"), QStringLiteral("a&b<c>d\"e'f\rg\nh\ti&amp;"),
                         QStringLiteral("\ufeffafter a byte-order mark"), QStringLiteral("R\u00e9sum\u00e9 \u65e5\u672c \U0001F600"),
                         QStringLiteral(" spaces around "), QStringLiteral("\r"), QStringLiteral("\x01\x1f")};
    const QVariantList integers{0, -1, 1, uint(7), qulonglong(5081), std::numeric_limits<qlonglong>::min(),
                                std::numeric_limits<qlonglong>::max(), qulonglong(std::numeric_limits<qlonglong>::max()) + 1,
                                std::numeric_limits<qulonglong>::max(), qlonglong(-1000000007)};
    // Many of these dates sit beside a limit: 1901-12-13 20:45:51 is one second below the signed
    // 32-bit range of Unix time, 2038-01-19 03:14:08 one second above it, and 2106-02-07 06:28:16
    // is exactly 2^32. Others lie around leap days, including 1900, which had none.
    QVariantList dates{utc(1, 1, 1), utc(999, 12, 31, 23, 59, 59), utc(1582, 10, 4), utc(1900, 2, 28, 12), utc(1901, 12, 13, 20, 45, 51),
                       utc(1969, 12, 31, 23, 59, 59), utc(1970, 1, 1), utc(2000, 2, 29, 1, 2, 3), utc(2001, 1, 1),
                       utc(2038, 1, 19, 3, 14, 8), utc(2069, 1, 1), utc(2106, 2, 7, 6, 28, 16), utc(9999, 12, 31, 23, 59, 59)};
    std::mt19937_64 random(20261220);
    for (int i = 0; i < 500; ++i) {
        const qint64 seconds = qint64(random() % 315537897599ULL) - 62135596800LL; // years 1-9999
        dates.append(QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()));
    }
    QVariantList versions;
    // There is one entry for each of the 513 dates, while the ten integers and eight strings
    // repeat by remainder. The appended "k" keeps the key from being empty; an empty key is
    // covered by a separate value further down.
    for (qsizetype i = 0; i < dates.size(); ++i)
        versions.append(QVariantMap{
            {QStringLiteral("accessDate"), dates[i]},
            {QStringLiteral("actualSize"), integers[i % integers.size()]},
            {QStringLiteral("encrypted"), i % 2 == 0},
            {QStringLiteral("id"), QStringLiteral("782294E2-1DA2-4E99-A870-2E442947627F")},
            {strings[i % strings.size()].toString() + u'k', strings[(i + 3) % strings.size()]},
            {QStringLiteral("versionMetadataList"),
             QVariantList{QVariantMap{{QStringLiteral("POSIXPermissions"), 33188}, {QStringLiteral("id"), QString()}}}},
        });
    const QVariantList values{versions, QVariantList{}, QVariantMap{}, strings, integers,
                              QVariantList{QVariantMap{}, QVariantList{QVariantList{}}, true, false},
                              QVariantMap{{QString(), QStringLiteral("empty key")}, {QStringLiteral("<&>"), QVariantMap{}}}};
    for (const QVariant &value : values) {
        QString error;
        const QByteArray xml = plist::write(value, Format::Xml, &error);
        ASSERT_FALSE(xml.isEmpty()) << qPrintable(error);
        const std::optional<QVariant> own = plist::detail::readOwnLayout(xml);
        // Has to be an ASSERT, since the lines below dereference the result. It is also the main
        // claim: whatever the writer produces here, the quick reader must accept.
        ASSERT_TRUE(own.has_value()) << xml.left(400).constData();
        const QVariant general = readTheGeneralWay(xml);
        EXPECT_TRUE(sameValue(*own, general));
        // The two readers have to agree even on null against empty strings, or a value would
        // depend on which of them happened to take the list.
        EXPECT_TRUE(sameNullStrings(*own, general));
        // Checks the public entry point as well, so it does not matter to a caller which reader
        // handled the text.
        EXPECT_TRUE(sameValue(plist::read(xml, &error), general));
    }
}

// Lists outside the writer's layout, or not lists at all, are the general reader's to read or
// refuse: the quick reader takes none of them, whether the general reader accepts it or not.
TEST(PropertyListOwnLayout, LeavesEveryOtherListToTheGeneralReader)
{
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                            "<plist version=\"1.0\">\n";
    const auto list = [&](const QByteArray &body) { return QByteArray(head + body + "\n</plist>\n"); };
    // A control for everything below: the same head and tail around an acceptable body are taken
    // by the quick reader. The refusals that follow are thus due to the body, not to a slip in the
    // shared wrapping.
    ASSERT_TRUE(plist::detail::readOwnLayout(list("<dict><key>a</key><string>b&quot;&apos;</string></dict>")).has_value());
    QByteArray deep = "<true/>";
    for (int i = 0; i < 70; ++i)
        deep = "<array>" + deep + "</array>";
    // Three entries are looked up by position at the end of the test: 0, 8 and 16. A new row in
    // front of one of them shifts those numbers.
    const QByteArray others[] = {
        list("<integer>010</integer>"),                 // octal to libplist: a patch of the scan
        list("<integer> 10</integer>"),                 // white space around a number
        list("<integer>0x10</integer>"),
        list("<integer>+1</integer>"),
        list("<integer>18446744073709551616</integer>"), // beyond 64 bits: an error
        list("<integer>-9223372036854775809</integer>"),
        list("<real>0.5</real>"),
        list("<data>AAEC</data>"),
        list("<date>2026-02-30T00:00:00Z</date>"),       // no such day: an error
        list("<date>2026-02-03T00:00:00Z </date>"),
        list("<date>0000-01-01T00:00:00Z</date>"),
        list("<string>a&#10;b</string>"),               // references the writer does not make
        list("<string>&#x26;</string>"),
        list("<string>a\r\nb</string>"),                // a raw carriage return
        list("<string><![CDATA[x]]></string>"),
        list("<!-- note --><true/>"),
        list("<string>\xC3\x28</string>"),              // not UTF-8: an error
        list("<string>a\0b</string>"),
        list("<string/>"),
        list("<dict><key>a</key></dict>"),              // a key without a value
        list("<dict><string>a</string><true/></dict>"),
        list("<true/><true/>"),
        list("<array><true/>"),
        list(deep),
        QByteArray(head + "<true/>"),                   // no end tag
        QByteArray(head + "<true/></plist>x"),
        QByteArray("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><true/></plist>"),
        QByteArray("<plist version=\"1.0\"><true/></plist>"),
        QByteArray(" ") + list("<true/>"),
        QByteArray(),
    };
    for (const QByteArray &other : others)
        EXPECT_FALSE(plist::detail::readOwnLayout(other).has_value()) << other.constData();
    // Through read(), each is what the general reader makes of it: the octal-looking one reads
    // in decimal, the impossible day is an error.
    QString error;
    EXPECT_TRUE(sameValue(plist::read(others[0], &error), qlonglong(10))) << qPrintable(error);
    EXPECT_FALSE(plist::read(others[8], &error).isValid());
    // C3 opens a two-byte UTF-8 sequence, and 28 is an ordinary parenthesis, not a continuation
    // byte, so the general reader has to refuse the string rather than repair it.
    EXPECT_FALSE(plist::read(others[16], &error).isValid());
}

TEST(PropertyListDepth, TheLimitItselfIsFineOneMoreIsAnErrorBothWays)
{
    // Exactly kMaxDepth lists, counting the innermost empty one, so writer and reader are both
    // tested on the last depth that is allowed.
    const QVariant deepest = nestedLists(plist::kMaxDepth);
    for (Format format : {Format::Xml, Format::Binary}) {
        QString error;
        const QByteArray bytes = plist::write(deepest, format, &error);
        ASSERT_FALSE(bytes.isEmpty()) << qPrintable(error);
        EXPECT_TRUE(plist::read(bytes, &error).isValid()) << qPrintable(error);

        EXPECT_TRUE(plist::write(nestedLists(plist::kMaxDepth + 1), format, &error).isEmpty());
        EXPECT_TRUE(error.contains(QStringLiteral("deeper"))) << qPrintable(error);
    }
    QString error;
    // The writer refuses the deeper list, so its output can never test the reader's own limit.
    // Text made by hand does, on both sides of the boundary.
    EXPECT_TRUE(plist::read(nestedXml(plist::kMaxDepth), &error).isValid()) << qPrintable(error);
    EXPECT_FALSE(plist::read(nestedXml(plist::kMaxDepth + 1), &error).isValid());
    EXPECT_TRUE(error.contains(QStringLiteral("deeper"))) << qPrintable(error);
}

// ---- what cannot be written ----

TEST(PropertyListWrite, ValuesWithNoPropertyListFormAreErrors)
{
    struct Case {
        const char *name;
        QVariant value;
    };
    // The bad parts are of three sorts: text that cannot be encoded (a NUL or half a surrogate
    // pair), dates outside the years 1 to 9999, and types without a counterpart. Qt has no year 0,
    // so that QDateTime is already invalid. The nested row shows that one bad value deep inside
    // fails the whole write.
    const std::vector<Case> cases = {
        {"invalid variant", QVariant()},
        {"string with NUL", QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"))},
        {"lone surrogate", QString(QChar(0xD800))},
        {"key with NUL", QVariantMap{{QString(QChar(u'\0')), 1}}},
        {"invalid date", QDateTime()},
        {"year 10000", utc(10000, 1, 1)},
        {"year 0", QDateTime(QDate(0, 1, 1), QTime(0, 0), QTimeZone::utc())},
        {"other Qt type", QUrl(QStringLiteral("file:///x"))},
        {"nested bad value", QVariantList{1, QVariantMap{{QStringLiteral("k"), QVariant()}}}},
    };
    for (const Case &c : cases) {
        // Binary could represent some of these values, such as a string with a NUL. Both formats
        // must refuse the same set, so that a value does not become writable by switching format.
        for (Format format : {Format::Xml, Format::Binary}) {
            QString error;
            EXPECT_TRUE(plist::write(c.value, format, &error).isEmpty()) << c.name;
            EXPECT_FALSE(error.isEmpty()) << c.name;
        }
    }
}

// ---- hostile and malformed input ----

// The bytes are made when the case runs: some are large, and every test process builds the table.
struct HostileCase {
    const char *name;
    std::function<QByteArray()> bytes;
    const char *errorFragment;
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases = {
        {"empty", [] { return QByteArray(); }, "empty"},
        {"garbage", [] { return QByteArray("hello, world"); }, "malformed XML"},
        {"truncated XML", [] { return QByteArray("<plist version=\"1.0\"><dict><key>a</key><string>x"); }, "malformed XML"},
        {"truncated inside a tag", [] { return QByteArray("<plist version=\"1.0\"><dict><ke"); }, "unterminated tag"},
        {"unclosed containers", [] { return QByteArray("<plist version=\"1.0\"><array><array><dict>"); }, "malformed XML"},
        {"unknown entity", [] { return xmlPlist("<string>&lol;</string>"); }, "malformed XML"},
        {"character reference to a surrogate", [] { return xmlPlist("<string>&#xD800;</string>"); }, "UTF-8"},
        {"entity expansion bomb",
         [] {
             // Expanded, the reference would become fifty letters. The expected message speaks of
             // the internal subset, so the list has to be refused for declaring entities at all,
             // before any expansion takes place.
             return QByteArray("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
                               "<!ENTITY b \"&a;&a;&a;&a;&a;\">]><plist version=\"1.0\"><string>&b;</string></plist>");
         },
         "internal subset"},
        {"external entity",
         [] { return QByteArray("<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><string>&x;</string></plist>"); },
         "internal subset"},
        {"entity declaration outside a DOCTYPE", [] { return QByteArray("<!ENTITY a \"x\"><plist><string>a</string></plist>"); },
         "markup declaration"},
        {"unterminated DOCTYPE", [] { return QByteArray("<!DOCTYPE plist PUBLIC \"-//Apple"); }, "DOCTYPE"},
        {"unterminated comment", [] { return QByteArray("<plist><!-- <array>"); }, "comment"},
        {"NUL byte in XML", [] { return QByteArray("<plist><string>a\0b</string></plist>", 35); }, "NUL"},
        {"invalid UTF-8 string", [] { return xmlPlist("<string>\xff\xfe</string>"); }, "UTF-8"},
        {"overlong UTF-8 string", [] { return xmlPlist("<string>\xc0\xaf</string>"); }, "UTF-8"},
        {"invalid UTF-8 key", [] { return xmlPlist("<dict><key>\xc3</key><string>x</string></dict>"); }, "key"},
        {"unknown element", [] { return xmlPlist("<object/>"); }, "malformed XML"},
        {"mismatched close", [] { return xmlPlist("<array></dict>"); }, "malformed XML"},
        {"value without key", [] { return xmlPlist("<dict><string>x</string></dict>"); }, "malformed XML"},
        {"deep XML nesting", [] { return nestedXml(100000); }, "deeper"},
        {"deep unclosed XML nesting", []() -> QByteArray { return "<plist>" + QByteArray("<dict><key>k</key>").repeated(100000); }, "deeper"},
        {"too many XML elements",
         []() -> QByteArray { return "<plist><array>" + QByteArray("<true/>").repeated(plist::kMaxObjects) + "</array></plist>"; }, "more than"},
        {"bplist header only", [] { return QByteArray("bplist00"); }, "too short"},
        {"oversized input", [] { return QByteArray(plist::kMaxInputBytes + 1, ' '); }, "larger than"},
    };

    // The builder is captured by value because each one lives only inside its own block, while the
    // bytes are made much later, when the case runs.
    const auto add = [&cases](const char *name, const BinaryPlist &b, const char *fragment) {
        cases.push_back({name, [b] { return b.bytes(); }, fragment});
    };
    {
        BinaryPlist b; // object 0 is an array holding itself
        // The object is just A1 00: an array with one entry, reference 0, which is itself. A
        // reader that followed references without remembering where it is would never return.
        b.add(b.array({0}));
        add("binary self cycle", b, "contains itself");
    }
    {
        BinaryPlist b; // 0 -> 1 -> 0
        b.add(b.array({1}));
        b.add(b.array({0}));
        add("binary indirect cycle", b, "contains itself");
    }
    {
        BinaryPlist b; // dictionary whose value is the dictionary itself
        // D1 is a dictionary with one pair; the key references come first and then the values, so
        // 01 names the string "k" and 00 the dictionary itself.
        b.add(QByteArray("\xD1\x01\x00", 3));
        b.add(BinaryPlist::ascii("k"));
        add("binary dictionary cycle", b, "contains itself");
    }
    {
        BinaryPlist b; // each array refers twice to the next: 2^60 objects once expanded
        // Sixty objects of three bytes each keep the input under 500 bytes, although expanding it
        // doubles the number of values at every level. There is no cycle here, so only a limit on
        // the expanded count can stop it.
        for (int i = 0; i < 60; ++i)
            b.add(b.array({quint64(i + 1), quint64(i + 1)}));
        b.add(BinaryPlist::ascii("x"));
        add("binary shared-object bomb", b, "expands to more than");
    }
    cases.push_back({"deep binary nesting",
                     [] {
                         BinaryPlist b; // built when the case runs: 100,000 objects
                         // Has to be set before the loop, as array() encodes references
                         // immediately. The indexes go up to 100,000, which neither one nor two
                         // bytes can hold.
                         b.refSize = 4;
                         for (int i = 0; i < 100000; ++i)
                             b.add(b.array({quint64(i + 1)}));
                         b.add(BinaryPlist::ascii("x"));
                         return b.bytes();
                     },
                     "deeper"});
    {
        BinaryPlist b;
        // Claims 2^63 - 1 entries and supplies a single byte. Adding or multiplying with such a
        // count could overflow, so it has to be compared with the space that is left before it is
        // used.
        b.add(BinaryPlist::containerHeader(0xA, 0x7FFFFFFFFFFFFFFFULL) + QByteArray(1, '\0'));
        add("binary huge array count", b, "container extends past");
    }
    {
        BinaryPlist b;
        // A dictionary needs two references per entry, and doubling this count gives 2^63 + 2,
        // beyond the signed 64-bit range. A check made after the doubling could see a negative or
        // tiny number instead.
        b.add(BinaryPlist::containerHeader(0xD, 0x4000000000000001ULL) + QByteArray(2, '\0'));
        add("binary huge dictionary count", b, "container extends past");
    }
    {
        BinaryPlist b;
        // 5F announces a separate length, and 13 introduces it as an eight-byte integer: 2^63 - 1
        // characters, of which two are present. The literal is split before "ab" because those
        // letters are hexadecimal digits and would otherwise be taken into the last escape.
        b.add(QByteArray("\x5F\x13\x7f\xff\xff\xff\xff\xff\xff\xff" "ab", 12));
        add("binary huge string length", b, "malformed binary");
    }
    {
        BinaryPlist b;
        b.add(BinaryPlist::ascii("a"));
        // Only the trailer lies here; the object and its offset are correct. The count must be
        // refused before it is used to size or walk the offset table.
        b.objectCount = 0x7FFFFFFFFFFFFFFFULL;
        add("binary huge object count", b, "object count");
    }
    {
        BinaryPlist b;
        b.add(BinaryPlist::ascii("a"));
        // The list has one object, so the only valid root is 0.
        b.root = 3;
        add("binary root out of range", b, "root object");
    }
    {
        BinaryPlist b;
        b.add(BinaryPlist::ascii("a"));
        b.tableOffset = 1ULL << 40;
        add("binary offset table out of range", b, "offset table");
    }
    {
        BinaryPlist b;
        // The array itself is well formed, but nothing has number 9. The error can only be found
        // when the reference is compared with the object count.
        b.add(b.array({9}));
        add("binary reference out of range", b, "reference out of range");
    }
    {
        BinaryPlist b;
        b.add(b.array({1, 2}));
        b.add(BinaryPlist::ascii("a"));
        b.add(BinaryPlist::ascii("b"));
        // The complete list has 59 bytes: 8 of header, 7 of objects, 12 of offsets and 32 of
        // trailer. The first 30 cannot hold even a header and a trailer, so the length alone
        // decides.
        cases.push_back({"truncated binary", [b] { return b.bytes().left(30); }, "too short"});
        // Objects shifted: the offsets now point at the wrong bytes.
        cases.push_back({"binary with bytes removed", [b] { return b.bytes().remove(12, 4); }, "malformed binary"});
    }
    {
        BinaryPlist b;
        b.add(QByteArray("\x52\xff\xfe", 3));
        add("binary invalid UTF-8 string", b, "UTF-8");
    }
    {
        BinaryPlist b; // libplist itself would abort on an assertion for this key
        b.add(QByteArray("\xD1\x01\x02", 3));
        // The explicit length of 4 is needed because a C string would end at the NUL and leave a
        // key shorter than its marker 0x53 promises.
        b.add(QByteArray("\x53k\0y", 4));
        b.add(BinaryPlist::ascii("v"));
        add("binary key holding NUL", b, "NUL");
    }
    {
        BinaryPlist b;
        // 62 is a string of two big-endian UTF-16 units, here the letter A and a NUL. It covers
        // the second string encoding, where the zero byte inside the letter A is harmless and the
        // zero unit is not.
        b.add(QByteArray("\x62\x00\x41\x00\x00", 5));
        add("binary UTF-16 string holding NUL", b, "NUL");
    }
    {
        BinaryPlist b; // dictionary whose key is an integer
        b.add(QByteArray("\xD1\x01\x02", 3));
        // The value 5 is a valid object in itself and is wrong only in the position of a key.
        b.add(QByteArray("\x10\x05", 2));
        b.add(BinaryPlist::ascii("v"));
        add("binary key that is not a string", b, "malformed binary");
    }
    return cases;
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInput, IsAClearErrorNotACrash)
{
    const HostileCase &c = GetParam();
    QString error;
    // The input is produced by this call, so the large cases occupy memory only in the test that
    // uses them.
    EXPECT_FALSE(plist::read(c.bytes(), &error).isValid());
    EXPECT_TRUE(error.contains(QLatin1String(c.errorFragment))) << "error was: " << qPrintable(error);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInput, ::testing::ValuesIn(hostileCases()), [](const auto &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

TEST(PropertyListRead, LenientInputThatIsStillUnambiguousIsAccepted)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QVariant expected;
    };
    // These inputs differ from the writer's own output but have one clear meaning. In the CDATA
    // row the comment vanishes and the section adds its content as literal text, so the pieces
    // join to "a<b>". A key element outside a dictionary is read as an ordinary string.
    const std::vector<Case> cases = {
        {"no prologue", "<plist version=\"1.0\"><string>a</string></plist>", QStringLiteral("a")},
        {"byte-order mark", "\xEF\xBB\xBF" + xmlPlist("<true/>"), true},
        {"comment and CDATA in text", xmlPlist("<string>a<!-- c --><![CDATA[<b>]]></string>"), QStringLiteral("a<b>")},
        {"character references", xmlPlist("<string>&lt;&#65;&#x1F600;&gt;</string>"), QStringLiteral("<A\U0001F600>")},
        {"empty elements", xmlPlist("<array><string/><dict/><array/><data/></array>"),
         QVariantList{QString(), QVariantMap(), QVariantList(), QByteArray()}},
        {"nan and infinity", xmlPlist("<array><real>nan</real><real>-infinity</real></array>"),
         QVariantList{std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()}},
        {"key outside a dictionary", xmlPlist("<array><key>k</key></array>"), QVariantList{QStringLiteral("k")}},
    };
    for (const Case &c : cases) {
        QString error;
        EXPECT_TRUE(sameValue(plist::read(c.bytes, &error), c.expected)) << c.name << ": " << qPrintable(error);
    }
}

TEST(PropertyListRead, ReadDictionaryRefusesOtherRoots)
{
    for (const QVariant &root : {QVariant(QVariantList{1}), QVariant(QStringLiteral("s")), QVariant(true)}) {
        QString error;
        // A refused root gives an empty map, which is also the correct answer for an empty
        // dictionary. The error text is the only thing that tells them apart, so the last two
        // checks require it to stay empty on success.
        EXPECT_TRUE(plist::readDictionary(plist::write(root), &error).isEmpty());
        EXPECT_TRUE(error.contains(QStringLiteral("not a dictionary"))) << qPrintable(error);
    }
    QString error;
    EXPECT_EQ(plist::readDictionary(plist::write(QVariantMap()), &error), QVariantMap());
    EXPECT_TRUE(error.isEmpty()) << qPrintable(error);
}

// ---- files ----

class PropertyListFile : public testsupport::TempDirTest {};

TEST_F(PropertyListFile, WritesAndReadsBackLeavingNoTemporaryFile)
{
    const QString path = tempPath(QStringLiteral("settings.plist"));
    const QVariantMap first{{QStringLiteral("a"), qlonglong(1)}};
    const QVariantMap second{{QStringLiteral("b"), QStringLiteral("two")}};
    QString error;
    ASSERT_TRUE(plist::writeFile(path, first, &error)) << qPrintable(error);
    ASSERT_TRUE(plist::writeFile(path, second, &error)) << qPrintable(error);
    EXPECT_TRUE(sameValue(plist::readDictionaryFile(path, &error), second)) << qPrintable(error);
    // The second write replaces the first completely, so key "a" must be gone. Listing the whole
    // folder would also expose a temporary file left under whatever name.
    EXPECT_EQ(testsupport::folderEntries(tempDir()), QStringList{QStringLiteral("settings.plist")});
}

TEST_F(PropertyListFile, FailedWritesLeaveTheTargetAsItWas)
{
    const QString path = writeFile(QStringLiteral("keep/settings.plist"), plist::write(QVariantMap{{QStringLiteral("v"), 1}}));
    const QByteArray before = testsupport::fileContents(path);
    QString error;

    // A value with no property-list form: nothing is touched.
    EXPECT_FALSE(plist::writeFile(path, QVariantMap{{QStringLiteral("v"), QVariant()}}, &error));
    // Callers may show the message as it is, so the path has to be part of it even when the fault
    // lies in the value and not in the file.
    EXPECT_TRUE(error.contains(path)) << qPrintable(error);

    // A folder that cannot be written (root may write anywhere, so only checked for others).
    const QString folder = QFileInfo(path).absolutePath();
    if (::geteuid() != 0) {
        // Removing write permission from the folder, not from the file, is what blocks the
        // replacement: a new file has to be created beside the old one and renamed over it.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
        EXPECT_FALSE(plist::writeFile(path, QVariantMap{{QStringLiteral("v"), 2}}, &error));
        EXPECT_TRUE(error.contains(path)) << qPrintable(error);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }

    EXPECT_EQ(testsupport::fileContents(path), before);
    EXPECT_EQ(testsupport::folderEntries(folder), QStringList{QStringLiteral("settings.plist")});
}

TEST_F(PropertyListFile, WriteCutShortMidwayLeavesTheTargetAsItWas)
{
    // A file-size limit makes the write fail part of the way through, even for root.
    const QString path = writeFile(QStringLiteral("settings.plist"), plist::write(QVariantMap{{QStringLiteral("v"), 1}}));
    const QByteArray before = testsupport::fileContents(path);

    // By default this signal ends the process when the limit is exceeded. Ignored, it lets the
    // write fail with an error that the code under test can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered. An unprivileged process may raise that again up to the hard
    // limit, but could never get a lowered hard limit back.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    // The outcome is kept and checked later. While the limit is in force, test output sent to a
    // file could run into it as well, so nothing is asserted until it has been restored.
    const bool written = plist::writeFile(path, QVariantMap{{QStringLiteral("v"), QString(5000, u'x')}}, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_TRUE(error.contains(path)) << qPrintable(error);
    EXPECT_EQ(testsupport::fileContents(path), before);
    // The value needs more than 5000 bytes against a limit of 100, so the write breaks off with a
    // partial file in existence. That partial file must be gone again.
    EXPECT_EQ(testsupport::folderEntries(tempDir()), QStringList{QStringLiteral("settings.plist")});
}

TEST_F(PropertyListFile, MissingFolderOrNonFolderParentIsAnError)
{
    // An ordinary file used as if it were a folder. The failure differs from a missing folder, but
    // callers should see the same behavior: no write, and a message with the full path.
    const QString blocker = writeFile(QStringLiteral("plain-file"), "x");
    for (const QString &path : QStringList{tempPath(QStringLiteral("missing/settings.plist")), blocker + QStringLiteral("/settings.plist")}) {
        QString error;
        EXPECT_FALSE(plist::writeFile(path, QVariantMap(), &error)) << qPrintable(path);
        EXPECT_TRUE(error.contains(path)) << qPrintable(error);
    }
    // Writing must not create missing parent folders on the way.
    EXPECT_FALSE(QFileInfo::exists(tempPath(QStringLiteral("missing"))));
    EXPECT_EQ(testsupport::folderEntries(tempDir()), QStringList{QStringLiteral("plain-file")});
}

TEST_F(PropertyListFile, ReadErrorsNameTheFile)
{
    const QString missing = tempPath(QStringLiteral("nope.plist"));
    const QString folder = tempPath(QStringLiteral("folder.plist"));
    // A folder under a plausible file name can be opened but not read as a file, so it takes a
    // different error path from the missing one.
    QDir().mkpath(folder);
    const QString bad = writeFile(QStringLiteral("bad.plist"), "<plist><array>");
    const QString list = writeFile(QStringLiteral("list.plist"), plist::write(QVariantList{1}));
    for (const QString &path : QStringList{missing, folder, bad}) {
        QString error;
        EXPECT_FALSE(plist::readFile(path, &error).isValid()) << qPrintable(path);
        EXPECT_TRUE(error.contains(path)) << qPrintable(error);
    }
    QString error;
    // This file reads correctly as a list, so the refusal comes from the step that expects a
    // dictionary, after parsing has succeeded.
    EXPECT_TRUE(plist::readDictionaryFile(list, &error).isEmpty());
    EXPECT_TRUE(error.contains(QStringLiteral("not a dictionary"))) << qPrintable(error);
}


TEST_F(PropertyListFile, ReplacesASymbolicLinkNeverWhatItPointsTo)
{
    const QString victim = writeFile(QStringLiteral("elsewhere/victim"), "keep me");
    const QString path = tempPath(QStringLiteral("settings.plist"));
    const QVariantMap value{{QStringLiteral("v"), qlonglong(2)}};
    // The second target does not exist. Following that link would create a file there, which the
    // listing of the "elsewhere" folder at the end would reveal.
    for (const QString &target : {victim, tempPath(QStringLiteral("elsewhere/missing"))}) {
        // In the second round the path holds the regular file written by the first, and symlink()
        // refuses a name that is taken.
        QFile::remove(path);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
        QString error;
        ASSERT_TRUE(plist::writeFile(path, value, &error)) << qPrintable(error);
        // Examines the entry itself without following it, so a link that was left in place would
        // not pass as the regular file behind it.
        EXPECT_TRUE(S_ISREG(testsupport::lstatOf(path).st_mode)) << qPrintable(target);
        EXPECT_TRUE(sameValue(plist::readFile(path, &error), value)) << qPrintable(error);
    }
    EXPECT_EQ(testsupport::fileContents(victim), "keep me");
    EXPECT_EQ(testsupport::folderEntries(tempPath(QStringLiteral("elsewhere"))), QStringList{QStringLiteral("victim")});
    EXPECT_EQ(testsupport::folderEntries(tempDir()), (QStringList{QStringLiteral("elsewhere"), QStringLiteral("settings.plist")}));
}

TEST_F(PropertyListFile, TheNewFileKeepsTheOwnerModeAndUserAttributesOfTheOld)
{
    const testsupport::XattrFolder folder(tempDir());
    if (!folder.isValid())
        GTEST_SKIP() << "no file system here keeps user extended attributes";
    const QString path = folder.path() + QStringLiteral("/settings.plist");
    const QByteArray name = QFile::encodeName(path);
    QString error;
    ASSERT_TRUE(plist::writeFile(path, QVariantMap{{QStringLiteral("v"), 1}}, &error)) << qPrintable(error);
    // Set explicitly so that the mode has to come from the old file: the replacement is a new
    // file, and the usual umask of 022 would have given it 0644.
    ASSERT_EQ(::chmod(name.constData(), 0640), 0);
    ASSERT_EQ(::setxattr(name.constData(), "user.kestrove.note", "kept", 4, 0), 0);
    // Only root can give the file away, as a root daemon does for a user's file.
    const bool root = ::geteuid() == 0;
    // Root uses made-up ids that differ from its own, so a new file that simply stayed root's
    // would be noticed. Other users keep their own ids, which makes the chown below a change they
    // are allowed to make.
    const uid_t owner = root ? 4321 : ::geteuid();
    const gid_t group = root ? 4322 : ::getegid();
    ASSERT_EQ(::chown(name.constData(), owner, group), 0);

    const QVariantMap second{{QStringLiteral("v"), 2}};
    ASSERT_TRUE(plist::writeFile(path, second, &error)) << qPrintable(error);
    const struct stat st = testsupport::lstatOf(path);
    // The mask includes the set-id and sticky bits, so an unexpected one would make the comparison
    // fail as well.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    char note[16] = {};
    const ssize_t length = ::getxattr(name.constData(), "user.kestrove.note", note, sizeof note);
    // A missing attribute gives a length of -1; raising it to 0 turns that into an empty array,
    // which then fails the comparison with "kept" in the normal way.
    EXPECT_EQ(QByteArray(note, std::max<ssize_t>(length, 0)), "kept");
    EXPECT_TRUE(sameValue(plist::readFile(path, &error), QVariantMap{{QStringLiteral("v"), qlonglong(2)}})) << qPrintable(error);
}

TEST_F(PropertyListFile, ANewFileTakesTheUmaskAndAFolderInTheWayStays)
{
    // Applies to the whole process, so it is restored straight after the write and before the
    // result is asserted. A new file asks for 0666, and removing the bits of 027 leaves 0640.
    const mode_t previous = ::umask(027);
    const QString path = tempPath(QStringLiteral("new.plist"));
    QString error;
    const bool written = plist::writeFile(path, QVariantMap(), &error);
    ::umask(previous);
    ASSERT_TRUE(written) << qPrintable(error);
    EXPECT_EQ(testsupport::lstatOf(path).st_mode & 07777, 0640u);

    const QString folder = tempPath(QStringLiteral("folder.plist"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // A file cannot be renamed over a folder, so the write fails at its last step, when the new
    // file is already complete. The final listing shows that the folder is kept and the finished
    // temporary file is removed.
    EXPECT_FALSE(plist::writeFile(folder, QVariantMap(), &error));
    EXPECT_TRUE(error.contains(folder)) << qPrintable(error);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(testsupport::folderEntries(tempDir()), (QStringList{QStringLiteral("folder.plist"), QStringLiteral("new.plist")}));
}

// ---- an independent reader and writer: Python's plistlib ----

// The values of plistlib_edges.py, as this layer reads them.
QVariantMap edgeValues()
{
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    // The integers sit at the edges of the widths a binary list can use, so 255 needs one byte and
    // 256 needs two. All but the two beyond the signed range are expected as qlonglong, however
    // few bytes they took.
    return {
        {s("int64 min"), std::numeric_limits<qlonglong>::min()},
        {s("int64 max"), std::numeric_limits<qlonglong>::max()},
        {s("int64 max + 1"), qulonglong(1) << 63},
        {s("uint64 max"), std::numeric_limits<qulonglong>::max()},
        {s("minus one"), qlonglong(-1)},
        {s("zero"), qlonglong(0)},
        {s("one byte"), qlonglong(255)},
        {s("two bytes"), qlonglong(256)},
        {s("four bytes"), qlonglong(0xFFFFFFFFLL)},
        {s("eight bytes"), qlonglong(0x100000000LL)},
        {s("real negative zero"), -0.0},
        {s("real tenth"), 0.1},
        {s("real huge"), 1e300},
        {s("real denormal"), 5e-324},
        {s("real infinity"), std::numeric_limits<double>::infinity()},
        {s("real minus infinity"), -std::numeric_limits<double>::infinity()},
        {s("real nan"), std::numeric_limits<double>::quiet_NaN()},
        {s("string carriage returns"), s("a\rb\r\nc")},
        {s("string unicode"), s("h\u00e9llo \u2603 \U0001F600 <&>")},
        {s("date year 1"), utc(1, 1, 1)},
        {s("date year 999"), utc(999, 12, 31, 23, 59, 59)},
        {s("date year 1000"), utc(1000, 1, 1)},
        {s("date before 1970"), utc(1969, 12, 31, 23, 59, 59)},
        {s("date leap day"), utc(2024, 2, 29, 12, 34, 56)},
        {s("date last second"), utc(9999, 12, 31, 23, 59, 59)},
        {s("data"), QByteArray("\x00\x01\xfe\xff", 4)},
        {s("list"), QVariantList{true, false, QVariantMap{{s("nested"), qlonglong(1)}}}},
    };
}

class PlistlibInterop : public testsupport::TempDirTest {
protected:
    // Empty when python3 is not on the search path; the tests use that to choose stored data or to
    // skip.
    static QString python() { return QStandardPaths::findExecutable(QStringLiteral("python3")); }

    // Runs plistlib_edges.py; answers its exit code (-1 when it did not run) and its output.
    static int runScript(const QStringList &arguments, QString *output)
    {
        QProcess process;
        // Puts a Python traceback, which goes to the error stream, into the same text as the
        // normal output, so the assertion messages can show it.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(python(), QStringList{testsupport::sourcePath(QStringLiteral("platform/plist/tests/plistlib_edges.py"))} + arguments);
        const bool finished = process.waitForFinished(60000);
        *output = QString::fromUtf8(process.readAll());
        // An exit code means something only after a normal end. A script that could not start, ran
        // longer than a minute or crashed is reported as -1, which cannot be mistaken for success.
        return finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

TEST_F(PlistlibInterop, ReadsWhatPlistlibWrites)
{
    // Made now when python3 is here, else the copies made earlier by the same script.
    QString folder = testsupport::sourcePath(QStringLiteral("platform/plist/tests/data"));
    if (!python().isEmpty()) {
        QString output;
        // Stops here when the script fails, so the reads below do not report missing files in
        // place of the real cause.
        ASSERT_EQ(runScript({QStringLiteral("write"), tempDir()}, &output), 0) << qPrintable(output);
        folder = tempDir();
    }
    const QVariantMap expected = edgeValues();
    QVariantMap expectedFromXml = expected; // plistlib writes carriage returns in XML as line feeds
    // XML treats a carriage return with its line feed as one line end, so "a\rb\r\nc" arrives as
    // "a\nb\nc", with no additional line. The binary file has no such rule and keeps the original
    // text.
    expectedFromXml.insert(QStringLiteral("string carriage returns"), QStringLiteral("a\nb\nc"));
    QString error;
    EXPECT_TRUE(sameValue(plist::readDictionaryFile(folder + QStringLiteral("/plistlib-edges.bplist"), &error), expected))
        << qPrintable(error);
    EXPECT_TRUE(sameValue(plist::readDictionaryFile(folder + QStringLiteral("/plistlib-edges.xml"), &error), expectedFromXml))
        << qPrintable(error);
}

TEST_F(PlistlibInterop, PlistlibReadsWhatThisLayerWrites)
{
    if (python().isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    const QString xml = tempPath(QStringLiteral("ours.xml"));
    const QString binary = tempPath(QStringLiteral("ours.bplist"));
    QString error;
    // One list goes through the layer's own file writer, which produces XML. The binary one is
    // encoded in memory and stored by the fixture's helper, the unqualified writeFile, so a failed
    // encoding leaves an unusable file for the script to reject.
    ASSERT_TRUE(plist::writeFile(xml, edgeValues(), &error)) << qPrintable(error);
    writeFile(QStringLiteral("ours.bplist"), plist::write(edgeValues(), Format::Binary, &error));
    QString output;
    EXPECT_EQ(runScript({QStringLiteral("check"), xml, binary}, &output), 0) << qPrintable(output);
}

} // namespace
