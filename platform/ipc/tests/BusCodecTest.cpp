/*
 * Checks that values encoded for D-Bus come back from a real bus with the same kinds and contents,
 * and that what can't travel is refused with a reason. The BusCodecTest cases encode a map, send
 * it with carry from one connection to another, decode what arrived and compare the trees with
 * sameTree; the refusal cases there send raw values past the encoder. The plain BusCodec cases
 * call the encoder and decoder directly, without a bus. The suite shares one bus and inbox, so
 * carry empties the inbox before each send.
 */
#include "platform/ipc/BusCodec.h"

#include "platform/ipc/tests/BusTestSupport.h"
#include "platform/plist/PropertyList.h"
#include "testsupport/CoreApplication.h"
#include "testsupport/PrivateBus.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDateTime>
#include <QPoint>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using platform::ipc::decodeMap;
using platform::ipc::decodeValue;
using platform::ipc::encodeMap;
using platform::ipc::encodeValue;
using platform::ipc::kMaxStringLength;

namespace {

// Equal values of the same kind all the way down (QVariant's own == takes true for 1).
bool sameTree(const QVariant &a, const QVariant &b, QString *where)
{
    // Comparing the types first keeps 1 apart from true, and an int apart from a 64-bit integer of
    // equal value.
    if (a.typeId() != b.typeId()) {
        *where = QStringLiteral("%1 against %2").arg(QLatin1StringView(a.typeName()), QLatin1StringView(b.typeName()));
        return false;
    }
    switch (a.typeId()) {
    case QMetaType::QVariantMap: {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        if (ma.keys() != mb.keys()) {
            *where = QStringLiteral("keys differ");
            return false;
        }
        // The key lists are equal here, so each lookup in mb finds its entry. Every level prepends
        // its own step as the recursion returns: an int against a bool at index 1 of the list
        // under "a" reads "a: [1] int against bool".
        for (auto it = ma.cbegin(); it != ma.cend(); ++it)
            if (!sameTree(it.value(), mb.value(it.key()), where)) {
                where->prepend(it.key() + QStringLiteral(": "));
                return false;
            }
        return true;
    }
    case QMetaType::QVariantList: {
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size()) {
            *where = QStringLiteral("list sizes differ");
            return false;
        }
        for (qsizetype i = 0; i < la.size(); ++i)
            if (!sameTree(la.at(i), lb.at(i), where)) {
                where->prepend(QStringLiteral("[%1] ").arg(i));
                return false;
            }
        return true;
    }
    case QMetaType::Double: {
        const double da = a.toDouble(), db = b.toDouble();
        // The bytes are compared because == takes -0.0 for 0.0. A NaN never equals itself, so any
        // two NaNs are accepted as the same.
        if (std::memcmp(&da, &db, sizeof da) != 0 && !(std::isnan(da) && std::isnan(db))) {
            *where = QStringLiteral("%1 against %2").arg(da).arg(db);
            return false;
        }
        return true;
    }
    // A null has a single value, so the equal types already settle it.
    case QMetaType::Nullptr:
        return true;
    default:
        if (a != b) {
            *where = QStringLiteral("%1 against %2").arg(a.toString(), b.toString());
            return false;
        }
        return true;
    }
}

// Wraps the int 1 in `depth` lists: nestedLists(2) is [[1]], and 0 gives the bare 1.
QVariant nestedLists(int depth)
{
    QVariant v = 1;
    for (int i = 0; i < depth; ++i)
        v = QVariantList{v};
    return v;
}

// Wraps `bottom` in `depth` maps of one key each: nestedMaps(2, 1) is {in: {in: 1}}.
QVariant nestedMaps(int depth, const QVariant &bottom)
{
    QVariant v = bottom;
    for (int i = 0; i < depth; ++i)
        v = QVariantMap{{QStringLiteral("in"), v}};
    return v;
}

QString codecPath() { return QStringLiteral("/com/hvkestrove/test/Codec"); }
QString codecInterface() { return QStringLiteral("com.hvkestrove.test.Codec"); }
QString codecMember() { return QStringLiteral("Carry"); }

