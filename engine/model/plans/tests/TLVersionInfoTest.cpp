/*
 * Takes a version record through its dictionary, property list and coder forms and through a copy,
 * and checks that the fields come back unchanged. The helpers build one fully set record, with
 * numbers beyond the signed and 32-bit ranges, which most tests start from. The key names are
 * pinned first, because the round trips and the copy are then compared by their dictionaries.
 * Damaged input has its own test: dictionaries are read leniently, while coder forms and setters
 * refuse values of the wrong kind.
 */
#include "engine/model/plans/TLVersionInfo.h"

#include "engine/model/base/TLException.h"
#include "platform/core/Identifiers.h"
#include "platform/plist/PropertyList.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>

namespace {

// Noon in UTC, so the dates do not depend on the time zone of the machine running the tests.
QDateTime utcDate(int year, int month, int day, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0, second), QTimeZone::utc());
}

// Only the mode, the owner and the comment differ from call to call, so these are what tell two
// records in a list apart.
TLFileMetadataInfo metadata(uint mode, uint uid, const QString &comment)
{
    TLFileMetadataInfo info;
    info.setPOSIXPermissions(mode);
    info.setOwnerUID(uid);
    info.setOwnerGID(20u);
    info.setMacAttributes(0x80u);
    info.setSpotlightComments(comment);
    info.setFileType(0x54455854u);   // 'TEXT'
    info.setCreatorCode(0x74747874u); // 'ttxt'
    return info;
}

// A version with every field set, each date different so a field copied into the wrong
// counterpart shows.
TLVersionInfo sampleVersion()
{
    TLVersionInfo v;
    v.generateId();
    v.setOriginalPath(QStringLiteral("/home/ann/Books/Book 1.5/chapter.txt"));
    v.setChecksum(QStringLiteral("c0ffee"));
    v.setResForkChecksum(QStringLiteral("f00d"));
    v.setVersionType(1u);
    v.setEncrypted(true);
    // The largest unsigned 64-bit number, and below it 2^63, the first one a signed 64-bit integer
    // cannot hold. Either would turn negative if it passed through a signed type.
    v.setOriginalSize(qulonglong(std::numeric_limits<quint64>::max()));
    v.setActualSize(qulonglong(0x8000000000000000ull));
    // Cut to 32 bits, 5000000000 would become 705032704, and the 4294967296 of the next line would
    // become 0.
    v.setResForkActualSize(qulonglong(5000000000ull));
    v.setResForkOriginalSize(qulonglong(4294967296ull));
    v.setLastModifiedDate(utcDate(2008, 1, 1));
    v.setCreateDate(utcDate(2007, 2, 2));
    v.setAttributeModDate(utcDate(2008, 3, 3));
    v.setAccessDate(utcDate(2008, 4, 4));
    v.setBackupDate(utcDate(2001, 1, 1));
    v.setVersionCreationDate(utcDate(2009, 6, 6, 30));
    // The second owner, 4000000000, is above 2147483647 and would be negative as a signed 32-bit
    // integer. Two records also let the tests check the order of the list.
    v.setMetadata({metadata(0100644u, 501u, QStringLiteral("first")), metadata(0100600u, 4000000000u, QString())});
    return v;
}

