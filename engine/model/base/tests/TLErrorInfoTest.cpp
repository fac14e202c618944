/*
 * Checks how an error record built from a "%@" message and its arguments expands, gets its time,
 * and passes through its dictionary and coder forms and back. The tests build records with the
 * static factories and compare the accessors with literal values, so the key names and the field
 * order spelled out here are the stored format that a change would break. Expansion has to reflect
 * the current message and arguments on each reading, as both can be replaced after construction.
 */
#include "engine/model/base/TLErrorInfo.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

TEST(TLErrorInfo, ExpandsEachPlaceholderWithItsArgument)
{
    // kept differs from args because a record holds on to no more arguments than its message has
    // placeholders: "Disk full" with "surplus" keeps none.
    const struct {
        const char *message;
        QStringList args;
        QStringList kept;
        const char *expanded;
    } table[] = {
        {"Cannot copy %@ to %@", {QStringLiteral("a.txt"), QStringLiteral("/Volumes/B")},
         {QStringLiteral("a.txt"), QStringLiteral("/Volumes/B")}, "Cannot copy a.txt to /Volumes/B"},
        {"Disk full", {}, {}, "Disk full"},
        {"Disk full", {QStringLiteral("surplus")}, {}, "Disk full"},
        {"Ends with %@", {QStringLiteral("x")}, {QStringLiteral("x")}, "Ends with x"},
        {"%@%@", {QStringLiteral("1"), QStringLiteral("2")}, {QStringLiteral("1"), QStringLiteral("2")}, "12"},
        {"Only %d and 100%% are text, %@ is not", {QStringLiteral("this")}, {QStringLiteral("this")},
         "Only %d and 100%% are text, this is not"},
        {"Missing %@ and %@", {QStringLiteral("one")}, {QStringLiteral("one")}, "Missing one and %@"},
        {"Argument holding %@", {QStringLiteral("%@")}, {QStringLiteral("%@")}, "Argument holding %@"},
        {"", {QStringLiteral("x")}, {}, ""},
    };
    // Only "%@" counts as a placeholder, so "%d" and "100%%" pass through as text. A placeholder
    // with no argument left stays visible: "Missing %@ and %@" with "one" gives "Missing one and
    // %@".
    for (const auto &row : table) {
        SCOPED_TRACE(row.message);
        const TLErrorInfo info = TLErrorInfo::errorInfoWithMessageArgs(QString::fromUtf8(row.message), row.args);
        EXPECT_EQ(info.args(), row.kept);
        EXPECT_EQ(info.expandedMessage(), QString::fromUtf8(row.expanded));
    }

    // The path is stored beside the arguments and fills no placeholder: the first "%@" takes
    // "b.txt", not "/a/b.txt".
    const TLErrorInfo two = TLErrorInfo::errorInfoWithPath(QStringLiteral("/a/b.txt"), QStringLiteral("Cannot copy %@ to %@"),
                                                           QStringLiteral("b.txt"), QStringLiteral("/dest"));
    EXPECT_EQ(two.args(), (QStringList{QStringLiteral("b.txt"), QStringLiteral("/dest")}));
    EXPECT_EQ(two.expandedMessage(), QStringLiteral("Cannot copy b.txt to /dest"));
    EXPECT_EQ(two.path(), QStringLiteral("/a/b.txt"));
}

TEST(TLErrorInfo, ExpansionFollowsLaterChanges)
{
    TLErrorInfo info = TLErrorInfo::errorInfoWithMessage(QStringLiteral("A %@"), QStringLiteral("1"));
    EXPECT_EQ(info.expandedMessage(), QStringLiteral("A 1"));
    info.setArgs({QStringLiteral("2")});
    EXPECT_EQ(info.expandedMessage(), QStringLiteral("A 2"));
    // Replacing the message leaves the arguments alone, so the "2" set above fills the new
    // placeholder.
    info.setMessage(QStringLiteral("B %@"));
    EXPECT_EQ(info.expandedMessage(), QStringLiteral("B 2"));
}

TEST(TLErrorInfo, StampedNowExceptFromADictionary)
{
    // The clock is read on both sides of the construction, and the bounds are inclusive because
    // all three readings can fall in the same millisecond.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const TLErrorInfo info = TLErrorInfo::errorInfoWithPath(QStringLiteral("/x"), QStringLiteral("m"));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    EXPECT_GE(info.timestamp(), before);
    EXPECT_LE(info.timestamp(), after);
    // QDateTime compares instants whatever the time zone, so a local time would pass both bounds
    // above; the UTC form needs its own check.
    EXPECT_EQ(info.timestamp().timeSpec(), Qt::UTC);
    EXPECT_TRUE(TLErrorInfo::errorInfo().timestamp().isValid());

    const QDateTime old(QDate(2009, 3, 1), QTime(10, 30, 15), QTimeZone::utc());
    // Reading a stored record must not stamp it again: the 2009 time survives, and a dictionary
    // without a time gives an invalid one rather than the present.
    const TLErrorInfo read(QVariantMap{{QStringLiteral("Timestamp"), old}, {QStringLiteral("Message"), QStringLiteral("m")}});
    EXPECT_EQ(read.timestamp(), old);
    EXPECT_FALSE(TLErrorInfo(QVariantMap()).timestamp().isValid());
}