QDateTime utcDate(int y, int mo, int d, int h, int mi, int s, int ms)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// One bus for the suite: a sender and a receiver connection on it.
class BusCodecTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bus = std::make_unique<testsupport::PrivateBus>();
        sender = std::make_unique<QDBusConnection>(bus->connect(QStringLiteral("codec-sender")));
        receiver = std::make_unique<QDBusConnection>(bus->connect(QStringLiteral("codec-receiver")));
        // Made before any test sends, because the bus keeps no signals for those who subscribe
        // later.
        inbox = std::make_unique<platform::ipc::test::SignalInbox>(*receiver, codecPath(), codecInterface(),
                                                                   codecMember());
    }
    static void TearDownTestSuite()
    {
        // The inbox goes first because it was made on the receiver connection; the bus goes last,
        // once both connections are released.
        inbox.reset();
        sender.reset();
        receiver.reset();
        bus.reset();
    }
    void SetUp() override
    {
        // SetUpTestSuite checks nothing itself, so each test stops here if the shared bus or a
        // connection failed.
        ASSERT_TRUE(bus->isRunning());
        ASSERT_TRUE(sender->isConnected());
        ASSERT_TRUE(receiver->isConnected());
    }

    // Sends the arguments as one signal and answers the first argument as the receiver got it.
    static QDBusMessage carry(const QVariantList &arguments)
    {
        // Drops anything left by an earlier test, so the first message to arrive afterwards is
        // this one.
        inbox->messages.clear();
        QDBusMessage signal = QDBusMessage::createSignal(codecPath(), codecInterface(), codecMember());
        signal.setArguments(arguments);
        EXPECT_TRUE(sender->send(signal));
        if (!testsupport::spinUntil([] { return !inbox->messages.isEmpty(); }, 10000)) {
            ADD_FAILURE() << "the signal did not arrive";
            // The empty message has no arguments; callers read them with value(0), which then
            // gives an invalid variant instead of reading out of range.
            return {};
        }
        return inbox->messages.takeFirst();
    }

    static std::unique_ptr<testsupport::PrivateBus> bus;
    static std::unique_ptr<QDBusConnection> sender;
    static std::unique_ptr<QDBusConnection> receiver;
    static std::unique_ptr<platform::ipc::test::SignalInbox> inbox;
};

std::unique_ptr<testsupport::PrivateBus> BusCodecTest::bus;
std::unique_ptr<QDBusConnection> BusCodecTest::sender;
std::unique_ptr<QDBusConnection> BusCodecTest::receiver;
std::unique_ptr<platform::ipc::test::SignalInbox> BusCodecTest::inbox;