TEST(TLVersionInfo, DictionaryFormUsesTheVersionKeys)
{
    const TLVersionInfo v = sampleVersion();
    const QVariantMap d = v.toDictionary(false);
    // QMap gives its keys sorted, so the expected list is alphabetical and not in field order.
    // Comparing whole lists catches an extra key as well as a missing one.
    EXPECT_EQ(d.keys(),
              (QStringList{QStringLiteral("accessDate"), QStringLiteral("actualSize"), QStringLiteral("attributeModDate"),
                           QStringLiteral("backupDate"), QStringLiteral("checksum"), QStringLiteral("createDate"),
                           QStringLiteral("creationDate"), QStringLiteral("encrypted"), QStringLiteral("id"),
                           QStringLiteral("lastModifiedDate"), QStringLiteral("originalPath"), QStringLiteral("originalSize"),
                           QStringLiteral("resForkActualSize"), QStringLiteral("resForkChecksum"),
                           QStringLiteral("resForkOriginalSize"), QStringLiteral("versionMetadataList"),
                           QStringLiteral("versionType")}));
    // The version's creation date is stored under "creationDate", next to the file's own
    // "createDate". The 30 seconds in this value set it further apart from the other dates.
    EXPECT_EQ(d.value(QStringLiteral("creationDate")), QVariant(utcDate(2009, 6, 6, 30)));
    EXPECT_EQ(d.value(QStringLiteral("originalSize")), QVariant(qulonglong(std::numeric_limits<quint64>::max())));
    EXPECT_EQ(d.value(QStringLiteral("encrypted")), QVariant(true));
    const QVariantList list = d.value(QStringLiteral("versionMetadataList")).toList();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(1).toMap().value(QStringLiteral("ownerUID")), QVariant(4000000000u));
    // The flag makes no difference to the dictionary of this record.
    EXPECT_EQ(v.toDictionary(true), d);
}

TEST(TLVersionInfo, VersionListFileAndCoderRoundTrips)
{
    const TLVersionInfo v = sampleVersion();
    TLVersionInfo empty; // nothing set: sizes answer zero, the list is written empty
    empty.setOriginalPath(QStringLiteral("/x"));

    // The per-file metadata file: the versions' dictionaries, oldest first.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("chapter.txt.plist"));
    QString error;
    ASSERT_TRUE(platform::plist::writeFile(file, QVariantList{v.toDictionary(false), empty.toDictionary(false)}, &error))
        << qPrintable(error);
    const QVariantList read = platform::plist::readFile(file, &error).toList();
    // A failed read also ends here: a value that is no list converts to an empty one, and the
    // error text is then printed. The assertion must stop the test, since at(0) and at(1) need
    // both elements.
    ASSERT_EQ(read.size(), 2) << qPrintable(error);

    const TLVersionInfo fromFile(read.at(0).toMap());
    EXPECT_EQ(fromFile.id(), v.id());
    EXPECT_EQ(fromFile.originalSize().toULongLong(), std::numeric_limits<quint64>::max());
    EXPECT_EQ(fromFile.actualSize().toULongLong(), 0x8000000000000000ull);
    EXPECT_EQ(fromFile.resForkActualSize().toULongLong(), 5000000000ull);
    EXPECT_EQ(fromFile.versionCreationDate(), v.versionCreationDate());
    EXPECT_EQ(fromFile.backupDate(), v.backupDate());
    ASSERT_EQ(fromFile.metadata().size(), 2);
    EXPECT_EQ(fromFile.metadata().at(0).spotlightComments(), QStringLiteral("first"));
    EXPECT_EQ(fromFile.metadata().at(1).ownerUID().toULongLong(), 4000000000u);

    const TLVersionInfo emptyFromFile(read.at(1).toMap());
    // Fields that were never set must stay unset after the file, not return as stored zeros or
    // empty texts.
    EXPECT_EQ(emptyFromFile.toDictionary(false), empty.toDictionary(false));

    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        SCOPED_TRACE(kind == TLCoder::Kind::Keyed ? "keyed" : "sequential");
        // The cast gives both pointers the same const type, which the braced list needs to deduce
        // its element type.
        for (const TLVersionInfo *original : {&v, static_cast<const TLVersionInfo *>(&empty)}) {
            auto back = TLCoder::decodeAs<TLVersionInfo>(original->coderForm(kind), &error);
            ASSERT_TRUE(back) << qPrintable(error);
            EXPECT_EQ(back->toDictionary(false), original->toDictionary(false));
            // Encoding the decoded object again must give the same form, which also covers
            // anything the coder writes but the dictionary does not show.
            EXPECT_EQ(back->coderForm(kind), original->coderForm(kind));
        }
    }

    // The metadata travel as objects, last, after the fifteen fields.
    const QVariantList sequential = v.coderForm(TLCoder::Kind::Sequential).toList();
    // Values in the sequential form are found by position, so their order is part of the format.
    // The creation date sits at index 16 and the metadata list at 17.
    ASSERT_EQ(sequential.size(), 18);
    EXPECT_EQ(sequential.at(16), QVariant(utcDate(2009, 6, 6, 30)));
    EXPECT_EQ(TLCoder::classNameOfForm(sequential.at(17).toList().at(0)), QStringLiteral("TLFileMetadataInfo"));
}

