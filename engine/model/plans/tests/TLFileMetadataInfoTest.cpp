/*
 * Checks a file metadata record by sending one filled sample through its dictionary, an XML
 * property list, both coder forms and a copy, and comparing what comes out. The unmasked
 * dictionary is the common yardstick, since it holds the identifier and every field that was set.
 * A second test covers the edges: unset fields, values of the wrong kind in a dictionary, and a
 * setter that refuses them.
 */
#include "engine/model/plans/TLFileMetadataInfo.h"

#include "engine/model/base/TLException.h"
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

namespace {

TLFileMetadataInfo sampleMetadata()
{
    // The numbers sit at the edges of unsigned 32 bits: 4294967294 would turn into -2 and
    // 0xFFFFFFFF into -1 if a form narrowed them to a signed 32-bit integer.
    TLFileMetadataInfo info = TLFileMetadataInfo::fileMetadataInfo();
    info.setId(QStringLiteral("M"));
    info.setPOSIXPermissions(QVariant::fromValue(ushort(0100755))); // as a file item holds it
    info.setOwnerUID(4294967294u);
    info.setOwnerGID(0u);
    info.setMacAttributes(0xFFu);
    info.setSpotlightComments(QStringLiteral("\u6CE8\u91C8 comment"));
    info.setFileType(0x3F3F3F3Fu);
    info.setCreatorCode(0xFFFFFFFFu);
    return info;
}

TEST(TLFileMetadataInfo, RoundTripsThroughEveryForm)
{
    const TLFileMetadataInfo info = sampleMetadata();
    const QVariantMap d = info.toDictionary(false);
    EXPECT_EQ(d, (QVariantMap{{QStringLiteral("id"), QStringLiteral("M")},
                              {QStringLiteral("POSIXPermissions"), 0100755u}, // a 16-bit value as unsigned 32-bit
                              {QStringLiteral("ownerUID"), 4294967294u},
                              {QStringLiteral("ownerGID"), 0u},
                              {QStringLiteral("macAttributes"), 0xFFu},
                              {QStringLiteral("spotlightComments"), QStringLiteral("\u6CE8\u91C8 comment")},
                              {QStringLiteral("fileType"), 0x3F3F3F3Fu},
                              {QStringLiteral("creatorCode"), 0xFFFFFFFFu}}));
    // The masking flag makes no difference here, as the record holds nothing that is masked.
    EXPECT_EQ(info.toDictionary(true), d);

    QString error;
    const QVariantMap read = platform::plist::readDictionary(platform::plist::write(d, platform::plist::Format::Xml, &error), &error);
    ASSERT_EQ(read.size(), d.size()) << qPrintable(error);
    const TLFileMetadataInfo fromFile = TLFileMetadataInfo::fileMetadataInfoWithDictionary(read);
    // Integers are compared by value through toULongLong() because a property-list file does not
    // keep the unsigned 32-bit kind.
    EXPECT_EQ(fromFile.ownerUID().toULongLong(), 4294967294u);
    EXPECT_EQ(fromFile.creatorCode().toULongLong(), 0xFFFFFFFFu);
    EXPECT_EQ(fromFile.POSIXPermissions().toULongLong(), 0100755u);
    EXPECT_EQ(fromFile.spotlightComments(), info.spotlightComments());

    for (auto kind : {TLCoder::Kind::Keyed, TLCoder::Kind::Sequential}) {
        auto back = TLCoder::decodeAs<TLFileMetadataInfo>(info.coderForm(kind), &error);
        ASSERT_TRUE(back) << qPrintable(error);
        EXPECT_EQ(back->toDictionary(false), d);
    }
    const QVariantList sequential = info.coderForm(TLCoder::Kind::Sequential).toList();
    // Nine entries are the class name, the identifier and seven fields, so the permissions come at
    // index 2.
    ASSERT_EQ(sequential.size(), 9);
    EXPECT_EQ(sequential.at(2), QVariant(0100755u));
    EXPECT_EQ(sequential.at(6), QVariant(info.spotlightComments()));

    const auto copy = TLInfoObject::copyOf(info);
    EXPECT_EQ(copy->toDictionary(false), d); // identifier and every field
}

TEST(TLFileMetadataInfo, UnsetFieldsAreLeftOutAndStrayValuesIgnored)
{
    TLFileMetadataInfo info;
    info.setOwnerUID(501u);
    EXPECT_EQ(info.toDictionary(false), (QVariantMap{{QStringLiteral("ownerUID"), 501u}}));
    EXPECT_FALSE(info.POSIXPermissions().isValid());
    EXPECT_TRUE(info.spotlightComments().isNull());

    // Reading is lenient about kind: the text "20" is not parsed as a group and the number 3 is
    // not turned into a comment. Both fields stay unset, and nothing is thrown.
    const TLFileMetadataInfo read(QVariantMap{{QStringLiteral("ownerGID"), QStringLiteral("20")},
                                              {QStringLiteral("spotlightComments"), 3},
                                              {QStringLiteral("fileType"), qlonglong(-1)}});
    EXPECT_FALSE(read.ownerGID().isValid());
    EXPECT_TRUE(read.spotlightComments().isNull());
    EXPECT_EQ(read.fileType(), QVariant(qlonglong(-1))); // a number object is kept as it was stored

    // A setter, unlike the dictionary constructor, throws on a value that is not a number, and it
    // leaves the field as it was.
    EXPECT_THROW(info.setFileType(QVariant(QStringLiteral("TEXT"))), TLException);
    EXPECT_EQ(info.fileType(), QVariant());
}

} // namespace