// Sends each value under a key beside an unrelated one, and requires the whole map back with the
// same types. The rows favour values that are easily confused or lost: 1 and true, -0.0 and 0.0,
// bytes with NULs, the integer extremes, empty containers.
TEST_F(BusCodecTest, EveryKindReadsBackAsSentThroughTheBus)
{
    QVariantMap nested{{QStringLiteral("when"), utcDate(2024, 2, 29, 23, 59, 59, 999)},
                       {QStringLiteral("nothing"), QVariant::fromValue(nullptr)},
                       {QStringLiteral("list"), QVariantList{true, 1, QVariantList{QVariantMap{}}, QByteArray("\0x", 2)}}};
    // D-Bus has no type for dates or nulls. The rows with "$date" and "$null" keys are ordinary
    // maps that resemble such a tag, and they must come back as maps.
    const struct {
        const char *name;
        QVariant value;
    } cases[] = {
        {"true", true},
        {"false", false},
        {"int one (not true)", 1},
        {"int zero (not false)", 0},
        {"int extremes", QVariantList{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}},
        {"uint max", std::numeric_limits<uint>::max()},
        {"int64 min", QVariant::fromValue(std::numeric_limits<qlonglong>::min())},
        {"int64 max", QVariant::fromValue(std::numeric_limits<qlonglong>::max())},
        {"uint64 max", QVariant::fromValue(std::numeric_limits<qulonglong>::max())},
        {"double", 0.1},
        {"negative zero", -0.0},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"string", QStringLiteral("caf\u00e9 \U0001F600 <&>")},
        {"empty string", QString()},
        {"bytes with NUL", QByteArray("\0\1\2\xff", 4)},
        {"empty bytes", QByteArray()},
        {"empty list", QVariantList()},
        {"empty map", QVariantMap()},
        {"date with milliseconds", utcDate(2023, 5, 6, 7, 8, 9, 123)},
        {"date before 2001", utcDate(1969, 12, 31, 23, 59, 59, 500)},
        {"reference date", utcDate(2001, 1, 1, 0, 0, 0, 0)},
        {"null", QVariant::fromValue(nullptr)},
        {"list of nulls and dates", QVariantList{QVariant::fromValue(nullptr), utcDate(1900, 1, 1, 0, 0, 0, 1)}},
        {"map that only looks like a date tag", QVariantMap{{QStringLiteral("$date"), QStringLiteral("text")}}},
        {"map that only looks like a null tag", QVariantMap{{QStringLiteral("$null"), false}}},
        {"date tag beside another key", QVariantMap{{QStringLiteral("$date"), 1.5}, {QStringLiteral("x"), 1}}},
        {"nested", nested},
        {"deep list", QVariantList{QVariantList{QVariantList{QVariantList{QStringLiteral("bottom")}}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap original{{QStringLiteral("value"), c.value}, {QStringLiteral("other"), 7}};
        QString error;
        const std::optional<QVariantMap> encoded = encodeMap(original, &error);
        ASSERT_TRUE(encoded) << qPrintable(error);
        // Going over the bus matters: the decoder then gets the value as QtDBus demarshals it, not
        // the variant that the encoder returned.
        const QDBusMessage received = carry({QVariant::fromValue(*encoded)});
        ASSERT_EQ(received.signature(), QStringLiteral("a{sv}"));
        const std::optional<QVariantMap> decoded = decodeMap(received.arguments().value(0), &error);
        ASSERT_TRUE(decoded) << qPrintable(error);
        QString where;
        EXPECT_TRUE(sameTree(*decoded, original, &where)) << qPrintable(where);
    }
}

TEST_F(BusCodecTest, DateInAnotherZoneReadsBackAsTheSameInstantInUtc)
{
    // This is just after Paris moved to summer time, when its clocks are two hours ahead of UTC,
    // so 03:30:00.250 there is 01:30:00.250 UTC.
    const QDateTime local(QDate(2022, 3, 27), QTime(3, 30, 0, 250), QTimeZone(QByteArrayLiteral("Europe/Paris")));
    const auto encoded = encodeMap({{QStringLiteral("d"), local}});
    ASSERT_TRUE(encoded);
    const auto decoded = decodeMap(carry({QVariant::fromValue(*encoded)}).arguments().value(0));
    ASSERT_TRUE(decoded);
    const QDateTime back = decoded->value(QStringLiteral("d")).toDateTime();
    // Compares instants, since the zone itself is not kept: the date comes back in UTC.
    EXPECT_EQ(back.toMSecsSinceEpoch(), local.toMSecsSinceEpoch());
    EXPECT_EQ(back.timeSpec(), Qt::UTC);
}

// The deepest trees encoding accepts do travel (libdbus drops deeper messages, and crashes the
// sender on far deeper ones).
TEST_F(BusCodecTest, TheDeepestAcceptedTreesTravel)
{
    // On the bus a list level is an array and a variant, while a map level is an array, a
    // dictionary entry and a variant, so fewer maps fit than lists. A null costs one more level
    // than a plain number, hence 19 maps around it against 20 around the 1.
    for (const QVariant &deepest : {nestedLists(30), nestedMaps(20, 1), nestedMaps(19, QVariant::fromValue(nullptr))}) {
        const QVariantMap original{{QStringLiteral("deep"), deepest}};
        QString error;
        const auto encoded = encodeMap(original, &error);
        ASSERT_TRUE(encoded) << qPrintable(error);
        const auto decoded = decodeMap(carry({QVariant::fromValue(*encoded)}).arguments().value(0), &error);
        ASSERT_TRUE(decoded) << qPrintable(error);
        QString where;
        EXPECT_TRUE(sameTree(*decoded, original, &where)) << qPrintable(where);
    }
}

// Sends types that the codec does not use, past the encoder, and expects the decoder to refuse the
// whole map for one bad value.
TEST_F(BusCodecTest, OtherBusTypesAreRefused)
{
    // QtDBus can marshal this map type only after it is registered.
    qDBusRegisterMetaType<QMap<QString, QString>>();
    QDBusArgument structure;
    structure.beginStructure();
    structure << 1 << QStringLiteral("x");
    structure.endStructure();

    const struct {
        const char *name;
        QVariant value;
    } cases[] = {
        {"string array (as)", QStringList{QStringLiteral("a")}},
        {"byte (y)", QVariant::fromValue(uchar(1))},
        {"int16 (n)", QVariant::fromValue(short(1))},
        {"uint16 (q)", QVariant::fromValue(ushort(1))},
        {"object path (o)", QVariant::fromValue(QDBusObjectPath(QStringLiteral("/a")))},
        {"signature (g)", QVariant::fromValue(QDBusSignature(QStringLiteral("s")))},
        {"structure", QVariant::fromValue(structure)},
        {"string map (a{ss})", QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("k"), QStringLiteral("v")}})},
        {"variant in a variant", QVariant::fromValue(QDBusVariant(1))},
        {"over-long string", QString(kMaxStringLength + 1, u'x')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Sent raw, inside a map and inside a list in a map, as a hostile sender would.
        for (const QVariant &wrapped : {c.value, QVariant::fromValue(QVariantList{1, c.value})}) {
            // The "ok" entry is valid, so accepting part of a map would be noticed.
            const QVariantMap raw{{QStringLiteral("ok"), 1}, {QStringLiteral("bad"), wrapped}};
            const QDBusMessage received = carry({QVariant::fromValue(raw)});
            // The outer map has the right type in each case, so the refusal must come from the
            // value inside it.
            ASSERT_EQ(received.signature(), QStringLiteral("a{sv}"));
            QString error;
            EXPECT_FALSE(decodeMap(received.arguments().value(0), &error));
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

// The argument itself has to be a map: a number, a string and a list of variants are each refused
// with a reason.
TEST_F(BusCodecTest, AnArgumentThatIsNotAMapIsRefused)
{
    for (const QVariant &argument : {QVariant(5), QVariant(QStringLiteral("x")), QVariant::fromValue(QVariantList{1})}) {
        const QDBusMessage received = carry({argument});
        QString error;
        EXPECT_FALSE(decodeMap(received.arguments().value(0), &error)) << qPrintable(received.signature());
        EXPECT_FALSE(error.isEmpty());
    }
}

// The encoder must refuse these before they reach the bus. The depth rows stand one step past
// those that TheDeepestAcceptedTreesTravel sends: 31 lists against 30, 21 maps against 20, and 20
// maps around a date, which needs a level of its own, where 20 around a number still pass.
TEST(BusCodec, EncodingRefusesValuesWithoutABusForm)
{
    const struct {
        const char *name;
        QVariant value;
    } cases[] = {
        {"url", QUrl(QStringLiteral("https://example.com"))},
        {"point", QPoint(1, 2)},
        {"invalid variant", QVariant()},
        {"invalid date", QDateTime()},
        {"string with NUL", QString(QStringLiteral("a") + QChar(u'\0') + QStringLiteral("b"))},
        {"lone surrogate", QString(QChar(0xd800))},
        {"over-long string", QString(kMaxStringLength + 1, u'x')},
        {"url deep in a list", QVariantList{1, QVariantList{QVariantMap{{QStringLiteral("u"), QUrl()}}}}},
        {"lists deeper than the bus carries", nestedLists(31)},
        {"maps deeper than the bus carries", nestedMaps(21, 1)},
        {"a date below the deepest map", nestedMaps(20, QDateTime::currentDateTimeUtc())},
        {"far too deep", nestedLists(platform::plist::kMaxDepth + 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(encodeValue(c.value, &error));
        EXPECT_FALSE(error.isEmpty());
        // The same value is refused inside a map too, and here without an error pointer, which is
        // optional.
        EXPECT_FALSE(encodeMap({{QStringLiteral("k"), c.value}}));
    }
    // The length limit holds for keys as well as for values.
    EXPECT_FALSE(encodeMap({{QString(kMaxStringLength + 1, u'k'), 1}}));
}

// Hands the decoder plain variants, so its own limits on depth and size are tested without the
// bus's limits getting in first.
TEST(BusCodec, DecodingRefusesTreesBeyondTheReaderLimits)
{
    QString error;
    EXPECT_TRUE(decodeValue(nestedLists(platform::plist::kMaxDepth - 1), &error)) << qPrintable(error);
    EXPECT_FALSE(decodeValue(nestedLists(platform::plist::kMaxDepth + 1), &error));
    // kMaxObjects elements and the list around them make kMaxObjects + 1 values in all; the list
    // of 1000 below passes.
    EXPECT_FALSE(decodeValue(QVariantList(platform::plist::kMaxObjects, QVariant(1)), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(decodeValue(QVariantList(1000, QVariant(1))));
}

// A string list has to become a list of variants, because the decoder refuses a string array (as)
// from the bus. It therefore reads back as a QVariantList, not a QStringList.
TEST(BusCodec, AStringListIsSentAsAListOfStrings)
{
    const auto encoded = encodeValue(QStringList{QStringLiteral("a"), QStringLiteral("b")});
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->typeId(), QMetaType::QVariantList);
    EXPECT_EQ(encoded->toList(), (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
}

} // namespace