TEST(TLVersionInfo, MissingKeysAndStrayValues)
{
    const TLVersionInfo read(QVariantMap{{QStringLiteral("originalPath"), QStringLiteral("/a/b")},
                                         {QStringLiteral("actualSize"), QStringLiteral("12")},
                                         {QStringLiteral("versionType"), 0u}});
    EXPECT_TRUE(read.metadata().isEmpty());
    // Three of these sizes are missing and actualSize holds the text "12". All four answer an
    // unsigned zero: the text is not converted to 12.
    for (const QVariant &size : {read.originalSize(), read.actualSize(), read.resForkActualSize(), read.resForkOriginalSize()}) {
        EXPECT_EQ(size.typeId(), QMetaType::ULongLong);
        EXPECT_EQ(size.toULongLong(), 0u);
    }
    // Unlike the sizes, a missing flag stays invalid, so it can be told from a stored false.
    EXPECT_FALSE(read.encrypted().isValid());
    EXPECT_EQ(read.versionType(), QVariant(0u)); // a zero that was stored is kept
    EXPECT_FALSE(read.versionCreationDate().isValid());
    const QVariantMap again = read.toDictionary(false);
    EXPECT_EQ(again.value(QStringLiteral("versionMetadataList")), QVariant(QVariantList()));
    // The zeros answered for the sizes are not written back, and the unusable "12" is gone. The
    // metadata list is written even when empty.
    EXPECT_EQ(again.keys(), (QStringList{QStringLiteral("originalPath"), QStringLiteral("versionMetadataList"),
                                         QStringLiteral("versionType")}));

    // A list element that is no dictionary becomes an empty record: the others keep their place.
    const TLVersionInfo stray(QVariantMap{{QStringLiteral("versionMetadataList"),
                                           QVariantList{QStringLiteral("junk"), metadata(0644u, 1u, QString()).toDictionary(false)}}});
    ASSERT_EQ(stray.metadata().size(), 2);
    EXPECT_TRUE(stray.metadata().at(0).toDictionary(false).isEmpty());
    EXPECT_EQ(stray.metadata().at(1).ownerUID(), QVariant(1u));

    // A coder form whose list holds another class is refused as a whole.
    QVariantMap keyed = sampleVersion().coderForm(TLCoder::Kind::Keyed).toMap();
    // The insert replaces the list under its existing key. The rest of the form stays as encoded,
    // so the refusal comes from the class of the single element.
    keyed.insert(QStringLiteral("versionMetadataList"), QVariantList{TLInfoObject().coderForm(TLCoder::Kind::Keyed)});
    QString error;
    EXPECT_FALSE(TLCoder::decode(keyed, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("TLInfoObject"))) << qPrintable(error);

    TLVersionInfo v;
    // The setter is stricter than the dictionary constructor: text raises here, whereas there it
    // read as zero.
    EXPECT_THROW(v.setOriginalSize(QVariant(QStringLiteral("5"))), TLException);
}

TEST(TLVersionInfo, CopyCarriesEachFieldToItsOwnCounterpart)
{
    TLVersionInfo v = sampleVersion();
    const auto copy = TLInfoObject::copyOf(v);
    EXPECT_EQ(copy->versionCreationDate(), v.versionCreationDate());
    EXPECT_EQ(copy->createDate(), v.createDate());
    EXPECT_EQ(copy->id(), v.id());
    // The equality above would also hold for two empty ids, so the copied id must be a real GUID
    // as well.
    EXPECT_TRUE(platform::isGuid(copy->id()));
    EXPECT_EQ(copy->toDictionary(false), v.toDictionary(false));

    // The list is the copy's own.
    v.setMetadata({});
    // Emptying the original's list after the copy was made must leave the copy's two records in
    // place.
    EXPECT_EQ(copy->metadata().size(), 2);
}

} // namespace