TEST(TLErrorInfo, DictionaryForm)
{
    const TLErrorInfo noPath = TLErrorInfo::errorInfoWithMessage(QStringLiteral("Disk full"));
    QVariantMap d = noPath.toDictionary(false);
    // QVariantMap returns its keys sorted, so this is key order, not the order of insertion. Args
    // is present even as an empty list, while an empty path adds no key.
    EXPECT_EQ(d.keys(), (QStringList{QStringLiteral("Args"), QStringLiteral("Message"), QStringLiteral("Timestamp")}));
    EXPECT_EQ(d.value(QStringLiteral("Args")), QVariant(QStringList()));

    TLErrorInfo withId = TLErrorInfo::errorInfoWithPath(QStringLiteral("/a/b"), QStringLiteral("Cannot read %@"), QStringLiteral("b"));
    withId.generateId();
    d = withId.toDictionary(false);
    EXPECT_EQ(d.keys(), (QStringList{QStringLiteral("Args"), QStringLiteral("Message"), QStringLiteral("Path"),
                                     QStringLiteral("Timestamp"), QStringLiteral("id")}));
    EXPECT_EQ(withId.toDictionary(true), d);

    // An empty record has nothing but its time.
    EXPECT_EQ(TLErrorInfo::errorInfo().toDictionary(false).keys(), QStringList{QStringLiteral("Timestamp")});

    // The dictionary is a complete form: identifier and time come back too, so writing the result
    // again yields the same map.
    const TLErrorInfo back = TLErrorInfo::errorInfoWithDictionary(d);
    EXPECT_EQ(back.id(), withId.id());
    EXPECT_EQ(back.timestamp(), withId.timestamp());
    EXPECT_EQ(back.message(), withId.message());
    EXPECT_EQ(back.args(), withId.args());
    EXPECT_EQ(back.path(), withId.path());
    EXPECT_EQ(back.toDictionary(false), d);
}

TEST(TLErrorInfo, CoderFormsInFieldOrder)
{
    TLErrorInfo info = TLErrorInfo::errorInfoWithPath(QStringLiteral("/a/b"), QStringLiteral("Cannot read %@"), QStringLiteral("b"));
    info.setId(QStringLiteral("ID"));
    // Without keys, position alone ties a value to its field: class name, identifier, time,
    // message, arguments, path. Reordering the writing side without the reading side would put
    // values into the wrong fields.
    const QVariantList sequential = info.coderForm(TLCoder::Kind::Sequential).toList();
    EXPECT_EQ(sequential, (QVariantList{QStringLiteral("TLErrorInfo"), QStringLiteral("ID"), info.timestamp(),
                                        QStringLiteral("Cannot read %@"), QStringList{QStringLiteral("b")},
                                        QStringLiteral("/a/b")}));
    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        auto back = TLCoder::decodeAs<TLErrorInfo>(info.coderForm(kind));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->toDictionary(false), info.toDictionary(false));
    }

    // A record without a path travels with the placeholder and comes back without one.
    TLErrorInfo noPath = TLErrorInfo::errorInfoWithMessage(QStringLiteral("x"));
    const QVariantList form = noPath.coderForm(TLCoder::Kind::Sequential).toList();
    // Path is the last field. The sequential form cannot drop its slot, so the placeholder keeps
    // the count right.
    EXPECT_TRUE(TLCoder::isNullPlaceholder(form.last()));
    auto back = TLCoder::decodeAs<TLErrorInfo>(form);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->path().isEmpty());
    EXPECT_FALSE(back->toDictionary(false).contains(QStringLiteral("Path")));
}

TEST(TLErrorInfo, CopiesAndPathParts)
{
    TLErrorInfo info = TLErrorInfo::errorInfoWithPath(QStringLiteral("/Users/me/Documents/a.txt"), QStringLiteral("m %@"),
                                                      QStringLiteral("1"));
    info.generateId();
    // A time far from the present makes a copy that stamped itself afresh show up as a mismatch.
    info.setTimestamp(QDateTime(QDate(2010, 5, 5), QTime(1, 2, 3), QTimeZone::utc()));

    const auto copy = TLInfoObject::copyOf(info);
    EXPECT_TRUE(copy->id().isEmpty()); // the identifier is not carried
    EXPECT_EQ(copy->timestamp(), info.timestamp());
    EXPECT_EQ(copy->message(), info.message());
    EXPECT_EQ(copy->args(), info.args());
    EXPECT_EQ(copy->path(), info.path());

    const TLErrorInfo value = info; // plain value copy keeps everything
    EXPECT_EQ(value.id(), info.id());

    EXPECT_EQ(info.fileName(), QStringLiteral("a.txt"));
    // filePath is the containing folder, without the file name or a trailing slash.
    EXPECT_EQ(info.filePath(), QStringLiteral("/Users/me/Documents"));
    EXPECT_EQ(TLErrorInfo::errorInfo().fileName(), QString());
}

} // namespace
